/* A stable sort over an array of records, defined once per element type
 * and order. Header-only, no R: the checker, the decoder and the encoder
 * sort map keys with it. */
#ifndef VEXLIN_CBOR_SORT_H
#define VEXLIN_CBOR_SORT_H

#include <stdint.h>
#include <string.h>

/* ---- stable sort ----
 * VX_DEFINE_STABLE_SORT(name, type, less) defines
 *     static void name(type *v, uint64_t n, type *scratch)
 * which sorts the n elements of v so that equal elements keep their order;
 * less(a, b) (pointers to two elements) is nonzero when *a goes strictly
 * before *b. Short runs are sorted by insertion, longer ones by a bottom-up
 * merge through `scratch`, which holds n elements (unused when n <= 16).
 * A macro rather than one function over element sizes: the sorts run on the
 * walk's and the encoder's hot paths, where an indirect call per comparison
 * and byte copies per move cost more than the sort itself. */
#define VX_DEFINE_STABLE_SORT(name, type, less)                                   \
static void name(type *v, uint64_t n, type *scratch)                              \
{                                                                                 \
    if (n <= 16) {                                                                \
        for (uint64_t i = 1; i < n; i++) {                                        \
            type cur = v[i];                                                      \
            uint64_t j = i;                                                       \
            while (j > 0 && less(&cur, &v[j - 1])) {                              \
                v[j] = v[j - 1];                                                  \
                j--;                                                              \
            }                                                                     \
            v[j] = cur;                                                           \
        }                                                                         \
        return;                                                                   \
    }                                                                             \
    type *from = v, *to = scratch;                                                \
    for (uint64_t width = 1; width < n; width *= 2) {                             \
        for (uint64_t lo = 0; lo < n; lo += 2 * width) {                          \
            uint64_t mid = lo + width < n ? lo + width : n;                       \
            uint64_t hi = lo + 2 * width < n ? lo + 2 * width : n;                \
            uint64_t i = lo, j = mid, o = lo;                                     \
            while (i < mid && j < hi)                                             \
                to[o++] = less(&from[j], &from[i]) ? from[j++] : from[i++];       \
            while (i < mid)                                                       \
                to[o++] = from[i++];                                              \
            while (j < hi)                                                        \
                to[o++] = from[j++];                                              \
        }                                                                         \
        type *t = from;                                                           \
        from = to;                                                                \
        to = t;                                                                   \
    }                                                                             \
    if (from != v)                                                                \
        memcpy(v, from, (size_t) n * sizeof(type));                               \
}

#endif
