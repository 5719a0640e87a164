/* Facts about CBOR that every layer shares: how a head is laid out, what the
 * typed-array tag numbers encode, which content each known tag takes, where
 * an R double stops holding every whole number and which integers R's
 * integer holds, what well-formed UTF-8 is, and the order of map keys. Header-only, no R: the reader layer, the
 * checker, the decoder, the encoder and the text renderers all include it. */
#ifndef VEXLIN_CBOR_FACTS_H
#define VEXLIN_CBOR_FACTS_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codecs/codecs.h"

/* 2^53: every whole number up to it (and none of its odd neighbours above
 * it) is exact in a double. */
#define VX_TWO_POW_53 UINT64_C(9007199254740992)
#define VX_TWO_POW_53_DBL 9007199254740992.0
/* 2^64: one past the largest argument a head holds; -2^64 is the most
 * negative integer CBOR writes. */
#define VX_TWO_POW_64_DBL 18446744073709551616.0
/* -2^63: dCBOR reduces a whole float to an integer only from here up to
 * below 2^64. */
#define VX_DCBOR_LOWEST_DBL (-9223372036854775808.0)

/* R's integer holds -2147483647 to 2147483647: the one int32 left over,
 * -2^31, is its NA. */
#define VX_R_INT_MAX 2147483647
/* Whether the integer with argument `arg` (major type 1 when `negative`,
 * -1 - arg) is one R's integer holds. */
static inline int vx_cbor_int_fits_r(uint64_t arg, int negative)
{
    return arg <= (negative ? UINT64_C(2147483646) : UINT64_C(2147483647));
}
/* Whether R's integer holds s. */
static inline int vx_int64_fits_r(int64_t s)
{
    return s >= -VX_R_INT_MAX && s <= VX_R_INT_MAX;
}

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

/* Kinds of item told from the initial byte alone. An integer whose
 * argument is in its head (not the reserved or indefinite forms): */
static inline int vx_cbor_is_int_head(uint8_t b)
{
    return b < 0x1c || (b >= 0x20 && b < 0x3c);
}
/* a half, single or double float: */
static inline int vx_cbor_is_float_head(uint8_t b)
{
    return b >= 0xf9 && b <= 0xfb;
}
/* null or undefined, both read as a missing value: */
static inline int vx_cbor_is_null_head(uint8_t b)
{
    return b == 0xf6 || b == 0xf7;
}
/* a definite-length text string: */
static inline int vx_cbor_is_text_head(uint8_t b)
{
    return (b & 0xe0) == 0x60 && (b & 0x1f) < 28;
}

/* Size of the whole item that starts with `initial` when it is a plain
 * scalar: an integer (major types 0 and 1), a float of 2, 4 or 8 bytes, or a
 * simple value held in the initial byte (false, true, null, undefined and
 * simple values 0 to 19); 0 for anything else, including the reserved and
 * indefinite forms and simple values in a second byte (0xf8), which need
 * more than their size to be read. Runs of plain scalars are the bulk of
 * numeric input: the loops over them look sizes up here rather than branch. */
#define VX_PLAIN_1x16 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1
#define VX_PLAIN_0x16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
#define VX_PLAIN_INT_ROWS VX_PLAIN_1x16, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 5, 9, 0, 0, 0, 0
static const uint8_t vx_cbor_plain_sizes[256] = {
    VX_PLAIN_INT_ROWS, VX_PLAIN_INT_ROWS,                       /* 0x00-0x3f */
    VX_PLAIN_0x16, VX_PLAIN_0x16, VX_PLAIN_0x16, VX_PLAIN_0x16, /* 0x40-0x7f */
    VX_PLAIN_0x16, VX_PLAIN_0x16, VX_PLAIN_0x16, VX_PLAIN_0x16, /* 0x80-0xbf */
    VX_PLAIN_0x16, VX_PLAIN_0x16,                               /* 0xc0-0xdf */
    VX_PLAIN_1x16, 1, 1, 1, 1, 1, 1, 1, 1, 0, 3, 5, 9, 0, 0, 0, 0 /* 0xe0-0xff */
};
#undef VX_PLAIN_INT_ROWS
#undef VX_PLAIN_0x16
#undef VX_PLAIN_1x16

/* The n-byte big-endian unsigned number at p. */
static inline uint64_t vx_cbor_be(const uint8_t *p, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

/* v with its bytes in the other order (compilers make one instruction of
 * these shifts). */
static inline uint64_t vx_swap64(uint64_t v)
{
    v = ((v & UINT64_C(0x00ff00ff00ff00ff)) << 8) | ((v >> 8) & UINT64_C(0x00ff00ff00ff00ff));
    v = ((v & UINT64_C(0x0000ffff0000ffff)) << 16) | ((v >> 16) & UINT64_C(0x0000ffff0000ffff));
    return (v << 32) | (v >> 32);
}
static inline uint32_t vx_swap32(uint32_t v)
{
    v = ((v & 0x00ff00ffu) << 8) | ((v >> 8) & 0x00ff00ffu);
    return (v << 16) | (v >> 16);
}

/* The 8- and 4-byte big-endian numbers at p, as one load and a byte swap
 * on little-endian machines. */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
static inline uint64_t vx_cbor_be64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return vx_swap64(v);
}
static inline uint32_t vx_cbor_be32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return vx_swap32(v);
}
/* v written at p as 8 big-endian bytes, in one store. */
static inline void vx_cbor_put_be64(uint8_t *p, uint64_t v)
{
    v = vx_swap64(v);
    memcpy(p, &v, sizeof v);
}
static inline void vx_cbor_put_be32(uint8_t *p, uint32_t v)
{
    v = vx_swap32(v);
    memcpy(p, &v, sizeof v);
}
#else
static inline void vx_cbor_put_be64(uint8_t *p, uint64_t v)
{
    memcpy(p, &v, sizeof v);
}
static inline void vx_cbor_put_be32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, sizeof v);
}
static inline uint64_t vx_cbor_be64(const uint8_t *p) { return vx_cbor_be(p, 8); }
static inline uint32_t vx_cbor_be32(const uint8_t *p) { return (uint32_t) vx_cbor_be(p, 4); }
#endif

/* Whether the bits of a double are a NaN: all exponent bits set and a
 * fraction that is not zero. */
static inline int vx_bits_nan(uint64_t w)
{
    return (w << 1) > UINT64_C(0xffe0000000000000);
}

/* Whether the four bytes at p, p + stride, p + 2 stride and p + 3 stride,
 * each masked with `mask`, all equal `head` (a value within the mask): one
 * test for the heads of four items of one size. */
static inline int vx_cbor_four_heads_are(const uint8_t *p, size_t stride, uint8_t head,
                                         uint8_t mask)
{
    unsigned all = p[0] & p[stride] & p[2 * stride] & p[3 * stride] & mask;
    unsigned any = (p[0] | p[stride] | p[2 * stride] | p[3 * stride]) & mask;
    return ((all ^ head) | (any ^ head)) == 0;
}

/* The value of the float whose head starts at p (0xf9, 0xfa or 0xfb, its
 * bytes present): a half, single or double, widened to a double. */
static inline double vx_cbor_float_at(const uint8_t *p)
{
    if (*p == 0xfb) {
        uint64_t bits = vx_cbor_be64(p + 1);
        double v;
        memcpy(&v, &bits, sizeof v);
        return v;
    }
    if (*p == 0xfa) {
        uint32_t bits = vx_cbor_be32(p + 1);
        float f;
        memcpy(&f, &bits, sizeof f);
        return (double) f;
    }
    return vx_half_to_double((unsigned int) vx_cbor_be(p + 1, 2));
}

/* ---- runs of small integers, eight bytes at a time ----
 * Arrays of integers from 0 to 255 are heads of one byte (0x00 to 0x17) and
 * of two (0x18, then the value). In eight bytes that start with a head, the
 * bytes equal to 0x18 decide where all the later heads are; the table below
 * gives, for each pattern of them (bit j for byte j), the heads (bit j set
 * when byte j starts one whose bytes all lie in the eight) and the bytes
 * those take. The walk looks the next head up here instead of waiting on the
 * load of each head byte in turn. Byte j is bits 8j to 8j+7 of the bytes
 * loaded as a little-endian word. */
typedef struct vx_small_int_step {
    uint8_t heads;
    uint8_t used;
} vx_small_int_step;
typedef struct vx_small_int_steps {
    vx_small_int_step of[256];
    uint8_t ones[256];   /* bits set in each byte value */
} vx_small_int_steps;

static constexpr vx_small_int_steps vx_make_small_int_steps()
{
    vx_small_int_steps t = {};
    for (unsigned m = 0; m < 256; m++) {
        unsigned heads = 0, j = 0;
        while (j < 8) {
            unsigned size = (m >> j) & 1u ? 2 : 1;
            if (j + size > 8)
                break;
            heads |= 1u << j;
            j += size;
        }
        t.of[m].heads = (uint8_t) heads;
        t.of[m].used = (uint8_t) j;
        unsigned ones = 0;
        for (unsigned b = 0; b < 8; b++)
            ones += (m >> b) & 1u;
        t.ones[m] = (uint8_t) ones;
    }
    return t;
}
static constexpr vx_small_int_steps vx_small_int_table = vx_make_small_int_steps();

/* Bit j set for each byte j of w whose top bit is set, and nothing else. */
static inline unsigned vx_byte_top_bits(uint64_t w)
{
    return (unsigned) ((((w >> 7) & UINT64_C(0x0101010101010101)) *
                        UINT64_C(0x0102040810204080)) >> 56);
}
/* 0x80 in each byte of w equal to 0x18, 0 in the others. */
static inline uint64_t vx_bytes_eq_0x18_tops(uint64_t w)
{
    const uint64_t low7 = UINT64_C(0x7f7f7f7f7f7f7f7f);
    uint64_t x = w ^ UINT64_C(0x1818181818181818);
    return ~(((x & low7) + low7) | x | low7);
}
/* Bit j set for each byte j of w equal to 0x18. */
static inline unsigned vx_bytes_eq_0x18(uint64_t w)
{
    return vx_byte_top_bits(vx_bytes_eq_0x18_tops(w));
}
/* Bit j set for each byte j of w above 0x18. */
static inline unsigned vx_bytes_above_0x18(uint64_t w)
{
    const uint64_t low7 = UINT64_C(0x7f7f7f7f7f7f7f7f);
    return vx_byte_top_bits(((w & low7) + UINT64_C(0x6767676767676767)) | w);
}

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VX_SMALL_INT_WORDS 1
/* The heads of the integers from 0 to 255 that start the eight bytes at p
 * (whose first byte starts a head), up to the first other head; *used is
 * the bytes they take. 0 when the first head is another one. */
static inline unsigned vx_small_int_heads(const uint8_t *p, unsigned *used)
{
    uint64_t w;
    memcpy(&w, p, sizeof w);
    const vx_small_int_step *st = &vx_small_int_table.of[vx_bytes_eq_0x18(w)];
    unsigned heads = st->heads;
    unsigned other = heads & vx_bytes_above_0x18(w);
    *used = st->used;
    if (other) {
        unsigned cut = (unsigned) __builtin_ctz(other);
        heads &= (1u << cut) - 1;
        *used = cut;
    }
    return heads;
}
#endif

/* ---- vector instructions ----
 * Loops that use SSSE3 where the processor has it, chosen at run time; each
 * has a plain twin that gives the same bytes and values, taken elsewhere
 * and whenever VEXLIN_PLAIN_LOOPS is set in the environment (which is how
 * the tests reach both). */
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VX_SSSE3 1
static inline int vx_ssse3_ok(void)
{
    return getenv("VEXLIN_PLAIN_LOOPS") == NULL && __builtin_cpu_supports("ssse3");
}
#else
static inline int vx_ssse3_ok(void)
{
    return 0;
}
#endif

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

/* Heads sized without a branch: a mix of sizes would mispredict branches on
 * them, and compilers turn chains of comparisons back into branches. For an
 * argument of 24 or more, its bit length b gives both the bytes after the
 * initial byte (1 more than the low nibble of vx_head_widths[b]) and the
 * additional information (24 plus the high nibble); entries for the bit
 * lengths of arguments below 24 are 0. */
static constexpr uint8_t vx_head_widths[65] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,       /* 0-8 bits: 1 byte */
    0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,             /* 9-16: 2 bytes */
    0x23, 0x23, 0x23, 0x23, 0x23, 0x23, 0x23, 0x23,
    0x23, 0x23, 0x23, 0x23, 0x23, 0x23, 0x23, 0x23,             /* 17-32: 4 bytes */
    0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37,
    0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37,
    0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37,
    0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37              /* 33-64: 8 bytes */
};
static inline unsigned vx_head_width_of(uint64_t arg)
{
#if defined(__GNUC__)
    return vx_head_widths[64 - __builtin_clzll(arg | 1)];
#else
    unsigned bits = 0;
    while (bits < 64 && (arg >> bits) != 0)
        bits++;
    return vx_head_widths[bits];
#endif
}

/* The size of the shortest head that holds `arg`. */
static inline size_t vx_cbor_head_len(uint64_t arg)
{
    return 1 + (size_t) (arg >= 24) + (vx_head_width_of(arg) & 0xFu);
}

/* The head of major type `major` with the shortest form of `arg`, written
 * into out without a branch on its size: out must have room for 9 bytes
 * whatever the head's size, and the bytes past the head are overwritten
 * with scratch. Returns the head's size, as vx_cbor_write_head. */
static inline size_t vx_cbor_store_head(uint8_t *out, int major, uint64_t arg)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    unsigned widths = vx_head_width_of(arg);
    unsigned wide = arg >= 24;
    unsigned size = wide + (widths & 0xFu);
    /* Below 24 the argument is the additional information; the table's
     * entries are 0 there, so both parts add up without a condition. */
    unsigned ai = (unsigned) arg * (1u - wide) + (24 + (widths >> 4)) * wide;
    /* The low `size` bytes of arg, most significant first (none below 24). */
    uint64_t be = (vx_swap64(arg) >> ((64 - 8 * size) & 63)) * wide;
    out[0] = (uint8_t) ((unsigned) major << 5 | ai);
    memcpy(out + 1, &be, sizeof be);
    return 1 + size;
#else
    return vx_cbor_write_head(out, major, arg, vx_cbor_arg_size(arg));
#endif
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
    VX_CONTENT_NUMBER,    /* an integer or a float */
    VX_CONTENT_UINT,      /* an unsigned integer (an index) */
    VX_CONTENT_FRACTION,  /* [integer exponent, integer or bignum mantissa] */
    VX_CONTENT_RATIONAL,  /* [integer or bignum, non-zero unsigned or bignum] */
    VX_CONTENT_UUID       /* a byte string of 16 bytes */
} vx_tag_content;

/* What a tag means beyond its content class, with extended_tags on. */
typedef enum vx_tag_meaning {
    VX_MEANING_NONE = 0,      /* no extended meaning (or only the base one) */
    VX_MEANING_DECIMAL,       /* 4: mantissa x 10^exponent */
    VX_MEANING_BIGFLOAT,      /* 5: mantissa x 2^exponent */
    VX_MEANING_HINT,          /* 21, 22, 23: expected later encoding; transparent */
    VX_MEANING_EMBEDDED,      /* 24: encoded CBOR data item */
    VX_MEANING_STRINGREF,     /* 25: the nth string of the namespace */
    VX_MEANING_SHAREABLE,     /* 28: marks a value that 29 may repeat */
    VX_MEANING_SHAREDREF,     /* 29: the nth value marked by 28 */
    VX_MEANING_RATIONAL,      /* 30: numerator / denominator */
    VX_MEANING_TEXT,          /* 32, 35, 36: text with a declared syntax; transparent */
    VX_MEANING_UUID,          /* 37: binary UUID */
    VX_MEANING_NAMESPACE,     /* 256: opens a string-reference namespace */
    VX_MEANING_SET            /* 258: a finite set, read as its array */
} vx_tag_meaning;

/* One row per known tag: the content it always takes, the content it takes
 * with extended_tags, its meaning then, and its name in descriptions.
 * Typed arrays (all byte strings) are in vx_tag_content_in. A tag missing
 * here takes any content. Expanded into switches: tags are checked on the
 * walk's hot path. */
#define VX_TAG_ROWS(X)                                                                          \
    X(0, VX_CONTENT_TEXT, VX_CONTENT_TEXT, VX_MEANING_NONE, "date/time text")                   \
    X(1, VX_CONTENT_NUMBER, VX_CONTENT_NUMBER, VX_MEANING_NONE, "epoch date/time")              \
    X(2, VX_CONTENT_BYTES, VX_CONTENT_BYTES, VX_MEANING_NONE, "unsigned bignum")                \
    X(3, VX_CONTENT_BYTES, VX_CONTENT_BYTES, VX_MEANING_NONE, "negative bignum")                \
    X(4, VX_CONTENT_ARRAY, VX_CONTENT_FRACTION, VX_MEANING_DECIMAL, "decimal fraction")         \
    X(5, VX_CONTENT_ARRAY, VX_CONTENT_FRACTION, VX_MEANING_BIGFLOAT, "bigfloat")                \
    X(16, VX_CONTENT_ARRAY, VX_CONTENT_ARRAY, VX_MEANING_NONE, "COSE_Encrypt0")                 \
    X(17, VX_CONTENT_ARRAY, VX_CONTENT_ARRAY, VX_MEANING_NONE, "COSE_Mac0")                     \
    X(18, VX_CONTENT_ARRAY, VX_CONTENT_ARRAY, VX_MEANING_NONE, "COSE_Sign1")                    \
    X(21, VX_CONTENT_ANY, VX_CONTENT_ANY, VX_MEANING_HINT, "expected base64url")                \
    X(22, VX_CONTENT_ANY, VX_CONTENT_ANY, VX_MEANING_HINT, "expected base64")                   \
    X(23, VX_CONTENT_ANY, VX_CONTENT_ANY, VX_MEANING_HINT, "expected base16")                   \
    X(24, VX_CONTENT_BYTES, VX_CONTENT_BYTES, VX_MEANING_EMBEDDED, "embedded CBOR")             \
    X(25, VX_CONTENT_ANY, VX_CONTENT_UINT, VX_MEANING_STRINGREF, "string reference")            \
    X(28, VX_CONTENT_ANY, VX_CONTENT_ANY, VX_MEANING_SHAREABLE, "shareable value")              \
    X(29, VX_CONTENT_ANY, VX_CONTENT_UINT, VX_MEANING_SHAREDREF, "shared value reference")      \
    X(30, VX_CONTENT_ANY, VX_CONTENT_RATIONAL, VX_MEANING_RATIONAL, "rational")                 \
    X(32, VX_CONTENT_TEXT, VX_CONTENT_TEXT, VX_MEANING_TEXT, "URI")                             \
    X(33, VX_CONTENT_TEXT, VX_CONTENT_TEXT, VX_MEANING_NONE, "base64url text")                  \
    X(34, VX_CONTENT_TEXT, VX_CONTENT_TEXT, VX_MEANING_NONE, "base64 text")                     \
    X(35, VX_CONTENT_TEXT, VX_CONTENT_TEXT, VX_MEANING_TEXT, "regular expression")              \
    X(36, VX_CONTENT_TEXT, VX_CONTENT_TEXT, VX_MEANING_TEXT, "MIME message")                    \
    X(37, VX_CONTENT_ANY, VX_CONTENT_UUID, VX_MEANING_UUID, "UUID")                             \
    X(40, VX_CONTENT_ARRAY, VX_CONTENT_ARRAY, VX_MEANING_NONE, "multi-dimensional array")       \
    X(96, VX_CONTENT_ARRAY, VX_CONTENT_ARRAY, VX_MEANING_NONE, "COSE_Encrypt")                  \
    X(97, VX_CONTENT_ARRAY, VX_CONTENT_ARRAY, VX_MEANING_NONE, "COSE_Mac")                      \
    X(98, VX_CONTENT_ARRAY, VX_CONTENT_ARRAY, VX_MEANING_NONE, "COSE_Sign")                     \
    X(100, VX_CONTENT_INT, VX_CONTENT_INT, VX_MEANING_NONE, "epoch days")                       \
    X(256, VX_CONTENT_ANY, VX_CONTENT_ANY, VX_MEANING_NAMESPACE, "string reference namespace")  \
    X(258, VX_CONTENT_ANY, VX_CONTENT_ARRAY, VX_MEANING_SET, "set")                             \
    X(1004, VX_CONTENT_TEXT, VX_CONTENT_TEXT, VX_MEANING_NONE, "full-date text")                \
    X(1040, VX_CONTENT_ARRAY, VX_CONTENT_ARRAY, VX_MEANING_NONE, "column-major md array")

/* The content a tag requires; with `extended` the content that extended_tags
 * asks for. */
static inline vx_tag_content vx_tag_content_in(uint64_t tag, int extended)
{
#define VX_TAG_CONTENT_CASE(t, c, e, m, n) case t: return extended ? e : c;
    switch (tag) {
    VX_TAG_ROWS(VX_TAG_CONTENT_CASE)
    default:
        return vx_typed_array_tag(tag) ? VX_CONTENT_BYTES : VX_CONTENT_ANY;
    }
#undef VX_TAG_CONTENT_CASE
}

static inline vx_tag_content vx_tag_content_of(uint64_t tag)
{
    return vx_tag_content_in(tag, 0);
}

/* The extended meaning of a tag (VX_MEANING_NONE for the others). */
static inline vx_tag_meaning vx_tag_meaning_of(uint64_t tag)
{
#define VX_TAG_MEANING_CASE(t, c, e, m, n) case t: return m;
    switch (tag) {
    VX_TAG_ROWS(VX_TAG_MEANING_CASE)
    default:
        return VX_MEANING_NONE;
    }
#undef VX_TAG_MEANING_CASE
}

/* The name of a known tag, NULL for the others. */
static inline const char *vx_tag_name_of(uint64_t tag)
{
#define VX_TAG_NAME_CASE(t, c, e, m, n) case t: return n;
    switch (tag) {
    VX_TAG_ROWS(VX_TAG_NAME_CASE)
    default:
        return NULL;
    }
#undef VX_TAG_NAME_CASE
}

/* ---- string references (tags 25 and 256) ----
 * A string enters its namespace's table only when it is at least as long as
 * the reference that would replace it: with `size` strings in the table, the
 * next index needs 1, 2, 3, 5 or 9 bytes after the two of the tag head. */
static inline uint64_t vx_stringref_min_length(uint64_t size)
{
    if (size < 24)
        return 3;
    if (size < 256)
        return 4;
    if (size < 65536)
        return 5;
    if (size < UINT64_C(4294967296))
        return 7;
    return 11;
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
    case VX_CONTENT_UINT: return major == 0;
    case VX_CONTENT_NUMBER: return major <= 1 || (major == 7 && ai >= 25 && ai <= 27);
    case VX_CONTENT_FRACTION:
    case VX_CONTENT_RATIONAL: return major == 4;
    case VX_CONTENT_UUID: return major == 2;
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

/* The length-first order of encoded map keys (RFC 8949, section 4.2.3): the
 * shorter encoding first, encodings of one length bytewise. */
static inline int vx_key_length_first_order(const uint8_t *a, uint64_t alen, const uint8_t *b,
                                            uint64_t blen)
{
    if (alen != blen)
        return alen < blen ? -1 : 1;
    return vx_key_bytes_order(a, alen, b, blen);
}

#endif
