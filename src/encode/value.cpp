/* The value encoder: offers classed objects to as_cbor(), checks the storage
 * of the marker classes, and writes a value by its R type. Lists become
 * arrays or maps; objects with dimensions become tag-1040 arrays when typed
 * arrays are asked for. */
#include "encode/encode.h"

#include <string.h>

/* Classes the encoder writes itself; an object carrying any of them is
 * never handed to as_cbor(). */
static const char *const vx_native_classes[] = {
    "POSIXct", "Date", "factor", "cbor_simple", "cbor_bigint",
    "cbor_tag", "cbor_map", "data.frame", "POSIXlt", "integer64", "difftime",
};

int vx_enc_needs_dispatch(SEXP x)
{
    if (!OBJECT(x))
        return 0;
    SEXP klass = Rf_getAttrib(x, R_ClassSymbol);
    if (TYPEOF(klass) != STRSXP)
        return 0;
    int other = 0;
    R_xlen_t n = XLENGTH(klass);
    for (R_xlen_t i = 0; i < n; i++) {
        const char *c = CHAR(STRING_ELT(klass, i));
        for (size_t k = 0; k < sizeof vx_native_classes / sizeof vx_native_classes[0]; k++)
            if (strcmp(c, vx_native_classes[k]) == 0)
                return 0;
        if (strcmp(c, "AsIs") != 0)
            other = 1;
    }
    return other;
}

SEXP vx_enc_call_as_cbor(SEXP env, SEXP x)
{
    SEXP frame = PROTECT(R_NewEnv(env, FALSE, 1));
    SEXP sym_x = Rf_install("x");
    Rf_defineVar(sym_x, x, frame);
    SEXP call = PROTECT(Rf_lang2(Rf_install("as_cbor"), sym_x));
    SEXP out = Rf_eval(call, frame);
    UNPROTECT(2);
    return out;
}

void vx_enc_check_marker(const vx_encoder *enc, SEXP x)
{
    if (!OBJECT(x))
        return;
    if (Rf_inherits(x, "cbor_simple") && TYPEOF(x) != INTSXP)
        vx_enc_fail(enc, "VX_ERR_INVALID_VALUE", "a cbor_simple is not an integer vector");
    if (Rf_inherits(x, "cbor_bigint") && TYPEOF(x) != STRSXP)
        vx_enc_fail(enc, "VX_ERR_INVALID_VALUE", "a cbor_bigint is not a character vector");
    if (Rf_inherits(x, "integer64") && TYPEOF(x) != REALSXP)
        vx_enc_fail(enc, "VX_ERR_INVALID_VALUE", "an integer64 is not a double vector");
    int is_tag = Rf_inherits(x, "cbor_tag");
    if ((is_tag || Rf_inherits(x, "cbor_map")) &&
        (TYPEOF(x) != VECSXP || XLENGTH(x) != 2))
        vx_enc_fail(enc, "VX_ERR_INVALID_VALUE",
                    is_tag ? "a cbor_tag is not a list of a tag number and a value"
                           : "a cbor_map is not a list of keys and values");
}

void vx_enc_dim_array(vx_encoder *enc, SEXP x, int depth)
{
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP)
        vx_enc_fail(enc, "VX_ERR_INVALID_VALUE", "a dim attribute is not an integer vector");
    /* The tag at depth, its pair one deeper, dimensions and elements below. */
    vx_enc_depth_test(enc, depth + 2);
    static const uint8_t head[4] = {0xD9, 0x04, 0x10, 0x82};
    vx_enc_append(enc, head, 4);
    R_xlen_t nd = XLENGTH(dim);
    vx_enc_head(enc, VX_MT_ARRAY, (uint64_t) nd);
    for (R_xlen_t i = 0; i < nd; i++) {
        int d = INTEGER(dim)[i];
        if (d == NA_INTEGER || d < 0)
            vx_enc_fail(enc, "VX_ERR_INVALID_VALUE",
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

static void vx_enc_list(vx_encoder *enc, SEXP x, int depth)
{
    if (Rf_inherits(x, "cbor_tag")) {
        vx_enc_tag(enc, x, depth);
        return;
    }
    if (Rf_inherits(x, "cbor_map")) {
        vx_enc_cbor_map(enc, x, depth);
        return;
    }
    if (Rf_inherits(x, "data.frame")) {
        vx_enc_data_frame(enc, x, depth);
        return;
    }
    if (Rf_inherits(x, "POSIXlt"))
        vx_enc_fail(enc, "VX_ERR_UNSUPPORTED_TYPE", vx_msg_posixlt);
    if (enc->typed_arrays && Rf_getAttrib(x, R_DimSymbol) != R_NilValue) {
        vx_enc_dim_array(enc, x, depth);
        return;
    }
    vx_enc_depth_test(enc, depth);
    R_xlen_t n = XLENGTH(x);
    SEXP names = PROTECT(Rf_getAttrib(x, R_NamesSymbol));
    if (vx_enc_names_ok(enc, names, n)) {
        vx_enc_map(enc, R_NilValue, names, x, n, depth + 1);
    } else {
        vx_enc_head(enc, VX_MT_ARRAY, (uint64_t) n);
        for (R_xlen_t i = 0; i < n; i++) {
            if (i != 0 && (i & 0xffff) == 0)
                R_CheckUserInterrupt();
            vx_enc_value(enc, VECTOR_ELT(x, i), depth + 1, 1);
        }
    }
    UNPROTECT(1);
}

void vx_enc_value(vx_encoder *enc, SEXP x, int depth, int dispatch)
{
    if (dispatch && vx_enc_needs_dispatch(x)) {
        SEXP out = PROTECT(vx_enc_call_as_cbor(enc->env, x));
        if (out != x) {
            if (R_compute_identical(Rf_getAttrib(x, R_ClassSymbol),
                                    Rf_getAttrib(out, R_ClassSymbol), 16))
                vx_enc_fail(enc, "VX_ERR_UNSUPPORTED_TYPE",
                            "as_cbor() returned an object of the class it was given");
            vx_enc_value(enc, out, depth, 0);
            UNPROTECT(1);
            return;
        }
        UNPROTECT(1);
    }
    vx_enc_check_marker(enc, x);
    switch (TYPEOF(x)) {
    case NILSXP:
        vx_enc_byte(enc, 0xF6);
        break;
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case STRSXP:
        vx_enc_atomic(enc, x, depth);
        break;
    case RAWSXP:
        vx_enc_head(enc, VX_MT_BYTES, (uint64_t) XLENGTH(x));
        vx_enc_append(enc, RAW(x), (uint64_t) XLENGTH(x));
        break;
    case VECSXP:
        vx_enc_list(enc, x, depth);
        break;
    case CPLXSXP:
        vx_enc_fail(enc, "VX_ERR_UNSUPPORTED_TYPE", vx_msg_complex);
    case CLOSXP:
    case BUILTINSXP:
    case SPECIALSXP:
        vx_enc_fail(enc, "VX_ERR_UNSUPPORTED_TYPE", "functions have no CBOR form");
    case ENVSXP:
        vx_enc_fail(enc, "VX_ERR_UNSUPPORTED_TYPE", "environments have no CBOR form");
    case S4SXP:
        vx_enc_fail(enc, "VX_ERR_UNSUPPORTED_TYPE", "S4 objects have no CBOR form");
    default:
        vx_enc_fail(enc, "VX_ERR_UNSUPPORTED_TYPE", "this R type has no CBOR form");
    }
}
