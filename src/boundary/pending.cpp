/* Routines whose work is not built yet stop with a plain error. */
#include "boundary/boundary.h"

static void vx_not_available(const char *routine)
{
    Rf_error("%s: not available yet", routine);
}

extern "C" SEXP vexlin_encode(SEXP, SEXP, SEXP, SEXP)
{
    vx_not_available("vexlin_encode");
    return R_NilValue;
}

extern "C" SEXP vexlin_half_roundtrip(void)
{
    vx_not_available("vexlin_half_roundtrip");
    return R_NilValue;
}
