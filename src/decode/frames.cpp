/* Arrays of records (maps with non-empty text keys) become data frames: one
 * row per record, one column per distinct key in first-seen order. */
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
    t.names = (SEXP *) R_alloc((size_t) cap, sizeof(SEXP));
    t.column = (int64_t *) R_alloc((size_t) cap, sizeof(int64_t));
    memset(t.names, 0, (size_t) cap * sizeof(SEXP));
    SEXP *order = (SEXP *) R_alloc((size_t) total + 1, sizeof(SEXP));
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

    if ((double) n * (double) c > d->max_cells) {
        vx_fault_record f;
        vx_fault_set(&f, "VX_ERR_CELL_LIMIT", NULL, (double) (pos - d->start));
        f.limit = "max_cells";
        f.limit_value = d->max_cells;
        vx_signal_fault(&f, d->call, d->recovering ? d->result : NULL);
    }

    SEXP df = PROTECT(Rf_allocVector(VECSXP, (R_xlen_t) c));
    for (int64_t k = 0; k < c; k++)
        SET_VECTOR_ELT(df, (R_xlen_t) k, Rf_allocVector(VECSXP, (R_xlen_t) n));
    int *kinds = (int *) R_alloc((size_t) (c * n) + 1, sizeof(int));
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
        uint8_t *boxed = (uint8_t *) R_alloc((size_t) n + 1, 1);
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

    SEXP names = PROTECT(Rf_allocVector(STRSXP, (R_xlen_t) c));
    for (int64_t k = 0; k < c; k++)
        SET_STRING_ELT(names, (R_xlen_t) k, order[k]);
    Rf_setAttrib(df, R_NamesSymbol, names);
    SEXP rn = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(rn)[0] = NA_INTEGER;
    INTEGER(rn)[1] = n > 2147483647 ? NA_INTEGER : -(int) n;
    Rf_setAttrib(df, R_RowNamesSymbol, rn);
    Rf_setAttrib(df, R_ClassSymbol, Rf_mkString("data.frame"));
    UNPROTECT(3);
    return df;
}
