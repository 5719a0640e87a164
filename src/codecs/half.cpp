/*
 * IEEE 754 half precision: 1 sign bit, 5 exponent bits (bias 15), 10
 * fraction bits.  Widening builds the double's bits directly; narrowing
 * never rounds: it succeeds only when the double is exactly a half.
 */
#include <math.h>
#include <string.h>

#include "codecs/codecs.h"

#define VX_HALF_2_POW_M24 5.9604644775390625e-08 /* 2^-24, exact */

double vx_half_to_double(unsigned int pattern)
{
    unsigned int e = (pattern >> 10) & 0x1F;
    unsigned int f = pattern & 0x3FF;
    uint64_t bits;
    double out;

    if (e == 0) {
        /* Zero or subnormal: f * 2^-24, exact in double. */
        double v = (double) f * VX_HALF_2_POW_M24;
        memcpy(&bits, &v, sizeof bits);
    } else if (e == 31) {
        /* The payload of a NaN is not kept: every NaN becomes the quiet one. */
        bits = f ? 0x7FF8000000000000ULL : 0x7FF0000000000000ULL;
    } else {
        /* Rebias the exponent (15 -> 1023) and left-align the fraction. */
        bits = ((uint64_t) (e + 1008) << 52) | ((uint64_t) f << 42);
    }
    if (pattern & 0x8000)
        bits |= 0x8000000000000000ULL;
    memcpy(&out, &bits, sizeof out);
    return out;
}

int vx_double_to_half(double x, uint16_t *out)
{
    uint16_t sign = signbit(x) ? 0x8000 : 0;
    double a = fabs(x);
    double t;
    int k;

    if (isnan(x))
        return 0;
    if (a == 0.0) {
        *out = sign;
        return 1;
    }
    if (isinf(x)) {
        *out = (uint16_t) (sign | 0x7C00);
        return 1;
    }
    if (a > 65504.0)
        return 0;

    (void) frexp(a, &k); /* a = m * 2^k, 0.5 <= m < 1 */
    if (k - 1 < -14) {
        /* Below 2^-14: a subnormal half, a whole multiple of 2^-24. */
        t = ldexp(a, 24);
        if (t != floor(t))
            return 0;
        *out = (uint16_t) (sign | (uint16_t) t);
        return 1;
    }
    /* Normal: the 11-bit significand scaled into [1024, 2048). */
    t = ldexp(a, 11 - k);
    if (t != floor(t))
        return 0;
    *out = (uint16_t) (sign | (uint16_t) ((k + 14) << 10) | (uint16_t) (t - 1024));
    return 1;
}
