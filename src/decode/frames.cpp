/* Arrays of records (maps with non-empty text keys) become data frames: one
 * row per record, one column per distinct key in first-seen order. Maps of
 * arrays of one length become data frames too, when asked for: one column
 * per key, in the map's order. */
#include "decode/decode.h"

#include <string.h>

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

/* Compact automatic row names and the class of a data frame of `n` rows. */
static void vx_dec_frame_class(SEXP df, int64_t n)
{
    SEXP rn = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(rn)[0] = NA_INTEGER;
    INTEGER(rn)[1] = n > 2147483647 ? NA_INTEGER : -(int) n;
    Rf_setAttrib(df, R_RowNamesSymbol, rn);
    Rf_setAttrib(df, R_ClassSymbol, Rf_mkString("data.frame"));
    UNPROTECT(1);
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

/* Most cells a table of records holding `values` values may have. */
static double vx_dec_cell_budget(const vx_decoder *d, double values)
{
    if (!vx_dec_cells_auto(d))
        return d->max_cells;
    double b = VX_CELLS_PER_VALUE * values;
    if (b < VX_CELLS_FLOOR)
        b = VX_CELLS_FLOOR;
    return b < VX_CELLS_CAP ? b : VX_CELLS_CAP;
}

/* Names, compact automatic row names and the class of a data frame of
 * `n` rows. */
static void vx_dec_frame_attributes(SEXP df, const SEXP *names, int64_t c, int64_t n)
{
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, (R_xlen_t) c));
    for (int64_t k = 0; k < c; k++)
        SET_STRING_ELT(nm, (R_xlen_t) k, names[k]);
    Rf_setAttrib(df, R_NamesSymbol, nm);
    UNPROTECT(1);
    vx_dec_frame_class(df, n);
}

/* An explicit max_cells is a hard limit. The automatic budget has nothing
 * to say here: it only sends records too sparse for a table back as a list,
 * and a map of columns holds a value for each of its cells. */
static void vx_dec_cell_limit(vx_decoder *d, int64_t n, int64_t c, const uint8_t *pos)
{
    if (vx_dec_cells_auto(d) || (double) n * (double) c <= d->max_cells)
        return;
    vx_fault_record f;
    vx_fault_set(&f, "VX_ERR_CELL_LIMIT", NULL, (double) (pos - d->start));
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
    vx_dec_frame_class(columns, (int64_t) rows);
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

    vx_dec_frame_attributes(df, order, c, n);
    UNPROTECT(1);
    return df;
}

/* ---- Reading an array of records straight into columns ----------------- */

/* Wider tables go through the general path, which sizes its table once. */
#define VX_GUESS_MAX_COLUMNS 4096

typedef struct vx_dec_table {
    vx_dec_array *cols;
    SEXP *col_names;
    int64_t n_cols;
    int64_t cap_cols;
    SEXP *slot_names;     /* hash slot -> name */
    int64_t *slot_cols;   /* hash slot -> column */
    uint64_t n_slots;
    int64_t *filled_row;  /* per column: last row that set it */
    SEXP holder;          /* keeps the columns' text and value lists alive */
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
        vx_dec_array *cols = (vx_dec_array *) vx_dec_scratch(d, (size_t) cap, sizeof *cols);
        SEXP *names = (SEXP *) vx_dec_scratch(d, (size_t) cap, sizeof(SEXP));
        int64_t *filled = (int64_t *) vx_dec_scratch(d, (size_t) cap, sizeof(int64_t));
        memcpy(cols, t->cols, (size_t) k * sizeof *cols);
        memcpy(names, t->col_names, (size_t) k * sizeof(SEXP));
        memcpy(filled, t->filled_row, (size_t) k * sizeof(int64_t));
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
            cols[j].holder = holder;
        t->cols = cols;
        t->col_names = names;
        t->filled_row = filled;
        t->cap_cols = cap;
    }
    vx_dec_array *c = &t->cols[k];
    memset(c, 0, sizeof *c);
    c->count = n;
    c->kinds = (int *) vx_dec_scratch(d, (size_t) n + 1, sizeof(int));
    c->boxed = (uint8_t *) vx_dec_scratch(d, (size_t) n + 1, 1);
    memset(c->kinds, 0, ((size_t) n + 1) * sizeof(int));   /* a missing cell is null */
    memset(c->boxed, 0, (size_t) n + 1);
    c->holder = t->holder;
    c->holder_slot = (R_xlen_t) (2 * k);
    t->col_names[k] = name;
    SET_STRING_ELT(t->name_list, (R_xlen_t) k, name);
    UNPROTECT(1);
    t->filled_row[k] = -1;
    t->n_cols = k + 1;
    if ((uint64_t) t->n_cols * 2 > t->n_slots)
        vx_dec_table_rehash(d, t, t->n_slots * 2);
    else {
        t->slot_names[i] = name;
        t->slot_cols[i] = k;
    }
    return k;
}

/* Reads the n elements at `el` as records into columns. Returns 0, with
 * nothing to undo but the plan position, as soon as an element is not a
 * record (a map whose keys are all non-empty, distinct texts) or the table
 * grows too wide; returns 1 with the data frame in *out otherwise. */
int vx_dec_records_guess(vx_decoder *d, CborValue *el, int64_t n, const uint8_t *pos,
                         SEXP *out)
{
    vx_dec_scratch_mark mark = vx_dec_scratch_mark_now(d);
    vx_dec_table t;
    memset(&t, 0, sizeof t);
    t.cap_cols = 16;
    t.cols = (vx_dec_array *) vx_dec_scratch(d, (size_t) t.cap_cols, sizeof(vx_dec_array));
    t.col_names = (SEXP *) vx_dec_scratch(d, (size_t) t.cap_cols, sizeof(SEXP));
    t.filled_row = (int64_t *) vx_dec_scratch(d, (size_t) t.cap_cols, sizeof(int64_t));
    t.holder = Rf_allocVector(VECSXP, (R_xlen_t) (2 * t.cap_cols));
    int nprot = 0;
    R_ProtectWithIndex(t.holder, &t.holder_index);
    ++nprot;
    t.name_list = Rf_allocVector(STRSXP, (R_xlen_t) t.cap_cols);
    R_ProtectWithIndex(t.name_list, &t.name_index);
    ++nprot;
    vx_dec_table_rehash(d, &t, 64);
    uint64_t seen = 0;   /* values read so far */

    for (int64_t r = 0; r < n; r++) {
        if (cbor_value_get_type(el) != CborMapType)
            goto bail;
        const uint8_t *mpos = cbor_value_get_next_byte(el);
        vx_dec_count_item(d);
        int64_t pairs = (int64_t) vx_dec_take_plan(d, mpos);
        CborValue m;
        CborError err = cbor_value_enter_container(el, &m);
        if (err != CborNoError)
            vx_dec_cbor_fault(d, err, mpos);
        /* A record whose values are all arrays may be a map of columns, a
         * data frame of its own: the general path decides. */
        int maybe_columns = d->column_frames;
        for (int64_t j = 0; j < pairs; j++) {
            const uint8_t *kpos = cbor_value_get_next_byte(&m);
            size_t len;
            const uint8_t *bytes;
            if (cbor_value_get_type(&m) == CborTextStringType) {
                vx_dec_count_item(d);
                bytes = vx_dec_text_span(d, &m, &len);
            } else if ((bytes = vx_dec_text_ref(d, &m, &len)) == NULL) {
                goto bail;
            }
            if (len == 0)
                goto bail;
            SEXP name = vx_dec_mkchar(d, bytes, len, kpos);
            /* A pair takes at least 3 bytes (a key of one character and a
             * value), which bounds the values still to come. */
            double values = (double) seen + (double) (d->end - kpos) / 3.0;
            int64_t k = vx_dec_table_column(d, &t, name, n, values);
            seen++;
            if (k < 0 || t.filled_row[k] == r)
                goto bail;
            t.filled_row[k] = r;
            if (maybe_columns && !vx_dec_column_item(d, &m))
                maybe_columns = 0;
            vx_dec_array_element(d, &t.cols[k], r, &m);
        }
        if (maybe_columns && pairs > 0)
            goto bail;
        err = cbor_value_leave_container(el, &m);
        if (err != CborNoError)
            vx_dec_cbor_fault(d, err, mpos);
    }

    if ((double) n * (double) t.n_cols > vx_dec_cell_budget(d, (double) seen))
        goto bail;
    {
        SEXP df = PROTECT(Rf_allocVector(VECSXP, (R_xlen_t) t.n_cols));
        ++nprot;
        for (int64_t k = 0; k < t.n_cols; k++) {
            SEXP col = d->keep_lists ? R_NilValue : vx_dec_simplify(&t.cols[k]);
            if (col == R_NilValue)
                col = vx_dec_array_list(&t.cols[k]);
            SET_VECTOR_ELT(df, (R_xlen_t) k, col);
        }
        vx_dec_frame_attributes(df, t.col_names, t.n_cols, n);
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
