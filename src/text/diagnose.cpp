/* Diagnostic notation (RFC 8949, section 8) of validated CBOR: one compact
 * line, ", " between elements, ": " between a key and its value, "_" for
 * indefinite lengths, and no encoding indicators. */
#include "text/text.h"
#include "text/diagnose_item.h"

#include "checker/check.h"
#include "codecs/codecs.h"

#include <limits.h>
#include <stdio.h>

void vx_diag_fail(int code)
{
    Rf_error("vexlin: diagnostic notation failed on checked input (%d)", code);
}

/* What the rendering of one item knows about where it stands. */
typedef struct vx_diag_ctx {
    const uint8_t *end;            /* end of the bytes the item lies in */
    const vx_check_options *opt;   /* NULL: no extended meanings */
    int bytes_form;                /* a vx_diag_bytes_form for byte strings */
    int depth_budget;              /* depth limit of an embedded item's check */
} vx_diag_ctx;

enum vx_diag_bytes_form { VX_BYTES_HEX = 0, VX_BYTES_B64URL = 1, VX_BYTES_B64 = 2 };

static const uint8_t *vx_diag_item(vx_text *t, const uint8_t *p, vx_diag_ctx *c);

/* The head at p: its major type and argument; returns what follows it. The
 * input passed the walk, so a head that does not fit is an internal fault. */
static inline const uint8_t *vx_diag_head(const uint8_t *p, const vx_diag_ctx *c, int *major,
                                          uint64_t *arg)
{
    size_t size = p < c->end ? vx_cbor_head_size(*p) : 1;
    if (p >= c->end || (size_t) (c->end - p) < size)
        vx_diag_fail((int) CborErrorUnexpectedEOF);
    *major = p[0] >> 5;
    switch (size) {
    case 1:
        *arg = p[0] & 0x1Fu;
        break;
    case 2:
        *arg = p[1];
        break;
    case 3:
        *arg = ((uint64_t) p[1] << 8) | p[2];
        break;
    case 5:
        *arg = vx_cbor_be32(p + 1);
        break;
    default:
        *arg = vx_cbor_be64(p + 1);
        break;
    }
    return p + size;
}

/* The content of the definite string whose head ended at p, `len` bytes. */
static inline const uint8_t *vx_diag_content(const uint8_t *p, uint64_t len, const vx_diag_ctx *c)
{
    if ((uint64_t) (c->end - p) < len)
        vx_diag_fail((int) CborErrorUnexpectedEOF);
    return p;
}

static void vx_diag_chunk(vx_text *t, const uint8_t *bytes, uint64_t len, int is_text,
                          const vx_diag_ctx *c)
{
    if (!is_text && c->bytes_form != VX_BYTES_HEX)
        vx_text_append_b64_literal(t, c->bytes_form == VX_BYTES_B64URL, bytes, (size_t) len);
    else
        vx_text_append_literal(t, is_text, bytes, (size_t) len);
}

/* A string whose head, of argument arg, ended at p. An indefinite one reads
 * "(_ " chunk, chunk ... ")", without chunks "(_ )" for both kinds. */
static const uint8_t *vx_diag_string(vx_text *t, const uint8_t *p, int indefinite, uint64_t arg,
                                     int is_text, const vx_diag_ctx *c)
{
    if (!indefinite) {
        vx_diag_chunk(t, vx_diag_content(p, arg, c), arg, is_text, c);
        return p + arg;
    }
    int first = 1;
    for (;;) {
        if (p >= c->end)
            vx_diag_fail((int) CborErrorUnexpectedEOF);
        if (*p == 0xFF)
            break;
        int major;
        uint64_t len;
        p = vx_diag_head(p, c, &major, &len);
        vx_text_append(t, first ? "(_ " : ", ", first ? 3 : 2);
        first = 0;
        vx_diag_chunk(t, vx_diag_content(p, len, c), len, is_text, c);
        p += len;
    }
    vx_text_append_str(t, first ? "(_ )" : ")");
    return p + 1;
}

static const uint8_t *vx_diag_container(vx_text *t, const uint8_t *p, int indefinite,
                                        uint64_t n, int is_map, vx_diag_ctx *c)
{
    vx_text_append_char(t, is_map ? '{' : '[');
    if (indefinite)
        vx_text_append(t, "_ ", 2);
    for (uint64_t i = 0;; i++) {
        if (indefinite) {
            if (p >= c->end)
                vx_diag_fail((int) CborErrorUnexpectedEOF);
            if (*p == 0xFF) {
                p++;
                break;
            }
        } else if (i == n) {
            break;
        }
        if (i)
            vx_text_append(t, ", ", 2);
        p = vx_diag_item(t, p, c);
        if (is_map) {
            /* A checked map always has a value after each key. */
            if (p >= c->end || *p == 0xFF)
                vx_diag_fail((int) CborErrorUnexpectedBreak);
            vx_text_append(t, ": ", 2);
            p = vx_diag_item(t, p, c);
        }
    }
    vx_text_append_char(t, is_map ? '}' : ']');
    return p;
}

/* Tag 24 on the byte string at p (its head included): `<<item>>` when the
 * bytes hold one item that passes the checks of the input around it, else
 * the plain string. Each level of embedding is checked with half the depth
 * of the one around it. */
static const uint8_t *vx_diag_embedded(vx_text *t, const uint8_t *p, vx_diag_ctx *c)
{
    int major;
    uint64_t arg;
    const uint8_t *q = vx_diag_head(p, c, &major, &arg);
    int indefinite = (*p & 0x1F) == 31;
    /* The bytes, the chunks of an indefinite string joined. */
    const uint8_t *bytes = q;
    uint64_t len = arg;
    const uint8_t *after = q + arg;
    if (indefinite) {
        len = 0;
        const uint8_t *r = q;
        while (r < c->end && *r != 0xFF) {
            r = vx_diag_head(r, c, &major, &arg);
            len += arg;
            r = vx_diag_content(r, arg, c) + arg;
        }
        uint8_t *joined = (uint8_t *) R_alloc(len ? (size_t) len : 1, 1);
        size_t at = 0;
        for (r = q; *r != 0xFF;) {
            r = vx_diag_head(r, c, &major, &arg);
            memcpy(joined + at, r, (size_t) arg);
            at += (size_t) arg;
            r += arg;
        }
        bytes = joined;
        after = r + 1;
    } else {
        vx_diag_content(q, len, c);
    }
    vx_check_options o = *c->opt;
    o.max_depth = c->depth_budget / 2;
    o.sequence = 0;
    o.first_only = 0;
    o.recovering = 0;
    o.canonical = 0;
    vx_fault_record fault;
    if (len == 0 || o.max_depth < 1 || vx_check(bytes, (size_t) len, &o, NULL, &fault))
        return vx_diag_string(t, q, indefinite, indefinite ? 0 : len, 0, c);
    vx_diag_ctx sub = *c;
    sub.end = bytes + len;
    sub.depth_budget = o.max_depth;
    sub.bytes_form = VX_BYTES_HEX;
    vx_text_append(t, "<<", 2);
    vx_diag_item(t, bytes, &sub);
    vx_text_append(t, ">>", 2);
    return after;
}

/* The tag of number `tag` whose head ended at p. */
static const uint8_t *vx_diag_tag(vx_text *t, const uint8_t *p, uint64_t tag, vx_diag_ctx *c)
{
    vx_text_append_u64(t, tag);
    vx_text_append_char(t, '(');
    int saved = c->bytes_form;
    if (c->opt && c->opt->extended_tags) {
        if (tag == 24 && p < c->end && (*p >> 5) == 2) {
            p = vx_diag_embedded(t, p, c);
            vx_text_append_char(t, ')');
            return p;
        }
        if (tag >= 21 && tag <= 23)
            c->bytes_form = tag == 21 ? VX_BYTES_B64URL : tag == 22 ? VX_BYTES_B64 : VX_BYTES_HEX;
    }
    p = vx_diag_item(t, p, c);
    c->bytes_form = saved;
    vx_text_append_char(t, ')');
    return p;
}

/* Renders the item at p and returns what follows it. */
static const uint8_t *vx_diag_item(vx_text *t, const uint8_t *p, vx_diag_ctx *c)
{
    int major;
    uint64_t arg;
    const uint8_t *q = vx_diag_head(p, c, &major, &arg);
    unsigned ai = *p & 0x1Fu;
    switch (major) {
    case 0:
        vx_text_append_u64(t, arg);
        return q;
    case 1:
        if (arg == UINT64_MAX) {
            vx_text_append_str(t, "-18446744073709551616");
        } else {
            vx_text_append_char(t, '-');
            vx_text_append_u64(t, arg + 1);
        }
        return q;
    case 2:
    case 3:
        return vx_diag_string(t, q, ai == 31, arg, major == 3, c);
    case 4:
    case 5:
        return vx_diag_container(t, q, ai == 31, arg, major == 5, c);
    case 6:
        return vx_diag_tag(t, q, arg, c);
    default:
        break;
    }
    switch (ai) {
    case 20:
        vx_text_append(t, "false", 5);
        break;
    case 21:
        vx_text_append(t, "true", 4);
        break;
    case 22:
        vx_text_append(t, "null", 4);
        break;
    case 23:
        vx_text_append(t, "undefined", 9);
        break;
    case 25:
        vx_text_append_double(t, vx_half_to_double((unsigned) arg));
        break;
    case 26: {
        uint32_t bits = (uint32_t) arg;
        float f;
        memcpy(&f, &bits, sizeof f);
        vx_text_append_double(t, (double) f);
        break;
    }
    case 27: {
        double d;
        memcpy(&d, &arg, sizeof d);
        vx_text_append_double(t, d);
        break;
    }
    default:
        if (ai > 24)
            vx_diag_fail((int) CborErrorUnknownType);
        vx_text_append(t, "simple(", 7);
        vx_text_append_u64(t, arg);
        vx_text_append_char(t, ')');
        break;
    }
    return q;
}

const uint8_t *vx_diag_render(vx_text *t, const uint8_t *p, const uint8_t *end,
                              const vx_check_options *opt)
{
    vx_diag_ctx c = {end, opt, VX_BYTES_HEX, opt ? opt->max_depth : 0};
    return vx_diag_item(t, p, &c);
}

extern "C" const char *vx_diagnose_item(const CborValue *it, size_t *len_out)
{
    vx_text t;
    vx_text_init(&t);
    vx_diag_render(&t, it->ptr, it->parser->end, NULL);
    *len_out = (size_t) t.len;
    return t.data;
}

/* Shared by the rendering routines: tests the arguments and limits the way
 * they all do and fills the walk's options. The core routines (`extended`
 * 0) take the first VX_TEXT_CORE_COUNT slots, any nonzero flag (NA
 * included) on, and render without a size limit of their own. */
void vx_text_routine_options(const char *routine, int extended, SEXP x, SEXP options,
                             SEXP max_items, vx_check_options *opt, uint64_t *max_chars)
{
    R_xlen_t count = extended ? VX_TEXT_OPT_COUNT : VX_TEXT_CORE_COUNT;
    if (TYPEOF(x) != RAWSXP || TYPEOF(options) != INTSXP || XLENGTH(options) != count)
        vx_refuse(routine, "arguments");
    const int *o = INTEGER(options);
    opt->sequence = o[VX_TEXT_OPT_SEQUENCE] != 0;
    opt->allow_duplicates = o[VX_TEXT_OPT_ALLOW_DUPLICATES] != 0;
    int max_depth = o[VX_TEXT_OPT_MAX_DEPTH];
    opt->max_depth = max_depth;
    opt->first_only = 0;
    opt->recovering = 0;
    if (extended) {
        opt->canonical = vx_profile_of_canonical(o[VX_TEXT_OPT_CANONICAL]);
        opt->extended_tags = o[VX_TEXT_OPT_EXTENDED_TAGS] != 0;
        /* An R string is never longer than INT_MAX, so neither is a rendering. */
        int chars = o[VX_TEXT_OPT_MAX_CHARS];
        if (chars == NA_INTEGER || chars < 1)
            vx_refuse(routine, "limits");
        *max_chars = (uint64_t) chars;
    } else {
        opt->canonical = o[VX_TEXT_OPT_CANONICAL] != 0 ? VX_PROFILE_CORE : VX_PROFILE_NONE;
        opt->extended_tags = 0;
        *max_chars = UINT64_MAX;
    }
    double items = Rf_asReal(max_items);
    if (max_depth == NA_INTEGER || max_depth < 1 || max_depth > VX_MAX_DEPTH_CAP || ISNAN(items) ||
        items < 1)
        vx_refuse(routine, "limits");
    opt->max_items = vx_items_limit(items);
}

void vx_text_size_fault(SEXP out, uint64_t chars, uint64_t rows, uint64_t max_chars)
{
    char detail[160];
    if (rows)
        snprintf(detail, sizeof detail,
                 "the dump would have %.0f rows and %.0f characters, more than the limit",
                 (double) rows, (double) chars);
    else
        snprintf(detail, sizeof detail,
                 "the notation would be %.0f characters long, more than the limit",
                 (double) chars);
    vx_fault_record f;
    vx_fault_set(&f, VX_STATUS_CborErrorDataTooLarge, detail, NA_REAL);
    f.limit = "max_chars";
    f.limit_value = (double) max_chars;
    SET_VECTOR_ELT(out, 0, vx_fault_sexp(&f));
}

/* Renders every item the walk accepted into t, separated by ", ". */
static void vx_diag_items(vx_text *t, const uint8_t *data, size_t len, uint64_t n_items,
                          const vx_check_options *opt)
{
    const uint8_t *p = data;
    for (uint64_t i = 0; i < n_items; i++) {
        if (i > 0)
            vx_text_append(t, ", ", 2);
        p = vx_diag_render(t, p, data + len, opt);
    }
}

static SEXP vx_diagnose_run(const char *routine, int extended, SEXP x, SEXP options,
                            SEXP max_items)
{
    vx_check_options opt;
    uint64_t max_chars;
    vx_text_routine_options(routine, extended, x, options, max_items, &opt, &max_chars);

    int nprot = 0;
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    ++nprot;
    vx_plan plan;
    if (vx_check_into(out, x, &opt, &plan)) {
        UNPROTECT(nprot);
        return out;
    }
    const uint8_t *data = RAW(x);
    size_t len = (size_t) XLENGTH(x);

    /* Most notations take two to four characters per input byte: under a
     * limit above that, built in one pass, and one that passes the limit
     * after all is only counted from there on. Under a lower limit, measured
     * first, so that an oversized notation is refused before any of it is
     * built, then built in one block of the right size. */
    vx_text t;
    uint64_t guess = 4 * (uint64_t) len + 64;
    if (guess < max_chars)
        vx_text_init_bounded(&t, guess, max_chars);
    else
        vx_text_init_measuring(&t);
    vx_diag_items(&t, data, len, plan.n_items, &opt);
    uint64_t size = vx_text_size(&t);
    if (size > (uint64_t) INT_MAX && max_chars == UINT64_MAX)
        Rf_error("vexlin: diagnostic notation longer than an R string can be");
    if (size > max_chars) {
        vx_text_size_fault(out, size, 0, max_chars);
        UNPROTECT(1);
        return out;
    }
    /* (Room asked for near the limit may exceed what was then written, so a
     * bounded text may have turned to counting with a notation that fits.) */
    if (t.measuring) {
        vx_text_init_size(&t, size);
        vx_diag_items(&t, data, len, plan.n_items, &opt);
    }
    vx_text_settle(&t);
    SET_VECTOR_ELT(out, 1, Rf_ScalarString(Rf_mkCharLenCE(t.data, (int) t.len, CE_UTF8)));
    UNPROTECT(nprot);
    return out;
}

extern "C" SEXP vexlin_diagnose(SEXP x, SEXP options, SEXP max_items)
{
    return vx_diagnose_run("vexlin_diagnose", 0, x, options, max_items);
}

/* With the extension tags and a limit on the notation's length. */
extern "C" SEXP vexlin_diagnose_ext(SEXP x, SEXP options, SEXP max_items)
{
    return vx_diagnose_run("vexlin_diagnose_ext", 1, x, options, max_items);
}
