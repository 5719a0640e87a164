/* The walk's internals, shared by walk.cpp and rules.cpp only: its frames,
 * state and key records, and the rules it applies at its hook points. */
#ifndef VEXLIN_CHECK_WALK_H
#define VEXLIN_CHECK_WALK_H

#include "checker/check.h"

/* Roles of a frame in a multi-dimensional array (tags 40 and 1040). */
enum {
    VX_MD_NONE = 0,
    VX_MD_ARRAY = 1,
    VX_MD_DIMS = 2,
    VX_MD_ELEMENTS = 3
};

/* The most pairs of a small map of plain values that the walk reads whole,
 * with no frame (walk.cpp's leaves). */
enum { VX_LEAF_MAP_PAIRS = 8 };

/* Kinds of recorded map keys, in their order of comparison. */
enum {
    VX_KEY_INT = 0,
    VX_KEY_FLOAT = 1,
    VX_KEY_SIMPLE = 2,
    VX_KEY_BYTES = 3,
    VX_KEY_TEXT = 4,
    VX_KEY_ENCODED = 5
};

/* A key of the map being read: its bytes (strings, and encoded keys) or
 * its value (numbers and simple values), and where it starts. Large maps
 * hold a record per key, so it is kept small. */
typedef struct vx_key_record {
    union {
        const uint8_t *bytes;
        uint64_t value;
    };
    uint64_t length;
    uint64_t offset : 56;
    uint64_t kind : 7;
    uint64_t negative : 1;
} vx_key_record;

/* One open array or map. */
typedef struct vx_check_frame {
    CborValue iter;
    const uint8_t *element_start;
    uint64_t count;          /* elements completed; keys and values both count */
    uint64_t plan_index;
    uint64_t key_base;
    int tag_count;           /* tags written directly before the container */
    int ns_opened;           /* string-reference namespaces its tags opened */
    int marks_opened;        /* shareable marks (tag 28) its tags opened */
    uint8_t type;
    uint8_t md_role;
    uint8_t dims_done;
    uint8_t elements_known;
    uint64_t dims_product;
    uint64_t element_count;
} vx_check_frame;

typedef struct vx_check_state {
    const uint8_t *start;
    const uint8_t *end;
    const vx_check_options *opt;
    vx_fault_record *fault;
    vx_plan *plan;
    vx_check_frame *frames;
    int n_frames;
    int frames_capacity;
    int depth;
    uint64_t items;
    vx_key_record *keys;
    uint64_t n_keys;
    uint64_t keys_capacity;
    vx_key_record *scratch;
    uint64_t scratch_capacity;
    uint64_t *table;          /* the duplicate check's hash table */
    uint64_t table_capacity;
    vx_val_frame *val_frames; /* the canonical check's containers, sized for the first item */
    /* extended_tags: the string-reference tables of the open namespaces
     * (one array; each namespace starts at its base) and the shareable marks
     * of the current top-level item. */
    vx_plan_link *entries;
    uint64_t n_entries;
    uint64_t entries_capacity;
    uint64_t *ns_base;
    uint64_t n_ns;
    uint64_t ns_capacity;
    uint64_t entry_count;    /* entries made over the whole input */
    uint64_t mark_count;     /* marks over the whole input */
    uint64_t item_mark_base; /* marks before the current top-level item */
    uint64_t expanded;       /* units string references stand for (check.h) */
    /* the marks whose value is still being read, ascending: a reference to
     * one of them is a cycle */
    uint64_t *open_marks;
    uint64_t n_open_marks;
    uint64_t open_marks_capacity;
    int open_ended;          /* the input may continue past `end` (vx_check_open_ended) */
    /* the encoded keys of the last small map read whole (walk.cpp's leaves) */
    const uint8_t *leaf_keys[VX_LEAF_MAP_PAIRS];
    uint32_t leaf_key_sizes[VX_LEAF_MAP_PAIRS];
    uint32_t n_leaf_keys;
} vx_check_state;

/* What the walk knows about an element once its tags are read. */
typedef struct vx_check_element {
    const uint8_t *first;    /* first byte, its first tag if tagged */
    int n_tags;
    uint64_t last_tag;       /* the tag nearest the content, when n_tags > 0 */
    const uint8_t *last_tag_start;
    int is_key;
    int typed_md;            /* a typed array standing as a multi-dimensional array's elements */
    int ns_opened;           /* namespaces (tag 256) its tags opened */
    int marks_opened;        /* shareable marks (tag 28) its tags opened */
    const vx_plan_link *ref; /* a string reference (a lone tag 25): what it stands for */
} vx_check_element;

/* Rules applied at the walk's hook points; each returns 0 to go on and 1
 * after filling the fault. */
int vx_rule_tag_content(vx_check_state *s, uint64_t tag, CborType content,
                        const uint8_t *tag_start);
int vx_rule_md_element(vx_check_state *s, vx_check_frame *f, vx_check_element *e,
                       CborValue *it);
uint8_t vx_rule_md_role(const vx_check_state *s, const vx_check_element *e);
static inline int vx_rule_utf8_chunk(vx_check_state *s, const uint8_t *chunk, size_t len)
{
    if (vx_cbor_utf8_valid(chunk, len))
        return 0;
    vx_fault_from_cbor(s->fault, CborErrorInvalidUtf8TextString, chunk, s->start);
    return 1;
}
/* Nonzero when a string rule reads the content of this string, so that a
 * string of several chunks must be joined first. */
int vx_rule_needs_content(const vx_check_state *s, const vx_check_element *e, CborType type);
int vx_rule_string(vx_check_state *s, const vx_check_element *e, CborType type,
                   const uint8_t *content, uint64_t length);
int vx_rule_scalar_key(vx_check_state *s, const vx_check_element *e, CborValue *it);
/* Makes room for `more` keys past those recorded. */
void vx_key_reserve(vx_check_state *s, uint64_t more);
static inline void vx_key_push(vx_check_state *s, uint8_t kind, const uint8_t *bytes,
                               uint64_t length, uint64_t value, int negative,
                               const uint8_t *first)
{
    if (s->n_keys == s->keys_capacity)
        vx_key_reserve(s, 1);
    vx_key_record *k = &s->keys[s->n_keys++];
    if (kind >= VX_KEY_BYTES)
        k->bytes = bytes;
    else
        k->value = value;
    k->length = length;
    k->offset = (uint64_t) (first - s->start);
    k->kind = kind;
    k->negative = (uint8_t) (negative != 0);
}
int vx_rule_map_end(vx_check_state *s, vx_check_frame *f);
/* extended_tags: the rules of a tag with an extended meaning, after its
 * content rule passed, with `it` on the content. */
int vx_rule_extended_tag(vx_check_state *s, vx_check_element *e, uint64_t tag,
                         const CborValue *it, const uint8_t *tag_start);
/* extended_tags: a definite string read in an open namespace may enter its
 * table. */
void vx_rule_string_entry(vx_check_state *s, CborType type, const uint8_t *content,
                          uint64_t length);
/* Closes the namespaces and the shareable marks an element's tags opened,
 * once the element is read. */
static inline void vx_rule_close_namespaces(vx_check_state *s, int n, int marks)
{
    if (n > 0) {
        s->n_ns -= (uint64_t) n;
        s->n_entries = s->ns_base[s->n_ns];
    }
    s->n_open_marks -= (uint64_t) marks;
}
int vx_rule_md_close(vx_check_state *s, vx_check_frame *g, vx_check_frame *outer);
extern "C" int vx_key_compare(const vx_key_record *a, const vx_key_record *b);

static inline double vx_check_offset(const vx_check_state *s, const uint8_t *pos)
{
    return (double) (pos - s->start);
}

#endif
