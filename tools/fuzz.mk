# R_MAKEVARS_USER for the fuzzing build of the package (`make fuzz-r`): clang
# with libFuzzer's coverage hooks, AddressSanitizer and UBSan. The shared
# library takes its sanitizer runtime from the fuzzer program that loads it.
CXX = clang++-14
CXX14 = clang++-14
CXX17 = clang++-14
SHLIB_CXXLD = clang++-14
SHLIB_CXX14LD = clang++-14
SHLIB_CXX17LD = clang++-14
# R passes CXXFLAGS = $(CXX17FLAGS) to make for a package built as C++17,
# so the three are set from one variable, not from each other.
FUZZ_CXXFLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
CXXFLAGS = $(FUZZ_CXXFLAGS)
CXX14FLAGS = $(FUZZ_CXXFLAGS)
CXX17FLAGS = $(FUZZ_CXXFLAGS)
LDFLAGS =
