/* The value encoder: offers classed objects to as_cbor(), checks the storage
 * of the marker classes, and writes a value by its R type. Lists become
 * arrays or maps; objects with dimensions become tag-1040 arrays when typed
 * arrays are asked for. */
#include "encode/encode.h"

#include <string.h>

/* Classes the encoder writes itself, in the order of their VX_CLASS_ bits;
 * an object carrying any of them is never handed to as_cbor(). */
static const char *const vx_native_classes[] = {
    "POSIXct", "Date", "factor", "cbor_simple", "cbor_bigint",
    "cbor_tag", "cbor_map", "data.frame", "POSIXlt", "integer64", "difftime",
    "cbor_undefined", "cbor_embedded",
};
enum { VX_NATIVE_CLASS_COUNT = sizeof vx_native_classes / sizeof vx_native_classes[0] };
static_assert(VX_CLASS_NATIVE == (1u << VX_NATIVE_CLASS_COUNT) - 1,
              "a VX_CLASS_ bit for each native class");

/* The bits of the classes x lists in its class attribute, in one pass. */
static unsigned vx_enc_listed_classes(SEXP x)
{
    if (!OBJECT(x))
        return 0;
    SEXP klass = Rf_getAttrib(x, R_ClassSymbol);
    if (TYPEOF(klass) != STRSXP)
        return 0;
    unsigned bits = 0;
    R_xlen_t n = XLENGTH(klass);
    for (R_xlen_t i = 0; i < n; i++) {
        const char *c = CHAR(STRING_ELT(klass, i));
        unsigned bit = VX_CLASS_OTHER;
        for (unsigned k = 0; k < VX_NATIVE_CLASS_COUNT; k++) {
            if (strcmp(c, vx_native_classes[k]) == 0) {
                bit = 1u << k;
                break;
            }
        }
        if (bit == VX_CLASS_OTHER && strcmp(c, "AsIs") == 0)
            bit = VX_CLASS_ASIS;
        bits |= bit;
    }
    return bits;
}

/* An S4 object inherits classes its attribute does not list: the known
 * ones are asked one by one. */
static unsigned vx_enc_s4_classes(SEXP x, unsigned listed)
{
    unsigned bits = listed & VX_CLASS_OTHER;
    for (unsigned k = 0; k < VX_NATIVE_CLASS_COUNT; k++)
        if (Rf_inherits(x, vx_native_classes[k]))
            bits |= 1u << k;
    if (Rf_inherits(x, "AsIs"))
        bits |= VX_CLASS_ASIS;
    return bits;
}

unsigned vx_enc_classes(SEXP x)
{
    unsigned listed = vx_enc_listed_classes(x);
    return listed != 0 && IS_S4_OBJECT(x) ? vx_enc_s4_classes(x, listed) : listed;
}

/* From the classes listed: none written natively, and one besides AsIs. */
static int vx_enc_dispatches(unsigned listed)
{
    return (listed & VX_CLASS_NATIVE) == 0 && (listed & VX_CLASS_OTHER) != 0;
}

int vx_enc_needs_dispatch(SEXP x)
{
    return vx_enc_dispatches(vx_enc_listed_classes(x));
}

/* Evaluates as_cbor(x) in a fresh frame whose parent is `env`, with only
 * `x` bound there: the as_cbor that `env` sees is the one called. The
 * package's functions pass an environment that sees the package's generic
 * and the caller's methods. */
SEXP vx_enc_call_as_cbor(SEXP env, SEXP x)
{
    SEXP sym_x = Rf_install("x"), sym_as_cbor = Rf_install("as_cbor");
    SEXP frame = PROTECT(R_NewEnv(env, FALSE, 1));
    Rf_defineVar(sym_x, x, frame);
    SEXP call = PROTECT(Rf_lang2(sym_as_cbor, sym_x));
    SEXP out = Rf_eval(call, frame);
    UNPROTECT(2);
    return out;
}

void vx_enc_check_marker(const vx_encoder *enc, SEXP x, unsigned classes)
{
    if (classes == 0)
        return;
    if ((classes & VX_CLASS_SIMPLE) && TYPEOF(x) != INTSXP)
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE, "a cbor_simple is not an integer vector");
    if ((classes & VX_CLASS_BIGINT) && TYPEOF(x) != STRSXP)
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE, "a cbor_bigint is not a character vector");
    if ((classes & VX_CLASS_INT64) && TYPEOF(x) != REALSXP)
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE, "an integer64 is not a double vector");
    if ((classes & VX_CLASS_UNDEFINED) && TYPEOF(x) != LGLSXP)
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE, "a cbor_undefined is not a logical vector");
    if ((classes & VX_CLASS_EMBEDDED) && TYPEOF(x) != RAWSXP)
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE, "a cbor_embedded is not a raw vector");
    int is_tag = (classes & VX_CLASS_TAG) != 0;
    if ((is_tag || (classes & VX_CLASS_MAP)) &&
        (TYPEOF(x) != VECSXP || XLENGTH(x) != 2))
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE,
                    is_tag ? "a cbor_tag is not a list of a tag number and a value"
                           : "a cbor_map is not a list of keys and values");
}

void vx_enc_dim_array(vx_encoder *enc, SEXP x, int depth)
{
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP)
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE, "a dim attribute is not an integer vector");
    /* The tag at depth, its pair one deeper, dimensions and elements below. */
    vx_enc_depth_test(enc, depth + 2);
    static const uint8_t head[4] = {0xD9, 0x04, 0x10, 0x82};
    vx_enc_append(enc, head, 4);
    R_xlen_t nd = XLENGTH(dim);
    vx_enc_head(enc, VX_MT_ARRAY, (uint64_t) nd);
    for (R_xlen_t i = 0; i < nd; i++) {
        int d = INTEGER(dim)[i];
        if (d == NA_INTEGER || d < 0)
            vx_enc_fail(enc, VX_ERR_INVALID_VALUE,
                        "a dim attribute has a negative or missing value");
        vx_enc_head(enc, VX_MT_UINT, (uint64_t) d);
    }
    if (vx_enc_typed_ok(x)) {
        vx_enc_typed_array(enc, x, depth + 2);
    } else if (TYPEOF(x) == VECSXP) {
        R_xlen_t n = XLENGTH(x);
        vx_enc_head(enc, VX_MT_ARRAY, (uint64_t) n);
        for (R_xlen_t i = 0; i < n; i++)
            vx_enc_value(enc, VECTOR_ELT(x, i), depth + 3, 1);
    } else {
        vx_enc_elements(enc, x, depth + 3);
    }
}

/* Warns, once per call, that an object's dimnames are not written. */
static void vx_enc_note_dimnames(vx_encoder *enc, SEXP x)
{
    if (*enc->dimnames_warned)
        return;
    SEXP dn = Rf_getAttrib(x, R_DimNamesSymbol);
    if (TYPEOF(dn) != VECSXP)
        return;
    for (R_xlen_t i = 0; i < XLENGTH(dn); i++) {
        if (VECTOR_ELT(dn, i) != R_NilValue) {
            *enc->dimnames_warned = 1;
            vx_signal_warning("the row and column names (dimnames) of a matrix or array are "
                              "not written; use as.data.frame() or a list to keep them",
                              enc->out.call);
            return;
        }
    }
}

/* The walk of the nested layouts: level L iterates dimension order[L]. */
typedef struct vx_nest {
    SEXP x;
    const int *dims;
    const R_xlen_t *stride;    /* column-major strides of the storage */
    const int *order;
    int nd;
    int is_list;
    vx_elem_plan plan;
    int depth;                 /* of the elements */
    R_xlen_t written;
} vx_nest;

static void vx_enc_nest_level(vx_encoder *enc, vx_nest *s, int level, R_xlen_t offset)
{
    int j = s->order[level];
    R_xlen_t n = s->dims[j];
    vx_enc_head(enc, VX_MT_ARRAY, (uint64_t) n);
    for (R_xlen_t i = 0; i < n; i++) {
        R_xlen_t at = offset + i * s->stride[j];
        if (level + 1 < s->nd) {
            vx_enc_nest_level(enc, s, level + 1, at);
            continue;
        }
        if ((++s->written & 0xffff) == 0)
            R_CheckUserInterrupt();
        if (s->is_list)
            vx_enc_value(enc, VECTOR_ELT(s->x, at), s->depth, 1);
        else
            vx_enc_element_planned(enc, s->x, &s->plan, at, s->depth);
    }
}

/* Nested arrays: rows outermost (the first dimension) for rowmajor, the
 * last dimension outermost for columnmajor. */
static void vx_enc_nested(vx_encoder *enc, SEXP x, SEXP dim, int depth)
{
    int nd = (int) XLENGTH(dim);
    /* The outer array at depth, the innermost arrays nd - 1 deeper. */
    if ((double) depth + nd - 1 > enc->max_depth)
        vx_enc_fail_depth(enc);
    const int *dims = INTEGER(dim);
    R_xlen_t *stride = (R_xlen_t *) R_alloc((size_t) nd, sizeof(R_xlen_t));
    int *order = (int *) R_alloc((size_t) nd, sizeof(int));
    double product = 1;
    for (int j = 0; j < nd; j++) {
        if (dims[j] == NA_INTEGER || dims[j] < 0)
            vx_enc_fail(enc, VX_ERR_INVALID_VALUE,
                        "a dim attribute has a negative or missing value");
        product *= dims[j];
        order[j] = enc->matrix == VX_MATRIX_ROWMAJOR ? j : nd - 1 - j;
    }
    /* Offsets are computed from the dimensions: they must cover the vector. */
    if (product != (double) XLENGTH(x))
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE,
                    "a dim attribute does not match the length of its vector");
    /* With no elements nothing is read, but the empty arrays are written:
     * one head per array, which the dimensions before the first zero can
     * multiply beyond any output. */
    double heads = 0, arrays = 1;
    for (int l = 0; l < nd && arrays > 0; l++) {
        heads += arrays;
        arrays *= dims[order[l]];
    }
    if (heads > VX_MAX_VECTOR_LENGTH)
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE, vx_msg_too_long);
    for (int j = 0; j < nd; j++)
        stride[j] = product == 0 ? 0 : j == 0 ? 1 : stride[j - 1] * dims[j - 1];
    vx_nest s;
    s.x = x;
    s.dims = dims;
    s.stride = stride;
    s.order = order;
    s.nd = nd;
    s.is_list = TYPEOF(x) == VECSXP;
    if (!s.is_list)
        vx_enc_elem_plan(x, &s.plan);
    s.depth = depth + nd;
    s.written = 0;
    vx_enc_nest_level(enc, &s, 0, 0);
}

int vx_enc_shaped_array(vx_encoder *enc, SEXP x, int depth)
{
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (dim == R_NilValue)
        return 0;
    if (enc->typed_arrays) {
        vx_enc_note_dimnames(enc, x);
        vx_enc_dim_array(enc, x, depth);
        return 1;
    }
    /* One dimension: a plain vector, whose names are its dimnames. */
    if (TYPEOF(dim) != INTSXP || XLENGTH(dim) < 2)
        return 0;
    vx_enc_note_dimnames(enc, x);
    if (enc->matrix == VX_MATRIX_FLAT)
        return 0;
    vx_enc_nested(enc, x, dim, depth);
    return 1;
}

void vx_enc_list_array(vx_encoder *enc, SEXP x, int depth)
{
    vx_enc_depth_test(enc, depth);
    R_xlen_t n = XLENGTH(x);
    vx_enc_head(enc, VX_MT_ARRAY, (uint64_t) n);
    for (R_xlen_t i = 0; i < n; i++) {
        if (i != 0 && (i & 0xffff) == 0)
            R_CheckUserInterrupt();
        vx_enc_value(enc, VECTOR_ELT(x, i), depth + 1, 1);
    }
}

static void vx_enc_list(vx_encoder *enc, SEXP x, int depth, unsigned classes)
{
    if (classes & VX_CLASS_TAG) {
        vx_enc_tag(enc, x, depth);
        return;
    }
    if (classes & VX_CLASS_MAP) {
        vx_enc_cbor_map(enc, x, depth);
        return;
    }
    if (classes & VX_CLASS_DATA_FRAME) {
        vx_enc_data_frame(enc, x, depth);
        return;
    }
    if (classes & VX_CLASS_POSIXLT)
        vx_enc_fail(enc, VX_ERR_UNSUPPORTED_TYPE, vx_msg_posixlt);
    /* No names and no dimensions: an array. */
    if (ATTRIB(x) == R_NilValue) {
        vx_enc_list_array(enc, x, depth);
        return;
    }
    if (vx_enc_shaped_array(enc, x, depth))
        return;
    vx_enc_depth_test(enc, depth);
    R_xlen_t n = XLENGTH(x);
    SEXP names = PROTECT(Rf_getAttrib(x, R_NamesSymbol));
    if (vx_enc_names_ok(enc, names, n))
        vx_enc_map(enc, R_NilValue, names, x, n, depth + 1);
    else
        vx_enc_list_array(enc, x, depth);
    UNPROTECT(1);
}

void vx_enc_value(vx_encoder *enc, SEXP x, int depth, int dispatch)
{
    unsigned classes = vx_enc_listed_classes(x);
    if (dispatch && vx_enc_dispatches(classes)) {
        SEXP out = PROTECT(vx_enc_call_as_cbor(enc->env, x));
        if (out != x) {
            if (R_compute_identical(Rf_getAttrib(x, R_ClassSymbol),
                                    Rf_getAttrib(out, R_ClassSymbol), 16))
                vx_enc_fail(enc, VX_ERR_UNSUPPORTED_TYPE,
                            "as_cbor() returned an object of the class it was given");
            vx_enc_value(enc, out, depth, 0);
            UNPROTECT(1);
            return;
        }
        UNPROTECT(1);
    }
    if (classes != 0 && IS_S4_OBJECT(x))
        classes = vx_enc_s4_classes(x, classes);
    vx_enc_check_marker(enc, x, classes);
    switch (TYPEOF(x)) {
    case NILSXP:
        vx_enc_byte(enc, 0xF6);
        break;
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case STRSXP:
        vx_enc_atomic(enc, x, depth, classes);
        break;
    case RAWSXP:
        if (classes & VX_CLASS_EMBEDDED) {
            /* Embedded CBOR: tag 24 around the bytes, which are written as
             * they are. */
            vx_enc_depth_test(enc, depth + 1);
            vx_enc_head(enc, VX_MT_TAG, 24);
        }
        vx_enc_head(enc, VX_MT_BYTES, (uint64_t) XLENGTH(x));
        vx_enc_append(enc, RAW(x), (uint64_t) XLENGTH(x));
        break;
    case VECSXP:
        vx_enc_list(enc, x, depth, classes);
        break;
    case CPLXSXP:
        vx_enc_fail(enc, VX_ERR_UNSUPPORTED_TYPE, vx_msg_complex);
    case CLOSXP:
    case BUILTINSXP:
    case SPECIALSXP:
        vx_enc_fail(enc, VX_ERR_UNSUPPORTED_TYPE, "functions have no CBOR form");
    case ENVSXP:
        vx_enc_fail(enc, VX_ERR_UNSUPPORTED_TYPE, "environments have no CBOR form");
    case S4SXP:
        vx_enc_fail(enc, VX_ERR_UNSUPPORTED_TYPE, "S4 objects have no CBOR form");
    default:
        vx_enc_fail(enc, VX_ERR_UNSUPPORTED_TYPE, "this R type has no CBOR form");
    }
}
