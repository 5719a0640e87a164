/* Maps: named lists when every key is a non-empty text (or, when asked
 * for, data frames when their values are also columns of one length),
 * cbor_map objects otherwise, and the check for keys that became equal once
 * converted. */
#include "decode/decode.h"

#include <stdlib.h>
#include <string.h>

#include "cbor/sort.h"
#include "text/diagnose_item.h"

// Detail texts for key-collision faults, one for each key mode.
static const char vx_detail_converted[] = "once keys are converted to R values";
static const char vx_detail_stringified[] = "once keys are stringified";

// A name with its map position, so sorting can group names and still say where each came from.
typedef struct vx_dec_named_index {
    SEXP name;
    int64_t index;
} vx_dec_named_index;

// Address order is arbitrary but puts identical string objects next to each other.
static int vx_dec_cmp_named(const void *pa, const void *pb)
{
    const vx_dec_named_index *a = (const vx_dec_named_index *) pa;
    const vx_dec_named_index *b = (const vx_dec_named_index *) pb;
    if (a->name != b->name)
        return (uintptr_t) a->name < (uintptr_t) b->name ? -1 : 1;
    return a->index < b->index ? -1 : (a->index > b->index ? 1 : 0);
}

/* Names come from R's string cache, so equal strings in one encoding are one
 * object and identity decides. qsort is not stable, but the comparison breaks
 * ties by index, so the order is total and the result never depends on it. */
int64_t vx_dec_first_repeat(SEXP names, int64_t n)
{
    if (n < 2)
        return -1;
    const void *vmax = vmaxget();
    vx_dec_named_index *v = (vx_dec_named_index *) R_alloc((size_t) n, sizeof *v);
    for (int64_t i = 0; i < n; i++) {
        v[i].name = STRING_ELT(names, (R_xlen_t) i);
        v[i].index = i;
    }
    qsort(v, (size_t) n, sizeof *v, vx_dec_cmp_named);
    int64_t best = -1;
    // Takes the smallest index that repeats an earlier name: names a,b,a,b sort into
    // (a,0),(a,2),(b,1),(b,3), giving candidates 2 and 3, so 2.
    for (int64_t i = 1; i < n; i++)
        if (v[i].name == v[i - 1].name && (best < 0 || v[i].index < best))
            best = v[i].index;
    vmaxset(vmax);
    return best;
}

// Re-walks the map from its start, skipping 2k items (k keys and k values) to reach key k, so
// faults point at the offending key.
const uint8_t *vx_dec_key_position(vx_decoder *d, const CborValue *map, int64_t k)
{
    const uint8_t *pos = cbor_value_get_next_byte(map);
    CborValue el;
    CborError err = cbor_value_enter_container(map, &el);
    for (int64_t i = 0; err == CborNoError && i < 2 * k; i++) {
        err = cbor_value_skip_tag(&el);
        if (err == CborNoError)
            err = cbor_value_advance(&el);
    }
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    return cbor_value_get_next_byte(&el);
}

typedef struct vx_dec_hashed {
    uint64_t hash;
    int64_t index;
} vx_dec_hashed;

// Orders by hash, then by map position, so entries with equal hashes come out in map order.
static int vx_dec_hashed_before(const vx_dec_hashed *a, const vx_dec_hashed *b)
{
    return a->hash < b->hash || (a->hash == b->hash && a->index < b->index);
}

VX_DEFINE_STABLE_SORT(vx_dec_hashed_sort, vx_dec_hashed, vx_dec_hashed_before)

/* The first key, in map order, equal to an earlier key, or -1. */
static int64_t vx_dec_first_collision(vx_decoder *d, SEXP keys, int64_t n)
{
    vx_dec_scratch_mark mark = vx_dec_scratch_mark_now(d);
    vx_dec_hashed *a = (vx_dec_hashed *) vx_dec_scratch(d, (size_t) n, sizeof *a);
    vx_dec_hashed *b = (vx_dec_hashed *) vx_dec_scratch(d, (size_t) n, sizeof *b);
    for (int64_t i = 0; i < n; i++) {
        a[i].hash = vx_dec_hash(d, VECTOR_ELT(keys, (R_xlen_t) i), 1);
        a[i].index = i;
    }
    // b is only scratch space; the sorted entries are read back from a.
    vx_dec_hashed_sort(a, (uint64_t) n, b);
    const vx_dec_hashed *from = a;
    int64_t best = -1;
    for (int64_t lo = 0; lo < n;) {
        int64_t hi = lo + 1;
        // Entries with one hash form a run; equal hashes do not prove equal keys, so the run is
        // checked with vx_dec_identical.
        while (hi < n && from[hi].hash == from[lo].hash)
            hi++;
        for (int64_t m = lo + 1; m < hi; m++) {
            SEXP km = VECTOR_ELT(keys, (R_xlen_t) from[m].index);
            int found = 0;
            for (int64_t e = lo; e < m && !found; e++)
                found = vx_dec_identical(VECTOR_ELT(keys, (R_xlen_t) from[e].index), km);
            // Positions ascend within a run, so its first match is the run's smallest repeating
            // index; the overall minimum spans all runs.
            if (found) {
                if (best < 0 || from[m].index < best)
                    best = from[m].index;
                break;
            }
        }
        lo = hi;
    }
    vx_dec_scratch_release(d, mark);
    return best;
}

static SEXP vx_dec_make_cbor_map(SEXP keys, SEXP values)
{
    const char *names[] = {"keys", "values", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, keys);
    SET_VECTOR_ELT(out, 1, values);
    Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("cbor_map"));
    UNPROTECT(1);
    return out;
}

// Only the first upto names become one-element character keys; the rest stay NULL for the loop to
// fill.
static SEXP vx_dec_keys_from_names(SEXP names, int64_t upto, int64_t n)
{
    SEXP keys = PROTECT(Rf_allocVector(VECSXP, (R_xlen_t) n));
    for (int64_t j = 0; j < upto; j++)
        SET_VECTOR_ELT(keys, (R_xlen_t) j, Rf_ScalarString(STRING_ELT(names, (R_xlen_t) j)));
    UNPROTECT(1);
    return keys;
}

SEXP vx_dec_map_value(vx_decoder *d, CborValue *it, int *kind)
{
    CborValue map = *it;
    const uint8_t *pos = cbor_value_get_next_byte(it);
    // n is the entry count the plan holds for the map starting at pos.
    int64_t n = (int64_t) vx_dec_take_plan(d, pos);

    int nprot = 0;
    SEXP values = PROTECT(Rf_allocVector(VECSXP, (R_xlen_t) n));
    ++nprot;
    SEXP names = PROTECT(Rf_allocVector(STRSXP, (R_xlen_t) n));
    ++nprot;
    /* made at most once, when a key is not text: protected then */
    SEXP keys = R_NilValue;
    int *value_kinds = d->data_frames ? (int *) vx_dec_scratch(d, (size_t) n + 1, sizeof(int)) : NULL;
    // In cbor_map mode the result is never a named list.
    int all_text = d->map_keys != VX_MAP_KEYS_CBOR_MAP;
    // Set by keys whose converted value may equal another key: null, undefined, arrays, maps,
    // tags, and integers that became doubles.
    int need_check = 0;
    int none_stringified = 1;
    /* Whether every value so far is a column, all of length `rows`. */
    int columns = d->column_frames && n > 0;
    R_xlen_t rows = 0;

    CborValue el;
    CborError err = cbor_value_enter_container(it, &el);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    for (int64_t i = 0; i < n; i++) {
        const uint8_t *kpos = cbor_value_get_next_byte(&el);
        CborType ktype = cbor_value_get_type(&el);
        SEXP name = NULL;
        // The text path serves only while no key list exists; a non-text item still takes it when
        // vx_dec_text_ref yields a name for it.
        if (keys == R_NilValue && d->map_keys != VX_MAP_KEYS_CBOR_MAP &&
            (ktype == CborTextStringType || (name = vx_dec_text_ref(d, &el)) != NULL)) {
            size_t len;
            if (!name) {
                vx_dec_count_item(d);
                const uint8_t *bytes = vx_dec_text_span(d, &el, &len);
                name = vx_dec_mkchar(d, bytes, len, kpos);
            } else {
                len = (size_t) LENGTH(name);
            }
            SET_STRING_ELT(names, (R_xlen_t) i, name);
            // An empty name rules out a named list.
            if (len == 0)
                all_text = 0;
        } else {
            if (keys == R_NilValue) {
                // From the first key that is not text on, every key, text or not, is decoded as a
                // value into keys.
                keys = PROTECT(vx_dec_keys_from_names(names, i, n));
                ++nprot;
            }
            // The copy lets stringify mode re-read the key's bytes after vx_dec_value has moved el
            // past them.
            CborValue key_copy = el;
            int kkind;
            SEXP key = vx_dec_value(d, &el, &kkind);
            SET_VECTOR_ELT(keys, (R_xlen_t) i, key);
            if (ktype == CborNullType || ktype == CborUndefinedType || ktype == CborArrayType ||
                ktype == CborMapType || ktype == CborTagType ||
                (ktype == CborIntegerType && TYPEOF(key) == REALSXP))
                need_check = 1;
            if (kkind == VX_KIND_TEXT) {
                SEXP name = STRING_ELT(key, 0);
                SET_STRING_ELT(names, (R_xlen_t) i, name);
                if (LENGTH(name) == 0)
                    all_text = 0;
            } else if (d->map_keys == VX_MAP_KEYS_STRINGIFY) {
                size_t len;
                const void *vmax = vmaxget();
                const char *text = vx_diagnose_item(&key_copy, &len);
                SET_STRING_ELT(names, (R_xlen_t) i,
                               vx_dec_mkchar(d, (const uint8_t *) text, len, kpos));
                // Releases the diagnostic text once the name has been made from it.
                vmaxset(vmax);
                none_stringified = 0;
            } else {
                all_text = 0;
            }
        }
        int vkind;
        // Asked before vx_dec_value moves el past the value.
        int column_item = columns && vx_dec_column_item(d, &el);
        SEXP value = vx_dec_value(d, &el, &vkind);
        SET_VECTOR_ELT(values, (R_xlen_t) i, value);
        if (value_kinds)
            value_kinds[i] = vkind;
        if (columns) {
            // Value lengths 3, 3, 2 turn columns off at the third value, and it stays off.
            columns = column_item && vx_dec_is_column(value) &&
                      (i == 0 || XLENGTH(value) == rows);
            if (columns)
                rows = XLENGTH(value);
        }
    }
    err = cbor_value_leave_container(it, &el);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);

    *kind = VX_KIND_OTHER;
    // Every key has a name here, so repeats are found by comparing names alone.
    if (d->map_keys == VX_MAP_KEYS_STRINGIFY) {
        int64_t rep = vx_dec_first_repeat(names, n);
        if (rep >= 0)
            vx_dec_fault(d, VX_ERR_KEY_COLLISION, vx_detail_stringified,
                         vx_dec_key_position(d, &map, rep));
        vx_dec_set_names(values, names);
        if (all_text && none_stringified && columns) {
            vx_dec_column_frame(d, values, rows, pos);
            UNPROTECT(nprot);
            return values;
        }
        if (all_text && none_stringified && value_kinds) {
            *kind = VX_KIND_RECORD;
            // The scratch array passes to the decoder as record_kinds.
            d->record_kinds = value_kinds;
        }
        UNPROTECT(nprot);
        return values;
    }
    int as_map = !all_text;
    if (all_text) {
        // The search runs only after a key flagged by need_check, or when duplicates are allowed,
        // where a repeat makes a cbor_map rather than a fault.
        int64_t rep = (need_check || d->allow_duplicates) ? vx_dec_first_repeat(names, n) : -1;
        if (rep >= 0) {
            if (!d->allow_duplicates)
                vx_dec_fault(d, VX_ERR_KEY_COLLISION, vx_detail_converted,
                             vx_dec_key_position(d, &map, rep));
            as_map = 1;
        } else {
            vx_dec_set_names(values, names);
            if (columns) {
                vx_dec_column_frame(d, values, rows, pos);
                UNPROTECT(nprot);
                return values;
            }
            if (value_kinds) {
                *kind = VX_KIND_RECORD;
                d->record_kinds = value_kinds;
            }
            UNPROTECT(nprot);
            return values;
        }
    }
    if (as_map) {
        // No key list means every key was text: a cbor_map mode, an empty name or an allowed
        // repeat led here.
        if (keys == R_NilValue) {
            keys = PROTECT(vx_dec_keys_from_names(names, n, n));
            ++nprot;
        } else if (!d->allow_duplicates && n > 1 && need_check && all_text == 0) {
            int64_t rep = vx_dec_first_collision(d, keys, n);
            if (rep >= 0)
                vx_dec_fault(d, VX_ERR_KEY_COLLISION, vx_detail_converted,
                             vx_dec_key_position(d, &map, rep));
        }
    }
    SEXP out = vx_dec_make_cbor_map(keys, values);
    UNPROTECT(nprot);
    return out;
}
