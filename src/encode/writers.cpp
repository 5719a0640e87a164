/* Writers of single items: heads, integers, floats, text, dates, date-times
 * and typed arrays, plus the half-precision self-test. Heads are always the
 * shortest, floats the shortest that keep the value exactly, and integral
 * doubles are written as integers. */
#include "encode/encode.h"
#include "codecs/codecs.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <Rconfig.h>

void vx_enc_head(vx_encoder *enc, int major, uint64_t arg)
{
    /* Straight into the block when there is room for the longest head. */
    if (enc->out.cap - enc->out.len >= 9) {
        enc->out.len += (uint64_t) vx_enc_head_bytes(enc->out.buf + enc->out.len, major, arg);
        return;
    }
    uint8_t head[9];
    int n = vx_enc_head_bytes(head, major, arg);
    vx_enc_append(enc, head, (uint64_t) n);
}


void vx_enc_int(vx_encoder *enc, int v)
{
    if (v >= 0)
        vx_enc_head(enc, VX_MT_UINT, (uint64_t) v);
    else
        vx_enc_head(enc, VX_MT_NINT, (uint64_t) (-1 - (int64_t) v));
}

int vx_enc_float_bytes(uint8_t *out, double x)
{
    if (ISNAN(x)) {
        out[0] = 0xF9;
        out[1] = 0x7E;
        out[2] = 0x00;
        return 3;
    }
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    /* A half keeps at most 10 fraction bits and a single at most 23, so a
     * double using any of its low 42 (or 29) fraction bits is neither: most
     * doubles are settled here without converting. */
    uint16_t half;
    if ((bits & 0x3FFFFFFFFFFull) == 0 && vx_double_to_half(x, &half)) {
        out[0] = 0xF9;
        out[1] = (uint8_t) (half >> 8);
        out[2] = (uint8_t) half;
        return 3;
    }
    /* Infinities were taken by half precision; a finite double beyond the
     * single range cannot be a single and must not be converted to one. */
    if ((bits & 0x1FFFFFFFull) == 0 && fabs(x) <= FLT_MAX) {
        float f = (float) x;
        if ((double) f == x) {
            uint32_t single;
            memcpy(&single, &f, sizeof single);
            out[0] = 0xFA;
            for (int i = 0; i < 4; i++)
                out[1 + i] = (uint8_t) (single >> (24 - 8 * i));
            return 5;
        }
    }
    out[0] = 0xFB;
    for (int i = 0; i < 8; i++)
        out[1 + i] = (uint8_t) (bits >> (56 - 8 * i));
    return 9;
}

void vx_bytes_float(vx_bytes *b, double x)
{
    if (b->cap - b->len >= 9) {
        uint8_t *to = b->buf + b->len;
        b->len += (uint64_t) vx_enc_float_bytes(to, x);
        return;
    }
    uint8_t out[9];
    vx_bytes_append(b, out, (uint64_t) vx_enc_float_bytes(out, x));
}

int vx_enc_number_bytes(int profile, uint8_t *out, double x)
{
    /* dCBOR reduces whole numbers down to -2^63 only; below they stay floats. */
    double lowest = profile == VX_PROFILE_DCBOR ? VX_DCBOR_LOWEST_DBL : -VX_TWO_POW_64_DBL;
    /* NaN fails both comparisons, infinities the range. */
    if (x >= lowest && x < VX_TWO_POW_64_DBL && x == trunc(x)) {
        if (x > 0.0)
            return vx_enc_head_bytes(out, VX_MT_UINT, (uint64_t) x);
        if (x < 0.0)
            return x == -VX_TWO_POW_64_DBL
                       ? vx_enc_head_bytes(out, VX_MT_NINT, UINT64_MAX)
                       : vx_enc_head_bytes(out, VX_MT_NINT, (uint64_t) (-x) - 1);
        if (!signbit(x) || profile == VX_PROFILE_DCBOR) {
            out[0] = 0x00;
            return 1;
        }
    }
    return vx_enc_float_bytes(out, x);
}

void vx_enc_number(vx_encoder *enc, double x)
{
    if (enc->out.cap - enc->out.len >= 9) {
        uint8_t *to = enc->out.buf + enc->out.len;
        enc->out.len += (uint64_t) vx_enc_number_bytes(enc->profile, to, x);
        return;
    }
    uint8_t out[9];
    vx_enc_append(enc, out, (uint64_t) vx_enc_number_bytes(enc->profile, out, x));
}

void vx_enc_double(vx_encoder *enc, double x)
{
    if (enc->out.cap - enc->out.len >= 9) {
        uint8_t *to = enc->out.buf + enc->out.len;
        enc->out.len += (uint64_t) vx_enc_double_bytes(enc, to, x);
        return;
    }
    uint8_t out[9];
    vx_enc_append(enc, out, (uint64_t) vx_enc_double_bytes(enc, out, x));
}

const char *vx_enc_utf8(const vx_encoder *enc, SEXP s, size_t *len,
                        const char *invalid_detail)
{
    if (Rf_getCharCE(s) == CE_BYTES)
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE,
                    "a string marked as \"bytes\" has no text encoding");
    const char *text = Rf_translateCharUTF8(s);
    /* Untranslated strings keep their stored length; R strings hold no NUL. */
    size_t n = text == CHAR(s) ? (size_t) LENGTH(s) : strlen(text);
    if (!vx_utf8_valid((const unsigned char *) text, n))
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE, invalid_detail);
    *len = n;
    return text;
}

void vx_enc_text(vx_encoder *enc, SEXP s)
{
    const void *vmax = vmaxget();
    size_t n;
    const char *text = vx_enc_utf8(enc, s, &n, "a string is not valid UTF-8");
    uint8_t staged[9 + 64];
    int h = vx_enc_head_bytes(staged, VX_MT_TEXT, (uint64_t) n);
    if (n <= 64) {
        memcpy(staged + h, text, n);
        vx_enc_append(enc, staged, (uint64_t) h + n);
    } else {
        vx_enc_append(enc, staged, (uint64_t) h);
        vx_enc_append(enc, text, (uint64_t) n);
    }
    vmaxset(vmax);
}

/* A day count that tag 100 cannot hold as an integer has no CBOR form: a
 * float there would be refused by every reader, ours included. The detail
 * names the value, as R would print it. */
[[noreturn]] static void vx_enc_date_range_fault(const vx_encoder *enc, double days)
{
    char detail[96];
    snprintf(detail, sizeof detail,
             "the Date %.15g (days since 1970-01-01) is beyond the days CBOR can hold", days);
    vx_enc_fail(enc, VX_ERR_INVALID_VALUE, detail);
}

void vx_enc_date(vx_encoder *enc, double days, int depth)
{
    /* NA, NaN and the infinities: no day at all. */
    if (!R_FINITE(days)) {
        vx_enc_byte(enc, 0xF6);
        return;
    }
    double whole = floor(days);
    /* A day that tag 100's integer cannot hold would be written as a float,
     * which no reader takes for a date. */
    if (!(whole >= -VX_TWO_POW_64_DBL && whole < VX_TWO_POW_64_DBL))
        vx_enc_date_range_fault(enc, days);
    vx_enc_depth_test(enc, depth);
    days = whole;
    uint8_t out[14 + 1] = {0xD9, 0x03, 0xEC, 0x6A};
    if (vx_format_full_date(days, (char *) out + 4) == 0) {
        vx_enc_append(enc, out, 14);
        return;
    }
    static const uint8_t tag100[2] = {0xD8, 0x64};
    vx_enc_append(enc, tag100, 2);
    vx_enc_number(enc, days);
}

void vx_enc_time(vx_encoder *enc, double seconds, int depth)
{
    if (ISNAN(seconds)) {
        vx_enc_byte(enc, 0xF6);
        return;
    }
    vx_enc_depth_test(enc, depth);
    vx_enc_byte(enc, 0xC1);
    vx_enc_number(enc, seconds);
}

void vx_enc_typed_array(vx_encoder *enc, SEXP x, int depth)
{
    vx_enc_depth_test(enc, depth);
    int is_int = TYPEOF(x) == INTSXP;
    uint64_t size = is_int ? 4 : 8;
    uint64_t n = (uint64_t) XLENGTH(x);
    /* sint32, int64 (integer64's bits) or float64, all little-endian. */
    uint8_t tag = is_int ? 78 : vx_enc_is_int64(x) ? 79 : 86;
    uint8_t head[2 + 9] = {0xD8, tag};
    int h = vx_enc_head_bytes(head + 2, VX_MT_BYTES, n * size);
    vx_enc_reserve_last(enc, x, (uint64_t) (2 + h) + n * size);
    vx_enc_append(enc, head, (uint64_t) (2 + h));
    const uint8_t *src = is_int ? (const uint8_t *) INTEGER(x) : (const uint8_t *) REAL(x);
#ifndef WORDS_BIGENDIAN
    /* R's storage is already the little-endian element order. */
    vx_enc_append(enc, src, n * size);
#else
    uint8_t block[4096];
    uint64_t used = 0;
    for (uint64_t i = 0; i < n; i++) {
        const uint8_t *e = src + i * size;
        for (uint64_t b = 0; b < size; b++)
            block[used + b] = e[size - 1 - b];
        used += size;
        if (used == sizeof block) {
            vx_enc_append(enc, block, used);
            used = 0;
        }
    }
    vx_enc_append(enc, block, used);
#endif
}

/* Proves the float writer and the half-precision conversions against each
 * other: every half pattern, widened, must be written back as itself (every
 * NaN as the canonical one). */
extern "C" SEXP vexlin_half_roundtrip(void)
{
    int failures = 0;
    uint8_t block[9];
    vx_encoder enc;
    memset(&enc, 0, sizeof enc);
    enc.out.owner = R_NilValue;
    enc.out.call = R_NilValue;
    enc.env = R_NilValue;
    enc.profile = VX_PROFILE_CORE;
    for (unsigned int p = 0; p <= 0xFFFF; p++) {
        double d = vx_half_to_double(p);
        enc.out.buf = block;
        enc.out.cap = sizeof block;
        enc.out.len = 0;
        vx_enc_float(&enc, d);
        uint8_t want[3] = {0xF9, (uint8_t) (p >> 8), (uint8_t) p};
        if (ISNAN(d)) {
            want[1] = 0x7E;
            want[2] = 0x00;
        }
        if (enc.out.len != 3 || memcmp(block, want, 3) != 0)
            failures++;
    }
    return Rf_ScalarInteger(failures);
}
