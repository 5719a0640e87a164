/* The shortest decimal text of a double that reads back to the same double.
 *
 * The digits are the fewest significant digits that convert back exactly,
 * the nearest to the double among those. They are written once, straight
 * into their place in the layout.
 *
 * For doubles of about 10^-9 to 10^15 the digits are found exactly in
 * 128-bit integers. With x = M 2^q (q < 0) scaled by 10^d, the values that
 * round to x form an interval whose ends, like x itself, are integers over
 * one power of two; so whether the interval holds a decimal of d places,
 * and which one lies nearest x, is an integer comparison. Three lengths
 * are enough: a decimal of at most 15 significant digits that reads back as
 * a normal double x is the rounding of x to 15 digits, so it is the only
 * decimal of its length or shorter that does, and the one of 15 digits, its
 * trailing zeros dropped, is the shortest; failing that, the nearest of 16
 * digits, failing that of 17 (which always reads back).
 *
 * Other doubles (larger, smaller, subnormal), exact ties and compilers
 * without 128-bit integers take the standard library's shortest round-trip
 * conversion (std::to_chars without a precision). */
#include "text/text.h"

#include <charconv>
#include <math.h>
#include <stdlib.h>

/* The widest text is 25 characters; the layout writes whole blocks of
 * digits and zeros and needs this much room. */
#define VX_FLOAT_SCRATCH 64

/* The eight digits of v (below 10^8), one in each byte of the result, the
 * first in the lowest byte, as numbers 0 to 9: v split into halves, then
 * quarters, then digits, all lanes at once (each multiply and shift divides
 * every lane exactly in its range: by 100 below 43699, by 10 below 179). */
static inline uint64_t vx_8_digits(uint32_t v)
{
    uint64_t halves = (v / 10000) | ((uint64_t) (v % 10000) << 32);
    uint64_t hundreds = ((halves * 5243) >> 19) & 0x0000007F0000007FULL;
    uint64_t quarters = hundreds | ((halves - hundreds * 100) << 16);
    uint64_t tens = ((quarters * 103) >> 10) & 0x000F000F000F000FULL;
    return tens | ((quarters - tens * 10) << 8);
}

/* Writes the eight digits of a word of vx_8_digits at p as characters. */
static inline void vx_put_8_digits(char *p, uint64_t digits)
{
    uint64_t chars = digits + 0x3030303030303030ULL;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    chars = __builtin_bswap64(chars);
#endif
    memcpy(p, &chars, sizeof chars);
}

/* How many of the digits of vx_8_digits, counted from the last, are 0. */
static inline int vx_trailing_zeros_8(uint64_t digits)
{
    if (!digits)
        return 8;
#if defined(__GNUC__)
    return __builtin_clzll(digits) / 8;
#else
    int z = 0;
    while (!(digits >> 56)) {
        digits <<= 8;
        z++;
    }
    return z;
#endif
}

/* The 17 digits of an integer c (10^16 <= c < 10^17): the first, the next
 * eight and the last eight in words of vx_8_digits, and how many remain
 * without the trailing zeros. The digits are placed in the text from these
 * words by whole-word stores, never read back from where they were
 * written. */
typedef struct vx_digit_words {
    unsigned first;
    uint64_t mid, last;
    int k;
} vx_digit_words;

static inline void vx_digit_words_of(uint64_t c, vx_digit_words *w)
{
    uint64_t top = c / 100000000;
    w->first = (unsigned) (top / 100000000);
    w->mid = vx_8_digits((uint32_t) (top % 100000000));
    w->last = vx_8_digits((uint32_t) (c % 100000000));
    if (w->last)
        w->k = 17 - vx_trailing_zeros_8(w->last);
    else if (w->mid)
        w->k = 9 - vx_trailing_zeros_8(w->mid);
    else
        w->k = 1;
}

/* Writes the 17 digits at p. */
static inline void vx_put_digits(char *p, const vx_digit_words *w)
{
    p[0] = (char) ('0' + w->first);
    vx_put_8_digits(p + 1, w->mid);
    vx_put_8_digits(p + 9, w->last);
}

/* Writes the first n digits (1 <= n <= 16), a point, then the other 17 - n
 * at p, up to 8 bytes beyond them being overwritten too: the digits after
 * the point are the words shifted by whole digits. */
static inline void vx_put_digits_point(char *p, const vx_digit_words *w, int n)
{
    vx_put_digits(p, w);
    p[n] = '.';
    if (n <= 8) {
        int s = 8 * (n - 1);
        vx_put_8_digits(p + n + 1, (w->mid >> s) | ((w->last << (56 - s)) << 8));
        vx_put_8_digits(p + n + 9, w->last >> s);
    } else {
        vx_put_8_digits(p + n + 1, w->last >> (8 * (n - 9)));
    }
}

/* The shortest digits of a double as the 17-digit integer c (10^16 <= c <
 * 10^17, padded with zeros) and the exponent e of its first digit. */
typedef struct vx_float_digits {
    uint64_t c;
    int e;
} vx_float_digits;

#ifdef __SIZEOF_INT128__
typedef unsigned __int128 vx_u128;

static const uint64_t vx_pow5[] = {
    1ULL, 5ULL, 25ULL, 125ULL, 625ULL, 3125ULL, 15625ULL, 78125ULL, 390625ULL,
    1953125ULL, 9765625ULL, 48828125ULL, 244140625ULL, 1220703125ULL, 6103515625ULL,
    30517578125ULL, 152587890625ULL, 762939453125ULL, 3814697265625ULL,
    19073486328125ULL, 95367431640625ULL, 476837158203125ULL, 2384185791015625ULL,
    11920928955078125ULL, 59604644775390625ULL, 298023223876953125ULL};
#define VX_POW5_MAX 25

static const double vx_pow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                  1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};

/* The interval of the values that round to a double x, and x itself,
 * scaled by 10^d and split at the point: each is q + r / 2^T with the
 * integer part q and the remainder r < 2^T. */
typedef struct vx_float_interval {
    uint64_t lq, uq, xq;   /* integer parts of the lower end, upper end, x */
    int lz, uz;            /* the ends are integers */
    vx_u128 xr, half;      /* remainder of x, and 2^(T-1) */
    int closed;            /* the ends read back as x too (M even) */
} vx_float_interval;

/* The decimal of d - j places nearest x, times 10^(d - j), where D = 10^j
 * (1, 10 or 100): 1 and *out when it reads back as x, 0 when no decimal of
 * that many places does, -1 when the answer is left to the general search
 * (an exact tie, or a nearest decimal outside the interval). */
static inline int vx_float_places(const vx_float_interval *v, uint64_t D, uint64_t *out)
{
    /* The least and greatest c with c D inside the interval. */
    uint64_t lo = v->lz && v->closed ? v->lq / D + (v->lq % D != 0) : v->lq / D + 1;
    uint64_t hi = v->uz && !v->closed ? (v->uq - 1) / D : v->uq / D;
    if (lo > hi)
        return 0;
    uint64_t c;
    if (D == 1) {
        if (v->xr == v->half)
            return -1;
        c = v->xq + (v->xr > v->half);
    } else {
        uint64_t rem = v->xq % D;
        if (2 * rem == D && v->xr == 0)
            return -1;
        c = v->xq / D + (2 * rem >= D);
    }
    if (c < lo || c > hi)
        return -1;
    *out = c;
    return 1;
}

/* The shortest digits of b (positive, finite) by the exact search: 1 and
 * *out, or 0 to leave b to the general search. */
static int vx_float_exact(double b, vx_float_digits *out)
{
    uint64_t bits;
    memcpy(&bits, &b, sizeof bits);
    int e2 = (int) (bits >> 52) - 1023;
    if (e2 < -27 || e2 > 49)
        return 0;
    /* b = M 2^q */
    uint64_t M = (bits & 0xFFFFFFFFFFFFFULL) | (1ULL << 52);
    int q = e2 - 52;
    /* The first digit's exponent: e10 or e10 + 1, as b reaches 10^(e10+1). */
    int E = (e2 * 78913) >> 18;
    int K = E + 1;
    if (K >= 0)
        E += b >= vx_pow10[K];
    else
        E += (vx_u128) M * vx_pow5[-K] >= (vx_u128) 1 << (K - q);

    /* Scaled to 17 digits: b 10^d = M 5^d / 2^t, and the ends of the
     * interval half a unit of the last place of b either side (a quarter
     * below a power of two), all in units of 2^-T. */
    int d = 16 - E;
    int t = -(q + d);
    if (d < 0 || d > VX_POW5_MAX || t < 0 || t > 100)
        return 0;
    int T = t + 2;
    vx_u128 p5 = vx_pow5[d];
    vx_u128 X = (vx_u128) (4 * M) * p5;
    vx_u128 L = X - (M == (1ULL << 52) ? p5 : 2 * p5);
    vx_u128 U = X + 2 * p5;
    vx_u128 mask = ((vx_u128) 1 << T) - 1;
    vx_float_interval v;
    v.lq = (uint64_t) (L >> T);
    v.uq = (uint64_t) (U >> T);
    v.xq = (uint64_t) (X >> T);
    v.lz = (L & mask) == 0;
    v.uz = (U & mask) == 0;
    v.xr = X & mask;
    v.half = (vx_u128) 1 << (T - 1);
    v.closed = (M & 1) == 0;

    const uint64_t p14 = 100000000000000ULL;
    uint64_t c;
    int r = vx_float_places(&v, 100, &c);
    if (r > 0) {
        /* Rounded up to a power of ten: one digit, one place up. */
        if (c == 10 * p14) {
            c = p14;
            E++;
        }
        if (c < p14 || c >= 10 * p14)
            return 0;
        out->c = 100 * c;
    } else if (r == 0 && (r = vx_float_places(&v, 10, &c)) > 0) {
        if (c < 10 * p14 || c >= 100 * p14)
            return 0;
        out->c = 10 * c;
    } else if (r == 0 && vx_float_places(&v, 1, &c) > 0) {
        if (c < 100 * p14 || c >= 1000 * p14)
            return 0;
        out->c = c;
    } else {
        return 0;
    }
    out->e = E;
    return 1;
}
#endif

/* The shortest digits of b (finite, positive) from the standard library's
 * "d.ddde+XX". */
static void vx_float_shortest(double b, vx_float_digits *out)
{
    char buf[40];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, b,
                                           std::chars_format::scientific);
    uint64_t c = 0;
    int k = 0;
    const char *p = buf;
    for (; p < r.ptr && *p != 'e'; p++)
        if (*p != '.') {
            c = c * 10 + (uint64_t) (*p - '0');
            k++;
        }
    for (; k < 17; k++)
        c *= 10;
    int exp = 0;
    int negative = 0;
    if (p < r.ptr) {
        p++;
        negative = *p == '-';
        if (*p == '-' || *p == '+')
            p++;
        for (; p < r.ptr; p++)
            exp = exp * 10 + (*p - '0');
    }
    out->c = c;
    out->e = negative ? -exp : exp;
}

/* Writes the text of x at dst, which has VX_FLOAT_SCRATCH bytes of room
 * (what follows the text's NUL there is undefined); returns its length. */
static size_t vx_format_double_into(double x, char *dst)
{
    if (isnan(x)) {
        memcpy(dst, "NaN", 4);
        return 3;
    }
    char *p = dst;
    if (signbit(x))
        *p++ = '-';
    if (isinf(x)) {
        memcpy(p, "Infinity", 9);
        return (size_t) (p - dst) + 8;
    }
    if (x == 0) {
        memcpy(p, "0.0", 4);
        return (size_t) (p - dst) + 3;
    }

    vx_float_digits d;
    double b = fabs(x);
#ifdef __SIZEOF_INT128__
    if (!vx_float_exact(b, &d))
#endif
        vx_float_shortest(b, &d);
    int e = d.e;

    vx_digit_words w;
    vx_digit_words_of(d.c, &w);
    int k = w.k;
    if (e >= -6 && e <= -1) {
        memcpy(p, "0.000000", 8);
        p += 1 - e;
        vx_put_digits(p, &w);
        p += k;
    } else if (e >= 0 && e <= 20) {
        int n = e + 1; /* digits before the point */
        if (n < k) {
            vx_put_digits_point(p, &w, n);
            p += k + 1;
        } else {
            vx_put_digits(p, &w);
            memset(p + k, '0', 20);
            p += n;
            p[0] = '.';
            p[1] = '0';
            p += 2;
        }
    } else {
        vx_put_digits_point(p, &w, 1);
        if (k == 1) {
            p[2] = '0';
            p += 3;
        } else {
            p += k + 1;
        }
        *p++ = 'e';
        *p++ = e >= 0 ? '+' : '-';
        int mag = e >= 0 ? e : -e;
        if (mag >= 100)
            *p++ = (char) ('0' + mag / 100);
        if (mag >= 10)
            *p++ = (char) ('0' + mag / 10 % 10);
        *p++ = (char) ('0' + mag % 10);
    }
    *p = '\0';
    return (size_t) (p - dst);
}

extern "C" size_t vx_format_double(double x, char *dst)
{
    char scratch[VX_FLOAT_SCRATCH];
    size_t n = vx_format_double_into(x, scratch);
    memcpy(dst, scratch, n + 1);
    return n;
}

void vx_text_append_double(vx_text *t, double x)
{
    vx_text_reserve(t, VX_FLOAT_SCRATCH);
    t->len += (uint64_t) vx_format_double_into(x, t->data + t->len);
}

extern "C" SEXP vexlin_format_roundtrip(SEXP x)
{
    const double *v = REAL(x);
    R_xlen_t n = XLENGTH(x);
    SEXP out = PROTECT(Rf_allocVector(LGLSXP, n));
    int *ok = LOGICAL(out);
    for (R_xlen_t i = 0; i < n; i++) {
        /* A few microseconds a value: long vectors stay interruptible. */
        if ((i & 0xffff) == 0xffff)
            R_CheckUserInterrupt();
        char buf[48];
        vx_format_double(v[i], buf);
        double y = strtod(buf, NULL);
        if (isnan(v[i]))
            ok[i] = isnan(y) ? TRUE : FALSE;
        else
            ok[i] = (y == v[i] && !signbit(y) == !signbit(v[i])) ? TRUE : FALSE;
    }
    UNPROTECT(1);
    return out;
}
