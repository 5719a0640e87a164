/* Text renderings of CBOR: the growable text buffer, string literals, the
 * shortest text of a double, diagnostic notation and the annotated dump.
 *
 *   text.cpp        the vx_text buffer and string literals
 *   float_text.cpp  shortest round-tripping text of a double
 *   diagnose.cpp    diagnostic notation (RFC 8949, section 8)
 *   annotate.cpp    annotated hex dump
 *
 * Every block comes from R_alloc and lives until the current .Call returns;
 * nothing here keeps state between calls. */
#ifndef VEXLIN_TEXT_H
#define VEXLIN_TEXT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "boundary/boundary.h"

/* A growable text that always ends in a NUL byte (not counted in len).
 * Appends write into the block at data; a staged text (out not NULL) keeps
 * that block small, so that it stays in the processor's cache, and moves a
 * full block to the end of out in one copy: its text so far is out, then
 * data (vx_text_settle joins them). */
typedef struct vx_text {
    char *data;
    uint64_t len;
    uint64_t cap;
    int measuring;      /* only count: a full block is emptied, not grown */
    uint64_t dropped;   /* bytes emptied so while measuring */
    uint64_t limit;     /* not 0: past this many bytes, only count */
    char *out;          /* staged: the text moved out of the block so far */
    uint64_t out_len;
    uint64_t out_cap;
} vx_text;

/* Long literals are written in blocks of this many input bytes, making room
 * for the widest output of a block (6 bytes per byte, plus 12) at a time. */
#define VX_TEXT_BLOCK 4096
/* No append makes room for more than this beyond what it writes, so a text
 * measured first never grows when it is given its size plus this. */
#define VX_TEXT_SLACK (6 * VX_TEXT_BLOCK + 64)

/* Room for the text of any double, its NUL included. */
#define VX_DOUBLE_TEXT_SIZE 26

void vx_text_init(vx_text *t);
/* A text that only counts what is appended to it (in len + dropped), in a
 * block of fixed size, so that the size of a rendering is known before it
 * is built. */
void vx_text_init_measuring(vx_text *t);
/* A text with room for `size` bytes and the NUL, and VX_TEXT_SLACK more. */
void vx_text_init_size(vx_text *t, uint64_t size);
/* A staged text with room for `guess` bytes (at most `limit`) that grows as
 * any other up to `limit` bytes, then only counts, as a measuring one: the
 * text is complete when vx_text_size is at most `limit`. */
void vx_text_init_bounded(vx_text *t, uint64_t guess, uint64_t limit);
/* Bytes appended so far, counted ones included. */
static inline uint64_t vx_text_size(const vx_text *t)
{
    return t->out_len + t->dropped + t->len;
}
/* Makes a staged text that is not measuring one block again, holding the
 * whole text. */
void vx_text_settle(vx_text *t);
/* Grows the block so that `extra` more bytes and the NUL fit. */
void vx_text_grow(vx_text *t, uint64_t extra);
void vx_text_append_u64(vx_text *t, uint64_t v);
void vx_text_append_uescape(vx_text *t, unsigned int u);
/* A byte-string literal h'..' (is_text 0) or an escaped, quoted text-string
 * literal (is_text 1) of the n bytes. */
void vx_text_append_literal(vx_text *t, int is_text, const uint8_t *bytes, size_t n);
/* A byte-string literal b64'..' in the base64url (url 1) or base64 alphabet,
 * without padding. */
void vx_text_append_b64_literal(vx_text *t, int url, const uint8_t *bytes, size_t n);
/* The text of a double, as vx_format_double writes it. */
void vx_text_append_double(vx_text *t, double x);

static inline void vx_text_reserve(vx_text *t, uint64_t extra)
{
    if (t->cap - t->len <= extra)
        vx_text_grow(t, extra);
}

static inline void vx_text_append(vx_text *t, const char *bytes, size_t n)
{
    vx_text_reserve(t, n);
    memcpy(t->data + t->len, bytes, n);
    t->len += n;
    t->data[t->len] = '\0';
}

static inline void vx_text_append_char(vx_text *t, char c)
{
    vx_text_reserve(t, 1);
    t->data[t->len++] = c;
    t->data[t->len] = '\0';
}

/* Appends a NUL-terminated word such as ", " or "null". */
static inline void vx_text_append_str(vx_text *t, const char *s)
{
    vx_text_append(t, s, strlen(s));
}

/* Renders the item at p (bytes that passed the walk, ending at `end`) as
 * diagnostic notation, reading the heads directly; returns what follows the
 * item. With `opt` (the walk's options) and its extended_tags, embedded CBOR
 * shows its item and expected encodings show byte strings as they ask; NULL
 * renders without them. A head that does not fit ends the call with an R
 * error. */
const uint8_t *vx_diag_render(vx_text *t, const uint8_t *p, const uint8_t *end,
                              const vx_check_options *opt);
[[noreturn]] void vx_diag_fail(int code);

/* Argument and limit tests shared by vexlin_diagnose and vexlin_annotate
 * (R errors naming `routine`); fills the walk's options. */
void vx_text_routine_options(const char *routine, int extended, SEXP x, SEXP options,
                             SEXP max_items, vx_check_options *opt, uint64_t *max_chars);
/* Stores in out[0] the fault of a rendering of `chars` characters (and
 * `rows` rows, when not 0) over the max_chars limit. */
void vx_text_size_fault(SEXP out, uint64_t chars, uint64_t rows, uint64_t max_chars);

extern "C" {

/* Writes the shortest text of x that reads back exactly into dst, which holds
 * at least VX_DOUBLE_TEXT_SIZE bytes; returns its length. */
size_t vx_format_double(double x, char *dst);

}

#endif
