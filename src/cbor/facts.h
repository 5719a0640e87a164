/* Facts about CBOR that every layer shares: how a head is laid out, what the
 * typed-array tag numbers encode, which content each known tag takes, where
 * an R double stops holding every whole number, what well-formed UTF-8 is,
 * and the order of map keys. Header-only, no R: the reader layer, the
 * checker, the decoder, the encoder and the text renderers all include it. */
#ifndef VEXLIN_CBOR_FACTS_H
#define VEXLIN_CBOR_FACTS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* 2^53: every whole number up to it (and none of its odd neighbours above
 * it) is exact in a double. */
#define VX_TWO_POW_53 UINT64_C(9007199254740992)
#define VX_TWO_POW_53_DBL 9007199254740992.0

/* ---- heads ---- */

/* Size of the head that starts with `initial`: 1, 2, 3, 5 or 9 bytes (1 for
 * the reserved and indefinite forms, which carry no argument). */
static inline size_t vx_cbor_head_size(uint8_t initial)
{
    unsigned ai = initial & 0x1fu;
    if (ai < 24 || ai > 27)
        return 1;
    return 1 + ((size_t) 1 << (ai - 24));
}

/* The n-byte big-endian unsigned number at p. */
static inline uint64_t vx_cbor_be(const uint8_t *p, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

/* The major type and argument of a head whose bytes are all present (checked
 * input or bytes the encoder wrote); returns the head's size. The argument of
 * a head without one (additional information 28 to 31) is its additional
 * information. */
static inline size_t vx_cbor_read_head(const uint8_t *p, int *major, uint64_t *arg)
{
    size_t size = vx_cbor_head_size(p[0]);
    *major = p[0] >> 5;
    *arg = size == 1 ? (uint64_t) (p[0] & 0x1fu) : vx_cbor_be(p + 1, (unsigned) (size - 1));
    return size;
}

/* The fewest bytes that hold `arg` after the initial byte: 0 (an argument
 * below 24 stands in the initial byte), 1, 2, 4 or 8. */
static inline unsigned vx_cbor_arg_size(uint64_t arg)
{
    if (arg < 24)
        return 0;
    if (arg <= 0xff)
        return 1;
    if (arg <= 0xffff)
        return 2;
    return arg <= 0xffffffffu ? 4 : 8;
}

/* Writes the head of major type `major` whose argument takes `size` bytes
 * after the initial byte (0, 1, 2, 4 or 8; with 0, arg is below 24) into out
 * (room for 9 bytes) and returns the head's size. */
static inline size_t vx_cbor_write_head(uint8_t *out, int major, uint64_t arg, unsigned size)
{
    if (size == 0) {
        out[0] = (uint8_t) ((major << 5) | (int) arg);
        return 1;
    }
    unsigned ai = size == 1 ? 24 : size == 2 ? 25 : size == 4 ? 26 : 27;
    out[0] = (uint8_t) ((major << 5) | (int) ai);
    for (unsigned i = 0; i < size; ++i)
        out[1 + i] = (uint8_t) (arg >> (8 * (size - 1 - i)));
    return 1 + size;
}

/* ---- typed arrays (tags 64 to 87) ----
 * Bits of the tag number: 0x10 float, 0x08 signed (integers), 0x04 little
 * endian, the low two bits the element size. Tag 76 (little-endian uint8,
 * the same bytes as tag 64) is not assigned. */
static inline int vx_typed_array_tag(uint64_t tag)
{
    return tag >= 64 && tag <= 87 && tag != 76;
}
static inline int vx_typed_is_float(uint64_t tag) { return (tag & 0x10) != 0; }
static inline int vx_typed_is_signed(uint64_t tag)
{
    return !vx_typed_is_float(tag) && (tag & 0x08) != 0;
}
static inline int vx_typed_is_little(uint64_t tag) { return (tag & 0x04) != 0; }
/* Bytes per element: 1, 2, 4, 8 for integers, 2, 4, 8, 16 for floats. */
static inline unsigned vx_typed_element_size(uint64_t tag)
{
    return vx_typed_is_float(tag) ? 2u << (tag & 3) : 1u << (tag & 3);
}

/* ---- the content each known tag takes ---- */

typedef enum vx_tag_content {
    VX_CONTENT_ANY = 0,   /* unknown tags, and known ones that take anything */
    VX_CONTENT_TEXT,
    VX_CONTENT_BYTES,
    VX_CONTENT_ARRAY,
    VX_CONTENT_INT,
    VX_CONTENT_NUMBER     /* an integer or a float */
} vx_tag_content;

/* One row per known tag and the content it takes; typed arrays (all byte
 * strings) are in vx_tag_content_of. A tag missing here takes any content. */
#define VX_TAG_CONTENTS(X)                                   \
    X(0, VX_CONTENT_TEXT)      /* date/time text */          \
    X(1, VX_CONTENT_NUMBER)    /* epoch date/time */         \
    X(2, VX_CONTENT_BYTES)     /* unsigned bignum */         \
    X(3, VX_CONTENT_BYTES)     /* negative bignum */         \
    X(4, VX_CONTENT_ARRAY)     /* decimal fraction */        \
    X(5, VX_CONTENT_ARRAY)     /* bigfloat */                \
    X(16, VX_CONTENT_ARRAY)    /* COSE_Encrypt0 */           \
    X(17, VX_CONTENT_ARRAY)    /* COSE_Mac0 */               \
    X(18, VX_CONTENT_ARRAY)    /* COSE_Sign1 */              \
    X(24, VX_CONTENT_BYTES)    /* encoded CBOR item */       \
    X(32, VX_CONTENT_TEXT)     /* URI */                     \
    X(33, VX_CONTENT_TEXT)     /* base64url */               \
    X(34, VX_CONTENT_TEXT)     /* base64 */                  \
    X(35, VX_CONTENT_TEXT)     /* regular expression */      \
    X(36, VX_CONTENT_TEXT)     /* MIME message */            \
    X(40, VX_CONTENT_ARRAY)    /* multi-dimensional array */ \
    X(96, VX_CONTENT_ARRAY)    /* COSE_Encrypt */            \
    X(97, VX_CONTENT_ARRAY)    /* COSE_Mac */                \
    X(98, VX_CONTENT_ARRAY)    /* COSE_Sign */               \
    X(100, VX_CONTENT_INT)     /* days since the epoch */    \
    X(1004, VX_CONTENT_TEXT)   /* full-date text */          \
    X(1040, VX_CONTENT_ARRAY)  /* column-major md array */

/* Expanded into a switch: tags are checked on the walk's hot path. */
static inline vx_tag_content vx_tag_content_of(uint64_t tag)
{
#define VX_TAG_CONTENT_CASE(t, c) case t: return c;
    switch (tag) {
    VX_TAG_CONTENTS(VX_TAG_CONTENT_CASE)
    default:
        return vx_typed_array_tag(tag) ? VX_CONTENT_BYTES : VX_CONTENT_ANY;
    }
#undef VX_TAG_CONTENT_CASE
}

/* Whether an item whose head starts with `initial` is content of the class
 * `c`. A CborType also works as `initial`: it is the initial byte of its
 * item, less the argument bits. */
static inline int vx_tag_content_fits(vx_tag_content c, uint8_t initial)
{
    unsigned major = initial >> 5, ai = initial & 0x1fu;
    switch (c) {
    case VX_CONTENT_TEXT: return major == 3;
    case VX_CONTENT_BYTES: return major == 2;
    case VX_CONTENT_ARRAY: return major == 4;
    case VX_CONTENT_INT: return major <= 1;
    case VX_CONTENT_NUMBER: return major <= 1 || (major == 7 && ai >= 25 && ai <= 27);
    default: return 1;
    }
}

/* ---- UTF-8 ---- */

static inline int vx_cbor_utf8_tail(uint8_t b)
{
    return (b & 0xc0) == 0x80;
}

/* 1 when the n bytes are UTF-8 as RFC 3629 defines it (shortest forms only,
 * no surrogates, nothing above U+10FFFF, no sequence cut short), 0 otherwise.
 * An empty range is valid. Runs of ASCII are skipped eight bytes at a time. */
static inline int vx_cbor_utf8_valid(const uint8_t *p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        while (n - i >= 8) {
            uint64_t w;
            memcpy(&w, p + i, 8);
            if (w & UINT64_C(0x8080808080808080))
                break;
            i += 8;
        }
        while (i < n && p[i] < 0x80)
            i++;
        if (i == n)
            break;
        uint8_t lead = p[i];
        uint32_t cp;
        if (lead >= 0xc2 && lead <= 0xdf) {
            if (n - i < 2 || !vx_cbor_utf8_tail(p[i + 1]))
                return 0;
            i += 2;   /* C2 and above cannot be overlong */
        } else if (lead >= 0xe0 && lead <= 0xef) {
            if (n - i < 3 || !vx_cbor_utf8_tail(p[i + 1]) || !vx_cbor_utf8_tail(p[i + 2]))
                return 0;
            cp = ((uint32_t) (lead & 0x0f) << 12) | ((uint32_t) (p[i + 1] & 0x3f) << 6) |
                 (uint32_t) (p[i + 2] & 0x3f);
            if (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))
                return 0;
            i += 3;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            if (n - i < 4 || !vx_cbor_utf8_tail(p[i + 1]) || !vx_cbor_utf8_tail(p[i + 2]) ||
                !vx_cbor_utf8_tail(p[i + 3]))
                return 0;
            cp = ((uint32_t) (lead & 0x07) << 18) | ((uint32_t) (p[i + 1] & 0x3f) << 12) |
                 ((uint32_t) (p[i + 2] & 0x3f) << 6) | (uint32_t) (p[i + 3] & 0x3f);
            if (cp < 0x10000 || cp > 0x10ffff)
                return 0;
            i += 4;
        } else {
            /* 80..BF: a continuation byte without a lead; C0, C1: always
             * overlong; F5..FF: beyond U+10FFFF or not UTF-8 at all. */
            return 0;
        }
    }
    return 1;
}

/* ---- map key order ---- */

/* The order of encoded map keys: bytewise, and of two keys where one is a
 * prefix of the other, the shorter first. Returns -1, 0 or 1. */
static inline int vx_key_bytes_order(const uint8_t *a, uint64_t alen, const uint8_t *b,
                                     uint64_t blen)
{
    uint64_t n = alen < blen ? alen : blen;
    int c = n ? memcmp(a, b, (size_t) n) : 0;
    if (c != 0)
        return c < 0 ? -1 : 1;
    return alen < blen ? -1 : (alen > blen ? 1 : 0);
}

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
