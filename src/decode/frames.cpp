/* Arrays of records (maps with non-empty text keys) become data frames: one
 * row per record, one column per distinct key in first-seen order. Maps of
 * arrays of one length become data frames too, when asked for: one column
 * per key, in the map's order. */
#include "decode/decode.h"

#include <string.h>

#include "codecs/codecs.h"

typedef struct vx_dec_columns {
    SEXP *names;       /* slot -> name, NULL when free */
    int64_t *column;   /* slot -> column number */
    uint64_t capacity;
} vx_dec_columns;

static uint64_t vx_dec_name_slot(SEXP name, uint64_t cap)
{
    return (((uint64_t) (uintptr_t) name >> 4) * UINT64_C(0x9e3779b97f4a7c15)) & (cap - 1);
}

/* The column of `name`; a new name gets column `next` when `add` is set. */
static int64_t vx_dec_column_of(vx_dec_columns *t, SEXP name, int64_t next, int *added)
{
    uint64_t i = vx_dec_name_slot(name, t->capacity);
    while (t->names[i] != NULL && t->names[i] != name)
        i = (i + 1) & (t->capacity - 1);
    if (t->names[i] == NULL) {
        t->names[i] = name;
        t->column[i] = next;
        *added = 1;
        return next;
    }
    *added = 0;
    return t->column[i];
}

/* The automatic cell budget (max_cells 0): a table may have this many cells
 * per value its records hold, and always at least VX_CELLS_FLOOR, but never
 * more than VX_CELLS_CAP. An honest table has about one cell per value; a
 * union of keys that each appear in a few records would have far more. */
#define VX_CELLS_PER_VALUE 16.0
#define VX_CELLS_FLOOR 65536.0
#define VX_CELLS_CAP 1073741824.0

static int vx_dec_cells_auto(const vx_decoder *d)
{
    return d->max_cells == 0;
}

double vx_dec_cells_allowed(double max_cells, double values)
{
    if (max_cells != 0)
        return max_cells;
    double b = VX_CELLS_PER_VALUE * values;
    if (b < VX_CELLS_FLOOR)
        b = VX_CELLS_FLOOR;
    return b < VX_CELLS_CAP ? b : VX_CELLS_CAP;
}

/* Most cells a table of records holding `values` values may have. */
static double vx_dec_cell_budget(const vx_decoder *d, double values)
{
    return vx_dec_cells_allowed(d->max_cells, values);
}

/* An explicit max_cells is a hard limit. The automatic budget has nothing
 * to say here: it only sends records too sparse for a table back as a list,
 * and a map of columns holds a value for each of its cells. */
static void vx_dec_cell_limit(vx_decoder *d, int64_t n, int64_t c, const uint8_t *pos)
{
    if (vx_dec_cells_auto(d) || (double) n * (double) c <= d->max_cells)
        return;
    vx_fault_record f;
    vx_fault_set(&f, VX_ERR_CELL_LIMIT, NULL, (double) (pos - d->start));
    f.limit = "max_cells";
    f.limit_value = d->max_cells;
    vx_signal_fault(&f, d->call, d->recovering ? d->result : NULL);
}

/* ---- Maps of columns ----------------------------------------------------- */

int vx_dec_column_item(vx_decoder *d, const CborValue *it)
{
    CborType type = cbor_value_get_type(it);
    if (type == CborArrayType)
        return 1;
    if (type != CborTagType || d->raw_tags)
        return 0;
    CborTag tag = 0;
    cbor_value_get_tag(it, &tag);
    /* A handler may return anything, and share what it returns. */
    return vx_dec_typed_converted(tag) && vx_dec_find_handler(d, tag) == R_NilValue;
}

int vx_dec_is_column(SEXP value)
{
    /* An array of records may have become a data frame: not a column. */
    if (TYPEOF(value) == VECSXP)
        return !OBJECT(value);
    return Rf_isVectorAtomic(value);
}

void vx_dec_column_frame(vx_decoder *d, SEXP columns, R_xlen_t rows, const uint8_t *pos)
{
    R_xlen_t c = XLENGTH(columns);
    vx_dec_cell_limit(d, (int64_t) rows, (int64_t) c, pos);
    /* Columns are the decoder's own fresh vectors: the mark of a
     * one-element array is dropped in place, as row-wise frames have none. */
    for (R_xlen_t k = 0; k < c; k++)
        vx_dec_drop_as_is(VECTOR_ELT(columns, k));
    vx_dec_frame_attributes(d, columns, NULL, 0, (int64_t) rows);
}

SEXP vx_dec_data_frame(vx_decoder *d, vx_dec_array *a, const uint8_t *pos)
{
    int64_t n = a->count;
    SEXP records = a->values;
    uint64_t total = 0;
    for (int64_t r = 0; r < n; r++)
        total += (uint64_t) XLENGTH(VECTOR_ELT(records, (R_xlen_t) r));
    uint64_t cap = 16;
    while (cap < 2 * total)
        cap *= 2;

    vx_dec_columns t;
    t.capacity = cap;
    t.names = (SEXP *) vx_dec_scratch(d, (size_t) cap, sizeof(SEXP));
    t.column = (int64_t *) vx_dec_scratch(d, (size_t) cap, sizeof(int64_t));
    memset(t.names, 0, (size_t) cap * sizeof(SEXP));
    SEXP *order = (SEXP *) vx_dec_scratch(d, (size_t) total + 1, sizeof(SEXP));
    int64_t c = 0;
    for (int64_t r = 0; r < n; r++) {
        SEXP nm = Rf_getAttrib(VECTOR_ELT(records, (R_xlen_t) r), R_NamesSymbol);
        R_xlen_t m = XLENGTH(VECTOR_ELT(records, (R_xlen_t) r));
        for (R_xlen_t j = 0; j < m; j++) {
            int added;
            SEXP name = STRING_ELT(nm, j);
            vx_dec_column_of(&t, name, c, &added);
            if (added)
                order[c++] = name;
        }
    }

    if (vx_dec_cells_auto(d) &&
        (double) n * (double) c > vx_dec_cell_budget(d, (double) total))
        return R_NilValue;   /* too sparse for a table: the list of records */
    vx_dec_cell_limit(d, n, c, pos);

    SEXP df = PROTECT(Rf_allocVector(VECSXP, (R_xlen_t) c));
    for (int64_t k = 0; k < c; k++)
        SET_VECTOR_ELT(df, (R_xlen_t) k, Rf_allocVector(VECSXP, (R_xlen_t) n));
    int *kinds = (int *) vx_dec_scratch(d, (size_t) (c * n) + 1, sizeof(int));
    memset(kinds, 0, (size_t) (c * n) * sizeof(int));
    for (int64_t r = 0; r < n; r++) {
        SEXP rec = VECTOR_ELT(records, (R_xlen_t) r);
        SEXP nm = Rf_getAttrib(rec, R_NamesSymbol);
        const int *rk = a->records[r];
        R_xlen_t m = XLENGTH(rec);
        for (R_xlen_t j = 0; j < m; j++) {
            int added;
            int64_t k = vx_dec_column_of(&t, STRING_ELT(nm, j), c, &added);
            SET_VECTOR_ELT(VECTOR_ELT(df, (R_xlen_t) k), (R_xlen_t) r, VECTOR_ELT(rec, j));
            kinds[k * n + r] = rk[j];
        }
        vx_dec_count_item(d);
    }

    if (!d->keep_lists) {
        uint8_t *boxed = (uint8_t *) vx_dec_scratch(d, (size_t) n + 1, 1);
        memset(boxed, 1, (size_t) n + 1);
        for (int64_t k = 0; k < c; k++) {
            vx_dec_array col;
            memset(&col, 0, sizeof col);
            col.count = n;
            col.kinds = kinds + k * n;
            col.values = VECTOR_ELT(df, (R_xlen_t) k);
            col.boxed = boxed;
            SEXP v = vx_dec_simplify(&col);
            if (v != R_NilValue)
                SET_VECTOR_ELT(df, (R_xlen_t) k, v);
        }
    }

    vx_dec_frame_attributes(d, df, order, c, n);
    UNPROTECT(1);
    return df;
}

/* ---- Reading an array of records straight into columns ----------------- */

/* How a column is filled. It starts empty (nulls and missing cells only)
 * and takes the kind of its first other value: integers, numbers,
 * logicals, texts, dates and date-times are written straight into the
 * vector the column becomes, NA standing for nulls and missing cells. The
 * first value the vector cannot take (and every value when lists are kept)
 * turns the column into the accumulator of an array, which then reads the
 * column as it reads an array of the same cells. */
enum {
    VX_COL_EMPTY,
    VX_COL_INT,
    VX_COL_DBL,
    VX_COL_LGL,
    VX_COL_STR,
    VX_COL_DATE,
    VX_COL_DATETIME,
    VX_COL_GENERAL
};

typedef struct vx_dec_column {
    int mode;
    int64_t filled_row;   /* last row that set it */
    int64_t upto;         /* vector modes: the rows before it are written */
    SEXP vec;             /* vector modes: the column's vector, in its holder slot */
    int *ints;            /* its INTEGER or LOGICAL data */
    double *dbls;         /* its REAL data */
    uint8_t *whole;       /* VX_COL_DBL: the kind of each cell read from an
                           * integer, 0 for the others; NULL until one is */
    vx_dec_array acc;     /* VX_COL_GENERAL */
} vx_dec_column;

typedef struct vx_dec_table {
    vx_dec_column *cols;
    SEXP *col_names;
    int64_t n_cols;
    int64_t cap_cols;
    int64_t n_rows;
    SEXP *slot_names;     /* hash slot -> name */
    int64_t *slot_cols;   /* hash slot -> column */
    uint64_t n_slots;
    /* The previous row's keys by position (cap_cols of them): the encoded
     * bytes of a definite-length text key (NULL for any other key) and its
     * column. A row with the same keys in the same order finds its columns
     * by comparing bytes. */
    const uint8_t **key_bytes;
    size_t *key_sizes;
    int64_t *key_cols;
    SEXP holder;          /* keeps the columns' vectors alive: two slots each */
    PROTECT_INDEX holder_index;
    SEXP name_list;       /* keeps the column names alive: the string cache
                           * does not, and col_names is not seen by the GC */
    PROTECT_INDEX name_index;
} vx_dec_table;

static void vx_dec_table_rehash(vx_decoder *d, vx_dec_table *t, uint64_t n_slots)
{
    t->slot_names = (SEXP *) vx_dec_scratch(d, (size_t) n_slots, sizeof(SEXP));
    t->slot_cols = (int64_t *) vx_dec_scratch(d, (size_t) n_slots, sizeof(int64_t));
    memset(t->slot_names, 0, (size_t) n_slots * sizeof(SEXP));
    t->n_slots = n_slots;
    for (int64_t k = 0; k < t->n_cols; k++) {
        uint64_t i = vx_dec_name_slot(t->col_names[k], n_slots);
        while (t->slot_names[i] != NULL)
            i = (i + 1) & (n_slots - 1);
        t->slot_names[i] = t->col_names[k];
        t->slot_cols[i] = k;
    }
}

/* Makes column k the accumulator of an array holding the cells read so
 * far, as the array would have read them. */
static void vx_dec_column_general(vx_decoder *d, vx_dec_table *t, int64_t k)
{
    vx_dec_column *c = &t->cols[k];
    int64_t n = t->n_rows, m = c->upto;
    vx_dec_array *a = &c->acc;
    memset(a, 0, sizeof *a);
    a->count = n;
    a->kinds = (int *) vx_dec_scratch(d, (size_t) n + 1, sizeof(int));
    a->boxed = (uint8_t *) vx_dec_scratch(d, (size_t) n + 1, 1);
    memset(a->kinds, 0, ((size_t) n + 1) * sizeof(int));   /* a missing cell is null */
    memset(a->boxed, 0, (size_t) n + 1);
    a->holder = t->holder;
    a->holder_slot = (R_xlen_t) (2 * k);
    SEXP vec = PROTECT(c->vec);
    int *kinds = a->kinds;
    switch (c->mode) {
    case VX_COL_INT:
        a->numbers = (double *) vx_dec_scratch(d, (size_t) n + 1, sizeof(double));
        for (int64_t i = 0; i < m; i++) {
            if (c->ints[i] == NA_INTEGER)
                continue;
            kinds[i] = VX_KIND_INTEGER;
            a->numbers[i] = (double) c->ints[i];
        }
        break;
    case VX_COL_DBL:
        a->numbers = (double *) vx_dec_scratch(d, (size_t) n + 1, sizeof(double));
        for (int64_t i = 0; i < m; i++) {
            if (R_IsNA(c->dbls[i]))
                continue;
            kinds[i] = c->whole && c->whole[i] ? (int) c->whole[i] : (int) VX_KIND_FLOAT;
            a->numbers[i] = c->dbls[i];
        }
        break;
    case VX_COL_LGL:
        a->logicals = (int *) vx_dec_scratch(d, (size_t) n + 1, sizeof(int));
        for (int64_t i = 0; i < m; i++) {
            if (c->ints[i] == NA_LOGICAL)
                continue;
            kinds[i] = VX_KIND_LOGICAL;
            a->logicals[i] = c->ints[i];
        }
        break;
    case VX_COL_STR:
        a->texts = vec;   /* already in the texts slot */
        for (int64_t i = 0; i < m; i++)
            if (STRING_ELT(vec, (R_xlen_t) i) != NA_STRING)
                kinds[i] = VX_KIND_TEXT;
        break;
    case VX_COL_DATE:
    case VX_COL_DATETIME: {
        int date = c->mode == VX_COL_DATE;
        a->values = Rf_allocVector(VECSXP, (R_xlen_t) n);
        SET_VECTOR_ELT(t->holder, a->holder_slot + 1, a->values);
        for (int64_t i = 0; i < m; i++) {
            if (R_IsNA(c->dbls[i]))
                continue;
            kinds[i] = date ? VX_KIND_DATE : VX_KIND_DATETIME;
            a->boxed[i] = 1;
            SET_VECTOR_ELT(a->values, (R_xlen_t) i,
                           date ? vx_dec_date(c->dbls[i]) : vx_dec_posixct(c->dbls[i]));
        }
        break;
    }
    default:
        break;
    }
    UNPROTECT(1);
    c->mode = VX_COL_GENERAL;
    c->vec = R_NilValue;
}

/* Gives the empty column k the vector of `mode`; the rows before are nulls
 * or missing, written as NA by vx_dec_column_fill. */
static void vx_dec_column_start(vx_dec_table *t, int64_t k, int mode)
{
    vx_dec_column *c = &t->cols[k];
    SEXPTYPE type = mode == VX_COL_INT ? INTSXP :
                    mode == VX_COL_LGL ? LGLSXP :
                    mode == VX_COL_STR ? STRSXP : REALSXP;
    SEXP v = Rf_allocVector(type, (R_xlen_t) t->n_rows);
    SET_VECTOR_ELT(t->holder, (R_xlen_t) (2 * k + (mode != VX_COL_STR)), v);
    c->vec = v;
    c->mode = mode;
    c->upto = 0;
    if (type == INTSXP || type == LGLSXP)
        c->ints = type == INTSXP ? INTEGER(v) : LOGICAL(v);
    else if (type == REALSXP)
        c->dbls = REAL(v);
}

/* NA in the rows of a vector column from c->upto to `to`. */
static void vx_dec_column_fill_na(vx_dec_column *c, int64_t to)
{
    int64_t i = c->upto;
    switch (c->mode) {
    case VX_COL_INT:
    case VX_COL_LGL:
        for (; i < to; i++)
            c->ints[i] = NA_INTEGER;   /* NA_LOGICAL too */
        break;
    case VX_COL_STR:
        for (; i < to; i++)
            SET_STRING_ELT(c->vec, (R_xlen_t) i, NA_STRING);
        break;
    default:
        for (; i < to; i++)
            c->dbls[i] = NA_REAL;
        break;
    }
    c->upto = to;
}

/* Most rows fill every column: the rows before `to` are usually written. */
static inline void vx_dec_column_fill(vx_dec_column *c, int64_t to)
{
    if (c->upto < to)
        vx_dec_column_fill_na(c, to);
}

/* Integers, then a number only a double holds: column k becomes a double
 * column that remembers which cells were integers. */
static void vx_dec_column_widen(vx_decoder *d, vx_dec_table *t, int64_t k)
{
    vx_dec_column *c = &t->cols[k];
    int64_t n = t->n_rows;
    /* scratch first: nothing may allocate between the new vector and its slot */
    uint8_t *w = (uint8_t *) vx_dec_scratch(d, (size_t) n + 1, 1);
    memset(w, 0, (size_t) n + 1);
    SEXP v = Rf_allocVector(REALSXP, (R_xlen_t) n);
    double *o = REAL(v);
    for (int64_t i = 0; i < c->upto; i++) {
        if (c->ints[i] == NA_INTEGER) {
            o[i] = NA_REAL;
        } else {
            o[i] = (double) c->ints[i];
            w[i] = VX_KIND_INTEGER;
        }
    }
    SET_VECTOR_ELT(t->holder, (R_xlen_t) (2 * k + 1), v);
    c->vec = v;
    c->dbls = o;
    c->ints = NULL;
    c->whole = w;
    c->mode = VX_COL_DBL;
}

/* The head at p, when its bytes are present. */
static inline int vx_dec_head_at(const uint8_t *p, const uint8_t *end, int *major, uint64_t *arg,
                                 size_t *size)
{
    if (p >= end || vx_cbor_head_size(*p) > (size_t) (end - p))
        return 0;
    *size = vx_cbor_read_head(p, major, arg);
    return 1;
}

/* A date (tag 100 or 1004) or date-time (tag 0 or 1) at p into *v, with p
 * moved past it; 0 when the item is none of these, or one the general path
 * reads (or faults on) itself. */
static int vx_dec_date_at(vx_decoder *d, const uint8_t **pp, const uint8_t *end, int *mode,
                          double *v)
{
    const uint8_t *p = *pp;
    int major;
    uint64_t tag, a;
    size_t h, g;
    if (d->raw_tags || d->handler_count != 0 || !vx_dec_head_at(p, end, &major, &tag, &h))
        return 0;
    if (tag != 0 && tag != 1 && tag != 100 && tag != 1004)
        return 0;
    *mode = tag == 0 || tag == 1 ? VX_COL_DATETIME : VX_COL_DATE;
    const uint8_t *q = p + h;
    if (!vx_dec_head_at(q, end, &major, &a, &g) ||
        !vx_tag_content_fits(vx_tag_content_of(tag), *q))
        return 0;
    if (tag == 1 || tag == 100) {
        if (vx_cbor_is_int_head(*q))
            *v = major == 1 ? vx_dec_negative_double(a) : (double) a;
        else if (vx_cbor_is_float_head(*q))
            *v = vx_dec_float_at(q, R_NaN);
        else
            return 0;
        *pp = q + g;
        return 1;
    }
    if (!vx_cbor_is_text_head(*q) || a > (uint64_t) (end - q - g))
        return 0;
    const char *text = (const char *) q + g;
    if (tag == 0 ? vx_parse_rfc3339(text, (size_t) a, v) : vx_parse_full_date(text, (size_t) a, v))
        return 0;
    *pp = q + g + a;
    return 1;
}

/* Reads the value at *pp into row r of column k when the column's vector
 * takes it, counting its items as the general path does, and moves *pp past
 * it; returns 0, with nothing read, otherwise. */
static int vx_dec_cell_fast(vx_decoder *d, vx_dec_table *t, int64_t k, int64_t r,
                            const uint8_t **pp, const uint8_t *end)
{
    vx_dec_column *c = &t->cols[k];
    const uint8_t *p = *pp;
    int major;
    uint64_t v;
    size_t h;
    if (c->mode == VX_COL_GENERAL || !vx_dec_head_at(p, end, &major, &v, &h))
        return 0;
    const uint8_t b = *p;
    int items = 1;
    if (vx_cbor_is_int_head(b)) {
        int neg = major == 1;
        int kind;
        if (vx_cbor_int_fits_r(v, neg))
            kind = VX_KIND_INTEGER;
        else if (d->big_integers != VX_BIG_INT64 && (neg ? v < VX_TWO_POW_53 : v <= VX_TWO_POW_53))
            kind = VX_KIND_WHOLE_DOUBLE;
        else
            return 0;
        if (kind == VX_KIND_INTEGER && (c->mode == VX_COL_INT || c->mode == VX_COL_EMPTY)) {
            if (c->mode == VX_COL_EMPTY)
                vx_dec_column_start(t, k, VX_COL_INT);
            vx_dec_column_fill(c, r);
            c->ints[r] = neg ? -1 - (int) v : (int) v;
        } else if (c->mode == VX_COL_DBL || c->mode == VX_COL_INT || c->mode == VX_COL_EMPTY) {
            if (c->mode == VX_COL_EMPTY)
                vx_dec_column_start(t, k, VX_COL_DBL);
            else if (c->mode == VX_COL_INT)
                vx_dec_column_widen(d, t, k);
            vx_dec_column_fill(c, r);
            c->dbls[r] = neg ? -1.0 - (double) v : (double) v;
            if (c->whole == NULL) {
                c->whole = (uint8_t *) vx_dec_scratch(d, (size_t) t->n_rows + 1, 1);
                memset(c->whole, 0, (size_t) t->n_rows + 1);
            }
            c->whole[r] = (uint8_t) kind;
        } else {
            return 0;
        }
        p += h;
    } else if (vx_cbor_is_float_head(b)) {
        if (c->mode == VX_COL_EMPTY)
            vx_dec_column_start(t, k, VX_COL_DBL);
        else if (c->mode == VX_COL_INT)
            vx_dec_column_widen(d, t, k);
        else if (c->mode != VX_COL_DBL)
            return 0;
        vx_dec_column_fill(c, r);
        c->dbls[r] = vx_dec_float_at(p, R_NaN);
        p += h;
    } else if (b == 0xf4 || b == 0xf5) {
        if (c->mode == VX_COL_EMPTY)
            vx_dec_column_start(t, k, VX_COL_LGL);
        else if (c->mode != VX_COL_LGL)
            return 0;
        vx_dec_column_fill(c, r);
        c->ints[r] = b == 0xf5;
        p++;
    } else if (vx_cbor_is_null_head(b)) {
        if (c->mode != VX_COL_EMPTY)
            vx_dec_column_fill(c, r + 1);
        p++;
    } else if (vx_cbor_is_text_head(b)) {
        if (v > (uint64_t) (end - p - h))
            return 0;
        if (c->mode == VX_COL_EMPTY)
            vx_dec_column_start(t, k, VX_COL_STR);
        else if (c->mode != VX_COL_STR)
            return 0;
        SEXP s = d->proving ? vx_dec_mkchar_proven(d, p + h, (size_t) v)
                            : vx_dec_mkchar(d, p + h, (size_t) v, p);
        if (s == NULL)
            return 0;
        vx_dec_column_fill(c, r);
        SET_STRING_ELT(c->vec, (R_xlen_t) r, s);
        c->upto = r + 1;
        p += h + v;
    } else if (major == 6) {
        int mode;
        double x;
        if (!vx_dec_date_at(d, &p, end, &mode, &x) ||
            (c->mode != VX_COL_EMPTY && c->mode != mode))
            return 0;
        if (c->mode == VX_COL_EMPTY)
            vx_dec_column_start(t, k, mode);
        vx_dec_column_fill(c, r);
        c->dbls[r] = x;
        items = 2;   /* the tag and its content */
    } else {
        return 0;
    }
    if (c->mode != VX_COL_EMPTY && c->upto == r)
        c->upto = r + 1;
    for (int i = 0; i < items; i++)
        vx_dec_count_item(d);
    *pp = p;
    return 1;
}

/* Reads the value at p into row r of column k through the general path;
 * returns the position after it. */
static const uint8_t *vx_dec_cell_general(vx_decoder *d, vx_dec_table *t, int64_t k, int64_t r,
                                          const uint8_t *p, const uint8_t *end)
{
    if (t->cols[k].mode != VX_COL_GENERAL)
        vx_dec_column_general(d, t, k);
    CborParser parser;
    CborValue it;
    CborError err = cbor_parser_init(p, (size_t) (end - p), 0, &parser, &it);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, p);
    vx_dec_array_element(d, &t->cols[k].acc, r, &it);
    return cbor_value_get_next_byte(&it);
}

/* Whether the value at p can be a column of a map of columns. */
static int vx_dec_column_at(vx_decoder *d, const uint8_t *p, const uint8_t *end)
{
    if (p >= end)
        return 0;
    if ((*p & 0xe0) == 0x80)
        return 1;
    if ((*p & 0xe0) != 0xc0)
        return 0;
    CborParser parser;
    CborValue it;
    if (cbor_parser_init(p, (size_t) (end - p), 0, &parser, &it) != CborNoError)
        return 0;
    return vx_dec_column_item(d, &it);
}

/* Column k as the data frame takes it. */
static SEXP vx_dec_column_value(vx_decoder *d, vx_dec_table *t, int64_t k)
{
    vx_dec_column *c = &t->cols[k];
    SEXP v;
    switch (c->mode) {
    case VX_COL_GENERAL:
        v = d->keep_lists ? R_NilValue : vx_dec_simplify(&c->acc);
        return v == R_NilValue ? vx_dec_array_list(&c->acc) : v;
    case VX_COL_EMPTY:
        v = Rf_allocVector(LGLSXP, (R_xlen_t) t->n_rows);
        for (int64_t i = 0; i < t->n_rows; i++)
            LOGICAL(v)[i] = NA_LOGICAL;
        return v;
    default:
        vx_dec_column_fill(c, t->n_rows);
        v = c->vec;
        if (c->mode == VX_COL_DATE || c->mode == VX_COL_DATETIME) {
            SEXP like = PROTECT(c->mode == VX_COL_DATE ? vx_dec_date(0) : vx_dec_posixct(0));
            DUPLICATE_ATTRIB(v, like);
            UNPROTECT(1);
        }
        return v;
    }
}

/* Doubles an array of `k` items of `size` bytes into new scratch. */
static void *vx_dec_grown(vx_decoder *d, const void *old, int64_t k, int64_t cap, size_t size)
{
    void *p = vx_dec_scratch(d, (size_t) cap, size);
    memcpy(p, old, (size_t) k * size);
    return p;
}

/* The column of `name`, created when new; -1 when the table would grow
 * past what the guess handles. `values` is the most values the records can
 * hold. */
static int64_t vx_dec_table_column(vx_decoder *d, vx_dec_table *t, SEXP name, int64_t n,
                                   double values)
{
    uint64_t i = vx_dec_name_slot(name, t->n_slots);
    while (t->slot_names[i] != NULL) {
        if (t->slot_names[i] == name)
            return t->slot_cols[i];
        i = (i + 1) & (t->n_slots - 1);
    }
    int64_t k = t->n_cols;
    if (k >= VX_GUESS_MAX_COLUMNS || (double) n * (double) (k + 1) > vx_dec_cell_budget(d, values))
        return -1;
    PROTECT(name);
    if (k == t->cap_cols) {
        int64_t cap = t->cap_cols * 2;
        t->cols = (vx_dec_column *) vx_dec_grown(d, t->cols, k, cap, sizeof(vx_dec_column));
        t->col_names = (SEXP *) vx_dec_grown(d, t->col_names, k, cap, sizeof(SEXP));
        t->key_bytes = (const uint8_t **) vx_dec_grown(d, t->key_bytes, k, cap, sizeof(uint8_t *));
        t->key_sizes = (size_t *) vx_dec_grown(d, t->key_sizes, k, cap, sizeof(size_t));
        t->key_cols = (int64_t *) vx_dec_grown(d, t->key_cols, k, cap, sizeof(int64_t));
        memset(t->key_bytes + k, 0, (size_t) (cap - k) * sizeof(uint8_t *));
        SEXP holder = Rf_allocVector(VECSXP, (R_xlen_t) (2 * cap));
        for (R_xlen_t j = 0; j < 2 * k; j++)
            SET_VECTOR_ELT(holder, j, VECTOR_ELT(t->holder, j));
        R_Reprotect(holder, t->holder_index);
        t->holder = holder;
        SEXP name_list = Rf_allocVector(STRSXP, (R_xlen_t) cap);
        for (R_xlen_t j = 0; j < k; j++)
            SET_STRING_ELT(name_list, j, STRING_ELT(t->name_list, j));
        R_Reprotect(name_list, t->name_index);
        t->name_list = name_list;
        for (int64_t j = 0; j < k; j++)
            t->cols[j].acc.holder = holder;
        t->cap_cols = cap;
    }
    vx_dec_column *c = &t->cols[k];
    memset(c, 0, sizeof *c);
    c->mode = VX_COL_EMPTY;
    c->vec = R_NilValue;
    c->filled_row = -1;
    t->col_names[k] = name;
    SET_STRING_ELT(t->name_list, (R_xlen_t) k, name);
    UNPROTECT(1);
    t->n_cols = k + 1;
    if (d->keep_lists)
        vx_dec_column_general(d, t, k);
    if ((uint64_t) t->n_cols * 2 > t->n_slots)
        vx_dec_table_rehash(d, t, t->n_slots * 2);
    else {
        t->slot_names[i] = name;
        t->slot_cols[i] = k;
    }
    return k;
}

/* Keys are short: a loop beats a call. */
static inline int vx_dec_same_bytes(const uint8_t *a, const uint8_t *b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return 0;
    return 1;
}

/* Reads the n elements at `el` as records into columns. Returns 0, with
 * nothing to undo but the plan position, as soon as an element is not a
 * record (a map whose keys are all non-empty, distinct texts) or the table
 * grows too wide; returns 1 with the data frame in *out otherwise. The
 * records are read from their bytes, which the walk has proven whole;
 * values the columns' vectors do not take are read through the general
 * path. */
int vx_dec_records_guess(vx_decoder *d, CborValue *el, int64_t n, const uint8_t *pos,
                         SEXP *out)
{
    vx_dec_scratch_mark mark = vx_dec_scratch_mark_now(d);
    vx_dec_table t;
    memset(&t, 0, sizeof t);
    t.cap_cols = 16;
    t.n_rows = n;
    t.cols = (vx_dec_column *) vx_dec_scratch(d, (size_t) t.cap_cols, sizeof(vx_dec_column));
    t.col_names = (SEXP *) vx_dec_scratch(d, (size_t) t.cap_cols, sizeof(SEXP));
    t.key_bytes = (const uint8_t **) vx_dec_scratch(d, (size_t) t.cap_cols, sizeof(uint8_t *));
    t.key_sizes = (size_t *) vx_dec_scratch(d, (size_t) t.cap_cols, sizeof(size_t));
    t.key_cols = (int64_t *) vx_dec_scratch(d, (size_t) t.cap_cols, sizeof(int64_t));
    memset(t.key_bytes, 0, (size_t) t.cap_cols * sizeof(uint8_t *));
    t.holder = Rf_allocVector(VECSXP, (R_xlen_t) (2 * t.cap_cols));
    int nprot = 0;
    R_ProtectWithIndex(t.holder, &t.holder_index);
    ++nprot;
    t.name_list = Rf_allocVector(STRSXP, (R_xlen_t) t.cap_cols);
    R_ProtectWithIndex(t.name_list, &t.name_index);
    ++nprot;
    vx_dec_table_rehash(d, &t, 64);
    uint64_t seen = 0;   /* values read so far */
    const int definite = el->remaining != UINT32_MAX;
    const uint8_t *end = el->parser->end;
    const uint8_t *p = cbor_value_get_next_byte(el);

    for (int64_t r = 0; r < n; r++) {
        const uint8_t *mpos = p;
        int major;
        uint64_t arg;
        size_t h;
        if (!vx_dec_head_at(p, end, &major, &arg, &h)) {
            if (d->proving)
                goto bail;
            vx_dec_cbor_fault(d, CborErrorUnexpectedEOF, p);
        }
        /* proving: a definite length the bytes can hold */
        if (major != 5 || (d->proving && ((*p & 0x1fu) > 27 || arg > (uint64_t) (end - p))))
            goto bail;
        vx_dec_count_item(d);
        int64_t pairs = d->proving ? (int64_t) arg : (int64_t) vx_dec_take_plan(d, mpos);
        p += h;   /* one byte for an indefinite-length map */
        /* A record whose values are all arrays may be a map of columns, a
         * data frame of its own: the general path decides. */
        int maybe_columns = d->column_frames;
        for (int64_t j = 0; j < pairs; j++) {
            const uint8_t *kpos = p;
            int64_t k;
            size_t klen = 0;
            if (vx_dec_head_at(p, end, &major, &arg, &h) && vx_cbor_is_text_head(*p) &&
                arg <= (uint64_t) (end - p - h)) {
                vx_dec_count_item(d);
                size_t size = h + (size_t) arg;
                if (j < t.cap_cols && t.key_bytes[j] != NULL && t.key_sizes[j] == size &&
                    vx_dec_same_bytes(t.key_bytes[j], p, size)) {
                    k = t.key_cols[j];
                } else {
                    if (arg == 0)
                        goto bail;
                    SEXP name = d->proving ? vx_dec_mkchar_proven(d, p + h, (size_t) arg)
                                           : vx_dec_mkchar(d, p + h, (size_t) arg, kpos);
                    if (name == NULL)
                        goto bail;
                    /* A pair takes at least 3 bytes (a key of one character and
                     * a value), which bounds the values still to come. */
                    double values = (double) seen + (double) (end - kpos) / 3.0;
                    k = vx_dec_table_column(d, &t, name, n, values);
                    if (k >= 0 && j < t.cap_cols) {
                        t.key_bytes[j] = p;
                        t.key_sizes[j] = size;
                        t.key_cols[j] = k;
                    }
                }
                p += size;
            } else {
                if (d->proving)
                    goto bail;
                CborParser parser;
                CborValue key;
                CborError err = cbor_parser_init(p, (size_t) (end - p), 0, &parser, &key);
                if (err != CborNoError)
                    vx_dec_cbor_fault(d, err, p);
                SEXP name;
                if (cbor_value_get_type(&key) == CborTextStringType) {
                    vx_dec_count_item(d);
                    const uint8_t *bytes = vx_dec_text_span(d, &key, &klen);
                    if (klen == 0)
                        goto bail;
                    name = vx_dec_mkchar(d, bytes, klen, kpos);
                } else if ((name = vx_dec_text_ref(d, &key)) == NULL || LENGTH(name) == 0) {
                    goto bail;
                }
                double values = (double) seen + (double) (end - kpos) / 3.0;
                k = vx_dec_table_column(d, &t, name, n, values);
                if (j < t.cap_cols)
                    t.key_bytes[j] = NULL;
                p = cbor_value_get_next_byte(&key);
            }
            seen++;
            if (k < 0 || t.cols[k].filled_row == r)
                goto bail;
            t.cols[k].filled_row = r;
            if (maybe_columns && !vx_dec_column_at(d, p, end))
                maybe_columns = 0;
            if (!vx_dec_cell_fast(d, &t, k, r, &p, end)) {
                if (d->proving)
                    goto bail;
                p = vx_dec_cell_general(d, &t, k, r, p, end);
            }
        }
        if (maybe_columns && pairs > 0)
            goto bail;
        if (*mpos == 0xbf) {
            if (p >= end || *p != 0xff)
                vx_dec_cbor_fault(d, CborErrorUnexpectedEOF, p);
            p++;
        }
        if (!definite) {
            CborError err = cbor_value_advance(el);
            if (err != CborNoError || cbor_value_get_next_byte(el) != p)
                vx_dec_cbor_fault(d, err != CborNoError ? err : CborErrorInternalError, mpos);
        }
    }
    if (definite) {
        CborError err = cbor_value_skip_read_elements(el, p, (uint32_t) n);
        if (err != CborNoError) {
            if (d->proving)
                goto bail;
            vx_dec_cbor_fault(d, err, p);
        }
    }

    if ((double) n * (double) t.n_cols > vx_dec_cell_budget(d, (double) seen))
        goto bail;
    {
        SEXP df = PROTECT(Rf_allocVector(VECSXP, (R_xlen_t) t.n_cols));
        ++nprot;
        for (int64_t k = 0; k < t.n_cols; k++)
            SET_VECTOR_ELT(df, (R_xlen_t) k, vx_dec_column_value(d, &t, k));
        vx_dec_frame_attributes(d, df, t.col_names, t.n_cols, n);
        UNPROTECT(nprot);
        vx_dec_scratch_release(d, mark);
        *out = df;
        (void) pos;
        return 1;
    }

bail:
    UNPROTECT(nprot);
    vx_dec_scratch_release(d, mark);
    return 0;
}

SEXP vx_dec_records_array(vx_decoder *d, const uint8_t *data, size_t len,
                          const vx_check_options *opt, int to_end, size_t *used)
{
    /* What the walk would refuse or check beyond these records (depth 3: the
     * array, a record, a tag on a value), and what would run user code or
     * read the records otherwise, is left to the usual path. */
    if (!d->data_frames || d->map_keys == VX_MAP_KEYS_CBOR_MAP || d->handler_count != 0 ||
        d->keep_lists || d->extended_tags || opt->canonical != VX_PROFILE_NONE ||
        opt->max_depth < 3 || len < 2 || (data[0] >> 5) != 4 || (data[0] & 0x1fu) > 27)
        return R_NilValue;
    const uint8_t *first = data + vx_cbor_head_size(data[0]);
    if (first >= data + len || (*first >> 5) != 5)
        return R_NilValue;
    CborParser parser;
    CborValue it, el;
    if (cbor_parser_init(data, len, 0, &parser, &it) != CborNoError)
        return R_NilValue;
    size_t count = 0;
    cbor_value_get_array_length(&it, &count);
    if (count == 0 || count >= UINT32_MAX || count > (size_t) (data + len - first) ||
        cbor_value_enter_container(&it, &el) != CborNoError)
        return R_NilValue;
    uint64_t seen = d->items_seen;
    d->proving = 1;
    SEXP df;
    int took = vx_dec_records_guess(d, &el, (int64_t) count, data, &df);
    d->proving = 0;
    /* the walk counts the array and every item of the records */
    uint64_t items = 1 + (d->items_seen - seen);
    d->items_seen = seen;
    if (!took)
        return R_NilValue;
    const uint8_t *after = cbor_value_get_next_byte(&el);
    if (items > opt->max_items || (to_end && after != data + len) ||
        cbor_value_leave_container(&it, &el) != CborNoError)
        return R_NilValue;
    *used = (size_t) (after - data);
    return df;
}
