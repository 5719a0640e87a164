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

static inline void vx_diag_ok(CborError err)
{
    if (err != CborNoError)
        vx_diag_fail((int) err);
}

/* What the rendering of one item knows about where it stands. */
typedef struct vx_diag_ctx {
    const vx_check_options *opt;   /* NULL: no extended meanings */
    int bytes_form;                /* a vx_diag_bytes_form for byte strings */
    int depth_budget;              /* depth limit of an embedded item's check */
} vx_diag_ctx;

enum vx_diag_bytes_form { VX_BYTES_HEX = 0, VX_BYTES_B64URL = 1, VX_BYTES_B64 = 2 };

static void vx_diag_item(vx_text *t, CborValue *it, vx_diag_ctx *c);

static void vx_diag_string(vx_text *t, CborValue *it, int is_text, const vx_diag_ctx *c)
{
    int indefinite = !cbor_value_is_length_known(it);
    vx_diag_ok(_cbor_value_begin_string_iteration(it));
    int first = 1;
    for (;;) {
        const void *chunk;
        size_t len;
        CborError err = _cbor_value_get_string_chunk(it, &chunk, &len, it);
        if (err == CborErrorNoMoreStringChunks)
            break;
        vx_diag_ok(err);
        if (first && indefinite)
            vx_text_append(t, "(_ ", 3);
        else if (!first)
            vx_text_append(t, ", ", 2);
        first = 0;
        if (!is_text && c->bytes_form != VX_BYTES_HEX)
            vx_text_append_b64_literal(t, c->bytes_form == VX_BYTES_B64URL,
                                       (const uint8_t *) chunk, len);
        else
            vx_text_append_literal(t, is_text, (const uint8_t *) chunk, len);
    }
    vx_diag_ok(_cbor_value_finish_string_iteration(it));
    /* Without chunks, "(_ )" for both kinds of string. */
    if (indefinite)
        vx_text_append_str(t, first ? "(_ )" : ")");
}

static void vx_diag_container(vx_text *t, CborValue *it, int is_map, vx_diag_ctx *c)
{
    vx_text_append_char(t, is_map ? '{' : '[');
    if (!cbor_value_is_length_known(it))
        vx_text_append(t, "_ ", 2);
    CborValue child;
    vx_diag_ok(cbor_value_enter_container(it, &child));
    int first = 1;
    while (!cbor_value_at_end(&child)) {
        if (!first)
            vx_text_append(t, ", ", 2);
        first = 0;
        vx_diag_item(t, &child, c);
        if (is_map) {
            /* A checked map always has a value after each key. */
            if (cbor_value_at_end(&child))
                vx_diag_fail((int) CborErrorUnexpectedBreak);
            vx_text_append(t, ": ", 2);
            vx_diag_item(t, &child, c);
        }
    }
    vx_text_append_char(t, is_map ? '}' : ']');
    vx_diag_ok(cbor_value_leave_container(it, &child));
}

/* Tag 24 on a byte string: `<<item>>` when the bytes hold one item that
 * passes the checks of the input around it, else the plain string. Each level
 * of embedding is checked with half the depth of the one around it. */
static void vx_diag_embedded(vx_text *t, CborValue *it, vx_diag_ctx *c)
{
    CborValue saved = *it;
    size_t len = 0;
    vx_diag_ok(cbor_value_calculate_string_length(it, &len));
    uint8_t *bytes = (uint8_t *) R_alloc(len ? len : 1, 1);
    size_t cap = len;
    vx_diag_ok(_cbor_value_copy_string(it, bytes, &cap, it));
    vx_check_options o = *c->opt;
    o.max_depth = c->depth_budget / 2;
    o.sequence = 0;
    o.first_only = 0;
    o.recovering = 0;
    o.canonical = 0;
    vx_fault_record fault;
    if (len == 0 || o.max_depth < 1 || vx_check(bytes, len, &o, NULL, &fault)) {
        *it = saved;
        vx_diag_string(t, it, 0, c);
        return;
    }
    CborParser parser;
    CborValue inner;
    vx_diag_ok(cbor_parser_init(bytes, len, 0, &parser, &inner));
    vx_diag_ctx sub = *c;
    sub.depth_budget = o.max_depth;
    sub.bytes_form = VX_BYTES_HEX;
    vx_text_append(t, "<<", 2);
    vx_diag_item(t, &inner, &sub);
    vx_text_append(t, ">>", 2);
}

static void vx_diag_tag(vx_text *t, CborValue *it, vx_diag_ctx *c)
{
    CborTag tag;
    cbor_value_get_tag(it, &tag);
    vx_text_append_u64(t, tag);
    vx_text_append_char(t, '(');
    vx_diag_ok(cbor_value_advance_fixed(it));
    int saved = c->bytes_form;
    if (c->opt && c->opt->extended_tags) {
        if (tag == 24 && cbor_value_get_type(it) == CborByteStringType) {
            vx_diag_embedded(t, it, c);
            vx_text_append_char(t, ')');
            return;
        }
        if (tag >= 21 && tag <= 23)
            c->bytes_form = tag == 21 ? VX_BYTES_B64URL : tag == 22 ? VX_BYTES_B64 : VX_BYTES_HEX;
    }
    vx_diag_item(t, it, c);
    c->bytes_form = saved;
    vx_text_append_char(t, ')');
}

void vx_diag_render(vx_text *t, CborValue *it)
{
    vx_diag_ctx c = {NULL, VX_BYTES_HEX, 0};
    vx_diag_item(t, it, &c);
}

void vx_diag_render_checked(vx_text *t, CborValue *it, const vx_check_options *opt)
{
    vx_diag_ctx c = {opt, VX_BYTES_HEX, opt->max_depth};
    vx_diag_item(t, it, &c);
}

static void vx_diag_item(vx_text *t, CborValue *it, vx_diag_ctx *c)
{
    switch (cbor_value_get_type(it)) {
    case CborIntegerType: {
        uint64_t a;
        cbor_value_get_raw_integer(it, &a);
        if (cbor_value_is_negative_integer(it)) {
            if (a == UINT64_MAX) {
                vx_text_append_str(t, "-18446744073709551616");
            } else {
                vx_text_append_char(t, '-');
                vx_text_append_u64(t, a + 1);
            }
        } else {
            vx_text_append_u64(t, a);
        }
        break;
    }
    case CborByteStringType:
        vx_diag_string(t, it, 0, c);
        return;
    case CborTextStringType:
        vx_diag_string(t, it, 1, c);
        return;
    case CborArrayType:
        vx_diag_container(t, it, 0, c);
        return;
    case CborMapType:
        vx_diag_container(t, it, 1, c);
        return;
    case CborTagType:
        vx_diag_tag(t, it, c);
        return;
    case CborSimpleType: {
        uint8_t s;
        cbor_value_get_simple_type(it, &s);
        vx_text_append(t, "simple(", 7);
        vx_text_append_u64(t, s);
        vx_text_append_char(t, ')');
        break;
    }
    case CborBooleanType: {
        bool b;
        cbor_value_get_boolean(it, &b);
        vx_text_append_str(t, b ? "true" : "false");
        break;
    }
    case CborNullType:
        vx_text_append(t, "null", 4);
        break;
    case CborUndefinedType:
        vx_text_append(t, "undefined", 9);
        break;
    case CborHalfFloatType: {
        uint16_t bits;
        cbor_value_get_half_float(it, &bits);
        vx_text_append_double(t, vx_half_to_double(bits));
        break;
    }
    case CborFloatType: {
        float f;
        cbor_value_get_float(it, &f);
        vx_text_append_double(t, (double) f);
        break;
    }
    case CborDoubleType: {
        double d;
        cbor_value_get_double(it, &d);
        vx_text_append_double(t, d);
        break;
    }
    default:
        vx_diag_fail((int) CborErrorUnknownType);
    }
    vx_diag_ok(cbor_value_advance_fixed(it));
}

extern "C" const char *vx_diagnose_item(const CborValue *it, size_t *len_out)
{
    CborValue copy = *it;
    vx_text t;
    vx_text_init(&t);
    vx_diag_render(&t, &copy);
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
    size_t start = 0;
    for (uint64_t i = 0; i < n_items; i++) {
        CborParser parser;
        CborValue it;
        vx_diag_ok(cbor_parser_init(data + start, len - start, 0, &parser, &it));
        if (i > 0)
            vx_text_append(t, ", ", 2);
        vx_diag_render_checked(t, &it, opt);
        start = (size_t) (cbor_value_get_next_byte(&it) - data);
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
    uint64_t size = t.dropped + t.len;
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
