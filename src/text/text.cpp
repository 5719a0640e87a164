/* The growable text buffer and the string literals of diagnostic notation. */
#include "text/text.h"

#include "codecs/codecs.h"

static const char vx_hex_digits[] = "0123456789abcdef";

static void vx_text_init_block(vx_text *t, uint64_t cap)
{
    t->data = R_alloc((size_t) cap, 1);
    t->cap = cap;
    t->len = 0;
    t->data[0] = '\0';
    t->measuring = 0;
    t->dropped = 0;
    t->limit = 0;
    t->out = NULL;
    t->out_len = 0;
    t->out_cap = 0;
}

void vx_text_init(vx_text *t)
{
    vx_text_init_block(t, 256);
}

void vx_text_init_size(vx_text *t, uint64_t size)
{
    vx_text_init_block(t, size + 1 + VX_TEXT_SLACK);
}

void vx_text_init_bounded(vx_text *t, uint64_t guess, uint64_t limit)
{
    vx_text_init_block(t, 2 * VX_TEXT_SLACK);
    t->limit = limit;
    t->out_cap = (guess < limit ? guess : limit) + 1;
    t->out = R_alloc((size_t) t->out_cap, 1);
}

/* Moves the block's text to the end of out, growing out as needed. */
static void vx_text_spill(vx_text *t)
{
    uint64_t need = t->out_len + t->len + 1;
    if (need > t->out_cap) {
        uint64_t cap = t->out_cap;
        while (cap < need)
            cap *= 2;
        char *grown = R_alloc((size_t) cap, 1);
        memcpy(grown, t->out, (size_t) t->out_len);
        t->out = grown;
        t->out_cap = cap;
    }
    memcpy(t->out + t->out_len, t->data, (size_t) t->len);
    t->out_len += t->len;
    t->len = 0;
    t->data[0] = '\0';
}

void vx_text_settle(vx_text *t)
{
    if (!t->out || t->measuring)
        return;
    vx_text_spill(t);
    t->data = t->out;
    t->len = t->out_len;
    t->cap = t->out_cap;
    t->data[t->len] = '\0';
    t->out = NULL;
    t->out_len = 0;
    t->out_cap = 0;
}

void vx_text_init_measuring(vx_text *t)
{
    vx_text_init_block(t, 2 * VX_TEXT_SLACK);
    t->measuring = 1;
}

void vx_text_grow(vx_text *t, uint64_t extra)
{
    /* Sizes stay far below 2^62 in practice; refuse rather than wrap. */
    const uint64_t ceiling = (uint64_t) 1 << 62;
    if (extra >= ceiling || t->out_len + t->len >= ceiling - extra - 1)
        Rf_error("vexlin: text too long to hold in memory");
    if (t->limit && t->out_len + t->len + extra > t->limit)
        t->measuring = 1;
    if (t->measuring) {
        t->dropped += t->len;
        t->len = 0;
    } else if (t->out) {
        vx_text_spill(t);
    }
    uint64_t need = t->len + extra + 1;
    if (t->cap >= need)
        return;
    uint64_t cap = t->cap;
    if (cap == 0)
        cap = need <= 256 ? 256 : 512;
    while (cap < need)
        cap *= 2;
    char *grown = R_alloc((size_t) cap, 1);
    if (t->len)
        memcpy(grown, t->data, (size_t) t->len);
    grown[t->len] = '\0';
    t->data = grown;
    t->cap = cap;
}

void vx_text_append_u64(vx_text *t, uint64_t v)
{
    /* At most 20 digits; the NUL written after them lands on the byte the
     * buffer keeps for it. */
    vx_text_reserve(t, 20);
    t->len += (uint64_t) vx_u64_to_dec(v, t->data + t->len);
}

/* Writes \uXXXX at p (six bytes, no NUL). */
static inline char *vx_text_put_uescape(char *p, unsigned int u)
{
    p[0] = '\\';
    p[1] = 'u';
    p[2] = vx_hex_digits[(u >> 12) & 0xF];
    p[3] = vx_hex_digits[(u >> 8) & 0xF];
    p[4] = vx_hex_digits[(u >> 4) & 0xF];
    p[5] = vx_hex_digits[u & 0xF];
    return p + 6;
}

void vx_text_append_uescape(vx_text *t, unsigned int u)
{
    vx_text_reserve(t, 6);
    vx_text_put_uescape(t->data + t->len, u);
    t->len += 6;
    t->data[t->len] = '\0';
}

static void vx_text_append_bytes_literal(vx_text *t, const uint8_t *bytes, size_t n)
{
    /* In blocks, so that a measuring text never needs room for all of it. */
    vx_text_append(t, "h'", 2);
    for (size_t i = 0; i < n;) {
        size_t stop = n - i > VX_TEXT_BLOCK ? i + VX_TEXT_BLOCK : n;
        vx_text_reserve(t, 2 * (uint64_t) (stop - i));
        char *p = t->data + t->len;
        for (; i < stop; i++) {
            *p++ = vx_hex_digits[bytes[i] >> 4];
            *p++ = vx_hex_digits[bytes[i] & 0xF];
        }
        t->len = (uint64_t) (p - t->data);
        t->data[t->len] = '\0';
    }
    vx_text_append_char(t, '\'');
}

/* The escaped form of text bytes. Characters outside printable ASCII become
 * \u escapes (surrogate pairs above U+FFFF), so the result is pure ASCII.
 * The bytes were validated as UTF-8 before; a truncated sequence at the end
 * still ends cleanly. */
static void vx_text_append_text_literal(vx_text *t, const uint8_t *bytes, size_t n)
{
    /* The widest output per input byte is 6 (a control character); one
     * four-byte sequence gives 12. Room is made in blocks so the inner loop
     * writes without checks. */
    const size_t block = VX_TEXT_BLOCK;
    vx_text_append_char(t, '"');
    size_t i = 0;
    while (i < n) {
        size_t stop = n - i > block ? i + block : n;
        vx_text_reserve(t, 6 * (uint64_t) (stop - i) + 12);
        char *p = t->data + t->len;
        while (i < stop) {
            uint8_t b = bytes[i];
            if (b >= 0x20 && b < 0x7F) {
                if (b == '"' || b == '\\')
                    *p++ = '\\';
                *p++ = (char) b;
                i++;
                continue;
            }
            if (b < 0x80) {
                char esc = 0;
                switch (b) {
                case 0x08: esc = 'b'; break;
                case 0x09: esc = 't'; break;
                case 0x0A: esc = 'n'; break;
                case 0x0C: esc = 'f'; break;
                case 0x0D: esc = 'r'; break;
                default: break;
                }
                if (esc) {
                    *p++ = '\\';
                    *p++ = esc;
                } else {
                    p = vx_text_put_uescape(p, b);
                }
                i++;
                continue;
            }
            size_t extra;
            uint32_t cp;
            if (b >= 0xF0) {
                extra = 3;
                cp = b & 0x07;
            } else if (b >= 0xE0) {
                extra = 2;
                cp = b & 0x0F;
            } else {
                extra = 1;
                cp = b & 0x1F;
            }
            for (size_t j = 1; j <= extra && i + j < n; j++)
                cp = (cp << 6) | (bytes[i + j] & 0x3F);
            /* A sequence may run past the block's end but never past n. */
            i = n - i > extra ? i + extra + 1 : n;
            if (cp <= 0xFFFF) {
                p = vx_text_put_uescape(p, cp);
            } else {
                p = vx_text_put_uescape(p, 0xD800 + ((cp - 0x10000) >> 10));
                p = vx_text_put_uescape(p, 0xDC00 + ((cp - 0x10000) & 0x3FF));
            }
        }
        t->len = (uint64_t) (p - t->data);
        t->data[t->len] = '\0';
    }
    vx_text_append_char(t, '"');
}

void vx_text_append_literal(vx_text *t, int is_text, const uint8_t *bytes, size_t n)
{
    if (is_text)
        vx_text_append_text_literal(t, bytes, n);
    else
        vx_text_append_bytes_literal(t, bytes, n);
}

void vx_text_append_b64_literal(vx_text *t, int url, const uint8_t *bytes, size_t n)
{
    static const char std[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const char safe[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const char *abc = url ? safe : std;
    vx_text_reserve(t, 5 + (uint64_t) n / 3 * 4 + 4);
    char *p = t->data + t->len;
    *p++ = 'b';
    *p++ = '6';
    *p++ = '4';
    *p++ = '\'';
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = ((uint32_t) bytes[i] << 16) | ((uint32_t) bytes[i + 1] << 8) | bytes[i + 2];
        *p++ = abc[v >> 18];
        *p++ = abc[(v >> 12) & 63];
        *p++ = abc[(v >> 6) & 63];
        *p++ = abc[v & 63];
    }
    if (n - i == 1) {
        uint32_t v = (uint32_t) bytes[i] << 16;
        *p++ = abc[v >> 18];
        *p++ = abc[(v >> 12) & 63];
    } else if (n - i == 2) {
        uint32_t v = ((uint32_t) bytes[i] << 16) | ((uint32_t) bytes[i + 1] << 8);
        *p++ = abc[v >> 18];
        *p++ = abc[(v >> 12) & 63];
        *p++ = abc[(v >> 6) & 63];
    }
    *p++ = '\'';
    t->len = (uint64_t) (p - t->data);
    *p = '\0';
}
