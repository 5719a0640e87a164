/* The routines of the stream reader and writer that are not compression:
 * what a path names, joining and moving byte buffers, and how far the
 * complete items at the start of a buffer reach. */
#include "boundary/boundary.h"
#include "checker/check.h"

#include <string.h>
#include <sys/stat.h>

/* Whether `path` names a regular file (TRUE), something else that exists
 * (FALSE: a device, a pipe, a directory), or nothing (NA). */
extern "C" SEXP vexlin_is_regular(SEXP path)
{
    if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
        vx_refuse("vexlin_is_regular", "a path");
    struct stat st;
    if (stat(R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0))), &st) != 0)
        return Rf_ScalarLogical(NA_LOGICAL);
    return Rf_ScalarLogical(S_ISREG(st.st_mode) ? TRUE : FALSE);
}

/* The raw vectors of the list `parts`, one after another, in one copy. */
extern "C" SEXP vexlin_concat(SEXP parts)
{
    if (TYPEOF(parts) != VECSXP)
        vx_refuse("vexlin_concat", "a list");
    R_xlen_t n = XLENGTH(parts);
    double total = 0;
    for (R_xlen_t i = 0; i < n; i++) {
        if (TYPEOF(VECTOR_ELT(parts, i)) != RAWSXP)
            vx_refuse("vexlin_concat", "raw vectors");
        total += (double) XLENGTH(VECTOR_ELT(parts, i));
    }
    if (total > VX_MAX_VECTOR_LENGTH)
        Rf_error("the bytes are longer than an R vector can be");
    SEXP out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) total));
    size_t at = 0;
    for (R_xlen_t i = 0; i < n; i++) {
        SEXP part = VECTOR_ELT(parts, i);
        size_t len = (size_t) XLENGTH(part);
        if (len)
            memcpy(RAW(out) + at, RAW(part), len);
        at += len;
    }
    UNPROTECT(1);
    return out;
}

/* The input and the walk's options as the reading routines of this file
 * take them. */
static void vx_file_walk_options(vx_check_options *opt, SEXP x, SEXP canonical,
                                 SEXP allow_duplicates, SEXP max_depth, SEXP max_items,
                                 SEXP extended_tags, const char *routine)
{
    if (TYPEOF(x) != RAWSXP)
        Rf_error("%s: x must be a raw vector", routine);
    int depth = Rf_asInteger(max_depth);
    double items = Rf_asReal(max_items);
    if (depth == NA_INTEGER || depth < 1 || depth > VX_MAX_DEPTH_CAP || ISNAN(items) || items < 1)
        vx_refuse(routine, "limits");
    opt->max_depth = depth;
    opt->max_items = vx_items_limit(items);
    int code = Rf_asInteger(canonical);
    opt->canonical = code == NA_INTEGER ? VX_PROFILE_NONE : vx_profile_of_canonical(code);
    opt->allow_duplicates = Rf_asLogical(allow_duplicates) == TRUE;
    opt->sequence = 1;
    opt->first_only = 0;
    opt->recovering = 0;
    opt->extended_tags = Rf_asLogical(extended_tags) == TRUE;
}

/* How far the complete, valid items at the start of `x` reach, without
 * decoding them: a list of the fault (NULL unless the first item is bad),
 * the number of items and the offset just past the last of them. An item cut
 * short by the end of `x` is not a fault: more bytes may follow. */
extern "C" SEXP vexlin_stream_prefix(SEXP x, SEXP canonical, SEXP allow_duplicates,
                                     SEXP max_depth, SEXP max_items, SEXP extended_tags)
{
    vx_check_options opt;
    vx_file_walk_options(&opt, x, canonical, allow_duplicates, max_depth, max_items,
                         extended_tags, "vexlin_stream_prefix");
    opt.recovering = 1;
    int nprot = 0;
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 3)); ++nprot;
    vx_plan plan;
    if (!vx_check_into(result, x, &opt, &plan)) {
        SET_VECTOR_ELT(result, 1, Rf_ScalarReal((double) plan.n_items));
        SET_VECTOR_ELT(result, 2, Rf_ScalarReal((double) plan.end_offset));
    } else {
        SET_VECTOR_ELT(result, 1, Rf_ScalarReal(0));
        SET_VECTOR_ELT(result, 2, Rf_ScalarReal(0));
    }
    UNPROTECT(nprot);
    return result;
}

/* The first fault in `x`, the bytes read so far of input that goes on, as
 * the walk of the whole input (one item, or a sequence) would find it; NULL
 * when there is none before the bytes run out. Every limit counts from the
 * start of `x`, as it does for the whole input. */
extern "C" SEXP vexlin_check_open(SEXP x, SEXP sequence, SEXP canonical, SEXP allow_duplicates,
                                  SEXP max_depth, SEXP max_items, SEXP extended_tags)
{
    vx_check_options opt;
    vx_file_walk_options(&opt, x, canonical, allow_duplicates, max_depth, max_items,
                         extended_tags, "vexlin_check_open");
    opt.sequence = Rf_asLogical(sequence) == TRUE;
    vx_fault_record fault;
    if (vx_check_open_ended(RAW(x), (size_t) XLENGTH(x), &opt, &fault) == 0 ||
        fault.status == VX_STATUS_CborErrorUnexpectedEOF)
        return R_NilValue;
    return vx_fault_sexp(&fault);
}

/* The bytes a[from, to) followed by all of b, as one new raw vector: the
 * stream reader's buffer moves forward and grows with it, one copy each. */
extern "C" SEXP vexlin_splice(SEXP a, SEXP from_, SEXP to_, SEXP b)
{
    if (TYPEOF(a) != RAWSXP || TYPEOF(b) != RAWSXP)
        vx_refuse("vexlin_splice", "raw vectors");
    double from = Rf_asReal(from_), to = Rf_asReal(to_);
    double n = (double) XLENGTH(a);
    if (ISNAN(from) || ISNAN(to) || from < 0 || to > n || from > to)
        vx_refuse("vexlin_splice", "the range");
    size_t head = (size_t) (to - from), tail = (size_t) XLENGTH(b);
    SEXP out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) (head + tail)));
    if (head)
        memcpy(RAW(out), RAW(a) + (size_t) from, head);
    if (tail)
        memcpy(RAW(out) + head, RAW(b), tail);
    UNPROTECT(1);
    return out;
}
