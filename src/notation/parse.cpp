/* Diagnostic notation back to CBOR bytes: the notation of RFC 8949 section 8
 * with the extensions of RFC 8610 appendix G, plus the later forms that do
 * not change the meaning of older text (`+` between strings, trailing
 * commas, `#` comments, `_i`, indicators on tag numbers, `\u{...}`).
 *
 * A recursive descent over the text, at most max_depth levels deep, writes
 * the bytes into an output block (encode/bytes.h). The head of an item whose
 * length is known only at its end (arrays, maps, strings, embedded CBOR) is
 * given nine placeholder bytes when the item opens; when it closes, the head
 * is written right-aligned into them and the unused bytes become a gap. Gaps
 * are noted in text order. Once the closed gaps take a good part of the
 * block, the block is compacted in place, so that the block and the gap
 * records stay in proportion to the bytes written; a final pass copies
 * everything but the gaps left into the result. */
#include "boundary/boundary.h"
#include "codecs/codecs.h"
#include "encode/bytes.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* Encoding indicators: none (preferred), _0 to _3 (argument in 1, 2, 4 or
 * 8 bytes), _i (argument in the initial byte) and _ (indefinite length). */
enum {
    VX_EI_NONE = -1,
    VX_EI_IMMEDIATE = 4,
    VX_EI_INDEFINITE = 7
};

/* Longest decimal integer literal: its conversion takes time quadratic in
 * the digits. Hexadecimal literals convert in linear time and have no cap. */
#define VX_DP_MAX_DEC_DIGITS 10000

typedef struct vx_dp_gap {
    uint64_t offset;   /* first placeholder byte in the output block */
    uint64_t len;      /* placeholder bytes left unused by the head;
                        * VX_DP_OPEN while the item is open */
} vx_dp_gap;
#define VX_DP_OPEN UINT64_MAX

/* Compaction starts once closed gaps hold this many bytes or records. */
#define VX_DP_COMPACT_MIN 65536

typedef struct vx_dp {
    const char *src;
    size_t n;
    size_t pos;
    vx_bytes out;         /* the bytes written so far, gaps included */
    vx_dp_gap *gaps;
    uint64_t n_gaps;
    uint64_t gap_cap;
    uint64_t *open;       /* the open gaps, by level: their places in `gaps` */
    int n_open;
    uint64_t closed;      /* bytes of all gaps closed so far */
    uint64_t removed;     /* bytes of closed gaps that compaction took out */
    int max_depth;
    uint64_t work;        /* work beyond reading the text: long conversions */
    uint64_t checked;     /* text bytes plus work at the last interrupt check */
    SEXP call;
} vx_dp;

/* Checks for an interrupt every MiB of text read, or the like in work. */
static void vx_dp_tick(vx_dp *p, uint64_t work)
{
    p->work += work;
    uint64_t now = (uint64_t) p->pos + p->work;
    if (now - p->checked >= (UINT64_C(1) << 20)) {
        p->checked = now;
        R_CheckUserInterrupt();
    }
}

/* ---- errors ---------------------------------------------------------- */

static int vx_dp_word_char(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/* What stands at `at`, for the message: a word, one character, a line
 * break or the end of the text. */
static SEXP vx_dp_found(const vx_dp *p, size_t at)
{
    if (at >= p->n)
        return Rf_mkString("the end of the text");
    const unsigned char *s = (const unsigned char *) p->src;
    if (s[at] == '\n' || s[at] == '\r')
        return Rf_mkString("a line break");
    size_t end = at + 1;
    if (vx_dp_word_char(s[at])) {
        while (end < p->n && end - at < 24 && vx_dp_word_char(s[end]))
            end++;
    } else {
        while (end < p->n && (s[end] & 0xC0) == 0x80)
            end++;
    }
    char buf[32];
    size_t k = end - at;
    buf[0] = '`';
    memcpy(buf + 1, s + at, k);
    buf[k + 1] = '`';
    return Rf_ScalarString(Rf_mkCharLenCE(buf, (int) k + 2, CE_UTF8));
}

/* Raises the user's cbor_error for a fault at byte `at` of the text: either
 * what was expected there, or a problem with what was found. */
[[noreturn]] static void vx_dp_fail_full(vx_dp *p, size_t at, const char *expected,
                                         const char *problem, int depth_limit)
{
    if (at > p->n)
        at = p->n;
    double line = 1, column = 1;
    for (size_t i = 0; i < at; i++) {
        unsigned char c = (unsigned char) p->src[i];
        if (c == '\n') {
            line++;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            column++;
        }
    }
    vx_bytes_free(&p->out);
    const char *names[] = {"line", "column", "offset", "expected", "found", "detail",
                           "status", "limit", "limit_value", ""};
    int nprot = 0;
    SEXP info = PROTECT(Rf_mkNamed(VECSXP, names)); ++nprot;
    SET_VECTOR_ELT(info, 0, Rf_ScalarReal(line));
    SET_VECTOR_ELT(info, 1, Rf_ScalarReal(column));
    SET_VECTOR_ELT(info, 2, Rf_ScalarReal((double) at));
    SET_VECTOR_ELT(info, 3, expected ? Rf_mkString(expected) : Rf_ScalarString(NA_STRING));
    SET_VECTOR_ELT(info, 4, vx_dp_found(p, at));
    SET_VECTOR_ELT(info, 5, problem ? Rf_mkString(problem) : Rf_ScalarString(NA_STRING));
    SET_VECTOR_ELT(info, 6, depth_limit ? Rf_mkString(vx_status_name(VX_ERR_DEPTH_LIMIT))
                                        : Rf_ScalarString(NA_STRING));
    SET_VECTOR_ELT(info, 7, depth_limit ? Rf_mkString("max_depth")
                                        : Rf_ScalarString(NA_STRING));
    SET_VECTOR_ELT(info, 8, Rf_ScalarReal(depth_limit ? (double) p->max_depth : NA_REAL));
    SEXP ns = PROTECT(R_FindNamespace(PROTECT(Rf_mkString("vexlin")))); nprot += 2;
    SEXP quoted = PROTECT(Rf_lang2(Rf_install("quote"), p->call)); ++nprot;
    SEXP expr = PROTECT(Rf_lang3(Rf_install("vx_raise_parse_error"), info, quoted)); ++nprot;
    Rf_eval(expr, ns);
    UNPROTECT(nprot);
    Rf_error("vexlin: vx_raise_parse_error() returned");
}

[[noreturn]] static void vx_dp_expected(vx_dp *p, size_t at, const char *expected)
{
    vx_dp_fail_full(p, at, expected, NULL, 0);
}

[[noreturn]] static void vx_dp_problem(vx_dp *p, size_t at, const char *problem)
{
    vx_dp_fail_full(p, at, NULL, problem, 0);
}

static void vx_dp_depth(vx_dp *p, size_t at, int depth)
{
    if (depth >= p->max_depth)
        vx_dp_fail_full(p, at, NULL, "nesting is deeper than the depth limit", 1);
}

/* ---- output: heads and gaps ------------------------------------------ */

/* The head of `major` with argument `arg` in the width an indicator asks
 * for, or the shortest one without. */
static int vx_dp_head(vx_dp *p, uint8_t *out, int major, uint64_t arg, int ei, size_t at)
{
    if (ei == VX_EI_NONE)
        return vx_enc_head_bytes(out, major, arg);
    if (ei < 0 || ei > VX_EI_IMMEDIATE)
        vx_dp_problem(p, at, "an encoding indicator that this item cannot take");
    unsigned size = ei == VX_EI_IMMEDIATE ? 0 : 1u << ei;
    if (vx_cbor_arg_size(arg) > size)
        vx_dp_problem(p, at, ei == VX_EI_IMMEDIATE
                      ? "the value is too large for the encoding indicator _i"
                      : "the value is too large for the encoding indicator");
    return (int) vx_cbor_write_head(out, major, arg, size);
}

static void vx_dp_put_head(vx_dp *p, int major, uint64_t arg, int ei, size_t at)
{
    uint8_t head[9];
    int h = vx_dp_head(p, head, major, arg, ei, at);
    vx_bytes_append(&p->out, head, (uint64_t) h);
}

/* Bytes of closed gaps still in the block. */
static inline uint64_t vx_dp_pending(const vx_dp *p)
{
    return p->closed - p->removed;
}

/* Takes the closed gaps out of the block, in place, and keeps only the
 * records of the open ones, whose places and offsets it updates. */
static void vx_dp_compact(vx_dp *p)
{
    uint8_t *buf = p->out.buf;
    uint64_t from = 0, to = 0, kept = 0;
    int level = 0;
    for (uint64_t i = 0; i < p->n_gaps; i++) {
        vx_dp_gap g = p->gaps[i];
        uint64_t run = g.offset - from;
        if (run && to != from)
            memmove(buf + to, buf + from, (size_t) run);
        to += run;
        if (g.len == VX_DP_OPEN) {
            /* the open gaps are met in the order of their levels */
            p->gaps[kept].offset = to;
            p->gaps[kept].len = VX_DP_OPEN;
            p->open[level++] = kept++;
            from = g.offset;
        } else {
            from = g.offset + g.len;
        }
    }
    uint64_t run = p->out.len - from;
    if (run && to != from)
        memmove(buf + to, buf + from, (size_t) run);
    p->out.len = to + run;
    p->n_gaps = kept;
    p->removed = p->closed;
}

/* Opens an item whose head is written when it closes; returns its level,
 * the handle vx_dp_close takes. */
static int vx_dp_open(vx_dp *p)
{
    static const uint8_t placeholder[9] = {0};
    uint64_t pending = vx_dp_pending(p);
    if ((pending >= VX_DP_COMPACT_MIN && pending >= p->out.len / 4) ||
        (p->n_gaps >= VX_DP_COMPACT_MIN && p->n_gaps * sizeof(vx_dp_gap) >= p->out.len))
        vx_dp_compact(p);
    if (p->n_gaps == p->gap_cap)
        p->gaps = (vx_dp_gap *) vx_grow_block(p->gaps, p->n_gaps, &p->gap_cap,
                                              sizeof(vx_dp_gap));
    /* strings open a gap inside the deepest container, and nothing inside
     * themselves: two levels more than the depth limit */
    if (p->n_open >= p->max_depth + 2)
        vx_dp_problem(p, p->pos, "nesting is deeper than the depth limit");
    p->gaps[p->n_gaps].offset = p->out.len;
    p->gaps[p->n_gaps].len = VX_DP_OPEN;
    vx_bytes_append(&p->out, placeholder, 9);
    p->open[p->n_open] = p->n_gaps++;
    return p->n_open++;
}

/* Closes the innermost open gap, leaving `unused` bytes of it unused. */
static vx_dp_gap *vx_dp_close_gap(vx_dp *p, int level, uint64_t unused)
{
    vx_dp_gap *g = &p->gaps[p->open[level]];
    g->len = unused;
    p->closed += unused;
    p->n_open = level;
    return g;
}

static void vx_dp_close(vx_dp *p, int level, int major, uint64_t arg, int ei, size_t at)
{
    uint8_t head[9];
    int h = vx_dp_head(p, head, major, arg, ei, at);
    vx_dp_gap *g = vx_dp_close_gap(p, level, (uint64_t) (9 - h));
    memcpy(p->out.buf + g->offset + 9 - h, head, (size_t) h);
}

/* ---- white space, comments and small tokens -------------------------- */

static int vx_dp_at(const vx_dp *p, const char *word)
{
    size_t k = strlen(word);
    return p->n - p->pos >= k && memcmp(p->src + p->pos, word, k) == 0;
}

/* Skips a `/.../` comment at the current position. */
static void vx_dp_slash_comment(vx_dp *p)
{
    size_t start = p->pos++;
    const char *end = (const char *) memchr(p->src + p->pos, '/', p->n - p->pos);
    if (end == NULL)
        vx_dp_problem(p, start, "a comment that is never closed (expected `/`)");
    p->pos = (size_t) (end - p->src) + 1;
}

static void vx_dp_hash_comment(vx_dp *p)
{
    const char *end = (const char *) memchr(p->src + p->pos, '\n', p->n - p->pos);
    p->pos = end ? (size_t) (end - p->src) : p->n;
}

/* A `#` comment inside a base 16, 32 or 64 literal: it ends at the end of
 * the line or at the literal's closing quote, whichever comes first. */
static void vx_dp_literal_comment(vx_dp *p)
{
    while (p->pos < p->n && p->src[p->pos] != '\n' && p->src[p->pos] != '\'')
        p->pos++;
}

/* Blank space: spaces, tabs, line breaks and both kinds of comment. */
static void vx_dp_space(vx_dp *p)
{
    while (p->pos < p->n) {
        char c = p->src[p->pos];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            p->pos++;
        else if (c == '/')
            vx_dp_slash_comment(p);
        else if (c == '#')
            vx_dp_hash_comment(p);
        else
            return;
    }
}

/* Reads the encoding indicator at `_`. */
static int vx_dp_indicator(vx_dp *p)
{
    size_t start = p->pos++;
    size_t w = p->pos;
    while (p->pos < p->n && (vx_dp_word_char(p->src[p->pos]) || p->src[p->pos] == '_'))
        p->pos++;
    size_t k = p->pos - w;
    if (k == 0)
        return VX_EI_INDEFINITE;
    if (k == 1) {
        char c = p->src[w];
        if (c >= '0' && c <= '3')
            return c - '0';
        if (c == 'i')
            return VX_EI_IMMEDIATE;
        if (c == '7')
            return VX_EI_INDEFINITE;
    }
    vx_dp_expected(p, start, "an encoding indicator (`_`, `_i` or `_0` to `_3`)");
}

static int vx_dp_indicator_after(vx_dp *p)
{
    if (p->pos < p->n && p->src[p->pos] == '_')
        return vx_dp_indicator(p);
    return VX_EI_NONE;
}

/* ---- strings ----------------------------------------------------------- */

/* Kinds of string literal, by prefix. */
enum {
    VX_LIT_NONE,
    VX_LIT_TEXT,     /* "..." */
    VX_LIT_QUOTED,   /* '...' : the UTF-8 bytes of the text */
    VX_LIT_HEX,      /* h'...' */
    VX_LIT_B64,      /* b64'...' */
    VX_LIT_B32,      /* b32'...' */
    VX_LIT_H32       /* h32'...' */
};

/* The kind of string literal starting at the current position. */
static int vx_dp_literal_kind(const vx_dp *p)
{
    if (p->pos >= p->n)
        return VX_LIT_NONE;
    char c = p->src[p->pos];
    if (c == '"')
        return VX_LIT_TEXT;
    if (c == '\'')
        return VX_LIT_QUOTED;
    if (vx_dp_at(p, "h'"))
        return VX_LIT_HEX;
    if (vx_dp_at(p, "b64'"))
        return VX_LIT_B64;
    if (vx_dp_at(p, "b32'"))
        return VX_LIT_B32;
    if (vx_dp_at(p, "h32'"))
        return VX_LIT_H32;
    return VX_LIT_NONE;
}

static int vx_dp_hex_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static void vx_dp_utf8(vx_dp *p, uint32_t cp)
{
    uint8_t u[4];
    int k;
    if (cp < 0x80) {
        u[0] = (uint8_t) cp;
        k = 1;
    } else if (cp < 0x800) {
        u[0] = (uint8_t) (0xC0 | (cp >> 6));
        u[1] = (uint8_t) (0x80 | (cp & 0x3F));
        k = 2;
    } else if (cp < 0x10000) {
        u[0] = (uint8_t) (0xE0 | (cp >> 12));
        u[1] = (uint8_t) (0x80 | ((cp >> 6) & 0x3F));
        u[2] = (uint8_t) (0x80 | (cp & 0x3F));
        k = 3;
    } else {
        u[0] = (uint8_t) (0xF0 | (cp >> 18));
        u[1] = (uint8_t) (0x80 | ((cp >> 12) & 0x3F));
        u[2] = (uint8_t) (0x80 | ((cp >> 6) & 0x3F));
        u[3] = (uint8_t) (0x80 | (cp & 0x3F));
        k = 4;
    }
    vx_bytes_append(&p->out, u, (uint64_t) k);
}

/* Four hexadecimal digits of a \u escape. */
static uint32_t vx_dp_hex4(vx_dp *p)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        int d = p->pos < p->n ? vx_dp_hex_value(p->src[p->pos]) : -1;
        if (d < 0)
            vx_dp_expected(p, p->pos, "four hexadecimal digits after `\\u`");
        v = v * 16 + (uint32_t) d;
        p->pos++;
    }
    return v;
}

/* The escape after a backslash in a literal quoted by `quote`; p->pos is
 * on the character after it. A quote is escaped only in its own kind of
 * literal. */
static void vx_dp_escape(vx_dp *p, size_t esc_at, char quote)
{
    if (p->pos >= p->n)
        vx_dp_expected(p, p->pos, "an escaped character after `\\`");
    char c = p->src[p->pos++];
    uint8_t b;
    switch (c) {
    case '"': case '\'':
        if (c != quote)
            vx_dp_problem(p, esc_at, c == '"' ? "an escaped `\"` in a single-quoted string "
                                                "(write it unescaped)"
                                              : "an escaped `'` in a text string "
                                                "(write it unescaped)");
        b = (uint8_t) c;
        break;
    case '\\': case '/':
        b = (uint8_t) c;
        break;
    case 'b': b = 0x08; break;
    case 'f': b = 0x0C; break;
    case 'n': b = 0x0A; break;
    case 'r': b = 0x0D; break;
    case 't': b = 0x09; break;
    case 'u': {
        uint32_t cp;
        if (p->pos < p->n && p->src[p->pos] == '{') {
            p->pos++;
            cp = 0;
            size_t k = 0;
            /* leading zeros may stand before the value: it is the value
             * that must be a scalar value, saturated past U+10FFFF */
            while (p->pos < p->n && vx_dp_hex_value(p->src[p->pos]) >= 0) {
                k++;
                cp = cp * 16 + (uint32_t) vx_dp_hex_value(p->src[p->pos++]);
                if (cp > 0x110000)
                    cp = 0x110000;
            }
            if (k == 0 || p->pos >= p->n || p->src[p->pos] != '}')
                vx_dp_expected(p, p->pos, "hexadecimal digits and `}` in a \\u{...} escape");
            p->pos++;
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                vx_dp_problem(p, esc_at, "a \\u{...} escape that is not a Unicode scalar value");
        } else {
            cp = vx_dp_hex4(p);
            if (cp >= 0xDC00 && cp <= 0xDFFF)
                vx_dp_problem(p, esc_at, "a low surrogate escape without a high one before it");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (!vx_dp_at(p, "\\u"))
                    vx_dp_problem(p, esc_at, "a high surrogate escape without a low one after it");
                p->pos += 2;
                uint32_t low = vx_dp_hex4(p);
                if (low < 0xDC00 || low > 0xDFFF)
                    vx_dp_problem(p, esc_at, "a high surrogate escape without a low one after it");
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        vx_dp_utf8(p, cp);
        return;
    }
    default:
        vx_dp_problem(p, esc_at, quote == '"'
                      ? "an unknown escape; use \\\" \\\\ \\/ \\b \\f \\n \\r \\t or \\u"
                      : "an unknown escape; use \\' \\\\ \\/ \\b \\f \\n \\r \\t or \\u");
    }
    vx_bytes_append(&p->out, &b, 1);
}

/* A quoted literal ("..." or '...'): its bytes, escapes decoded and bare
 * carriage returns dropped. The text is valid UTF-8, so runs of it are too. */
static void vx_dp_quoted(vx_dp *p, char quote)
{
    size_t open = p->pos++;
    for (;;) {
        size_t run = p->pos;
        while (p->pos < p->n) {
            char c = p->src[p->pos];
            if (c == quote || c == '\\' || c == '\r')
                break;
            p->pos++;
        }
        vx_bytes_append(&p->out, p->src + run, p->pos - run);
        if (p->pos >= p->n)
            vx_dp_problem(p, open, quote == '"'
                          ? "a text string that is never closed (expected `\"`)"
                          : "a byte string that is never closed (expected `'`)");
        char c = p->src[p->pos];
        if (c == quote) {
            p->pos++;
            return;
        }
        if (c == '\r') {
            p->pos++;
            continue;
        }
        size_t esc_at = p->pos++;
        vx_dp_escape(p, esc_at, quote);
    }
}

/* The value of one digit of base 16, 32 (both alphabets) or 64 (both
 * alphabets), -1 for any other character. */
static int vx_dp_base_digit(int kind, int c)
{
    switch (kind) {
    case VX_LIT_HEX:
        return vx_dp_hex_value(c);
    case VX_LIT_B64:
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+' || c == '-') return 62;
        if (c == '/' || c == '_') return 63;
        return -1;
    case VX_LIT_B32:
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= '2' && c <= '7') return c - '2' + 26;
        return -1;
    default: /* VX_LIT_H32 */
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'v') return c - 'a' + 10;
        if (c >= 'A' && c <= 'V') return c - 'A' + 10;
        return -1;
    }
}

/* A literal in base 16, 32 or 64 (p->pos on its prefix): blank space and
 * comments may stand between the digits (only `#` comments in base 64,
 * where `/` is a digit), padding `=` only at the end. */
static void vx_dp_based(vx_dp *p, int kind)
{
    static const char *names[] = {"", "", "", "hexadecimal", "base64", "base32", "base32hex"};
    int bits = kind == VX_LIT_HEX ? 4 : kind == VX_LIT_B64 ? 6 : 5;
    size_t open = p->pos;
    p->pos = (size_t) ((const char *) memchr(p->src + p->pos, '\'', p->n - p->pos) - p->src) + 1;
    uint32_t acc = 0;
    int nbits = 0, padded = 0;
    size_t last_digit = p->pos;
    char msg[96];
    for (;;) {
        if (p->pos >= p->n) {
            snprintf(msg, sizeof msg, "a %s byte string that is never closed (expected `'`)",
                     names[kind]);
            vx_dp_problem(p, open, msg);
        }
        char c = p->src[p->pos];
        if (c == '\'')
            break;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            p->pos++;
        } else if (c == '#') {
            vx_dp_literal_comment(p);
        } else if (c == '/' && kind != VX_LIT_B64) {
            vx_dp_slash_comment(p);
        } else if (c == '=' && kind != VX_LIT_HEX) {
            padded = 1;
            p->pos++;
        } else {
            int d = vx_dp_base_digit(kind, (unsigned char) c);
            if (d < 0 || padded) {
                snprintf(msg, sizeof msg, "a %s digit or `'`", names[kind]);
                vx_dp_expected(p, p->pos, msg);
            }
            last_digit = p->pos++;
            if ((last_digit & 0xFFFFF) == 0)
                vx_dp_tick(p, 0);
            acc = (acc << bits) | (uint32_t) d;
            nbits += bits;
            if (nbits >= 8) {
                nbits -= 8;
                uint8_t b = (uint8_t) (acc >> nbits);
                vx_bytes_append(&p->out, &b, 1);
                acc &= (1u << nbits) - 1;
            }
        }
    }
    if (nbits >= bits) {
        snprintf(msg, sizeof msg, "%s digits that stop in the middle of a byte",
                 names[kind]);
        vx_dp_problem(p, last_digit, msg);
    }
    if (acc != 0) {
        snprintf(msg, sizeof msg, "a last %s digit whose unused bits are not zero",
                 names[kind]);
        vx_dp_problem(p, last_digit, msg);
    }
    p->pos++;
}

/* One literal of a string; returns 1 for text, 0 for bytes. */
static int vx_dp_literal(vx_dp *p, int kind)
{
    switch (kind) {
    case VX_LIT_TEXT:
        vx_dp_quoted(p, '"');
        return 1;
    case VX_LIT_QUOTED:
        vx_dp_quoted(p, '\'');
        return 0;
    default:
        vx_dp_based(p, kind);
        return 0;
    }
}

/* A string item: one literal, or several joined by `+` or written side by
 * side, then an optional encoding indicator. The first literal decides the
 * type: byte literals may join a text string (the result must be UTF-8),
 * text literals may not join a byte string. Returns 1 for the empty
 * indefinite-length strings ''_ and ""_, 0 otherwise. */
static int vx_dp_string(vx_dp *p)
{
    size_t start = p->pos;
    int gap = vx_dp_open(p);
    uint64_t content = p->out.len;
    int is_text = -1, mixed = 0, pieces = 0, ei = VX_EI_NONE;
    size_t ei_at = 0;
    for (;;) {
        size_t at = p->pos;
        int text = vx_dp_literal(p, vx_dp_literal_kind(p));
        pieces++;
        if (is_text < 0)
            is_text = text;
        else if (text && !is_text)
            vx_dp_problem(p, at, "a text string joined onto a byte string");
        else if (text != is_text)
            mixed = 1;
        if (p->pos < p->n && p->src[p->pos] == '_') {
            ei_at = p->pos;
            ei = vx_dp_indicator(p);
            break;
        }
        size_t after = p->pos;
        vx_dp_space(p);
        if (p->pos < p->n && p->src[p->pos] == '+') {
            p->pos++;
            vx_dp_space(p);
            if (vx_dp_literal_kind(p) == VX_LIT_NONE)
                vx_dp_expected(p, p->pos, "a string literal after `+`");
            continue;
        }
        if (vx_dp_literal_kind(p) != VX_LIT_NONE)
            continue;
        p->pos = after;
        break;
    }
    uint64_t len = p->out.len - content;
    if (mixed && !vx_utf8_valid(p->out.buf + content, (size_t) len))
        vx_dp_problem(p, start, "the joined text string is not valid UTF-8");
    int major = is_text ? VX_MT_TEXT : VX_MT_BYTES;
    if (ei == VX_EI_INDEFINITE) {
        /* ''_ and ""_ : an indefinite-length string without chunks. */
        if (len != 0 || pieces != 1)
            vx_dp_problem(p, ei_at, "`_` after a string is only for the empty indefinite "
                                    "strings ''_ and \"\"_; write (_ ...) for chunks");
        vx_dp_gap *g = vx_dp_close_gap(p, gap, 8);
        p->out.buf[g->offset + 8] = (uint8_t) ((major << 5) | 31);
        vx_bytes_byte(&p->out, 0xFF);
        return 1;
    }
    vx_dp_close(p, gap, major, len, ei, ei_at);
    return 0;
}

/* (_ chunk, chunk, ...): an indefinite-length string; p->pos on `(`. */
static void vx_dp_chunks(vx_dp *p)
{
    if (!vx_dp_at(p, "(_"))
        vx_dp_expected(p, p->pos, "a data item");
    p->pos += 2;
    vx_dp_space(p);
    /* The first chunk says the kind, and so the head, written at once:
     * the block may be compacted while the chunks are read. (_ ) names no
     * kind of string: the byte string, as the notation of either kind
     * reads. */
    vx_bytes_byte(&p->out, vx_dp_literal_kind(p) == VX_LIT_TEXT ? 0x7F : 0x5F);
    int is_text = -1;
    while (p->pos < p->n && p->src[p->pos] != ')') {
        size_t at = p->pos;
        int kind = vx_dp_literal_kind(p);
        if (kind == VX_LIT_NONE)
            vx_dp_expected(p, at, "a string chunk or `)`");
        int text = kind == VX_LIT_TEXT;
        if (is_text >= 0 && text != is_text)
            vx_dp_problem(p, at, "chunks of an indefinite-length string must all be text "
                                 "or all be bytes");
        is_text = text;
        if (vx_dp_string(p))
            vx_dp_problem(p, at, "a chunk of an indefinite-length string must have a "
                                 "definite length");
        vx_dp_space(p);
        if (p->pos < p->n && p->src[p->pos] == ',') {
            p->pos++;
            vx_dp_space(p);
        } else if (p->pos >= p->n || p->src[p->pos] != ')') {
            vx_dp_expected(p, p->pos, "`,` or `)`");
        }
    }
    if (p->pos >= p->n)
        vx_dp_expected(p, p->pos, "a string chunk or `)`");
    p->pos++;
    vx_bytes_byte(&p->out, 0xFF);
}

/* ---- numbers ----------------------------------------------------------- */

static void vx_dp_item(vx_dp *p, int depth);

/* Writes the integer of big-endian magnitude mag (len bytes), negated when
 * `neg`: a head when it fits 64 bits, else a bignum (tag 2 or 3). */
static void vx_dp_integer(vx_dp *p, int neg, uint8_t *mag, size_t len, int ei,
                          size_t at, size_t ei_at, int depth)
{
    size_t i = 0;
    while (i < len && mag[i] == 0)
        i++;
    mag += i;
    len -= i;
    if (len == 0)
        neg = 0;
    if (neg) {
        /* -n is written with the argument n - 1. */
        for (size_t k = len; k-- > 0;) {
            if (mag[k]-- != 0)
                break;
        }
        while (len > 0 && mag[0] == 0) {
            mag++;
            len--;
        }
    }
    int major = neg ? VX_MT_NINT : VX_MT_UINT;
    if (len <= 8) {
        uint64_t v = 0;
        for (size_t k = 0; k < len; k++)
            v = (v << 8) | mag[k];
        vx_dp_put_head(p, major, v, ei, ei_at);
        return;
    }
    if (ei != VX_EI_NONE)
        vx_dp_problem(p, ei_at, "an encoding indicator on an integer beyond 64 bits");
    vx_dp_depth(p, at, depth);
    vx_bytes_byte(&p->out, neg ? 0xC3 : 0xC2);
    vx_dp_put_head(p, VX_MT_BYTES, (uint64_t) len, VX_EI_NONE, at);
    vx_bytes_append(&p->out, mag, (uint64_t) len);
}

/* Big-endian magnitude of the digits [from, to) in base 2^bits. */
static uint8_t *vx_dp_binary_magnitude(const char *from, const char *to, int bits,
                                       size_t *len)
{
    size_t nbits = (size_t) (to - from) * (size_t) bits;
    size_t n = nbits / 8 + 1;
    uint8_t *mag = (uint8_t *) R_alloc(n, 1);
    memset(mag, 0, n);
    size_t k = n;
    uint32_t acc = 0;
    int have = 0;
    for (const char *d = to; d-- > from;) {
        acc |= (uint32_t) vx_dp_hex_value(*d) << have;
        have += bits;
        while (have >= 8) {
            mag[--k] = (uint8_t) acc;
            acc >>= 8;
            have -= 8;
        }
    }
    if (have > 0)
        mag[--k] = (uint8_t) acc;
    *len = n;
    return mag;
}

/* A float: the shortest exact width, or the one an indicator asks for, which
 * must hold the value exactly. A float is a head of major type 7 whose
 * argument is its bits. */
static void vx_dp_float(vx_dp *p, double x, int ei, size_t ei_at)
{
    uint64_t bits;
    switch (ei) {
    case VX_EI_NONE:
        vx_bytes_float(&p->out, x);
        return;
    case 1: {
        uint16_t half = 0x7E00;
        if (!ISNAN(x) && !vx_double_to_half(x, &half))
            vx_dp_problem(p, ei_at, "the value is not exactly a half-precision float (_1)");
        bits = half;
        break;
    }
    case 2: {
        uint32_t single = 0x7FC00000u;
        if (!ISNAN(x)) {
            if (!(fabs(x) <= FLT_MAX || isinf(x)) || (double) (float) x != x)
                vx_dp_problem(p, ei_at, "the value is not exactly a single-precision float (_2)");
            float f = (float) x;
            memcpy(&single, &f, sizeof single);
        }
        bits = single;
        break;
    }
    case 3:
        bits = 0x7FF8000000000000ull;
        if (!ISNAN(x))
            memcpy(&bits, &x, sizeof bits);
        break;
    default:
        vx_dp_problem(p, ei_at, "a float takes the encoding indicators _1, _2 or _3 only");
    }
    vx_dp_put_head(p, VX_MT_SIMPLE, bits, ei, ei_at);
}

static int vx_dp_is_digit(const vx_dp *p, size_t at, int base)
{
    if (at >= p->n)
        return 0;
    int d = vx_dp_hex_value(p->src[at]);
    return d >= 0 && d < base;
}

static size_t vx_dp_digits(vx_dp *p, int base)
{
    size_t from = p->pos;
    while (vx_dp_is_digit(p, p->pos, base))
        p->pos++;
    return p->pos - from;
}

/* Reads the text [from, p->pos) as a double. */
static double vx_dp_strtod(vx_dp *p, size_t from)
{
    size_t k = p->pos - from;
    char local[64];
    char *buf = k < sizeof local ? local : R_alloc(k + 1, 1);
    memcpy(buf, p->src + from, k);
    buf[k] = '\0';
    char *end;
    double x = strtod(buf, &end);
    if (end != buf + k)
        vx_dp_problem(p, from, "a number that does not read as a float");
    if (isinf(x))
        vx_dp_problem(p, from, "a float beyond the range of a double (write Infinity)");
    return x;
}

/* A number, a tag (a number followed by `(`), Infinity or NaN. */
static void vx_dp_number(vx_dp *p, int depth)
{
    size_t start = p->pos;
    int neg = 0, has_sign = 0;
    if (p->src[p->pos] == '-' || p->src[p->pos] == '+') {
        neg = p->src[p->pos] == '-';
        has_sign = 1;
        p->pos++;
    }
    if (vx_dp_at(p, "Infinity")) {
        p->pos += 8;
        size_t ei_at = p->pos;
        int ei = vx_dp_indicator_after(p);
        vx_dp_float(p, neg ? -INFINITY : INFINITY, ei, ei_at);
        return;
    }
    size_t digits_at = p->pos;
    int base = 10;
    if (p->pos + 1 < p->n && p->src[p->pos] == '0') {
        char c = p->src[p->pos + 1];
        base = (c == 'x' || c == 'X') ? 16 : (c == 'o' || c == 'O') ? 8
             : (c == 'b' || c == 'B') ? 2 : 10;
    }
    int is_float = 0;
    size_t ndigits;
    if (base != 10) {
        p->pos += 2;
        digits_at = p->pos;
        ndigits = vx_dp_digits(p, base);
        if (base == 16 && p->pos < p->n && (p->src[p->pos] == '.' || p->src[p->pos] == 'p' ||
                                            p->src[p->pos] == 'P')) {
            is_float = 1;
            if (p->src[p->pos] == '.') {
                p->pos++;
                ndigits += vx_dp_digits(p, 16);
            }
            if (ndigits == 0)
                vx_dp_expected(p, p->pos, "hexadecimal digits");
            if (p->pos >= p->n || (p->src[p->pos] != 'p' && p->src[p->pos] != 'P'))
                vx_dp_expected(p, p->pos, "`p` and a binary exponent in a hexadecimal float");
            p->pos++;
            if (p->pos < p->n && (p->src[p->pos] == '+' || p->src[p->pos] == '-'))
                p->pos++;
            if (vx_dp_digits(p, 10) == 0)
                vx_dp_expected(p, p->pos, "the digits of a binary exponent");
        } else if (ndigits == 0) {
            vx_dp_expected(p, p->pos, base == 16 ? "hexadecimal digits"
                                      : base == 8 ? "octal digits" : "binary digits");
        }
    } else {
        ndigits = vx_dp_digits(p, 10);
        if (p->pos < p->n && p->src[p->pos] == '.') {
            is_float = 1;
            p->pos++;
            ndigits += vx_dp_digits(p, 10);
        }
        if (ndigits == 0)
            vx_dp_expected(p, digits_at, "a data item");
        if (p->pos < p->n && (p->src[p->pos] == 'e' || p->src[p->pos] == 'E')) {
            is_float = 1;
            p->pos++;
            if (p->pos < p->n && (p->src[p->pos] == '+' || p->src[p->pos] == '-'))
                p->pos++;
            if (vx_dp_digits(p, 10) == 0)
                vx_dp_expected(p, p->pos, "the digits of an exponent");
        }
    }
    size_t end = p->pos;
    size_t ei_at = p->pos;
    int ei = vx_dp_indicator_after(p);
    /* Long literals take scratch memory, given back once they are
     * written. */
    const void *vmax = vmaxget();
    if (is_float) {
        /* strtod reads the sign, and both decimal and hexadecimal forms. */
        size_t save = p->pos;
        p->pos = end;
        double x = vx_dp_strtod(p, start);
        p->pos = save;
        vmaxset(vmax);
        vx_dp_float(p, x, ei, ei_at);
        return;
    }

    const char *from = p->src + digits_at, *to = p->src + end;
    uint8_t small[8];
    uint8_t *mag;
    size_t len;
    if (base == 10) {
        while (from + 1 < to && *from == '0')
            from++;
        if (to - from <= 19) {
            uint64_t v = 0;
            for (const char *d = from; d < to; d++)
                v = v * 10 + (uint64_t) (*d - '0');
            mag = small;
            for (int k = 0; k < 8; k++)
                mag[k] = (uint8_t) (v >> (56 - 8 * k));
            len = 8;
        } else {
            if (to - from > VX_DP_MAX_DEC_DIGITS)
                vx_dp_problem(p, start, "a decimal integer of more than 10000 digits; "
                                        "write it in hexadecimal (0x...)");
            size_t k = (size_t) (to - from);
            char *text = R_alloc(k + 1, 1);
            memcpy(text, from, k);
            text[k] = '\0';
            mag = vx_dec_to_magnitude(text, &len);
            /* the conversion takes time quadratic in the digits */
            vx_dp_tick(p, (uint64_t) k * k / 64);
        }
    } else {
        mag = vx_dp_binary_magnitude(from, to, base == 16 ? 4 : base == 8 ? 3 : 1, &len);
    }

    if (p->pos < p->n && p->src[p->pos] == '(') {
        if (has_sign)
            vx_dp_problem(p, start, "a tag number with a sign");
        size_t i = 0;
        while (i < len && mag[i] == 0)
            i++;
        if (len - i > 8)
            vx_dp_problem(p, start, "a tag number beyond 18446744073709551615");
        if (ei == VX_EI_INDEFINITE)
            vx_dp_problem(p, ei_at, "`_` (indefinite length) on a tag number");
        uint64_t tag = 0;
        for (; i < len; i++)
            tag = (tag << 8) | mag[i];
        vmaxset(vmax);
        vx_dp_depth(p, start, depth);
        vx_dp_put_head(p, VX_MT_TAG, tag, ei, ei_at);
        p->pos++;
        vx_dp_space(p);
        vx_dp_item(p, depth + 1);
        vx_dp_space(p);
        if (p->pos >= p->n || p->src[p->pos] != ')')
            vx_dp_expected(p, p->pos, "`)` to close the tag");
        p->pos++;
        return;
    }
    if (ei == VX_EI_INDEFINITE)
        vx_dp_problem(p, ei_at, "`_` (indefinite length) on an integer");
    vx_dp_integer(p, neg, mag, len, ei, start, ei_at, depth);
    vmaxset(vmax);
}

/* ---- containers and the rest ----------------------------------------- */

/* Arrays and maps: `[` or `{`, an optional `_` or indicator, then the
 * elements; commas between them and one after the last are allowed. */
static void vx_dp_container(vx_dp *p, int depth, int is_map)
{
    size_t open = p->pos++;
    char close = is_map ? '}' : ']';
    size_t ei_at = p->pos;
    int ei = vx_dp_indicator_after(p);
    vx_dp_depth(p, open, depth);
    int gap = 0;
    if (ei == VX_EI_INDEFINITE)
        vx_bytes_byte(&p->out, is_map ? 0xBF : 0x9F);
    else
        gap = vx_dp_open(p);
    uint64_t count = 0;
    vx_dp_space(p);
    while (p->pos >= p->n || p->src[p->pos] != close) {
        vx_dp_item(p, depth + 1);
        vx_dp_space(p);
        if (is_map) {
            if (p->pos >= p->n || p->src[p->pos] != ':')
                vx_dp_expected(p, p->pos, "`:` after a map key");
            p->pos++;
            vx_dp_space(p);
            vx_dp_item(p, depth + 1);
            vx_dp_space(p);
        }
        count++;
        vx_dp_tick(p, 0);
        if (p->pos < p->n && p->src[p->pos] == ',') {
            p->pos++;
            vx_dp_space(p);
        } else if (p->pos >= p->n || p->src[p->pos] != close) {
            vx_dp_expected(p, p->pos, is_map ? "`,` or `}`" : "`,` or `]`");
        }
    }
    p->pos++;
    if (ei == VX_EI_INDEFINITE)
        vx_bytes_byte(&p->out, 0xFF);
    else
        vx_dp_close(p, gap, is_map ? VX_MT_MAP : VX_MT_ARRAY, count, ei, ei_at);
}

/* <<item, item, ...>>: a byte string holding the encoding of the items. */
static void vx_dp_embedded(vx_dp *p, int depth)
{
    size_t open = p->pos;
    p->pos += 2;
    vx_dp_depth(p, open, depth);
    int gap = vx_dp_open(p);
    uint64_t closed_before = p->closed;
    vx_dp_space(p);
    while (!vx_dp_at(p, ">>")) {
        vx_dp_item(p, depth + 1);
        vx_dp_space(p);
        if (p->pos < p->n && p->src[p->pos] == ',') {
            p->pos++;
            vx_dp_space(p);
        } else if (!vx_dp_at(p, ">>")) {
            vx_dp_expected(p, p->pos, "`,` or `>>`");
        }
    }
    p->pos += 2;
    size_t ei_at = p->pos;
    int ei = vx_dp_indicator_after(p);
    if (ei == VX_EI_INDEFINITE)
        vx_dp_problem(p, ei_at, "`_` (indefinite length) on embedded CBOR");
    /* The gaps still in the block after the content's start are those
     * closed inside it, since its opening or the last compaction. */
    uint64_t content = p->gaps[p->open[gap]].offset + 9;
    uint64_t inside = p->closed - (closed_before > p->removed ? closed_before : p->removed);
    uint64_t len = p->out.len - content - inside;
    vx_dp_close(p, gap, VX_MT_BYTES, len, ei, ei_at);
}

/* simple(n), with p->pos after the word. */
static void vx_dp_simple(vx_dp *p)
{
    if (p->pos >= p->n || p->src[p->pos] != '(')
        vx_dp_expected(p, p->pos, "`(` after simple");
    p->pos++;
    vx_dp_space(p);
    size_t at = p->pos;
    size_t k = vx_dp_digits(p, 10);
    if (k == 0)
        vx_dp_expected(p, at, "the number of a simple value");
    unsigned v = 0;
    for (size_t i = at; i < p->pos && v <= 255; i++)
        v = v * 10 + (unsigned) (p->src[i] - '0');
    if (v > 255 || (v >= 24 && v <= 31))
        vx_dp_problem(p, at, "a simple value outside 0 to 23 and 32 to 255");
    vx_dp_space(p);
    if (p->pos >= p->n || p->src[p->pos] != ')')
        vx_dp_expected(p, p->pos, "`)` to close simple(");
    p->pos++;
    if (v < 24) {
        vx_bytes_byte(&p->out, (uint8_t) (0xE0 | v));
    } else {
        uint8_t two[2] = {0xF8, (uint8_t) v};
        vx_bytes_append(&p->out, two, 2);
    }
}

static void vx_dp_word(vx_dp *p)
{
    size_t start = p->pos;
    while (p->pos < p->n && vx_dp_word_char(p->src[p->pos]))
        p->pos++;
    size_t k = p->pos - start;
    const char *w = p->src + start;
#define VX_DP_IS(s) (k == sizeof(s) - 1 && memcmp(w, s, k) == 0)
    if (VX_DP_IS("false")) {
        vx_bytes_byte(&p->out, 0xF4);
    } else if (VX_DP_IS("true")) {
        vx_bytes_byte(&p->out, 0xF5);
    } else if (VX_DP_IS("null")) {
        vx_bytes_byte(&p->out, 0xF6);
    } else if (VX_DP_IS("undefined")) {
        vx_bytes_byte(&p->out, 0xF7);
    } else if (VX_DP_IS("NaN") || VX_DP_IS("Infinity")) {
        size_t ei_at = p->pos;
        int ei = vx_dp_indicator_after(p);
        vx_dp_float(p, k == 3 ? NAN : INFINITY, ei, ei_at);
    } else if (VX_DP_IS("simple")) {
        vx_dp_simple(p);
    } else if (p->pos < p->n && p->src[p->pos] == '\'') {
        vx_dp_problem(p, start, "an unknown string prefix; known are h, b64, b32 and h32");
    } else {
        vx_dp_expected(p, start, "a data item");
    }
#undef VX_DP_IS
}

static void vx_dp_item(vx_dp *p, int depth)
{
    if (p->pos >= p->n)
        vx_dp_expected(p, p->pos, "a data item");
    if (vx_dp_literal_kind(p) != VX_LIT_NONE) {
        (void) vx_dp_string(p);
        return;
    }
    char c = p->src[p->pos];
    if (c == '[' || c == '{')
        vx_dp_container(p, depth, c == '{');
    else if (c == '(')
        vx_dp_chunks(p);
    else if (vx_dp_at(p, "<<"))
        vx_dp_embedded(p, depth);
    else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')
        vx_dp_number(p, depth);
    else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        vx_dp_word(p);
    else
        vx_dp_expected(p, p->pos, "a data item");
}

/* Copies the output block without its gaps into a raw vector. */
static SEXP vx_dp_result(const vx_dp *p)
{
    uint64_t total = p->out.len - vx_dp_pending(p);
    SEXP out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) total));
    uint8_t *dst = RAW(out);
    uint64_t from = 0;
    for (uint64_t i = 0; i < p->n_gaps; i++) {
        const vx_dp_gap *g = &p->gaps[i];
        memcpy(dst, p->out.buf + from, (size_t) (g->offset - from));
        dst += g->offset - from;
        from = g->offset + g->len;
    }
    /* An empty sequence has written nothing: no block at all. */
    if (p->out.len > from)
        memcpy(dst, p->out.buf + from, (size_t) (p->out.len - from));
    UNPROTECT(1);
    return out;
}

/* `text`: one UTF-8 string, checked by the R code; `options`: sequence and
 * max_depth. */
extern "C" SEXP vexlin_parse_diag(SEXP text, SEXP options, SEXP call)
{
    if (TYPEOF(text) != STRSXP || XLENGTH(text) != 1 || STRING_ELT(text, 0) == NA_STRING ||
        TYPEOF(options) != INTSXP || XLENGTH(options) != VX_PARSE_OPT_COUNT)
        vx_refuse("vexlin_parse_diag", "arguments");
    const int *opt = INTEGER(options);
    int max_depth = opt[VX_PARSE_OPT_MAX_DEPTH];
    if (max_depth == NA_INTEGER || max_depth < 1 || max_depth > VX_MAX_DEPTH_CAP)
        vx_refuse("vexlin_parse_diag", "limits");

    vx_dp p;
    memset(&p, 0, sizeof p);
    SEXP s = STRING_ELT(text, 0);
    p.src = CHAR(s);
    p.n = (size_t) LENGTH(s);
    p.max_depth = max_depth;
    p.open = (uint64_t *) R_alloc((size_t) max_depth + 2, sizeof(uint64_t));
    p.call = call;
    p.out.call = call;
    int nprot = 0;
    p.out.owner = PROTECT(vx_bytes_new_owner());
    ++nprot;
    /* The bytes are rarely longer than their notation: one block, seldom
     * grown. */
    vx_bytes_reserve(&p.out, (uint64_t) p.n + 64);

    vx_dp_space(&p);
    if (opt[VX_PARSE_OPT_SEQUENCE] != 0) {
        while (p.pos < p.n) {
            vx_dp_item(&p, 0);
            vx_dp_tick(&p, 0);
            vx_dp_space(&p);
            if (p.pos < p.n) {
                if (p.src[p.pos] != ',')
                    vx_dp_expected(&p, p.pos, "`,` or the end of the text");
                p.pos++;
                vx_dp_space(&p);
            }
        }
    } else {
        vx_dp_item(&p, 0);
        vx_dp_space(&p);
        if (p.pos < p.n)
            vx_dp_expected(&p, p.pos, p.src[p.pos] == ','
                           ? "the end of the text (several items need sequence = TRUE)"
                           : "the end of the text");
    }
    if ((double) (p.out.len - vx_dp_pending(&p)) > VX_MAX_VECTOR_LENGTH)
        vx_dp_problem(&p, p.n, "bytes longer than an R vector can be");
    SEXP out = PROTECT(vx_dp_result(&p));
    ++nprot;
    vx_bytes_free(&p.out);
    UNPROTECT(nprot);
    return out;
}
