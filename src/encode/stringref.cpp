/* String references (tags 25 and 256): a second pass over the finished
 * encoding, which is well formed, definite-length and this encoder's own.
 * Each top-level item is wrapped in tag 256; every string long enough for
 * the table of its namespace enters it, in the order a reader meets it, and
 * a later equal string (same type, same bytes) becomes tag 25 with its index
 * when that is shorter. A tag 256 already in the value opens a namespace of
 * its own, as it does for the reader. Map keys keep the order of their plain
 * encodings. */
#include "encode/encode.h"

#include <string.h>

/* One string of a namespace's table. */
typedef struct vx_sref_entry {
    const uint8_t *bytes;
    uint64_t length;
    uint64_t index;
    int major;               /* 2 bytes, 3 text */
} vx_sref_entry;

/* A namespace: its entries, found through an open-addressing hash of
 * positions (-1 empty) holding at most half as many entries as slots. */
typedef struct vx_sref_ns {
    vx_sref_entry *entries;
    uint64_t n_entries;      /* distinct strings kept */
    uint64_t entries_capacity;
    int64_t *slots;
    uint64_t n_slots;
    uint64_t size;           /* strings entered, repeats included: the next index */
} vx_sref_ns;

/* One open array, map or tag of the pass: items still to read, and whether
 * its end closes a namespace. */
typedef struct vx_sref_frame {
    uint64_t remaining;
    int closes_ns;
    int is_tag;              /* its item is a tag's content */
} vx_sref_frame;

static uint64_t vx_sref_hash(int major, const uint8_t *p, uint64_t n)
{
    uint64_t h = UINT64_C(14695981039346656037) ^ (uint64_t) major;
    for (uint64_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= UINT64_C(1099511628211);
    }
    return h ^ (h >> 29);
}

static void vx_sref_ns_init(vx_sref_ns *ns)
{
    memset(ns, 0, sizeof *ns);
}

/* The entry equal to the string, or NULL; `slot_out` is where it is or
 * would go. */
static vx_sref_entry *vx_sref_find(vx_sref_ns *ns, int major, const uint8_t *p, uint64_t n,
                                   uint64_t *slot_out)
{
    if (ns->n_slots == 0)
        return NULL;
    uint64_t mask = ns->n_slots - 1;
    uint64_t i = vx_sref_hash(major, p, n) & mask;
    for (;;) {
        int64_t k = ns->slots[i];
        if (k < 0) {
            *slot_out = i;
            return NULL;
        }
        vx_sref_entry *e = &ns->entries[k];
        if (e->major == major && e->length == n && (n == 0 || memcmp(e->bytes, p, (size_t) n) == 0))
            return e;
        i = (i + 1) & mask;
    }
}

static void vx_sref_rehash(vx_sref_ns *ns)
{
    uint64_t n_slots = ns->n_slots ? ns->n_slots * 2 : 64;
    int64_t *slots = (int64_t *) R_alloc((size_t) n_slots, sizeof(int64_t));
    for (uint64_t i = 0; i < n_slots; i++)
        slots[i] = -1;
    for (uint64_t k = 0; k < ns->n_entries; k++) {
        const vx_sref_entry *e = &ns->entries[k];
        uint64_t i = vx_sref_hash(e->major, e->bytes, e->length) & (n_slots - 1);
        while (slots[i] >= 0)
            i = (i + 1) & (n_slots - 1);
        slots[i] = (int64_t) k;
    }
    ns->slots = slots;
    ns->n_slots = n_slots;
}

static void vx_sref_add(vx_sref_ns *ns, int major, const uint8_t *p, uint64_t n)
{
    if (2 * (ns->n_entries + 1) > ns->n_slots)
        vx_sref_rehash(ns);
    uint64_t slot = 0;
    if (vx_sref_find(ns, major, p, n, &slot))
        return;   /* the first index stays the one referred to */
    if (ns->n_entries == ns->entries_capacity)
        ns->entries = (vx_sref_entry *) vx_grow_block(ns->entries, ns->n_entries,
                                                      &ns->entries_capacity,
                                                      sizeof(vx_sref_entry));
    vx_sref_entry *e = &ns->entries[ns->n_entries];
    e->bytes = p;
    e->length = n;
    e->index = ns->size;
    e->major = major;
    ns->slots[slot] = (int64_t) ns->n_entries++;
}

/* Writes the string at `p` (head included) as a reference or a literal; returns
 * 1 when it wrote a reference. The content of a tag stays a string, which
 * tags such as bignums and dates require; it still enters the table. */
static int vx_sref_string(vx_encoder *out, vx_sref_ns *ns, const uint8_t *p, size_t head,
                          int major, uint64_t n, int tag_content)
{
    const uint8_t *bytes = p + head;
    uint64_t slot;
    const vx_sref_entry *e = tag_content ? NULL : vx_sref_find(ns, major, bytes, n, &slot);
    if (e) {
        uint8_t ref[11] = {0xD8, 0x19};
        int len = 2 + vx_enc_head_bytes(ref + 2, VX_MT_UINT, e->index);
        if ((uint64_t) len < head + n) {
            vx_enc_append(out, ref, (uint64_t) len);
            return 1;
        }
    }
    vx_enc_append(out, p, head + n);
    if (n >= vx_stringref_min_length(ns->size)) {
        vx_sref_add(ns, major, bytes, n);
        ns->size++;
    }
    return 0;
}

uint64_t vx_enc_string_refs(vx_encoder *out, const uint8_t *in, uint64_t len, int max_depth)
{
    /* A tag 256 can open a namespace at every level; frames are arrays, maps
     * and tags, at most the depth limit of the encoding plus the wrapper. */
    const int cap = max_depth + 2;
    vx_sref_frame *frames = (vx_sref_frame *) R_alloc((size_t) cap, sizeof(vx_sref_frame));
    vx_sref_ns *spaces = (vx_sref_ns *) R_alloc((size_t) cap, sizeof(vx_sref_ns));
    static const uint8_t namespace_tag[3] = {0xD9, 0x01, 0x00};
    static const uint8_t self_described[3] = {0xD9, 0xD9, 0xF7};
    uint64_t refs = 0;
    uint64_t p = 0;
    while (p < len) {
        if (len - p >= 3 && memcmp(in + p, self_described, 3) == 0) {
            vx_enc_append(out, in + p, 3);
            p += 3;
        }
        vx_enc_append(out, namespace_tag, 3);
        int n_frames = 0, n_spaces = 0;
        vx_sref_ns_init(&spaces[n_spaces++]);
        frames[n_frames].remaining = 1;
        frames[n_frames].is_tag = 0;
        frames[n_frames++].closes_ns = 1;
        while (n_frames > 0) {
            vx_sref_frame *f = &frames[n_frames - 1];
            if (f->remaining == 0) {
                if (f->closes_ns)
                    n_spaces--;
                n_frames--;
                continue;
            }
            f->remaining--;
            int major;
            uint64_t arg;
            size_t head = vx_cbor_read_head(in + p, &major, &arg);
            if ((in[p] & 0x1f) == 31 ||
                ((major == VX_MT_ARRAY || major == VX_MT_MAP || major == VX_MT_TAG) &&
                 n_frames >= cap))
                vx_enc_fail(out, VX_ERR_INVALID_VALUE,
                            "string references met an item they cannot rewrite");
            switch (major) {
            case VX_MT_BYTES:
            case VX_MT_TEXT:
                refs += (uint64_t) vx_sref_string(out, &spaces[n_spaces - 1], in + p, head, major,
                                                  arg, f->is_tag);
                p += head + arg;
                break;
            case VX_MT_ARRAY:
            case VX_MT_MAP:
            case VX_MT_TAG:
                vx_enc_append(out, in + p, head);
                p += head;
                frames[n_frames].remaining = major == VX_MT_MAP ? 2 * arg : major == VX_MT_TAG ? 1 : arg;
                frames[n_frames].closes_ns = major == VX_MT_TAG && arg == 256;
                frames[n_frames].is_tag = major == VX_MT_TAG;
                if (frames[n_frames++].closes_ns)
                    vx_sref_ns_init(&spaces[n_spaces++]);
                break;
            default:
                vx_enc_append(out, in + p, head);
                p += head;
                break;
            }
        }
    }
    return refs;
}
