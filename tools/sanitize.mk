# R_MAKEVARS_USER for `make sanitize`: the whole package with AddressSanitizer
# and UndefinedBehaviorSanitizer. Any UB report aborts (no recovery), so a
# report fails the test run.
# R passes CXXFLAGS = $(CXX17FLAGS) to make for a package built as C++17,
# so the three are set from one variable, not from each other.
SAN_CXXFLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all
CXXFLAGS = $(SAN_CXXFLAGS)
CXX14FLAGS = $(SAN_CXXFLAGS)
CXX17FLAGS = $(SAN_CXXFLAGS)
LDFLAGS = -fsanitize=address,undefined
