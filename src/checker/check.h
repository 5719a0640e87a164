/* The validating walk: one pass over CBOR bytes that proves them well formed
 * within the caller's limits, enforces the package's strictness rules and
 * records the element count of every container for the decoder. What the
 * other folders use; the walk's own records are in checker/walk.h. */
#ifndef VEXLIN_CHECK_H
#define VEXLIN_CHECK_H

#include "boundary/boundary.h"

/* Returns 0 when the input passes, 1 when `fault` holds a fault. */
extern "C" int vx_check(const uint8_t *data, size_t len, const vx_check_options *opt,
                        vx_plan *plan, vx_fault_record *fault);

/* Runs the walk over the raw vector `x` for a routine whose result list is
 * `result`: on a fault, stores its R form as the list's first element and
 * returns 1; otherwise returns 0 with the plan filled. */
int vx_check_into(SEXP result, SEXP x, const vx_check_options *opt, vx_plan *plan);

/* extended_tags: references stand for more than their own bytes. What all
 * of them together stand for in one call is bounded by the input's length:
 * a reference to a string counts one unit per VX_EXPAND_BYTES bytes of it,
 * a copy of a shared value the items (and string bytes) of the value, an
 * item of embedded CBOR decoded in place one unit. */
enum { VX_EXPAND_BYTES = 8 };
static inline uint64_t vx_expand_limit(size_t input_len)
{
    return (uint64_t) 16 * (uint64_t) input_len + (UINT64_C(1) << 24);
}

/* The place of `key` in the n ascending values at a, -1 when it is not
 * there. */
static inline int64_t vx_sorted_find(const uint64_t *a, uint64_t n, uint64_t key)
{
    uint64_t lo = 0, hi = n;
    while (lo < hi) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (a[mid] < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < n && a[lo] == key ? (int64_t) lo : -1;
}

#endif
