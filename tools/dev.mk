# R_MAKEVARS_USER for `make install`: R's own flags plus the warnings we keep
# the sources clean of. No -Werror, so a newer compiler's new warning does not
# stop an install.
CXXFLAGS = -g -O2 -Wall -Wextra
CXX14FLAGS = $(CXXFLAGS)
CXX17FLAGS = $(CXXFLAGS)
