/* The shortest decimal text of a double that reads back to the same double.
 *
 * The C library gives the correctly rounded digits at any precision; the
 * text uses the fewest significant digits at which those digits, or their
 * neighbour one unit above or below in the last place, convert back
 * exactly. Seventeen significant digits always do. */
#include "text/text.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

double vx_digits_to_double(const char *digits, int k, int e)
{
    char buf[48];
    char *p = buf;
    *p++ = digits[0];
    *p++ = '.';
    if (k == 1) {
        *p++ = '0';
    } else {
        memcpy(p, digits + 1, (size_t) (k - 1));
        p += k - 1;
    }
    snprintf(p, sizeof buf - (size_t) (p - buf), "e%d", e);
    return strtod(buf, NULL);
}

/* Splits "d.ddde+XX" into its digits (point skipped) and exponent; returns
 * the number of digits. */
static int vx_float_split(const char *buf, char *digits, int *e)
{
    int k = 0;
    const char *p = buf;
    for (; *p && *p != 'e'; p++)
        if (*p >= '0' && *p <= '9')
            digits[k++] = *p;
    *e = *p == 'e' ? atoi(p + 1) : 0;
    return k;
}

/* The correctly rounded digits of b at precision p, 0 <= p < 16 (p + 1
 * significant digits), taken from its correctly rounded 17 digits d17 with
 * exponent e17. Rounding those again gives the same digits, except when
 * their dropped part is exactly 5 followed by zeros: then the 17 digits may
 * themselves have been rounded to that tie, and the C library is asked. */
static int vx_float_round(double b, int p, const char *d17, int e17, char *digits, int *e)
{
    int k = p + 1;
    memcpy(digits, d17, (size_t) k);
    *e = e17;
    int up;
    if (d17[k] != '5') {
        up = d17[k] > '5';
    } else {
        int rest = 0;
        for (int i = k + 1; i < 17; i++)
            rest |= d17[i] != '0';
        if (!rest) {
            char buf[40];
            snprintf(buf, sizeof buf, "%.*e", p, b);
            return vx_float_split(buf, digits, e);
        }
        up = 1;
    }
    if (up) {
        int i = k - 1;
        while (i >= 0 && digits[i] == '9')
            digits[i--] = '0';
        if (i >= 0) {
            digits[i]++;
        } else {
            digits[0] = '1';
            (*e)++;
        }
    }
    return k;
}

/* Tries precision p for b: the correctly rounded digits, then the candidate
 * one unit above in the last place, then the one below. Returns 1 with the
 * first that reads back as b in digits / *k / *e, 0 when none does. */
static int vx_float_try(double b, int p, const char *d17, int e17, char *digits, int *k,
                        int *e)
{
    char cand[17];
    int ke = 0;
    int kk = vx_float_round(b, p, d17, e17, digits, &ke);
    *k = kk;
    *e = ke;
    if (vx_digits_to_double(digits, kk, ke) == b)
        return 1;

    /* One unit up, carrying leftward; all nines become 1 and zeros one
     * decade higher. */
    memcpy(cand, digits, (size_t) kk);
    int i = kk - 1;
    while (i >= 0 && cand[i] == '9')
        cand[i--] = '0';
    int ce = ke;
    if (i >= 0) {
        cand[i]++;
    } else {
        cand[0] = '1';
        ce = ke + 1;
    }
    if (vx_digits_to_double(cand, kk, ce) == b) {
        memcpy(digits, cand, (size_t) kk);
        *e = ce;
        return 1;
    }

    /* One unit down, borrowing leftward; skipped when the first digit would
     * become 0. */
    memcpy(cand, digits, (size_t) kk);
    i = kk - 1;
    while (i >= 0 && cand[i] == '0')
        cand[i--] = '9';
    if (i >= 0) {
        cand[i]--;
        if (cand[0] != '0' && vx_digits_to_double(cand, kk, ke) == b) {
            memcpy(digits, cand, (size_t) kk);
            return 1;
        }
    }
    return 0;
}

/* Finds the shortest digits of b (finite, positive): the smallest precision
 * at which one of the three candidates reads back, and the first candidate
 * that does there. At precision 16 the correctly rounded 17 digits always
 * read back. Success at one precision implies success at every higher one
 * (the finer correctly rounded digits, or the digits one unit above them,
 * lie between b and any coarser text that reads back), so the precisions
 * need not be tried one by one: the search steps down from 15 by growing
 * strides (15, 14, 12, 8, 0) until a precision fails, then bisects the gap.
 * Values that need 16 or 17 digits, common in data, are settled in one or
 * two steps. Returns the digit count and stores the exponent of the first
 * digit. */
static int vx_float_shortest(double b, char *digits, int *e_out)
{
    char buf[40];
    char d17[17];
    int e17;
    snprintf(buf, sizeof buf, "%.16e", b);
    vx_float_split(buf, d17, &e17);

    char found[17];
    int found_k = 17, found_e = e17;
    memcpy(found, d17, 17);
    int lo = 0, hi = 16; /* the answer lies in [lo, hi] */
    int stride = 1;
    int galloping = 1;
    int p = 15;
    while (lo < hi) {
        int k, e;
        if (vx_float_try(b, p, d17, e17, digits, &k, &e)) {
            memcpy(found, digits, (size_t) k);
            found_k = k;
            found_e = e;
            hi = p;
            if (galloping) {
                p = hi - stride > lo ? hi - stride : lo;
                stride *= 2;
                continue;
            }
        } else {
            lo = p + 1;
            galloping = 0;
        }
        p = lo + (hi - lo) / 2;
    }
    memcpy(digits, found, (size_t) found_k);
    *e_out = found_e;
    return found_k;
}

extern "C" void vx_format_double(double x, char *dst)
{
    if (isnan(x)) {
        memcpy(dst, "NaN", 4);
        return;
    }
    char *p = dst;
    if (signbit(x))
        *p++ = '-';
    if (isinf(x)) {
        memcpy(p, "Infinity", 9);
        return;
    }
    if (x == 0) {
        memcpy(p, "0.0", 4);
        return;
    }

    char digits[17];
    int e;
    int k = vx_float_shortest(fabs(x), digits, &e);
    while (k > 1 && digits[k - 1] == '0')
        k--;
    int n = e + 1; /* digits before the point */

    if (n < k && e >= 0 && e <= 20) {
        memcpy(p, digits, (size_t) n);
        p += n;
        *p++ = '.';
        memcpy(p, digits + n, (size_t) (k - n));
        p += k - n;
    } else if (e >= -6 && e <= -1) {
        *p++ = '0';
        *p++ = '.';
        for (int i = 0; i < -e - 1; i++)
            *p++ = '0';
        memcpy(p, digits, (size_t) k);
        p += k;
    } else if (n >= k && e <= 20 && e >= 0) {
        memcpy(p, digits, (size_t) k);
        p += k;
        for (int i = 0; i < n - k; i++)
            *p++ = '0';
        *p++ = '.';
        *p++ = '0';
    } else {
        *p++ = digits[0];
        *p++ = '.';
        if (k == 1) {
            *p++ = '0';
        } else {
            memcpy(p, digits + 1, (size_t) (k - 1));
            p += k - 1;
        }
        *p++ = 'e';
        *p++ = e >= 0 ? '+' : '-';
        int mag = e >= 0 ? e : -e;
        char exp_digits[4];
        int m = 0;
        do {
            exp_digits[m++] = (char) ('0' + mag % 10);
            mag /= 10;
        } while (mag);
        while (m)
            *p++ = exp_digits[--m];
    }
    *p = '\0';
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
