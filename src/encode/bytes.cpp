/* The output block: its owner, growth and the bytes written one at a time.
 *
 * The output block is the only memory of the encoder and of the notation
 * parser that R does not own. A call starts in a small block on its own
 * stack; once that is outgrown, the block is held by an external pointer
 * whose finalizer frees it, and the pointer's address follows every realloc
 * at once. */
#include "encode/bytes.h"

#include <stdlib.h>
#include <string.h>

[[noreturn]] static void vx_bytes_fail(const vx_bytes *b, const char *detail)
{
    vx_fault_record fault;
    vx_fault_set(&fault, VX_ERR_INVALID_VALUE, detail, NA_REAL);
    vx_signal_fault(&fault, b->call, NULL);
}

void vx_bytes_release(SEXP ptr)
{
    void *block = R_ExternalPtrAddr(ptr);
    if (block != NULL) {
        R_ClearExternalPtr(ptr);
        free(block);
    }
}

/* The finalizer is registered when the owner first holds a block. */
SEXP vx_bytes_new_owner(void)
{
    return R_MakeExternalPtr(NULL, R_NilValue, R_NilValue);
}

void vx_bytes_free(vx_bytes *b)
{
    if (b->owner != R_NilValue)
        vx_bytes_release(b->owner);
    b->buf = NULL;
    b->len = 0;
    b->cap = 0;
}

/* Grows the block to hold at least `need` bytes: from 256 bytes, doubling. */
static void vx_bytes_grow(vx_bytes *b, uint64_t need)
{
    uint64_t size = b->cap ? b->cap : 256;
    while (size < need) {
        if ((int64_t) size < 0)
            vx_bytes_fail(b, "the encoding is too large");
        size *= 2;
    }
    if (size > (uint64_t) SIZE_MAX)
        vx_bytes_fail(b, "not enough memory for the encoding");
    void *held = R_ExternalPtrAddr(b->owner);
    /* The finalizer first: registering it allocates, and an allocation that
     * fails must not find a block the owner does not hold yet. */
    if (held == NULL)
        R_RegisterCFinalizerEx(b->owner, vx_bytes_release, TRUE);
    /* A block the owner does not hold is the caller's stack block: moved,
     * never reallocated. */
    int on_stack = b->buf != NULL && (void *) b->buf != held;
    uint8_t *grown = (uint8_t *) (on_stack ? malloc((size_t) size)
                                           : realloc(b->buf, (size_t) size));
    if (grown == NULL)
        vx_bytes_fail(b, "not enough memory for the encoding");
    if (on_stack && b->len != 0)
        memcpy(grown, b->buf, (size_t) b->len);
    b->buf = grown;
    b->cap = size;
    R_SetExternalPtrAddr(b->owner, grown);
}

int vx_bytes_reserve(vx_bytes *b, uint64_t n)
{
    /* A caller-supplied block never grows. */
    if (b->owner == R_NilValue)
        return b->cap - b->len >= n;
    if (b->cap - b->len < n) {
        if (n > UINT64_MAX - b->len)
            vx_bytes_fail(b, "the encoding is too large");
        vx_bytes_grow(b, b->len + n);
    }
    return 1;
}

void vx_bytes_byte(vx_bytes *b, uint8_t byte)
{
    if (b->cap > b->len) {
        b->buf[b->len++] = byte;
        return;
    }
    vx_bytes_append(b, &byte, 1);
}
