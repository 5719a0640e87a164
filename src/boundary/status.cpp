/* The status table as R sees it, fault records and how faults reach R. */
#include "boundary/boundary.h"

#include <math.h>
#include <string.h>

/* One row of the status table, by vx_status. The reader's codes carry
 * their own text as the detail: no description. */
typedef struct vx_status_row {
    const char *name;
    const char *description;
    // Bits of vx_work. For a reader code this is only VX_WORK_READ; vx_status_works adds any extra
    // work at lookup time.
    int works;             /* vx_work bits */
} vx_status_row;

#define VX_READER_ROW(name, value, text) {#name, NULL, VX_WORK_READ},
#define VX_OWN_ROW(name, description, works) {#name, description, works},
// Both this table and the vx_status enum expand VX_CBOR_ERRORS and then VX_OWN_STATUSES in the
// same order. So vx_status_rows[s] is the row of status s, and the array size matches
// VX_STATUS_COUNT.
static const vx_status_row vx_status_rows[VX_STATUS_COUNT] = {
    VX_CBOR_ERRORS(VX_READER_ROW)
    VX_OWN_STATUSES(VX_OWN_ROW)
};
#undef VX_READER_ROW
#undef VX_OWN_ROW

/* The reader's codes, by vx_status. */
#define VX_CODE_ROW(name, value, text) name,
// Reader rows come first in vx_status, so index i here is the status of the code stored there.
static const CborError vx_reader_codes[] = {
    VX_CBOR_ERRORS(VX_CODE_ROW)
};
#undef VX_CODE_ROW

#define VX_N_READER_STATUSES (sizeof vx_reader_codes / sizeof vx_reader_codes[0])

// Takes the row's own bits and ORs in any extra from VX_READER_STATUS_EXTRA_WORK. For example,
// CborErrorDataTooLarge gives VX_WORK_READ | VX_WORK_RENDER, which is 5.
static int vx_status_works(vx_status s)
{
    int works = vx_status_rows[s].works;
#define VX_EXTRA_WORK_ROW(name, work) if (s == VX_STATUS_##name) works |= (work);
    VX_READER_STATUS_EXTRA_WORK(VX_EXTRA_WORK_ROW)
#undef VX_EXTRA_WORK_ROW
    return works;
}

const char *vx_status_name(vx_status s)
{
    // NONE and anything outside the table have no name. Callers such as vx_fault_sexp turn the
    // NULL into NA.
    return s > VX_STATUS_NONE && s < VX_STATUS_COUNT ? vx_status_rows[s].name : NULL;
}

/* A reader code's status; a code outside the table is CborUnknownError. */
static vx_status vx_status_of_code(CborError code)
{
    // A linear search, because code values are not contiguous (0 to 4, then 256 and up, INT_MIN,
    // INT_MAX). CborErrorGarbageAtEnd, value 256, sits at index 5, so its status is 5.
    for (size_t i = 0; i < VX_N_READER_STATUSES; i++)
        if (vx_reader_codes[i] == code)
            return (vx_status) i;
    return VX_STATUS_CborUnknownError;
}

static SEXP vx_status_string(vx_status s)
{
    // There is no range check here; callers pass only statuses from 1 to VX_STATUS_COUNT - 1.
    return Rf_mkCharCE(vx_status_rows[s].name, CE_UTF8);
}

/* Every name a fault can carry: the reader's codes without CborNoError, then
 * the package's own. */
extern "C" SEXP vexlin_status_names(void)
{
    // Status 0 (NONE) is left out, so status s lands in element s - 1.
    SEXP out = PROTECT(Rf_allocVector(STRSXP, VX_STATUS_COUNT - 1));
    for (int s = VX_STATUS_NONE + 1; s < VX_STATUS_COUNT; s++)
        SET_STRING_ELT(out, s - 1, vx_status_string((vx_status) s));
    UNPROTECT(1);
    return out;
}

/* The statuses of vexlin_status_names() with their descriptions (NA for the
 * reader's codes) and, as flags, the work that raises each. */
extern "C" SEXP vexlin_status_table(void)
{
    const char *names[] = {"name", "description", "read", "encode", "render", "parse", ""};
    const int works[] = {VX_WORK_READ, VX_WORK_ENCODE, VX_WORK_RENDER, VX_WORK_PARSE};
    const R_xlen_t n = VX_STATUS_COUNT - 1;
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    // Each column is stored into the protected `out` at once, before the next allocation can
    // trigger collection.
    SEXP name = Rf_allocVector(STRSXP, n);
    SET_VECTOR_ELT(out, 0, name);
    SEXP description = Rf_allocVector(STRSXP, n);
    SET_VECTOR_ELT(out, 1, description);
    for (int w = 0; w < 4; w++)
        SET_VECTOR_ELT(out, 2 + w, Rf_allocVector(LGLSXP, n));
    for (int s = VX_STATUS_NONE + 1; s < VX_STATUS_COUNT; s++) {
        R_xlen_t i = s - 1;
        SET_STRING_ELT(name, i, vx_status_string((vx_status) s));
        const char *d = vx_status_rows[s].description;
        SET_STRING_ELT(description, i, d ? Rf_mkCharCE(d, CE_UTF8) : NA_STRING);
        for (int w = 0; w < 4; w++)
            LOGICAL(VECTOR_ELT(out, 2 + w))[i] = (vx_status_works((vx_status) s) & works[w]) != 0;
    }
    UNPROTECT(1);
    return out;
}

void vx_fault_clear(vx_fault_record *fault)
{
    fault->status = VX_STATUS_NONE;
    fault->detail = NULL;
    // NA_REAL marks the offset as unknown; R shows it as NA.
    fault->offset = NA_REAL;
    fault->limit = NULL;
    fault->limit_value = NA_REAL;
}

void vx_fault_set(vx_fault_record *fault, vx_status status, const char *detail,
                  double offset)
{
    fault->status = status;
    fault->detail = detail;
    fault->offset = offset;
    // Setting a fault always drops the limit fields. A limit fault must fill `limit` and
    // `limit_value` after this call.
    fault->limit = NULL;
    fault->limit_value = NA_REAL;
}

void vx_fault_from_cbor(vx_fault_record *fault, CborError code, const uint8_t *pos,
                        const uint8_t *start)
{
    // The offset is counted from `start`. A NULL `pos` means the fault has no position.
    vx_fault_set(fault, vx_status_of_code(code), cbor_error_string(code),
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
    SET_STRING_ELT(s, 0, vx_string_or_na(vx_status_name(fault->status)));
    SET_VECTOR_ELT(out, 0, s);
    s = PROTECT(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(s, 0, vx_string_or_na(fault->detail));
    SET_VECTOR_ELT(out, 1, s);
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal(fault->offset));
    s = PROTECT(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(s, 0, vx_string_or_na(fault->limit));
    SET_VECTOR_ELT(out, 3, s);
    // limit_value is reported only with a limit name, so a stale value never reaches R.
    SET_VECTOR_ELT(out, 4, Rf_ScalarReal(fault->limit ? fault->limit_value : NA_REAL));
    Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("vx_fault"));
    // Four protections: `out` and the three string vectors.
    UNPROTECT(4);
    return out;
}

void vx_signal_fault(const vx_fault_record *fault, SEXP call, SEXP recover_result)
{
    int nprot = 0;
    SEXP f = PROTECT(vx_fault_sexp(fault));
    ++nprot;
    // In recovering mode vx_raise_fault is not called. The fault goes into element 0 of the
    // result, and the plain error unwinds to the decoder's catcher.
    if (recover_result) {
        SET_VECTOR_ELT(recover_result, 0, f);
        UNPROTECT(nprot);
        Rf_error("vexlin: build fault");
    }
    SEXP pkg = PROTECT(Rf_mkString("vexlin"));
    ++nprot;
    SEXP ns = PROTECT(R_FindNamespace(pkg));
    ++nprot;
    // `call` is wrapped in quote() so vx_raise_fault receives it as a language object rather than
    // evaluating it.
    SEXP quoted = PROTECT(Rf_lang2(Rf_install("quote"), call));
    ++nprot;
    SEXP expr = PROTECT(Rf_lang3(Rf_install("vx_raise_fault"), f, quoted));
    ++nprot;
    Rf_eval(expr, ns);
    UNPROTECT(nprot);
    // This is reached only if vx_raise_fault returns instead of signalling.
    Rf_error("vexlin: vx_raise_fault() returned");
}

SEXP vx_package_function(SEXP name)
{
    // The namespace is looked up in the registry and is not loaded here. A lazily loaded function
    // is still a promise, so it is forced below.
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
    // The function object itself sits in the call, so evaluating in the global environment still
    // reaches the package's function.
    Rf_eval(expr, R_GlobalEnv);
    UNPROTECT(nprot);
}

void *vx_grow_block(void *block, uint64_t used, uint64_t *capacity, size_t size)
{
    // Capacity goes 64, 128, 256 and so on. R_alloc memory is released by R when the .Call
    // returns, so the old block is never freed here.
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
    // The negated test above also sends NaN to UINT64_MAX. Below 2^64 the cast drops any fraction,
    // so 10.7 gives 10.
    return (uint64_t) max_items;
}
