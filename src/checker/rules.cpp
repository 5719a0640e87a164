/* The package's strictness rules, applied at the walk's hook points: tag
 * contents, UTF-8 text, date text, preferred bignums, typed arrays,
 * multi-dimensional shapes and duplicate map keys. */
#include "checker/walk.h"

#include <string.h>

#include "codecs/codecs.h"

static const char vx_detail_md_kinds[] =
    "a multi-dimensional array is not [dimensions, elements] of the kinds RFC 8746 allows";
static const char vx_detail_md_no_dims[] = "a multi-dimensional array has no dimensions";
static const char vx_detail_md_product[] =
    "the dimensions of a multi-dimensional array do not multiply to its number of elements";

static int vx_rule_fail(vx_check_state *s, const char *status, const char *detail,
                        const uint8_t *pos)
{
    vx_fault_set(s->fault, status, detail, vx_check_offset(s, pos));
    return 1;
}

int vx_rule_tag_content(vx_check_state *s, uint64_t tag, CborType content,
                        const uint8_t *tag_start)
{
    if (vx_tag_content_fits(vx_tag_content_of(tag), (uint8_t) content))
        return 0;
    vx_fault_from_cbor(s->fault, CborErrorInappropriateTagForType, tag_start, s->start);
    return 1;
}

uint8_t vx_rule_md_role(const vx_check_state *s, const vx_check_element *e)
{
    if (e->n_tags > 0 && (e->last_tag == 40 || e->last_tag == 1040))
        return VX_MD_ARRAY;
    if (s->n_frames > 0) {
        const vx_check_frame *f = &s->frames[s->n_frames - 1];
        if (f->md_role == VX_MD_ARRAY)
            return f->count == 0 ? VX_MD_DIMS : VX_MD_ELEMENTS;
    }
    return VX_MD_NONE;
}

int vx_rule_md_element(vx_check_state *s, vx_check_frame *f, vx_check_element *e,
                       CborValue *it)
{
    CborType type = cbor_value_get_type(it);
    switch (f->md_role) {
    case VX_MD_DIMS: {
        if (e->n_tags != 0 || type != CborIntegerType || cbor_value_is_negative_integer(it))
            return vx_rule_fail(s, "VX_ERR_ARRAY_SHAPE", vx_detail_md_kinds, e->first);
        uint64_t dim = 0;
        cbor_value_get_raw_integer(it, &dim);
        vx_check_frame *md = f - 1;   /* the dimensions' own multi-dimensional array */
        uint64_t p = md->dims_product;
        /* A product that overflowed saturates for good: a later 0 does not
         * bring it back to an element count. */
        if (p == UINT64_MAX || (dim != 0 && p > UINT64_MAX / dim))
            md->dims_product = UINT64_MAX;
        else
            md->dims_product = p * dim;
        return 0;
    }
    case VX_MD_ARRAY:
        if (f->count == 0) {
            if (e->n_tags == 0 && type == CborArrayType)
                return 0;
        } else if (f->count == 1) {
            if (e->n_tags == 0 && type == CborArrayType)
                return 0;
            if (e->n_tags == 1 && vx_typed_array_tag(e->last_tag) &&
                type == CborByteStringType) {
                e->typed_md = 1;
                return 0;
            }
        }
        return vx_rule_fail(s, "VX_ERR_ARRAY_SHAPE", vx_detail_md_kinds, e->first);
    default:
        return 0;
    }
}

int vx_rule_utf8_chunk(vx_check_state *s, const uint8_t *chunk, size_t len)
{
    if (vx_utf8_valid(chunk, len))
        return 0;
    vx_fault_from_cbor(s->fault, CborErrorInvalidUtf8TextString, chunk, s->start);
    return 1;
}

void vx_key_push(vx_check_state *s, uint8_t kind, const uint8_t *bytes, uint64_t length,
                 uint64_t value, int negative, const uint8_t *first)
{
    if (s->n_keys == s->keys_capacity)
        s->keys = (vx_key_record *) vx_grow_block(s->keys, s->n_keys, &s->keys_capacity,
                                                  sizeof(vx_key_record));
    vx_key_record *k = &s->keys[s->n_keys++];
    k->bytes = bytes;
    k->length = length;
    k->value = value;
    k->offset = (uint64_t) (first - s->start);
    k->kind = kind;
    k->negative = (uint8_t) (negative != 0);
}

int vx_rule_needs_content(const vx_check_state *s, const vx_check_element *e, CborType type)
{
    if (e->n_tags == 0)
        return e->is_key;
    if (e->typed_md)
        return 0;
    uint64_t tag = e->last_tag;
    if (type == CborTextStringType)
        return tag == 0 || tag == 1004;
    return s->opt->canonical && (tag == 2 || tag == 3);
}

int vx_rule_string(vx_check_state *s, const vx_check_element *e, CborType type,
                   const uint8_t *content, uint64_t length)
{
    if (e->n_tags > 0) {
        uint64_t tag = e->last_tag;
        if (!e->typed_md && type == CborTextStringType && (tag == 0 || tag == 1004) &&
            !vx_date_text_ok(tag, (const char *) content, (size_t) length))
            return vx_rule_fail(s, "VX_ERR_INVALID_DATE",
                                tag == 0 ? "tag 0 content is not an RFC 3339 date/time"
                                         : "tag 1004 content is not an RFC 3339 full-date",
                                e->last_tag_start);
        if (!e->typed_md && s->opt->canonical && type == CborByteStringType &&
            (tag == 2 || tag == 3) && (length <= 8 || content[0] == 0))
            return vx_rule_fail(s, "VX_ERR_BIGNUM_NOT_PREFERRED", NULL, e->first);
        if (type == CborByteStringType && vx_typed_array_tag(tag)) {
            uint64_t size = vx_typed_element_size(tag);
            if (length % size != 0)
                return vx_rule_fail(s, "VX_ERR_TYPED_ARRAY",
                                    "a typed array's length is not a whole number of elements",
                                    e->first);
            if (s->n_frames > 0) {
                vx_check_frame *f = &s->frames[s->n_frames - 1];
                if (f->md_role == VX_MD_ARRAY) {
                    f->element_count = length / size;
                    f->elements_known = 1;
                }
            }
        }
    } else if (e->is_key) {
        vx_key_push(s, type == CborTextStringType ? VX_KEY_TEXT : VX_KEY_BYTES, content,
                    length, 0, 0, e->first);
    }
    return 0;
}

int vx_rule_scalar_key(vx_check_state *s, const vx_check_element *e, CborValue *it)
{
    uint64_t value = 0;
    int negative = 0;
    uint8_t kind;
    switch (cbor_value_get_type(it)) {
    case CborIntegerType:
        kind = VX_KEY_INT;
        cbor_value_get_raw_integer(it, &value);
        negative = cbor_value_is_negative_integer(it);
        break;
    case CborHalfFloatType:
    case CborFloatType:
    case CborDoubleType: {
        double d;
        if (cbor_value_get_type(it) == CborHalfFloatType) {
            uint16_t h;
            cbor_value_get_half_float(it, &h);
            d = vx_half_to_double(h);
        } else if (cbor_value_get_type(it) == CborFloatType) {
            float fl;
            cbor_value_get_float(it, &fl);
            d = (double) fl;
        } else {
            cbor_value_get_double(it, &d);
        }
        kind = VX_KEY_FLOAT;
        if (d != d)
            value = UINT64_C(0x7ff8000000000000);
        else
            memcpy(&value, &d, sizeof value);
        break;
    }
    case CborSimpleType: {
        uint8_t sv = 0;
        cbor_value_get_simple_type(it, &sv);
        kind = VX_KEY_SIMPLE;
        value = sv;
        break;
    }
    case CborBooleanType: {
        bool b = false;
        cbor_value_get_boolean(it, &b);
        kind = VX_KEY_SIMPLE;
        value = b ? 21 : 20;
        break;
    }
    case CborNullType:
        kind = VX_KEY_SIMPLE;
        value = 22;
        break;
    case CborUndefinedType:
        kind = VX_KEY_SIMPLE;
        value = 23;
        break;
    default:
        return 0;
    }
    vx_key_push(s, kind, NULL, 0, value, negative, e->first);
    return 0;
}

static inline int vx_key_order(const vx_key_record *a, const vx_key_record *b)
{
    if (a->kind != b->kind)
        return a->kind < b->kind ? -1 : 1;
    switch (a->kind) {
    case VX_KEY_INT:
        if (a->negative != b->negative)
            return a->negative ? 1 : -1;
        /* fall through */
    case VX_KEY_FLOAT:
    case VX_KEY_SIMPLE:
        return a->value < b->value ? -1 : (a->value > b->value ? 1 : 0);
    default:
        return vx_key_bytes_order(a->bytes, a->length, b->bytes, b->length);
    }
}

extern "C" int vx_key_compare(const vx_key_record *a, const vx_key_record *b)
{
    return vx_key_order(a, b);
}

static inline int vx_key_less(const vx_key_record *a, const vx_key_record *b)
{
    return vx_key_order(a, b) < 0;
}

VX_DEFINE_STABLE_SORT(vx_key_sort, vx_key_record, vx_key_less)

int vx_rule_map_end(vx_check_state *s, vx_check_frame *f)
{
    if (f->count & 1)
        return vx_rule_fail(s, "VX_ERR_ODD_MAP", NULL, cbor_value_get_next_byte(&f->iter));
    if (!s->opt->allow_duplicates) {
        vx_key_record *k = s->keys + f->key_base;
        uint64_t n = s->n_keys - f->key_base;
        if (n >= 2) {
            /* Maps written in canonical order arrive sorted: then there is
             * nothing to move. */
            uint64_t sorted = 1;
            while (sorted < n && vx_key_order(&k[sorted - 1], &k[sorted]) < 0)
                sorted++;
            if (sorted < n) {
                if (n > 16 && s->scratch_capacity < n) {
                    uint64_t cap = s->scratch_capacity * 2;
                    if (cap < n)
                        cap = n;
                    s->scratch = (vx_key_record *) R_alloc((size_t) cap, sizeof(vx_key_record));
                    s->scratch_capacity = cap;
                }
                vx_key_sort(k, n, s->scratch);
            }
            for (uint64_t i = 1; i < n; i++) {
                if (vx_key_order(&k[i - 1], &k[i]) == 0) {
                    uint64_t at = k[i - 1].offset > k[i].offset ? k[i - 1].offset : k[i].offset;
                    vx_fault_set(s->fault, "VX_ERR_DUPLICATE_KEY", NULL, (double) at);
                    return 1;
                }
            }
        }
        s->n_keys = f->key_base;
    }
    return 0;
}

int vx_rule_md_close(vx_check_state *s, vx_check_frame *g, vx_check_frame *outer)
{
    switch (g->md_role) {
    case VX_MD_DIMS:
        if (g->count == 0)
            return vx_rule_fail(s, "VX_ERR_ARRAY_SHAPE", vx_detail_md_no_dims,
                                cbor_value_get_next_byte(&g->iter));
        outer->dims_done = 1;
        return 0;
    case VX_MD_ELEMENTS:
        outer->element_count = g->count;
        outer->elements_known = 1;
        return 0;
    case VX_MD_ARRAY:
        if (g->count != 2 || !g->dims_done || !g->elements_known ||
            g->dims_product != g->element_count)
            return vx_rule_fail(s, "VX_ERR_ARRAY_SHAPE", vx_detail_md_product,
                                cbor_value_get_next_byte(&g->iter));
        return 0;
    default:
        return 0;
    }
}
