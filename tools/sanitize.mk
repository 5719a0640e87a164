# R_MAKEVARS_USER for `make sanitize`: the whole package with AddressSanitizer
# and UndefinedBehaviorSanitizer. Any UB report aborts (no recovery), so a
# report fails the test run.
CXXFLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all
CXX14FLAGS = $(CXXFLAGS)
CXX17FLAGS = $(CXXFLAGS)
LDFLAGS = -fsanitize=address,undefined
