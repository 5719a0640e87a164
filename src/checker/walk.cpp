/* The validating walk. Iterative, with an explicit stack of open containers,
 * so nesting never deepens the native stack. */
#include "checker/walk.h"

#include <string.h>

#include "codecs/codecs.h"

static int vx_fail_cbor(vx_check_state *s, CborError err, const uint8_t *pos)
{
    vx_fault_from_cbor(s->fault, err, pos, s->start);
    return 1;
}

static int vx_fail_depth(vx_check_state *s, const uint8_t *pos)
{
    vx_fault_set(s->fault, VX_ERR_DEPTH_LIMIT, NULL, vx_check_offset(s, pos));
    s->fault->limit = "max_depth";
    s->fault->limit_value = (double) s->opt->max_depth;
    return 1;
}

static inline int vx_count_item(vx_check_state *s, const uint8_t *pos)
{
    s->items++;
    if (s->items > s->opt->max_items) {
        vx_fault_set(s->fault, VX_ERR_ITEM_LIMIT, NULL, vx_check_offset(s, pos));
        s->fault->limit = "max_items";
        s->fault->limit_value = (double) s->opt->max_items;
        return 1;
    }
    if ((s->items & 0xffff) == 0)
        R_CheckUserInterrupt();
    return 0;
}

static inline int vx_is_fixed_scalar(CborType t)
{
    return t == CborIntegerType || (t >= CborSimpleType && t != CborInvalidType);
}

/* Runs of untagged scalars are the bulk of most documents: read them with
 * nothing but the item count. Keys and elements of multi-dimensional arrays
 * go through the full element step. */
/* The size of the plain scalar at p when it is whole before `end`; 0 for
 * anything else, which the iterator then reads (and reports, when it is bad). */
static inline size_t vx_plain_scalar_size(const uint8_t *p, const uint8_t *end)
{
    if (p >= end)
        return 0;
    size_t size = vx_cbor_plain_sizes[*p];
    return size <= (size_t) (end - p) ? size : 0;
}

/* Moves p past at most `n` plain scalars and returns how many; *last is the
 * start of the last one. While nine bytes remain every head is whole, so the
 * loop checks the end only near it; an element with the head byte of the one
 * before has its size, which keeps a run of one kind (doubles, say) from
 * waiting on a table load per element. */
static inline uint32_t vx_skip_plain(const uint8_t **pp, const uint8_t *end, uint32_t n,
                                     const uint8_t **last)
{
    const uint8_t *p = *pp;
    const uint8_t *safe = end - p > 9 ? end - 8 : p;
    uint32_t k = 0;
    uint8_t b0 = 0;
    size_t size0 = vx_cbor_plain_sizes[0];
    while (k < n && p < safe) {
#ifdef VX_SMALL_INT_WORDS
        if (n - k >= 8 && *p <= 0x18) {
            unsigned used;
            unsigned heads = vx_small_int_heads(p, &used);
            if (heads) {
                *last = p + (31 - __builtin_clz(heads));
                p += used;
                k += vx_small_int_table.ones[heads];
                continue;
            }
        }
#endif
        uint8_t b = *p;
        if (b <= 0x18) {
            /* small integers in a mix of one and two bytes: no branch on which */
            *last = p;
            p += 1 + (b == 0x18);
            k++;
            continue;
        }
        if (b == 0xfb && n - k >= 4 && end - p >= 36 && vx_cbor_four_heads_are(p, 9, 0xfb, 0xff)) {
            /* doubles, four heads at a time */
            *last = p + 27;
            p += 36;
            k += 4;
            continue;
        }
        if (b != b0) {
            size_t size = vx_cbor_plain_sizes[b];
            if (size == 0)
                break;
            b0 = b;
            size0 = size;
        }
        *last = p;
        p += size0;
        k++;
    }
    while (k < n) {
        size_t size = vx_plain_scalar_size(p, end);
        if (size == 0)
            break;
        *last = p;
        p += size;
        k++;
    }
    *pp = p;
    return k;
}

static uint64_t vx_plan_append(vx_plan *plan);

/* Leaves: small untagged definite-length containers of plain items, read
 * with no frame. The bytes are scanned first, with nothing recorded; only a
 * leaf that the depth and item limits allow whole is then counted and given
 * its plan entries at once, as opening and closing its frames would. Anything
 * else, a leaf the limits stop included, is left to the element step, which
 * reads it (and reports it, when it is bad) as before. */

/* The length of the small container at p of major type `major` (4 or 5) and
 * where its first element starts; NULL when it is not one. */
static inline const uint8_t *vx_leaf_head(const uint8_t *p, const uint8_t *end, unsigned major,
                                          uint32_t *n)
{
    uint8_t b = *p;
    if ((unsigned) (b >> 5) != major)
        return NULL;
    unsigned ai = b & 0x1fu;
    if (ai < 24) {
        *n = ai;
        return p + 1;
    }
    if (ai == 24 && end - p >= 2) {
        *n = p[1];
        return p + 2;
    }
    return NULL;
}

/* The end of an array of at most 255 plain scalars at p, NULL for anything
 * else; *n is its length. */
static inline const uint8_t *vx_leaf_array_scan(const uint8_t *p, const uint8_t *end, uint32_t *n)
{
    const uint8_t *q = vx_leaf_head(p, end, 4, n);
    if (q == NULL)
        return NULL;
    if (*n < 8) {
        /* pairs and triples of numbers, mostly: too short for the run loop */
        for (uint32_t i = 0; i < *n; i++) {
            size_t size = vx_plain_scalar_size(q, end);
            if (size == 0)
                return NULL;
            q += size;
        }
        return q;
    }
    const uint8_t *last = NULL;
    if (vx_skip_plain(&q, end, *n, &last) != *n)
        return NULL;
    return q;
}

/* The payload of a definite string of fewer than 256 bytes at q, of major
 * type `major`, whole before the end and valid UTF-8 when it is text; NULL
 * for anything else. *after is the byte after it. */
static inline const uint8_t *vx_leaf_string(const uint8_t *q, const uint8_t *end, unsigned major,
                                            uint32_t *len, const uint8_t **after)
{
    const uint8_t *payload = vx_leaf_head(q, end, major, len);
    if (payload == NULL || *len > (uint64_t) (end - payload))
        return NULL;
    if (major == 3 && !vx_cbor_utf8_valid(payload, *len))
        return NULL;
    *after = payload + *len;
    return payload;
}

/* The end of a date (tag 0 or 1004 on its text, 1 on a number, 100 on an
 * integer) at q whose content passes the tag's rules, NULL for anything else
 * (any other tag included). */
static inline const uint8_t *vx_leaf_date(const vx_check_state *s, const uint8_t *q,
                                          const uint8_t *end)
{
    if (vx_cbor_head_size(*q) > (size_t) (end - q))
        return NULL;
    int major;
    uint64_t tag;
    const uint8_t *c = q + vx_cbor_read_head(q, &major, &tag);
    if ((tag != 0 && tag != 1 && tag != 100 && tag != 1004) || c >= end ||
        !vx_tag_content_fits(vx_tag_content_in(tag, s->opt->extended_tags), *c))
        return NULL;
    if (tag == 1 || tag == 100) {
        size_t size = vx_plain_scalar_size(c, end);
        return size == 0 ? NULL : c + size;
    }
    uint32_t len;
    const uint8_t *after;
    const uint8_t *text = vx_leaf_string(c, end, 3, &len, &after);
    if (text == NULL || !vx_date_text_ok(tag, (const char *) text, len))
        return NULL;
    return after;
}

/* Whether the encoded key at q is the one at the same place in the last
 * leaf map read: then it is proven text, distinct from the keys before it
 * when those matched too. */
static inline int vx_leaf_same_key(const vx_check_state *s, uint32_t i, const uint8_t *q,
                                   const uint8_t *end)
{
    if (i >= s->n_leaf_keys)
        return 0;
    uint32_t size = s->leaf_key_sizes[i];
    if (size > (uint64_t) (end - q))
        return 0;
    const uint8_t *k = s->leaf_keys[i];
    for (uint32_t j = 0; j < size; j++)
        if (k[j] != q[j])
            return 0;
    return 1;
}

/* The end of a map of at most VX_LEAF_MAP_PAIRS pairs at p whose keys are
 * distinct text and whose values are plain scalars, strings, leaf arrays or,
 * with `dates`, dates; NULL for anything else. *items counts its items,
 * *arrays its arrays, whose lengths go to `lengths`. The keys of a map read
 * whole are kept: the next map's keys, when they are the same bytes in the
 * same places (the rows of a table), are not proven again. */
static inline const uint8_t *vx_leaf_map_scan(vx_check_state *s, const uint8_t *p,
                                              const uint8_t *end, int dates, uint32_t *pairs,
                                              uint64_t *items, uint32_t *arrays,
                                              uint32_t lengths[VX_LEAF_MAP_PAIRS])
{
    uint32_t n;
    const uint8_t *q = vx_leaf_head(p, end, 5, &n);
    if (q == NULL || n > VX_LEAF_MAP_PAIRS)
        return NULL;
    *pairs = n;
    const uint8_t *keys[VX_LEAF_MAP_PAIRS];
    uint32_t key_lengths[VX_LEAF_MAP_PAIRS];
    const uint8_t *key_heads[VX_LEAF_MAP_PAIRS];
    uint32_t key_sizes[VX_LEAF_MAP_PAIRS];
    int same = 1;   /* every key so far is the last map's at its place */
    *items = 1 + 2 * (uint64_t) n;
    *arrays = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (q >= end)
            return NULL;
        key_heads[i] = q;
        const uint8_t *key;
        same = same && vx_leaf_same_key(s, i, q, end);
        if (same) {
            key = vx_leaf_head(q, end, 3, &key_lengths[i]);
            q = key + key_lengths[i];
        } else {
            key = vx_leaf_string(q, end, 3, &key_lengths[i], &q);
            if (key == NULL)
                return NULL;
            for (uint32_t j = 0; j < i; j++)
                if (key_lengths[j] == key_lengths[i] && memcmp(keys[j], key, key_lengths[i]) == 0)
                    return NULL;
        }
        keys[i] = key;
        key_sizes[i] = (uint32_t) (q - key_heads[i]);
        if (q >= end)
            return NULL;
        unsigned major = *q >> 5;
        size_t size = vx_plain_scalar_size(q, end);
        uint32_t len;
        if (size != 0) {
            q += size;
        } else if (major == 2 || major == 3) {
            if (vx_leaf_string(q, end, major, &len, &q) == NULL)
                return NULL;
        } else if (major == 6) {
            if (!dates || (q = vx_leaf_date(s, q, end)) == NULL)
                return NULL;
            (*items)++;
        } else if ((q = vx_leaf_array_scan(q, end, &len)) != NULL) {
            lengths[(*arrays)++] = len;
            *items += len;
        } else {
            return NULL;
        }
    }
    if (!same || n != s->n_leaf_keys) {
        memcpy(s->leaf_keys, key_heads, n * sizeof key_heads[0]);
        memcpy(s->leaf_key_sizes, key_sizes, n * sizeof key_sizes[0]);
        s->n_leaf_keys = n;
    }
    return q;
}

/* Counts a leaf's items and writes its plan entries: the container's own,
 * then those of the arrays in it. */
static inline void vx_leaf_commit(vx_check_state *s, uint64_t items, uint32_t n,
                                  const uint32_t *lengths, uint32_t arrays)
{
    uint64_t before = s->items;
    s->items += items;
    if ((before ^ s->items) >> 16)
        R_CheckUserInterrupt();
    if (s->plan) {
        *vx_plan_count(s->plan, vx_plan_append(s->plan)) = n;
        for (uint32_t i = 0; i < arrays; i++)
            *vx_plan_count(s->plan, vx_plan_append(s->plan)) = lengths[i];
    }
}

/* Reads the leaf at p, an element of an array or a map's value; returns the
 * byte after it, or NULL when it is not a leaf the limits allow. */
static inline const uint8_t *vx_leaf(vx_check_state *s, const uint8_t *p)
{
    if (p >= s->end || s->depth >= s->opt->max_depth)
        return NULL;
    uint64_t allowed = s->opt->max_items - s->items;
    uint32_t n;
    if ((*p >> 5) == 4) {
        const uint8_t *after = vx_leaf_array_scan(p, s->end, &n);
        if (after == NULL || allowed <= n)
            return NULL;
        vx_leaf_commit(s, 1 + (uint64_t) n, n, NULL, 0);
        return after;
    }
    uint64_t items;
    uint32_t arrays, lengths[VX_LEAF_MAP_PAIRS];
    if ((*p >> 5) != 5 || s->n_ns > 0)
        return NULL;
    /* the arrays and tags of its values are one level below the map's */
    int below = s->depth + 1 < s->opt->max_depth;
    const uint8_t *after = vx_leaf_map_scan(s, p, s->end, below, &n, &items, &arrays, lengths);
    if (after == NULL || allowed < items || (arrays > 0 && !below))
        return NULL;
    vx_leaf_commit(s, items, n, lengths, arrays);
    return after;
}

/* In a definite-length array, a run of plain scalars and leaves is read
 * straight from the bytes, then the iterator is moved past it in one step.
 * The items the limit still allows bound the run; interrupts are checked
 * between blocks at the same counts as item by item. */
static int vx_check_array_run(vx_check_state *s, vx_check_frame *f)
{
    CborValue *it = &f->iter;
    if (it->remaining == UINT32_MAX || it->remaining == 0)
        return 0;
    const uint8_t *p = cbor_value_get_next_byte(it);
    const uint8_t *last = NULL;
    uint32_t remaining = it->remaining;
    uint32_t k = 0;
    for (;;) {
        uint64_t allowed = s->opt->max_items - s->items;
        uint32_t left = (uint64_t) (remaining - k) < allowed ? remaining - k : (uint32_t) allowed;
        if (left == 0)
            break;
        uint64_t to_check = 0x10000 - (s->items & 0xffff);
        uint32_t block = (uint64_t) left < to_check ? left : (uint32_t) to_check;
        uint32_t got = p < s->end && vx_cbor_plain_sizes[*p] == 0
                           ? 0 : vx_skip_plain(&p, s->end, block, &last);
        k += got;
        s->items += got;
        if ((s->items & 0xffff) == 0 && got > 0)
            R_CheckUserInterrupt();
        if (got == block)
            continue;
        const uint8_t *after = vx_leaf(s, p);
        if (after == NULL)
            break;
        last = p;
        p = after;
        k++;
    }
    /* An element beyond the limit is counted, and refused, by the caller's
     * element loop. */
    if (k == 0)
        return 0;
    f->element_start = last;
    f->count += k;
    CborError err = cbor_value_skip_read_elements(it, p, k);
    if (err != CborNoError)
        return vx_fail_cbor(s, err, cbor_value_get_next_byte(it));
    return 0;
}

static int vx_check_scalar_run(vx_check_state *s, vx_check_frame *f)
{
    CborValue *it = &f->iter;
    int keys = !s->opt->allow_duplicates && f->type == CborMapType;
    if (f->type == CborArrayType && vx_check_array_run(s, f))
        return 1;
    while (!cbor_value_at_end(it)) {
        if (!vx_is_fixed_scalar(cbor_value_get_type(it)) || (keys && (f->count & 1) == 0))
            return 0;
        const uint8_t *pos = cbor_value_get_next_byte(it);
        if (vx_count_item(s, pos))
            return 1;
        f->element_start = pos;
        CborError err = cbor_value_advance_fixed(it);
        if (err != CborNoError)
            return vx_fail_cbor(s, err, cbor_value_get_next_byte(it));
        f->count++;
    }
    return 0;
}

/* The payload of the definite-length string at `it` when it lies whole
 * before the end, NULL otherwise (the chunk reader then reports the fault). */
static inline const uint8_t *vx_string_payload(const vx_check_state *s, const CborValue *it,
                                               uint64_t *len)
{
    if (!cbor_value_is_length_known(it))
        return NULL;
    const uint8_t *p = cbor_value_get_next_byte(it);
    const uint8_t *payload = p + vx_cbor_head_size(*p);
    uint64_t n = _cbor_value_extract_int64_helper(it);
    if (n > (uint64_t) (s->end - payload))
        return NULL;
    *len = n;
    return payload;
}

/* Checks the text of a payload read straight from the bytes, then moves the
 * iterator past it. */
static inline int vx_pass_payload(vx_check_state *s, CborValue *it, CborType type,
                                  const uint8_t *payload, uint64_t len)
{
    if (type == CborTextStringType && vx_rule_utf8_chunk(s, payload, (size_t) len))
        return 1;
    CborError err = cbor_value_skip_read_string(it, payload + len);
    if (err != CborNoError)
        return vx_fail_cbor(s, err, cbor_value_get_next_byte(it));
    return 0;
}

/* In a map, a run of untagged plain scalars and definite-length strings,
 * keys or values, is read here with no element step for each: these are
 * most of the pairs of a document. Anything else is left to the step. */
static int vx_check_map_run(vx_check_state *s, vx_check_frame *f)
{
    CborValue *it = &f->iter;
    int keys = !s->opt->allow_duplicates;
    while (!cbor_value_at_end(it)) {
        CborType type = cbor_value_get_type(it);
        const uint8_t *pos = cbor_value_get_next_byte(it);
        const uint8_t *after;
        int is_key = keys && (f->count & 1) == 0;
        if (type == CborTextStringType || type == CborByteStringType) {
            uint64_t len;
            const uint8_t *payload = vx_string_payload(s, it, &len);
            if (payload == NULL)
                return 0;
            if (vx_count_item(s, pos))
                return 1;
            f->element_start = pos;
            if (vx_pass_payload(s, it, type, payload, len))
                return 1;
            if (is_key)
                vx_key_push(s, type == CborTextStringType ? VX_KEY_TEXT : VX_KEY_BYTES, payload,
                            len, 0, 0, pos);
            if (s->n_ns > 0)
                vx_rule_string_entry(s, type, payload, len);
        } else if (type == CborIntegerType || (!is_key && vx_is_fixed_scalar(type))) {
            if (vx_count_item(s, pos))
                return 1;
            f->element_start = pos;
            if (is_key) {
                uint64_t value = 0;
                cbor_value_get_raw_integer(it, &value);
                vx_key_push(s, VX_KEY_INT, NULL, 0, value, cbor_value_is_negative_integer(it), pos);
            }
            CborError err = cbor_value_advance_fixed(it);
            if (err != CborNoError)
                return vx_fail_cbor(s, err, cbor_value_get_next_byte(it));
        } else if ((type == CborArrayType || type == CborMapType) && !is_key &&
                   (after = vx_leaf(s, pos)) != NULL) {
            /* the map's iterator steps past the leaf as past a container left */
            f->element_start = pos;
            CborValue leaf = *it;
            leaf.ptr = after;
            leaf.flags = 0;
            CborError err = cbor_value_leave_container(it, &leaf);
            if (err != CborNoError)
                return vx_fail_cbor(s, err, cbor_value_get_next_byte(it));
        } else {
            return 0;
        }
        f->count++;
    }
    return 0;
}

static uint64_t vx_plan_append(vx_plan *plan)
{
    if (plan->n_counts == plan->capacity) {
        int k = 1; /* block 0 is the record's own */
        while (k < VX_PLAN_BLOCKS && plan->blocks[k] != NULL)
            k++;
        uint64_t size = (uint64_t) VX_PLAN_FIRST << k;
        plan->blocks[k] = (uint64_t *) R_alloc((size_t) size, sizeof(uint64_t));
        plan->capacity += size;
    }
    *vx_plan_count(plan, plan->n_counts) = 0;
    return plan->n_counts++;
}

/* Opens a frame for the array or map at `it`. */
static int vx_open_frame(vx_check_state *s, CborValue *it, vx_check_element *e,
                         CborType type)
{
    if (s->depth >= s->opt->max_depth)
        return vx_fail_depth(s, e->first);
    if (cbor_value_is_length_known(it)) {
        size_t declared = 0;
        if (type == CborArrayType)
            cbor_value_get_array_length(it, &declared);
        else
            cbor_value_get_map_length(it, &declared);
        uint64_t room = (uint64_t) (s->end - e->first);
        if (type == CborMapType)
            room /= 2;
        if (room < (uint64_t) declared) {
            /* Input that may go on is walked as far as it goes. */
            if (!s->open_ended)
                return vx_fail_cbor(s, CborErrorUnexpectedEOF, e->first);
        } else if (type == CborMapType && !s->opt->allow_duplicates &&
                   s->keys_capacity - s->n_keys < (uint64_t) declared) {
            /* Room for the keys of a large map at once, rather than by
             * doubling; the check above keeps it in proportion to the input. */
            vx_key_reserve(s, declared);
        }
    }
    vx_check_frame *g = &s->frames[s->n_frames];
    memset(g, 0, sizeof *g);
    g->tag_count = e->n_tags;
    g->ns_opened = e->ns_opened;
    g->marks_opened = e->marks_opened;
    g->type = (uint8_t) type;
    g->key_base = s->n_keys;
    g->md_role = vx_rule_md_role(s, e);
    if (g->md_role == VX_MD_ARRAY)
        g->dims_product = 1;
    if (s->plan)
        g->plan_index = vx_plan_append(s->plan);
    CborError err = cbor_value_enter_container(it, &g->iter);
    if (err != CborNoError)
        return vx_fail_cbor(s, err, cbor_value_get_next_byte(&g->iter));
    s->n_frames++;
    s->depth++;
    return 0;
}

/* Reads a byte or text string chunk by chunk, then applies the string rules. */
static int vx_check_string(vx_check_state *s, CborValue *it, vx_check_element *e,
                           CborType type)
{
    uint64_t len;
    const uint8_t *payload = vx_string_payload(s, it, &len);
    if (payload) {
        if (vx_pass_payload(s, it, type, payload, len) || vx_rule_string(s, e, type, payload, len))
            return 1;
        if (s->n_ns > 0)
            vx_rule_string_entry(s, type, payload, len);
        return 0;
    }
    CborValue copy = *it;
    int indefinite = !cbor_value_is_length_known(it);
    const uint8_t *first_chunk = NULL;
    uint64_t n_chunks = 0, total = 0;
    CborError err = _cbor_value_begin_string_iteration(it);
    if (err != CborNoError)
        return vx_fail_cbor(s, err, cbor_value_get_next_byte(it));
    for (;;) {
        const void *chunk;
        size_t len;
        err = _cbor_value_get_string_chunk(it, &chunk, &len, it);
        if (err == CborErrorNoMoreStringChunks)
            break;
        if (err != CborNoError)
            return vx_fail_cbor(s, err, cbor_value_get_next_byte(it));
        const uint8_t *p = (const uint8_t *) chunk;
        if (indefinite && vx_count_item(s, p))
            return 1;
        if (type == CborTextStringType && vx_rule_utf8_chunk(s, p, len))
            return 1;
        if (n_chunks == 0)
            first_chunk = p;
        n_chunks++;
        total += len;
    }
    err = _cbor_value_finish_string_iteration(it);
    if (err != CborNoError)
        return vx_fail_cbor(s, err, cbor_value_get_next_byte(it));

    /* The rules see the content whole; several chunks are joined only when a
     * rule reads the bytes. */
    const uint8_t *content = first_chunk ? first_chunk : (const uint8_t *) "";
    if (n_chunks > 1 && vx_rule_needs_content(s, e, type)) {
        uint8_t *joined = (uint8_t *) R_alloc(total ? (size_t) total : 1, 1);
        size_t len = (size_t) total;
        err = _cbor_value_copy_string(&copy, joined, &len, NULL);
        if (err != CborNoError && err != CborErrorOutOfMemory)
            return vx_fail_cbor(s, err, cbor_value_get_next_byte(it));
        content = joined;
    }
    if (vx_rule_string(s, e, type, content, total))
        return 1;
    if (s->n_ns > 0 && !indefinite)
        vx_rule_string_entry(s, type, content, total);
    return 0;
}

/* Reads one element at `it`, whose enclosing frame is `f` (NULL at top level).
 * A container only opens its frame here; it completes when the frame closes. */
static int vx_check_element_step(vx_check_state *s, CborValue *it, vx_check_frame *f)
{
    vx_check_element e;
    e.first = cbor_value_get_next_byte(it);
    e.n_tags = 0;
    e.last_tag = 0;
    e.last_tag_start = NULL;
    e.typed_md = 0;
    e.ns_opened = 0;
    e.marks_opened = 0;
    e.ref = NULL;
    e.is_key = !s->opt->allow_duplicates && f && f->type == CborMapType &&
               (f->count & 1) == 0;
    if (f)
        f->element_start = e.first;

    CborType type = cbor_value_get_type(it);
    while (type == CborTagType) {
        const uint8_t *tag_start = cbor_value_get_next_byte(it);
        if (vx_count_item(s, tag_start))
            return 1;
        if (s->depth >= s->opt->max_depth)
            return vx_fail_depth(s, tag_start);
        s->depth++;
        e.n_tags++;
        CborTag tag = 0;
        cbor_value_get_tag(it, &tag);
        CborError err = cbor_value_advance_fixed(it);
        if (err != CborNoError)
            return vx_fail_cbor(s, err, cbor_value_get_next_byte(it));
        type = cbor_value_get_type(it);
        if (vx_rule_tag_content(s, tag, type, tag_start))
            return 1;
        if (s->opt->extended_tags && vx_rule_extended_tag(s, &e, tag, it, tag_start))
            return 1;
        e.last_tag = tag;
        e.last_tag_start = tag_start;
    }

    if (vx_count_item(s, cbor_value_get_next_byte(it)))
        return 1;
    if (f && f->md_role != VX_MD_NONE && vx_rule_md_element(s, f, &e, it))
        return 1;

    switch (type) {
    case CborArrayType:
    case CborMapType:
        return vx_open_frame(s, it, &e, type);
    case CborByteStringType:
    case CborTextStringType:
        if (vx_check_string(s, it, &e, type))
            return 1;
        break;
    case CborIntegerType:
    case CborSimpleType:
    case CborBooleanType:
    case CborNullType:
    case CborUndefinedType:
    case CborHalfFloatType:
    case CborFloatType:
    case CborDoubleType: {
        if (e.is_key && e.n_tags == 0 && vx_rule_scalar_key(s, &e, it))
            return 1;
        CborError err = cbor_value_advance_fixed(it);
        if (err != CborNoError)
            return vx_fail_cbor(s, err, cbor_value_get_next_byte(it));
        break;
    }
    default:
        return vx_fail_cbor(s, CborErrorUnknownType, e.first);
    }

    if (e.is_key && e.ref) {
        /* A string reference is the same key as the string it stands for. */
        vx_key_push(s, e.ref->kind == VX_LINK_TEXT ? VX_KEY_TEXT : VX_KEY_BYTES, e.ref->bytes,
                    e.ref->length, 0, 0, e.first);
    } else if (e.is_key && e.n_tags > 0) {
        const uint8_t *after = cbor_value_get_next_byte(it);
        vx_key_push(s, VX_KEY_ENCODED, e.first, (uint64_t) (after - e.first), 0, 0, e.first);
    }
    vx_rule_close_namespaces(s, e.ns_opened, e.marks_opened);
    s->depth -= e.n_tags;
    if (f)
        f->count++;
    return 0;
}

/* Closes the innermost frame, whose iterator is at its end. */
static int vx_close_frame(vx_check_state *s, CborValue *top)
{
    vx_check_frame *f = &s->frames[s->n_frames - 1];
    vx_check_frame *outer = s->n_frames > 1 ? &s->frames[s->n_frames - 2] : NULL;
    if (f->type == CborMapType && vx_rule_map_end(s, f))
        return 1;
    if (f->md_role != VX_MD_NONE && vx_rule_md_close(s, f, outer))
        return 1;
    if (s->plan)
        *vx_plan_count(s->plan, f->plan_index) = f->type == CborMapType ? f->count / 2 : f->count;
    CborValue *outer_it = outer ? &outer->iter : top;
    CborError err = cbor_value_leave_container(outer_it, &f->iter);
    if (err != CborNoError)
        return vx_fail_cbor(s, err, cbor_value_get_next_byte(outer_it));
    s->depth -= f->tag_count + 1;
    vx_rule_close_namespaces(s, f->ns_opened, f->marks_opened);
    s->n_frames--;
    if (outer) {
        if (!s->opt->allow_duplicates && outer->type == CborMapType && (outer->count & 1) == 0) {
            const uint8_t *after = cbor_value_get_next_byte(outer_it);
            vx_key_push(s, VX_KEY_ENCODED, outer->element_start,
                        (uint64_t) (after - outer->element_start), 0, 0,
                        outer->element_start);
        }
        outer->count++;
    }
    return 0;
}

/* Most inputs nest a few levels deep: the frames start in a small block on
 * the native stack and move to scratch memory only for deeper input, up to
 * the depth limit. */
enum { VX_CHECK_FRAMES_INLINE = 16, VX_CHECK_KEYS_INLINE = 32 };

static void vx_grow_frames(vx_check_state *s)
{
    int cap = s->frames_capacity * 4;
    if (cap > s->opt->max_depth + 1)
        cap = s->opt->max_depth + 1;
    vx_check_frame *grown = (vx_check_frame *) R_alloc((size_t) cap, sizeof(vx_check_frame));
    memcpy(grown, s->frames, (size_t) s->n_frames * sizeof(vx_check_frame));
    s->frames = grown;
    s->frames_capacity = cap;
}

/* Walks one top-level item that starts at `it`. */
static int vx_check_item(vx_check_state *s, CborValue *it)
{
    if (vx_check_element_step(s, it, NULL))
        return 1;
    while (s->n_frames > 0) {
        /* An element step opens at most one frame: make room for it here,
         * where no pointer into the frames is held. */
        if (s->n_frames == s->frames_capacity)
            vx_grow_frames(s);
        vx_check_frame *f = &s->frames[s->n_frames - 1];
        if (f->md_role == VX_MD_NONE &&
            (f->type == CborMapType ? vx_check_map_run(s, f) : vx_check_scalar_run(s, f)))
            return 1;
        int failed = cbor_value_at_end(&f->iter) ? vx_close_frame(s, it)
                                                 : vx_check_element_step(s, &f->iter, f);
        if (failed)
            return 1;
    }
    return 0;
}

static int vx_check_run(const uint8_t *data, size_t len, const vx_check_options *opt,
                        vx_plan *plan, vx_fault_record *fault, int open_ended)
{
    vx_check_state s;
    memset(&s, 0, sizeof s);
    s.open_ended = open_ended;
    s.start = data;
    s.end = data + len;
    s.opt = opt;
    s.fault = fault;
    s.plan = plan;
    vx_fault_clear(fault);
    if (plan)
        vx_plan_clear(plan);
    vx_check_frame frames[VX_CHECK_FRAMES_INLINE];
    vx_key_record keys[VX_CHECK_KEYS_INLINE];
    s.frames = frames;
    s.frames_capacity = VX_CHECK_FRAMES_INLINE;
    s.keys = keys;
    s.keys_capacity = VX_CHECK_KEYS_INLINE;

    if (len == 0) {
        if (opt->sequence)
            return 0;
        vx_fault_from_cbor(fault, CborErrorUnexpectedEOF, data, data);
        return 1;
    }

    size_t c = 0;
    for (;;) {
        if (opt->recovering)
            s.items = 0;
        s.n_frames = 0;
        s.depth = 0;
        s.n_keys = 0;
        s.n_ns = 0;
        s.n_entries = 0;
        s.n_open_marks = 0;
        s.item_mark_base = s.mark_count;
        CborParser parser;
        CborValue it;
        CborError err = cbor_parser_init(data + c, len - c, 0, &parser, &it);
        int failed;
        if (err != CborNoError) {
            vx_fault_from_cbor(fault, err, data + c, data);
            failed = 1;
        } else {
            CborValue whole = it;
            failed = vx_check_item(&s, &it);
            if (!failed && opt->canonical) {
                /* The first item needs the most frames: later ones have
                 * fewer bytes left. */
                if (s.val_frames == NULL)
                    s.val_frames = (vx_val_frame *) R_alloc(
                        vx_cbor_validate_frames_needed(&whole), sizeof(vx_val_frame));
                /* The profile's bits follow the order of vx_profile. */
                uint32_t profile = (uint32_t) (opt->canonical - VX_PROFILE_CORE);
                err = vx_cbor_validate_with(&whole,
                                            CborValidateCanonicalFormat |
                                                (profile << VX_VALIDATE_PROFILE_SHIFT),
                                            s.val_frames);
                if (err != CborNoError) {
                    vx_fault_from_cbor(fault, err, NULL, data);
                    failed = 1;
                }
            }
            if (!failed) {
                c = (size_t) (cbor_value_get_next_byte(&it) - data);
                if (plan) {
                    plan->n_items++;
                    plan->end_offset = c;
                }
                if (opt->first_only)
                    return 0;
                if (!opt->sequence) {
                    if (c == len)
                        return 0;
                    vx_fault_from_cbor(fault, CborErrorGarbageAtEnd, data + c, data);
                    return 1;
                }
                if (c < len)
                    continue;
                return 0;
            }
        }

        /* A fault. Recovering callers keep every complete item before it. */
        if (!opt->recovering)
            return 1;
        if (fault->status == VX_STATUS_CborErrorUnexpectedEOF ||
            (plan && plan->n_items >= 1)) {
            fault->status = VX_STATUS_NONE;
            if (plan)
                plan->end_offset = c;
            return 0;
        }
        return 1;
    }
}

extern "C" int vx_check(const uint8_t *data, size_t len, const vx_check_options *opt,
                        vx_plan *plan, vx_fault_record *fault)
{
    return vx_check_run(data, len, opt, plan, fault, 0);
}

extern "C" int vx_check_open_ended(const uint8_t *data, size_t len,
                                   const vx_check_options *opt, vx_fault_record *fault)
{
    return vx_check_run(data, len, opt, NULL, fault, 1);
}
