/* Atomic vectors: the shape of a whole vector (map, typed array, bare item
 * or array) and the writers of single elements, including the classed
 * vectors read and written natively: factors, Date, POSIXct, integer64,
 * cbor_simple and cbor_bigint. */
#include "encode/encode.h"
#include "codecs/codecs.h"

#include <string.h>

int vx_enc_is_int64(SEXP x)
{
    return TYPEOF(x) == REALSXP && OBJECT(x) && Rf_inherits(x, "integer64");
}

/* Plain numbers, and integer64 vectors, optionally marked "AsIs". */
int vx_enc_typed_ok(SEXP x)
{
    if (TYPEOF(x) != INTSXP && TYPEOF(x) != REALSXP)
        return 0;
    SEXP klass = Rf_getAttrib(x, R_ClassSymbol);
    if (klass == R_NilValue)
        return 1;
    if (TYPEOF(klass) != STRSXP)
        return 0;
    R_xlen_t n = XLENGTH(klass);
    int int64 = 0;
    for (R_xlen_t i = 0; i < n; i++) {
        const char *c = CHAR(STRING_ELT(klass, i));
        if (TYPEOF(x) == REALSXP && strcmp(c, "integer64") == 0 && !int64)
            int64 = 1;
        else if (strcmp(c, "AsIs") != 0)
            return 0;
    }
    return n <= 1 + int64;
}

/* Seconds per unit of a difftime, or NaN when its units are none of R's. */
static double vx_enc_unit_seconds(SEXP x)
{
    static const struct { const char *name; double seconds; } units[] = {
        {"secs", 1}, {"mins", 60}, {"hours", 3600}, {"days", 86400}, {"weeks", 604800},
    };
    SEXP u = Rf_getAttrib(x, Rf_install("units"));
    if (TYPEOF(u) == STRSXP && XLENGTH(u) == 1)
        for (size_t k = 0; k < sizeof units / sizeof units[0]; k++)
            if (strcmp(CHAR(STRING_ELT(u, 0)), units[k].name) == 0)
                return units[k].seconds;
    return R_NaN;
}

void vx_enc_elem_plan(SEXP x, vx_elem_plan *plan)
{
    vx_enc_elem_plan_classes(x, vx_enc_classes(x), plan);
}

/* Element kinds follow the type, then the classes in a fixed order. */
void vx_enc_elem_plan_classes(SEXP x, unsigned classes, vx_elem_plan *plan)
{
    plan->levels = R_NilValue;
    plan->seconds = 1;
    /* Without a class the type alone decides. */
    if (classes == 0) {
        switch (TYPEOF(x)) {
        case LGLSXP: plan->kind = VX_EL_LOGICAL; return;
        case INTSXP: plan->kind = VX_EL_INT; return;
        case REALSXP: plan->kind = VX_EL_DOUBLE; return;
        case STRSXP: plan->kind = VX_EL_TEXT; return;
        default: plan->kind = VX_EL_NONE; return;
        }
    }
    switch (TYPEOF(x)) {
    case LGLSXP:
        plan->kind = classes & VX_CLASS_UNDEFINED ? VX_EL_UNDEFINED : VX_EL_LOGICAL;
        break;
    case INTSXP:
        if (classes & VX_CLASS_POSIXCT)
            plan->kind = VX_EL_INT_TIME;
        else if (classes & VX_CLASS_DATE)
            plan->kind = VX_EL_INT_DATE;
        else if (classes & VX_CLASS_DIFFTIME) {
            plan->kind = VX_EL_INT_SECONDS;
            plan->seconds = vx_enc_unit_seconds(x);
        } else if (classes & VX_CLASS_FACTOR) {
            plan->kind = VX_EL_FACTOR;
            plan->levels = Rf_getAttrib(x, R_LevelsSymbol);
        } else if (classes & VX_CLASS_SIMPLE)
            plan->kind = VX_EL_SIMPLE;
        else
            plan->kind = VX_EL_INT;
        break;
    case REALSXP:
        if (classes & VX_CLASS_POSIXCT)
            plan->kind = VX_EL_DOUBLE_TIME;
        else if (classes & VX_CLASS_DATE)
            plan->kind = VX_EL_DOUBLE_DATE;
        else if (classes & VX_CLASS_INT64)
            plan->kind = VX_EL_INT64;
        else if (classes & VX_CLASS_DIFFTIME) {
            plan->kind = VX_EL_DOUBLE_SECONDS;
            plan->seconds = vx_enc_unit_seconds(x);
        } else
            plan->kind = VX_EL_DOUBLE;
        break;
    case STRSXP:
        plan->kind = classes & VX_CLASS_BIGINT ? VX_EL_BIGINT : VX_EL_TEXT;
        break;
    default:
        plan->kind = VX_EL_NONE;
        break;
    }
}

/* A decimal integer of any size: a plain integer when it fits 64 bits,
 * else a bignum (tag 2 or 3) around its big-endian magnitude. */
static void vx_enc_bigint(vx_encoder *enc, SEXP s, int depth)
{
    const char *text = CHAR(s);
    int negative = text[0] == '-';
    const void *vmax = vmaxget();
    size_t n;
    unsigned char *mag = vx_dec_to_magnitude(text + negative, &n);
    if (mag == NULL)
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE,
                    "a cbor_bigint is not a canonical decimal integer");
    if (n == 0) {
        if (negative)
            vx_enc_fail(enc, VX_ERR_INVALID_VALUE, "a cbor_bigint is \"-0\"");
        vx_enc_byte(enc, 0x00);
        vmaxset(vmax);
        return;
    }
    if (negative) {
        /* CBOR carries -1 - m for a negative value: subtract one. */
        for (size_t i = n; i-- > 0;) {
            if (mag[i] != 0) {
                mag[i]--;
                break;
            }
            mag[i] = 0xFF;
        }
    }
    size_t k = 0;
    while (k < n && mag[k] == 0)
        k++;
    size_t rest = n - k;
    if (rest <= 8) {
        uint64_t arg = 0;
        for (size_t i = k; i < n; i++)
            arg = (arg << 8) | mag[i];
        if (negative && (arg >> 63) != 0 && enc->profile == VX_PROFILE_DCBOR)
            vx_enc_fail(enc, VX_ERR_INVALID_VALUE,
                        "dCBOR allows no integer below -2^63 (a cbor_bigint)");
        vx_enc_head(enc, negative ? VX_MT_NINT : VX_MT_UINT, arg);
    } else {
        vx_enc_depth_test(enc, depth);
        vx_enc_byte(enc, negative ? 0xC3 : 0xC2);
        vx_enc_head(enc, VX_MT_BYTES, (uint64_t) rest);
        vx_enc_append(enc, mag + k, (uint64_t) rest);
    }
    vmaxset(vmax);
}

static void vx_enc_simple(vx_encoder *enc, int v)
{
    if (enc->profile == VX_PROFILE_DCBOR)
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE,
                    "dCBOR allows no simple values but false, true and null");
    if (v >= 0 && v <= 19) {
        vx_enc_byte(enc, (uint8_t) (0xE0 + v));
    } else if (v >= 32 && v <= 255) {
        uint8_t out[2] = {0xF8, (uint8_t) v};
        vx_enc_append(enc, out, 2);
    } else {
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE, "a cbor_simple is not 0-19 or 32-255");
    }
}

/* A level that is itself NA (factor(x, exclude = NULL)) is a missing
 * value, written as null like an NA code. */
static void vx_enc_factor_level(vx_encoder *enc, SEXP levels, int code)
{
    if (TYPEOF(levels) != STRSXP || code < 1 || (R_xlen_t) code > XLENGTH(levels))
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE, "a factor code has no level");
    SEXP level = STRING_ELT(levels, code - 1);
    if (level == NA_STRING)
        vx_enc_byte(enc, 0xF6);
    else
        vx_enc_text(enc, level);
}

/* bit64 keeps each value's 64 bits in a double; its NA is the smallest
 * value, which therefore has no integer64 form. out has room for 9 bytes. */
static int vx_enc_int64_bytes(uint8_t *out, int64_t v)
{
    if (v == INT64_MIN) {
        out[0] = 0xF6;
        return 1;
    }
    return (int) (v >= 0 ? vx_cbor_store_head(out, VX_MT_UINT, (uint64_t) v)
                         : vx_cbor_store_head(out, VX_MT_NINT, ~(uint64_t) v));
}

void vx_enc_int64(vx_encoder *enc, int64_t v)
{
    uint8_t out[9];
    vx_enc_append(enc, out, (uint64_t) vx_enc_int64_bytes(out, v));
}

/* The elements of an integer64 vector, staged in blocks: they are plain
 * integers or null, with no class rules per element. */
static void vx_enc_int64_run(vx_encoder *enc, const double *values, R_xlen_t n)
{
    uint8_t block[4096];
    size_t used = 0;
    unsigned flushes = 0;
    for (R_xlen_t i = 0; i < n; i++) {
        if (used > sizeof block - 9) {
            vx_enc_append(enc, block, (uint64_t) used);
            used = 0;
            if ((++flushes & 15) == 0)
                R_CheckUserInterrupt();
        }
        int64_t v;
        memcpy(&v, &values[i], sizeof v);
        used += (size_t) vx_enc_int64_bytes(block + used, v);
    }
    vx_enc_append(enc, block, (uint64_t) used);
}

/* Runs of integers from 0 to 255, eight at a time with SSSE3 (see
 * vx_ssse3_ok). Each of the eight is 1 byte below 24 and 0x18 and the byte
 * above: the eight are laid out as 0x18 and value pairs, and a shuffle
 * picked by which of them are 24 or more drops the 0x18 of the others. */
#ifdef VX_SSSE3
#include <immintrin.h>

typedef struct vx_byte_pair_shuffles {
    uint8_t of[256][16];
    uint8_t size[256];
} vx_byte_pair_shuffles;
static constexpr vx_byte_pair_shuffles vx_make_byte_pair_shuffles()
{
    vx_byte_pair_shuffles t = {};
    for (unsigned m = 0; m < 256; m++) {
        unsigned k = 0;
        for (unsigned j = 0; j < 8; j++) {
            if ((m >> j) & 1u)
                t.of[m][k++] = (uint8_t) (2 * j);
            t.of[m][k++] = (uint8_t) (2 * j + 1);
        }
        t.size[m] = (uint8_t) k;
        for (; k < 16; k++)
            t.of[m][k] = 0x80;
    }
    return t;
}
static constexpr vx_byte_pair_shuffles vx_byte_pair_table = vx_make_byte_pair_shuffles();

/* Groups of eight elements from *pi while every one is 0 to 255 and eight
 * remain before end; out has room for 16 bytes per group. */
__attribute__((target("ssse3"))) static uint8_t *
vx_enc_small_ints_vector(const int *v, R_xlen_t *pi, R_xlen_t end, uint8_t *out)
{
    R_xlen_t i = *pi;
    const __m128i high = _mm_set1_epi32(~0xFF);
    const __m128i heads = _mm_set1_epi8(0x18);
    const __m128i below24 = _mm_set1_epi16(23);
    for (; end - i >= 8; i += 8) {
        __m128i a = _mm_loadu_si128((const __m128i *) (v + i));
        __m128i b = _mm_loadu_si128((const __m128i *) (v + i + 4));
        __m128i outside = _mm_or_si128(_mm_and_si128(a, high), _mm_and_si128(b, high));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(outside, _mm_setzero_si128())) != 0xFFFF)
            break;
        __m128i words = _mm_packs_epi32(a, b);
        __m128i bytes = _mm_packus_epi16(words, words);
        __m128i pairs = _mm_unpacklo_epi8(heads, bytes);
        __m128i wide = _mm_cmpgt_epi16(words, below24);
        unsigned m = (unsigned) _mm_movemask_epi8(_mm_packs_epi16(wide, wide)) & 0xFFu;
        __m128i shuffle = _mm_loadu_si128((const __m128i *) vx_byte_pair_table.of[m]);
        _mm_storeu_si128((__m128i *) out, _mm_shuffle_epi8(pairs, shuffle));
        out += vx_byte_pair_table.size[m];
    }
    *pi = i;
    return out;
}

/* Groups of four doubles from *pi while all four are written whole (see
 * vx_enc_is_wide_double) and four remain before end, tested together and
 * byte-swapped in vector registers; out has room for 36 bytes per group.
 * The test, per double: some of the low 29 fraction bits set (in the low
 * word), and an exponent field below 1023 + 24 (in the high word). */
__attribute__((target("ssse3"))) static uint8_t *
vx_enc_wide_doubles_vector(const double *v, R_xlen_t *pi, R_xlen_t end, uint8_t *out)
{
    R_xlen_t i = *pi;
    const __m128i low29 = _mm_set_epi32(0, 0x1FFFFFFF, 0, 0x1FFFFFFF);
    const __m128i exponent = _mm_set_epi32(0x7FF00000, 0, 0x7FF00000, 0);
    const __m128i limit = _mm_set_epi32((1023 + 24) << 20, 0, (1023 + 24) << 20, 0);
    const __m128i swap = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m128i zero = _mm_setzero_si128();
    for (; end - i >= 4; i += 4) {
        __m128i a = _mm_loadu_si128((const __m128i *) (v + i));
        __m128i b = _mm_loadu_si128((const __m128i *) (v + i + 2));
        unsigned none = (unsigned) _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(a, low29), zero)) |
                        (unsigned) _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(b, low29), zero))
                            << 16;
        unsigned below = (unsigned) _mm_movemask_epi8(_mm_cmplt_epi32(_mm_and_si128(a, exponent), limit)) |
                         (unsigned) _mm_movemask_epi8(_mm_cmplt_epi32(_mm_and_si128(b, exponent), limit))
                             << 16;
        if ((none & 0x0F0F0F0Fu) != 0 || (below & 0xF0F0F0F0u) != 0xF0F0F0F0u)
            break;
        __m128i sa = _mm_shuffle_epi8(a, swap);
        __m128i sb = _mm_shuffle_epi8(b, swap);
        out[0] = 0xFB;
        _mm_storel_epi64((__m128i *) (out + 1), sa);
        out[9] = 0xFB;
        _mm_storel_epi64((__m128i *) (out + 10), _mm_unpackhi_epi64(sa, sa));
        out[18] = 0xFB;
        _mm_storel_epi64((__m128i *) (out + 19), sb);
        out[27] = 0xFB;
        _mm_storel_epi64((__m128i *) (out + 28), _mm_unpackhi_epi64(sb, sb));
        out += 36;
    }
    *pi = i;
    return out;
}

#endif

/* The elements start to end of a plain logical, integer or double vector
 * written at out, with no call per element; returns the end of what was
 * written. Each element's encoding is at most `widest` bytes (9 a double, 5
 * an integer, 1 a logical), and out must have room for 4 bytes more past
 * the last: a head store writes up to 9 bytes whatever the head's size. */
static uint8_t *vx_enc_plain_block(vx_elem_kind kind, int profile, int vector, SEXP x,
                                   R_xlen_t start, R_xlen_t end, uint8_t *out)
{
    if (kind == VX_EL_LOGICAL) {
        const int *v = LOGICAL(x);
        for (R_xlen_t i = start; i < end; i++)
            *out++ = v[i] == NA_LOGICAL ? 0xF6 : v[i] ? 0xF5 : 0xF4;
    } else if (kind == VX_EL_INT) {
        const int *v = INTEGER(x);
        R_xlen_t i = start;
        while (i < end) {
#ifdef VX_SSSE3
            if (vector) {
                out = vx_enc_small_ints_vector(v, &i, end, out);
                if (i >= end)
                    break;
            }
#endif
            /* Element by element up to the next group of eight. */
            R_xlen_t stop = vector && end - i > 8 ? i + 8 : end;
            for (; i < stop; i++) {
                int e = v[i];
                if (e == NA_INTEGER) {
                    *out++ = 0xF6;
                    continue;
                }
                /* -1 - e for a negative e: its bits flipped. */
                uint32_t sign = (uint32_t) (e >> 31);
                out += vx_cbor_store_head(out, (int) (sign & 1u), (uint64_t) ((uint32_t) e ^ sign));
            }
        }
    } else {
        const double *v = REAL(x);
        R_xlen_t i = start;
        while (i < end) {
            /* Four at a time while all four are written whole, with one
             * test for the four and no call. */
#ifdef VX_SSSE3
            if (vector)
                out = vx_enc_wide_doubles_vector(v, &i, end, out);
            else
#endif
            for (; end - i >= 4; i += 4) {
                uint64_t w0, w1, w2, w3;
                memcpy(&w0, v + i, 8);
                memcpy(&w1, v + i + 1, 8);
                memcpy(&w2, v + i + 2, 8);
                memcpy(&w3, v + i + 3, 8);
                if (!(vx_enc_is_wide_double(w0) & vx_enc_is_wide_double(w1) &
                      vx_enc_is_wide_double(w2) & vx_enc_is_wide_double(w3)))
                    break;
                out[0] = 0xFB;
                vx_cbor_put_be64(out + 1, w0);
                out[9] = 0xFB;
                vx_cbor_put_be64(out + 10, w1);
                out[18] = 0xFB;
                vx_cbor_put_be64(out + 19, w2);
                out[27] = 0xFB;
                vx_cbor_put_be64(out + 28, w3);
                out += 36;
            }
            /* One by one up to the next group of four. */
            R_xlen_t stop = end - i > 4 ? i + 4 : end;
            for (; i < stop; i++) {
                if (vx_enc_is_na_real(v[i]))
                    *out++ = 0xF6;
                else
                    out += vx_enc_double_into(profile, out, v[i]);
            }
        }
    }
    return out;
}

/* The elements of a plain logical, integer or double vector, written
 * straight into the output block: room for the longest encoding of every
 * element (little above the vector's own size) is made once, and each
 * element's bytes go in place. Returns 0, having written nothing, for other
 * kinds, and for a fixed block too small for the longest encoding (the
 * element writers then count the overflow). */
static int vx_enc_plain_run(vx_encoder *enc, SEXP x, vx_elem_kind kind, R_xlen_t n)
{
    uint64_t widest = kind == VX_EL_LOGICAL ? 1 : kind == VX_EL_INT ? 5
                      : kind == VX_EL_DOUBLE ? 9 : 0;
    /* Logicals take their widest, and doubles that are not whole mostly do:
     * those are written where the result lives. Integers mostly take far
     * less than their widest, and are copied. */
    uint64_t room = widest * (uint64_t) n + 4;
    if (widest == 0 || n == 0 ||
        !(kind == VX_EL_INT ? vx_enc_reserve(enc, room) : vx_enc_reserve_last(enc, x, room)))
        return 0;
    const int vector = (kind == VX_EL_INT || kind == VX_EL_DOUBLE) && n >= 64 && vx_ssse3_ok();
    const R_xlen_t block = 65536;
    for (R_xlen_t start = 0; start < n; start += block) {
        if (start != 0)
            R_CheckUserInterrupt();
        R_xlen_t end = n - start < block ? n : start + block;
        uint8_t *out = vx_enc_plain_block(kind, enc->profile, vector, x, start, end,
                                          enc->out.buf + enc->out.len);
        enc->out.len = (uint64_t) (out - enc->out.buf);
    }
    return 1;
}

void vx_enc_element_planned(vx_encoder *enc, SEXP x, const vx_elem_plan *plan,
                            R_xlen_t i, int depth)
{
    switch (plan->kind) {
    case VX_EL_LOGICAL: {
        int v = LOGICAL(x)[i];
        vx_enc_byte(enc, v == NA_LOGICAL ? 0xF6 : v ? 0xF5 : 0xF4);
        break;
    }
    case VX_EL_UNDEFINED:
        if (enc->profile == VX_PROFILE_DCBOR)
            vx_enc_fail(enc, VX_ERR_INVALID_VALUE, "dCBOR allows no undefined");
        vx_enc_byte(enc, 0xF7);
        break;
    case VX_EL_INT: {
        int v = INTEGER(x)[i];
        if (v == NA_INTEGER)
            vx_enc_byte(enc, 0xF6);
        else
            vx_enc_int(enc, v);
        break;
    }
    case VX_EL_INT_TIME: {
        int v = INTEGER(x)[i];
        vx_enc_time(enc, v == NA_INTEGER ? NA_REAL : (double) v, depth);
        break;
    }
    case VX_EL_INT_DATE: {
        int v = INTEGER(x)[i];
        vx_enc_date(enc, v == NA_INTEGER ? NA_REAL : (double) v, depth);
        break;
    }
    case VX_EL_FACTOR: {
        int v = INTEGER(x)[i];
        if (v == NA_INTEGER)
            vx_enc_byte(enc, 0xF6);
        else
            vx_enc_factor_level(enc, plan->levels, v);
        break;
    }
    case VX_EL_SIMPLE: {
        int v = INTEGER(x)[i];
        if (v == NA_INTEGER)
            vx_enc_byte(enc, 0xF6);
        else
            vx_enc_simple(enc, v);
        break;
    }
    case VX_EL_DOUBLE: {
        double v = REAL(x)[i];
        if (R_IsNA(v))
            vx_enc_byte(enc, 0xF6);
        else
            vx_enc_double(enc, v);
        break;
    }
    case VX_EL_DOUBLE_TIME:
        vx_enc_time(enc, REAL(x)[i], depth);
        break;
    case VX_EL_DOUBLE_DATE:
        vx_enc_date(enc, REAL(x)[i], depth);
        break;
    case VX_EL_INT_SECONDS:
    case VX_EL_DOUBLE_SECONDS: {
        double v = plan->kind == VX_EL_INT_SECONDS
                       ? (INTEGER(x)[i] == NA_INTEGER ? NA_REAL : (double) INTEGER(x)[i])
                       : REAL(x)[i];
        if (ISNAN(plan->seconds))
            vx_enc_fail(enc, VX_ERR_INVALID_VALUE,
                        "a difftime's units are not secs, mins, hours, days or weeks");
        if (R_IsNA(v))
            vx_enc_byte(enc, 0xF6);
        else
            vx_enc_number(enc, v * plan->seconds);
        break;
    }
    case VX_EL_INT64: {
        int64_t v;
        memcpy(&v, &REAL(x)[i], sizeof v);
        vx_enc_int64(enc, v);
        break;
    }
    case VX_EL_TEXT:
    case VX_EL_BIGINT: {
        SEXP s = STRING_ELT(x, i);
        if (s == NA_STRING)
            vx_enc_byte(enc, 0xF6);
        else if (plan->kind == VX_EL_BIGINT)
            vx_enc_bigint(enc, s, depth);
        else
            vx_enc_text(enc, s);
        break;
    }
    case VX_EL_NONE:
        vx_enc_fail(enc, VX_ERR_UNSUPPORTED_TYPE, "a vector of this type has no CBOR form");
    }
}

static void vx_enc_element_classes(vx_encoder *enc, SEXP x, unsigned classes, R_xlen_t i,
                                   int depth)
{
    vx_elem_plan plan;
    vx_enc_elem_plan_classes(x, classes, &plan);
    vx_enc_element_planned(enc, x, &plan, i, depth);
}

void vx_enc_element(vx_encoder *enc, SEXP x, R_xlen_t i, int depth)
{
    vx_enc_element_classes(enc, x, vx_enc_classes(x), i, depth);
}

static void vx_enc_elements_classes(vx_encoder *enc, SEXP x, unsigned classes, int depth)
{
    R_xlen_t n = XLENGTH(x);
    vx_elem_plan plan;
    vx_enc_elem_plan_classes(x, classes, &plan);
    vx_enc_head(enc, VX_MT_ARRAY, (uint64_t) n);
    if (plan.kind == VX_EL_INT64) {
        vx_enc_int64_run(enc, REAL(x), n);
        return;
    }
    if (vx_enc_plain_run(enc, x, plan.kind, n))
        return;
    for (R_xlen_t i = 0; i < n; i++) {
        if (i != 0 && (i & 0xffff) == 0)
            R_CheckUserInterrupt();
        vx_enc_element_planned(enc, x, &plan, i, depth);
    }
}

void vx_enc_elements(vx_encoder *enc, SEXP x, int depth)
{
    vx_enc_elements_classes(enc, x, vx_enc_classes(x), depth);
}

void vx_enc_atomic(vx_encoder *enc, SEXP x, int depth, unsigned classes)
{
    /* No attributes: no names, dimensions or class to consider. */
    if (!vx_has_attributes(x)) {
        if (enc->unbox_scalars && XLENGTH(x) == 1) {
            vx_enc_element_classes(enc, x, 0, 0, depth);
        } else if (enc->typed_arrays && (TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP)) {
            vx_enc_typed_array(enc, x, depth);
        } else {
            vx_enc_depth_test(enc, depth);
            vx_enc_elements_classes(enc, x, 0, depth + 1);
        }
        return;
    }
    if (classes & VX_CLASS_POSIXLT)
        vx_enc_fail(enc, VX_ERR_UNSUPPORTED_TYPE, vx_msg_posixlt);
    R_xlen_t n = XLENGTH(x);
    SEXP names = Rf_getAttrib(x, R_NamesSymbol);
    if (vx_enc_names_ok(enc, names, n)) {
        /* Protected: the names of a one-dimensional array are built afresh. */
        PROTECT(names);
        vx_enc_depth_test(enc, depth);
        vx_enc_map(enc, R_NilValue, names, x, n, depth + 1);
        UNPROTECT(1);
        return;
    }
    if (vx_enc_shaped_array(enc, x, depth))
        return;
    if (enc->unbox_scalars && n == 1 && !(classes & VX_CLASS_ASIS)) {
        vx_enc_element_classes(enc, x, classes, 0, depth);
        return;
    }
    if (enc->typed_arrays && vx_enc_typed_ok(x)) {
        vx_enc_typed_array(enc, x, depth);
        return;
    }
    vx_enc_depth_test(enc, depth);
    vx_enc_elements_classes(enc, x, classes, depth + 1);
}
