/* Tagged items: user handlers, raw tags, dates, bignums, self-described
 * CBOR and cbor_tag objects. */
#include "decode/decode.h"

#include <stdlib.h>

#include "codecs/codecs.h"


// Binary search for the lower bound of tag in handler_tags, a sorted array of doubles; returns the
// matching function or R NULL. Tags above 2^53 cannot be held exactly as doubles and never match.
// Example tags {1, 5, 9} with tag 5: lo settles at 1.
SEXP vx_dec_find_handler(vx_decoder *d, uint64_t tag)
{
    if (d->handler_count == 0 || tag > VX_TWO_POW_53)
        return R_NilValue;
    double x = (double) tag;
    int64_t lo = 0, hi = d->handler_count;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (x > d->handler_tags[mid])
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < d->handler_count && d->handler_tags[lo] == x)
        return VECTOR_ELT(d->handler_functions, (R_xlen_t) lo);
    return R_NilValue;
}

// Evaluates vx_run_handler(handler, value, tag, call) in a new environment whose parent is
// handler_env, with the four arguments bound as variables. The tag is passed as a double. An R
// error in the handler propagates out of the decode.
SEXP vx_dec_run_handler(vx_decoder *d, SEXP handler, SEXP value, uint64_t tag)
{
    PROTECT(value);
    // Size hint 4 matches the four variables defined below.
    SEXP env = PROTECT(R_NewEnv(d->handler_env, FALSE, 4));
    SEXP s_handler = Rf_install("handler"), s_value = Rf_install("value");
    SEXP s_tag = Rf_install("tag"), s_call = Rf_install("call");
    Rf_defineVar(s_handler, handler, env);
    Rf_defineVar(s_value, value, env);
    SEXP tagval = PROTECT(Rf_ScalarReal((double) tag));
    Rf_defineVar(s_tag, tagval, env);
    Rf_defineVar(s_call, d->call, env);
    SEXP expr = PROTECT(Rf_lang5(Rf_install("vx_run_handler"), s_handler, s_value, s_tag, s_call));
    SEXP out = Rf_eval(expr, env);
    UNPROTECT(4);
    return out;
}

// Builds list(tag = , value = ) of class cbor_tag. The tag is stored as a double, hence the 2^53
// limit.
SEXP vx_dec_cbor_tag(vx_decoder *d, uint64_t tag, SEXP value, const uint8_t *pos)
{
    if (tag > VX_TWO_POW_53)
        vx_dec_fault(d, VX_ERR_TAG_TOO_LARGE, "tag number beyond 2^53", pos);
    PROTECT(value);
    const char *names[] = {"tag", "value", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal((double) tag));
    SET_VECTOR_ELT(out, 1, value);
    Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("cbor_tag"));
    UNPROTECT(2);
    return out;
}

// Seconds since the epoch as a POSIXct shown in UTC.
SEXP vx_dec_posixct(double seconds)
{
    SEXP out = PROTECT(Rf_ScalarReal(seconds));
    SEXP cls = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(cls, 0, Rf_mkChar("POSIXct"));
    SET_STRING_ELT(cls, 1, Rf_mkChar("POSIXt"));
    Rf_setAttrib(out, R_ClassSymbol, cls);
    Rf_setAttrib(out, Rf_install("tzone"), Rf_mkString("UTC"));
    UNPROTECT(2);
    return out;
}

SEXP vx_dec_date(double days)
{
    SEXP out = PROTECT(Rf_ScalarReal(days));
    Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("Date"));
    UNPROTECT(1);
    return out;
}

/* The number under tag 1 or 100 as a double, without the 2^53 limit. */
static double vx_dec_tag_number(vx_decoder *d, CborValue *it, const uint8_t *pos)
{
    // (double) a rounds large magnitudes instead of refusing them.
    double v;
    if (cbor_value_get_type(it) == CborIntegerType) {
        uint64_t a = 0;
        cbor_value_get_raw_integer(it, &a);
        v = cbor_value_is_negative_integer(it) ? vx_dec_negative_double(a) : (double) a;
    } else {
        v = vx_dec_float(it);
    }
    CborError err = cbor_value_advance_fixed(it);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    vx_dec_count_item(d);
    return v;
}

// Tag 2 holds a positive magnitude and tag 3 a negative one (-1 - n). A byte string over 128 bytes
// stays a cbor_tag around the raw vector. Leading zero bytes are skipped, so at most 8 significant
// bytes go through vx_dec_integer like a plain integer. Example 00 00 01 00 gives a = 256.
static SEXP vx_dec_bignum(vx_decoder *d, uint64_t tag, CborValue *it, const uint8_t *pos,
                          int *kind)
{
    vx_dec_count_item(d);
    SEXP raw = PROTECT(vx_dec_raw(d, it));
    R_xlen_t n = XLENGTH(raw);
    if (n > 128) {
        *kind = VX_KIND_OTHER;
        SEXP out = vx_dec_cbor_tag(d, tag, raw, pos);
        UNPROTECT(1);
        return out;
    }
    const uint8_t *b = RAW(raw);
    R_xlen_t i = 0;
    while (i < n && b[i] == 0)
        i++;
    int negative = tag == 3;
    SEXP out;
    if (n - i <= 8) {
        uint64_t a = 0;
        for (; i < n; i++)
            a = (a << 8) | b[i];
        out = vx_dec_integer(d, a, negative, kind, pos);
    } else {
        // More than 8 significant bytes exceed uint64, so the value is past 2^53.
        if (d->big_integers == VX_BIG_ERROR)
            vx_dec_fault(d, VX_ERR_BIG_INTEGER,
                         "bignum beyond 2^53 with big_integers = \"error\"", pos);
        const char *text = vx_magnitude_to_dec(b + i, (size_t) (n - i), negative, negative);
        if (d->big_integers == VX_BIG_DOUBLE) {
            *kind = VX_KIND_WHOLE_DOUBLE;
            // The decimal text is parsed by strtod, which rounds to the nearest double.
            out = Rf_ScalarReal(strtod(text, NULL));
        } else {
            *kind = VX_KIND_BIGINT;
            out = vx_dec_bigint_text(text);
        }
    }
    UNPROTECT(1);
    return out;
}

// Tag 0 is an RFC 3339 date-time text, decoded to POSIXct; tag 1004 is a full-date text, decoded
// to Date. A text that does not parse is reported as CborErrorInternalError at the tag's position.
static SEXP vx_dec_date_text(vx_decoder *d, uint64_t tag, CborValue *it, const uint8_t *pos,
                             int *kind)
{
    vx_dec_count_item(d);
    size_t len;
    const char *text = (const char *) vx_dec_text_span(d, it, &len);
    double v;
    int failed = tag == 0 ? vx_parse_rfc3339(text, len, &v) : vx_parse_full_date(text, len, &v);
    if (failed)
        vx_dec_cbor_fault(d, CborErrorInternalError, pos);
    if (tag == 0) {
        *kind = VX_KIND_DATETIME;
        return vx_dec_posixct(v);
    }
    *kind = VX_KIND_DATE;
    return vx_dec_date(v);
}

// Reads the tag number, then resolves it in this order. A user handler comes first, even for tags
// decoded below. Unless raw_tags is set, the extended-tag hook comes next (NULL means not
// handled), then the built-in tags, then typed arrays. Anything left is a cbor_tag around the
// decoded content. Tag 55799 just yields its content.
SEXP vx_dec_tag_value(vx_decoder *d, CborValue *it, int *kind)
{
    const uint8_t *pos = cbor_value_get_next_byte(it);
    CborTag tag = 0;
    cbor_value_get_tag(it, &tag);
    CborError err = cbor_value_advance_fixed(it);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);

    SEXP handler = vx_dec_find_handler(d, tag);
    if (handler != R_NilValue) {
        // The handler receives the decoded content, and its result is reported as VX_KIND_OTHER.
        int inner;
        SEXP value = vx_dec_value(d, it, &inner);
        *kind = VX_KIND_OTHER;
        return vx_dec_run_handler(d, handler, value, tag);
    }
    if (!d->raw_tags) {
        if (d->extended_tags) {
            SEXP v = vx_dec_extended_tag(d, tag, it, pos, kind);
            if (v)
                return v;
        }
        switch (tag) {
        case 0:
        case 1004:
            return vx_dec_date_text(d, tag, it, pos, kind);
        case 1:
            *kind = VX_KIND_DATETIME;
            return vx_dec_posixct(vx_dec_tag_number(d, it, pos));
        case 100:
            *kind = VX_KIND_DATE;
            return vx_dec_date(vx_dec_tag_number(d, it, pos));
        case 2:
        case 3:
            return vx_dec_bignum(d, tag, it, pos, kind);
        case 40:
        case 1040:
            *kind = VX_KIND_OTHER;
            return vx_dec_md_array(d, tag, it, pos);
        case 55799:
            return vx_dec_value(d, it, kind);
        default:
            if (vx_dec_typed_converted(tag)) {
                *kind = VX_KIND_OTHER;
                return vx_dec_typed_array(d, tag, it, pos);
            }
            break;
        }
    }
    int inner;
    SEXP value = vx_dec_value(d, it, &inner);
    *kind = VX_KIND_OTHER;
    return vx_dec_cbor_tag(d, tag, value, pos);
}
