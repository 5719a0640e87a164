/* Typed arrays (tags 64 to 87) and multi-dimensional arrays (tags 40 and
 * 1040). */
#include "decode/decode.h"

#include <string.h>

#include "codecs/codecs.h"

#include <Rconfig.h>

// Builds one element of size bytes into a uint64. Example bytes 01 02 with size 2: little gives
// 0x0201, big gives 0x0102.
static uint64_t vx_dec_element(const uint8_t *p, int size, int little)
{
    uint64_t v = 0;
    if (little) {
        for (int k = size - 1; k >= 0; k--)
            v = (v << 8) | p[k];
    } else {
        for (int k = 0; k < size; k++)
            v = (v << 8) | p[k];
    }
    return v;
}

// Moves the element's top bit to bit 63 and shifts back arithmetically. Example size 2, v = 0xFFFE
// gives -2; size 8 shifts by 0.
static int64_t vx_dec_sign_extend(uint64_t v, int size)
{
    int shift = 64 - 8 * size;
    return (int64_t) (v << shift) >> shift;
}

/* With big_integers = "integer64", unsigned 32-bit and all 64-bit integer
 * elements: an integer vector when every element fits R's integer, else an
 * integer64 vector when every element fits one. As everywhere in typed
 * arrays, the bits decide: the smallest int64 is integer64's NA, as the
 * smallest int32 is R's. Returns 0, with nothing made, otherwise. */
static int vx_dec_typed_int64(const uint8_t *b, R_xlen_t count, int size, int is_signed,
                              int little, SEXP *out)
{
    // The first pass only decides. It gives up if an unsigned value exceeds INT64_MAX, and sets
    // wide when any element misses R's integer range. The second pass allocates and writes.
    int wide = 0;
    for (R_xlen_t k = 0; k < count; k++) {
        uint64_t v = vx_dec_element(b + k * size, size, little);
        int64_t s = is_signed ? vx_dec_sign_extend(v, size) : 0;
        if (!is_signed && v > (uint64_t) INT64_MAX)
            return 0;
        if (is_signed ? !vx_int64_fits_r(s) : !vx_cbor_int_fits_r(v, 0))
            wide = 1;
    }
    *out = wide ? vx_dec_int64_vector(count) : Rf_allocVector(INTSXP, count);
    for (R_xlen_t k = 0; k < count; k++) {
        uint64_t v = vx_dec_element(b + k * size, size, little);
        int64_t s = is_signed ? vx_dec_sign_extend(v, size) : (int64_t) v;
        if (wide)
            ((int64_t *) REAL(*out))[k] = s;
        else
            INTEGER(*out)[k] = (int) s;
    }
    return 1;
}

/* Whether elements in this byte order are R's own: then a typed array of
 * 64-bit floats or 32-bit signed integers is copied as it is. */
static int vx_dec_native_order(int little)
{
#ifdef WORDS_BIGENDIAN
    return !little;
#else
    return little;
#endif
}

// Decodes a typed array byte string into an R vector. Float kind, sign, byte order and element
// size come from the tag. count is len / size, so trailing bytes short of a whole element are
// dropped. vmax is saved so that a chunked string's R_alloc copy is released at the end.
SEXP vx_dec_typed_array(vx_decoder *d, uint64_t tag, CborValue *it, const uint8_t *pos)
{
    vx_dec_count_item(d);
    const void *vmax = vmaxget();
    /* The bytes in place when the string is in one piece, else a copy. */
    size_t len;
    const uint8_t *b = vx_dec_text_span(d, it, &len);
    int is_float = vx_typed_is_float(tag);
    int is_signed = vx_typed_is_signed(tag);
    int little = vx_typed_is_little(tag);
    int size = (int) vx_typed_element_size(tag);
    R_xlen_t count = (R_xlen_t) (len / (size_t) size);
    SEXP out;

    // 64-bit floats and 32-bit signed integers share R's double and int layouts. They are copied
    // as is, or byte-swapped when the order differs, and NA bit patterns pass through unchanged.
    if ((is_float && size == 8) || (is_signed && size == 4)) {
        out = PROTECT(Rf_allocVector(size == 8 ? REALSXP : INTSXP, count));
        uint8_t *o = size == 8 ? (uint8_t *) REAL(out) : (uint8_t *) INTEGER(out);
        if (vx_dec_native_order(little)) {
            if (count != 0)
                memcpy(o, b, (size_t) count * (size_t) size);
        } else if (size == 8) {
            for (R_xlen_t k = 0; k < count; k++) {
                uint64_t v;
                memcpy(&v, b + k * 8, 8);
                v = vx_swap64(v);
                memcpy(o + k * 8, &v, 8);
            }
        } else {
            for (R_xlen_t k = 0; k < count; k++) {
                uint32_t v;
                memcpy(&v, b + k * 4, 4);
                v = vx_swap32(v);
                memcpy(o + k * 4, &v, 4);
            }
        }
    } else if (is_float) {
        out = PROTECT(Rf_allocVector(REALSXP, count));
        double *o = REAL(out);
        for (R_xlen_t k = 0; k < count; k++) {
            uint64_t v = vx_dec_element(b + k * size, size, little);
            // 16-bit floats go through vx_half_to_double. 32-bit floats are reinterpreted from
            // their bits and widened.
            if (size == 2) {
                o[k] = vx_half_to_double((unsigned int) v);
            } else {
                uint32_t u = (uint32_t) v;
                float f;
                memcpy(&f, &u, sizeof f);
                o[k] = (double) f;
            }
        }
    } else if (size <= 2) {
        out = PROTECT(Rf_allocVector(INTSXP, count));
        int *o = INTEGER(out);
        for (R_xlen_t k = 0; k < count; k++) {
            uint64_t v = vx_dec_element(b + k * size, size, little);
            o[k] = is_signed ? (int) vx_dec_sign_extend(v, size) : (int) v;
        }
    } else {
        // k stops at the first element beyond ±2^53, so k == count means every element is exact as
        // a double.
        const uint64_t limit = VX_TWO_POW_53;
        R_xlen_t k = 0;
        for (; k < count; k++) {
            uint64_t v = vx_dec_element(b + k * size, size, little);
            if (is_signed) {
                int64_t s = vx_dec_sign_extend(v, size);
                if (s > (int64_t) limit || s < -(int64_t) limit)
                    break;
            } else if (v > limit) {
                break;
            }
        }
        // In int64 mode vx_dec_typed_int64 is tried first. If it declines, the branches below
        // decide by k, and in this mode a k < count leads to the cbor_bigint text.
        if (d->big_integers == VX_BIG_INT64 && vx_dec_typed_int64(b, count, size, is_signed,
                                                                   little, &out)) {
            PROTECT(out);
        } else if (k < count && d->big_integers == VX_BIG_ERROR)
            vx_dec_fault(d, VX_ERR_BIG_INTEGER,
                         "typed array element beyond 2^53 with big_integers = \"error\"", pos);
        else if (k == count || d->big_integers == VX_BIG_DOUBLE) {
            out = PROTECT(Rf_allocVector(REALSXP, count));
            double *o = REAL(out);
            for (k = 0; k < count; k++) {
                uint64_t v = vx_dec_element(b + k * size, size, little);
                o[k] = is_signed ? (double) vx_dec_sign_extend(v, size) : (double) v;
            }
        } else {
            out = PROTECT(Rf_allocVector(STRSXP, count));
            for (k = 0; k < count; k++) {
                uint64_t v = vx_dec_element(b + k * size, size, little);
                char buf[24];
                char *p = buf;
                // A negative value is written as '-' plus its magnitude. buf has 24 bytes, room
                // for the sign, 20 digits and the terminator.
                if (is_signed && vx_dec_sign_extend(v, size) < 0) {
                    *p++ = '-';
                    v = (uint64_t) 0 - v;   /* the magnitude of a negative 64-bit value */
                }
                vx_u64_to_dec(v, p);
                SET_STRING_ELT(out, k, Rf_mkChar(buf));
            }
            Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("cbor_bigint"));
        }
    }
    // A one-element result is marked by vx_dec_as_is. vx_dec_md_array removes that mark again
    // before setting dim.
    if (count == 1)
        vx_dec_as_is(out);
    UNPROTECT(1);
    // Releases the R_alloc copy, if any. out does not point into it.
    vmaxset(vmax);
    return out;
}

/* Copies row-major elements into column-major order, with a counter per
 * dimension instead of a division per element. */
static SEXP vx_dec_column_major(SEXP src, const int *dims, int nd)
{
    R_xlen_t n = XLENGTH(src);
    SEXP dst = PROTECT(Rf_allocVector(TYPEOF(src), n));
    DUPLICATE_ATTRIB(dst, src);
    R_xlen_t *stride = (R_xlen_t *) R_alloc((size_t) nd, sizeof(R_xlen_t));
    R_xlen_t *counter = (R_xlen_t *) R_alloc((size_t) nd, sizeof(R_xlen_t));
    stride[0] = 1;
    for (int j = 1; j < nd; j++)
        stride[j] = stride[j - 1] * dims[j - 1];
    memset(counter, 0, (size_t) nd * sizeof(R_xlen_t));
    R_xlen_t p = 0;
    for (R_xlen_t m = 0; m < n; m++) {
        switch (TYPEOF(src)) {
        case LGLSXP: LOGICAL(dst)[p] = LOGICAL(src)[m]; break;
        case INTSXP: INTEGER(dst)[p] = INTEGER(src)[m]; break;
        case REALSXP: REAL(dst)[p] = REAL(src)[m]; break;
        // Character vectors and lists are copied through the setters, which R requires for their
        // elements.
        case STRSXP: SET_STRING_ELT(dst, p, STRING_ELT(src, m)); break;
        default: SET_VECTOR_ELT(dst, p, VECTOR_ELT(src, m)); break;
        }
        for (int j = nd - 1; j >= 0; j--) {
            if (++counter[j] < dims[j]) {
                p += stride[j];
                break;
            }
            counter[j] = 0;
            p -= stride[j] * (dims[j] - 1);
        }
    }
    UNPROTECT(1);
    return dst;
}

// Removes AsIs only when it is the first class. When it is the only class, the class attribute is
// dropped entirely.
void vx_dec_drop_as_is(SEXP x)
{
    SEXP cls = Rf_getAttrib(x, R_ClassSymbol);
    if (TYPEOF(cls) != STRSXP || XLENGTH(cls) == 0 || strcmp(CHAR(STRING_ELT(cls, 0)), "AsIs") != 0)
        return;
    R_xlen_t n = XLENGTH(cls);
    if (n == 1) {
        Rf_setAttrib(x, R_ClassSymbol, R_NilValue);
        return;
    }
    SEXP rest = PROTECT(Rf_allocVector(STRSXP, n - 1));
    for (R_xlen_t i = 1; i < n; i++)
        SET_STRING_ELT(rest, i - 1, STRING_ELT(cls, i));
    Rf_setAttrib(x, R_ClassSymbol, rest);
    UNPROTECT(1);
}

// Tag 40 holds [dims, elements] in row-major order and tag 1040 in column-major order. Elements
// that are not an atomic vector or a classless list, or whose length differs from the product of
// dims, yield a cbor_tag around list(dims, elements).
SEXP vx_dec_md_array(vx_decoder *d, uint64_t tag, CborValue *it, const uint8_t *pos)
{
    vx_dec_count_item(d);
    vx_dec_take_plan(d, pos);
    CborValue outer, dims_it;
    CborError err = cbor_value_enter_container(it, &outer);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    vx_dec_count_item(d);
    // Here vx_dec_take_plan's result gives the number of dimensions, the length of the dims array.
    int nd = (int) vx_dec_take_plan(d, pos);
    int nprot = 0;
    SEXP dims = PROTECT(Rf_allocVector(INTSXP, nd));
    ++nprot;
    err = cbor_value_enter_container(&outer, &dims_it);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    // The product is accumulated as a double, so large dims cannot overflow int.
    double product = 1;
    for (int j = 0; j < nd; j++) {
        const uint8_t *dpos = cbor_value_get_next_byte(&dims_it);
        uint64_t v = 0;
        cbor_value_get_raw_integer(&dims_it, &v);
        if (!vx_cbor_int_fits_r(v, 0))
            vx_dec_fault(d, VX_ERR_DIMENSION, "an array dimension beyond what R allows", dpos);
        INTEGER(dims)[j] = (int) v;
        product *= (double) v;
        err = cbor_value_advance_fixed(&dims_it);
        if (err != CborNoError)
            vx_dec_cbor_fault(d, err, dpos);
        vx_dec_count_item(d);
    }
    err = cbor_value_leave_container(&outer, &dims_it);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);

    int from_handler = 0;
    // When the elements are a tag with a registered handler, their value is the handler's result,
    // and dim is set on a copy instead.
    if (cbor_value_get_type(&outer) == CborTagType) {
        CborTag t = 0;
        cbor_value_get_tag(&outer, &t);
        from_handler = vx_dec_find_handler(d, t) != R_NilValue;
    }
    int kind;
    SEXP elements;
    if (cbor_value_get_type(&outer) == CborArrayType) {
        /* The elements are cells of the array: never a data frame. */
        vx_dec_count_item(d);
        // The last argument 0 keeps the elements a plain array, never a data frame.
        elements = PROTECT(vx_dec_array_value(d, &outer, &kind, 0));
    } else {
        elements = PROTECT(vx_dec_value(d, &outer, &kind));
    }
    ++nprot;
    err = cbor_value_leave_container(it, &outer);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);

    SEXPTYPE type = TYPEOF(elements);
    // Example dims [2, 3] with 5 elements: 5 != 6, so the result stays a cbor_tag.
    int fits = (type == LGLSXP || type == INTSXP || type == REALSXP || type == STRSXP ||
                (type == VECSXP && Rf_getAttrib(elements, R_ClassSymbol) == R_NilValue)) &&
               (double) XLENGTH(elements) == product;
    if (!fits) {
        SEXP pair = PROTECT(Rf_allocVector(VECSXP, 2));
        ++nprot;
        SET_VECTOR_ELT(pair, 0, dims);
        SET_VECTOR_ELT(pair, 1, elements);
        SEXP out = vx_dec_cbor_tag(d, tag, pair, pos);
        UNPROTECT(nprot);
        return out;
    }
    SEXP out;
    // Only tag 40 with two or more dims needs reordering. One dimension reads the same in either
    // order, and tag 1040 is already column-major.
    if (tag == 40 && nd >= 2)
        out = vx_dec_column_major(elements, INTEGER(dims), nd);
    else
        /* A handler's result, or a value shared across the call (empty
         * arrays), gets its dim on a copy. */
        out = from_handler || MAYBE_SHARED(elements) ? Rf_shallow_duplicate(elements) : elements;
    PROTECT(out);
    ++nprot;
    // The AsIs mark given to one-element typed arrays is removed before dim is set.
    vx_dec_drop_as_is(out);
    Rf_setAttrib(out, R_DimSymbol, dims);
    UNPROTECT(nprot);
    return out;
}
