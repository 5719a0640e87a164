/* The output block: its owner, growth and the bytes written one at a time.
 *
 * The output block is the only memory of the encoder and of the notation
 * parser that R does not own. A call starts in a small block on its own
 * stack; once that is outgrown, the block is held by an external pointer
 * whose finalizer frees it, and the pointer's address follows every realloc
 * at once. A block moved into a raw vector is R's: the same pointer holds
 * the vector, as its protected value. */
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
    /* A block the owner does not hold is the caller's stack block or a raw
     * vector: moved, never reallocated. */
    int on_stack = b->buf != NULL && (void *) b->buf != held;
    uint8_t *grown = (uint8_t *) (on_stack ? malloc((size_t) size)
                                           : realloc(b->buf, (size_t) size));
    if (grown == NULL)
        vx_bytes_fail(b, "not enough memory for the encoding");
    if (on_stack && b->len != 0)
        memcpy(grown, b->buf, (size_t) b->len);
    if (on_stack)
        R_SetExternalPtrProtected(b->owner, R_NilValue);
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

void vx_bytes_into_vector(vx_bytes *b, uint64_t size)
{
    if (b->owner == R_NilValue || size < b->len || (double) size > VX_MAX_VECTOR_LENGTH)
        return;
    SEXP held = R_ExternalPtrProtected(b->owner);
    if (held != R_NilValue && b->buf == RAW(held))
        return;
    SEXP vec = Rf_allocVector(RAWSXP, (R_xlen_t) size);
    R_SetExternalPtrProtected(b->owner, vec);
    if (b->len != 0)
        memcpy(RAW(vec), b->buf, (size_t) b->len);
    /* A block on the heap is freed; one on the stack is left. */
    vx_bytes_release(b->owner);
    b->buf = RAW(vec);
    b->cap = size;
}

SEXP vx_bytes_result(vx_bytes *b)
{
    SEXP vec = b->owner == R_NilValue ? R_NilValue : R_ExternalPtrProtected(b->owner);
    if (vec != R_NilValue && b->buf == RAW(vec)) {
        uint64_t cap = (uint64_t) XLENGTH(vec);
        /* Cut where it is when little of it is left over: R then keeps the
         * vector's whole size on its books and frees all of it. */
        if (cap - b->len <= b->len / 8) {
            if (b->len < cap) {
                SET_TRUELENGTH(vec, (R_xlen_t) cap);
                SET_GROWABLE_BIT(vec);
                SETLENGTH(vec, (R_xlen_t) b->len);
            }
            return vec;
        }
    }
    SEXP out = Rf_allocVector(RAWSXP, (R_xlen_t) b->len);
    if (b->len != 0)
        memcpy(RAW(out), b->buf, (size_t) b->len);
    return out;
}

void vx_bytes_byte(vx_bytes *b, uint8_t byte)
{
    if (b->cap > b->len) {
        b->buf[b->len++] = byte;
        return;
    }
    vx_bytes_append(b, &byte, 1);
}
