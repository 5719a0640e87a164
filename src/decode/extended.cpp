/* Tags read with extended_tags: decimal fractions and bigfloats, rationals,
 * UUIDs, embedded CBOR, string references and shared values, and the tags
 * that only hint at their content (sets, text with a declared syntax,
 * expected encodings), which are read as their content. */
#include "decode/decode.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "checker/check.h"
#include "codecs/codecs.h"

/* An integer read from an integer item or a bignum: the value is the
 * magnitude, or -1 minus the magnitude when negative. */
typedef struct vx_dec_bigval {
    const uint8_t *bytes;    /* big-endian magnitude */
    size_t n;
    int negative;
} vx_dec_bigval;

/* Reads the integer or bignum at `it` (the checker proved it is one) and
 * leaves `it` after it. */
static void vx_dec_read_bigval(vx_decoder *d, CborValue *it, vx_dec_bigval *v)
{
    const uint8_t *pos = cbor_value_get_next_byte(it);
    vx_dec_count_item(d);
    if (cbor_value_get_type(it) == CborIntegerType) {
        uint64_t a = 0;
        cbor_value_get_raw_integer(it, &a);
        uint8_t *b = (uint8_t *) R_alloc(8, 1);
        for (int i = 0; i < 8; i++)
            b[i] = (uint8_t) (a >> (56 - 8 * i));
        v->bytes = b;
        v->n = 8;
        v->negative = cbor_value_is_negative_integer(it);
        CborError err = cbor_value_advance_fixed(it);
        if (err != CborNoError)
            vx_dec_cbor_fault(d, err, pos);
        return;
    }
    CborTag tag = 0;
    cbor_value_get_tag(it, &tag);
    CborError err = cbor_value_advance_fixed(it);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    vx_dec_count_item(d);
    size_t total = 0;
    err = cbor_value_calculate_string_length(it, &total);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    uint8_t *b = (uint8_t *) R_alloc(total ? total : 1, 1);
    size_t cap = total;
    err = _cbor_value_copy_string(it, b, &cap, it);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    v->bytes = b;
    v->n = total;
    v->negative = tag == 3;
}

/* The magnitude that the value's sign asks for: a negative value -1 - n has
 * magnitude n + 1. Leading zero bytes are dropped. */
static void vx_dec_bigval_magnitude(const vx_dec_bigval *v, const uint8_t **out, size_t *n)
{
    const uint8_t *b = v->bytes;
    size_t len = v->n;
    while (len > 0 && b[0] == 0) {
        b++;
        len--;
    }
    if (v->negative) {
        uint8_t *c = (uint8_t *) R_alloc(len + 1, 1);
        c[0] = 0;
        memcpy(c + 1, b, len);
        for (size_t i = len + 1; i-- > 0;)
            if (++c[i] != 0)
                break;
        b = c;
        len++;
        while (len > 0 && b[0] == 0) {
            b++;
            len--;
        }
    }
    *out = b;
    *n = len;
}

static inline int vx_mag_bit(const uint8_t *b, size_t n, int64_t k)
{
    if (k < 0 || (uint64_t) k >= (uint64_t) n * 8)
        return 0;
    return (b[n - 1 - (size_t) (k / 8)] >> (k % 8)) & 1;
}

/* magnitude x 2^e as the nearest double (ties to even), without any
 * intermediate rounding; `e` saturates far outside the double range. */
static double vx_mag_ldexp(const uint8_t *b, size_t n, int64_t e)
{
    if (n == 0)
        return 0.0;
    int top = 7;
    while (!((b[0] >> top) & 1))
        top--;
    int64_t bits = (int64_t) (n - 1) * 8 + top + 1;
    int64_t E = bits - 1 + e;    /* the value lies in [2^E, 2^(E+1)) */
    if (E > 1023)
        return HUGE_VAL;
    if (E < -1075)
        return 0.0;
    int64_t p = E >= -1022 ? 53 : 53 - (-1022 - E);   /* significand bits left */
    int64_t shift = bits - p;
    uint64_t q = 0;
    for (int64_t k = bits - 1; k >= (shift > 0 ? shift : 0); k--)
        q = (q << 1) | (uint64_t) vx_mag_bit(b, n, k);
    if (shift <= 0)
        return ldexp((double) q, (int) e);
    int half = vx_mag_bit(b, n, shift - 1);
    int sticky = 0;
    for (int64_t k = shift - 2; k >= 0 && !sticky; k--)
        sticky = vx_mag_bit(b, n, k);
    if (half && (sticky || (q & 1)))
        q++;
    return ldexp((double) q, (int) (e + shift));
}

/* The exponent of a fraction as a count that stays far beyond any double's
 * range when it saturates. */
static int64_t vx_dec_bigval_exponent(const vx_dec_bigval *v)
{
    uint64_t a = vx_cbor_be(v->bytes, 8);
    const int64_t cap = INT64_C(1) << 40;
    if (v->negative)
        return a >= (uint64_t) cap ? -cap : -1 - (int64_t) a;
    return a >= (uint64_t) cap ? cap : (int64_t) a;
}

/* The value scaled by 2^-scale into at most 64 significant bits, so that a
 * bignum far beyond the double range still gives a finite double. */
static double vx_dec_bigval_scaled(const vx_dec_bigval *v, int64_t *scale)
{
    const uint8_t *m;
    size_t n;
    vx_dec_bigval_magnitude(v, &m, &n);
    int64_t bits = 0;
    if (n > 0) {
        int top = 7;
        while (!((m[0] >> top) & 1))
            top--;
        bits = (int64_t) (n - 1) * 8 + top + 1;
    }
    *scale = bits > 64 ? bits - 64 : 0;
    double x = vx_mag_ldexp(m, n, -*scale);
    return v->negative ? -x : x;
}

static double vx_dec_bigval_double(const vx_dec_bigval *v, int64_t e)
{
    const uint8_t *m;
    size_t n;
    vx_dec_bigval_magnitude(v, &m, &n);
    double x = vx_mag_ldexp(m, n, e);
    return v->negative ? -x : x;
}

/* Decimal fractions whose mantissa is a bignum of more significant bytes than
 * this stay cbor_tag objects, like bignums that long. */
#define VX_FRACTION_MAX_BYTES 128

/* Whether the decimal fraction at `it` (an array) has a mantissa short
 * enough to convert. */
static int vx_dec_fraction_short(const CborValue *it)
{
    CborValue el;
    if (cbor_value_enter_container(it, &el) != CborNoError ||
        cbor_value_advance_fixed(&el) != CborNoError)
        return 0;
    if (cbor_value_get_type(&el) != CborTagType)
        return 1;
    size_t len = 0;
    if (cbor_value_advance_fixed(&el) != CborNoError ||
        cbor_value_calculate_string_length(&el, &len) != CborNoError)
        return 0;
    return len <= VX_FRACTION_MAX_BYTES;
}

/* Tags 4, 5 and 30: a pair of integers or bignums as one double. */
static double vx_dec_pair(vx_decoder *d, uint64_t tag, CborValue *it, const uint8_t *pos)
{
    vx_dec_take_plan(d, pos);
    vx_dec_count_item(d);
    CborValue el;
    CborError err = cbor_value_enter_container(it, &el);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    vx_dec_bigval a, b;
    vx_dec_read_bigval(d, &el, &a);
    vx_dec_read_bigval(d, &el, &b);
    err = cbor_value_leave_container(it, &el);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    if (tag == 5)
        return vx_dec_bigval_double(&b, vx_dec_bigval_exponent(&a));
    if (tag == 30) {
        /* Divide the leading bits of both, then restore the scale: terms
         * beyond the double range would otherwise give Inf / Inf. */
        int64_t sa, sb;
        double q = vx_dec_bigval_scaled(&a, &sa) / vx_dec_bigval_scaled(&b, &sb);
        int64_t s = sa - sb;
        if (s > 4096)
            s = 4096;
        if (s < -4096)
            s = -4096;
        return ldexp(q, (int) s);
    }
    /* Tag 4: the decimal text mantissa "e" exponent, read by a correctly
     * rounding reader. */
    const uint8_t *m;
    size_t mn;
    vx_dec_bigval_magnitude(&b, &m, &mn);
    const char *mant = vx_magnitude_to_dec(m, mn, 0, b.negative);
    const char *expo = vx_magnitude_to_dec(a.bytes, a.n, a.negative, a.negative);
    size_t ml = strlen(mant), el_ = strlen(expo);
    char *text = (char *) R_alloc(ml + el_ + 2, 1);
    memcpy(text, mant, ml);
    text[ml] = 'e';
    memcpy(text + ml + 1, expo, el_ + 1);
    return strtod(text, NULL);
}

static SEXP vx_dec_uuid(vx_decoder *d, CborValue *it, const uint8_t *pos)
{
    vx_dec_count_item(d);
    SEXP raw = PROTECT(vx_dec_raw(d, it));
    if (XLENGTH(raw) != 16)
        vx_dec_cbor_fault(d, CborErrorInternalError, pos);
    static const char hex[] = "0123456789abcdef";
    char text[37];
    int o = 0;
    for (int i = 0; i < 16; i++) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[o++] = '-';
        text[o++] = hex[RAW(raw)[i] >> 4];
        text[o++] = hex[RAW(raw)[i] & 15];
    }
    text[o] = '\0';
    UNPROTECT(1);
    return Rf_mkString(text);
}

/* The place of the reference or mark at byte `offset` in the plan. */
static const vx_plan_link *vx_dec_find_link(const vx_plan *p, uint64_t offset)
{
    uint64_t lo = 0, hi = p->n_links;
    while (lo < hi) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (p->links[mid].offset < offset)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < p->n_links && p->links[lo].offset == offset ? &p->links[lo] : NULL;
}

static int64_t vx_dec_find_mark(const vx_plan *p, uint64_t offset)
{
    return vx_sorted_find(p->marks, p->n_marks, offset);
}

SEXP vx_dec_prepare_links(vx_decoder *d)
{
    d->shares = R_NilValue;
    d->share_state = NULL;
    d->share_kinds = NULL;
    d->share_sizes = NULL;
    d->share_records = NULL;
    d->entry_cache = R_NilValue;
    int entries = d->plan->n_entries > 0 && d->plan->n_links > 0;
    if (d->plan->n_marks == 0 && !entries)
        return R_NilValue;
    SEXP links = PROTECT(Rf_allocVector(VECSXP, 2));
    if (d->plan->n_marks > 0) {
        d->shares = Rf_allocVector(VECSXP, (R_xlen_t) d->plan->n_marks);
        SET_VECTOR_ELT(links, 0, d->shares);
        d->share_state = (uint8_t *) R_alloc((size_t) d->plan->n_marks, 1);
        memset(d->share_state, 0, (size_t) d->plan->n_marks);
        d->share_kinds = (int *) R_alloc((size_t) d->plan->n_marks, sizeof(int));
        d->share_sizes = (uint64_t *) R_alloc((size_t) d->plan->n_marks, sizeof(uint64_t));
        d->share_records = (int **) R_alloc((size_t) d->plan->n_marks, sizeof(int *));
    }
    if (entries) {
        d->entry_cache = Rf_allocVector(VECSXP, (R_xlen_t) d->plan->n_entries);
        SET_VECTOR_ELT(links, 1, d->entry_cache);
    }
    UNPROTECT(1);
    return links;
}

/* Reads the index under tag 25 or 29 (the checker proved it an unsigned
 * integer) only to step past it. */
static void vx_dec_skip_index(vx_decoder *d, CborValue *it, const uint8_t *pos)
{
    vx_dec_count_item(d);
    CborError err = cbor_value_advance_fixed(it);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
}

/* What references stand for (check.h) goes into items_seen with the items
 * read, the one budget of the call: it bounds what the value may stand for
 * once written out, and paces the checks for an interrupt. */

void vx_dec_add_work(vx_decoder *d, uint64_t units, const uint8_t *pos)
{
    uint64_t before = d->items_seen;
    d->items_seen = units > UINT64_MAX - before ? UINT64_MAX : before + units;
    if (d->items_seen > d->expand_limit) {
        char detail[160];
        snprintf(detail, sizeof detail,
                 "references and embedded items stand for more than %.0f items "
                 "(16 per input byte plus 2^24)",
                 (double) d->expand_limit);
        vx_dec_fault(d, VX_STATUS_CborErrorDataTooLarge, detail, pos);
    }
    if ((before ^ d->items_seen) >> 16)
        R_CheckUserInterrupt();
}

/* The R value of the string entry `l` names, made once: every reference to
 * one string shares it, so a long string referenced often costs one copy,
 * and as a map key one R string, hashed once. */
static SEXP vx_dec_entry_value(vx_decoder *d, const vx_plan_link *l, const uint8_t *pos)
{
    SEXP cached = VECTOR_ELT(d->entry_cache, (R_xlen_t) l->target);
    if (cached != R_NilValue)
        return cached;
    SEXP out;
    if (l->kind == VX_LINK_TEXT) {
        out = PROTECT(Rf_allocVector(STRSXP, 1));
        SET_STRING_ELT(out, 0, vx_dec_mkchar(d, l->bytes, (size_t) l->length, pos));
    } else {
        out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) l->length));
        if (l->length)
            memcpy(RAW(out), l->bytes, (size_t) l->length);
    }
    MARK_NOT_MUTABLE(out);
    SET_VECTOR_ELT(d->entry_cache, (R_xlen_t) l->target, out);
    UNPROTECT(1);
    return out;
}

static SEXP vx_dec_stringref(vx_decoder *d, CborValue *it, const uint8_t *pos, int *kind)
{
    const vx_plan_link *l = vx_dec_find_link(d->plan, (uint64_t) (pos - d->start));
    if (!l || l->kind == VX_LINK_SHARED || d->entry_cache == R_NilValue)
        vx_dec_fault(d, VX_STATUS_CborErrorInternalError, "string reference not in the plan", pos);
    vx_dec_skip_index(d, it, pos);
    vx_dec_add_work(d, l->length / VX_EXPAND_BYTES, pos);
    *kind = l->kind == VX_LINK_TEXT ? VX_KIND_TEXT : VX_KIND_OTHER;
    return vx_dec_entry_value(d, l, pos);
}

static SEXP vx_dec_shareable(vx_decoder *d, CborValue *it, const uint8_t *pos, int *kind)
{
    int64_t m = vx_dec_find_mark(d->plan, (uint64_t) (pos - d->start));
    if (m < 0 || d->shares == R_NilValue)
        vx_dec_fault(d, VX_STATUS_CborErrorInternalError, "shared value not in the plan", pos);
    d->share_state[m] = 1;
    uint64_t before = d->items_seen;
    const uint8_t *content = cbor_value_get_next_byte(it);
    SEXP v = PROTECT(vx_dec_value(d, it, kind));
    /* A copy stands for the value's items, references in it expanded, and
     * for the bytes of its strings. */
    uint64_t units = d->items_seen - before;
    uint64_t span = (uint64_t) (cbor_value_get_next_byte(it) - content);
    d->share_sizes[m] = units + (span > units ? (span - units) / VX_EXPAND_BYTES : 0);
    MARK_NOT_MUTABLE(v);
    SET_VECTOR_ELT(d->shares, (R_xlen_t) m, v);
    d->share_kinds[m] = *kind;
    if (*kind == VX_KIND_RECORD) {
        /* A record keeps the kinds of its values for every copy, so that
         * records reached through references make a data frame as the
         * same records written out would. */
        size_t n = (size_t) XLENGTH(v) + 1;
        d->share_records[m] = (int *) R_alloc(n, sizeof(int));
        memcpy(d->share_records[m], d->record_kinds, n * sizeof(int));
    }
    d->share_state[m] = 2;
    UNPROTECT(1);
    return v;
}

/* Returns NULL when the mark was not read as a shared value (a handler or
 * raw_tags took it): the reference then stays a cbor_tag. */
static SEXP vx_dec_sharedref(vx_decoder *d, CborValue *it, const uint8_t *pos, int *kind)
{
    const vx_plan_link *l = vx_dec_find_link(d->plan, (uint64_t) (pos - d->start));
    if (!l || l->kind != VX_LINK_SHARED || d->shares == R_NilValue)
        vx_dec_fault(d, VX_STATUS_CborErrorInternalError, "shared value reference not in the plan", pos);
    uint64_t m = l->target;
    if (d->share_state[m] == 1)
        vx_dec_fault(d, VX_STATUS_CborErrorInternalError, "a shared value cycle the walk let through",
                     pos);
    if (d->share_state[m] == 0)
        return NULL;
    vx_dec_skip_index(d, it, pos);
    /* A copy stands for every item of the value: values that repeat values
     * that repeat values grow exponentially, which nothing could walk. */
    vx_dec_add_work(d, d->share_sizes[m], pos);
    *kind = d->share_kinds[m];
    if (*kind == VX_KIND_RECORD)
        d->record_kinds = d->share_records[m];
    return VECTOR_ELT(d->shares, (R_xlen_t) m);
}

static SEXP vx_dec_embedded(vx_decoder *d, CborValue *it, const uint8_t *pos, int *kind)
{
    vx_dec_count_item(d);
    const uint8_t *head = cbor_value_get_next_byte(it);
    int definite = cbor_value_is_length_known(it);
    SEXP raw = PROTECT(vx_dec_raw(d, it));
    *kind = VX_KIND_OTHER;
    if (d->embedded != VX_EMBEDDED_DECODE) {
        Rf_setAttrib(raw, R_ClassSymbol, Rf_mkString("cbor_embedded"));
        UNPROTECT(1);
        return raw;
    }
    /* Offsets inside the embedded item count from the outer input when its
     * bytes lie there in one piece, and are those of the tag otherwise. */
    double base = d->offset_base +
                  (double) (definite ? head + vx_cbor_head_size(head[0]) - d->start
                                     : pos - d->start);
    /* Each level of embedding may nest half as deep as the one around it, so
     * that all levels together stay within twice the depth limit. */
    vx_check_options o = *d->check_options;
    o.max_depth = d->embed_depth / 2;
    o.sequence = 0;
    o.first_only = 0;
    o.recovering = 0;
    if (o.max_depth < 1)
        vx_dec_fault(d, VX_ERR_DEPTH_LIMIT, "embedded CBOR nested too deep for max_depth",
                     pos);
    vx_plan plan;
    vx_fault_record f;
    const uint8_t *bytes = RAW(raw);
    size_t len = (size_t) XLENGTH(raw);
    if (vx_check(bytes, len, &o, &plan, &f)) {
        f.offset = definite && !ISNAN(f.offset) ? base + f.offset : base;
        vx_signal_fault(&f, d->call, d->recovering ? d->result : NULL);
    }
    vx_decoder sub = *d;
    sub.start = bytes;
    sub.offset_base = definite ? base : (double) (pos - d->start) + d->offset_base;
    sub.plan = &plan;
    sub.plan_next = 0;
    sub.record_kinds = NULL;
    sub.embed_depth = o.max_depth;
    PROTECT(vx_dec_prepare_links(&sub));
    CborParser parser;
    CborValue inner;
    CborError err = cbor_parser_init(bytes, len, 0, &parser, &inner);
    if (err != CborNoError)
        vx_dec_cbor_fault(&sub, err, bytes);
    SEXP out = vx_dec_value(&sub, &inner, kind);
    if (*kind == VX_KIND_RECORD) {
        d->record_kinds = sub.record_kinds;
    }
    /* The items decoded in place, and what references in them stood for,
     * count against the budget of the whole call. */
    d->items_seen = sub.items_seen;
    d->hash_cache_count = sub.hash_cache_count;
    d->seeded = sub.seeded;
    d->seed0 = sub.seed0;
    d->seed1 = sub.seed1;
    vx_dec_add_work(d, 0, pos);
    UNPROTECT(2);
    return out;
}

SEXP vx_dec_text_ref(vx_decoder *d, CborValue *it)
{
    if (!d->extended_tags || d->raw_tags || cbor_value_get_type(it) != CborTagType ||
        d->entry_cache == R_NilValue)
        return NULL;
    CborTag tag = 0;
    cbor_value_get_tag(it, &tag);
    if (tag != 25 || vx_dec_find_handler(d, tag) != R_NilValue)
        return NULL;
    const uint8_t *pos = cbor_value_get_next_byte(it);
    const vx_plan_link *l = vx_dec_find_link(d->plan, (uint64_t) (pos - d->start));
    if (!l || l->kind != VX_LINK_TEXT)
        return NULL;
    CborError err = cbor_value_advance_fixed(it);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    vx_dec_count_item(d);
    vx_dec_skip_index(d, it, pos);
    vx_dec_add_work(d, l->length / VX_EXPAND_BYTES, pos);
    return STRING_ELT(vx_dec_entry_value(d, l, pos), 0);
}

SEXP vx_dec_extended_tag(vx_decoder *d, uint64_t tag, CborValue *it, const uint8_t *pos,
                         int *kind)
{
    switch (vx_tag_meaning_of(tag)) {
    case VX_MEANING_DECIMAL:
        if (!vx_dec_fraction_short(it))
            return NULL;
        /* fall through */
    case VX_MEANING_BIGFLOAT:
    case VX_MEANING_RATIONAL:
        *kind = VX_KIND_FLOAT;
        return Rf_ScalarReal(vx_dec_pair(d, tag, it, pos));
    case VX_MEANING_UUID:
        *kind = VX_KIND_TEXT;
        return vx_dec_uuid(d, it, pos);
    case VX_MEANING_EMBEDDED:
        return vx_dec_embedded(d, it, pos, kind);
    case VX_MEANING_STRINGREF:
        return vx_dec_stringref(d, it, pos, kind);
    case VX_MEANING_SHAREABLE:
        return vx_dec_shareable(d, it, pos, kind);
    case VX_MEANING_SHAREDREF:
        return vx_dec_sharedref(d, it, pos, kind);
    case VX_MEANING_HINT:
    case VX_MEANING_TEXT:
    case VX_MEANING_NAMESPACE:
    case VX_MEANING_SET:
        return vx_dec_value(d, it, kind);
    default:
        return NULL;
    }
}
