/* Arrays, and their simplification into atomic vectors. */
#include "decode/decode.h"

#include <string.h>

#include "codecs/codecs.h"

void vx_dec_as_is(SEXP x)
{
    SEXP old = Rf_getAttrib(x, R_ClassSymbol);
    R_xlen_t n = old == R_NilValue ? 0 : XLENGTH(old);
    SEXP cls = PROTECT(Rf_allocVector(STRSXP, n + 1));
    SET_STRING_ELT(cls, 0, Rf_mkChar("AsIs"));
    for (R_xlen_t i = 0; i < n; i++)
        SET_STRING_ELT(cls, i + 1, STRING_ELT(old, i));
    Rf_setAttrib(x, R_ClassSymbol, cls);
    UNPROTECT(1);
}

double vx_dec_number(const vx_dec_array *a, int64_t i)
{
    if (!a->boxed[i])
        return a->numbers[i];
    SEXP v = VECTOR_ELT(a->values, (R_xlen_t) i);
    if (TYPEOF(v) == INTSXP)
        return (double) INTEGER(v)[0];
    return REAL(v)[0];
}

/* Element i of kind VX_KIND_INT64: boxed as an integer64 scalar, or kept
 * in the number buffer when a double holds it exactly. */
static int64_t vx_dec_int64_at(const vx_dec_array *a, int64_t i)
{
    if (!a->boxed[i])
        return (int64_t) a->numbers[i];
    int64_t v;
    memcpy(&v, REAL(VECTOR_ELT(a->values, (R_xlen_t) i)), sizeof v);
    return v;
}

/* Element i of a numeric kind as a 64-bit integer; whole doubles are exact
 * up to 2^53. */
static int64_t vx_dec_whole_at(const vx_dec_array *a, int64_t i)
{
    if (a->kinds[i] == VX_KIND_INT64)
        return vx_dec_int64_at(a, i);
    return (int64_t) vx_dec_number(a, i);
}

/* Decimal text of a 64-bit integer. */
static SEXP vx_dec_whole_text(int64_t v)
{
    char buf[24];
    char *p = buf;
    if (v < 0)
        *p++ = '-';
    vx_u64_to_dec(v < 0 ? (uint64_t) 0 - (uint64_t) v : (uint64_t) v, p);
    return Rf_mkCharCE(buf, CE_UTF8);
}

/* Arrays holding integers beyond R's integer under big_integers =
 * "integer64": an integer64 vector when every element is an integer or
 * null, a double vector with floats when every integer is exact in a double,
 * else nothing (the caller keeps a list, or makes cbor_bigint text). */
static SEXP vx_dec_simplify_int64(vx_dec_array *a, int flt)
{
    int64_t n = a->count;
    const int *kinds = a->kinds;
    if (!flt) {
        SEXP out = vx_dec_int64_vector((R_xlen_t) n);
        int64_t *o = (int64_t *) REAL(out);
        for (int64_t i = 0; i < n; i++)
            o[i] = kinds[i] == VX_KIND_NULL ? INT64_MIN : vx_dec_whole_at(a, i);
        return out;
    }
    const int64_t two53 = (int64_t) VX_TWO_POW_53;
    for (int64_t i = 0; i < n; i++) {
        if (kinds[i] != VX_KIND_INT64)
            continue;
        int64_t v = vx_dec_int64_at(a, i);
        if (v > two53 || v < -two53)
            return R_NilValue;
    }
    SEXP out = Rf_allocVector(REALSXP, (R_xlen_t) n);
    double *o = REAL(out);
    for (int64_t i = 0; i < n; i++) {
        if (kinds[i] == VX_KIND_NULL)
            o[i] = NA_REAL;
        else if (kinds[i] == VX_KIND_INT64)
            o[i] = (double) vx_dec_int64_at(a, i);
        else
            o[i] = vx_dec_number(a, i);
    }
    return out;
}

static int vx_has(unsigned mask, int kind)
{
    return (mask >> kind) & 1u;
}

SEXP vx_dec_simplify(vx_dec_array *a)
{
    int64_t n = a->count;
    if (n == 0)
        return Rf_allocVector(LGLSXP, 0);
    unsigned mask = 0;
    for (int64_t i = 0; i < n; i++)
        mask |= 1u << a->kinds[i];
    if (vx_has(mask, VX_KIND_OTHER) || vx_has(mask, VX_KIND_RECORD))
        return R_NilValue;
    int m = vx_has(mask, VX_KIND_LOGICAL) + vx_has(mask, VX_KIND_BIGINT) +
            vx_has(mask, VX_KIND_TEXT) + vx_has(mask, VX_KIND_DATETIME) +
            vx_has(mask, VX_KIND_DATE);
    int num = vx_has(mask, VX_KIND_INTEGER) || vx_has(mask, VX_KIND_WHOLE_DOUBLE) ||
              vx_has(mask, VX_KIND_INT64);
    int whole = vx_has(mask, VX_KIND_WHOLE_DOUBLE);
    int flt = vx_has(mask, VX_KIND_FLOAT);
    const int *kinds = a->kinds;
    SEXP out;

    if (vx_has(mask, VX_KIND_INT64) && m == 0)
        return vx_dec_simplify_int64(a, flt);

    if (num && m == 0 && !whole && !flt) {
        out = Rf_allocVector(INTSXP, (R_xlen_t) n);
        int *o = INTEGER(out);
        for (int64_t i = 0; i < n; i++)
            o[i] = kinds[i] == VX_KIND_NULL ? NA_INTEGER : (int) vx_dec_number(a, i);
        return out;
    }
    if ((num && m == 0) || (!num && m == 0 && flt)) {
        out = Rf_allocVector(REALSXP, (R_xlen_t) n);
        double *o = REAL(out);
        for (int64_t i = 0; i < n; i++)
            o[i] = kinds[i] == VX_KIND_NULL ? NA_REAL : vx_dec_number(a, i);
        return out;
    }
    if (m == 1 && vx_has(mask, VX_KIND_BIGINT) && !flt) {
        out = PROTECT(Rf_allocVector(STRSXP, (R_xlen_t) n));
        for (int64_t i = 0; i < n; i++) {
            SEXP s;
            if (kinds[i] == VX_KIND_NULL)
                s = NA_STRING;
            else if (kinds[i] == VX_KIND_BIGINT)
                s = STRING_ELT(VECTOR_ELT(a->values, (R_xlen_t) i), 0);
            else
                s = vx_dec_whole_text(vx_dec_whole_at(a, i));
            SET_STRING_ELT(out, (R_xlen_t) i, s);
        }
        Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("cbor_bigint"));
        UNPROTECT(1);
        return out;
    }
    if (num || m > 1 || (m == 1 && flt))
        return R_NilValue;
    if (m == 0 || vx_has(mask, VX_KIND_LOGICAL)) {
        out = Rf_allocVector(LGLSXP, (R_xlen_t) n);
        int *o = LOGICAL(out);
        for (int64_t i = 0; i < n; i++) {
            if (kinds[i] == VX_KIND_NULL)
                o[i] = NA_LOGICAL;
            else if (a->boxed[i])
                o[i] = LOGICAL(VECTOR_ELT(a->values, (R_xlen_t) i))[0];
            else
                o[i] = a->logicals[i];
        }
        return out;
    }
    if (vx_has(mask, VX_KIND_TEXT)) {
        out = PROTECT(Rf_allocVector(STRSXP, (R_xlen_t) n));
        for (int64_t i = 0; i < n; i++) {
            SEXP s;
            if (kinds[i] == VX_KIND_NULL)
                s = NA_STRING;
            else if (a->boxed[i])
                s = STRING_ELT(VECTOR_ELT(a->values, (R_xlen_t) i), 0);
            else
                s = STRING_ELT(a->texts, (R_xlen_t) i);
            SET_STRING_ELT(out, (R_xlen_t) i, s);
        }
        UNPROTECT(1);
        return out;
    }
    /* Date-times or dates alone (with nulls): a double vector that takes the
     * attributes of the first such element. */
    int want = vx_has(mask, VX_KIND_DATETIME) ? VX_KIND_DATETIME : VX_KIND_DATE;
    out = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t) n));
    double *o = REAL(out);
    SEXP first = R_NilValue;
    for (int64_t i = 0; i < n; i++) {
        if (kinds[i] == VX_KIND_NULL) {
            o[i] = NA_REAL;
            continue;
        }
        SEXP v = VECTOR_ELT(a->values, (R_xlen_t) i);
        if (first == R_NilValue && kinds[i] == want)
            first = v;
        o[i] = REAL(v)[0];
    }
    DUPLICATE_ATTRIB(out, first);
    UNPROTECT(1);
    return out;
}

/* Creates the accumulator's text or value list at first use. It is kept
 * alive in its protection slot, or in the holder list of a table of
 * accumulators. */
static SEXP vx_dec_lazy(vx_dec_array *a, SEXPTYPE type)
{
    SEXP v = Rf_allocVector(type, (R_xlen_t) a->count);
    if (a->holder != NULL) {
        SET_VECTOR_ELT(a->holder, a->holder_slot + (type == VECSXP), v);
    } else if (type == VECSXP) {
        REPROTECT(v, a->values_index);
    } else {
        REPROTECT(v, a->texts_index);
    }
    if (type == VECSXP)
        a->values = v;
    else
        a->texts = v;
    return v;
}

SEXP vx_dec_array_list(vx_dec_array *a)
{
    if (a->values == NULL)
        vx_dec_lazy(a, VECSXP);
    for (int64_t i = 0; i < a->count; i++) {
        if (a->boxed[i])
            continue;
        SEXP v;
        switch (a->kinds[i]) {
        case VX_KIND_LOGICAL: v = Rf_ScalarLogical(a->logicals[i]); break;
        case VX_KIND_INTEGER: v = Rf_ScalarInteger((int) a->numbers[i]); break;
        case VX_KIND_WHOLE_DOUBLE:
        case VX_KIND_FLOAT: v = Rf_ScalarReal(a->numbers[i]); break;
        case VX_KIND_INT64: {
            int64_t w = (int64_t) a->numbers[i];
            v = vx_dec_int64_vector(1);
            memcpy(REAL(v), &w, sizeof w);
            break;
        }
        case VX_KIND_TEXT: v = Rf_ScalarString(STRING_ELT(a->texts, (R_xlen_t) i)); break;
        default: continue;
        }
        SET_VECTOR_ELT(a->values, (R_xlen_t) i, v);
    }
    return a->values;
}

static void vx_dec_box(vx_decoder *d, vx_dec_array *a, int64_t i, CborValue *el)
{
    if (a->values == NULL)
        vx_dec_lazy(a, VECSXP);
    SET_VECTOR_ELT(a->values, (R_xlen_t) i, vx_dec_value(d, el, &a->kinds[i]));
    a->boxed[i] = 1;
    /* Only an array whose every element is a record needs their kinds. */
    if (i == 0 && a->may_frame && a->kinds[0] == VX_KIND_RECORD)
        a->records = (int **) vx_dec_scratch(d, (size_t) a->count + 1, sizeof(int *));
    if (a->records)
        a->records[i] = a->kinds[i] == VX_KIND_RECORD ? d->record_kinds : NULL;
}

/* The number and logical buffers are made when a first element needs one,
 * so that an array of other things has no per-element scratch for them. */
static double *vx_dec_numbers(vx_decoder *d, vx_dec_array *a)
{
    if (a->numbers == NULL)
        a->numbers = (double *) vx_dec_scratch(d, (size_t) a->count + 1, sizeof(double));
    return a->numbers;
}

static int *vx_dec_logicals(vx_decoder *d, vx_dec_array *a)
{
    if (a->logicals == NULL)
        a->logicals = (int *) vx_dec_scratch(d, (size_t) a->count + 1, sizeof(int));
    return a->logicals;
}

static void vx_dec_advance_element(vx_decoder *d, CborValue *el, const uint8_t *epos)
{
    CborError err = cbor_value_advance_fixed(el);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, epos);
    vx_dec_count_item(d);
}

/* Converts element i into the accumulator: plain values go to the buffers,
 * anything else through vx_dec_value into `values`. */
void vx_dec_array_element(vx_decoder *d, vx_dec_array *a, int64_t i, CborValue *el)
{
    const uint8_t *epos = cbor_value_get_next_byte(el);
    if (a->records)
        a->records[i] = NULL;
    switch (cbor_value_get_type(el)) {
    case CborIntegerType: {
        uint64_t v = 0;
        cbor_value_get_raw_integer(el, &v);
        int wide = d->big_integers == VX_BIG_INT64 ? VX_KIND_INT64 : VX_KIND_WHOLE_DOUBLE;
        if (!cbor_value_is_negative_integer(el)) {
            if (v > VX_TWO_POW_53) {
                vx_dec_box(d, a, i, el);
                return;
            }
            a->kinds[i] = vx_cbor_int_fits_r(v, 0) ? VX_KIND_INTEGER : wide;
            vx_dec_numbers(d, a)[i] = (double) v;
        } else {
            if (v >= VX_TWO_POW_53) {
                vx_dec_box(d, a, i, el);
                return;
            }
            a->kinds[i] = vx_cbor_int_fits_r(v, 1) ? VX_KIND_INTEGER : wide;
            vx_dec_numbers(d, a)[i] = -1.0 - (double) v;
        }
        break;
    }
    case CborBooleanType: {
        bool b = false;
        cbor_value_get_boolean(el, &b);
        a->kinds[i] = VX_KIND_LOGICAL;
        vx_dec_logicals(d, a)[i] = b ? 1 : 0;
        break;
    }
    case CborNullType:
    case CborUndefinedType:
        a->kinds[i] = VX_KIND_NULL;
        break;
    case CborHalfFloatType:
    case CborFloatType:
    case CborDoubleType:
        a->kinds[i] = VX_KIND_FLOAT;
        vx_dec_numbers(d, a)[i] = vx_dec_float(el);
        break;
    case CborTextStringType: {
        if (a->texts == NULL)
            vx_dec_lazy(a, STRSXP);
        size_t len;
        const uint8_t *bytes = vx_dec_text_span(d, el, &len);
        SET_STRING_ELT(a->texts, (R_xlen_t) i, vx_dec_mkchar(d, bytes, len, epos));
        a->kinds[i] = VX_KIND_TEXT;
        vx_dec_count_item(d);
        return;
    }
    default:
        vx_dec_box(d, a, i, el);
        return;
    }
    vx_dec_advance_element(d, el, epos);
}

/* Homogeneous arrays are common and large, so conversion first bets that
 * every element has the kind of the first one (or is null) and writes
 * straight into the vector the array would simplify to, with no per-element
 * buffers. The first element that breaks the bet sends the array back to its
 * first element through the general path; elements read so far are plain
 * scalars, cheap to read again. */
enum { VX_SPEC_NONE, VX_SPEC_INT, VX_SPEC_DBL, VX_SPEC_LGL, VX_SPEC_STR, VX_SPEC_I64 };

/* The guess for an integer of magnitude argument v. */
static int vx_dec_int_speculation(uint64_t v, int neg, int big_integers)
{
    if (vx_cbor_int_fits_r(v, neg))
        return VX_SPEC_INT;
    if (big_integers == VX_BIG_INT64) {
        int64_t w;
        return vx_dec_int64_fits(v, neg, &w) ? VX_SPEC_I64 : VX_SPEC_NONE;
    }
    return v < VX_TWO_POW_53 ? VX_SPEC_DBL : VX_SPEC_NONE;
}

static int vx_dec_speculation(const vx_decoder *d, const CborValue *el)
{
    switch (cbor_value_get_type(el)) {
    case CborIntegerType: {
        uint64_t v = 0;
        cbor_value_get_raw_integer(el, &v);
        return vx_dec_int_speculation(v, cbor_value_is_negative_integer(el), d->big_integers);
    }
    case CborHalfFloatType:
    case CborFloatType:
    case CborDoubleType:
        return VX_SPEC_DBL;
    case CborBooleanType:
        return VX_SPEC_LGL;
    case CborTextStringType:
        return VX_SPEC_STR;
    default:
        return VX_SPEC_NONE;
    }
}

/* The guess of vx_dec_speculation for the number that starts at p, read
 * from the bytes: VX_SPEC_NONE for anything but a plain number whose bytes
 * lie whole before `end`. */
static int vx_dec_speculation_at(const uint8_t *p, const uint8_t *end, int big_integers)
{
    if (p >= end || vx_cbor_plain_sizes[*p] == 0 || vx_cbor_plain_sizes[*p] > (size_t) (end - p))
        return VX_SPEC_NONE;
    if (vx_cbor_is_float_head(*p))
        return VX_SPEC_DBL;
    if (*p >= 0x40)
        return VX_SPEC_NONE;
    int major;
    uint64_t v;
    vx_cbor_read_head(p, &major, &v);
    return vx_dec_int_speculation(v, major == 1, big_integers);
}

/* Runs of plain numbers and nulls in a definite-length array, read straight
 * from the bytes (the walk has proven them well-formed) with no call per
 * element. Each stores elements from i into o as the element loops below
 * would, and stops at the first element it leaves to them; returns its
 * index, with `el` moved onto that element. */

/* One element that is not on a fast path below: an integer that fits the
 * vector, null or undefined (NA), or with `od` a float of any width. Returns
 * its size, 0 when it is left to the element loop. The bytes are whole. */
static inline size_t vx_dec_plain_number(const uint8_t *p, int *oi, double *od)
{
    const uint8_t b = *p;
    if (vx_cbor_is_int_head(b)) {
        int major;
        uint64_t v;
        size_t h = vx_cbor_read_head(p, &major, &v);
        if (oi) {
            if (!vx_cbor_int_fits_r(v, major))
                return 0;
            *oi = major == 0 ? (int) v : -1 - (int) v;
        } else {
            if (major == 0 ? v > VX_TWO_POW_53 : v >= VX_TWO_POW_53)
                return 0;
            *od = major == 0 ? (double) v : -1.0 - (double) v;
        }
        return h;
    }
    if (od && vx_cbor_is_float_head(b)) {
        *od = vx_dec_float_at(p, R_NaN);
        return vx_cbor_plain_sizes[b];
    }
    if (vx_cbor_is_null_head(b)) {
        if (oi)
            *oi = NA_INTEGER;
        else
            *od = NA_REAL;
        return 1;
    }
    return 0;
}

#ifdef VX_SMALL_INT_WORDS
/* For each pattern of heads in eight bytes (vx_small_int_table), the bytes
 * that hold the heads' values, in order, then zeros. */
typedef struct vx_small_int_slots {
    uint8_t at[256][8];
} vx_small_int_slots;
static constexpr vx_small_int_slots vx_make_small_int_slots()
{
    vx_small_int_slots t = {};
    for (unsigned m = 0; m < 256; m++) {
        unsigned k = 0;
        for (unsigned j = 0; j < 8; j++)
            if ((m >> j) & 1u)
                t.at[m][k++] = (uint8_t) j;
    }
    return t;
}
static constexpr vx_small_int_slots vx_small_int_slot_table = vx_make_small_int_slots();

/* Runs of integers from 0 to 255 go over the bytes in fixed windows of
 * eight, so that each window's heads follow from its own bytes and one bit
 * carried from the window before (whether its first byte is the value of a
 * 0x18 head that starts in the last byte before it): no window waits on the
 * sizes of the heads before it. For each carry and pattern of bytes equal to
 * 0x18 (bit j for byte j), the heads that start in the window and the carry
 * out. */
typedef struct vx_small_int_windows {
    uint8_t heads[2][256];
    uint8_t carry[2][256];
} vx_small_int_windows;
static constexpr vx_small_int_windows vx_make_small_int_windows()
{
    vx_small_int_windows t = {};
    for (unsigned c = 0; c < 2; c++)
        for (unsigned m = 0; m < 256; m++) {
            unsigned heads = 0, j = c;
            while (j < 8) {
                heads |= 1u << j;
                j += (m >> j) & 1u ? 2 : 1;
            }
            t.heads[c][m] = (uint8_t) heads;
            t.carry[c][m] = (uint8_t) (j - 8);
        }
    return t;
}
static constexpr vx_small_int_windows vx_small_int_window_table = vx_make_small_int_windows();

/* The window of eight bytes at p (whose bytes up to p + 8 are whole), with
 * *carry as above: returns its heads, in *vals each byte's value (the byte,
 * or the next one after 0x18) for the heads to pick theirs, and in *cut the
 * bytes to step over: 8, or fewer where a head other than an integer from 0
 * to 255 ends the run (the heads then stop before it, and the carry is 0). */
static inline unsigned vx_dec_small_int_window(const uint8_t *p, unsigned *carry, uint64_t *vals,
                                               unsigned *cut)
{
    uint64_t w, w1;
    memcpy(&w, p, sizeof w);
    memcpy(&w1, p + 1, sizeof w1);
    uint64_t tops = vx_bytes_eq_0x18_tops(w);
    unsigned eq = vx_byte_top_bits(tops);
    unsigned heads = vx_small_int_window_table.heads[*carry][eq];
    unsigned other = heads & vx_bytes_above_0x18(w);
    uint64_t two = (tops >> 7) * 0xffu;
    *vals = (w & ~two) | (w1 & two);
    *carry = vx_small_int_window_table.carry[*carry][eq];
    *cut = 8;
    if (other) {
        *cut = (unsigned) __builtin_ctz(other);
        heads &= (1u << *cut) - 1;
        *carry = 0;
    }
    return heads;
}

/* Runs of integers from 0 to 255 into o from i while eight elements remain
 * before n and the bytes from p to `safe` last: each window writes all
 * eight slots, those past its heads again by later elements (or never read
 * when the run stops before them). */
static inline int64_t vx_dec_small_ints(const uint8_t **pp, const uint8_t *safe, int *o,
                                        int64_t i, int64_t n)
{
    const uint8_t *p = *pp;
    unsigned carry = 0, heads, cut = 8;
    uint64_t vals;
    for (; cut == 8 && n - i >= 8 && p < safe; i += vx_small_int_table.ones[heads], p += cut) {
        heads = vx_dec_small_int_window(p, &carry, &vals, &cut);
        const uint8_t *at = vx_small_int_slot_table.at[heads];
        for (int k = 0; k < 8; k++)
            o[i + k] = (int) ((vals >> (8 * at[k])) & 0xffu);
    }
    *pp = p + carry;
    return i;
}

#ifdef VX_SSSE3
#include <immintrin.h>
/* For each pattern of heads, the shuffles that widen the heads' values to
 * eight ints: int k takes the byte that holds value k, the rest zeros. */
typedef struct vx_small_int_widen {
    uint8_t of[256][32];
} vx_small_int_widen;
static constexpr vx_small_int_widen vx_make_small_int_widen()
{
    vx_small_int_widen t = {};
    for (unsigned m = 0; m < 256; m++)
        for (unsigned k = 0; k < 8; k++) {
            t.of[m][4 * k] = vx_small_int_slot_table.at[m][k];
            t.of[m][4 * k + 1] = t.of[m][4 * k + 2] = t.of[m][4 * k + 3] = 0x80;
        }
    return t;
}
static constexpr vx_small_int_widen vx_small_int_widen_table = vx_make_small_int_widen();

/* vx_dec_small_ints with the eight values widened by two shuffles. */
__attribute__((target("ssse3"))) static int64_t
vx_dec_small_ints_vector(const uint8_t **pp, const uint8_t *safe, int *o, int64_t i, int64_t n)
{
    const uint8_t *p = *pp;
    unsigned carry = 0, heads, cut = 8;
    uint64_t vals;
    for (; cut == 8 && n - i >= 8 && p < safe; i += vx_small_int_table.ones[heads], p += cut) {
        heads = vx_dec_small_int_window(p, &carry, &vals, &cut);
        const __m128i v = _mm_loadl_epi64((const __m128i *) &vals);
        const uint8_t *sh = vx_small_int_widen_table.of[heads];
        _mm_storeu_si128((__m128i *) (o + i),
                         _mm_shuffle_epi8(v, _mm_loadu_si128((const __m128i *) sh)));
        _mm_storeu_si128((__m128i *) (o + i + 4),
                         _mm_shuffle_epi8(v, _mm_loadu_si128((const __m128i *) (sh + 16))));
    }
    *pp = p + carry;
    return i;
}
#endif
#endif

/* Elements i up to n into the integer vector o from p, one- and two-byte
 * integers inline; the bytes from p to `safe` hold whole heads. Runs of
 * integers from 0 to 255 go eight bytes at a time (with SSSE3 when
 * `vector`). */
static inline int64_t vx_dec_int_block(const uint8_t **pp, const uint8_t *safe,
                                       const uint8_t *end, int *o, int vector, int64_t i,
                                       int64_t n)
{
    const uint8_t *p = *pp;
    (void) vector;
    for (; i < n; i++) {
#ifdef VX_SMALL_INT_WORDS
#ifdef VX_SSSE3
        i = vector ? vx_dec_small_ints_vector(&p, safe, o, i, n) : vx_dec_small_ints(&p, safe, o, i, n);
#else
        i = vx_dec_small_ints(&p, safe, o, i, n);
#endif
        if (i >= n)
            break;
#endif
        if (p < safe) {
            const uint8_t b = *p;
            if (b <= 0x18) {
                /* 0 to 255 in a mix of one and two bytes: no branch on which */
                const int two = b == 0x18;
                const int v1 = p[1];
                o[i] = two ? v1 : b;
                p += 1 + two;
                continue;
            }
            if (b >= 0x20 && b < 0x38) {
                o[i] = 0x1f - (int) b;
                p++;
                continue;
            }
        } else if (p >= end || vx_cbor_plain_sizes[*p] > (size_t) (end - p)) {
            break;
        }
        size_t h = vx_dec_plain_number(p, &o[i], NULL);
        if (h == 0)
            break;
        p += h;
    }
    *pp = p;
    return i;
}

/* Runs for double and integer64 vectors: elements i up to n into o from p,
 * returning the index of the first element left to the element loop, with
 * *pp on it. Groups of four 8-byte floats, or four integers with 8-byte
 * arguments, go at once: the four heads tested together, the four payloads
 * loaded whole and byte-swapped, no branch per element. Any other element
 * the vector holds (a float of another width, a small integer, null) is read
 * on its own in the same loop, which then goes back to groups. The bytes
 * from p to `safe` hold whole heads. */

/* The element step of the runs: element *i of a double vector, at *pp,
 * into o, both moved past it; 0 when it is left to the element loop. */
static inline int vx_dec_double_one(const uint8_t **pp, const uint8_t *safe,
                                    const uint8_t *end, double *o, int64_t *i, double nan)
{
    const uint8_t *p = *pp;
    size_t h;
    if (p < safe && *p == 0xfb) {
        o[*i] = vx_dec_float_at(p, nan);
        h = 9;
    } else if (p < safe && *p < 0x18) {
        o[*i] = *p;
        h = 1;
    } else if (p >= safe && (p >= end || vx_cbor_plain_sizes[*p] > (size_t) (end - p))) {
        return 0;
    } else {
        h = vx_dec_plain_number(p, NULL, &o[*i]);
    }
    *pp = p + h;
    *i += h != 0;
    return h != 0;
}

/* The NaNs among four doubles made `nan`. */
static inline void vx_dec_mend_nans(double *o, double nan)
{
    for (int k = 0; k < 4; k++)
        if (o[k] != o[k])
            o[k] = nan;
}

/* Whether the four items at p are whole before `end`, each nine bytes with
 * the head `head` (masked with `mask`). */
static inline int vx_dec_four_nines(const uint8_t *p, const uint8_t *end, uint8_t head,
                                    uint8_t mask)
{
    return end - p >= 36 && vx_cbor_four_heads_are(p, 9, head, mask);
}

/* Doubles: every NaN becomes `nan` (R's), after the group is stored. */
static inline int64_t vx_dec_double_run(const uint8_t **pp, const uint8_t *safe,
                                        const uint8_t *end, double *o, int64_t i, int64_t n)
{
    const uint8_t *p = *pp;
    const double nan = R_NaN;
    while (i < n) {
        if (n - i >= 4 && vx_dec_four_nines(p, end, 0xfb, 0xff)) {
            uint64_t w[4];
            for (int k = 0; k < 4; k++)
                w[k] = vx_cbor_be64(p + 1 + 9 * k);
            memcpy(o + i, w, sizeof w);
            if (vx_bits_nan(w[0]) | vx_bits_nan(w[1]) | vx_bits_nan(w[2]) | vx_bits_nan(w[3]))
                vx_dec_mend_nans(o + i, nan);
            p += 36;
            i += 4;
        } else if (!vx_dec_double_one(&p, safe, end, o, &i, nan)) {
            break;
        }
    }
    *pp = p;
    return i;
}

/* The element step for an integer64 vector: an integer that fits one, or
 * null. */
static inline int vx_dec_int64_one(const uint8_t **pp, const uint8_t *safe,
                                   const uint8_t *end, int64_t *o, int64_t *i)
{
    const uint8_t *p = *pp;
    if (p >= safe && (p >= end || vx_cbor_plain_sizes[*p] > (size_t) (end - p)))
        return 0;
    const uint8_t b = *p;
    const int negative = b >= 0x20;
    uint64_t v;
    size_t h;
    if ((b & 0xdf) == 0x1b) {
        v = vx_cbor_be64(p + 1);
        h = 9;
    } else if ((b & 0xdf) == 0x1a) {
        v = vx_cbor_be32(p + 1);
        h = 5;
    } else if (vx_cbor_is_int_head(b)) {
        int major;
        h = vx_cbor_read_head(p, &major, &v);
    } else if (vx_cbor_is_null_head(b)) {
        o[*i] = INT64_MIN;
        *pp = p + 1;
        (*i)++;
        return 1;
    } else {
        return 0;
    }
    if (!vx_dec_int64_fits(v, negative, &o[*i]))
        return 0;
    *pp = p + h;
    (*i)++;
    return 1;
}

/* Integer64: a negative integer (head 0x3b) is its argument's bits flipped;
 * a group with an argument beyond what integer64 holds (vx_dec_int64_fits)
 * goes element by element, which stops there. */
static inline int64_t vx_dec_int64_run(const uint8_t **pp, const uint8_t *safe,
                                       const uint8_t *end, int64_t *o, int64_t i, int64_t n)
{
    const uint8_t *p = *pp;
    while (i < n) {
        if (n - i >= 4 && vx_dec_four_nines(p, end, 0x1b, 0xdf)) {
            uint64_t w[4], over = 0;
            for (int k = 0; k < 4; k++) {
                uint64_t a = vx_cbor_be64(p + 1 + 9 * k);
                uint64_t neg = UINT64_C(0) - (uint64_t) (p[9 * k] >> 5);
                /* beyond: a >= 2^63, or a >= 2^63 - 1 when negative */
                over |= a | (a - neg);
                w[k] = a ^ neg;
            }
            if ((over >> 63) == 0) {
                memcpy(o + i, w, sizeof w);
                p += 36;
                i += 4;
                continue;
            }
        }
        if (!vx_dec_int64_one(&p, safe, end, o, &i))
            break;
    }
    *pp = p;
    return i;
}

#ifdef VX_SSSE3
#include <immintrin.h>
/* The two 8-byte big-endian payloads after the heads at p and p + 9, as two
 * native 64-bit lanes. */
__attribute__((target("ssse3"))) static inline __m128i vx_dec_two_payloads(const uint8_t *p)
{
    const __m128i swap = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    __m128d two = _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64((const __m128i *) (p + 1))),
                               (const double *) (p + 10));
    return _mm_shuffle_epi8(_mm_castpd_si128(two), swap);
}

/* vx_dec_double_run with the payloads swapped two at a time. */
__attribute__((target("ssse3"))) static int64_t
vx_dec_double_run_vector(const uint8_t **pp, const uint8_t *safe, const uint8_t *end, double *o,
                         int64_t i, int64_t n)
{
    const uint8_t *p = *pp;
    const double nan = R_NaN;
    while (i < n) {
        if (n - i < 4 || !vx_dec_four_nines(p, end, 0xfb, 0xff)) {
            if (!vx_dec_double_one(&p, safe, end, o, &i, nan))
                break;
            continue;
        }
        __m128d x = _mm_castsi128_pd(vx_dec_two_payloads(p));
        __m128d y = _mm_castsi128_pd(vx_dec_two_payloads(p + 18));
        _mm_storeu_pd(o + i, x);
        _mm_storeu_pd(o + i + 2, y);
        if (_mm_movemask_pd(_mm_or_pd(_mm_cmpunord_pd(x, x), _mm_cmpunord_pd(y, y))))
            vx_dec_mend_nans(o + i, nan);
        p += 36;
        i += 4;
    }
    *pp = p;
    return i;
}

/* vx_dec_int64_run with the heads spread over the bytes of their lanes
 * (byte 0 over lane 0, byte 9 over lane 1): each lane's sign mask is its
 * head's bit 0x20, without leaving the vector registers. */
__attribute__((target("ssse3"))) static int64_t
vx_dec_int64_run_vector(const uint8_t **pp, const uint8_t *safe, const uint8_t *end, int64_t *o,
                        int64_t i, int64_t n)
{
    const uint8_t *p = *pp;
    const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9);
    const __m128i sign = _mm_set1_epi8(0x20);
    while (i < n) {
        if (n - i >= 4 && vx_dec_four_nines(p, end, 0x1b, 0xdf)) {
            __m128i h0 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *) p), spread);
            __m128i h1 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *) (p + 18)), spread);
            __m128i n0 = _mm_cmpeq_epi8(_mm_and_si128(h0, sign), sign);
            __m128i n1 = _mm_cmpeq_epi8(_mm_and_si128(h1, sign), sign);
            __m128i a0 = vx_dec_two_payloads(p), a1 = vx_dec_two_payloads(p + 18);
            __m128i over = _mm_or_si128(_mm_or_si128(a0, _mm_sub_epi64(a0, n0)),
                                        _mm_or_si128(a1, _mm_sub_epi64(a1, n1)));
            if (_mm_movemask_pd(_mm_castsi128_pd(over)) == 0) {
                _mm_storeu_si128((__m128i *) (o + i), _mm_xor_si128(a0, n0));
                _mm_storeu_si128((__m128i *) (o + i + 2), _mm_xor_si128(a1, n1));
                p += 36;
                i += 4;
                continue;
            }
        }
        if (!vx_dec_int64_one(&p, safe, end, o, &i))
            break;
    }
    *pp = p;
    return i;
}
#endif

/* Elements i up to n into `out`, the integer, double or (with int64)
 * integer64 vector of the speculation, from *pp; returns the index of the first element left out.
 * Only plain numbers and nulls whole before `end` are taken, so the bytes
 * need no proof beforehand. The items are counted in *items_seen per
 * block, with an interrupt check where the count crosses a multiple of
 * 65536, as item by item. */
static int64_t vx_dec_number_blocks(uint64_t *items_seen, const uint8_t **pp,
                                    const uint8_t *end, SEXP out, int int64, int64_t i,
                                    int64_t n)
{
    int *oi = TYPEOF(out) == INTSXP ? INTEGER(out) : NULL;
    double *od = oi || int64 ? NULL : REAL(out);
    int64_t *o64 = int64 ? (int64_t *) REAL(out) : NULL;
    const uint8_t *p = *pp;
    const uint8_t *safe = end - p > 9 ? end - 8 : p;
    const int vector = n - i >= 64 && vx_ssse3_ok();
    while (i < n) {
        int64_t block = 0x10000 - (int64_t) (*items_seen & 0xffff);
        int64_t stop = n - i < block ? n : i + block;
        int64_t to;
        if (oi)
            to = vx_dec_int_block(&p, safe, end, oi, vector, i, stop);
#ifdef VX_SSSE3
        else if (vector)
            to = od ? vx_dec_double_run_vector(&p, safe, end, od, i, stop)
                    : vx_dec_int64_run_vector(&p, safe, end, o64, i, stop);
#endif
        else
            to = od ? vx_dec_double_run(&p, safe, end, od, i, stop)
                    : vx_dec_int64_run(&p, safe, end, o64, i, stop);
        int64_t got = to - i;
        i += got;
        *items_seen += (uint64_t) got;
        if ((*items_seen & 0xffff) == 0 && got > 0)
            R_CheckUserInterrupt();
        if (i < stop)
            break;
    }
    *pp = p;
    return i;
}

static int64_t vx_dec_number_run(vx_decoder *d, CborValue *el, SEXP out, int int64, int64_t i,
                                 int64_t n)
{
    if (el->remaining == UINT32_MAX || el->remaining == 0)
        return i;
    const uint8_t *p = cbor_value_get_next_byte(el);
    const int64_t start = i;
    if (n - i > (int64_t) el->remaining)
        n = i + (int64_t) el->remaining;
    /* the walk proved these bytes whole; the blocks stay inside them regardless */
    i = vx_dec_number_blocks(&d->items_seen, &p, el->parser->end, out, int64, i, n);
    if (i > start) {
        CborError err = cbor_value_skip_read_elements(el, p, (uint32_t) (i - start));
        if (err != CborNoError)
            vx_dec_cbor_fault(d, err, p);
    }
    return i;
}

/* Reads elements into the speculative vector `out` while they fit it;
 * returns the index of the first element that does not (the count when all
 * did). */
static int64_t vx_dec_speculate(vx_decoder *d, CborValue *el, int guess, SEXP out,
                                int64_t from, int64_t n)
{
    int64_t i = from;
    switch (guess) {
    case VX_SPEC_INT: {
        int *o = INTEGER(out);
        for (; i < n; i++) {
            i = vx_dec_number_run(d, el, out, 0, i, n);
            if (i >= n)
                break;
            CborType t = cbor_value_get_type(el);
            const uint8_t *epos = cbor_value_get_next_byte(el);
            if (t == CborIntegerType) {
                uint64_t v = 0;
                cbor_value_get_raw_integer(el, &v);
                int neg = cbor_value_is_negative_integer(el);
                if (!vx_cbor_int_fits_r(v, neg))
                    break;
                o[i] = neg ? -1 - (int) v : (int) v;
            } else if (vx_dec_is_na_type(t)) {
                o[i] = NA_INTEGER;
            } else {
                break;
            }
            vx_dec_advance_element(d, el, epos);
        }
        break;
    }
    case VX_SPEC_DBL: {
        double *o = REAL(out);
        for (; i < n; i++) {
            i = vx_dec_number_run(d, el, out, 0, i, n);
            if (i >= n)
                break;
            CborType t = cbor_value_get_type(el);
            const uint8_t *epos = cbor_value_get_next_byte(el);
            if (t == CborDoubleType || t == CborFloatType || t == CborHalfFloatType) {
                o[i] = vx_dec_float(el);
            } else if (t == CborIntegerType) {
                uint64_t v = 0;
                cbor_value_get_raw_integer(el, &v);
                if (!cbor_value_is_negative_integer(el)) {
                    if (v > VX_TWO_POW_53)
                        break;
                    o[i] = (double) v;
                } else {
                    if (v >= VX_TWO_POW_53)
                        break;
                    o[i] = -1.0 - (double) v;
                }
            } else if (vx_dec_is_na_type(t)) {
                o[i] = NA_REAL;
            } else {
                break;
            }
            vx_dec_advance_element(d, el, epos);
        }
        break;
    }
    case VX_SPEC_I64: {
        int64_t *o = (int64_t *) REAL(out);
        for (; i < n; i++) {
            i = vx_dec_number_run(d, el, out, 1, i, n);
            if (i >= n)
                break;
            CborType t = cbor_value_get_type(el);
            const uint8_t *epos = cbor_value_get_next_byte(el);
            if (t == CborIntegerType) {
                uint64_t v = 0;
                cbor_value_get_raw_integer(el, &v);
                if (!vx_dec_int64_fits(v, cbor_value_is_negative_integer(el), &o[i]))
                    break;
            } else if (vx_dec_is_na_type(t)) {
                o[i] = INT64_MIN;
            } else {
                break;
            }
            vx_dec_advance_element(d, el, epos);
        }
        break;
    }
    case VX_SPEC_LGL: {
        int *o = LOGICAL(out);
        for (; i < n; i++) {
            CborType t = cbor_value_get_type(el);
            const uint8_t *epos = cbor_value_get_next_byte(el);
            if (t == CborBooleanType) {
                bool b = false;
                cbor_value_get_boolean(el, &b);
                o[i] = b ? 1 : 0;
            } else if (vx_dec_is_na_type(t)) {
                o[i] = NA_LOGICAL;
            } else {
                break;
            }
            vx_dec_advance_element(d, el, epos);
        }
        break;
    }
    default:
        for (; i < n; i++) {
            CborType t = cbor_value_get_type(el);
            const uint8_t *epos = cbor_value_get_next_byte(el);
            if (t == CborTextStringType) {
                size_t len;
                const uint8_t *bytes = vx_dec_text_span(d, el, &len);
                SET_STRING_ELT(out, (R_xlen_t) i, vx_dec_mkchar(d, bytes, len, epos));
                vx_dec_count_item(d);
            } else if (vx_dec_is_na_type(t)) {
                SET_STRING_ELT(out, (R_xlen_t) i, NA_STRING);
                vx_dec_advance_element(d, el, epos);
            } else {
                break;
            }
        }
        break;
    }
    return i;
}

/* Integers, then a number only a double holds: what was read, the first i
 * elements, widened into a new double vector of n. */
static SEXP vx_dec_widen(SEXP out, int64_t i, int64_t n)
{
    SEXP wide = Rf_allocVector(REALSXP, (R_xlen_t) n);
    const int *o = INTEGER(out);
    double *w = REAL(wide);
    for (int64_t j = 0; j < i; j++)
        w[j] = o[j] == NA_INTEGER ? NA_REAL : (double) o[j];
    return wide;
}

static void vx_dec_array_buffers(vx_decoder *d, vx_dec_array *a, int may_frame)
{
    size_t n = (size_t) a->count + 1;
    a->kinds = (int *) vx_dec_scratch(d, n, sizeof(int));
    a->numbers = NULL;
    a->logicals = NULL;
    a->boxed = (uint8_t *) vx_dec_scratch(d, n, 1);
    memset(a->boxed, 0, n);
    a->records = NULL;
    a->may_frame = may_frame;
}

/* The guess for an array that starts with nulls is the kind of its first
 * other element, so that a column of nulls with a few values still goes
 * straight into one vector; only nulls: a logical vector of NA. */
static int vx_dec_speculation_past_nulls(const vx_decoder *d, const CborValue *first,
                                         int64_t n)
{
    CborValue el = *first;
    for (int64_t i = 0; i < n; i++) {
        CborType t = cbor_value_get_type(&el);
        if (!vx_dec_is_na_type(t))
            return vx_dec_speculation(d, &el);
        if (cbor_value_advance_fixed(&el) != CborNoError)
            return VX_SPEC_NONE;
    }
    return VX_SPEC_LGL;
}

/* An empty array: one shared, read-only logical(0) (or list() when lists are
 * kept) for the whole call, so that many empty arrays cost a pointer each. */
static SEXP vx_dec_empty_array(vx_decoder *d, CborValue *it, const uint8_t *pos, int *kind)
{
    CborValue el;
    CborError err = cbor_value_enter_container(it, &el);
    if (err == CborNoError)
        err = cbor_value_leave_container(it, &el);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    *kind = VX_KIND_OTHER;
    int slot = d->keep_lists ? VX_SLOT_EMPTY_LIST : VX_SLOT_EMPTY_LOGICAL;
    SEXP v = VECTOR_ELT(d->shelter, slot);
    if (v == R_NilValue) {
        v = Rf_allocVector(d->keep_lists ? VECSXP : LGLSXP, 0);
        MARK_NOT_MUTABLE(v);
        SET_VECTOR_ELT(d->shelter, slot, v);
    }
    return v;
}

/* Short definite-length arrays of plain numbers and nulls (coordinate
 * pairs, small vectors), read from the bytes in one pass into their vector
 * without entering the container: the values the speculative loops below
 * give, integers when every number is one (NA for nulls), doubles as soon as
 * one is a float. Anything else, or only nulls, returns NULL with `it`
 * untouched and is left to those loops. */
enum { VX_SHORT_NUMBERS = 16 };

static SEXP vx_dec_short_numbers(vx_decoder *d, CborValue *it, uint64_t n, const uint8_t *pos)
{
    if (n > VX_SHORT_NUMBERS || d->keep_lists || !cbor_value_is_length_known(it))
        return NULL;
    const uint8_t *p = cbor_value_get_next_byte(it);
    const uint8_t *end = it->parser->end;
    /* the walk proved these bytes whole; stay inside them regardless */
    if (p >= end || vx_cbor_head_size(*p) > (size_t) (end - p))
        return NULL;
    p += vx_cbor_head_size(*p);
    double v[VX_SHORT_NUMBERS];
    uint8_t null[VX_SHORT_NUMBERS];
    int floats = 0, values = 0;
    for (uint64_t i = 0; i < n; i++) {
        if (p >= end || vx_cbor_head_size(*p) > (size_t) (end - p))
            return NULL;
        const uint8_t b = *p;
        null[i] = 0;
        if (vx_cbor_is_int_head(b)) {
            int major;
            uint64_t a;
            p += vx_cbor_read_head(p, &major, &a);
            if (!vx_cbor_int_fits_r(a, major))
                return NULL;
            v[i] = major == 0 ? (double) a : -1.0 - (double) a;
        } else if (b == 0xfb || b == 0xfa) {
            v[i] = vx_dec_float_at(p, R_NaN);
            floats = 1;
            p += vx_cbor_plain_sizes[b];
        } else if (vx_cbor_is_null_head(b)) {
            null[i] = 1;
            p++;
            continue;
        } else {
            return NULL;
        }
        values = 1;
    }
    if (!values)
        return NULL;
    for (uint64_t i = 0; i < n; i++)
        vx_dec_count_item(d);
    SEXP out;
    if (floats) {
        out = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t) n));
        double *o = REAL(out);
        for (uint64_t i = 0; i < n; i++)
            o[i] = null[i] ? NA_REAL : v[i];
    } else {
        out = PROTECT(Rf_allocVector(INTSXP, (R_xlen_t) n));
        int *o = INTEGER(out);
        for (uint64_t i = 0; i < n; i++)
            o[i] = null[i] ? NA_INTEGER : (int) v[i];
    }
    if (n == 1)
        vx_dec_as_is(out);
    /* the iterator an element loop would leave at the end of the array */
    CborValue done = *it;
    done.ptr = p;
    done.remaining = 0;
    done.type = CborInvalidType;
    done.flags = 0;
    CborError err = cbor_value_leave_container(it, &done);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    UNPROTECT(1);
    return out;
}

/* Every way out of vx_dec_array_value once its scratch is marked: the
 * array's protections and the scratch of everything inside it are given
 * back, and `out` is returned. */
static SEXP vx_dec_array_done(vx_decoder *d, SEXP out, int nprot, const void *vmax,
                              vx_dec_scratch_mark mark)
{
    UNPROTECT(nprot);
    vmaxset(vmax);
    vx_dec_scratch_release(d, mark);
    return out;
}

/* Leaves the array whose elements `el` has read to its end. */
static void vx_dec_array_leave(vx_decoder *d, CborValue *it, CborValue *el, const uint8_t *pos)
{
    CborError err = cbor_value_leave_container(it, el);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
}

SEXP vx_dec_array_value(vx_decoder *d, CborValue *it, int *kind, int may_frame)
{
    const uint8_t *pos = cbor_value_get_next_byte(it);
    uint64_t n = vx_dec_take_plan(d, pos);
    if (n == 0)
        return vx_dec_empty_array(d, it, pos, kind);
    SEXP short_numbers = vx_dec_short_numbers(d, it, n, pos);
    if (short_numbers) {
        *kind = VX_KIND_OTHER;
        return short_numbers;
    }
    /* Scratch of this array and of everything inside it is released when it
     * returns, so that it never outlives the array. */
    const void *vmax = vmaxget();
    vx_dec_scratch_mark mark = vx_dec_scratch_mark_now(d);

    vx_dec_array a;
    memset(&a, 0, sizeof a);
    a.count = (int64_t) n;
    a.texts = NULL;
    a.values = NULL;
    int nprot = 0;
    R_ProtectWithIndex(R_NilValue, &a.texts_index);
    ++nprot;
    R_ProtectWithIndex(R_NilValue, &a.values_index);
    ++nprot;

    CborValue el;
    CborError err = cbor_value_enter_container(it, &el);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    CborValue first = el;

    /* An array of maps is usually a table: try to read it column by column
     * before falling back to one list per record. Handlers are left out
     * because a second reading would run them twice. */
    if (may_frame && n > 0 && d->map_keys != VX_MAP_KEYS_CBOR_MAP && d->handler_count == 0 &&
        cbor_value_get_type(&el) == CborMapType) {
        uint64_t plan_mark = d->plan_next;
        SEXP df;
        if (vx_dec_records_guess(d, &el, a.count, pos, &df)) {
            PROTECT(df);
            ++nprot;
            vx_dec_array_leave(d, it, &el, pos);
            *kind = VX_KIND_OTHER;
            return vx_dec_array_done(d, df, nprot, vmax, mark);
        }
        d->plan_next = plan_mark;
        el = first;
    }

    /* An array whose first element is an array (rings of points, rows of a
     * matrix) can only become a list, since an array converts to a value
     * of kind VX_KIND_OTHER: its elements go straight into that list, as
     * the element loop and vx_dec_array_list would put them there. */
    if (cbor_value_get_type(&el) == CborArrayType) {
        SEXP out = PROTECT(Rf_allocVector(VECSXP, (R_xlen_t) n));
        ++nprot;
        for (int64_t j = 0; j < a.count; j++) {
            int ekind;
            SET_VECTOR_ELT(out, (R_xlen_t) j, vx_dec_value(d, &el, &ekind));
        }
        vx_dec_array_leave(d, it, &el, pos);
        *kind = VX_KIND_OTHER;
        return vx_dec_array_done(d, out, nprot, vmax, mark);
    }

    int64_t i = 0;
    int guess = d->keep_lists ? VX_SPEC_NONE : vx_dec_speculation_past_nulls(d, &el, a.count);
    SEXP out = R_NilValue;
    if (guess == VX_SPEC_I64) {
        out = vx_dec_int64_vector((R_xlen_t) n);
    } else if (guess != VX_SPEC_NONE) {
        static const SEXPTYPE types[] = {NILSXP, INTSXP, REALSXP, LGLSXP, STRSXP};
        out = Rf_allocVector(types[guess], (R_xlen_t) n);
    }
    PROTECT(out);
    ++nprot;
    if (guess != VX_SPEC_NONE)
        i = vx_dec_speculate(d, &el, guess, out, 0, a.count);
    if (guess == VX_SPEC_INT && i < a.count && vx_dec_speculation(d, &el) == VX_SPEC_DBL) {
        UNPROTECT(1);
        out = PROTECT(vx_dec_widen(out, i, (int64_t) n));
        guess = VX_SPEC_DBL;
        i = vx_dec_speculate(d, &el, guess, out, i, a.count);
    }
    if (guess == VX_SPEC_NONE || i < a.count) {
        vx_dec_array_buffers(d, &a, may_frame);
        el = first;
        for (i = 0; i < a.count; i++)
            vx_dec_array_element(d, &a, i, &el);
        guess = VX_SPEC_NONE;
    }
    vx_dec_array_leave(d, it, &el, pos);

    *kind = VX_KIND_OTHER;
    if (guess != VX_SPEC_NONE) {
        if (n == 1)
            vx_dec_as_is(out);
        return vx_dec_array_done(d, out, nprot, vmax, mark);
    }
    if (may_frame && a.count >= 1) {
        int64_t j = 0;
        while (j < a.count && a.kinds[j] == VX_KIND_RECORD)
            j++;
        if (j == a.count) {
            out = vx_dec_data_frame(d, &a, pos);
            if (out != R_NilValue)
                return vx_dec_array_done(d, out, nprot, vmax, mark);
        }
    }
    if (!d->keep_lists) {
        out = vx_dec_simplify(&a);
        if (out != R_NilValue) {
            PROTECT(out);
            ++nprot;
            if (XLENGTH(out) == 1)
                vx_dec_as_is(out);
            return vx_dec_array_done(d, out, nprot, vmax, mark);
        }
    }
    out = vx_dec_array_list(&a);
    return vx_dec_array_done(d, out, nprot, vmax, mark);
}

SEXP vx_dec_number_array(const uint8_t *data, size_t len, int big_integers, uint64_t max_items,
                         int to_end, size_t *used)
{
    if (len < 2 || (data[0] >> 5) != 4 || (data[0] & 0x1fu) > 27)
        return R_NilValue;
    size_t h = vx_cbor_head_size(data[0]);
    if (h >= len)
        return R_NilValue;
    int major;
    uint64_t n;
    vx_cbor_read_head(data, &major, &n);
    const uint8_t *p = data + h, *end = data + len;
    /* Every element takes a byte at least, so the vector stays in proportion
     * to the input; the array and its elements are items of the limit. */
    if (n == 0 || n > (uint64_t) (end - p) || n >= UINT32_MAX || n >= max_items)
        return R_NilValue;
    int guess = vx_dec_speculation_at(p, end, big_integers);
    if (guess != VX_SPEC_INT && guess != VX_SPEC_DBL && guess != VX_SPEC_I64)
        return R_NilValue;
    int nprot = 0;
    int int64 = guess == VX_SPEC_I64;
    SEXP out = int64 ? vx_dec_int64_vector((R_xlen_t) n)
                     : Rf_allocVector(guess == VX_SPEC_INT ? INTSXP : REALSXP, (R_xlen_t) n);
    PROTECT_INDEX slot;
    PROTECT_WITH_INDEX(out, &slot);
    ++nprot;
    uint64_t seen = 1;
    int64_t i = vx_dec_number_blocks(&seen, &p, end, out, int64, 0, (int64_t) n);
    if (guess == VX_SPEC_INT && i < (int64_t) n &&
        vx_dec_speculation_at(p, end, big_integers) == VX_SPEC_DBL) {
        out = vx_dec_widen(out, i, (int64_t) n);
        REPROTECT(out, slot);
        i = vx_dec_number_blocks(&seen, &p, end, out, 0, i, (int64_t) n);
    }
    if (i < (int64_t) n || (to_end && p != end)) {
        UNPROTECT(nprot);
        return R_NilValue;
    }
    if (n == 1)
        vx_dec_as_is(out);
    *used = (size_t) (p - data);
    UNPROTECT(nprot);
    return out;
}
