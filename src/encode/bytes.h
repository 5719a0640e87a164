/* The output block that CBOR bytes are written into, shared by the encoder
 * and the notation parser: the block and its owner, appending, heads and
 * floats.
 *
 * A block is either fixed (owner R_NilValue: it never grows, and bytes past
 * its end are counted, not written) or held by an external pointer whose
 * finalizer frees it, so that a fault, an R error or an interrupt, which all
 * leave by a long jump, never leak it. A block may start on the caller's
 * stack; it is moved to the heap the first time it grows. A writer that
 * knows about how long the whole output will be may move the block into a
 * raw vector of that size, held by the same owner: the bytes are then
 * written where the result lives, and a block that outgrows the vector moves
 * back to the heap. */
#ifndef VEXLIN_BYTES_H
#define VEXLIN_BYTES_H

#include "boundary/boundary.h"

#include <string.h>

typedef struct vx_bytes {
    uint8_t *buf;             /* NULL before the first byte */
    uint64_t len;
    uint64_t cap;
    SEXP owner;               /* external pointer holding buf; R_NilValue: fixed block */
    SEXP call;                /* the user's call, named by faults */
} vx_bytes;

/* Major types. */
enum {
    VX_MT_UINT = 0,
    VX_MT_NINT = 1,
    VX_MT_BYTES = 2,
    VX_MT_TEXT = 3,
    VX_MT_ARRAY = 4,
    VX_MT_MAP = 5,
    VX_MT_TAG = 6,
    VX_MT_SIMPLE = 7
};

/* ---- bytes.cpp ---- */

/* Makes room for n more bytes: grows a block owned by an external pointer,
 * faulting when it cannot. Returns 0 only for a fixed block without room. */
int vx_bytes_reserve(vx_bytes *b, uint64_t n);

/* Appends n bytes; every byte of a block is written through here. */
static inline void vx_bytes_append(vx_bytes *b, const void *bytes, uint64_t n)
{
    if (b->cap - b->len < n && !vx_bytes_reserve(b, n)) {
        b->len += n;   /* a fixed block overflowed: counted, not written */
        return;
    }
    if (n != 0)
        memcpy(b->buf + b->len, bytes, (size_t) n);
    b->len += n;
}

void vx_bytes_release(SEXP ptr);
/* Moves a block with an owner into a fresh raw vector of `size` bytes (at
 * least its length), where the next bytes are written; nothing for a fixed
 * block, one already in a vector, or a size beyond R's vectors. */
void vx_bytes_into_vector(vx_bytes *b, uint64_t size);
/* The bytes written, as a raw vector (unprotected): the vector they were
 * written in, cut to their length, or a copy of the block. The length must
 * be one an R vector can have. */
SEXP vx_bytes_result(vx_bytes *b);
/* A fresh external pointer for a block (unprotected: the caller protects it
 * at once). */
SEXP vx_bytes_new_owner(void);
/* Frees the block owned by b and empties it. */
void vx_bytes_free(vx_bytes *b);
void vx_bytes_byte(vx_bytes *b, uint8_t byte);

/* ---- writers.cpp ---- */

/* Writes the head of major type `major` into out (at least 9 bytes) and
 * returns its length. */
static inline int vx_enc_head_bytes(uint8_t *out, int major, uint64_t arg)
{
    return (int) vx_cbor_write_head(out, major, arg, vx_cbor_arg_size(arg));
}
/* The shortest float that holds x exactly, into out (at least 9 bytes);
 * returns its length. */
int vx_enc_float_bytes(uint8_t *out, double x);
void vx_bytes_float(vx_bytes *b, double x);

#endif
