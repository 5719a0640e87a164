/* The status vocabulary, fault records and how faults reach R. */
#include "boundary/boundary.h"

#include <math.h>
#include <string.h>

typedef struct vx_cbor_status {
    int32_t code;
    const char *name;
} vx_cbor_status;

/* The reader layer's error codes, in the order they are listed to R. */
#define VX_CBOR_STATUS_ROW(name, value, text) {name, #name},
static const vx_cbor_status vx_cbor_statuses[] = {
    VX_CBOR_ERRORS(VX_CBOR_STATUS_ROW)
};
#undef VX_CBOR_STATUS_ROW

#define VX_N_CBOR_STATUSES (sizeof vx_cbor_statuses / sizeof vx_cbor_statuses[0])

/* The package's own statuses. */
static const char *const vx_package_statuses[] = {
    "VX_ERR_DEPTH_LIMIT",
    "VX_ERR_ITEM_LIMIT",
    "VX_ERR_DUPLICATE_KEY",
    "VX_ERR_BIGNUM_NOT_PREFERRED",
    "VX_ERR_ODD_MAP",
    "VX_ERR_NUL_IN_TEXT",
    "VX_ERR_STRING_TOO_LONG",
    "VX_ERR_BIG_INTEGER",
    "VX_ERR_TAG_TOO_LARGE",
    "VX_ERR_INVALID_DATE",
    "VX_ERR_KEY_COLLISION",
    "VX_ERR_UNSUPPORTED_TYPE",
    "VX_ERR_INVALID_VALUE",
    "VX_ERR_TYPED_ARRAY",
    "VX_ERR_ARRAY_SHAPE",
    "VX_ERR_DIMENSION",
    "VX_ERR_CELL_LIMIT",
};

#define VX_N_PACKAGE_STATUSES (sizeof vx_package_statuses / sizeof vx_package_statuses[0])

extern "C" const char *vx_cbor_status_name(int32_t code)
{
    for (size_t i = 0; i < VX_N_CBOR_STATUSES; i++)
        if (vx_cbor_statuses[i].code == code)
            return vx_cbor_statuses[i].name;
    return NULL;
}

extern "C" size_t vx_status_count(void)
{
    return VX_N_CBOR_STATUSES - 1 + VX_N_PACKAGE_STATUSES;
}

/* Every name a fault can carry: the reader's codes without CborNoError, then
 * the package's own. */
extern "C" const char *vx_status_at(size_t i)
{
    if (i < VX_N_CBOR_STATUSES - 1)
        return vx_cbor_statuses[i + 1].name;
    i -= VX_N_CBOR_STATUSES - 1;
    if (i < VX_N_PACKAGE_STATUSES)
        return vx_package_statuses[i];
    return NULL;
}

extern "C" SEXP vexlin_status_names(void)
{
    size_t n = vx_status_count();
    SEXP out = PROTECT(Rf_allocVector(STRSXP, (R_xlen_t) n));
    for (size_t i = 0; i < n; i++)
        SET_STRING_ELT(out, (R_xlen_t) i, Rf_mkCharCE(vx_status_at(i), CE_UTF8));
    UNPROTECT(1);
    return out;
}

void vx_fault_clear(vx_fault_record *fault)
{
    fault->status = NULL;
    fault->detail = NULL;
    fault->offset = NA_REAL;
    fault->limit = NULL;
    fault->limit_value = NA_REAL;
}

void vx_fault_set(vx_fault_record *fault, const char *status, const char *detail,
                  double offset)
{
    fault->status = status;
    fault->detail = detail;
    fault->offset = offset;
    fault->limit = NULL;
    fault->limit_value = NA_REAL;
}

void vx_fault_from_cbor(vx_fault_record *fault, CborError code, const uint8_t *pos,
                        const uint8_t *start)
{
    const char *name = vx_cbor_status_name((int32_t) code);
    vx_fault_set(fault, name ? name : "CborUnknownError", cbor_error_string(code),
                 pos ? (double) (pos - start) : NA_REAL);
}

static SEXP vx_string_or_na(const char *s)
{
    return s ? Rf_mkCharCE(s, CE_UTF8) : NA_STRING;
}

extern "C" SEXP vx_fault_sexp(const vx_fault_record *fault)
{
    const char *names[] = {"status", "detail", "offset", "limit",
                                        "limit_value", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SEXP s = PROTECT(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(s, 0, vx_string_or_na(fault->status));
    SET_VECTOR_ELT(out, 0, s);
    s = PROTECT(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(s, 0, vx_string_or_na(fault->detail));
    SET_VECTOR_ELT(out, 1, s);
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal(fault->offset));
    s = PROTECT(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(s, 0, vx_string_or_na(fault->limit));
    SET_VECTOR_ELT(out, 3, s);
    SET_VECTOR_ELT(out, 4, Rf_ScalarReal(fault->limit ? fault->limit_value : NA_REAL));
    Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("vx_fault"));
    UNPROTECT(4);
    return out;
}

void vx_signal_fault(const vx_fault_record *fault, SEXP call, SEXP recover_result)
{
    int nprot = 0;
    SEXP f = PROTECT(vx_fault_sexp(fault));
    ++nprot;
    if (recover_result) {
        SET_VECTOR_ELT(recover_result, 0, f);
        UNPROTECT(nprot);
        Rf_error("vexlin: build fault");
    }
    SEXP pkg = PROTECT(Rf_mkString("vexlin"));
    ++nprot;
    SEXP ns = PROTECT(R_FindNamespace(pkg));
    ++nprot;
    SEXP quoted = PROTECT(Rf_lang2(Rf_install("quote"), call));
    ++nprot;
    SEXP expr = PROTECT(Rf_lang3(Rf_install("vx_raise_fault"), f, quoted));
    ++nprot;
    Rf_eval(expr, ns);
    UNPROTECT(nprot);
    Rf_error("vexlin: vx_raise_fault() returned");
}

SEXP vx_package_function(SEXP name)
{
    SEXP ns = Rf_findVarInFrame(R_NamespaceRegistry, Rf_install("vexlin"));
    if (TYPEOF(ns) != ENVSXP)
        Rf_error("vexlin: the package namespace is not loaded");
    SEXP fun = Rf_findVarInFrame(ns, name);
    if (TYPEOF(fun) == PROMSXP)
        fun = Rf_eval(fun, ns);
    if (TYPEOF(fun) != CLOSXP)
        Rf_error("vexlin: %s() is missing from the namespace", CHAR(PRINTNAME(name)));
    return fun;
}

void vx_refuse(const char *routine, const char *what)
{
    if (routine)
        Rf_error("%s: %s must be validated in R", routine, what);
    Rf_error("%s must be validated in R", what);
}

void vx_signal_warning(const char *message, SEXP call)
{
    int nprot = 0;
    SEXP msg = PROTECT(Rf_mkString(message));
    ++nprot;
    SEXP quoted = PROTECT(Rf_lang2(Rf_install("quote"), call));
    ++nprot;
    SEXP fun = PROTECT(vx_package_function(Rf_install("vx_raise_warning")));
    ++nprot;
    SEXP expr = PROTECT(Rf_lang3(fun, msg, quoted));
    ++nprot;
    Rf_eval(expr, R_GlobalEnv);
    UNPROTECT(nprot);
}

void *vx_grow_block(void *block, uint64_t used, uint64_t *capacity, size_t size)
{
    uint64_t cap = *capacity ? *capacity * 2 : 64;
    void *grown = R_alloc((size_t) cap, size);
    if (used)
        memcpy(grown, block, (size_t) used * size);
    *capacity = cap;
    return grown;
}

uint64_t vx_items_limit(double max_items)
{
    /* Every double at or above 2^64 saturates. */
    if (!(max_items < VX_TWO_POW_64_DBL))
        return UINT64_MAX;
    return (uint64_t) max_items;
}
