/*
 * Date text of tags 0 and 1004: a strict subset of RFC 3339.
 *
 *   full-date   YYYY-MM-DD                      (years 0000 to 9999)
 *   date-time   full-date T hh:mm:ss[.f+] zone   zone = Z | +hh:mm | -hh:mm
 *
 * "t" and "z" may be lower case; nothing else varies.  Days count from
 * 1970-01-01 in the proleptic Gregorian calendar.  The parsers read the
 * bytes directly (no locale, no platform date functions, no allocation).
 */
#include "codecs/codecs.h"

static int vx_digit(char c)
{
    return c >= '0' && c <= '9';
}

/* Two ASCII digits at text[i], i + 1 (the caller checked the length). */
static int vx_two_digits(const char *text, size_t i, int *value)
{
    if (!vx_digit(text[i]) || !vx_digit(text[i + 1]))
        return 0;
    *value = (text[i] - '0') * 10 + (text[i + 1] - '0');
    return 1;
}

static int vx_leap_year(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

static int vx_month_length(int y, int m)
{
    static const unsigned char len[12] = {31, 28, 31, 30, 31, 30,
                                          31, 31, 30, 31, 30, 31};
    if (m == 2 && vx_leap_year(y))
        return 29;
    return len[m - 1];
}

/* Reads YYYY-MM-DD at the start of the text.  Returns 1 with the fields and
 * the position after the date (always 10), 0 when the text does not start
 * with a valid date. */
static int vx_parse_date_part(const char *text, size_t len, int *year,
                              int *month, int *day, size_t *end)
{
    int hi, lo, m, d;

    if (len < 10)
        return 0;
    if (!vx_two_digits(text, 0, &hi) || !vx_two_digits(text, 2, &lo))
        return 0;
    if (text[4] != '-' || !vx_two_digits(text, 5, &m) || m < 1 || m > 12)
        return 0;
    if (text[7] != '-' || !vx_two_digits(text, 8, &d))
        return 0;
    if (d < 1 || d > vx_month_length(hi * 100 + lo, m))
        return 0;
    *year = hi * 100 + lo;
    *month = m;
    *day = d;
    *end = 10;
    return 1;
}

/* Days since 1970-01-01 of a proleptic Gregorian date, counted in 400-year
 * eras of 146097 days that start on March 1 (so the leap day ends a year). */
static long vx_days_from_civil(int year, int month, int day)
{
    long y = month <= 2 ? year - 1 : year;
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;                         /* 0..399 */
    long mp = month > 2 ? month - 3 : month + 9;      /* March = 0 */
    long doy = (153 * mp + 2) / 5 + day - 1;          /* 0..365 */
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy; /* 0..146096 */
    return era * 146097 + doe - 719468;
}

int vx_parse_full_date(const char *text, size_t len, double *days)
{
    int y, m, d;
    size_t pos;

    if (!vx_parse_date_part(text, len, &y, &m, &d, &pos) || pos != len)
        return 1;
    *days = (double) vx_days_from_civil(y, m, d);
    return 0;
}

int vx_parse_rfc3339(const char *text, size_t len, double *seconds)
{
    int y, m, d, hour, minute, second, zh, zm;
    long offset = 0;
    double fraction = 0.0;
    size_t i;

    if (!vx_parse_date_part(text, len, &y, &m, &d, &i))
        return 1;

    /* "T" hh ":" mm ":" ss: nine bytes, all required. */
    if (len - i < 9 || (text[i] != 'T' && text[i] != 't'))
        return 1;
    if (!vx_two_digits(text, i + 1, &hour) || hour > 23 || text[i + 3] != ':')
        return 1;
    if (!vx_two_digits(text, i + 4, &minute) || minute > 59 ||
        text[i + 6] != ':')
        return 1;
    if (!vx_two_digits(text, i + 7, &second) || second > 60)
        return 1;
    i += 9;

    if (i < len && text[i] == '.') {
        double scale = 0.1;
        size_t first = ++i;
        while (i < len && vx_digit(text[i])) {
            fraction += (text[i] - '0') * scale;
            scale /= 10;
            i++;
        }
        if (i == first)
            return 1;
    }

    if (i >= len)
        return 1;
    if (text[i] == 'Z' || text[i] == 'z') {
        i++;
    } else if (text[i] == '+' || text[i] == '-') {
        if (len - i < 6)
            return 1;
        if (!vx_two_digits(text, i + 1, &zh) || zh > 23 || text[i + 3] != ':')
            return 1;
        if (!vx_two_digits(text, i + 4, &zm) || zm > 59)
            return 1;
        offset = zh * 3600L + zm * 60L;
        if (text[i] == '-')
            offset = -offset;
        i += 6;
    } else {
        return 1;
    }
    if (i != len)
        return 1;

    *seconds = (double) (hour * 3600L + minute * 60L + second) +
               (double) vx_days_from_civil(y, m, d) * 86400.0 -
               (double) offset + fraction;
    return 0;
}

int vx_date_text_ok(uint64_t tag, const char *text, size_t len)
{
    double ignored;
    if (tag != 0) {
        /* proven only: the day count is left to whoever converts it */
        int y, m, d;
        size_t pos;
        return vx_parse_date_part(text, len, &y, &m, &d, &pos) && pos == len;
    }
    return vx_parse_rfc3339(text, len, &ignored) == 0;
}

/* Inverse of vx_days_from_civil. */
int vx_format_full_date(double days, char *buf)
{
    long z, era, doe, yoe, doy, mp, day, month, year;

    if (!(days > -1e9 && days < 1e9))   /* also refuses NaN */
        return 1;
    z = (long) (int) days + 719468;
    era = (z >= 0 ? z : z - 146096) / 146097;
    doe = z - era * 146097;                                      /* 0..146096 */
    yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; /* 0..399 */
    doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               /* 0..365 */
    mp = (5 * doy + 2) / 153;                                    /* 0..11 */
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 0 || year > 9999)
        return 1;

    buf[0] = (char) ('0' + year / 1000);
    buf[1] = (char) ('0' + year / 100 % 10);
    buf[2] = (char) ('0' + year / 10 % 10);
    buf[3] = (char) ('0' + year % 10);
    buf[4] = '-';
    buf[5] = (char) ('0' + month / 10);
    buf[6] = (char) ('0' + month % 10);
    buf[7] = '-';
    buf[8] = (char) ('0' + day / 10);
    buf[9] = (char) ('0' + day % 10);
    buf[10] = '\0';
    return 0;
}
