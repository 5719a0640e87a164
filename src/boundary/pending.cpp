/* Routines whose work is not built yet stop with a plain error. */
#include "boundary/boundary.h"

