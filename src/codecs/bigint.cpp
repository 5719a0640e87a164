/*
 * Decimal text of integers too wide for R: unsigned 64-bit values and
 * big-endian byte magnitudes of any length (bignums), and the way back from
 * canonical decimal text to a magnitude.  Buffers come from R_alloc and are
 * released by R when the current .Call returns.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define R_NO_REMAP
#include <R_ext/Memory.h>

#include "codecs/codecs.h"

#define VX_LIMB_BASE 1000000000u /* 10^9 = 256 * 3906250 */
#define VX_LIMB_BASE_DIV_256 3906250u

int vx_u64_to_dec(uint64_t v, char *out)
{
    char scratch[20];
    int n = 0, i;

    do {
        scratch[n++] = (char) ('0' + (int) (v % 10));
        v /= 10;
    } while (v != 0);
    for (i = 0; i < n; i++)
        out[i] = scratch[n - 1 - i];
    out[n] = '\0';
    return n;
}

/* Exactly nine digits of a limb (below 10^9), leading zeros kept. */
static void vx_limb_to_9_digits(uint32_t limb, char *out)
{
    int i;
    for (i = 8; i >= 0; i--) {
        out[i] = (char) ('0' + limb % 10);
        limb /= 10;
    }
}

char *vx_magnitude_to_dec(const unsigned char *bytes, size_t len,
                          int add_one, int negative)
{
    /* One spare byte on top takes the carry of add_one. */
    size_t wlen = len + 1, start, i, nlimbs = 0;
    unsigned char *work = (unsigned char *) R_alloc(wlen, 1);
    uint32_t *limbs;
    char *text, *p;

    work[0] = 0;
    if (len > 0)
        memcpy(work + 1, bytes, len);
    if (add_one) {
        for (i = wlen - 1;; i--) {
            if (++work[i] != 0 || i == 0)
                break;
        }
    }

    start = 0;
    while (start < wlen && work[start] == 0)
        start++;
    if (start == wlen) {
        /* Zero keeps the sign it was asked for; the decoder never asks
         * (it adds one whenever it sets the sign). */
        text = R_alloc(3, 1);
        p = text;
        if (negative)
            *p++ = '-';
        *p++ = '0';
        *p = '\0';
        return text;
    }

    /* Peel off base-10^9 limbs, least significant first, by long division
     * of the remaining bytes in place.  With r < 10^9 the quotient of
     * (r * 256 + b) / 10^9 is r / 3906250 whatever the byte b is.  A value
     * of wlen bytes has fewer than wlen * 8 * log10(2) / 9 + 1 limbs. */
    limbs = (uint32_t *) R_alloc(wlen * 3 / 8 + 2, sizeof(uint32_t));
    while (start < wlen) {
        uint32_t r = 0;
        for (i = start; i < wlen; i++) {
            uint32_t q = r / VX_LIMB_BASE_DIV_256;
            uint64_t cur = (uint64_t) r * 256u + work[i];
            work[i] = (unsigned char) q;
            r = (uint32_t) (cur - (uint64_t) q * VX_LIMB_BASE);
        }
        limbs[nlimbs++] = r;
        while (start < wlen && work[start] == 0)
            start++;
    }

    text = R_alloc(9 * nlimbs + 3, 1);
    p = text;
    if (negative)
        *p++ = '-';
    p += vx_u64_to_dec(limbs[nlimbs - 1], p);
    for (i = nlimbs - 1; i > 0; i--) {
        vx_limb_to_9_digits(limbs[i - 1], p);
        p += 9;
    }
    *p = '\0';
    return text;
}

unsigned char *vx_dec_to_magnitude(const char *text, size_t *len)
{
    size_t L = strlen(text), i, j, n = 0;
    unsigned char *area, *out;

    if (L == 0 || (text[0] == '0' && L > 1))
        return NULL;
    for (i = 0; i < L; i++) {
        if (text[i] < '0' || text[i] > '9')
            return NULL;
    }

    /* Little-endian accumulator: value = value * 10 + digit.  A digit adds
     * log2(10) < 10/3 bits, so L * 10 / 24 + 2 bytes always suffice. */
    area = (unsigned char *) R_alloc(L * 10 / 24 + 2, 1);
    for (i = 0; i < L; i++) {
        unsigned int carry = (unsigned int) (text[i] - '0');
        for (j = 0; j < n; j++) {
            unsigned int v = area[j] * 10u + carry;
            area[j] = (unsigned char) (v & 0xFF);
            carry = v >> 8;
        }
        while (carry != 0) {
            area[n++] = (unsigned char) (carry & 0xFF);
            carry >>= 8;
        }
    }

    out = (unsigned char *) R_alloc(n > 0 ? n : 1, 1);
    for (i = 0; i < n; i++)
        out[i] = area[n - 1 - i];
    *len = n;
    return out;
}
