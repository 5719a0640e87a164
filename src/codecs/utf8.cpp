/*
 * Strict UTF-8 (RFC 3629): shortest forms only, no surrogates, nothing above
 * U+10FFFF.  Called on every text chunk the checker sees and on every string
 * the encoder writes, so runs of ASCII are skipped eight bytes at a time.
 */
#include <string.h>

#include "codecs/codecs.h"

/* The top bit of every byte of a 64-bit word. */
#define VX_UTF8_HIGH_BITS 0x8080808080808080ULL

static int vx_utf8_tail(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

int vx_utf8_valid(const unsigned char *p, size_t n)
{
    size_t i = 0;

    while (i < n) {
        unsigned char lead;
        uint32_t cp;

        /* ASCII: whole words while no byte has its top bit set, then single
         * bytes up to the first non-ASCII byte or the end. */
        while (n - i >= 8) {
            uint64_t w;
            memcpy(&w, p + i, 8);
            if (w & VX_UTF8_HIGH_BITS)
                break;
            i += 8;
        }
        while (i < n && p[i] < 0x80)
            i++;
        if (i == n)
            break;

        lead = p[i];
        if (lead >= 0xC2 && lead <= 0xDF) {
            if (n - i < 2 || !vx_utf8_tail(p[i + 1]))
                return 0;
            /* C2 and above cannot be overlong. */
            i += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            if (n - i < 3 || !vx_utf8_tail(p[i + 1]) || !vx_utf8_tail(p[i + 2]))
                return 0;
            cp = ((uint32_t) (lead & 0x0F) << 12) |
                 ((uint32_t) (p[i + 1] & 0x3F) << 6) | (uint32_t) (p[i + 2] & 0x3F);
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                return 0;
            i += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            if (n - i < 4 || !vx_utf8_tail(p[i + 1]) || !vx_utf8_tail(p[i + 2]) ||
                !vx_utf8_tail(p[i + 3]))
                return 0;
            cp = ((uint32_t) (lead & 0x07) << 18) |
                 ((uint32_t) (p[i + 1] & 0x3F) << 12) |
                 ((uint32_t) (p[i + 2] & 0x3F) << 6) | (uint32_t) (p[i + 3] & 0x3F);
            if (cp < 0x10000 || cp > 0x10FFFF)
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
