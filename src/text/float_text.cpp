/* The shortest decimal text of a double that reads back to the same double.
 *
 * The digits come from the standard library's shortest round-trip
 * conversion (std::to_chars without a precision): the fewest significant
 * digits that convert back exactly, the nearest to the double among those. */
#include "text/text.h"

#include <charconv>
#include <math.h>
#include <stdlib.h>

/* Splits "d.ddde+XX" into its digits (point skipped) and exponent; returns
 * the number of digits. */
static int vx_float_split(const char *buf, char *digits, int *e)
{
    int k = 0;
    const char *p = buf;
    for (; *p && *p != 'e'; p++)
        if (*p >= '0' && *p <= '9')
            digits[k++] = *p;
    int exp = 0;
    if (*p == 'e') {
        int negative = *++p == '-';
        if (*p == '-' || *p == '+')
            p++;
        for (; *p >= '0' && *p <= '9'; p++)
            exp = exp * 10 + (*p - '0');
        if (negative)
            exp = -exp;
    }
    *e = exp;
    return k;
}

/* The shortest digits of b (finite, positive) that read back as b, the
 * nearest to b where several of that length do; returns the digit count and
 * stores the exponent of the first digit. */
static int vx_float_shortest(double b, char *digits, int *e_out)
{
    char buf[40];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf - 1, b,
                                           std::chars_format::scientific);
    *r.ptr = '\0';
    return vx_float_split(buf, digits, e_out);
}

extern "C" size_t vx_format_double(double x, char *dst)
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
    return (size_t) (p - dst);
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
