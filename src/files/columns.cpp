/* Column builders of the stream reader: the records of a CBOR sequence,
 * read page by page as the file is read, go straight into columns that grow
 * with them, and become one data frame at the end, the one the decoder
 * makes of the same records in one array.
 *
 * The builder takes the records the decoder would read into columns without
 * help: maps whose keys are distinct, non-empty texts and whose values are
 * integers (within 2^53, or R's integer under integer64), floats, booleans,
 * nulls, texts and dates (tags 0, 1, 100 and 1004). Columns change kind as
 * the decoder's do: they start with their first value, integers widen to
 * doubles, and values of another kind turn a column into a list. Anything
 * else (an item that is not such a record, a value of another type, text
 * holding U+0000, a table too wide or too sparse) is not taken: the feed
 * says so, and the caller reads the records the decoder's way.
 *
 * Numbers and logicals grow in malloc'd buffers (realloc moves large ones
 * without a copy), texts and lists in R vectors; every column is cut to its
 * length once, at the end. The bytes of a page are proven by the walk that
 * found its items before they are fed. */
#include "decode/decode.h"

#include <stdlib.h>
#include <string.h>
#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#if defined(MAP_ANONYMOUS)
#define VX_SB_MAP 1
#endif
#endif

#include "codecs/codecs.h"

enum {
    VX_SB_EMPTY,      /* nulls and missing cells only */
    VX_SB_INT,
    VX_SB_DBL,
    VX_SB_LGL,
    VX_SB_STR,
    VX_SB_DATE,
    VX_SB_DATETIME,
    VX_SB_LIST        /* values of several kinds, or lists kept */
};

/* A slot of the table of texts: the hash, length and bytes of a text (R
 * never moves a string's bytes, and the holder keeps it alive), beside it. */
enum { VX_SB_STRING_SLOTS = 1 << 16, VX_SB_STRING_MAX = 64 };
typedef struct vx_sb_string {
    uint64_t hash;
    size_t len;
    const char *chars;    /* NULL while the slot is empty */
    SEXP value;
} vx_sb_string;

/* Columns are kept in chunks of a fixed number of rows, made as rows reach
 * them and never moved: growing costs no copy, and the memory of a column
 * is close to its rows until the end, when each chunk is copied into the
 * column's R vector and freed at once. */
enum { VX_SB_CHUNK_BITS = 16, VX_SB_CHUNK = 1 << VX_SB_CHUNK_BITS };
#define VX_SB_NO_CHUNK (-((int64_t) 1 << 62))

/* A slot of the table of date texts: a text and its value. */
enum { VX_SB_DATE_SLOTS = 1 << 12 };
typedef struct vx_sb_date {
    uint8_t text[40];
    size_t len;           /* 0 while the slot is empty (no date is empty) */
    uint64_t hash;
    uint64_t tag;
    double value;
} vx_sb_date;

typedef struct vx_sb_column {
    int mode;
    int64_t filled_row;   /* last row that set it */
    int64_t upto;         /* vector modes: the rows before it are written */
    /* VX_SB_INT, VX_SB_LGL (ints), VX_SB_DBL and the dates (doubles): the
     * chunks made so far, malloc'd; texts and lists keep theirs in R
     * vectors, in the column's slot of the holder. */
    void **chunks;
    int64_t n_chunks;
    /* The chunk used last and its first row: rows written in order find it
     * without a call. VX_SB_NO_CHUNK when there is none. */
    int64_t cur_from;
    void *cur;            /* numbers */
    SEXP cur_r;           /* texts, lists (kept alive by the holder) */
    /* VX_SB_DBL: for each chunk, the kind of each cell read from an integer
     * (0 for the others), or NULL while the chunk has none. */
    uint8_t **whole;
} vx_sb_column;

/* Slots of the holder, the R list under the builder's external pointer. */
enum { VX_SB_NAMES, VX_SB_VECTORS, VX_SB_STRINGS, VX_SB_SLOTS };

typedef struct vx_sb {
    vx_sb_column *cols;
    int64_t n_cols;
    int64_t cap_cols;
    int64_t n_rows;
    double pairs;         /* values of all records so far */
    int keep_lists;
    int int64;
    int raw_tags;
    SEXP holder;          /* names, the columns' chunk lists, the texts made */
    SEXP *slot_names;     /* hash slot -> name (also in the names vector) */
    int64_t *slot_cols;   /* hash slot -> column */
    uint64_t n_slots;
    /* The previous row's keys by position, in the page being fed: the bytes
     * of a text key and its column. A row with the same keys in the same
     * order finds its columns by comparing bytes. */
    const uint8_t **key_bytes;
    size_t *key_sizes;
    int64_t *key_cols;
    /* The texts made so far, by a hash of their bytes (direct-mapped): a
     * column of a few thousand distinct texts asks R for each once. */
    vx_sb_string *strings;
    vx_sb_date *dates;
} vx_sb;

[[noreturn]] static void vx_sb_no_memory(void)
{
    Rf_error("cannot allocate memory for the columns of the stream");
}

/* A chunk of numbers: room for VX_SB_CHUNK doubles (ints use half of it).
 * Where the system maps memory, each chunk is a mapping of its own, so that
 * the reads' buffers, which come and go around the chunks, do not scatter
 * the heap; its pages take memory once written. */
static const size_t vx_sb_chunk_bytes = VX_SB_CHUNK * sizeof(double);

static void *vx_sb_block(void)
{
#ifdef VX_SB_MAP
    void *p = mmap(NULL, vx_sb_chunk_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p == MAP_FAILED)
        vx_sb_no_memory();
#else
    void *p = malloc(vx_sb_chunk_bytes);
    if (p == NULL)
        vx_sb_no_memory();
#endif
    return p;
}

static void vx_sb_block_free(void *p)
{
    if (p == NULL)
        return;
#ifdef VX_SB_MAP
    munmap(p, vx_sb_chunk_bytes);
#else
    free(p);
#endif
}

static void vx_sb_free_chunks(vx_sb_column *c)
{
    for (int64_t j = 0; j < c->n_chunks; j++) {
        if (c->chunks)
            vx_sb_block_free(c->chunks[j]);
        if (c->whole)
            free(c->whole[j]);
    }
    free(c->chunks);
    free(c->whole);
    c->chunks = NULL;
    c->whole = NULL;
    c->n_chunks = 0;
    c->cur_from = VX_SB_NO_CHUNK;
}

static void vx_sb_free(vx_sb *b)
{
    for (int64_t k = 0; k < b->n_cols; k++)
        vx_sb_free_chunks(&b->cols[k]);
    free(b->cols);
    free(b->slot_names);
    free(b->slot_cols);
    free(b->key_bytes);
    free(b->key_sizes);
    free(b->key_cols);
    free(b->strings);
    free(b->dates);
    free(b);
}

static void vx_sb_finalize(SEXP ptr)
{
    vx_sb *b = (vx_sb *) R_ExternalPtrAddr(ptr);
    if (b) {
        R_ClearExternalPtr(ptr);
        vx_sb_free(b);
    }
}

static vx_sb *vx_sb_of(SEXP ptr, const char *routine)
{
    if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrAddr(ptr) == NULL)
        vx_refuse(routine, "an open column builder");
    return (vx_sb *) R_ExternalPtrAddr(ptr);
}

/* A block of n elements of `size` bytes in place of p (which it keeps until
 * it succeeds). */
static void *vx_sb_resize(void *p, size_t n, size_t size)
{
    if (n > SIZE_MAX / size)
        vx_sb_no_memory();
    void *q = realloc(p, n * size != 0 ? n * size : 1);
    if (q == NULL)
        vx_sb_no_memory();
    return q;
}

static SEXP vx_sb_vectors(const vx_sb *b)
{
    return VECTOR_ELT(b->holder, VX_SB_VECTORS);
}

/* The list of R chunks of column k (texts or a list). */
static SEXP vx_sb_vec(const vx_sb *b, int64_t k)
{
    return VECTOR_ELT(vx_sb_vectors(b), (R_xlen_t) k);
}

static inline int vx_sb_in_r(int mode)
{
    return mode == VX_SB_STR || mode == VX_SB_LIST;
}

static inline size_t vx_sb_cell_size(int mode)
{
    return mode == VX_SB_INT || mode == VX_SB_LGL ? sizeof(int) : sizeof(double);
}

/* Chunk j of column k, made (with the chunks before it) when it is not yet:
 * a malloc'd block, or an R vector for texts and lists. */
static void *vx_sb_chunk(vx_sb *b, int64_t k, int64_t j)
{
    vx_sb_column *c = &b->cols[k];
    if (j < c->n_chunks) {
        c->cur_from = j << VX_SB_CHUNK_BITS;
        if (vx_sb_in_r(c->mode)) {
            c->cur_r = VECTOR_ELT(vx_sb_vec(b, k), (R_xlen_t) j);
            return NULL;
        }
        return c->cur = c->chunks[j];
    }
    int64_t n = j + 1;
    if (vx_sb_in_r(c->mode)) {
        SEXP old = vx_sb_vec(b, k);
        R_xlen_t had = old == R_NilValue ? 0 : XLENGTH(old);
        if (had < (R_xlen_t) n) {
            SEXP list = PROTECT(Rf_allocVector(VECSXP, (R_xlen_t) (2 * n)));
            for (R_xlen_t i = 0; i < had; i++)
                SET_VECTOR_ELT(list, i, VECTOR_ELT(old, i));
            SET_VECTOR_ELT(vx_sb_vectors(b), (R_xlen_t) k, list);
            UNPROTECT(1);
        }
        SEXP list = vx_sb_vec(b, k);
        for (int64_t i = c->n_chunks; i < n; i++) {
            SEXP v = Rf_allocVector(c->mode == VX_SB_STR ? STRSXP : VECSXP, VX_SB_CHUNK);
            SET_VECTOR_ELT(list, (R_xlen_t) i, v);
        }
        c->n_chunks = n;
        c->cur_from = j << VX_SB_CHUNK_BITS;
        c->cur_r = VECTOR_ELT(list, (R_xlen_t) j);
        return NULL;
    }
    c->chunks = (void **) vx_sb_resize(c->chunks, (size_t) n, sizeof(void *));
    if (c->whole) {
        c->whole = (uint8_t **) vx_sb_resize(c->whole, (size_t) n, sizeof(uint8_t *));
        for (int64_t i = c->n_chunks; i < n; i++)
            c->whole[i] = NULL;
    }
    for (int64_t i = c->n_chunks; i < n; i++) {
        c->chunks[i] = vx_sb_block();
        c->n_chunks = i + 1;
    }
    c->cur_from = j << VX_SB_CHUNK_BITS;
    return c->cur = c->chunks[j];
}

static inline int *vx_sb_ints(vx_sb *b, int64_t k, int64_t r)
{
    return (int *) vx_sb_chunk(b, k, r >> VX_SB_CHUNK_BITS) + (r & (VX_SB_CHUNK - 1));
}

static inline double *vx_sb_dbls(vx_sb *b, int64_t k, int64_t r)
{
    return (double *) vx_sb_chunk(b, k, r >> VX_SB_CHUNK_BITS) + (r & (VX_SB_CHUNK - 1));
}

/* The R chunk of column k that holds row r, and r's place in it. */
static inline SEXP vx_sb_rchunk(vx_sb *b, int64_t k, int64_t r, R_xlen_t *at)
{
    *at = 0;
    vx_sb_chunk(b, k, r >> VX_SB_CHUNK_BITS);
    *at = (R_xlen_t) (r & (VX_SB_CHUNK - 1));
    return VECTOR_ELT(vx_sb_vec(b, k), (R_xlen_t) (r >> VX_SB_CHUNK_BITS));
}

/* ---- Columns --------------------------------------------------------- */

/* Gives the empty column k the kind `mode`; the rows before are nulls or
 * missing, written as NA by vx_sb_fill. */
static void vx_sb_start(vx_sb *b, int64_t k, int mode)
{
    vx_sb_column *c = &b->cols[k];
    c->mode = mode;
    c->upto = 0;
    c->n_chunks = 0;
    c->cur_from = VX_SB_NO_CHUNK;
}

/* NA in the rows of a vector column from c->upto to `to`. */
static void vx_sb_fill_na(vx_sb *b, int64_t k, int64_t to)
{
    vx_sb_column *c = &b->cols[k];
    for (int64_t i = c->upto; i < to;) {
        int64_t stop = ((i >> VX_SB_CHUNK_BITS) + 1) << VX_SB_CHUNK_BITS;
        if (stop > to)
            stop = to;
        switch (c->mode) {
        case VX_SB_INT:
        case VX_SB_LGL: {
            int *o = vx_sb_ints(b, k, i);
            for (int64_t m = stop - i, j = 0; j < m; j++)
                o[j] = NA_INTEGER;   /* NA_LOGICAL too */
            break;
        }
        case VX_SB_STR: {
            R_xlen_t at;
            SEXP v = vx_sb_rchunk(b, k, i, &at);
            for (int64_t m = stop - i, j = 0; j < m; j++)
                SET_STRING_ELT(v, at + (R_xlen_t) j, NA_STRING);
            break;
        }
        case VX_SB_LIST:
            vx_sb_chunk(b, k, (stop - 1) >> VX_SB_CHUNK_BITS);
            break;
        default: {
            double *o = vx_sb_dbls(b, k, i);
            for (int64_t m = stop - i, j = 0; j < m; j++)
                o[j] = NA_REAL;
            break;
        }
        }
        i = stop;
    }
    if (c->upto < to)
        c->upto = to;
}

static inline void vx_sb_fill(vx_sb *b, int64_t k, int64_t to)
{
    if (b->cols[k].upto < to)
        vx_sb_fill_na(b, k, to);
}

/* The whole flags of the chunk of a double column that holds row r, made
 * (all 0) when there are none yet. */
static uint8_t *vx_sb_whole(vx_sb_column *c, int64_t r)
{
    int64_t j = r >> VX_SB_CHUNK_BITS;
    if (c->whole == NULL) {
        c->whole = (uint8_t **) calloc((size_t) c->n_chunks, sizeof(uint8_t *));
        if (c->whole == NULL)
            vx_sb_no_memory();
    }
    if (c->whole[j] == NULL && (c->whole[j] = (uint8_t *) calloc(VX_SB_CHUNK, 1)) == NULL)
        vx_sb_no_memory();
    return c->whole[j] + (r & (VX_SB_CHUNK - 1));
}

/* Integers, then a number only a double holds: column k becomes a double
 * column that remembers which cells were integers. */
static void vx_sb_widen(vx_sb *b, int64_t k)
{
    vx_sb_column *c = &b->cols[k];
    for (int64_t j = 0; j < c->n_chunks; j++) {
        double *o = (double *) vx_sb_block();
        const int *in = (const int *) c->chunks[j];
        int64_t m = c->upto - (j << VX_SB_CHUNK_BITS);
        if (m > VX_SB_CHUNK)
            m = VX_SB_CHUNK;
        c->chunks[j] = o;
        for (int64_t i = 0; i < m; i++) {
            if (in[i] == NA_INTEGER) {
                o[i] = NA_REAL;
            } else {
                o[i] = (double) in[i];
                c->mode = VX_SB_DBL;
                *vx_sb_whole(c, (j << VX_SB_CHUNK_BITS) + i) = VX_KIND_INTEGER;
            }
        }
        vx_sb_block_free((void *) in);
    }
    c->mode = VX_SB_DBL;
    c->cur_from = VX_SB_NO_CHUNK;
}

/* A cell as the decoder reads it: its kind and value. */
typedef struct vx_sb_cell {
    int kind;             /* a VX_KIND_ */
    int i;                /* integers, logicals */
    double x;             /* doubles, dates */
    SEXP s;               /* texts */
} vx_sb_cell;

/* The cell boxed as the element of a list. */
static SEXP vx_sb_box(const vx_sb_cell *v)
{
    switch (v->kind) {
    case VX_KIND_INTEGER: return Rf_ScalarInteger(v->i);
    case VX_KIND_WHOLE_DOUBLE:
    case VX_KIND_FLOAT: return Rf_ScalarReal(v->x);
    case VX_KIND_LOGICAL: return Rf_ScalarLogical(v->i);
    case VX_KIND_TEXT: return Rf_ScalarString(v->s);
    case VX_KIND_DATE: return vx_dec_date(v->x);
    case VX_KIND_DATETIME: return vx_dec_posixct(v->x);
    default: return R_NilValue;
    }
}

/* Row i (< upto) of vector column k as a cell. */
static vx_sb_cell vx_sb_cell_at(vx_sb *b, int64_t k, int64_t i)
{
    vx_sb_column *c = &b->cols[k];
    vx_sb_cell v;
    memset(&v, 0, sizeof v);
    v.kind = VX_KIND_NULL;
    switch (c->mode) {
    case VX_SB_INT:
    case VX_SB_LGL: {
        int x = *vx_sb_ints(b, k, i);
        if (x != NA_INTEGER) {
            v.kind = c->mode == VX_SB_INT ? VX_KIND_INTEGER : VX_KIND_LOGICAL;
            v.i = x;
        }
        break;
    }
    case VX_SB_DBL: {
        double x = *vx_sb_dbls(b, k, i);
        if (!R_IsNA(x)) {
            const uint8_t *w = c->whole ? c->whole[i >> VX_SB_CHUNK_BITS] : NULL;
            int kind = w ? w[i & (VX_SB_CHUNK - 1)] : 0;
            v.kind = kind ? kind : (int) VX_KIND_FLOAT;
            v.x = x;
            v.i = (int) x;
        }
        break;
    }
    case VX_SB_DATE:
    case VX_SB_DATETIME: {
        double x = *vx_sb_dbls(b, k, i);
        if (!R_IsNA(x)) {
            v.kind = c->mode == VX_SB_DATE ? VX_KIND_DATE : VX_KIND_DATETIME;
            v.x = x;
        }
        break;
    }
    case VX_SB_STR: {
        R_xlen_t at = 0;
        SEXP chunk = vx_sb_rchunk(b, k, i, &at);
        SEXP s = STRING_ELT(chunk, at);
        if (s != NA_STRING) {
            v.kind = VX_KIND_TEXT;
            v.s = s;
        }
        break;
    }
    default:
        break;
    }
    return v;
}

/* Makes column k a list of the cells read so far, as the decoder's array
 * would hold them. */
static void vx_sb_to_list(vx_sb *b, int64_t k)
{
    vx_sb_column *c = &b->cols[k];
    int64_t n = c->n_chunks;
    SEXP list = PROTECT(Rf_allocVector(VECSXP, (R_xlen_t) (n > 0 ? 2 * n : 1)));
    for (int64_t j = 0; j < n; j++) {
        SEXP chunk = Rf_allocVector(VECSXP, VX_SB_CHUNK);
        SET_VECTOR_ELT(list, (R_xlen_t) j, chunk);
        int64_t from = j << VX_SB_CHUNK_BITS, to = from + VX_SB_CHUNK;
        if (to > c->upto)
            to = c->upto;
        for (int64_t i = from; i < to; i++) {
            vx_sb_cell v = vx_sb_cell_at(b, k, i);
            if (v.kind != VX_KIND_NULL)
                SET_VECTOR_ELT(chunk, (R_xlen_t) (i - from), vx_sb_box(&v));
        }
    }
    if (!vx_sb_in_r(c->mode))
        vx_sb_free_chunks(c);
    SET_VECTOR_ELT(vx_sb_vectors(b), (R_xlen_t) k, list);
    UNPROTECT(1);
    c->n_chunks = n;
    c->mode = VX_SB_LIST;
    c->cur_from = VX_SB_NO_CHUNK;
}

/* The mode a column of no other values takes for a value of `kind`. */
static int vx_sb_mode_of(int kind)
{
    switch (kind) {
    case VX_KIND_INTEGER: return VX_SB_INT;
    case VX_KIND_WHOLE_DOUBLE:
    case VX_KIND_FLOAT: return VX_SB_DBL;
    case VX_KIND_LOGICAL: return VX_SB_LGL;
    case VX_KIND_TEXT: return VX_SB_STR;
    case VX_KIND_DATE: return VX_SB_DATE;
    default: return VX_SB_DATETIME;
    }
}

/* Writes cell v into row r of column k, changing the column's kind as the
 * decoder's columns change. */
static void vx_sb_put_slow(vx_sb *b, int64_t k, int64_t r, const vx_sb_cell *v)
{
    vx_sb_column *c = &b->cols[k];
    if (v->kind == VX_KIND_NULL) {
        if (c->mode != VX_SB_EMPTY)
            vx_sb_fill(b, k, r + 1);
        return;
    }
    if (c->mode == VX_SB_EMPTY)
        vx_sb_start(b, k, vx_sb_mode_of(v->kind));
    int number = v->kind == VX_KIND_INTEGER || v->kind == VX_KIND_WHOLE_DOUBLE ||
                 v->kind == VX_KIND_FLOAT;
    if (c->mode == VX_SB_INT && number && v->kind != VX_KIND_INTEGER)
        vx_sb_widen(b, k);
    int fits;
    switch (c->mode) {
    case VX_SB_INT: fits = v->kind == VX_KIND_INTEGER; break;
    case VX_SB_DBL: fits = number; break;
    case VX_SB_LGL: fits = v->kind == VX_KIND_LOGICAL; break;
    case VX_SB_STR: fits = v->kind == VX_KIND_TEXT; break;
    case VX_SB_DATE: fits = v->kind == VX_KIND_DATE; break;
    case VX_SB_DATETIME: fits = v->kind == VX_KIND_DATETIME; break;
    default: fits = 0; break;
    }
    if (!fits && c->mode != VX_SB_LIST)
        vx_sb_to_list(b, k);
    R_xlen_t at = 0;
    if (c->mode == VX_SB_LIST) {
        SEXP chunk = vx_sb_rchunk(b, k, r, &at);
        SET_VECTOR_ELT(chunk, at, vx_sb_box(v));
        return;
    }
    vx_sb_fill(b, k, r);
    switch (c->mode) {
    case VX_SB_INT:
    case VX_SB_LGL:
        *vx_sb_ints(b, k, r) = v->i;
        break;
    case VX_SB_STR:
    {
        SEXP chunk = vx_sb_rchunk(b, k, r, &at);
        SET_STRING_ELT(chunk, at, v->s);
    }
        break;
    case VX_SB_DBL:
        *vx_sb_dbls(b, k, r) = v->x;
        if (v->kind != VX_KIND_FLOAT)
            *vx_sb_whole(c, r) = (uint8_t) v->kind;
        break;
    default:
        *vx_sb_dbls(b, k, r) = v->x;
        break;
    }
    c->upto = r + 1;
}

/* vx_sb_put_slow, with the common case inline: the next row of the chunk
 * in use, of the column's own kind. */
static inline void vx_sb_put(vx_sb *b, int64_t k, int64_t r, const vx_sb_cell *v)
{
    vx_sb_column *c = &b->cols[k];
    const uint64_t at = (uint64_t) (r - c->cur_from);
    if (c->upto == r && at < VX_SB_CHUNK) {
        switch (c->mode) {
        case VX_SB_INT:
            if (v->kind != VX_KIND_INTEGER)
                break;
            ((int *) c->cur)[at] = v->i;
            c->upto = r + 1;
            return;
        case VX_SB_LGL:
            if (v->kind != VX_KIND_LOGICAL)
                break;
            ((int *) c->cur)[at] = v->i;
            c->upto = r + 1;
            return;
        case VX_SB_DBL:
            if (v->kind != VX_KIND_FLOAT)
                break;
            ((double *) c->cur)[at] = v->x;
            c->upto = r + 1;
            return;
        case VX_SB_DATE:
        case VX_SB_DATETIME:
            if (v->kind != (c->mode == VX_SB_DATE ? VX_KIND_DATE : VX_KIND_DATETIME))
                break;
            ((double *) c->cur)[at] = v->x;
            c->upto = r + 1;
            return;
        case VX_SB_STR:
            if (v->kind != VX_KIND_TEXT)
                break;
            SET_STRING_ELT(c->cur_r, (R_xlen_t) at, v->s);
            c->upto = r + 1;
            return;
        default:
            break;
        }
    }
    vx_sb_put_slow(b, k, r, v);
}

/* Short byte runs (keys, most texts) compared without a call, by words
 * where they are long enough (the last word may overlap the one before). */
static inline int vx_sb_same(const uint8_t *a, const uint8_t *b, size_t n)
{
    if (n >= 8) {
        if (n > 32)
            return memcmp(a, b, n) == 0;
        uint64_t x, y;
        for (size_t i = 0; i + 8 < n; i += 8) {
            memcpy(&x, a + i, 8);
            memcpy(&y, b + i, 8);
            if (x != y)
                return 0;
        }
        memcpy(&x, a + n - 8, 8);
        memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    if (n >= 4) {
        uint32_t x, y, u, w;
        memcpy(&x, a, 4);
        memcpy(&y, b, 4);
        memcpy(&u, a + n - 4, 4);
        memcpy(&w, b + n - 4, 4);
        return x == y && u == w;
    }
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return 0;
    return 1;
}

/* ---- Reading cells --------------------------------------------------- */

/* The head at p, when its bytes are present, as vx_cbor_read_head reads
 * it, the one-byte heads first. */
static inline int vx_sb_head(const uint8_t *p, const uint8_t *end, int *major, uint64_t *arg,
                             size_t *size)
{
    if (p >= end)
        return 0;
    const unsigned ai = *p & 0x1fu;
    *major = *p >> 5;
    if (ai < 24 || ai > 27) {
        *arg = ai;
        *size = 1;
        return 1;
    }
    const size_t h = (size_t) 1 + ((size_t) 1 << (ai - 24));
    if (h > (size_t) (end - p))
        return 0;
    *size = h;
    switch (ai) {
    case 24: *arg = p[1]; break;
    case 25: *arg = (uint64_t) p[1] << 8 | p[2]; break;
    case 26: *arg = vx_cbor_be32(p + 1); break;
    default: *arg = vx_cbor_be64(p + 1); break;
    }
    return 1;
}

static uint64_t vx_sb_hash(const uint8_t *s, size_t n)
{
    uint64_t h = UINT64_C(0xcbf29ce484222325) ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, 8);
        h = (h ^ w) * UINT64_C(0x100000001b3);
        h ^= h >> 32;
    }
    uint64_t w = 0;
    memcpy(&w, s + i, n - i);
    h = (h ^ w) * UINT64_C(0x9E3779B97F4A7C15);
    return h ^ (h >> 29);
}

/* The definite-length text whose head (of h bytes, argument a) is at p, as
 * the decoder makes it; NULL for one it would not (U+0000, too long). */
static SEXP vx_sb_text(vx_sb *b, const uint8_t *p, size_t h, uint64_t a)
{
    const uint8_t *s = p + h;
    size_t n = (size_t) a;
    vx_sb_string *slot = NULL;
    uint64_t hash = 0;
    if (n <= VX_SB_STRING_MAX) {
        hash = vx_sb_hash(s, n);
        slot = &b->strings[hash & (VX_SB_STRING_SLOTS - 1)];
        if (slot->chars && slot->hash == hash && slot->len == n &&
            vx_sb_same((const uint8_t *) slot->chars, s, n))
            return slot->value;
    }
    if (a > (uint64_t) INT_MAX || (n && memchr(s, 0, n)))
        return NULL;
    SEXP out = Rf_mkCharLenCE((const char *) s, (int) n, CE_UTF8);
    if (slot) {
        SET_STRING_ELT(VECTOR_ELT(b->holder, VX_SB_STRINGS), slot - b->strings, out);
        slot->hash = hash;
        slot->len = n;
        slot->chars = CHAR(out);
        slot->value = out;
    }
    return out;
}

/* The value of the text of a date (tag 1004) or date-time (tag 0) into *x;
 * 0 when it is none. Texts of dates repeat: the last one parsed in each slot
 * is kept. */
static int vx_sb_date_text(vx_sb *b, uint64_t tag, const uint8_t *text, size_t n, double *x)
{
    vx_sb_date *slot = NULL;
    uint64_t hash = 0;
    if (n > 0 && n <= sizeof slot->text) {
        hash = vx_sb_hash(text, n) ^ tag;
        slot = &b->dates[hash & (VX_SB_DATE_SLOTS - 1)];
        if (slot->len == n && slot->hash == hash && slot->tag == tag &&
            vx_sb_same(slot->text, text, n)) {
            *x = slot->value;
            return 1;
        }
    }
    if (tag == 0 ? vx_parse_rfc3339((const char *) text, n, x)
                 : vx_parse_full_date((const char *) text, n, x))
        return 0;
    if (slot) {
        memcpy(slot->text, text, n);
        slot->len = n;
        slot->hash = hash;
        slot->tag = tag;
        slot->value = *x;
    }
    return 1;
}

/* The cell at *pp into *v, with *pp moved past it; 0 for a value the
 * builder does not take. */
static int vx_sb_read_cell(vx_sb *b, const uint8_t **pp, const uint8_t *end, vx_sb_cell *v)
{
    const uint8_t *p = *pp;
    int major;
    uint64_t a;
    size_t h;
    if (p < end && vx_cbor_is_float_head(*p)) {
        if (vx_cbor_plain_sizes[*p] > (size_t) (end - p))
            return 0;
        v->kind = VX_KIND_FLOAT;
        v->x = vx_dec_float_at(p, R_NaN);
        *pp = p + vx_cbor_plain_sizes[*p];
        return 1;
    }
    if (!vx_sb_head(p, end, &major, &a, &h))
        return 0;
    const uint8_t ib = *p;
    if (vx_cbor_is_int_head(ib)) {
        int neg = major == 1;
        if (vx_cbor_int_fits_r(a, neg)) {
            v->kind = VX_KIND_INTEGER;
            v->i = neg ? -1 - (int) a : (int) a;
            v->x = (double) v->i;
        } else if (!b->int64 && (neg ? a < VX_TWO_POW_53 : a <= VX_TWO_POW_53)) {
            v->kind = VX_KIND_WHOLE_DOUBLE;
            v->x = neg ? -1.0 - (double) a : (double) a;
        } else {
            return 0;
        }
        *pp = p + h;
    } else if (ib == 0xf4 || ib == 0xf5) {
        v->kind = VX_KIND_LOGICAL;
        v->i = ib == 0xf5;
        *pp = p + 1;
    } else if (vx_cbor_is_null_head(ib)) {
        v->kind = VX_KIND_NULL;
        *pp = p + 1;
    } else if (vx_cbor_is_text_head(ib)) {
        if (a > (uint64_t) (end - p - h) || (v->s = vx_sb_text(b, p, h, a)) == NULL)
            return 0;
        v->kind = VX_KIND_TEXT;
        *pp = p + h + a;
    } else if (major == 6) {
        /* dates and date-times, as the decoder's columns read them */
        uint64_t tag = a;
        if (b->raw_tags || (tag != 0 && tag != 1 && tag != 100 && tag != 1004))
            return 0;
        const uint8_t *q = p + h;
        size_t g;
        if (!vx_sb_head(q, end, &major, &a, &g))
            return 0;
        v->kind = tag == 0 || tag == 1 ? VX_KIND_DATETIME : VX_KIND_DATE;
        if (tag == 1 || tag == 100) {
            if (vx_cbor_is_int_head(*q))
                v->x = major == 1 ? vx_dec_negative_double(a) : (double) a;
            else if (vx_cbor_is_float_head(*q) && vx_cbor_plain_sizes[*q] <= (size_t) (end - q))
                v->x = vx_dec_float_at(q, R_NaN);
            else
                return 0;
            *pp = q + g;
            return 1;
        }
        if (!vx_cbor_is_text_head(*q) || a > (uint64_t) (end - q - g))
            return 0;
        if (!vx_sb_date_text(b, tag, q + g, (size_t) a, &v->x))
            return 0;
        *pp = q + g + a;
    } else {
        return 0;
    }
    return 1;
}

/* ---- Columns by name --------------------------------------------------- */

static uint64_t vx_sb_name_slot(SEXP name, uint64_t n_slots)
{
    return (((uint64_t) (uintptr_t) name >> 4) * UINT64_C(0x9e3779b97f4a7c15)) & (n_slots - 1);
}

static void vx_sb_rehash(vx_sb *b, uint64_t n_slots)
{
    SEXP *names = (SEXP *) calloc((size_t) n_slots, sizeof(SEXP));
    int64_t *cols = (int64_t *) malloc((size_t) n_slots * sizeof(int64_t));
    if (names == NULL || cols == NULL) {
        free(names);
        free(cols);
        vx_sb_no_memory();
    }
    free(b->slot_names);
    free(b->slot_cols);
    b->slot_names = names;
    b->slot_cols = cols;
    b->n_slots = n_slots;
    SEXP nm = VECTOR_ELT(b->holder, VX_SB_NAMES);
    for (int64_t k = 0; k < b->n_cols; k++) {
        SEXP name = STRING_ELT(nm, (R_xlen_t) k);
        uint64_t i = vx_sb_name_slot(name, n_slots);
        while (names[i] != NULL)
            i = (i + 1) & (n_slots - 1);
        names[i] = name;
        cols[i] = k;
    }
}

/* Room for columns up to `cap`. */
static void vx_sb_grow_columns(vx_sb *b, int64_t cap)
{
    int64_t k = b->n_cols;
    b->cols = (vx_sb_column *) vx_sb_resize(b->cols, (size_t) cap, sizeof(vx_sb_column));
    b->key_bytes = (const uint8_t **) vx_sb_resize(b->key_bytes, (size_t) cap, sizeof(uint8_t *));
    b->key_sizes = (size_t *) vx_sb_resize(b->key_sizes, (size_t) cap, sizeof(size_t));
    b->key_cols = (int64_t *) vx_sb_resize(b->key_cols, (size_t) cap, sizeof(int64_t));
    memset(b->key_bytes + k, 0, (size_t) (cap - k) * sizeof(uint8_t *));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, (R_xlen_t) cap));
    SEXP vectors = PROTECT(Rf_allocVector(VECSXP, (R_xlen_t) cap));
    SEXP old_names = VECTOR_ELT(b->holder, VX_SB_NAMES);
    SEXP old_vectors = VECTOR_ELT(b->holder, VX_SB_VECTORS);
    for (R_xlen_t j = 0; j < (R_xlen_t) k; j++) {
        SET_STRING_ELT(names, j, STRING_ELT(old_names, j));
        SET_VECTOR_ELT(vectors, j, VECTOR_ELT(old_vectors, j));
    }
    SET_VECTOR_ELT(b->holder, VX_SB_NAMES, names);
    SET_VECTOR_ELT(b->holder, VX_SB_VECTORS, vectors);
    UNPROTECT(2);
    b->cap_cols = cap;
}

/* The column of `name`, created when new; -1 when the table would grow
 * wider than the decoder reads into columns. */
static int64_t vx_sb_column_of(vx_sb *b, SEXP name)
{
    uint64_t i = vx_sb_name_slot(name, b->n_slots);
    while (b->slot_names[i] != NULL) {
        if (b->slot_names[i] == name)
            return b->slot_cols[i];
        i = (i + 1) & (b->n_slots - 1);
    }
    int64_t k = b->n_cols;
    if (k >= VX_GUESS_MAX_COLUMNS)
        return -1;
    PROTECT(name);
    if (k == b->cap_cols)
        vx_sb_grow_columns(b, 2 * b->cap_cols);
    SET_STRING_ELT(VECTOR_ELT(b->holder, VX_SB_NAMES), (R_xlen_t) k, name);
    UNPROTECT(1);
    vx_sb_column *c = &b->cols[k];
    memset(c, 0, sizeof *c);
    c->mode = VX_SB_EMPTY;
    c->filled_row = -1;
    c->cur_from = VX_SB_NO_CHUNK;
    b->n_cols = k + 1;
    if (b->keep_lists)
        vx_sb_start(b, k, VX_SB_LIST);
    if ((uint64_t) b->n_cols * 2 > b->n_slots) {
        vx_sb_rehash(b, b->n_slots * 2);
    } else {
        b->slot_names[i] = name;
        b->slot_cols[i] = k;
    }
    return k;
}

/* Reads the `items` records from p to end into the columns, as rows from
 * b->n_rows on; 0 as soon as one is not a record the builder takes. */
static int vx_sb_read_page(vx_sb *b, const uint8_t *p, const uint8_t *end, int64_t items)
{
    int64_t last = b->n_rows + items;
    for (int64_t j = 0; j < b->cap_cols; j++)
        b->key_bytes[j] = NULL;   /* they point into the previous page */
    int64_t r = b->n_rows;
    for (; p < end; r++) {
        int major;
        uint64_t count, arg;
        size_t h;
        if (r >= last || !vx_sb_head(p, end, &major, &count, &h) || major != 5)
            return 0;
        const int indefinite = *p == 0xbf;
        p += h;
        int64_t pairs = 0;
        for (;; pairs++) {
            if (indefinite ? (p < end && *p == 0xff) : (uint64_t) pairs == count)
                break;
            const uint8_t *kpos = p;
            if (!vx_sb_head(p, end, &major, &arg, &h) || !vx_cbor_is_text_head(*p) ||
                arg == 0 || arg > (uint64_t) (end - p - h))
                return 0;
            size_t size = h + (size_t) arg;
            int64_t k;
            if (pairs < b->cap_cols && b->key_bytes[pairs] != NULL &&
                b->key_sizes[pairs] == size && vx_sb_same(b->key_bytes[pairs], p, size)) {
                k = b->key_cols[pairs];
            } else {
                SEXP name = vx_sb_text(b, p, h, arg);
                if (name == NULL || (k = vx_sb_column_of(b, name)) < 0)
                    return 0;
                if (pairs < b->cap_cols) {
                    b->key_bytes[pairs] = kpos;
                    b->key_sizes[pairs] = size;
                    b->key_cols[pairs] = k;
                }
            }
            p += size;
            if (b->cols[k].filled_row == r)
                return 0;   /* a repeated key: the map is no record */
            b->cols[k].filled_row = r;
            vx_sb_cell v;
            if (!vx_sb_read_cell(b, &p, end, &v))
                return 0;
            if (v.kind == VX_KIND_TEXT) {
                PROTECT(v.s);
                vx_sb_put(b, k, r, &v);
                UNPROTECT(1);
            } else {
                vx_sb_put(b, k, r, &v);
            }
        }
        if (indefinite) {
            if (p >= end)
                return 0;
            p++;
        }
        b->pairs += (double) pairs;
    }
    if (r != last)
        return 0;
    b->n_rows = last;
    return 1;
}

/* ---- The data frame ---------------------------------------------------- */

/* Column k as the data frame takes it, each chunk freed once copied. */
static SEXP vx_sb_column_value(vx_sb *b, int64_t k)
{
    vx_sb_column *c = &b->cols[k];
    int64_t n = b->n_rows;
    if (c->mode == VX_SB_EMPTY) {
        SEXP v = Rf_allocVector(LGLSXP, (R_xlen_t) n);
        for (int64_t i = 0; i < n; i++)
            LOGICAL(v)[i] = NA_LOGICAL;
        return v;
    }
    vx_sb_fill(b, k, n);
    c->cur_from = VX_SB_NO_CHUNK;
    static const SEXPTYPE types[] = {LGLSXP, INTSXP, REALSXP, LGLSXP, STRSXP, REALSXP, REALSXP,
                                     VECSXP};
    SEXP v = PROTECT(Rf_allocVector(types[c->mode], (R_xlen_t) n));
    SEXP list = vx_sb_in_r(c->mode) ? vx_sb_vec(b, k) : R_NilValue;
    for (int64_t j = 0; (j << VX_SB_CHUNK_BITS) < n; j++) {
        int64_t from = j << VX_SB_CHUNK_BITS, m = n - from;
        if (m > VX_SB_CHUNK)
            m = VX_SB_CHUNK;
        if (list != R_NilValue) {
            SEXP chunk = VECTOR_ELT(list, (R_xlen_t) j);
            for (int64_t i = 0; i < m; i++) {
                if (c->mode == VX_SB_STR)
                    SET_STRING_ELT(v, (R_xlen_t) (from + i), STRING_ELT(chunk, (R_xlen_t) i));
                else
                    SET_VECTOR_ELT(v, (R_xlen_t) (from + i), VECTOR_ELT(chunk, (R_xlen_t) i));
            }
            SET_VECTOR_ELT(list, (R_xlen_t) j, R_NilValue);
        } else {
            size_t size = vx_sb_cell_size(c->mode);
            char *to = c->mode == VX_SB_INT ? (char *) INTEGER(v)
                       : c->mode == VX_SB_LGL ? (char *) LOGICAL(v) : (char *) REAL(v);
            memcpy(to + (size_t) from * size, c->chunks[j], (size_t) m * size);
            vx_sb_block_free(c->chunks[j]);
            c->chunks[j] = NULL;
        }
    }
    if (c->mode == VX_SB_DATE || c->mode == VX_SB_DATETIME) {
        SEXP like = PROTECT(c->mode == VX_SB_DATE ? vx_dec_date(0) : vx_dec_posixct(0));
        DUPLICATE_ATTRIB(v, like);
        UNPROTECT(1);
    }
    if (!vx_sb_in_r(c->mode))
        vx_sb_free_chunks(c);
    UNPROTECT(1);
    return v;
}

/* ---- Routines ----------------------------------------------------------- */

/* A new builder: lists kept (simplify = FALSE), integers beyond R's integer
 * as integer64 (which it leaves to the decoder), tags kept raw. */
extern "C" SEXP vexlin_columns_open(SEXP keep_lists, SEXP int64, SEXP raw_tags)
{
    SEXP holder = PROTECT(Rf_allocVector(VECSXP, VX_SB_SLOTS));
    SEXP ptr = PROTECT(R_MakeExternalPtr(NULL, R_NilValue, holder));
    R_RegisterCFinalizerEx(ptr, vx_sb_finalize, TRUE);
    vx_sb *b = (vx_sb *) calloc(1, sizeof *b);
    if (b == NULL)
        vx_sb_no_memory();
    R_SetExternalPtrAddr(ptr, b);
    b->holder = holder;
    b->keep_lists = Rf_asLogical(keep_lists) == TRUE;
    b->int64 = Rf_asLogical(int64) == TRUE;
    b->raw_tags = Rf_asLogical(raw_tags) == TRUE;
    SET_VECTOR_ELT(holder, VX_SB_NAMES, Rf_allocVector(STRSXP, 0));
    SET_VECTOR_ELT(holder, VX_SB_VECTORS, Rf_allocVector(VECSXP, 0));
    vx_sb_grow_columns(b, 16);
    vx_sb_rehash(b, 64);
    b->strings = (vx_sb_string *) calloc(VX_SB_STRING_SLOTS, sizeof(vx_sb_string));
    b->dates = (vx_sb_date *) calloc(VX_SB_DATE_SLOTS, sizeof(vx_sb_date));
    if (b->strings == NULL || b->dates == NULL)
        vx_sb_no_memory();
    SET_VECTOR_ELT(holder, VX_SB_STRINGS, Rf_allocVector(STRSXP, VX_SB_STRING_SLOTS));
    UNPROTECT(2);
    return ptr;
}

/* Reads the `n` items of the first `len` bytes of `page` (bytes the walk
 * has proven) into the columns: TRUE when they were all records the builder
 * takes; FALSE, with the builder freed, otherwise. */
extern "C" SEXP vexlin_columns_feed(SEXP ptr, SEXP page, SEXP len, SEXP n)
{
    vx_sb *b = vx_sb_of(ptr, "vexlin_columns_feed");
    double items = Rf_asReal(n), bytes = Rf_asReal(len);
    if (TYPEOF(page) != RAWSXP || ISNAN(items) || items < 0 || ISNAN(bytes) || bytes < 0 ||
        bytes > (double) XLENGTH(page))
        vx_refuse("vexlin_columns_feed", "a page of items");
    const uint8_t *p = RAW(page);
    if (vx_sb_read_page(b, p, p + (size_t) bytes, (int64_t) items))
        return Rf_ScalarLogical(TRUE);
    vx_sb_finalize(ptr);
    R_SetExternalPtrProtected(ptr, R_NilValue);
    return Rf_ScalarLogical(FALSE);
}

/* The data frame of the records fed, or NULL when the decoder would not make
 * one of them within the cell limit `max_cells` (0 for the automatic
 * budget). The builder is freed either way. */
extern "C" SEXP vexlin_columns_close(SEXP ptr, SEXP max_cells)
{
    vx_sb *b = vx_sb_of(ptr, "vexlin_columns_close");
    double cells = Rf_asReal(max_cells);
    if (ISNAN(cells) || cells < 0)
        vx_refuse("vexlin_columns_close", "a cell limit");
    int64_t c = b->n_cols;
    double n = (double) b->n_rows;
    SEXP df = R_NilValue;
    if (n * (double) c <= vx_dec_cells_allowed(cells, b->pairs)) {
        df = PROTECT(Rf_allocVector(VECSXP, (R_xlen_t) c));
        for (int64_t k = 0; k < c; k++) {
            SET_VECTOR_ELT(df, (R_xlen_t) k, vx_sb_column_value(b, k));
            SET_VECTOR_ELT(vx_sb_vectors(b), (R_xlen_t) k, R_NilValue);
        }
        SEXP names = PROTECT(Rf_xlengthgets(VECTOR_ELT(b->holder, VX_SB_NAMES), (R_xlen_t) c));
        vx_frame_attributes(df, names, (int64_t) n, PROTECT(Rf_mkString("data.frame")));
        UNPROTECT(3);
    }
    PROTECT(df);
    vx_sb_finalize(ptr);
    R_SetExternalPtrProtected(ptr, R_NilValue);
    UNPROTECT(1);
    return df;
}
