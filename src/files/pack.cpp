/* Compressed files: members written a chunk at a time (gzip, bzip2, xz),
 * and a streaming reader that follows members one after another and tells a
 * clean end from a cut or damaged one. Both directions hand the compression
 * libraries fixed-size chunks, so that no count is ever cut to their 32-bit
 * fields, memory stays near one chunk beside the data, and an interrupt is
 * seen between chunks. R's own connections read truncated gzip and bzip2
 * data as if it ended there, which would silently lose the tail of a file;
 * this reader reports it instead. */
#include "boundary/boundary.h"

#include <stdlib.h>
#include <string.h>

#include <zlib.h>
#include <bzlib.h>
#include <lzma.h>

/* Kinds as numbered by R's compress_kinds(). */
enum vx_pack_kind { VX_PACK_GZIP = 1, VX_PACK_BZIP2 = 2, VX_PACK_XZ = 3 };

/* What an unpack call ends in, as read by R's unpack_status_text(). */
enum vx_unpack_status {
    VX_UNPACK_OK = 0,
    VX_UNPACK_TRUNCATED = 1,
    VX_UNPACK_CORRUPT = 2,
    VX_UNPACK_MEMORY = 3
};

/* An xz stream may ask for a large dictionary; more than this is refused. */
#define VX_XZ_MEMLIMIT ((uint64_t) 1 << 30)

/* The most bytes one call of a compression library is handed or asked for,
 * whatever the chunk size R gives: every count passed fits the libraries'
 * 32-bit fields, and the totals are kept in size_t. */
#define VX_PACK_CHUNK_MAX ((size_t) 1 << 30)

/* The chunk size R passes, as a count in [1, VX_PACK_CHUNK_MAX]. */
static size_t vx_pack_chunk(SEXP chunk)
{
    double c = Rf_asReal(chunk);
    if (ISNAN(c) || c < 1 || c > (double) VX_PACK_CHUNK_MAX)
        vx_refuse(NULL, "the chunk size");
    return (size_t) c;
}

static size_t vx_min_size(size_t a, size_t b)
{
    return a < b ? a : b;
}

typedef struct vx_unpacker {
    int kind;
    int live;            /* the decoder below is initialised */
    int in_member;       /* inside a member: its end has not been seen */
    size_t chunk;        /* the most bytes one decoder step takes or makes */
    z_stream z;
    bz_stream bz;
    lzma_stream lz;
    unsigned char *pending;   /* compressed bytes not yet consumed */
    size_t pending_len, pending_pos, pending_cap;
} vx_unpacker;

static void vx_unpacker_end(vx_unpacker *u)
{
    if (!u->live) return;
    if (u->kind == VX_PACK_GZIP) inflateEnd(&u->z);
    else if (u->kind == VX_PACK_BZIP2) BZ2_bzDecompressEnd(&u->bz);
    else lzma_end(&u->lz);
    u->live = 0;
}

static int vx_unpacker_start(vx_unpacker *u)
{
    if (u->kind == VX_PACK_GZIP) {
        memset(&u->z, 0, sizeof u->z);
        if (inflateInit2(&u->z, 16 + MAX_WBITS) != Z_OK) return VX_UNPACK_MEMORY;
    } else if (u->kind == VX_PACK_BZIP2) {
        memset(&u->bz, 0, sizeof u->bz);
        if (BZ2_bzDecompressInit(&u->bz, 0, 0) != BZ_OK) return VX_UNPACK_MEMORY;
    } else {
        lzma_stream blank = LZMA_STREAM_INIT;
        u->lz = blank;
        if (lzma_stream_decoder(&u->lz, VX_XZ_MEMLIMIT, 0) != LZMA_OK) return VX_UNPACK_MEMORY;
    }
    u->live = 1;
    return VX_UNPACK_OK;
}

static void vx_unpacker_finalize(SEXP ptr)
{
    vx_unpacker *u = (vx_unpacker *) R_ExternalPtrAddr(ptr);
    if (!u) return;
    vx_unpacker_end(u);
    free(u->pending);
    free(u);
    R_ClearExternalPtr(ptr);
}

extern "C" SEXP vexlin_unpack_open(SEXP kind, SEXP chunk)
{
    int k = Rf_asInteger(kind);
    if (k < VX_PACK_GZIP || k > VX_PACK_XZ) Rf_error("unknown compression kind");
    size_t c = vx_pack_chunk(chunk);
    /* the holder and its finalizer first: no R allocation can fail with the
     * record not yet under it */
    SEXP ptr = PROTECT(R_MakeExternalPtr(NULL, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(ptr, vx_unpacker_finalize, TRUE);
    vx_unpacker *u = (vx_unpacker *) calloc(1, sizeof *u);
    if (!u) Rf_error("cannot allocate a decompressor");
    R_SetExternalPtrAddr(ptr, u);
    u->kind = k;
    u->chunk = c;
    UNPROTECT(1);
    return ptr;
}

/* Keeps the unconsumed input and appends `more`, compacting first. */
static int vx_unpacker_feed(vx_unpacker *u, const unsigned char *more, size_t n)
{
    size_t left = u->pending_len - u->pending_pos;
    if (u->pending_pos) {
        memmove(u->pending, u->pending + u->pending_pos, left);
        u->pending_pos = 0;
        u->pending_len = left;
    }
    if (!n) return VX_UNPACK_OK;
    if (n > SIZE_MAX / 2 - left) return VX_UNPACK_MEMORY;
    if (left + n > u->pending_cap) {
        size_t cap = u->pending_cap ? u->pending_cap : 65536;
        while (cap < left + n) cap *= 2;
        unsigned char *grown = (unsigned char *) realloc(u->pending, cap);
        if (!grown) return VX_UNPACK_MEMORY;
        u->pending = grown;
        u->pending_cap = cap;
    }
    memcpy(u->pending + left, more, n);
    u->pending_len = left + n;
    return VX_UNPACK_OK;
}

/* One step of the decoder over at most one chunk of the pending input into
 * at most one chunk of out[*got .. want). Sets *member_end when the current
 * member finished. */
static int vx_unpacker_step(vx_unpacker *u, unsigned char *out, size_t want, size_t *got,
                            int eof, int *member_end)
{
    const unsigned char *in = u->pending + u->pending_pos;
    size_t avail = u->pending_len - u->pending_pos;
    size_t give = vx_min_size(avail, u->chunk);
    size_t room = vx_min_size(want - *got, u->chunk);
    size_t used_in = 0, made = 0;
    /* The decoder is told the input ends only when it holds all that is left. */
    int last = eof && give == avail;
    *member_end = 0;
    if (u->kind == VX_PACK_GZIP) {
        u->z.next_in = (Bytef *) in;
        u->z.avail_in = (uInt) give;
        u->z.next_out = out + *got;
        u->z.avail_out = (uInt) room;
        int rc = inflate(&u->z, Z_NO_FLUSH);
        used_in = give - u->z.avail_in;
        made = room - u->z.avail_out;
        if (rc == Z_STREAM_END) *member_end = 1;
        else if (rc == Z_MEM_ERROR) return VX_UNPACK_MEMORY;
        else if (rc != Z_OK && rc != Z_BUF_ERROR) return VX_UNPACK_CORRUPT;
    } else if (u->kind == VX_PACK_BZIP2) {
        u->bz.next_in = (char *) in;
        u->bz.avail_in = (unsigned int) give;
        u->bz.next_out = (char *) (out + *got);
        u->bz.avail_out = (unsigned int) room;
        int rc = BZ2_bzDecompress(&u->bz);
        used_in = give - u->bz.avail_in;
        made = room - u->bz.avail_out;
        if (rc == BZ_STREAM_END) *member_end = 1;
        else if (rc == BZ_MEM_ERROR) return VX_UNPACK_MEMORY;
        else if (rc != BZ_OK) return VX_UNPACK_CORRUPT;
    } else {
        u->lz.next_in = in;
        u->lz.avail_in = give;
        u->lz.next_out = out + *got;
        u->lz.avail_out = room;
        lzma_ret rc = lzma_code(&u->lz, last ? LZMA_FINISH : LZMA_RUN);
        used_in = give - u->lz.avail_in;
        made = room - u->lz.avail_out;
        if (rc == LZMA_STREAM_END) *member_end = 1;
        else if (rc == LZMA_MEM_ERROR || rc == LZMA_MEMLIMIT_ERROR) return VX_UNPACK_MEMORY;
        else if (rc == LZMA_BUF_ERROR) {
            if (last && avail == 0) return VX_UNPACK_TRUNCATED;
        } else if (rc != LZMA_OK) return VX_UNPACK_CORRUPT;
    }
    u->pending_pos += used_in;
    *got += made;
    return VX_UNPACK_OK;
}

/* Decompresses up to `want` bytes, one chunk at a time, seeing interrupts
 * between chunks. `input` (raw, may be empty) is added to the bytes
 * waiting; `eof` says that no more will come. Returns a list of the bytes
 * made (`bytes`), whether more input is needed before more output can come
 * (`more`), and a status (`status`, a vx_unpack_status). With eof and everything consumed at a member
 * boundary, the stream is complete: fewer than `want` bytes and no need. */
extern "C" SEXP vexlin_unpack(SEXP ptr, SEXP input, SEXP eof_, SEXP want_)
{
    vx_unpacker *u = (vx_unpacker *) R_ExternalPtrAddr(ptr);
    if (!u) Rf_error("the decompressor was closed");
    if (TYPEOF(input) != RAWSXP) Rf_error("vexlin_unpack: input must be a raw vector");
    int eof = Rf_asLogical(eof_) == TRUE;
    double wd = Rf_asReal(want_);
    if (ISNAN(wd) || wd < 1 || wd > VX_MAX_VECTOR_LENGTH)
        vx_refuse("vexlin_unpack", "the size");
    size_t want = (size_t) wd;
    int nprot = 0;
    SEXP out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) want)); ++nprot;
    int status = vx_unpacker_feed(u, RAW(input), (size_t) XLENGTH(input));
    size_t got = 0;
    int need = 0;
    while (status == VX_UNPACK_OK && got < want) {
        R_CheckUserInterrupt();
        size_t avail = u->pending_len - u->pending_pos;
        if (!u->in_member) {
            if (!avail) {                 /* between members */
                need = !eof;
                break;
            }
            status = vx_unpacker_start(u);
            if (status != VX_UNPACK_OK) break;
            u->in_member = 1;
        }
        size_t before_in = avail, before_out = got;
        int member_end = 0;
        status = vx_unpacker_step(u, RAW(out), want, &got, eof, &member_end);
        if (status != VX_UNPACK_OK) break;
        if (member_end) {
            vx_unpacker_end(u);
            u->in_member = 0;
            continue;
        }
        size_t now_in = u->pending_len - u->pending_pos;
        if (now_in == before_in && got == before_out) {
            /* No progress: the decoder waits for input that may never come. */
            if (eof) status = VX_UNPACK_TRUNCATED;
            else need = 1;
            break;
        }
    }
    const char *names[] = {"bytes", "more", "status", ""};
    SEXP res = PROTECT(Rf_mkNamed(VECSXP, names)); ++nprot;
    if (got == want) {
        SET_VECTOR_ELT(res, 0, out);
    } else {
        SEXP bytes = Rf_allocVector(RAWSXP, (R_xlen_t) got);
        SET_VECTOR_ELT(res, 0, bytes);
        if (got) memcpy(RAW(bytes), RAW(out), got);
    }
    SET_VECTOR_ELT(res, 1, Rf_ScalarLogical(need));
    SET_VECTOR_ELT(res, 2, Rf_ScalarInteger(status));
    UNPROTECT(nprot);
    return res;
}

/* A compressed member being written: the encoder and its output buffer of
 * one chunk. */
typedef struct vx_packer {
    int kind;
    int live;            /* the encoder below is initialised */
    size_t chunk;
    z_stream z;
    bz_stream bz;
    lzma_stream lz;
    unsigned char *out;
} vx_packer;

static void vx_packer_end(vx_packer *p)
{
    if (!p->live) return;
    if (p->kind == VX_PACK_GZIP) deflateEnd(&p->z);
    else if (p->kind == VX_PACK_BZIP2) BZ2_bzCompressEnd(&p->bz);
    else lzma_end(&p->lz);
    p->live = 0;
}

static void vx_packer_finalize(SEXP ptr)
{
    vx_packer *p = (vx_packer *) R_ExternalPtrAddr(ptr);
    if (!p) return;
    vx_packer_end(p);
    free(p->out);
    free(p);
    R_ClearExternalPtr(ptr);
}

/* Starts a member of the given kind, written a chunk at a time by
 * vexlin_pack(). */
extern "C" SEXP vexlin_pack_open(SEXP kind, SEXP chunk)
{
    int k = Rf_asInteger(kind);
    if (k < VX_PACK_GZIP || k > VX_PACK_XZ) Rf_error("unknown compression kind");
    size_t c = vx_pack_chunk(chunk);
    /* the holder and its finalizer first, as for the decompressor */
    SEXP ptr = PROTECT(R_MakeExternalPtr(NULL, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(ptr, vx_packer_finalize, TRUE);
    vx_packer *p = (vx_packer *) calloc(1, sizeof *p);
    if (!p) Rf_error("cannot allocate a compressor");
    R_SetExternalPtrAddr(ptr, p);
    p->kind = k;
    p->chunk = c;
    p->out = (unsigned char *) malloc(c);
    if (!p->out) Rf_error("cannot allocate a compressor");
    int ok;
    if (k == VX_PACK_GZIP) {
        ok = deflateInit2(&p->z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    } else if (k == VX_PACK_BZIP2) {
        ok = BZ2_bzCompressInit(&p->bz, 9, 0, 0) == BZ_OK;
    } else {
        lzma_stream blank = LZMA_STREAM_INIT;
        p->lz = blank;
        ok = lzma_easy_encoder(&p->lz, 6, LZMA_CHECK_CRC64) == LZMA_OK;
    }
    if (!ok) Rf_error("cannot allocate a compressor");
    p->live = 1;
    UNPROTECT(1);
    return ptr;
}

/* Compresses the raw vector `x` from byte `pos` on, as the rest of the
 * member: at most one chunk of input is taken and at most one chunk of
 * output made per call. Returns a list of the position reached (`pos`), the
 * bytes made (`bytes`), and whether the member is complete, all of `x` taken
 * and the member's end written (`done`). */
extern "C" SEXP vexlin_pack(SEXP ptr, SEXP x, SEXP pos_)
{
    vx_packer *p = (vx_packer *) R_ExternalPtrAddr(ptr);
    if (!p || !p->live) Rf_error("the compressor was closed");
    if (TYPEOF(x) != RAWSXP) Rf_error("vexlin_pack: x must be a raw vector");
    size_t n = (size_t) XLENGTH(x);
    double pd = Rf_asReal(pos_);
    if (ISNAN(pd) || pd < 0 || pd > (double) n) vx_refuse("vexlin_pack", "the position");
    R_CheckUserInterrupt();
    size_t at = (size_t) pd;
    const unsigned char *src = RAW(x);
    size_t give = vx_min_size(n - at, p->chunk);
    /* The member ends once the encoder holds all that is left. */
    int finish = at + give == n;
    size_t made = 0;
    int done = 0, ok = 1;
    for (;;) {
        size_t room = p->chunk - made, used = 0, produced = 0;
        int end = 0;
        if (p->kind == VX_PACK_GZIP) {
            p->z.next_in = (Bytef *) (src + at);
            p->z.avail_in = (uInt) give;
            p->z.next_out = p->out + made;
            p->z.avail_out = (uInt) room;
            int rc = deflate(&p->z, finish ? Z_FINISH : Z_NO_FLUSH);
            used = give - p->z.avail_in;
            produced = room - p->z.avail_out;
            end = rc == Z_STREAM_END;
            ok = rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR;
        } else if (p->kind == VX_PACK_BZIP2) {
            p->bz.next_in = (char *) (src + at);
            p->bz.avail_in = (unsigned int) give;
            p->bz.next_out = (char *) (p->out + made);
            p->bz.avail_out = (unsigned int) room;
            int rc = BZ2_bzCompress(&p->bz, finish ? BZ_FINISH : BZ_RUN);
            used = give - p->bz.avail_in;
            produced = room - p->bz.avail_out;
            end = rc == BZ_STREAM_END;
            ok = rc == BZ_RUN_OK || rc == BZ_FINISH_OK || rc == BZ_STREAM_END;
        } else {
            p->lz.next_in = src + at;
            p->lz.avail_in = give;
            p->lz.next_out = p->out + made;
            p->lz.avail_out = room;
            lzma_ret rc = lzma_code(&p->lz, finish ? LZMA_FINISH : LZMA_RUN);
            used = give - p->lz.avail_in;
            produced = room - p->lz.avail_out;
            end = rc == LZMA_STREAM_END;
            ok = rc == LZMA_OK || rc == LZMA_STREAM_END || rc == LZMA_BUF_ERROR;
        }
        at += used;
        give -= used;
        made += produced;
        if (!ok) break;
        if (end) {
            done = 1;
            break;
        }
        /* Back to R once the output chunk is full or the input chunk taken. */
        if (made == p->chunk || (!finish && give == 0)) break;
        if (!used && !produced) {
            ok = 0;                  /* no progress with room on both sides */
            break;
        }
    }
    if (!ok || done) vx_packer_end(p);
    if (!ok) Rf_error("compression failed");
    const char *names[] = {"pos", "bytes", "done", ""};
    SEXP res = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(res, 0, Rf_ScalarReal((double) at));
    SEXP bytes = Rf_allocVector(RAWSXP, (R_xlen_t) made);
    SET_VECTOR_ELT(res, 1, bytes);
    if (made) memcpy(RAW(bytes), p->out, made);
    SET_VECTOR_ELT(res, 2, Rf_ScalarLogical(done));
    UNPROTECT(1);
    return res;
}
