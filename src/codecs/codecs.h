/*
 * Value codecs: small conversions shared by the checker, decoder, encoder
 * and text renderers.
 *
 *   date.cpp    RFC 3339 date-time and full-date text <-> numbers
 *   utf8.cpp    strict UTF-8 well-formedness (RFC 3629)
 *   half.cpp    IEEE 754 half precision <-> double
 *   bigint.cpp  unsigned integers and big-endian magnitudes <-> decimal text
 *
 * None of these functions allocates except the two decimal converters of
 * bigint.cpp, whose buffers come from R_alloc and live until the current
 * .Call returns.  All are global with C linkage so that they keep their
 * names in the shared library.
 */
#ifndef VX_CODECS_H
#define VX_CODECS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- dates (date.cpp) ------------------------------------------------ */

/* Whole text is YYYY-MM-DD: stores days since 1970-01-01 and returns 0;
 * returns 1 and leaves *days untouched otherwise. */
int vx_parse_full_date(const char *text, size_t len, double *days);

/* Whole text is an RFC 3339 date-time with a zone: stores seconds since
 * 1970-01-01T00:00:00Z (fraction included) and returns 0; returns 1 and
 * leaves *seconds untouched otherwise. */
int vx_parse_rfc3339(const char *text, size_t len, double *seconds);

/* 1 when the text is valid for the tag, 0 when not.  A nonzero tag asks for
 * a full-date (tag 1004), zero for a date-time (tag 0). */
int vx_date_text_ok(uint64_t tag, const char *text, size_t len);

/* Writes the full-date of a whole day count and a NUL into buf (at least
 * 11 bytes) and returns 0; returns 1 when the day count is NaN, outside
 * (-1e9, 1e9) or outside the years 0000 to 9999. */
int vx_format_full_date(double days, char *buf);

/* ---- UTF-8 (utf8.cpp) ------------------------------------------------ */

/* 1 when the n bytes are well-formed UTF-8 (shortest forms, no surrogates,
 * nothing above U+10FFFF), 0 otherwise.  An empty range is valid. */
int vx_utf8_valid(const unsigned char *p, size_t n);

/* ---- half precision (half.cpp) --------------------------------------- */

/* Widens the half-precision pattern in the low 16 bits.  Every NaN pattern
 * becomes the quiet NaN with the pattern's sign. */
double vx_half_to_double(unsigned int pattern);

/* Stores the half pattern of x and returns 1 when x converts without any
 * loss; returns 0 (and leaves *out untouched) otherwise and for NaN. */
int vx_double_to_half(double x, uint16_t *out);

/* ---- decimal integers (bigint.cpp) ----------------------------------- */

/* Writes the decimal digits of v and a NUL into out (at least 21 bytes);
 * returns the digit count, 1 to 20. */
int vx_u64_to_dec(uint64_t v, char *out);

/* Decimal text of a big-endian magnitude (len 0 means zero), plus one when
 * add_one is nonzero, with a leading "-" when negative is nonzero and the
 * value is not zero.  The text is NUL-terminated and R_alloc'ed. */
char *vx_magnitude_to_dec(const unsigned char *bytes, size_t len,
                          int add_one, int negative);

/* Big-endian magnitude of a canonical decimal text (digits only, no leading
 * zero except "0"), R_alloc'ed, with its byte count in *len (0 for "0").
 * Returns NULL and leaves *len untouched when the text is not canonical. */
unsigned char *vx_dec_to_magnitude(const char *text, size_t *len);

#ifdef __cplusplus
}
#endif

#endif
