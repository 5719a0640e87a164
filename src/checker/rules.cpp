/* The package's strictness rules, applied at the walk's hook points: tag
 * contents, UTF-8 text, date text, preferred bignums, typed arrays,
 * multi-dimensional shapes and duplicate map keys. */
#include "checker/walk.h"

#include <stdio.h>
#include <string.h>

#include "cbor/sort.h"
#include "codecs/codecs.h"

// Fault details shared by the shape checks of tag 40 and 1040 arrays, in vx_rule_md_element and
// vx_rule_md_close.
static const char vx_detail_md_kinds[] =
    "a multi-dimensional array is not [dimensions, elements] of the kinds RFC 8746 allows";
static const char vx_detail_md_no_dims[] = "a multi-dimensional array has no dimensions";
static const char vx_detail_md_product[] =
    "the dimensions of a multi-dimensional array do not multiply to its number of elements";

// Sets the fault at pos's offset from the input's start and returns 1, the nonzero result every
// rule here gives once a fault is set; rules return 0 to let the walk go on.
static int vx_rule_fail(vx_check_state *s, vx_status status, const char *detail,
                        const uint8_t *pos)
{
    vx_fault_set(s->fault, status, detail, vx_check_offset(s, pos));
    return 1;
}

int vx_rule_tag_content(vx_check_state *s, uint64_t tag, CborType content,
                        const uint8_t *tag_start)
{
    // Which content the tag takes comes from vx_tag_content_in, whose answer depends on
    // extended_tags. A mismatch is reported as the CBOR error at the tag's own start.
    if (vx_tag_content_fits(vx_tag_content_in(tag, s->opt->extended_tags), (uint8_t) content))
        return 0;
    vx_fault_from_cbor(s->fault, CborErrorInappropriateTagForType, tag_start, s->start);
    return 1;
}

// Only the innermost tag (last_tag) is looked at, so a 40 or 1040 under another tag still makes
// the element a multi-dimensional array. An element directly inside such an array is its
// dimensions when nothing came before it (count 0) and its elements otherwise; deeper elements get
// no role.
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

// f is the frame of the container holding the element, e the element about to be read at it.
int vx_rule_md_element(vx_check_state *s, vx_check_frame *f, vx_check_element *e,
                       CborValue *it)
{
    CborType type = cbor_value_get_type(it);
    switch (f->md_role) {
    case VX_MD_DIMS: {
        // Each dimension must be an untagged unsigned integer. Its value is multiplied into the
        // frame just below f, which holds the multi-dimensional array that owns this dimensions
        // array.
        if (e->n_tags != 0 || type != CborIntegerType || cbor_value_is_negative_integer(it))
            return vx_rule_fail(s, VX_ERR_ARRAY_SHAPE, vx_detail_md_kinds, e->first);
        uint64_t dim = 0;
        cbor_value_get_raw_integer(it, &dim);
        vx_check_frame *md = f - 1;   /* the dimensions' own multi-dimensional array */
        // Worked case: with p = 2^40 and dim = 2^30, p exceeds UINT64_MAX / dim, so the product
        // becomes UINT64_MAX; a later dimension of 0 meets the p == UINT64_MAX test and leaves it
        // there.
        uint64_t p = md->dims_product;
        /* A product that overflowed saturates for good: a later 0 does not
         * bring it back to an element count. */
        if (p == UINT64_MAX || (dim != 0 && p > UINT64_MAX / dim))
            md->dims_product = UINT64_MAX;
        else
            md->dims_product = p * dim;
        return 0;
    }
    // The outer array takes an untagged array first, then either an untagged array or a byte
    // string under exactly one typed-array tag. The latter is marked typed_md, so the date and
    // bignum rules skip it. Anything else, and any third element, is a shape fault.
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
        return vx_rule_fail(s, VX_ERR_ARRAY_SHAPE, vx_detail_md_kinds, e->first);
    default:
        return 0;
    }
}

// Grows the key records to twice the capacity, or to n_keys + more when that is larger: capacity 8
// with 8 keys and 1 more gives 16, capacity 0 with 3 more gives 3. The live records are copied
// into the new R_alloc block; the old one stays until R releases the call's allocations.
void vx_key_reserve(vx_check_state *s, uint64_t more)
{
    uint64_t cap = s->keys_capacity * 2;
    if (cap < s->n_keys + more)
        cap = s->n_keys + more;
    vx_key_record *grown = (vx_key_record *) R_alloc((size_t) cap, sizeof(vx_key_record));
    if (s->n_keys)
        memcpy(grown, s->keys, (size_t) s->n_keys * sizeof(vx_key_record));
    s->keys = grown;
    s->keys_capacity = cap;
}

// Untagged strings need their content only as map keys, for the duplicate check. Tagged text needs
// it under tags 0 and 1004 for the date check, and tagged byte strings under tags 2 and 3 only in
// canonical mode. A typed string of a multi-dimensional array never needs it.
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
    // Only the innermost tag, last_tag, decides which rule applies to a tagged string.
    if (e->n_tags > 0) {
        uint64_t tag = e->last_tag;
        if (!e->typed_md && type == CborTextStringType && (tag == 0 || tag == 1004) &&
            !vx_date_text_ok(tag, (const char *) content, (size_t) length))
            return vx_rule_fail(s, VX_ERR_INVALID_DATE,
                                tag == 0 ? "tag 0 content is not an RFC 3339 date/time"
                                         : "tag 1004 content is not an RFC 3339 full-date",
                                e->last_tag_start);
        // In canonical mode a bignum of 8 bytes or fewer, or one with a leading zero byte, is
        // refused: 9 bytes starting 00 fail, 9 bytes starting 01 pass. A length of 0 is caught by
        // length <= 8 before content[0] is read.
        if (!e->typed_md && s->opt->canonical && type == CborByteStringType &&
            (tag == 2 || tag == 3) && (length <= 8 || content[0] == 0))
            return vx_rule_fail(s, VX_ERR_BIGNUM_NOT_PREFERRED, NULL, e->first);
        // The byte length must be a whole number of elements: 12 bytes under a tag of 4-byte
        // elements give 3, while 10 bytes fail. This rule runs for typed_md strings too.
        if (type == CborByteStringType && vx_typed_array_tag(tag)) {
            uint64_t size = vx_typed_element_size(tag);
            if (length % size != 0)
                return vx_rule_fail(s, VX_ERR_TYPED_ARRAY,
                                    "a typed array's length is not a whole number of elements",
                                    e->first);
            // When the enclosing frame is a multi-dimensional array, this element count is what
            // vx_rule_md_close compares with the dimensions' product.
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

// Turns a scalar key into a comparable record. Integers keep their raw argument and sign, and
// booleans, null and undefined take their simple-value numbers 20 to 23, so they equal the same
// value written as a simple. Other types record nothing and pass.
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
    // Floats of every width are compared as doubles, so 1.5 as a half and 1.5 as a double are one
    // key. Every NaN becomes the single pattern 7ff8000000000000 and so counts as equal, while 0.0
    // and -0.0 differ in their bits and stay distinct.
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

// Records sort by kind first. Among integers every unsigned one comes before every negative one,
// then the raw arguments are compared, so -1 (raw 0) comes before -2 (raw 1). Float bits compare
// as unsigned integers, which is a consistent order but not numeric for negatives. Strings and
// encoded keys compare by vx_key_bytes_order.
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

// Gives callers outside this file the same order.
extern "C" int vx_key_compare(const vx_key_record *a, const vx_key_record *b)
{
    return vx_key_order(a, b);
}

static inline int vx_key_less(const vx_key_record *a, const vx_key_record *b)
{
    return vx_key_order(a, b) < 0;
}

VX_DEFINE_STABLE_SORT(vx_key_sort, vx_key_record, vx_key_less)

/* The order of the keys' encodings, as maps written in canonical form
 * arrive: unsigned integers, negative integers, byte strings, text strings
 * (shorter first, then bytewise), tagged keys and containers (by their whole
 * encoding), simple values, floats. Keys equal here are the same key. */
static inline int vx_key_encoded_rank(const vx_key_record *k)
{
    // Indexed by kind for the kinds other than integers, which rank by their sign alone: 0 when
    // unsigned, 1 when negative.
    static const uint8_t rank[] = {0, 6, 5, 2, 3, 4};
    return k->kind == VX_KEY_INT ? k->negative : rank[k->kind];
}

static inline int vx_key_encoded_order(const vx_key_record *a, const vx_key_record *b)
{
    // When kind or sign differ the ranks decide, and the result is never 0, so such keys are never
    // taken as the same key.
    if (a->kind != b->kind || a->negative != b->negative) {
        int ra = vx_key_encoded_rank(a), rb = vx_key_encoded_rank(b);
        return ra < rb ? -1 : 1;
    }
    switch (a->kind) {
    case VX_KEY_INT:
    case VX_KEY_FLOAT:
    case VX_KEY_SIMPLE:
        return a->value < b->value ? -1 : (a->value > b->value ? 1 : 0);
    case VX_KEY_ENCODED:
        return vx_key_bytes_order(a->bytes, a->length, b->bytes, b->length);
    default:
        // The remaining kinds, byte and text strings, compare shorter first, then bytewise: "b"
        // comes before "aa".
        return vx_key_length_first_order(a->bytes, a->length, b->bytes, b->length);
    }
}

/* Nonzero when the n keys are strictly ascending in either order, and so
 * distinct: one linear pass, with nothing to sort. */
static int vx_keys_ascending(const vx_key_record *k, uint64_t n)
{
    // The canonical order is tried first. Keys written as 10, -1, "a" pass there (unsigned,
    // negative, text) with no sort. A repeated key stops both passes early and gives 0.
    uint64_t i = 1;
    while (i < n && vx_key_encoded_order(&k[i - 1], &k[i]) < 0)
        i++;
    if (i == n)
        return 1;
    i = 1;
    while (i < n && vx_key_order(&k[i - 1], &k[i]) < 0)
        i++;
    return i == n;
}

#if defined(__GNUC__)
#define VX_PREFETCH(p) __builtin_prefetch(p)
#else
#define VX_PREFETCH(p) ((void) 0)
#endif

/* A hash of a key, equal for equal keys. */
static inline uint64_t vx_key_hash(const vx_key_record *k)
{
    // Kind and sign seed the hash, so equal values of different kinds start apart. Scalar kinds
    // mix in their value. Strings mix in their length first, so "ab" and "ab" followed by a zero
    // byte differ even though the zero-padded tail word is the same.
    uint64_t h = ((uint64_t) k->kind << 1 | k->negative) * UINT64_C(0x9e3779b97f4a7c15);
    if (k->kind <= VX_KEY_SIMPLE) {
        h ^= k->value;
    } else {
        const uint8_t *p = k->bytes;
        uint64_t n = k->length, w;
        h ^= n;
        // Eight bytes at a time, then the 0 to 7 remaining bytes are folded in as one zero-padded
        // word; with none left the memcpy copies nothing.
        for (; n >= 8; n -= 8, p += 8) {
            memcpy(&w, p, 8);
            h = (h ^ w) * UINT64_C(0xbf58476d1ce4e5b9);
            h ^= h >> 29;
        }
        w = 0;
        memcpy(&w, p, (size_t) n);
        h ^= w;
    }
    h = (h ^ (h >> 30)) * UINT64_C(0xbf58476d1ce4e5b9);
    h = (h ^ (h >> 27)) * UINT64_C(0x94d049bb133111eb);
    return h ^ (h >> 31);
}

/* Nonzero when the n keys (more than the sort handles in place) are
 * proven distinct through a table of their hashes, without sorting them.
 * 0 when two keys are equal, or when the keys collide so often that the
 * table stops paying (then the sort decides, within its own bound). */
static int vx_keys_distinct(vx_check_state *s, const vx_key_record *k, uint64_t n)
{
    // The table has a power of two slots, at least 64 and at least 2n, so it is at most half full:
    // n = 100 gives 256 slots. It lives in s->table and is reused by later maps when it is large
    // enough.
    uint64_t size = 64;
    while (size < 2 * n)
        size *= 2;
    if (s->table_capacity < size) {
        s->table = (uint64_t *) R_alloc((size_t) size, sizeof(uint64_t));
        s->table_capacity = size;
    }
    // budget bounds the probe steps past occupied slots to 8n in all; once they run out the answer
    // is 0 and the sort decides.
    uint64_t *table = s->table, mask = size - 1, budget = 8 * n;
    memset(table, 0, (size_t) size * sizeof(uint64_t));
    /* The slots are met in no order: the hashes are worked out a few keys
     * ahead, their slots fetched while the keys before them go in. */
    enum { AHEAD = 8 };
    uint64_t ahead[AHEAD];
    for (uint64_t i = 0; i < AHEAD && i < n; i++) {
        ahead[i] = vx_key_hash(&k[i]);
        VX_PREFETCH(&table[ahead[i] & mask]);
    }
    /* A slot holds the high half of the hash and 1 + the key's index. */
    for (uint64_t i = 0; i < n; i++) {
        // A slot packs the hash's high 32 bits with i + 1, so 0 marks an empty slot. i + 1 fits
        // the low half because the caller passes n below UINT32_MAX. The keys themselves are
        // compared only when the high halves match.
        uint64_t h = ahead[i % AHEAD], high = h & UINT64_C(0xffffffff00000000);
        // The hash for key i + AHEAD takes key i's place in the ring of eight, so each hash is
        // computed exactly once.
        if (i + AHEAD < n) {
            uint64_t later = vx_key_hash(&k[i + AHEAD]);
            ahead[i % AHEAD] = later;
            VX_PREFETCH(&table[later & mask]);
        }
        // Linear probing, wrapping round through the mask.
        for (uint64_t at = h & mask;; at = (at + 1) & mask) {
            uint64_t slot = table[at];
            if (slot == 0) {
                table[at] = high | (i + 1);
                break;
            }
            if ((slot & UINT64_C(0xffffffff00000000)) == high &&
                vx_key_order(&k[(slot & 0xffffffffu) - 1], &k[i]) == 0)
                return 0;
            if (budget-- == 0)
                return 0;
        }
    }
    return 1;
}

int vx_rule_map_end(vx_check_state *s, vx_check_frame *f)
{
    // An odd count leaves the last key without a value; the fault points at the map iterator's
    // next byte.
    if (f->count & 1)
        return vx_rule_fail(s, VX_ERR_ODD_MAP, NULL, cbor_value_get_next_byte(&f->iter));
    // This map's keys are the records from key_base to n_keys; each inner map's keys are already
    // gone, because their own map_end resets n_keys to their key_base.
    if (!s->opt->allow_duplicates) {
        vx_key_record *k = s->keys + f->key_base;
        uint64_t n = s->n_keys - f->key_base;
        // Checks run in order of cost. Fewer than two keys cannot repeat, and keys ascending in
        // either order pass in one pass. More than 64 keys, and fewer than UINT32_MAX for the slot
        // packing, may be proven distinct by hashing. Only otherwise are they sorted.
        if (n >= 2 && !vx_keys_ascending(k, n) && !(n > 64 && n < UINT32_MAX && vx_keys_distinct(s, k, n))) {
            /* Sorted by vx_key_order, the first pair of equal neighbours is
             * the duplicate reported. */
            if (n > 16 && s->scratch_capacity < n) {
                // Scratch of at least n records is ensured only above 16 keys, growing by doubling
                // like the key records.
                uint64_t cap = s->scratch_capacity * 2;
                if (cap < n)
                    cap = n;
                s->scratch = (vx_key_record *) R_alloc((size_t) cap, sizeof(vx_key_record));
                s->scratch_capacity = cap;
            }
            // Sorting reorders the records in place; that is harmless because they are dropped
            // right after.
            vx_key_sort(k, n, s->scratch);
            for (uint64_t i = 1; i < n; i++) {
                if (vx_key_order(&k[i - 1], &k[i]) == 0) {
                    // The later of the two equal keys in the input is reported: keys at offsets 3
                    // and 10 report 10.
                    uint64_t at = k[i - 1].offset > k[i].offset ? k[i - 1].offset : k[i].offset;
                    vx_fault_set(s->fault, VX_ERR_DUPLICATE_KEY, NULL, (double) at);
                    return 1;
                }
            }
        }
        // Drops this map's keys, so the enclosing map's records end again at its own top.
        s->n_keys = f->key_base;
    }
    return 0;
}

// g is the frame being closed, outer the frame that holds it.
int vx_rule_md_close(vx_check_state *s, vx_check_frame *g, vx_check_frame *outer)
{
    switch (g->md_role) {
    // An empty dimensions array is a fault; otherwise the outer array learns that its dimensions
    // are complete.
    case VX_MD_DIMS:
        if (g->count == 0)
            return vx_rule_fail(s, VX_ERR_ARRAY_SHAPE, vx_detail_md_no_dims,
                                cbor_value_get_next_byte(&g->iter));
        outer->dims_done = 1;
        return 0;
    // The elements array's count becomes the outer array's element count, as a typed byte string
    // sets it in vx_rule_string.
    case VX_MD_ELEMENTS:
        outer->element_count = g->count;
        outer->elements_known = 1;
        return 0;
    case VX_MD_ARRAY:
        // The outer array needs exactly two elements, both recorded, with a matching product:
        // dimensions [2, 3] pass with 6 elements and fail with 5.
        if (g->count != 2 || !g->dims_done || !g->elements_known ||
            g->dims_product != g->element_count)
            return vx_rule_fail(s, VX_ERR_ARRAY_SHAPE, vx_detail_md_product,
                                cbor_value_get_next_byte(&g->iter));
        return 0;
    default:
        return 0;
    }
}

/* ---- extended_tags ---- */

/* Answers of the look-ahead at a tag's content: the content is fine, it is
 * not what the tag takes, or the bytes themselves are bad, which the walk
 * reports where it meets them. */
enum { VX_AHEAD_OK = 0, VX_AHEAD_BAD = 1, VX_AHEAD_MALFORMED = 2 };

/* A bignum (tag 2, or 3 when `negative_ok`) on a byte string, at `it`; with
 * `nonzero` its magnitude must not be 0. Leaves `it` after the item. */
static int vx_ahead_bignum(CborValue *it, int negative_ok, int nonzero)
{
    // A tag other than 2 (or 3 when allowed), or a content that is not a byte string, is BAD.
    // Bytes the parser rejects give MALFORMED, which no rule turns into a fault of its own.
    CborTag tag = 0;
    cbor_value_get_tag(it, &tag);
    if (tag != 2 && !(negative_ok && tag == 3))
        return VX_AHEAD_BAD;
    if (cbor_value_advance_fixed(it) != CborNoError)
        return VX_AHEAD_MALFORMED;
    if (cbor_value_get_type(it) != CborByteStringType)
        return VX_AHEAD_BAD;
    if (_cbor_value_begin_string_iteration(it) != CborNoError)
        return VX_AHEAD_MALFORMED;
    // zero stays 1 only while every byte read is 0, across all chunks, and an empty string counts
    // as zero. The scan stops at the first nonzero byte, but the chunks are still consumed so it
    // ends after the item.
    int zero = 1;
    for (;;) {
        const void *chunk;
        size_t len;
        CborError err = _cbor_value_get_string_chunk(it, &chunk, &len, it);
        if (err == CborErrorNoMoreStringChunks)
            break;
        if (err != CborNoError)
            return VX_AHEAD_MALFORMED;
        for (size_t i = 0; i < len && zero; i++)
            zero = ((const uint8_t *) chunk)[i] == 0;
    }
    if (_cbor_value_finish_string_iteration(it) != CborNoError)
        return VX_AHEAD_MALFORMED;
    return nonzero && zero ? VX_AHEAD_BAD : VX_AHEAD_OK;
}

/* One element of a pair: an integer (unsigned only with `unsigned_only`,
 * non-zero with `nonzero`) or, with `bignum`, a bignum. */
static int vx_ahead_number(CborValue *it, int bignum, int unsigned_only, int nonzero)
{
    // With nonzero only the unsigned 0 fails. A negative integer with raw argument 0 is -1 and
    // passes.
    CborType t = cbor_value_get_type(it);
    if (t == CborIntegerType) {
        uint64_t v = 0;
        cbor_value_get_raw_integer(it, &v);
        if ((unsigned_only && cbor_value_is_negative_integer(it)) ||
            (nonzero && v == 0 && !cbor_value_is_negative_integer(it)))
            return VX_AHEAD_BAD;
        return cbor_value_advance_fixed(it) == CborNoError ? VX_AHEAD_OK : VX_AHEAD_MALFORMED;
    }
    // A tag is accepted only where a bignum may stand, and tag 3 only when unsigned_only is off.
    if (t == CborTagType && bignum)
        return vx_ahead_bignum(it, !unsigned_only, nonzero);
    return VX_AHEAD_BAD;
}

/* The two-element arrays of tags 4, 5 and 30. */
static int vx_ahead_pair(const CborValue *content, int rational)
{
    // Reads a copy entered from the content, so the content's own iterator does not move.
    CborValue el;
    if (cbor_value_enter_container(content, &el) != CborNoError)
        return VX_AHEAD_MALFORMED;
    // Tags 4 and 5 take an integer exponent, then an integer or a bignum of either sign. Tag 30
    // takes any integer or bignum, then an unsigned nonzero integer or a tag 2 bignum: [1, 0] is
    // BAD, while [-2, 27315] under tag 4 is OK.
    for (int i = 0; i < 2; i++) {
        if (cbor_value_at_end(&el))
            return VX_AHEAD_BAD;
        /* Decimal fractions and bigfloats: integer exponent, integer or bignum
         * mantissa. Rationals: integer or bignum numerator, non-zero unsigned
         * integer or bignum denominator. */
        int r = rational ? vx_ahead_number(&el, 1, i == 1, i == 1)
                         : vx_ahead_number(&el, i == 1, 0, 0);
        if (r != VX_AHEAD_OK)
            return r;
    }
    // A third element makes the pair BAD.
    return cbor_value_at_end(&el) ? VX_AHEAD_OK : VX_AHEAD_BAD;
}

/* A reference that names nothing, or a shared value that contains itself:
 * no value stands there. */
static int vx_rule_reference_fail(vx_check_state *s, const char *detail, const uint8_t *at)
{
    // Both reference faults are reported as an improper value at the tag's start.
    return vx_rule_fail(s, VX_STATUS_CborErrorImproperValue, detail, at);
}

/* The index under tag 25 or 29, which an integer holds: 0 when it is
 * negative. */
static int vx_index_of(const CborValue *it, uint64_t *n)
{
    // n receives the raw argument even when the integer is negative; only the return value says
    // whether it is an index.
    cbor_value_get_raw_integer(it, n);
    return !cbor_value_is_negative_integer(it);
}

// Appends a link to the plan, growing the block when full, and returns it unfilled; callers set
// its fields. It reads s->plan, so callers check that first.
static vx_plan_link *vx_link_push(vx_check_state *s)
{
    vx_plan *p = s->plan;
    if (p->n_links == p->links_capacity)
        p->links = (vx_plan_link *) vx_grow_block(p->links, p->n_links, &p->links_capacity,
                                                  sizeof(vx_plan_link));
    return &p->links[p->n_links++];
}

// it is the content after the tag and is only read, never moved. Reference rules return their
// fault at once, while content mismatches set bad and are reported at the end.
int vx_rule_extended_tag(vx_check_state *s, vx_check_element *e, uint64_t tag,
                         const CborValue *it, const uint8_t *tag_start)
{
    const char *bad = NULL;
    switch (vx_tag_meaning_of(tag)) {
    case VX_MEANING_DECIMAL:
    case VX_MEANING_BIGFLOAT:
    case VX_MEANING_RATIONAL: {
        int rational = tag == 30;
        // Only BAD content is a fault here; MALFORMED is left for the walk to meet.
        if (vx_ahead_pair(it, rational) == VX_AHEAD_BAD)
            bad = rational ? "tag 30 content is not [integer or bignum, non-zero unsigned "
                             "integer or bignum]"
                           : tag == 4 ? "tag 4 content is not [integer exponent, integer or "
                                        "bignum mantissa]"
                                      : "tag 5 content is not [integer exponent, integer or "
                                        "bignum mantissa]";
        break;
    }
    case VX_MEANING_UUID: {
        size_t len = 0;
        // A content whose length cannot be computed gives no fault here; any other length than 16
        // does.
        if (cbor_value_calculate_string_length(it, &len) == CborNoError && len != 16)
            bad = "tag 37 content is not a 16-byte UUID";
        break;
    }
    case VX_MEANING_NAMESPACE:
        // A namespace's base is the number of entries so far, so its string references count from
        // 0 at that point; e->ns_opened counts the namespaces this element opened.
        if (s->n_ns == s->ns_capacity)
            s->ns_base = (uint64_t *) vx_grow_block(s->ns_base, s->n_ns, &s->ns_capacity,
                                                    sizeof(uint64_t));
        s->ns_base[s->n_ns++] = s->n_entries;
        e->ns_opened++;
        break;
    // Each tag 28 gets the next mark number, and its offset goes into the plan when there is one.
    // open_marks takes the numbers in increasing order, which vx_sorted_find relies on.
    case VX_MEANING_SHAREABLE:
        if (s->plan) {
            vx_plan *p = s->plan;
            if (p->n_marks == p->marks_capacity)
                p->marks = (uint64_t *) vx_grow_block(p->marks, p->n_marks, &p->marks_capacity,
                                                      sizeof(uint64_t));
            p->marks[p->n_marks++] = (uint64_t) (tag_start - s->start);
        }
        if (s->n_open_marks == s->open_marks_capacity)
            s->open_marks = (uint64_t *) vx_grow_block(s->open_marks, s->n_open_marks,
                                                       &s->open_marks_capacity, sizeof(uint64_t));
        s->open_marks[s->n_open_marks++] = s->mark_count;
        e->marks_opened++;
        s->mark_count++;
        break;
    case VX_MEANING_SHAREDREF: {
        uint64_t n = 0;
        if (!vx_index_of(it, &n)) {
            bad = "tag 29 content is not an unsigned integer";
            break;
        }
        // References count from item_mark_base: with 3 marks since that base, n = 0, 1 or 2 are
        // valid and n = 3 fails.
        if (n >= s->mark_count - s->item_mark_base) {
            char *detail = R_alloc(128, 1);
            snprintf(detail, 128,
                     "a shared value reference (tag 29) names value %llu, beyond the %llu "
                     "marked (tag 28) before it",
                     (unsigned long long) n,
                     (unsigned long long) (s->mark_count - s->item_mark_base));
            return vx_rule_reference_fail(s, detail, tag_start);
        }
        // A mark still open means the reference lies inside the value it names: with base 0,
        // 28([29(0)]) names its own array.
        if (vx_sorted_find(s->open_marks, s->n_open_marks, s->item_mark_base + n) >= 0) {
            char *detail = R_alloc(160, 1);
            snprintf(detail, 160,
                     "a shared value reference (tag 29) names value %llu, which contains it "
                     "(a cycle, which R values cannot hold)",
                     (unsigned long long) n);
            return vx_rule_reference_fail(s, detail, tag_start);
        }
        // The link holds the reference's offset and the absolute mark it names, with every other
        // field zeroed.
        if (s->plan) {
            vx_plan_link *l = vx_link_push(s);
            memset(l, 0, sizeof *l);
            l->offset = (uint64_t) (tag_start - s->start);
            l->target = s->item_mark_base + n;
            l->kind = VX_LINK_SHARED;
        }
        break;
    }
    case VX_MEANING_STRINGREF: {
        uint64_t n = 0;
        if (!vx_index_of(it, &n)) {
            bad = "tag 25 content is not an unsigned integer";
            break;
        }
        // Without a namespace there is no table to look in; the top of ns_base is the innermost
        // one.
        if (s->n_ns == 0)
            return vx_rule_reference_fail(
                s, "a string reference (tag 25) stands outside any namespace (tag 256)",
                tag_start);
        uint64_t base = s->ns_base[s->n_ns - 1];
        // For a namespace with base 5 and 8 entries so far, n = 0, 1 or 2 are valid.
        if (n >= s->n_entries - base) {
            char *detail = R_alloc(128, 1);
            snprintf(detail, 128,
                     "a string reference (tag 25) names string %llu, beyond the %llu of "
                     "its namespace (tag 256)",
                     (unsigned long long) n, (unsigned long long) (s->n_entries - base));
            return vx_rule_reference_fail(s, detail, tag_start);
        }
        const vx_plan_link *entry = &s->entries[base + n];
        /* A reference used as a map key is compared by its string's bytes:
         * what all references stand for is bounded as the decoder bounds it,
         * so that neither reads far more than the input. */
        s->expanded += entry->length / VX_EXPAND_BYTES;
        // Each reference adds its string's length divided by 8, so strings under 8 bytes add
        // nothing. The total is held to vx_expand_limit: a 1000-byte input allows 16000 + 2^24 =
        // 16793216 units.
        if (s->expanded > vx_expand_limit((size_t) (s->end - s->start))) {
            char *detail = R_alloc(160, 1);
            snprintf(detail, 160,
                     "string references (tag 25) stand for more than %.0f items "
                     "(16 per input byte plus 2^24)",
                     (double) vx_expand_limit((size_t) (s->end - s->start)));
            vx_fault_set(s->fault, VX_STATUS_CborErrorDataTooLarge, detail,
                         vx_check_offset(s, tag_start));
            return 1;
        }
        if (s->plan) {
            // The plan's link is a copy of the entry, with the reference's own offset in place of
            // the entry's 0.
            vx_plan_link *l = vx_link_push(s);
            *l = *entry;
            l->offset = (uint64_t) (tag_start - s->start);
        }
        // e->ref points at the entry only when e->n_tags is 1.
        if (e->n_tags == 1)
            e->ref = entry;
        break;
    }
    default:
        break;
    }
    // A content that is not what the tag takes is reported at the tag's start, with the detail
    // chosen above.
    if (bad) {
        vx_fault_set(s->fault, VX_STATUS_CborErrorInappropriateTagForType, bad,
                     vx_check_offset(s, tag_start));
        return 1;
    }
    return 0;
}

// Reads the innermost namespace's base, so a namespace must be open (n_ns above 0). A string
// shorter than vx_stringref_min_length for the table's current size gets no entry and no index.
void vx_rule_string_entry(vx_check_state *s, CborType type, const uint8_t *content,
                          uint64_t length)
{
    uint64_t size = s->n_entries - s->ns_base[s->n_ns - 1];
    if (length < vx_stringref_min_length(size))
        return;
    if (s->n_entries == s->entries_capacity)
        s->entries = (vx_plan_link *) vx_grow_block(s->entries, s->n_entries,
                                                    &s->entries_capacity, sizeof(vx_plan_link));
    vx_plan_link *l = &s->entries[s->n_entries++];
    l->offset = 0;
    l->bytes = content;
    l->length = length;
    // target numbers every entry recorded so far in order of appearance, and the plan's n_entries
    // follows that count.
    l->target = s->entry_count++;
    l->kind = type == CborTextStringType ? VX_LINK_TEXT : VX_LINK_BYTES;
    if (s->plan)
        s->plan->n_entries = s->entry_count;
}
