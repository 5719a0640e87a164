/* Attributes of the values the decoder builds, set through R's API in one
 * place. A data frame gets what unserialize() would give it: compact row
 * names and one class vector shared by every frame of the call (not
 * mutable: R copies it before any change). */
#include "decode/decode.h"

void vx_dec_set_names(SEXP x, SEXP names)
{
    Rf_namesgets(x, names);
}

/* The call's vector in slot `slot`, made by `make` at the first use. */
static SEXP vx_dec_kept(vx_decoder *d, int slot, SEXP (*make)(void))
{
    SEXP v = VECTOR_ELT(d->shelter, slot);
    if (v == R_NilValue) {
        v = make();
        MARK_NOT_MUTABLE(v);
        SET_VECTOR_ELT(d->shelter, slot, v);
    }
    return v;
}

static SEXP vx_dec_frame_class_new(void)
{
    return Rf_mkString("data.frame");
}

void vx_frame_attributes(SEXP df, SEXP names, int64_t rows, SEXP cls)
{
    if (names != R_NilValue)
        Rf_namesgets(df, names);
    SEXP rn = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(rn)[0] = NA_INTEGER;
    INTEGER(rn)[1] = rows > VX_R_INT_MAX ? NA_INTEGER : -(int) rows;
    Rf_setAttrib(df, R_RowNamesSymbol, rn);
    UNPROTECT(1);
    Rf_classgets(df, cls);
}

void vx_dec_frame_attributes(vx_decoder *d, SEXP df, const SEXP *names, int64_t c,
                             int64_t rows)
{
    SEXP nm = R_NilValue;
    if (names != NULL) {
        nm = PROTECT(Rf_allocVector(STRSXP, (R_xlen_t) c));
        for (int64_t k = 0; k < c; k++)
            SET_STRING_ELT(nm, (R_xlen_t) k, names[k]);
    }
    vx_frame_attributes(df, nm, rows, vx_dec_kept(d, VX_SLOT_FRAME_CLASS, vx_dec_frame_class_new));
    if (names != NULL)
        UNPROTECT(1);
}
