/*
 * Standalone test of the value codecs (src/codecs/): dates, UTF-8, half
 * precision floats and decimal big integers; and of the facts about heads
 * the decoder's fast paths share (src/cbor/facts.h).  Built and run by
 * `make codec-test` with AddressSanitizer and UBSan; R_alloc comes from
 * ralloc_shim.cpp.
 *
 * Inputs that the codecs read by length are copied into heap blocks of
 * exactly that length, so any read past the end is reported by ASan.
 * Exhaustive and randomized checks compare against slow reference
 * implementations written here independently of the library code.
 */
#include <float.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cbor/facts.h"
#include "codecs/codecs.h"

/* ---- harness ----------------------------------------------------------- */

struct vx_tally {
    long passed;
    long failed;
};

#if defined(__GNUC__)
// Lets GCC and Clang check each call's format string against its arguments: the format is the
// third parameter, and the variadic values start at the fourth.
__attribute__((format(printf, 3, 4)))
#endif
static void check(vx_tally *t, int ok, const char *fmt, ...)
{
    // A passing check prints nothing and only counts, so the output holds just the failures and
    // the final totals.
    if (ok) {
        t->passed++;
        return;
    }
    // A failure is counted and reported on stdout as "FAIL: " plus the formatted message. The run
    // goes on, so one test function can report many failures.
    t->failed++;
    va_list ap;
    va_start(ap, fmt);
    fputs("FAIL: ", stdout);
    vprintf(fmt, ap);
    fputc('\n', stdout);
    va_end(ap);
}

/* Exact-size heap copy (caller frees). */
static unsigned char *dup_exact(const void *src, size_t n)
{
    // The block has exactly n bytes, so a codec that reads even one byte past its length hits
    // AddressSanitizer. A request of zero is rounded up to one byte because malloc(0) may return a
    // null pointer, which would then look like out of memory.
    unsigned char *p = (unsigned char *) malloc(n > 0 ? n : 1);
    if (p == NULL) {
        fputs("out of memory\n", stderr);
        exit(2);
    }
    // When n is zero nothing is copied and src is not read. Callers such as the empty hex case may
    // pass an empty buffer.
    if (n > 0)
        memcpy(p, src, n);
    return p;
}

/* "c2 80" -> bytes; returns the count. */
static size_t hex_bytes(const char *hex, unsigned char *out)
{
    // Each pass reads one byte of up to two hex digits after any whitespace, and %n records how
    // many characters that took. For "c2 80", the first pass reads 0xc2 using 2 characters and the
    // second reads 0x80 using 3. The loop stops at the first point with no hex digit, so "" gives
    // 0. out must have room for every byte; the callers use 9-, 16- and 32-byte arrays.
    size_t n = 0;
    unsigned v;
    int used;
    while (sscanf(hex, " %2x%n", &v, &used) == 1) {
        out[n++] = (unsigned char) v;
        hex += used;
    }
    return n;
}

// Copying the bits lets tests compare results exactly. That way -0.0 differs from 0.0 and NaN
// signs and payloads can be checked, which == on doubles cannot do.
static uint64_t dbits(double x)
{
    uint64_t b;
    memcpy(&b, &x, sizeof b);
    return b;
}

// The inverse of dbits. It builds doubles from chosen bit patterns, such as NaNs with particular
// payloads or fully random patterns.
static double bits_to_double(uint64_t b)
{
    double x;
    memcpy(&x, &b, sizeof x);
    return x;
}

/* xorshift64*: deterministic pseudo-random numbers for the randomized runs. */
struct vx_rng {
    // The generator's whole state. It must not be zero: the xor-shifts map zero to zero, so every
    // later output would be zero. main seeds it with a nonzero constant.
    uint64_t s;
};

static uint64_t rng_next(vx_rng *r)
{
    // Three xor-shift steps scramble the state. Only the returned value is multiplied, and the
    // state keeps the unmultiplied result.
    r->s ^= r->s >> 12;
    r->s ^= r->s << 25;
    r->s ^= r->s >> 27;
    return r->s * 2685821657736338717ULL;
}

static size_t rng_below(vx_rng *r, size_t n)
{
    // Reduces the output modulo n, so n must be positive. Every caller passes a constant bound of
    // 9 or more.
    return (size_t) (rng_next(r) % n);
}

/* ---- dates ------------------------------------------------------------- */

static int parse_full_exact(const char *text, size_t len, double *out)
{
    // The text is copied to a heap block of exactly len bytes with no terminating NUL. A parser
    // that reads past len is then caught by AddressSanitizer.
    unsigned char *copy = dup_exact(text, len);
    int rc = vx_parse_full_date((const char *) copy, len, out);
    free(copy);
    return rc;
}

// Same exact-length copy as for full dates, for the RFC 3339 date-time parser. The tests expect 0
// on success and 1 on refusal.
static int parse_dt_exact(const char *text, size_t len, double *out)
{
    unsigned char *copy = dup_exact(text, len);
    int rc = vx_parse_rfc3339((const char *) copy, len, out);
    free(copy);
    return rc;
}

static void test_full_date(vx_tally *t)
{
    // days counts from 1970-01-01. For example, 2000-02-29 is 30 years of 365 days plus 7 leap
    // days (1972 to 1996), which is 10957, plus 31 + 28 = 11016.
    static const struct {
        const char *text;
        int ok;
        double days;
    } cases[] = {
        {"1970-01-01", 1, 0},
        {"0000-01-01", 1, -719528},
        {"9999-12-31", 1, 2932896},
        {"1969-12-31", 1, -1},
        {"0001-01-01", 1, -719162},
        /* leap years: every 4th, not every 100th, but every 400th */
        {"2000-02-29", 1, 11016},
        {"2024-02-29", 1, 19782},
        {"1600-02-29", 1, -135081},
        {"0000-02-29", 1, -719469},
        {"0000-03-01", 1, -719468},
        {"1900-03-01", 1, -25508},
        {"2100-02-28", 1, 47540},
        {"2023-12-31", 1, 19722},
        {"1900-02-29", 0, 0},
        {"2100-02-29", 0, 0},
        {"2023-02-29", 0, 0},
        {"2000-02-30", 0, 0},
        /* month lengths and field ranges */
        {"2023-04-31", 0, 0},
        {"2023-06-31", 0, 0},
        {"2023-01-32", 0, 0},
        {"2023-13-01", 0, 0},
        {"2023-00-10", 0, 0},
        {"2023-01-00", 0, 0},
        /* shape */
        {"2023-1-01", 0, 0},
        {"+2023-01-01", 0, 0},
        {"-2023-01-01", 0, 0},
        {"2023-01-01 ", 0, 0},
        {" 2023-01-01", 0, 0},
        {"10000-01-01", 0, 0},
        {"2023/01/01", 0, 0},
        {"2023-01/01", 0, 0},
        {"2O23-01-01", 0, 0},
        {"2023-0a-01", 0, 0},
        {"2023-01-0", 0, 0},
        {"2023", 0, 0},
        {"", 0, 0},
        {"2023-01-01T00:00:00Z", 0, 0},
        {"2023-01-01Z", 0, 0},
    };
    // out starts at 12345.5, which no case yields, so a refusal can be shown to leave the output
    // untouched.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        double out = 12345.5;
        int rc = parse_full_exact(cases[i].text, strlen(cases[i].text), &out);
        if (cases[i].ok)
            check(t, rc == 0 && out == cases[i].days,
                  "full-date \"%s\": rc %d, days %.17g, want %.17g", cases[i].text, rc,
                  out, cases[i].days);
        else
            check(t, rc == 1 && out == 12345.5,
                  "full-date \"%s\": rc %d, out %.17g, want refusal with output untouched",
                  cases[i].text, rc, out);
    }

    /* A NUL byte inside the range is just a bad byte. */
    double out = 1;
    // The length 11 includes the literal's own NUL byte. The parser therefore sees a NUL as an
    // eleventh byte and must refuse the length rather than stop at the NUL.
    check(t, parse_full_exact("1970-01-01\0", 11, &out) == 1,
          "full-date with a trailing NUL byte accepted");
    // Length 10 puts the NUL where the last day digit belongs.
    check(t, parse_full_exact("1970-01-0\0", 10, &out) == 1,
          "full-date with a NUL in place of a digit accepted");
}

static void test_rfc3339(vx_tally *t)
{
    // seconds counts from 1970-01-01T00:00:00Z, and the zone offset is subtracted from the local
    // time. So "01:00:00+01:00" gives 0, and "00:00:00-00:30" gives +1800.
    static const struct {
        const char *text;
        int ok;
        double seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 1, 0},
        {"1970-01-01t00:00:00z", 1, 0},
        {"2013-03-21T20:04:00Z", 1, 1363896240},
        {"1969-12-31T23:59:59Z", 1, -1},
        {"0000-01-01T00:00:00Z", 1, -62167219200.0},
        {"0001-01-01T00:00:00Z", 1, -62135596800.0},
        {"9999-12-31T23:59:59Z", 1, 253402300799.0},
        {"9999-12-31T23:59:60Z", 1, 253402300800.0},
        /* leap second: 60 counts as 60 seconds */
        {"1970-01-01T00:00:60Z", 1, 60},
        {"2016-12-31T23:59:60Z", 1, 1483228800},
        {"1970-01-01T00:00:61Z", 0, 0},
        {"1970-01-01T24:00:00Z", 0, 0},
        {"1970-01-01T00:60:00Z", 0, 0},
        {"1970-01-01T23:59:59Z", 1, 86399},
        /* fractions */
        {"1970-01-01T00:00:00.5Z", 1, 0.5},
        {"1970-01-01T00:00:00.25Z", 1, 0.25},
        {"1970-01-01T00:00:00.125+00:00", 1, 0.125},
        {"1970-01-01T00:00:00.000001Z", 1, 1e-6},
        {"1970-01-01T00:00:00.999Z", 1, 0.999},
        {"1969-12-31T23:59:59.5Z", 1, -0.5},
        {"2013-03-21T20:04:00.5Z", 1, 1363896240.5},
        {"1970-01-01T00:00:00.0000000000000000000000000000001Z", 1, 0},
        {"1970-01-01T00:00:00.Z", 0, 0},
        {"1970-01-01T00:00:00.5", 0, 0},
        {"1970-01-01T00:00:00.", 0, 0},
        {"1970-01-01T00:00:00,5Z", 0, 0},
        {"1970-01-01T00:00:00.5.5Z", 0, 0},
        {"1970-01-01T00:00:00.aZ", 0, 0},
        /* zones */
        {"1970-01-01T01:00:00+01:00", 1, 0},
        {"1970-01-01T00:00:00-00:30", 1, 1800},
        {"1970-01-01T00:00:00+23:59", 1, -86340},
        {"1970-01-01T00:00:00-23:59", 1, 86340},
        {"1970-01-01T00:00:00.5-01:00", 1, 3600.5},
        {"1970-01-01T00:00:00+24:00", 0, 0},
        {"1970-01-01T00:00:00+00:60", 0, 0},
        {"1970-01-01T01:00:00+0100", 0, 0},
        {"1970-01-01T01:00:00+01", 0, 0},
        {"1970-01-01T01:00:00+1:00", 0, 0},
        {"1970-01-01T01:00:00+01:00Z", 0, 0},
        {"1970-01-01T00:00:00ZZ", 0, 0},
        {"1970-01-01T00:00:00Z ", 0, 0},
        {"1970-01-01T00:00:00", 0, 0},
        {"1970-01-01T00:00:00UTC", 0, 0},
        /* date part and separators */
        {"1970-01-01 00:00:00Z", 0, 0},
        {"1970-01-01X00:00:00Z", 0, 0},
        {"1970-01-01T00-00-00Z", 0, 0},
        {"1970-01-01T0:00:00Z", 0, 0},
        {"1970-01-01T00:00Z", 0, 0},
        {"1970-01-01T00:00:0Z", 0, 0},
        {"1970-02-30T00:00:00Z", 0, 0},
        {"1900-02-29T00:00:00Z", 0, 0},
        {"1970-01-01", 0, 0},
        {"1970-01-01T", 0, 0},
        {"", 0, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        double out = 12345.5;
        int rc = parse_dt_exact(cases[i].text, strlen(cases[i].text), &out);
        // Fractions such as 0.999 have no exact binary value, so a 1e-9 tolerance is allowed here.
        // Whole seconds are checked exactly further on.
        if (cases[i].ok)
            check(t, rc == 0 && fabs(out - cases[i].seconds) <= 1e-9,
                  "date-time \"%s\": rc %d, seconds %.17g, want %.17g", cases[i].text, rc,
                  out, cases[i].seconds);
        else
            check(t, rc == 1 && out == 12345.5,
                  "date-time \"%s\": rc %d, out %.17g, want refusal with output untouched",
                  cases[i].text, rc, out);
    }

    /* Whole seconds come out exact, not merely close. */
    double out = 0;
    // Compared with == rather than with the tolerance: 1483228800 is an integer far below 2^53, so
    // any exact computation gives it exactly.
    check(t, parse_dt_exact("2016-12-31T23:59:60Z", 20, &out) == 0 && out == 1483228800.0,
          "leap second not exact: %.17g", out);

    /* No proper prefix of a valid date-time is valid: every field and the
     * zone must be present in full, and nothing past the length is read. */
    static const char *const valid[] = {
        "1970-01-01T00:00:00Z",
        "2013-03-21T20:04:00.123456+05:30",
        "1999-12-31t23:59:60.5z",
        "2000-02-29T12:00:00-00:30",
    };
    // Counts prefixes that were accepted. Each prefix length k from 0 to len - 1 gets its own
    // exact-length copy, so reading a byte beyond k also fails under AddressSanitizer.
    long bad = 0;
    for (size_t i = 0; i < sizeof valid / sizeof valid[0]; i++) {
        size_t len = strlen(valid[i]);
        check(t, parse_dt_exact(valid[i], len, &out) == 0, "date-time \"%s\" refused",
              valid[i]);
        for (size_t k = 0; k < len; k++) {
            if (parse_dt_exact(valid[i], k, &out) != 1) {
                // Only the first five accepted prefixes are printed, but all of them are counted.
                if (bad++ < 5)
                    printf("  prefix %zu of \"%s\" accepted\n", k, valid[i]);
            }
        }
    }
    check(t, bad == 0, "%ld proper prefixes of valid date-times accepted", bad);

    /* Non-ASCII bytes are refused wherever they appear. */
    const char *base = "1970-01-01T00:00:00Z";
    // Counts accepted strings, as bad does elsewhere. Each of the 20 positions in turn gets 0xC3,
    // a UTF-8 lead byte, in place of its ASCII character.
    bad = 0;
    for (size_t k = 0; k < 20; k++) {
        char buf[20];
        memcpy(buf, base, 20);
        buf[k] = (char) 0xC3;
        if (parse_dt_exact(buf, 20, &out) != 1)
            bad++;
    }
    check(t, bad == 0, "%ld date-times with a non-ASCII byte accepted", bad);

    /* A fraction with hundreds of digits is read to its end. */
    char longfrac[600];
    // snprintf writes the 20-character prefix and returns 20. Then 500 fraction digits ("5"
    // followed by zeros) and 'Z' follow, 521 bytes in all, which fits the 600-byte array. The
    // expected value is 1.5.
    int n = snprintf(longfrac, sizeof longfrac, "1970-01-01T00:00:01.");
    for (int k = 0; k < 500; k++)
        longfrac[n++] = k == 0 ? '5' : '0';
    longfrac[n++] = 'Z';
    out = 0;
    check(t, parse_dt_exact(longfrac, (size_t) n, &out) == 0 && fabs(out - 1.5) < 1e-9,
          "500-digit fraction: %.17g", out);
}

static void test_date_text_ok(vx_tally *t)
{
    // Per the table, tag 1004 expects a full date and tag 0 an RFC 3339 date-time. Tags 100 and
    // UINT64_MAX are expected to give 1 for a plain date text. An empty text gives 0 under both
    // 1004 and 0.
    static const struct {
        uint64_t tag;
        const char *text;
        int want;
    } cases[] = {
        {1004, "2023-05-17", 1},
        {1004, "2023-05-17T00:00:00Z", 0},
        {1004, "2023-02-29", 0},
        {100, "2023-05-17", 1},
        {UINT64_MAX, "2023-05-17", 1},
        {0, "2023-05-17T10:20:30.5+02:00", 1},
        {0, "2023-05-17", 0},
        {0, "yesterday", 0},
        {1004, "", 0},
        {0, "", 0},
    };
    // Each text goes in an exact-length heap copy without its NUL, so the check is bounded by len
    // alone.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        size_t len = strlen(cases[i].text);
        unsigned char *copy = dup_exact(cases[i].text, len);
        int got = vx_date_text_ok(cases[i].tag, (const char *) copy, len);
        free(copy);
        check(t, got == cases[i].want, "date_text_ok(%llu, \"%s\") = %d, want %d",
              (unsigned long long) cases[i].tag, cases[i].text, got, cases[i].want);
    }
}

static void test_format_full_date(vx_tally *t)
{
    static const struct {
        double days;
        // The valid range runs from -719528 (0000-01-01) to 2932896 (9999-12-31). One day beyond
        // either end, the infinities and NaN must all be refused.
        const char *want; /* NULL: refused */
    } cases[] = {
        {0, "1970-01-01"},
        {-1, "1969-12-31"},
        {-719528, "0000-01-01"},
        {-719469, "0000-02-29"},
        {2932896, "9999-12-31"},
        {11016, "2000-02-29"},
        {-25508, "1900-03-01"},
        {-719529, NULL},
        {2932897, NULL},
        {1e9, NULL},
        {-1e9, NULL},
        {999999999, NULL},
        {-999999999, NULL},
        {1e300, NULL},
        {HUGE_VAL, NULL},
        {-HUGE_VAL, NULL},
        {NAN, NULL},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        // buf holds ten characters plus a NUL. It is pre-filled with 'x' so that the 11-byte
        // memcmp also proves the terminator was written.
        char buf[11];
        memset(buf, 'x', sizeof buf);
        int rc = vx_format_full_date(cases[i].days, buf);
        if (cases[i].want)
            check(t, rc == 0 && memcmp(buf, cases[i].want, 11) == 0,
                  "format %.17g: rc %d \"%.10s\", want \"%s\"", cases[i].days, rc, buf,
                  cases[i].want);
        else
            check(t, rc == 1, "format %.17g: rc %d, want refusal", cases[i].days, rc);
    }
}

/* Every day from 0000-01-01 to 9999-12-31: the formatted text must match an
 * independent day-by-day calendar and parse back to the same count, and the
 * date-time of its midnight must be count * 86400. */
static void test_date_round_trip(vx_tally *t)
{
    // An independent calendar kept in y, m and d is advanced one day per iteration alongside the
    // day count. It starts at 0000-01-01, which is day -719528.
    static const int mlen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int y = 0, m = 1, d = 1;
    long fmt_bad = 0, parse_bad = 0, dt_bad = 0, n = 0;
    long days;

    // The loop covers 3652425 days, every day of years 0 to 9999. n counts them for the failure
    // messages and for sampling.
    for (days = -719528; days <= 2932896; days++, n++) {
        char want[16], buf[11], dt[32];
        // back starts at a value no valid day can produce, so a parse that leaves it unset cannot
        // pass by chance.
        double back = -1e18;
        snprintf(want, sizeof want, "%04d-%02d-%02d", y, m, d);
        // Either a refusal or a wrong text counts as a format failure. Parsing back is tried only
        // when formatting succeeded, since buf is meaningless otherwise.
        if (vx_format_full_date((double) days, buf) != 0 || memcmp(buf, want, 11) != 0) {
            if (fmt_bad++ < 5)
                printf("  format %ld gave \"%.10s\", want %s\n", days, buf, want);
        } else if (parse_full_exact(buf, 10, &back) != 0 || back != (double) days) {
            if (parse_bad++ < 5)
                printf("  parse \"%s\" gave %.17g, want %ld\n", buf, back, days);
        }
        // Only every 97th day is checked as a date-time, which keeps the run short while still
        // spreading the samples over the range.
        if (n % 97 == 0) {
            double secs = 0;
            snprintf(dt, sizeof dt, "%sT00:00:00Z", want);
            // "YYYY-MM-DDT00:00:00Z" is exactly 20 characters. days * 86400 stays below 2^53 in
            // magnitude, so the product and the comparison are exact.
            if (parse_dt_exact(dt, 20, &secs) != 0 || secs != (double) days * 86400.0)
                dt_bad++;
        }

        // Gregorian rule: a year is leap if divisible by 4 but not by 100, or divisible by 400.
        // Year 0 counts as leap, which matches the 0000-02-29 cases.
        int leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // February gets one extra day in leap years. Past the month's length the day resets to 1
        // and the month rolls over, and past December the year rolls over.
        if (++d > mlen[m - 1] + (m == 2 && leap)) {
            d = 1;
            if (++m > 12) {
                m = 1;
                y++;
            }
        }
    }
    check(t, fmt_bad == 0, "%ld of %ld days formatted wrongly", fmt_bad, n);
    check(t, parse_bad == 0, "%ld of %ld days did not parse back", parse_bad, n);
    check(t, dt_bad == 0, "%ld sampled midnights parsed wrongly", dt_bad);
    // After the last day, 9999-12-31, the calendar has stepped to 10000-01-01. This proves the two
    // counts stayed in step across the whole range.
    check(t, y == 10000 && m == 1 && d == 1, "calendar walk ended at %d-%d-%d", y, m, d);
}

/* ---- UTF-8 ------------------------------------------------------------- */

/* Reference: the byte-range grammar of RFC 3629 section 4. */
static int ref_utf8(const unsigned char *s, size_t n)
{
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        // lo and hi bound the first continuation byte. Some lead bytes narrow them: E0 needs A0 or
        // above (no overlong forms), ED at most 9F (no surrogates), F0 at least 90 (no overlong
        // forms), and F4 at most 8F (nothing above U+10FFFF).
        unsigned char lo = 0x80, hi = 0xBF;
        size_t need;
        if (c <= 0x7F) {
            i++;
            continue;
        }
        // C0, C1 and F5 to FF, as well as stray continuation bytes 80 to BF, match no branch and
        // make the string invalid.
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) { need = 2; lo = 0xA0; }
        else if (c >= 0xE1 && c <= 0xEC) need = 2;
        else if (c == 0xED) { need = 2; hi = 0x9F; }
        else if (c == 0xEE || c == 0xEF) need = 2;
        else if (c == 0xF0) { need = 3; lo = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) { need = 3; hi = 0x8F; }
        else return 0;
        // Written as n - i - 1 so nothing can overflow. Since i < n here, it is the count of bytes
        // after the lead, and a sequence cut short by the end is invalid.
        if (n - i - 1 < need)
            return 0;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return 0;
        // Continuation bytes after the first must lie in the full 80 to BF range.
        for (size_t k = 2; k <= need; k++)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return 0;
        i += need + 1;
    }
    return 1;
}

// The exact-length heap copy makes the validator's reads past n visible to AddressSanitizer.
static int utf8_exact(const unsigned char *s, size_t n)
{
    unsigned char *copy = dup_exact(s, n);
    int r = vx_utf8_valid(copy, n);
    free(copy);
    return r;
}

/* Encodes cp in exactly `len` bytes (1 to 4), overlong when len is more
 * than needed; returns 0 when cp does not fit. */
static int encode_utf8_len(uint32_t cp, int len, unsigned char *out)
{
    // Indexed by sequence length 1 to 4. lead is the prefix of the first byte, and bits is how
    // many payload bits that length holds. A code point with any bit at or above bits[len] does
    // not fit.
    static const unsigned char lead[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    static const int bits[5] = {0, 7, 11, 16, 21};
    if (cp >> bits[len])
        return 0;
    // Fills the bytes from the last one backwards, six payload bits each, and leaves the top bits
    // for the lead byte. For example, U+20AC in 3 bytes gives AC, then 82, then E0 | 2, which is
    // E2 82 AC. U+0000 in 2 bytes gives the overlong C0 80.
    for (int k = len - 1; k > 0; k--) {
        out[k] = (unsigned char) (0x80 | (cp & 0x3F));
        cp >>= 6;
    }
    out[0] = (unsigned char) (lead[len] | cp);
    return 1;
}

static void test_utf8_cases(vx_tally *t)
{
    static const struct {
        const char *hex;
        int want;
    } cases[] = {
        {"", 1},
        {"00", 1},
        {"7f", 1},
        {"80", 0},
        {"bf", 0},
        {"c0 80", 0},          /* overlong NUL */
        {"c1 bf", 0},          /* overlong U+007F */
        {"c2 80", 1},          /* U+0080 */
        {"df bf", 1},          /* U+07FF */
        {"e0 80 80", 0},       /* overlong NUL */
        {"e0 9f bf", 0},       /* overlong U+07FF */
        {"e0 a0 80", 1},       /* U+0800 */
        {"ed 9f bf", 1},       /* U+D7FF */
        {"ed a0 80", 0},       /* U+D800 */
        {"ed bf bf", 0},       /* U+DFFF */
        {"ee 80 80", 1},       /* U+E000 */
        {"ef bf bf", 1},       /* U+FFFF */
        {"f0 80 80 80", 0},    /* overlong NUL */
        {"f0 8f bf bf", 0},    /* overlong U+FFFF */
        {"f0 90 80 80", 1},    /* U+10000 */
        {"f4 8f bf bf", 1},    /* U+10FFFF */
        {"f4 90 80 80", 0},    /* U+110000 */
        {"f5 80 80 80", 0},
        {"f7 bf bf bf", 0},
        {"f8 88 80 80 80", 0}, /* old five-byte form */
        {"fc 84 80 80 80 80", 0},
        {"fe", 0},
        {"ff", 0},
        /* truncated sequences */
        {"c2", 0},
        {"e2 82", 0},
        {"f0 9f 98", 0},
        {"41 e2 82", 0},
        /* bad continuation bytes */
        {"c2 41", 0},
        {"e2 41 ac", 0},
        {"e2 82 41", 0},
        {"f0 9f 98 41", 0},
        {"c2 c2 80", 0},
        {"e2 82 ac e2 82", 0},
        /* mixed valid text */
        {"48 c3 a9 e2 82 ac f0 9f 98 80 00 7f", 1},
        {"e2 82 ac", 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        unsigned char b[16];
        // The bytes sit in a 16-byte stack array rather than an exact block; utf8_exact makes the
        // exact-length copy.
        size_t n = hex_bytes(cases[i].hex, b);
        int got = utf8_exact(b, n);
        check(t, got == cases[i].want, "utf8 [%s] = %d, want %d", cases[i].hex, got,
              cases[i].want);
    }

    /* A sequence whose rest would follow in the next chunk is invalid: the
     * bytes past the range are not looked at. */
    const unsigned char euro[3] = {0xE2, 0x82, 0xAC};
    // The array holds all three bytes, but the range given is only two. The validator must refuse
    // the cut sequence without looking at the AC beyond it.
    check(t, vx_utf8_valid(euro, 2) == 0, "E2 82 with AC after the range accepted");
    check(t, vx_utf8_valid(euro, 3) == 1, "E2 82 AC refused");
    // An empty range is valid even when its pointer is null.
    check(t, vx_utf8_valid(NULL, 0) == 1, "empty range at NULL refused");
}

/* Every code point, encoded in its shortest form and in every longer form. */
static void test_utf8_code_points(vx_tally *t)
{
    long bad_short = 0, bad_long = 0;
    // Runs through every value up to 0x1FFFFF, the most a four-byte form can carry. Values above
    // 0x10FFFF are included so the validator can be shown to refuse them.
    for (uint32_t cp = 0; cp < 0x200000; cp++) {
        int shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        for (int len = shortest; len <= 4; len++) {
            unsigned char b[4];
            if (!encode_utf8_len(cp, len, b))
                continue;
            // Only the shortest form of a code point that is at most U+10FFFF and not a surrogate
            // is valid. Every longer form is overlong and must be refused.
            int want = len == shortest && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
            if (vx_utf8_valid(b, (size_t) len) != want) {
                if (len == shortest) bad_short++;
                else bad_long++;
                // Failures of both kinds are counted, but only the first five are printed.
                if (bad_short + bad_long <= 5)
                    printf("  U+%04X in %d bytes: want %d\n", (unsigned) cp, len, want);
            }
        }
    }
    check(t, bad_short == 0, "%ld shortest-form code points misjudged", bad_short);
    check(t, bad_long == 0, "%ld overlong forms misjudged", bad_long);
}

/* All strings of one to three bytes, and four- and five-byte strings over
 * bytes at every class boundary, against the reference grammar. */
static void test_utf8_exhaustive(vx_tally *t)
{
    long bad = 0;
    // Blocks of exactly 1, 2 and 3 bytes are reused for every string of that length, so any read
    // past the end is caught. The three-byte loop covers all 16777216 combinations.
    unsigned char *b1 = (unsigned char *) malloc(1), *b2 = (unsigned char *) malloc(2),
                  *b3 = (unsigned char *) malloc(3);
    for (unsigned a = 0; a < 256; a++) {
        b1[0] = (unsigned char) a;
        if (vx_utf8_valid(b1, 1) != ref_utf8(b1, 1))
            bad++;
        for (unsigned c = 0; c < 256; c++) {
            b2[0] = (unsigned char) a;
            b2[1] = (unsigned char) c;
            if (vx_utf8_valid(b2, 2) != ref_utf8(b2, 2))
                bad++;
            b3[0] = (unsigned char) a;
            b3[1] = (unsigned char) c;
            for (unsigned e = 0; e < 256; e++) {
                b3[2] = (unsigned char) e;
                // bad++ is evaluated only on a mismatch, so every mismatch is counted, but its old
                // value gates printing to the first five.
                if (vx_utf8_valid(b3, 3) != ref_utf8(b3, 3) && bad++ < 5)
                    printf("  utf8 %02x %02x %02x misjudged\n", a, c, e);
            }
        }
    }
    free(b1);
    free(b2);
    free(b3);
    check(t, bad == 0, "%ld strings of 1 to 3 bytes misjudged", bad);

    // 25 bytes that sit on the edges of the byte classes: ASCII, the continuation-byte limits that
    // lo and hi use, and the lead-byte ranges. Combinations of these reach every branch of the
    // grammar.
    static const unsigned char edge[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                         0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC,
                                         0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5,
                                         0xFF};
    const size_t ne = sizeof edge;
    unsigned char *b4 = (unsigned char *) malloc(4), *b5 = (unsigned char *) malloc(5);
    bad = 0;
    // i is read as five base-25 digits, least significant first, which gives 9765625 five-byte
    // strings. For i below 25^4 the first four digits take every combination, so b4 also covers
    // all four-byte strings.
    for (size_t i = 0; i < ne * ne * ne * ne * ne; i++) {
        size_t k = i;
        for (int j = 0; j < 5; j++) {
            b5[j] = edge[k % ne];
            k /= ne;
        }
        if (vx_utf8_valid(b5, 5) != ref_utf8(b5, 5))
            bad++;
        if (i < ne * ne * ne * ne) {
            memcpy(b4, b5, 4);
            if (vx_utf8_valid(b4, 4) != ref_utf8(b4, 4))
                bad++;
        }
    }
    free(b4);
    free(b5);
    check(t, bad == 0, "%ld strings of 4 and 5 boundary bytes misjudged", bad);
}

/* The eight-byte ASCII skip: a bad byte, a valid pair, or a cut sequence at
 * every position of runs of many lengths and start alignments.  The data
 * always ends where the heap block ends. */
static void test_utf8_ascii_runs(vx_tally *t)
{
    // Lengths just below, at and above multiples of 8 put the special bytes on each side of an
    // eight-byte block boundary and in the short tail.
    static const size_t lens[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 23, 24, 25,
                                  31, 32, 33, 63, 64, 65, 100, 257};
    long bad = 0, runs = 0;
    for (size_t li = 0; li < sizeof lens / sizeof lens[0]; li++) {
        size_t len = lens[li];
        // The eight start offsets shift the data's alignment. The block is exactly off + len bytes
        // long, so the data always ends where the block ends.
        for (size_t off = 0; off < 8; off++) {
            unsigned char *blk = (unsigned char *) malloc(off + len);
            unsigned char *p = blk + off;

            memset(p, 'a', len);
            runs++;
            if (vx_utf8_valid(p, len) != 1)
                bad++;
            for (size_t pos = 0; pos < len; pos++) {
                // Followed by 'a' or by the end of the range, none of these can start a valid
                // sequence. 80 and BF are stray continuation bytes, C0, F8 and FF are never valid,
                // and C2, E2 and F0 need continuation bytes that are not there.
                static const unsigned char bytes[] = {0x80, 0xBF, 0xC0, 0xC2, 0xE2,
                                                      0xF0, 0xF8, 0xFF};
                for (size_t bi = 0; bi < sizeof bytes; bi++) {
                    memset(p, 'a', len);
                    p[pos] = bytes[bi];
                    /* Followed by ASCII, every one of these is invalid. */
                    runs++;
                    if (vx_utf8_valid(p, len) != 0) {
                        if (bad++ < 5)
                            printf("  byte %02x at %zu of %zu (offset %zu) accepted\n",
                                   bytes[bi], pos, len, off);
                    }
                }
                // C3 A9 is a valid two-byte sequence, placed at every position that leaves room
                // for both bytes.
                if (pos + 1 < len) {
                    memset(p, 'a', len);
                    p[pos] = 0xC3;
                    p[pos + 1] = 0xA9;
                    runs++;
                    if (vx_utf8_valid(p, len) != 1)
                        bad++;
                }
                if (pos + 3 < len) {
                    memset(p, 'a', len);
                    // F0 9F 98 80 is a valid four-byte sequence.
                    memcpy(p + pos, "\xf0\x9f\x98\x80", 4);
                    runs++;
                    if (vx_utf8_valid(p, len) != 1)
                        bad++;
                    // With 8F as the second byte after F0, the sequence is an overlong form that
                    // must be refused.
                    p[pos + 1] = 0x8F; /* overlong four-byte form */
                    runs++;
                    if (vx_utf8_valid(p, len) != 0)
                        bad++;
                }
            }
            /* A sequence cut by the end of the range. */
            if (len >= 2) {
                // A three-byte lead and one continuation byte in the last two positions form a
                // sequence cut off by the end of the range.
                memset(p, 'a', len);
                p[len - 2] = 0xE2;
                p[len - 1] = 0x82;
                runs++;
                if (vx_utf8_valid(p, len) != 0)
                    bad++;
            }
            free(blk);
        }
    }
    check(t, bad == 0, "%ld of %ld ASCII-run cases misjudged", bad, runs);
}

/* Random strings biased towards UTF-8-looking bytes, against the reference. */
static void test_utf8_random(vx_tally *t, vx_rng *r)
{
    long bad = 0, valid = 0;
    for (int i = 0; i < 200000; i++) {
        // Lengths from 0 to 39. The block is at least one byte so malloc(0) never comes up.
        size_t n = rng_below(r, 40);
        unsigned char *b = (unsigned char *) malloc(n > 0 ? n : 1);
        for (size_t k = 0; k < n; k++) {
            uint64_t x = rng_next(r);
            // The low two bits of x choose a lowercase letter, a continuation byte 80 to BF, a
            // lead-looking byte C0 to FF, or any byte. Bits from 8 up choose the value.
            switch (x % 4) {
            case 0: b[k] = (unsigned char) ('a' + (x >> 8) % 26); break;
            case 1: b[k] = (unsigned char) (0x80 | ((x >> 8) & 0x3F)); break;
            case 2: b[k] = (unsigned char) (0xC0 | ((x >> 8) & 0x3F)); break;
            default: b[k] = (unsigned char) (x >> 8); break;
            }
        }
        /* Half of the time, a valid random code point sequence instead. */
        if (i % 2 == 0) {
            // On even iterations the random bytes are overwritten with shortest-form code points.
            // Surrogates are replaced by 'x', and a sequence that would overrun n is replaced by a
            // one-byte 'y'. So every even string is valid.
            size_t k = 0;
            while (k < n) {
                uint32_t cp = (uint32_t) (rng_next(r) % 0x110000);
                if (cp >= 0xD800 && cp <= 0xDFFF)
                    cp = 'x';
                int len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
                if (k + (size_t) len > n)
                    cp = 'y', len = 1;
                encode_utf8_len(cp, len, b + k);
                k += (size_t) len;
            }
        }
        int want = ref_utf8(b, n);
        valid += want;
        if (vx_utf8_valid(b, n) != want)
            bad++;
        free(b);
    }
    check(t, bad == 0, "%ld random strings misjudged", bad);
    // The even iterations alone make 100000 valid strings, so a count at or below 50000 means the
    // generator no longer produces valid input.
    check(t, valid > 50000, "random UTF-8 generator too weak: %ld valid", valid);
}

/* ---- half precision ---------------------------------------------------- */

/* Reference widening by the defining formula. */
static double ref_half(unsigned p)
{
    // e is the 5-bit exponent field and f the 10-bit fraction. Subnormals are f * 2^-24, and
    // normals (f + 1024) * 2^(e - 25). For example, 0x3C00 has e 15 and f 0, which gives 1024 *
    // 2^-10 = 1.0.
    int e = (int) ((p >> 10) & 31), f = (int) (p & 1023);
    double v;
    if (e == 0)
        v = ldexp((double) f, -24);
    else if (e == 31)
        v = f ? NAN : HUGE_VAL;
    else
        v = ldexp((double) (f + 1024), e - 25);
    return (p & 0x8000) ? -v : v;
}

/* Whether |x| equals a finite half value; halves 0x0000..0x7BFF increase. */
static int is_half_value(double x)
{
    // Binary search over the positive finite patterns, whose values increase with the pattern. The
    // sign is dropped first, so about 15 steps decide any double.
    double a = fabs(x);
    int lo = 0, hi = 0x7BFF;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        double v = ref_half((unsigned) mid);
        if (v == a)
            return 1;
        if (v < a)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

static void test_half_cases(vx_tally *t)
{
    static const struct {
        unsigned p;
        uint64_t bits;
    } widen[] = {
        {0x3C00, 0x3FF0000000000000ULL},   /* 1.0 */
        {0x0001, 0x3E70000000000000ULL},   /* 2^-24 */
        {0x03FF, 0x3F0FF80000000000ULL},   /* 1023 * 2^-24 */
        {0x0400, 0x3F10000000000000ULL},   /* 2^-14 */
        {0x7BFF, 0x40EFFC0000000000ULL},   /* 65504 */
        {0x7C00, 0x7FF0000000000000ULL},   /* +Inf */
        {0xFC00, 0xFFF0000000000000ULL},   /* -Inf */
        {0x0000, 0x0000000000000000ULL},
        {0x8000, 0x8000000000000000ULL},   /* -0.0 */
        {0x7E00, 0x7FF8000000000000ULL},   /* quiet NaN */
        {0x7C01, 0x7FF8000000000000ULL},   /* signalling NaN: same quiet NaN */
        {0x7FFF, 0x7FF8000000000000ULL},
        {0xFE00, 0xFFF8000000000000ULL},   /* NaN with the sign bit */
        {0xC000, 0xC000000000000000ULL},   /* -2.0 */
        {0x3555, 0x3FD5540000000000ULL},   /* 0.333251953125 */
        {0x13C00, 0x3FF0000000000000ULL},  /* only the low 16 bits count */
    };
    for (size_t i = 0; i < sizeof widen / sizeof widen[0]; i++) {
        // The exact bits are compared, so the sign of zero and the quiet NaN pattern both count.
        uint64_t got = dbits(vx_half_to_double(widen[i].p));
        check(t, got == widen[i].bits, "half %04X -> %016llx, want %016llx", widen[i].p,
              (unsigned long long) got, (unsigned long long) widen[i].bits);
    }

    static const struct {
        double x;
        int ok;
        unsigned p;
    } narrow[] = {
        {65504.0, 1, 0x7BFF},
        {-65504.0, 1, 0xFBFF},
        {5.9604644775390625e-08, 1, 0x0001},
        {-0.0, 1, 0x8000},
        {0.0, 1, 0x0000},
        {1.5, 1, 0x3E00},
        {1.0, 1, 0x3C00},
        {0.5, 1, 0x3800},
        {6.103515625e-05, 1, 0x0400},          /* 2^-14, smallest normal */
        {6.097555160522461e-05, 1, 0x03FF},    /* largest subnormal */
        {HUGE_VAL, 1, 0x7C00},
        {-HUGE_VAL, 1, 0xFC00},
        {65505.0, 0, 0},
        {65520.0, 0, 0},                       /* would round to Inf */
        {65536.0, 0, 0},
        {2.9802322387695312e-08, 0, 0},        /* 2^-25 */
        {8.940696716308594e-08, 0, 0},         /* 1.5 * 2^-24 */
        {0.1, 0, 0},
        {1.00048828125, 0, 0},                 /* 1 + 2^-11 */
        {1.0009765625, 1, 0x3C01},             /* 1 + 2^-10 */
        {2049.0, 0, 0},
        {1e300, 0, 0},
        {1e-300, 0, 0},
        {DBL_MIN, 0, 0},
        {4.9406564584124654e-324, 0, 0},       /* smallest subnormal double */
        {DBL_MAX, 0, 0},
    };
    for (size_t i = 0; i < sizeof narrow / sizeof narrow[0]; i++) {
        // 0xABCD is preset so that a refusal can be shown to leave out unchanged. Only doubles
        // exactly equal to a half are accepted, and nothing is rounded. For example, 1 + 2^-11
        // needs 11 fraction bits and 2049 needs 12 significant bits, so both are refused.
        uint16_t out = 0xABCD;
        int ok = vx_double_to_half(narrow[i].x, &out);
        if (narrow[i].ok)
            check(t, ok == 1 && out == narrow[i].p, "to_half(%.17g) = %d %04X, want %04X",
                  narrow[i].x, ok, out, narrow[i].p);
        else
            check(t, ok == 0 && out == 0xABCD,
                  "to_half(%.17g) = %d %04X, want refusal with output untouched",
                  narrow[i].x, ok, out);
    }

    /* Every NaN is refused, whatever its sign or payload. */
    static const uint64_t nans[] = {0x7FF8000000000000ULL, 0xFFF8000000000000ULL,
                                    0x7FF0000000000001ULL, 0x7FF4000000000000ULL,
                                    0xFFFFFFFFFFFFFFFFULL, 0x7FF8000000000001ULL};
    long bad = 0;
    for (size_t i = 0; i < sizeof nans / sizeof nans[0]; i++) {
        uint16_t out = 0xABCD;
        // Each NaN is built from its bit pattern, so sign and payload vary in ways a NAN literal
        // cannot reach.
        if (vx_double_to_half(bits_to_double(nans[i]), &out) != 0 || out != 0xABCD)
            bad++;
    }
    check(t, bad == 0, "%ld NaN payloads accepted by to_half", bad);
}

/* All 65536 patterns: widening matches the reference formula, every
 * non-NaN pattern narrows back to itself, every NaN widens to the quiet NaN
 * of its sign, and the neighbouring doubles and midpoints are refused. */
static void test_half_exhaustive(vx_tally *t)
{
    long widen_bad = 0, back_bad = 0, nan_bad = 0, near_bad = 0;
    for (unsigned p = 0; p < 65536; p++) {
        double v = vx_half_to_double(p);
        unsigned e = (p >> 10) & 31, f = p & 1023;
        // An exponent field of 31 with a nonzero fraction is a NaN. It must widen to the quiet NaN
        // of its sign, and it is not narrowed back.
        if (e == 31 && f != 0) {
            uint64_t want = (p & 0x8000) ? 0xFFF8000000000000ULL : 0x7FF8000000000000ULL;
            if (dbits(v) != want)
                nan_bad++;
            continue;
        }
        // Compared by bits, so patterns 0x0000 and 0x8000 must give +0.0 and -0.0 respectively.
        if (dbits(v) != dbits(ref_half(p)) && widen_bad++ < 5)
            printf("  half %04X widened to %.17g\n", p, v);
        uint16_t out = 0;
        // Every non-NaN pattern, including both zeros and both infinities, must narrow back to
        // exactly itself.
        if ((vx_double_to_half(v, &out) != 1 || out != p) && back_bad++ < 5)
            printf("  half %04X did not narrow back (%04X)\n", p, out);
        // Neighbours are taken only for nonzero finite values. The next doubles on either side
        // carry more precision than a half, so both must be refused.
        if (v != 0 && !isinf(v)) {
            uint16_t junk;
            if (vx_double_to_half(nextafter(v, HUGE_VAL), &junk) != 0)
                near_bad++;
            if (vx_double_to_half(nextafter(v, -HUGE_VAL), &junk) != 0)
                near_bad++;
            /* Midpoint towards the next half away from zero (exact in double). */
            if ((p & 0x7FFF) < 0x7BFF) {
                // p + 1 is the next half away from zero for either sign. Halves have at most 11
                // significant bits, so their sum halved is exact in double. The guard skips the
                // largest finite half, whose p + 1 would be infinity.
                double mid = (v + vx_half_to_double(p + 1)) / 2;
                if (vx_double_to_half(mid, &junk) != 0)
                    near_bad++;
            }
        }
    }
    check(t, widen_bad == 0, "%ld half patterns widened wrongly", widen_bad);
    check(t, back_bad == 0, "%ld half patterns did not round-trip", back_bad);
    check(t, nan_bad == 0, "%ld NaN patterns did not give the quiet NaN", nan_bad);
    check(t, near_bad == 0, "%ld neighbours or midpoints of halves accepted", near_bad);
}

/* Random doubles, mostly near the half range: accepted exactly when the
 * value is a half, and then the pattern widens back to the same bits. */
static void test_half_random(vx_tally *t, vx_rng *r)
{
    long bad = 0, accepted = 0;
    for (int i = 0; i < 300000; i++) {
        uint64_t x = rng_next(r);
        double d;
        // Every third double is a fully random bit pattern, almost always out of the half range or
        // too precise. The others are built to sit near halves.
        if (i % 3 == 0) {
            d = bits_to_double(x);
        } else {
            /* A short significand at an exponent around the half range. */
            int bitsig = 1 + (int) ((x >> 8) % 14);
            // The significand has up to 14 random bits and is forced odd, so its lowest set bit is
            // bit 0. If all its significant bits fit in 11, the value can be a half. For example,
            // sig 3 with ex -1 gives 1.5, which is 0x3E00.
            long sig = (long) ((x >> 20) & ((1UL << bitsig) - 1)) | 1;
            // Exponents from -40 to 19 cover the half subnormals, which go down to 2^-24, and
            // reach past 65504.
            int ex = (int) ((x >> 40) % 60) - 40;
            d = ldexp((double) sig, ex);
            if (x & 1)
                d = -d;
        }
        uint16_t out = 0x5A5A;
        int ok = vx_double_to_half(d, &out);
        // A NaN must be refused, an infinity accepted, and a finite value accepted exactly when it
        // equals some half.
        int want = !isnan(d) && (isinf(d) || is_half_value(d));
        accepted += ok;
        // Failure means a wrong verdict, an accepted pattern that does not widen back to identical
        // bits, or a refusal that wrote to out.
        if (ok != want || (ok && dbits(vx_half_to_double(out)) != dbits(d)) ||
            (!ok && out != 0x5A5A)) {
            if (bad++ < 5)
                printf("  to_half(%.17g) = %d %04X\n", d, ok, out);
        }
    }
    check(t, bad == 0, "%ld random doubles misjudged by to_half", bad);
    // Without enough accepted values the round-trip part of this test would check almost nothing.
    check(t, accepted > 10000, "random half generator too weak: %ld accepted", accepted);
}

/* ---- decimal big integers ---------------------------------------------- */

/* Reference: decimal text of a big-endian magnitude, one digit per pass of
 * a division by 10.  out must hold 3 * n + 3 bytes. */
static void ref_mag_to_dec(const unsigned char *mag, size_t n, int negative, char *out)
{
    // Divides a working copy by 10 again and again, long division from the top byte. Each pass
    // leaves the next digit, least significant first, and passes continue until the quotient is
    // zero. For ff the passes give remainders 5, 5, 2, so "255". An empty or all-zero magnitude
    // makes one pass and gives "0".
    unsigned char *w = dup_exact(mag, n);
    // Each magnitude byte adds fewer than three decimal digits. 3n + 3 leaves room for the sign,
    // one digit when n is zero, and the NUL.
    char *rev = (char *) malloc(3 * n + 3);
    size_t nd = 0;
    int nonzero;
    do {
        unsigned rem = 0;
        nonzero = 0;
        for (size_t i = 0; i < n; i++) {
            unsigned cur = rem * 256 + w[i];
            w[i] = (unsigned char) (cur / 10);
            rem = cur % 10;
            nonzero |= w[i] != 0;
        }
        rev[nd++] = (char) ('0' + rem);
    } while (nonzero);
    size_t k = 0;
    if (negative)
        out[k++] = '-';
    // rev holds the digits in reverse order, so they are copied out from the end.
    while (nd > 0)
        out[k++] = rev[--nd];
    out[k] = '\0';
    free(rev);
    free(w);
}

/* Reference: big-endian magnitude of decimal digits (no leading zero
 * bytes), by multiply-and-add from the top; returns the byte count. */
static size_t ref_dec_to_mag(const char *text, unsigned char *out, size_t cap)
{
    // For each digit, the magnitude is multiplied by 10 and the digit added, from the last byte to
    // the first. A final carry is put in a new leading byte. For example, "256": '2' gives 02, '5'
    // gives 19, and '6' gives 00 with carry 1, so 01 00. A text of only "0" yields zero bytes.
    size_t n = 0;
    for (const char *c = text; *c; c++) {
        unsigned carry = (unsigned) (*c - '0');
        for (size_t i = n; i-- > 0;) {
            unsigned v = out[i] * 10u + carry;
            out[i] = (unsigned char) v;
            carry = v >> 8;
        }
        if (carry) {
            // Returns (size_t)-1 instead of writing past cap bytes. The callers size out so that
            // this is never reached.
            if (n == cap)
                return (size_t) -1;
            memmove(out + 1, out, n);
            out[0] = (unsigned char) carry;
            n++;
        }
    }
    return n;
}

/* Adds one to a big-endian magnitude, growing it by a byte on carry out. */
static size_t mag_add_one(const unsigned char *in, size_t n, unsigned char *out)
{
    // out must hold n + 1 bytes. The value is copied one byte in behind a zero byte and
    // incremented from the end, stopping at the first byte that does not wrap to 0. For example,
    // ff ff becomes 01 00 00 and the function returns 3. An empty input gives 01.
    memcpy(out + 1, in, n);
    out[0] = 0;
    for (size_t i = n + 1; i-- > 0;)
        if (++out[i] != 0)
            break;
    // When no carry reached the spare leading byte, the result is shifted back so it keeps n
    // bytes.
    if (out[0] == 0) {
        memmove(out, out + 1, n);
        return n;
    }
    return n + 1;
}

static void test_u64_to_dec(vx_tally *t, vx_rng *r)
{
    // Values on each side of digit-count changes, plus 2^32, 2^53, 2^63 and 2^64 - 1.
    static const uint64_t cases[] = {0,
                                     1,
                                     9,
                                     10,
                                     99,
                                     100,
                                     999999999,
                                     1000000000,
                                     1000000001,
                                     4294967295ULL,
                                     4294967296ULL,
                                     9007199254740992ULL,
                                     999999999999999999ULL,
                                     1000000000000000000ULL,
                                     9999999999999999999ULL,
                                     10000000000000000000ULL,
                                     9223372036854775808ULL,
                                     UINT64_MAX};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        // got holds at most 20 digits and a NUL. The returned length is compared with what
        // snprintf reports for the same value.
        char got[21], want[32];
        int n = vx_u64_to_dec(cases[i], got);
        int wn = snprintf(want, sizeof want, "%llu", (unsigned long long) cases[i]);
        check(t, n == wn && strcmp(got, want) == 0, "u64_to_dec %s gave \"%s\" (%d)", want,
              got, n);
    }
    char got[21];
    check(t, vx_u64_to_dec(0, got) == 1 && strcmp(got, "0") == 0, "u64_to_dec(0)");
    check(t, vx_u64_to_dec(UINT64_MAX, got) == 20 &&
                 strcmp(got, "18446744073709551615") == 0,
          "u64_to_dec(2^64 - 1) = \"%s\"", got);

    long bad = 0;
    for (int i = 0; i < 100000; i++) {
        // Shifting by a random 0 to 63 bits spreads the values over every digit count instead of
        // clustering them near 2^64.
        uint64_t v = rng_next(r) >> (rng_next(r) % 64);
        char want[32];
        int wn = snprintf(want, sizeof want, "%llu", (unsigned long long) v);
        if (vx_u64_to_dec(v, got) != wn || strcmp(got, want) != 0)
            bad++;
    }
    check(t, bad == 0, "%ld random u64 values printed wrongly", bad);
}

static void test_magnitude_to_dec(vx_tally *t)
{
    // add_one adds one to the magnitude before printing, and negative puts '-' in front even of
    // zero. So a magnitude m with both flags set prints as -(m + 1).
    static const struct {
        const char *hex;
        int add_one, negative;
        const char *want;
    } cases[] = {
        {"01 00 00 00 00 00 00 00 00", 0, 0, "18446744073709551616"},
        {"01 00 00 00 00 00 00 00 00", 1, 1, "-18446744073709551617"},
        {"ff ff ff ff ff ff ff ff", 0, 0, "18446744073709551615"},
        {"ff ff ff ff ff ff ff ff", 1, 0, "18446744073709551616"},
        {"ff ff ff ff ff ff ff ff", 1, 1, "-18446744073709551616"},
        {"", 0, 0, "0"},
        {"", 1, 1, "-1"},
        {"", 1, 0, "1"},
        {"", 0, 1, "-0"},         /* the sign asked for, even on zero */
        {"00 00 00", 0, 1, "-0"},
        {"00 00 00", 1, 1, "-1"},
        {"00", 0, 0, "0"},
        {"00 00 01", 0, 0, "1"},
        {"ff", 0, 0, "255"},
        {"ff", 1, 0, "256"},
        {"ff ff", 1, 1, "-65536"},
        {"3b 9a ca 00", 0, 0, "1000000000"},          /* 10^9 */
        {"3b 9a c9 ff", 0, 0, "999999999"},
        {"3b 9a c9 ff", 1, 0, "1000000000"},
        {"3b 9a ca 01", 0, 1, "-1000000001"},
        {"0d e0 b6 b3 a7 64 00 00", 0, 0, "1000000000000000000"}, /* 10^18 */
        {"0d e0 b6 b3 a7 63 ff ff", 0, 0, "999999999999999999"},
        {"0d e0 b6 b3 a7 64 00 01", 0, 0, "1000000000000000001"},
        {"0d e0 b6 b3 a7 64 00 00", 1, 1, "-1000000000000000001"},
        {"01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 0, 0,
         "340282366920938463463374607431768211456"},  /* 2^128 */
        {"36 35 c9 ad c5 de a0 00 00", 0, 0, "1000000000000000000000"}, /* 10^21 */
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        unsigned char b[32];
        size_t n = hex_bytes(cases[i].hex, b);
        unsigned char *copy = dup_exact(b, n);
        // An empty magnitude is passed as a null pointer, so the function must not read the
        // pointer when n is zero.
        const char *got =
            vx_magnitude_to_dec(n ? copy : NULL, n, cases[i].add_one, cases[i].negative);
        check(t, got != NULL && strcmp(got, cases[i].want) == 0,
              "magnitude_to_dec [%s] add %d neg %d = \"%s\", want \"%s\"", cases[i].hex,
              cases[i].add_one, cases[i].negative, got ? got : "(null)", cases[i].want);
        /* The input magnitude is left as it was. */
        check(t, n == 0 || memcmp(copy, b, n) == 0, "magnitude_to_dec changed its input [%s]",
              cases[i].hex);
        free(copy);
    }
}

static void test_dec_to_magnitude(vx_tally *t)
{
    static const struct {
        const char *text;
        // Only canonical digit strings are accepted: "0" alone, or a nonzero digit followed by
        // digits. "0" maps to zero bytes, and the magnitude has no leading zero byte.
        const char *hex; /* NULL: refused */
    } cases[] = {
        {"0", ""},
        {"1", "01"},
        {"255", "ff"},
        {"256", "01 00"},
        {"65535", "ff ff"},
        {"999999999", "3b 9a c9 ff"},
        {"1000000000", "3b 9a ca 00"},
        {"18446744073709551615", "ff ff ff ff ff ff ff ff"},
        {"18446744073709551616", "01 00 00 00 00 00 00 00 00"},
        {"340282366920938463463374607431768211456",
         "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"", NULL},
        {"00", NULL},
        {"01", NULL},
        {"000", NULL},
        {"-1", NULL},
        {"+1", NULL},
        {"-0", NULL},
        {"1a", NULL},
        {" 1", NULL},
        {"1 ", NULL},
        {"1.0", NULL},
        {"1e3", NULL},
        {"0x10", NULL},
        {"12/4", NULL},   /* '/' and ':' sit next to the digits */
        {"12:4", NULL},
        {"\xd9\xa1", NULL},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        // 777 is preset so that a refusal can be shown to leave the length untouched.
        size_t len = 777;
        // The copy includes the NUL and is freed before the result is examined. A result that
        // pointed into the input would then be caught by AddressSanitizer.
        char *copy = (char *) dup_exact(cases[i].text, strlen(cases[i].text) + 1);
        unsigned char *got = vx_dec_to_magnitude(copy, &len);
        free(copy);
        if (cases[i].hex) {
            unsigned char want[32];
            size_t wn = hex_bytes(cases[i].hex, want);
            check(t, got != NULL && len == wn && memcmp(got, want, wn) == 0,
                  "dec_to_magnitude \"%s\": %s, length %zu, want [%s]", cases[i].text,
                  got ? "bytes" : "NULL", len, cases[i].hex);
        } else {
            check(t, got == NULL && len == 777,
                  "dec_to_magnitude \"%s\" accepted or touched the length", cases[i].text);
        }
    }
}

/* Values at the 10^9 limb boundaries and at 2^64, in both directions. */
static void test_bigint_boundaries(vx_tally *t)
{
    long bad = 0, n = 0;
    // For k = 1 to 8 the texts are 10^(9k) - 1, 10^(9k) and 10^(9k) + 1. For k = 1 these are
    // "999999999", "1000000000" and "1000000001". The longest is 74 characters, within the 80-byte
    // rows.
    for (int k = 1; k <= 8; k++) {
        /* 10^(9k) - 1, 10^(9k), 10^(9k) + 1 as text */
        char txt[3][80];
        memset(txt[0], '9', (size_t) (9 * k));
        txt[0][9 * k] = '\0';
        txt[1][0] = '1';
        memset(txt[1] + 1, '0', (size_t) (9 * k));
        txt[1][9 * k + 1] = '\0';
        strcpy(txt[2], txt[1]);
        // txt[2] is txt[1] with its last zero changed to '1'.
        txt[2][9 * k] = '1';
        for (int j = 0; j < 3; j++) {
            unsigned char ref[64];
            // ref holds up to 64 bytes, and 10^72 + 1 needs only 30.
            size_t rn = ref_dec_to_mag(txt[j], ref, sizeof ref), len = 0;
            unsigned char *mag = vx_dec_to_magnitude(txt[j], &len);
            n++;
            if (mag == NULL || len != rn || memcmp(mag, ref, rn) != 0) {
                bad++;
                continue;
            }
            const char *back = vx_magnitude_to_dec(mag, len, 0, 0);
            // Each value must also print back to the same text with no flags set.
            if (strcmp(back, txt[j]) != 0) {
                if (bad++ < 5)
                    printf("  %s printed back as %s\n", txt[j], back);
            }
        }
        /* 10^(9k) - 1 plus one prints as 10^(9k). */
        size_t len = 0;
        unsigned char *mag = vx_dec_to_magnitude(txt[0], &len);
        n++;
        // Adding one to all nines must carry into a new leading digit.
        if (mag == NULL || strcmp(vx_magnitude_to_dec(mag, len, 1, 0), txt[1]) != 0)
            bad++;
    }
    // The first two values fit in 8 bytes, and the last two need a ninth.
    static const char *const around64[] = {"18446744073709551614", "18446744073709551615",
                                           "18446744073709551616", "18446744073709551617"};
    for (size_t i = 0; i < 4; i++) {
        size_t len = 0;
        unsigned char *mag = vx_dec_to_magnitude(around64[i], &len);
        n++;
        if (mag == NULL || len != (i < 2 ? 8u : 9u) ||
            strcmp(vx_magnitude_to_dec(mag, len, 0, 0), around64[i]) != 0)
            bad++;
    }
    check(t, bad == 0, "%ld of %ld limb and 2^64 boundary values wrong", bad, n);

    /* All-nines texts fill the accumulator's worst case for every length. */
    bad = 0;
    // Texts of 1 to 1200 nines. 10^1200 needs 3987 bits, which is 499 bytes, so the 600-byte
    // reference buffer always suffices.
    char *nines = (char *) malloc(1201);
    unsigned char *ref = (unsigned char *) malloc(600);
    for (size_t L = 1; L <= 1200; L++) {
        memset(nines, '9', L);
        nines[L] = '\0';
        size_t len = 0;
        unsigned char *mag = vx_dec_to_magnitude(nines, &len);
        size_t rn = ref_dec_to_mag(nines, ref, 600);
        if (mag == NULL || len != rn || memcmp(mag, ref, rn) != 0 ||
            strcmp(vx_magnitude_to_dec(mag, len, 0, 0), nines) != 0) {
            if (bad++ < 5)
                printf("  %zu nines failed\n", L);
        }
    }
    free(ref);
    free(nines);
    check(t, bad == 0, "%ld all-nines lengths failed", bad);

    /* All-FF magnitudes (plus one) fill the limb and text buffers' worst case. */
    bad = 0;
    unsigned char *ff = (unsigned char *) malloc(300);
    unsigned char *inc = (unsigned char *) malloc(302);
    char *want = (char *) malloc(3 * 301 + 3);
    memset(ff, 0xFF, 300);
    for (size_t L = 0; L <= 300; L++) {
        // Magnitudes of 0 to 300 FF bytes plus one make 2^(8L), at most 301 bytes. That fits inc
        // and the 3 * 301 + 3 text buffer.
        size_t in = mag_add_one(ff, L, inc);
        ref_mag_to_dec(inc, in, 1, want);
        unsigned char *exact = dup_exact(ff, L);
        // With both flags the expected text is -(2^(8L)). For L = 0 it is "-1".
        if (strcmp(vx_magnitude_to_dec(exact, L, 1, 1), want) != 0)
            bad++;
        free(exact);
    }
    free(want);
    free(inc);
    free(ff);
    check(t, bad == 0, "%ld all-FF magnitudes printed wrongly", bad);
}

/* Random magnitudes through both conversions against the references. */
static void test_bigint_random(vx_tally *t, vx_rng *r)
{
    long bad = 0, n = 0;
    for (int i = 0; i < 4000; i++) {
        // The first 3000 magnitudes are under 40 bytes, and the last 1000 go up to 299.
        size_t len = rng_below(r, i < 3000 ? 40 : 300);
        unsigned char *mag = (unsigned char *) malloc(len > 0 ? len : 1);
        for (size_t k = 0; k < len; k++)
            mag[k] = (unsigned char) rng_next(r);
        // Every seventh magnitude gets a leading zero byte, and every eleventh becomes all FF so
        // that add_one carries through every byte.
        if (len > 0 && i % 7 == 0)
            mag[0] = 0; /* leading zero bytes */
        if (len > 1 && i % 11 == 0)
            memset(mag, 0xFF, len);
        // Over each four consecutive i, the flags take all four combinations of add_one and
        // negative.
        int add_one = (i / 2) % 2, negative = i % 2;

        unsigned char *ref = (unsigned char *) malloc(len + 1);
        // ref holds the value that should be printed, the magnitude plus one when add_one is set,
        // with rn bytes.
        size_t rn = add_one ? mag_add_one(mag, len, ref) : (memcpy(ref, mag, len), len);
        char *want = (char *) malloc(3 * rn + 3);
        ref_mag_to_dec(ref, rn, negative, want);

        const char *got = vx_magnitude_to_dec(len ? mag : NULL, len, add_one, negative);
        n++;
        if (strcmp(got, want) != 0) {
            if (bad++ < 5)
                printf("  magnitude of %zu bytes: \"%s\", want \"%s\"\n", len, got, want);
        } else {
            /* Back to bytes: the value without its leading zero bytes. */
            const char *digits = got[0] == '-' ? got + 1 : got;
            // The parsed bytes are compared with the value stripped of its leading zero bytes. For
            // a zero value that leaves nothing, so an empty result is expected. 12345 is preset so
            // that an unset length is caught.
            size_t skip = 0, back_len = 12345;
            while (skip < rn && ref[skip] == 0)
                skip++;
            unsigned char *back = vx_dec_to_magnitude(digits, &back_len);
            if (back == NULL || back_len != rn - skip ||
                memcmp(back, ref + skip, rn - skip) != 0) {
                if (bad++ < 5)
                    printf("  \"%s\" did not parse back\n", digits);
            }
        }
        free(want);
        free(ref);
        free(mag);
    }
    check(t, bad == 0, "%ld of %ld random magnitudes failed the round trip", bad, n);

    /* Random canonical decimal texts: bytes match the reference, and print
     * back to the same text. */
    bad = 0;
    char text[401];
    unsigned char ref[200];
    for (int i = 0; i < 3000; i++) {
        // Texts of 1 to 400 digits. The first digit is 1 to 9 so each text is canonical, and 400
        // digits need at most 167 bytes, within ref.
        size_t L = 1 + rng_below(r, 400);
        text[0] = (char) ('1' + rng_below(r, 9));
        for (size_t k = 1; k < L; k++)
            text[k] = (char) ('0' + rng_below(r, 10));
        text[L] = '\0';
        size_t rn = ref_dec_to_mag(text, ref, sizeof ref), len = 0;
        unsigned char *mag = vx_dec_to_magnitude(text, &len);
        if (mag == NULL || len != rn || memcmp(mag, ref, rn) != 0 ||
            strcmp(vx_magnitude_to_dec(mag, len, 0, 0), text) != 0)
            bad++;
    }
    check(t, bad == 0, "%ld random decimal texts failed the round trip", bad);
}

/* ---- head facts ---------------------------------------------------------- */

/* Every initial byte against its major type and additional information, and
 * the RFC 8949 appendix A floats and integers at R's integer bounds. */
static void test_head_facts(vx_tally *t)
{
    for (unsigned b = 0; b < 256; b++) {
        unsigned major = b >> 5, ai = b & 31;
        // The expected answers come from the byte's fields. Integer heads are majors 0 and 1 with
        // a direct or 1-, 2-, 4- or 8-byte argument. Float heads are F9, FA and FB, null heads are
        // F6 and F7, and text heads are major 3 with a definite length.
        int is_int = major <= 1 && ai <= 27;
        int is_float = major == 7 && ai >= 25 && ai <= 27;
        int is_null = b == 0xf6 || b == 0xf7;
        int is_text = major == 3 && ai <= 27;
        // Both sides are negated so that any nonzero answer counts as true.
        check(t, !vx_cbor_is_int_head((uint8_t) b) == !is_int, "int head %02X", b);
        check(t, !vx_cbor_is_float_head((uint8_t) b) == !is_float, "float head %02X", b);
        check(t, !vx_cbor_is_null_head((uint8_t) b) == !is_null, "null head %02X", b);
        check(t, !vx_cbor_is_text_head((uint8_t) b) == !is_text, "text head %02X", b);
    }

    static const struct {
        const char *hex;
        uint64_t bits;
    } floats[] = {
        {"f93c00", 0x3FF0000000000000ULL},               /* 1.0 */
        {"f97bff", 0x40EFFC0000000000ULL},               /* 65504.0 */
        {"f90001", 0x3E70000000000000ULL},               /* 5.960464477539063e-8 */
        {"f9fc00", 0xFFF0000000000000ULL},               /* -Infinity */
        {"fa47c35000", 0x40F86A0000000000ULL},           /* 100000.0 */
        {"fa7f7fffff", 0x47EFFFFFE0000000ULL},           /* 3.4028234663852886e+38 */
        {"fa7f800000", 0x7FF0000000000000ULL},           /* Infinity */
        {"fb3ff199999999999a", 0x3FF199999999999AULL},   /* 1.1 */
        {"fbc010666666666666", 0xC010666666666666ULL},   /* -4.1 */
        {"fb7e37e43c8800759c", 0x7E37E43C8800759CULL},   /* 1.0e+300 */
    };
    for (size_t i = 0; i < sizeof floats / sizeof floats[0]; i++) {
        unsigned char buf[9];
        size_t n = hex_bytes(floats[i].hex, buf);
        // The head and its argument are copied to an exact-size block, so the reader must take the
        // bytes after the head byte and nothing further.
        unsigned char *p = dup_exact(buf, n);
        // Half and single floats must come back widened to the double with the same value,
        // compared bit for bit.
        uint64_t got = dbits(vx_cbor_float_at(p));
        check(t, got == floats[i].bits, "float %s -> %016llx", floats[i].hex,
              (unsigned long long) got);
        free(p);
    }

    /* R's integer: -2147483647 to 2147483647 (-2^31 is NA). */
    static const struct {
        // A negative entry stands for the value -1 - arg. So 2147483647 with negative is -2^31,
        // which R reserves for NA and must not fit, while 2147483646 with negative is -2147483647
        // and does fit.
        uint64_t arg;
        int negative, fits;
    } ints[] = {
        {0, 0, 1},          {0, 1, 1},            {2147483647, 0, 1},
        {2147483648, 0, 0}, {2147483646, 1, 1},   {2147483647, 1, 0},
        {UINT64_MAX, 0, 0}, {UINT64_MAX, 1, 0},
    };
    for (size_t i = 0; i < sizeof ints / sizeof ints[0]; i++) {
        check(t, vx_cbor_int_fits_r(ints[i].arg, ints[i].negative) == ints[i].fits,
              "fits R integer %llu negative %d", (unsigned long long) ints[i].arg,
              ints[i].negative);
        // Builds the same value as an int64. Masking with INT64_MAX keeps the cast in range, and
        // the check below runs only when arg already fit, so the mask changed nothing there.
        int64_t s = ints[i].negative ? -1 - (int64_t) (ints[i].arg & INT64_MAX)
                                     : (int64_t) (ints[i].arg & INT64_MAX);
        if (ints[i].arg <= INT64_MAX)
            check(t, vx_int64_fits_r(s) == ints[i].fits, "fits R integer %lld",
                  (long long) s);
    }
    check(t, !vx_int64_fits_r(INT64_MIN) && !vx_int64_fits_r(INT64_MAX),
          "fits R integer at the int64 ends");
}

int main(void)
{
    vx_tally t = {0, 0};
    // A fixed nonzero seed makes every run draw the same numbers. The randomized tests share this
    // generator in call order, so reordering or changing one of them changes the inputs of every
    // randomized test after it.
    vx_rng r = {0x9E3779B97F4A7C15ULL};

    test_full_date(&t);
    test_rfc3339(&t);
    test_date_text_ok(&t);
    test_format_full_date(&t);
    test_date_round_trip(&t);

    test_utf8_cases(&t);
    test_utf8_code_points(&t);
    test_utf8_exhaustive(&t);
    test_utf8_ascii_runs(&t);
    test_utf8_random(&t, &r);

    test_half_cases(&t);
    test_half_exhaustive(&t);
    test_half_random(&t, &r);
    test_head_facts(&t);

    test_u64_to_dec(&t, &r);
    test_magnitude_to_dec(&t);
    test_dec_to_magnitude(&t);
    test_bigint_boundaries(&t);
    test_bigint_random(&t, &r);

    printf("%ld passed, %ld failed\n", t.passed, t.failed);
    // The exit status is nonzero when any check failed, so a build target that runs the tests can
    // detect failure.
    return t.failed == 0 ? 0 : 1;
}
