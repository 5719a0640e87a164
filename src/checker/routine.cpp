/* The registered routine that validates CBOR bytes. */
#include "checker/check.h"

#include <math.h>

// Only a logical TRUE gives 1; FALSE, NA and any value Rf_asLogical cannot turn into a logical all
// give 0.
static int vx_flag_true(SEXP x)
{
    return Rf_asLogical(x) == TRUE;
}

/* Both check routines: `canonical` is a vx_profile code, `extended_tags`
 * a flag. */
static SEXP vx_check_run(const char *routine, SEXP x, SEXP sequence, int canonical,
                         SEXP allow_duplicates, SEXP max_depth, SEXP max_items, int extended_tags)
{
    // The plain R arguments set only these options; first_only and recovering are always 0 in both
    // check routines.
    vx_check_options opt;
    opt.sequence = vx_flag_true(sequence);
    opt.canonical = canonical;
    opt.allow_duplicates = vx_flag_true(allow_duplicates);
    opt.first_only = 0;
    opt.recovering = 0;
    opt.extended_tags = extended_tags;
    int depth = Rf_asInteger(max_depth);
    double items = Rf_asReal(max_items);
    // max_depth must be a non-NA integer from 1 to VX_MAX_DEPTH_CAP, and max_items a number of at
    // least 1. It is read as a double, so counts beyond an R integer are accepted, and NA or NaN
    // fail the ISNAN test.
    if (depth == NA_INTEGER || depth < 1 || depth > VX_MAX_DEPTH_CAP || ISNAN(items) ||
        items < 1)
        vx_refuse(routine, "limits");
    opt.max_depth = depth;
    opt.max_items = vx_items_limit(items);

    vx_fault_record fault;
    // No plan is passed, because these routines only answer whether the bytes pass: NULL from R
    // means they do, otherwise the fault's R form is returned.
    if (vx_check(RAW(x), (size_t) XLENGTH(x), &opt, NULL, &fault) == 0)
        return R_NilValue;
    return vx_fault_sexp(&fault);
}

/* `canonical` a flag for the core rules. */
extern "C" SEXP vexlin_check(SEXP x, SEXP sequence, SEXP canonical, SEXP allow_duplicates,
                             SEXP max_depth, SEXP max_items)
{
    if (TYPEOF(x) != RAWSXP)
        Rf_error("vexlin_check: x must be a raw vector");
    return vx_check_run("vexlin_check", x, sequence,
                        vx_flag_true(canonical) ? VX_PROFILE_CORE : VX_PROFILE_NONE,
                        allow_duplicates, max_depth, max_items, 0);
}

/* `canonical` the code of a deterministic profile (0: none), and the
 * extension tags' rules on request. */
extern "C" SEXP vexlin_check_ext(SEXP x, SEXP sequence, SEXP canonical, SEXP allow_duplicates,
                                 SEXP max_depth, SEXP max_items, SEXP extended_tags)
{
    if (TYPEOF(x) != RAWSXP)
        Rf_error("vexlin_check_ext: x must be a raw vector");
    // An NA code means no profile; any other integer is mapped through vx_profile_of_canonical.
    int code = Rf_asInteger(canonical);
    return vx_check_run("vexlin_check_ext", x, sequence,
                        code == NA_INTEGER ? VX_PROFILE_NONE : vx_profile_of_canonical(code),
                        allow_duplicates, max_depth, max_items, vx_flag_true(extended_tags));
}

int vx_check_into(SEXP result, SEXP x, const vx_check_options *opt, vx_plan *plan)
{
    vx_fault_record fault;
    // Unlike the check routines, a plan is passed, so on success the caller's plan is filled by
    // the walk; on a fault only the result list's first element is set.
    if (vx_check(RAW(x), (size_t) XLENGTH(x), opt, plan, &fault) == 0)
        return 0;
    SET_VECTOR_ELT(result, 0, vx_fault_sexp(&fault));
    return 1;
}
