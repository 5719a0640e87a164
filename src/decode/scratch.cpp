/* Scratch memory of a decode call (see scratch.h). */
#include "decode/scratch.h"

#include <stdlib.h>
#include <string.h>

void vx_scratch_init(vx_scratch *s, uint8_t *first, size_t size, SEXP keep, R_xlen_t keep_slot)
{
    s->blocks = NULL;
    s->current = -1;
    s->next = first;
    s->room = size;
    s->keep = keep;
    s->keep_slot = keep_slot;
}

static void vx_scratch_blocks_free(vx_scratch_blocks *b)
{
    for (int i = 0; i < b->count; i++)
        free(b->base[i]);
    free(b);
}

static void vx_scratch_finalize(SEXP holder)
{
    vx_scratch_blocks *b = (vx_scratch_blocks *) R_ExternalPtrAddr(holder);
    if (b) {
        R_ClearExternalPtr(holder);
        vx_scratch_blocks_free(b);
    }
}

void vx_scratch_end(vx_scratch *s)
{
    if (s->blocks) {
        vx_scratch_finalize(VECTOR_ELT(s->keep, s->keep_slot));
        s->blocks = NULL;
    }
}

/* The holder and its finalizer first, so that no R allocation can fail
 * with the blocks' record not yet under it. */
static vx_scratch_blocks *vx_scratch_blocks_new(vx_scratch *s)
{
    SEXP holder = PROTECT(R_MakeExternalPtr(NULL, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(holder, vx_scratch_finalize, TRUE);
    SET_VECTOR_ELT(s->keep, s->keep_slot, holder);
    UNPROTECT(1);
    vx_scratch_blocks *b = (vx_scratch_blocks *) calloc(1, sizeof *b);
    if (b == NULL)
        Rf_error("cannot allocate scratch memory");
    R_SetExternalPtrAddr(holder, b);
    return b;
}

/* The first malloc'd block holds 4 KiB, every later one at least twice the
 * one before it: the few blocks of a call are reused by every container
 * after the first. */
void *vx_scratch_grow(vx_scratch *s, size_t bytes)
{
    if (s->blocks == NULL)
        s->blocks = vx_scratch_blocks_new(s);
    vx_scratch_blocks *b = s->blocks;
    int next = s->current + 1;
    if (next < b->count && b->cap[next] < bytes) {
        /* too small: it and the blocks after it are unused, make it anew */
        for (int i = next; i < b->count; i++)
            free(b->base[i]);
        b->count = next;
    }
    if (next == b->count) {
        if (next == VX_SCRATCH_BLOCKS)
            Rf_error("cannot allocate scratch memory");
        size_t cap = next == 0 ? 4096 : b->cap[next - 1];
        if (next > 0 && cap <= SIZE_MAX / 2)
            cap *= 2;
        if (cap < bytes)
            cap = bytes;
        b->base[next] = (uint8_t *) malloc(cap);
        if (b->base[next] == NULL)
            Rf_error("cannot allocate scratch memory");
        b->cap[next] = cap;
        b->count = next + 1;
    }
    s->current = next;
    s->next = b->base[next] + bytes;
    s->room = b->cap[next] - bytes;
    return b->base[next];
}
