/* Maps in the deterministic order of RFC 8949: entries sorted by the bytewise
 * order of their encoded keys (or, with sort_keys off, in R's order),
 * identical keys refused. Named vectors and
 * lists have text keys (compared without their heads: the head of a text
 * grows with its length, so shorter first, then bytewise, is the same
 * order); cbor_map keys are encoded by a sub-encoder first. Data frames are
 * written as an array of row maps keyed by column name, a map from column
 * name to column array, or an array of row arrays.
 *
 * Each nesting level keeps one key table in the encoder, reused by the maps
 * of that level. Key copies and translations are transient and handed back
 * when their map ends, together with the tables of deeper levels that were
 * allocated meanwhile, which are therefore forgotten. */
#include "encode/encode.h"

#include <string.h>

#include "cbor/sort.h"

int vx_enc_names_ok(const vx_encoder *enc, SEXP names, R_xlen_t n)
{
    if (names == R_NilValue || TYPEOF(names) != STRSXP)
        return 0;
    if (XLENGTH(names) < n)
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE, vx_msg_names);
    for (R_xlen_t i = 0; i < n; i++) {
        SEXP s = STRING_ELT(names, i);
        if (s == NA_STRING || LENGTH(s) == 0)
            vx_enc_fail(enc, VX_ERR_INVALID_VALUE, vx_msg_names);
    }
    return 1;
}

/* Text keys without their heads: the head grows with the length, so shorter
 * first, then bytewise, is the order of the encoded keys. */
static inline int vx_key_cmp_text(const vx_key_entry *a, const vx_key_entry *b)
{
    if (a->length != b->length)
        return a->length < b->length ? -1 : 1;
    if (a->length == 0)
        return 0;
    return memcmp(a->bytes, b->bytes, (size_t) a->length);
}

static inline int vx_key_cmp_bytes(const vx_key_entry *a, const vx_key_entry *b)
{
    return vx_key_bytes_order(a->bytes, a->length, b->bytes, b->length);
}

static inline int vx_key_cmp_length_first(const vx_key_entry *a, const vx_key_entry *b)
{
    return vx_key_length_first_order(a->bytes, a->length, b->bytes, b->length);
}

static inline int vx_key_length_first_less(const vx_key_entry *a, const vx_key_entry *b)
{
    return vx_key_cmp_length_first(a, b) < 0;
}

static inline int vx_key_text_less(const vx_key_entry *a, const vx_key_entry *b)
{
    return vx_key_cmp_text(a, b) < 0;
}

static inline int vx_key_bytes_less(const vx_key_entry *a, const vx_key_entry *b)
{
    return vx_key_cmp_bytes(a, b) < 0;
}

VX_DEFINE_STABLE_SORT(vx_key_sort_text, vx_key_entry, vx_key_text_less)
VX_DEFINE_STABLE_SORT(vx_key_sort_bytes, vx_key_entry, vx_key_bytes_less)
VX_DEFINE_STABLE_SORT(vx_key_sort_length_first, vx_key_entry, vx_key_length_first_less)

/* Sorts the entries into key order when they are not already in it, and
 * refuses two keys that are the same. With sort_keys off the entries keep
 * their order and a sorted copy finds the repeats. */
static void vx_enc_order_keys(const vx_encoder *enc, vx_key_entry *entries, int64_t n,
                              int text_keys)
{
    /* Text keys without heads sort the same in both orders. */
    int length_first = !text_keys && enc->profile == VX_PROFILE_LENGTH_FIRST;
    int (*cmp)(const vx_key_entry *, const vx_key_entry *) =
        text_keys ? vx_key_cmp_text : length_first ? vx_key_cmp_length_first : vx_key_cmp_bytes;
    vx_key_entry *sorted = entries;
    for (int64_t i = 1; i < n; i++) {
        if (cmp(&entries[i - 1], &entries[i]) >= 0) {
            if (!enc->sort_keys) {
                sorted = (vx_key_entry *) R_alloc((size_t) n, sizeof(vx_key_entry));
                memcpy(sorted, entries, (size_t) n * sizeof(vx_key_entry));
            }
            vx_key_entry *scratch =
                n > 16 ? (vx_key_entry *) R_alloc((size_t) n, sizeof(vx_key_entry)) : NULL;
            if (text_keys)
                vx_key_sort_text(sorted, (uint64_t) n, scratch);
            else if (length_first)
                vx_key_sort_length_first(sorted, (uint64_t) n, scratch);
            else
                vx_key_sort_bytes(sorted, (uint64_t) n, scratch);
            break;
        }
    }
    for (int64_t i = 1; i < n; i++)
        if (cmp(&sorted[i - 1], &sorted[i]) == 0)
            vx_enc_fail(enc, VX_ERR_DUPLICATE_KEY, "two map keys encode identically");
}

/* Drops the key tables of every level deeper than `level`: they may have
 * been handed back with the transient memory of a finished map. */
static void vx_enc_forget_tables(vx_encoder *enc, int level)
{
    for (int l = level + 1; l <= *enc->scratch_top; l++) {
        enc->scratch[l] = NULL;
        enc->scratch_cap[l] = 0;
    }
    if (*enc->scratch_top > level)
        *enc->scratch_top = level;
}

/* A name key: the UTF-8 bytes of the name, without their head. */
static void vx_enc_name_entry(const vx_encoder *enc, SEXP name, int64_t index,
                              vx_key_entry *entry)
{
    size_t len;
    entry->bytes = (const uint8_t *) vx_enc_utf8(enc, name, &len, "a name is not valid UTF-8");
    entry->length = (uint64_t) len;
    entry->index = index;
}

static void vx_enc_name_key(vx_encoder *enc, const vx_key_entry *entry)
{
    uint8_t staged[9 + 64];
    int h = vx_enc_head_bytes(staged, VX_MT_TEXT, entry->length);
    if (entry->length <= 64) {
        memcpy(staged + h, entry->bytes, (size_t) entry->length);
        vx_enc_append(enc, staged, (uint64_t) h + entry->length);
    } else {
        vx_enc_append(enc, staged, (uint64_t) h);
        vx_enc_append(enc, entry->bytes, entry->length);
    }
}

void vx_enc_map(vx_encoder *enc, SEXP keys, SEXP names, SEXP values, R_xlen_t n,
                int entry_depth)
{
    int e = entry_depth;
    vx_key_entry *table = enc->scratch[e];
    if (table == NULL || enc->scratch_cap[e] <= (int64_t) n) {
        int64_t cap = 2 * enc->scratch_cap[e];
        if (cap < (int64_t) n + 1)
            cap = (int64_t) n + 1;
        table = (vx_key_entry *) R_alloc((size_t) cap, sizeof(vx_key_entry));
        enc->scratch[e] = table;
        enc->scratch_cap[e] = cap;
    }
    if (*enc->scratch_top < e)
        *enc->scratch_top = e;
    const void *vmax = vmaxget();

    if (n == 0) {
        vx_enc_byte(enc, 0xA0);
    } else {
        int named = names != R_NilValue;
        if (named) {
            for (R_xlen_t i = 0; i < n; i++)
                vx_enc_name_entry(enc, STRING_ELT(names, i), (int64_t) i, &table[i]);
        } else {
            /* Keys are encoded exactly as the same values anywhere else, by
             * a copy of this encoder with an output block of its own. */
            vx_encoder sub = *enc;
            sub.out.buf = NULL;
            sub.out.len = 0;
            sub.out.cap = 0;
            sub.out.owner = PROTECT(vx_bytes_new_owner());
            sub.last = NULL;
            for (R_xlen_t i = 0; i < n; i++) {
                sub.out.len = 0;
                vx_enc_value(&sub, VECTOR_ELT(keys, i), e, 1);
                uint8_t *copy = (uint8_t *) R_alloc(sub.out.len ? (size_t) sub.out.len : 1, 1);
                memcpy(copy, sub.out.buf, (size_t) sub.out.len);
                table[i].bytes = copy;
                table[i].length = sub.out.len;
                table[i].index = (int64_t) i;
            }
            vx_bytes_free(&sub.out);
            UNPROTECT(1);
        }
        vx_enc_order_keys(enc, table, (int64_t) n, named);

        vx_enc_head(enc, VX_MT_MAP, (uint64_t) n);
        int is_list = TYPEOF(values) == VECSXP;
        vx_elem_plan plan;
        if (!is_list)
            vx_enc_elem_plan(values, &plan);
        for (R_xlen_t i = 0; i < n; i++) {
            if (i != 0 && (i & 0xffff) == 0)
                R_CheckUserInterrupt();
            const vx_key_entry *entry = &table[i];
            if (named)
                vx_enc_name_key(enc, entry);
            else
                vx_enc_append(enc, entry->bytes, entry->length);
            if (is_list)
                vx_enc_value(enc, VECTOR_ELT(values, (R_xlen_t) entry->index), e, 1);
            else
                vx_enc_element_planned(enc, values, &plan, (R_xlen_t) entry->index, e);
        }
    }

    vmaxset(vmax);
    vx_enc_forget_tables(enc, e);
}

void vx_enc_cbor_map(vx_encoder *enc, SEXP x, int depth)
{
    SEXP keys = VECTOR_ELT(x, 0);
    SEXP values = VECTOR_ELT(x, 1);
    if (TYPEOF(keys) != VECSXP || TYPEOF(values) != VECSXP ||
        XLENGTH(keys) != XLENGTH(values))
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE,
                    "a cbor_map needs keys and values lists of equal length");
    vx_enc_depth_test(enc, depth);
    vx_enc_map(enc, keys, R_NilValue, values, XLENGTH(keys), depth + 1);
}

/* A string of a text column with its encoding (head and UTF-8 bytes). */
enum { VX_TEXT_MEMO_SLOTS = 16, VX_TEXT_MEMO_BYTES = 64 };
typedef struct vx_text_memo {
    SEXP s;               /* NULL: empty slot */
    uint32_t len;
    uint8_t bytes[9 + VX_TEXT_MEMO_BYTES];
} vx_text_memo;

/* One column of a data frame, as the row writer uses it. */
typedef struct vx_df_column {
    SEXP values;          /* held by the protected list of converted columns */
    int is_list;
    vx_elem_plan plan;
    const void *cells;    /* the cells of a plain logical, integer or double column */
    vx_text_memo *memo;   /* a text column's recent strings, by address */
    const uint8_t *key;   /* the column name as a complete text item */
    uint64_t key_len;
} vx_df_column;

/* A cell of a text column: strings seen before in the column (columns
 * mostly repeat a few) are copied from the memo, proven and translated
 * once. A string is proven where it first occurs, so faults come in the
 * order of the cells. */
static void vx_enc_df_text(vx_encoder *enc, vx_df_column *c, R_xlen_t i)
{
    SEXP s = STRING_ELT(c->values, i);
    if (s == NA_STRING) {
        vx_enc_byte(enc, 0xF6);
        return;
    }
    vx_text_memo *m = &c->memo[((uintptr_t) s >> 4) % VX_TEXT_MEMO_SLOTS];
    if (m->s != s) {
        const void *vmax = vmaxget();
        size_t n;
        const char *text = vx_enc_utf8(enc, s, &n, "a string is not valid UTF-8");
        if (n > VX_TEXT_MEMO_BYTES) {
            vmaxset(vmax);
            vx_enc_text(enc, s);
            return;
        }
        int h = vx_enc_head_bytes(m->bytes, VX_MT_TEXT, (uint64_t) n);
        memcpy(m->bytes + h, text, n);
        m->len = (uint32_t) (h + n);
        m->s = s;
        vmaxset(vmax);
    }
    vx_enc_append(enc, m->bytes, m->len);
}

/* One cell: plain logicals, integers and doubles written in place, with
 * the bytes their element writers give. */
static inline void vx_enc_df_cell(vx_encoder *enc, vx_df_column *c, R_xlen_t i, int depth)
{
    if (c->cells != NULL && enc->out.cap - enc->out.len >= 16) {
        uint8_t *out = enc->out.buf + enc->out.len;
        if (c->plan.kind == VX_EL_DOUBLE) {
            double v = ((const double *) c->cells)[i];
            if (vx_enc_is_na_real(v)) {
                out[0] = 0xF6;
                enc->out.len += 1;
            } else {
                enc->out.len += (uint64_t) vx_enc_double_into(enc->profile, out, v);
            }
        } else if (c->plan.kind == VX_EL_INT) {
            int e = ((const int *) c->cells)[i];
            if (e == NA_INTEGER) {
                out[0] = 0xF6;
                enc->out.len += 1;
            } else {
                /* -1 - e for a negative e: its bits flipped. */
                uint32_t sign = (uint32_t) (e >> 31);
                enc->out.len += vx_cbor_store_head(out, (int) (sign & 1u),
                                                   (uint64_t) ((uint32_t) e ^ sign));
            }
        } else {
            int v = ((const int *) c->cells)[i];
            out[0] = v == NA_LOGICAL ? 0xF6 : v ? 0xF5 : 0xF4;
            enc->out.len += 1;
        }
        return;
    }
    if (c->memo != NULL)
        vx_enc_df_text(enc, c, i);
    else if (c->is_list)
        vx_enc_value(enc, VECTOR_ELT(c->values, i), depth, 1);
    else
        vx_enc_element_planned(enc, c->values, &c->plan, i, depth);
}

/* Converts a column for writing and refuses columns with no cell form. */
static SEXP vx_enc_df_column(vx_encoder *enc, SEXP col, R_xlen_t rows)
{
    if (vx_enc_needs_dispatch(col)) {
        col = vx_enc_call_as_cbor(enc->env, col);
        if (!Rf_isVectorAtomic(col) && TYPEOF(col) != VECSXP)
            vx_enc_fail(enc, VX_ERR_INVALID_VALUE,
                        "as_cbor() for a data frame column must return a vector");
    }
    PROTECT(col);
    unsigned classes = vx_enc_classes(col);
    vx_enc_check_marker(enc, col, classes);
    if ((classes & VX_CLASS_DATA_FRAME) || Rf_getAttrib(col, R_DimSymbol) != R_NilValue)
        vx_enc_fail(enc, VX_ERR_UNSUPPORTED_TYPE,
                    "a data frame column that is a matrix or a data frame has no CBOR form");
    /* Before the length: a POSIXlt is a list of fields, so its own length
     * says nothing about the number of rows. */
    if (classes & VX_CLASS_POSIXLT)
        vx_enc_fail(enc, VX_ERR_UNSUPPORTED_TYPE, vx_msg_posixlt);
    if (Rf_xlength(col) != rows)
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE, "a data frame column is not as long as the frame");
    if (TYPEOF(col) == RAWSXP)
        vx_enc_fail(enc, VX_ERR_UNSUPPORTED_TYPE,
                    "a raw data frame column has no CBOR form; use a list of raw vectors");
    if (TYPEOF(col) == CPLXSXP)
        vx_enc_fail(enc, VX_ERR_UNSUPPORTED_TYPE, vx_msg_complex);
    UNPROTECT(1);
    return col;
}

/* One column of a data frame as an array at `depth`: a typed array when
 * typed arrays are asked for and the column is a plain numeric vector. */
static void vx_enc_df_column_array(vx_encoder *enc, SEXP col, int depth)
{
    if (TYPEOF(col) == VECSXP) {
        vx_enc_list_array(enc, col, depth);
    } else if (enc->typed_arrays && vx_enc_typed_ok(col)) {
        vx_enc_typed_array(enc, col, depth);
    } else {
        vx_enc_depth_test(enc, depth);
        vx_enc_elements(enc, col, depth + 1);
    }
}

enum { VX_ENC_SAMPLE_ROWS = 64 };

/* Rows as maps keyed by column name, or as arrays of cells in the frame's
 * column order. As items, each row is a top-level item at `depth`, after the
 * prefix; otherwise the rows sit inside an array at `depth`. */
static void vx_enc_df_rows(vx_encoder *enc, SEXP frame, const SEXP *cols, const vx_key_entry *keys,
                           R_xlen_t ncol, R_xlen_t rows, int depth, const uint8_t *prefix,
                           uint64_t prefix_len, int as_items)
{
    int as_maps = keys != NULL;
    int row_depth = as_items ? depth : depth + 1;
    if (!as_items) {
        vx_enc_depth_test(enc, depth);
        vx_enc_head(enc, VX_MT_ARRAY, (uint64_t) rows);
    }
    if (rows == 0)
        return;
    vx_enc_depth_test(enc, row_depth);
    /* The columns, then their keys as complete text items, in one block. */
    size_t key_room = 0;
    for (R_xlen_t k = 0; as_maps && k < ncol; k++)
        key_room += (size_t) keys[k].length + 9;
    vx_df_column *columns =
        (vx_df_column *) R_alloc(1, (size_t) ncol * sizeof(vx_df_column) + key_room + 1);
    uint8_t *key = (uint8_t *) (columns + ncol);
    for (R_xlen_t k = 0; k < ncol; k++) {
        vx_df_column *c = &columns[k];
        c->values = cols[as_maps ? (R_xlen_t) keys[k].index : k];
        c->is_list = TYPEOF(c->values) == VECSXP;
        c->cells = NULL;
        c->memo = NULL;
        if (!c->is_list) {
            vx_enc_elem_plan(c->values, &c->plan);
            if (c->plan.kind == VX_EL_LOGICAL)
                c->cells = LOGICAL(c->values);
            else if (c->plan.kind == VX_EL_INT)
                c->cells = INTEGER(c->values);
            else if (c->plan.kind == VX_EL_DOUBLE)
                c->cells = REAL(c->values);
            else if (c->plan.kind == VX_EL_TEXT && rows >= 2 * VX_TEXT_MEMO_SLOTS) {
                c->memo = (vx_text_memo *) R_alloc(VX_TEXT_MEMO_SLOTS, sizeof(vx_text_memo));
                for (int k = 0; k < VX_TEXT_MEMO_SLOTS; k++)
                    c->memo[k].s = NULL;
            }
        }
        c->key = NULL;
        c->key_len = 0;
        if (as_maps) {
            int h = vx_enc_head_bytes(key, VX_MT_TEXT, keys[k].length);
            memcpy(key + h, keys[k].bytes, (size_t) keys[k].length);
            c->key = key;
            c->key_len = (uint64_t) h + keys[k].length;
            key += c->key_len;
        }
    }
    uint8_t row_head[9];
    int rh = vx_enc_head_bytes(row_head, as_maps ? VX_MT_MAP : VX_MT_ARRAY, (uint64_t) ncol);
    uint64_t first_len = enc->out.len;
    for (R_xlen_t i = 0; i < rows; i++) {
        if (i != 0 && (i & 0xffff) == 0)
            R_CheckUserInterrupt();
        /* Rows are alike: room for the rest, sized from the first ones, is
         * taken once rather than by doubling and copying. */
        if (i == VX_ENC_SAMPLE_ROWS && rows > 4 * VX_ENC_SAMPLE_ROWS) {
            double per_row = (double) (enc->out.len - first_len) / VX_ENC_SAMPLE_ROWS;
            double rest = per_row * (double) (rows - i) * 1.0625;
            if (rest < 4e9)
                vx_enc_reserve_last(enc, frame, (uint64_t) rest);
        }
        if (prefix_len)
            vx_enc_append(enc, prefix, prefix_len);
        vx_enc_append(enc, row_head, (uint64_t) rh);
        for (R_xlen_t k = 0; k < ncol; k++) {
            vx_df_column *c = &columns[k];
            vx_enc_append(enc, c->key, c->key_len);
            vx_enc_df_cell(enc, c, i, row_depth + 1);
        }
    }
}

/* Warns, once per call, that a data frame's own row names are not written
 * (automatic ones, which R stores as integers, say nothing). */
static void vx_enc_note_row_names(vx_encoder *enc, SEXP row_names)
{
    if (*enc->row_names_warned || TYPEOF(row_names) != STRSXP)
        return;
    *enc->row_names_warned = 1;
    vx_signal_warning("the row names of a data frame are not written; use `row_names = TRUE` to "
                      "write them as a \"_row\" key, or keep them in a column",
                      enc->out.call);
}

void vx_enc_data_frame(vx_encoder *enc, SEXP x, int depth)
{
    vx_enc_frame_rows(enc, x, depth, NULL, 0, 0);
}

/* The rows of a data frame, from its row names as they are stored: the
 * automatic ones as c(NA, n) or c(NA, -n), which are not expanded. */
static R_xlen_t vx_enc_frame_nrow(SEXP x, SEXP *row_names)
{
    SEXP s = R_NilValue;
    for (SEXP a = ATTRIB(x); a != R_NilValue; a = CDR(a)) {
        if (TAG(a) == R_RowNamesSymbol) {
            s = CAR(a);
            break;
        }
    }
    *row_names = s;
    if (TYPEOF(s) == INTSXP && XLENGTH(s) == 2 && INTEGER(s)[0] == NA_INTEGER &&
        !Rf_inherits(s, "factor")) {
        int n = INTEGER(s)[1];
        return n == NA_INTEGER ? 0 : n < 0 ? -(R_xlen_t) n : n;
    }
    return Rf_xlength(s);
}

void vx_enc_frame_rows(vx_encoder *enc, SEXP x, int depth, const uint8_t *prefix,
                       uint64_t prefix_len, int as_items)
{
    R_xlen_t ncol = XLENGTH(x);
    SEXP row_names;
    R_xlen_t rows = vx_enc_frame_nrow(x, &row_names);
    vx_enc_note_row_names(enc, row_names);
    /* Rows of bare cells write no names, so none are needed. */
    int keyed = enc->dataframe != VX_DATAFRAME_VALUES;
    SEXP names = PROTECT(Rf_getAttrib(x, R_NamesSymbol));
    if (ncol > 0 && keyed) {
        if (names == R_NilValue)
            vx_enc_fail(enc, VX_ERR_INVALID_VALUE, "a data frame's columns must have names");
        vx_enc_names_ok(enc, names, ncol);
    }
    const void *vmax = vmaxget();

    SEXP *cols = (SEXP *) R_alloc(ncol ? (size_t) ncol : 1, sizeof(SEXP));
    /* Columns that as_cbor() converted are held here, made at the first. */
    SEXP held = R_NilValue;
    PROTECT_INDEX held_at;
    PROTECT_WITH_INDEX(held, &held_at);
    for (R_xlen_t j = 0; j < ncol; j++) {
        SEXP col = VECTOR_ELT(x, j);
        cols[j] = vx_enc_df_column(enc, col, rows);
        if (cols[j] != col) {
            PROTECT(cols[j]);
            if (held == R_NilValue)
                REPROTECT(held = Rf_allocVector(VECSXP, ncol), held_at);
            SET_VECTOR_ELT(held, j, cols[j]);
            UNPROTECT(1);
        }
    }

    vx_key_entry *keys = NULL;
    if (keyed) {
        keys = (vx_key_entry *) R_alloc(ncol ? (size_t) ncol : 1, sizeof(vx_key_entry));
        for (R_xlen_t j = 0; j < ncol; j++)
            vx_enc_name_entry(enc, STRING_ELT(names, j), (int64_t) j, &keys[j]);
        vx_enc_order_keys(enc, keys, (int64_t) ncol, 1);
    }

    /* A map of columns has no rows to write as items; the R code refuses
     * that pairing, and rows as maps are the fallback. */
    if (enc->dataframe == VX_DATAFRAME_COLUMNS && !as_items) {
        vx_enc_depth_test(enc, depth);
        vx_enc_head(enc, VX_MT_MAP, (uint64_t) ncol);
        for (R_xlen_t k = 0; k < ncol; k++) {
            vx_enc_name_key(enc, &keys[k]);
            vx_enc_df_column_array(enc, cols[keys[k].index], depth + 1);
        }
    } else {
        vx_enc_df_rows(enc, x, cols, keys, ncol, rows, depth, prefix, prefix_len, as_items);
    }

    UNPROTECT(2);
    vmaxset(vmax);
    /* Maps inside list cells may have set up key tables meanwhile. */
    vx_enc_forget_tables(enc, depth);
}
