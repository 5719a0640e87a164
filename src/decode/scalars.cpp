/* Items that hold no other items: numbers, simple values, strings. */
#include "decode/decode.h"

#include <string.h>

#include "codecs/codecs.h"

// Detail text that vx_dec_integer passes to vx_dec_fault when an integer lies past the
// exact-double range and big_integers is "error".
static const char vx_detail_big_integer[] = "integer beyond 2^53 with big_integers = \"error\"";

// Wraps one decimal text, marked UTF-8, as a length-one character vector of class cbor_bigint.
// Both plain integers and bignum tags use it for values kept as text.
SEXP vx_dec_bigint_text(const char *text)
{
    // Protected because Rf_mkCharCE and Rf_mkString allocate before the result is returned.
    SEXP out = PROTECT(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(out, 0, Rf_mkCharCE(text, CE_UTF8));
    Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("cbor_bigint"));
    UNPROTECT(1);
    return out;
}

// A double vector of class integer64 whose 8-byte cells hold int64 bits. Callers fill it with
// memcpy or through an int64_t pointer cast. The elements are not initialized.
SEXP vx_dec_int64_vector(R_xlen_t n)
{
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("integer64"));
    UNPROTECT(1);
    return out;
}

// Takes the CBOR integer as its argument a plus a sign flag; a negative item stands for -1 - a.
// The R integer comes first, then the big_integers policy picks among int64, exact double, error,
// rounded double and decimal text. *kind reports the choice. Example: negative with a = 9 gives
// integer -10.
SEXP vx_dec_integer(vx_decoder *d, uint64_t a, int negative, int *kind, const uint8_t *pos)
{
    // The exact-double bound: positive values up to 2^53, and negatives down to -2^53, because -1
    // - a needs a < 2^53.
    const uint64_t two53 = VX_TWO_POW_53;
    if (vx_cbor_int_fits_r(a, negative)) {
        *kind = VX_KIND_INTEGER;
        return Rf_ScalarInteger(negative ? -1 - (int) a : (int) a);
    }
    // In int64 mode the whole-double branch is never tried, so values between 2^31 and 2^63 become
    // integer64. A positive value above INT64_MAX falls through to the text form below, since this
    // mode is neither "error" nor "double".
    if (d->big_integers == VX_BIG_INT64) {
        int64_t v;
        if (vx_dec_int64_fits(a, negative, &v)) {
            *kind = VX_KIND_INT64;
            SEXP out = vx_dec_int64_vector(1);
            memcpy(REAL(out), &v, sizeof v);
            return out;
        }
    } else if (negative ? a < two53 : a <= two53) {
        *kind = VX_KIND_WHOLE_DOUBLE;
        return Rf_ScalarReal(negative ? -1.0 - (double) a : (double) a);
    }
    // Only magnitudes past the ranges above reach this point.
    if (d->big_integers == VX_BIG_ERROR)
        vx_dec_fault(d, VX_ERR_BIG_INTEGER, vx_detail_big_integer, pos);
    if (d->big_integers == VX_BIG_DOUBLE) {
        *kind = VX_KIND_WHOLE_DOUBLE;
        // For a above 2^53, (double) a rounds to the nearest double.
        return Rf_ScalarReal(negative ? vx_dec_negative_double(a) : (double) a);
    }
    *kind = VX_KIND_BIGINT;
    // A uint64 has at most 20 decimal digits (18446744073709551615), so 21 bytes hold it with the
    // terminator.
    if (!negative) {
        char digits[21];
        vx_u64_to_dec(a, digits);
        return vx_dec_bigint_text(digits);
    }
    // Spreads a into 8 big-endian bytes: i = 0 takes the top byte (shift 56), i = 7 the lowest.
    // This is the same byte form that bignum tags hand to vx_magnitude_to_dec.
    unsigned char magnitude[8];
    for (int i = 0; i < 8; i++)
        magnitude[i] = (unsigned char) (a >> (56 - 8 * i));
    return vx_dec_bigint_text(vx_magnitude_to_dec(magnitude, 8, 1, 1));
}

// Returns the bytes and length of the string item at it, and moves it past the item. A
// definite-length string is returned in place in the input. An indefinite-length one is
// concatenated into R_alloc memory, which lives until the caller's vmaxset or the end of the
// .Call.
const uint8_t *vx_dec_text_span(vx_decoder *d, CborValue *it, size_t *len)
{
    const uint8_t *pos = cbor_value_get_next_byte(it);
    CborError err;
    if (cbor_value_is_length_known(it)) {
        /* the payload read from the head; the walk proved it whole, and
         * bytes that were not would take the chunk reading below, which
         * reports them */
        const uint8_t *end = it->parser->end;
        // Checks that the head fits in the remaining input before vx_cbor_read_head reads it.
        if (pos < end && vx_cbor_head_size(*pos) <= (size_t) (end - pos)) {
            int major;
            uint64_t n;
            const uint8_t *payload = pos + vx_cbor_read_head(pos, &major, &n);
            // The payload must end within the input. Then the iterator can simply skip to payload
            // + n.
            if (n <= (uint64_t) (end - payload)) {
                err = cbor_value_skip_read_string(it, payload + n);
                if (err != CborNoError)
                    vx_dec_cbor_fault(d, err, pos);
                *len = (size_t) n;
                return payload;
            }
        }
        // Reads the string as chunks and requires exactly one. A second chunk is turned into
        // CborErrorInternalError, because only one span can be returned.
        const void *chunk = NULL;
        size_t n = 0;
        err = _cbor_value_begin_string_iteration(it);
        if (err == CborNoError)
            err = _cbor_value_get_string_chunk(it, &chunk, &n, it);
        if (err == CborNoError) {
            const void *more;
            size_t m;
            err = _cbor_value_get_string_chunk(it, &more, &m, it);
            if (err == CborErrorNoMoreStringChunks)
                err = _cbor_value_finish_string_iteration(it);
            else if (err == CborNoError)
                err = CborErrorInternalError;
        }
        if (err != CborNoError)
            vx_dec_cbor_fault(d, err, pos);
        *len = n;
        return (const uint8_t *) chunk;
    }
    // For a chunked string the total length is computed first, so one buffer can receive every
    // chunk.
    size_t total = 0;
    err = cbor_value_calculate_string_length(it, &total);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    // buf and cap are both total + 1 bytes, one more than the payload.
    uint8_t *buf = (uint8_t *) R_alloc(total + 1, 1);
    size_t cap = total + 1;
    err = _cbor_value_copy_string(it, buf, &cap, it);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    *len = total;
    return buf;
}

/* Strings of at most this many bytes are looked up in the call's own table
 * before R's global one: map keys, column names and repeated short values
 * come back many times in one input. The table is direct-mapped with at most
 * VX_STRING_SLOTS slots (fewer for short input), so its size and the cost of
 * a miss stay fixed whatever the input. */
enum { VX_STRING_MAX_LEN = 64 };

// Unaligned reads through memcpy, in host byte order. The 32-bit load is widened so the hash can
// shift it by 32.
static inline uint64_t vx_dec_load64(const uint8_t *b)
{
    uint64_t w;
    memcpy(&w, b, 8);
    return w;
}

static inline uint64_t vx_dec_load32(const uint8_t *b)
{
    uint32_t w;
    memcpy(&w, b, 4);
    return w;
}

/* A hash of a short string; the tail is read as whole words that may
 * overlap bytes already mixed in (cheaper than a byte loop). */
static inline uint32_t vx_dec_string_hash(const uint8_t *b, size_t len)
{
    // The length is mixed into the seed, so strings whose sampled words match but whose lengths
    // differ hash apart.
    uint64_t h = UINT64_C(0x9E3779B97F4A7C15) ^ (uint64_t) len, w;
    // Example len 12: the loop mixes bytes 0..7, and w is bytes 4..11.
    if (len >= 8) {
        const uint8_t *end = b + len - 8;
        for (; b < end; b += 8) {
            h = (h ^ vx_dec_load64(b)) * UINT64_C(0xBF58476D1CE4E5B9);
            h ^= h >> 31;
        }
        w = vx_dec_load64(end);
    } else if (len >= 4) {
        // 4 to 7 bytes: the first and last four bytes, which overlap when len < 8 (len 5 uses
        // bytes 0..3 and 1..4).
        w = vx_dec_load32(b) << 32 | vx_dec_load32(b + len - 4);
    } else if (len) {
        // 1 to 3 bytes: the first, middle and last byte. For len 1 that is b[0] three times.
        w = (uint64_t) b[0] << 16 | (uint64_t) b[len / 2] << 8 | b[len - 1];
    } else {
        w = 0;
    }
    h = (h ^ w) * UINT64_C(0x94D049BB133111EB);
    h ^= h >> 29;
    h *= UINT64_C(0xBF58476D1CE4E5B9);
    // Keeps the top 32 bits; the slot index is this value & d->string_mask.
    return (uint32_t) (h >> 32);
}

// Points the decoder at slots_of_call, clears the slots that will be used, and makes d->strings.
// d->strings holds each cached CHARSXP so that the slot's chars pointer stays valid. The vector is
// returned unprotected, for the caller to protect. Example: input_len 1000 doubles 16 to 256,
// since the loop stops once slots reaches 250.
SEXP vx_dec_string_table(vx_decoder *d, size_t input_len, vx_dec_string_slot *slots_of_call)
{
    uint32_t slots = 16;
    /* A slot per 4 input bytes, at least 16: the table of a small input
     * (128 bytes) then comes from R's small-vector pages, not from malloc. */
    while (slots < VX_STRING_SLOTS && slots < input_len / 4)
        slots *= 2;
    d->string_slots = slots_of_call;
    // Zeroed slots have chars NULL, which the lookups read as empty.
    memset(d->string_slots, 0, slots * sizeof(vx_dec_string_slot));
    d->string_mask = slots - 1;
    d->strings = Rf_allocVector(STRSXP, (R_xlen_t) slots);
    return d->strings;
}

/* Whether the len bytes at a and b are the same, by whole words (the last
 * one may overlap bytes already compared). */
static inline int vx_dec_same_bytes(const uint8_t *a, const uint8_t *b, size_t len)
{
    // Compares every whole word but the last, then the final 8 bytes. Example len 8: no loop step,
    // one compare.
    if (len >= 8) {
        for (size_t i = 0; i + 8 < len; i += 8)
            if (vx_dec_load64(a + i) != vx_dec_load64(b + i))
                return 0;
        return vx_dec_load64(a + len - 8) == vx_dec_load64(b + len - 8);
    }
    if (len >= 4)
        return vx_dec_load32(a) == vx_dec_load32(b) &&
               vx_dec_load32(a + len - 4) == vx_dec_load32(b + len - 4);
    for (size_t i = 0; i < len; i++)
        if (a[i] != b[i])
            return 0;
    return 1;
}

/* A string not found in the table: checked, made by R, and kept in its
 * slot (NULL for a longer string). Kept out of line so that the lookup
 * stays light. */
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static SEXP vx_dec_mkchar_new(vx_decoder *d, const uint8_t *bytes, size_t len,
                              const uint8_t *pos, vx_dec_string_slot *slot, uint32_t hash)
{
    // Length and NUL are checked only on a miss. A table hit returns a CHARSXP that already passed
    // these checks. The length limit exists because Rf_mkCharLenCE takes an int length.
    if (len > (size_t) INT_MAX)
        vx_dec_fault(d, VX_ERR_STRING_TOO_LONG, "text string longer than an R string can be",
                     pos);
    // R strings cannot hold an embedded NUL.
    if (len && memchr(bytes, 0, len))
        vx_dec_fault(d, VX_ERR_NUL_IN_TEXT, "text string contains U+0000", pos);
    SEXP out = Rf_mkCharLenCE((const char *) bytes, (int) len, CE_UTF8);
    // On a collision the new string replaces the slot's previous occupant, both in the slot and in
    // d->strings at the slot's index.
    if (slot) {
        SET_STRING_ELT(d->strings, (R_xlen_t) (slot - d->string_slots), out);
        slot->hash = hash;
        slot->len = (uint32_t) len;
        slot->chars = CHAR(out);
        slot->value = out;
    }
    return out;
}

// Looks up strings of up to 64 bytes in the call's table; longer ones always make a new CHARSXP.
// Unlike vx_dec_mkchar_proven, it makes no UTF-8 check here.
SEXP vx_dec_mkchar(vx_decoder *d, const uint8_t *bytes, size_t len, const uint8_t *pos)
{
    if (len > VX_STRING_MAX_LEN)
        return vx_dec_mkchar_new(d, bytes, len, pos, NULL, 0);
    uint32_t hash = vx_dec_string_hash(bytes, len);
    vx_dec_string_slot *slot = &d->string_slots[hash & d->string_mask];
    if (slot->chars && slot->hash == hash && slot->len == len &&
        vx_dec_same_bytes((const uint8_t *) slot->chars, bytes, len))
        return slot->value;
    return vx_dec_mkchar_new(d, bytes, len, pos, slot, hash);
}

// Like vx_dec_mkchar, but for bytes that are too long, invalid UTF-8 or hold a NUL it returns NULL
// instead of raising, and leaves the choice to the caller. The bytes themselves are passed as the
// fault position, since its checks are already done.
SEXP vx_dec_mkchar_proven(vx_decoder *d, const uint8_t *bytes, size_t len)
{
    vx_dec_string_slot *slot = NULL;
    uint32_t hash = 0;
    if (len <= VX_STRING_MAX_LEN) {
        hash = vx_dec_string_hash(bytes, len);
        slot = &d->string_slots[hash & d->string_mask];
        if (slot->chars && slot->hash == hash && slot->len == len &&
            vx_dec_same_bytes((const uint8_t *) slot->chars, bytes, len))
            return slot->value;
    }
    if (len > (size_t) INT_MAX || !vx_cbor_utf8_valid(bytes, len) || (len && memchr(bytes, 0, len)))
        return NULL;
    return vx_dec_mkchar_new(d, bytes, len, bytes, slot, hash);
}

// Copies a byte string, definite or chunked, into a new raw vector. The total is checked against
// the largest R vector length before allocating.
SEXP vx_dec_raw(vx_decoder *d, CborValue *it)
{
    const uint8_t *pos = cbor_value_get_next_byte(it);
    size_t total = 0;
    CborError err = cbor_value_calculate_string_length(it, &total);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    if ((double) total > VX_MAX_VECTOR_LENGTH)
        vx_dec_fault(d, VX_ERR_STRING_TOO_LONG, "byte string longer than an R vector can be",
                     pos);
    SEXP out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) total));
    size_t cap = total;
    err = _cbor_value_copy_string(it, RAW(out), &cap, it);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    UNPROTECT(1);
    return out;
}

// Decodes one item that holds no others and sets *kind. Integers, text and byte strings advance
// the iterator themselves and return early. The other types share the advance_fixed at the end,
// and any type not listed becomes R NULL.
SEXP vx_dec_scalar(vx_decoder *d, CborValue *it, CborType type, int *kind, const uint8_t *pos)
{
    SEXP out;
    switch (type) {
    case CborIntegerType: {
        uint64_t a = 0;
        // The raw value and sign are read before advancing, because both read the current item.
        cbor_value_get_raw_integer(it, &a);
        int negative = cbor_value_is_negative_integer(it);
        CborError err = cbor_value_advance_fixed(it);
        if (err != CborNoError)
            vx_dec_cbor_fault(d, err, pos);
        return vx_dec_integer(d, a, negative, kind, pos);
    }
    case CborTextStringType: {
        size_t len;
        const uint8_t *bytes = vx_dec_text_span(d, it, &len);
        // The CHARSXP copies the bytes, so an R_alloc span from a chunked string need not outlive
        // this call.
        out = PROTECT(Rf_allocVector(STRSXP, 1));
        SET_STRING_ELT(out, 0, vx_dec_mkchar(d, bytes, len, pos));
        UNPROTECT(1);
        *kind = VX_KIND_TEXT;
        return out;
    }
    case CborByteStringType:
        *kind = VX_KIND_OTHER;
        return vx_dec_raw(d, it);
    case CborHalfFloatType:
    case CborFloatType:
    case CborDoubleType:
        out = Rf_ScalarReal(vx_dec_float(it));
        *kind = VX_KIND_FLOAT;
        break;
    case CborBooleanType: {
        bool b = false;
        cbor_value_get_boolean(it, &b);
        out = Rf_ScalarLogical(b ? TRUE : FALSE);
        *kind = VX_KIND_LOGICAL;
        break;
    }
    case CborSimpleType: {
        uint8_t v = 0;
        cbor_value_get_simple_type(it, &v);
        out = PROTECT(Rf_ScalarInteger(v));
        Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("cbor_simple"));
        UNPROTECT(1);
        *kind = VX_KIND_OTHER;
        break;
    }
    default:
        out = R_NilValue;
        *kind = VX_KIND_NULL;
        break;
    }
    // out stays protected while advancing, because the fault path calls into R.
    PROTECT(out);
    CborError err = cbor_value_advance_fixed(it);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, pos);
    UNPROTECT(1);
    return out;
}
