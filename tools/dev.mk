# R_MAKEVARS_USER for `make install`: R's own flags plus the warnings we keep
# the sources clean of. No -Werror, so a newer compiler's new warning does not
# stop an install.
# R passes CXXFLAGS = $(CXX17FLAGS) to make for a package built as C++17,
# so the three are set from one variable, not from each other.
DEV_CXXFLAGS = -g -O2 -Wall -Wextra
CXXFLAGS = $(DEV_CXXFLAGS)
CXX14FLAGS = $(DEV_CXXFLAGS)
CXX17FLAGS = $(DEV_CXXFLAGS)
