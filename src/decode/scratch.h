/* Scratch memory of one decode call: a block on the stack of the call, then
 * malloc'd blocks, used as a stack. Conversions take room with
 * vx_scratch_take and give back everything taken since a mark with
 * vx_scratch_release; blocks are kept for reuse until the call ends.
 *
 * The malloc'd blocks belong to an external pointer with a finalizer, made
 * with the first of them and kept in slot `keep_slot` of the list `keep`
 * (the call's shelter): an error that leaves the call early leaves them to
 * the finalizer, a call that ends normally frees them with vx_scratch_end. */
#ifndef VEXLIN_DECODE_SCRATCH_H
#define VEXLIN_DECODE_SCRATCH_H

#include <stddef.h>
#include <stdint.h>

#define R_NO_REMAP
#include <Rinternals.h>

enum { VX_SCRATCH_BLOCKS = 40, VX_SCRATCH_FIRST = 1024 };

typedef struct vx_scratch_blocks {
    uint8_t *base[VX_SCRATCH_BLOCKS];
    size_t cap[VX_SCRATCH_BLOCKS];
    int count;
} vx_scratch_blocks;

typedef struct vx_scratch {
    vx_scratch_blocks *blocks;   /* NULL until the first block is needed */
    int current;                 /* malloc'd block in use, -1 for the block
                                  * on the stack that scratch starts in */
    uint8_t *next;               /* free space of the current block */
    size_t room;
    SEXP keep;
    R_xlen_t keep_slot;
} vx_scratch;

typedef struct vx_scratch_mark {
    int current;
    uint8_t *next;
    size_t room;
} vx_scratch_mark;

/* Scratch starting in the `size` bytes at `first` (16-byte aligned). */
void vx_scratch_init(vx_scratch *s, uint8_t *first, size_t size, SEXP keep, R_xlen_t keep_slot);
void *vx_scratch_grow(vx_scratch *s, size_t bytes);
/* Frees the malloc'd blocks of a call that ends normally. */
void vx_scratch_end(vx_scratch *s);

/* Room for n elements of `size` bytes, 16-byte aligned, not cleared. */
static inline void *vx_scratch_take(vx_scratch *s, size_t n, size_t size)
{
    if (size && n > (SIZE_MAX - 15) / size)
        Rf_error("cannot allocate scratch memory");
    size_t bytes = (n * size + 15) & ~(size_t) 15;
    if (bytes > s->room)
        return vx_scratch_grow(s, bytes);
    void *p = s->next;
    s->next += bytes;
    s->room -= bytes;
    return p;
}

static inline vx_scratch_mark vx_scratch_mark_now(const vx_scratch *s)
{
    vx_scratch_mark m = {s->current, s->next, s->room};
    return m;
}

static inline void vx_scratch_release(vx_scratch *s, vx_scratch_mark m)
{
    s->current = m.current;
    s->next = m.next;
    s->room = m.room;
}

#endif
