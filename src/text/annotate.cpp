/* The annotated hex dump: one row per head, per 16 bytes of string content
 * and per break byte, each with its offset, its bytes in hex indented by
 * nesting depth, and a short description. The rows are made by reading the
 * bytes directly; the validating walk has already proved every head well
 * formed, every length inside the input and every indefinite item closed. */
#include "text/text.h"

#include "checker/check.h"
#include "codecs/codecs.h"

/* The dump is made twice: once measuring (counting rows and characters
 * only), then, when it is within the limit, filling blocks of exactly the
 * right size. */
typedef struct vx_annot {
    const uint8_t *data;
    vx_text hex;
    vx_text desc;
    int measuring;
    uint64_t n_rows;
    int extended_tags;       /* tag rows name the extension tags */
    double *offsets;      /* filling: the offset of each row */
    uint16_t *lens;       /* filling: hex and description length of each row */
    uint64_t hex_mark;    /* text lengths where the current row began */
    uint64_t desc_mark;
} vx_annot;

/* Rows deeper than this are indented like it. */
#define VX_ANNOT_MAX_INDENT 16
/* Bytes of string content per row, and at most this many in a preview. */
#define VX_ANNOT_ROW_BYTES 16
#define VX_ANNOT_PREVIEW 32

static const char vx_annot_hex_digits[] = "0123456789abcdef";

static void vx_annot_close_row(vx_annot *a)
{
    if (a->n_rows && !a->measuring)
        a->lens[2 * (a->n_rows - 1) + 1] = (uint16_t) (a->desc.len - a->desc_mark);
}

static void vx_annot_begin_row(vx_annot *a, uint64_t offset, uint64_t n_bytes, int depth)
{
    vx_annot_close_row(a);
    if (a->n_rows && (a->n_rows & 0xffff) == 0)
        R_CheckUserInterrupt();

    int indent = depth < VX_ANNOT_MAX_INDENT ? depth : VX_ANNOT_MAX_INDENT;
    vx_text_reserve(&a->hex, 2 * (uint64_t) indent + 3 * n_bytes);
    a->hex_mark = a->hex.len;
    char *p = a->hex.data + a->hex.len;
    for (int i = 0; i < 2 * indent; i++)
        *p++ = ' ';
    const uint8_t *b = a->data + offset;
    for (uint64_t i = 0; i < n_bytes; i++) {
        if (i)
            *p++ = ' ';
        *p++ = vx_annot_hex_digits[b[i] >> 4];
        *p++ = vx_annot_hex_digits[b[i] & 0xF];
    }
    a->hex.len = (uint64_t) (p - a->hex.data);
    a->hex.data[a->hex.len] = '\0';

    if (!a->measuring) {
        a->offsets[a->n_rows] = (double) offset;
        a->lens[2 * a->n_rows] = (uint16_t) (a->hex.len - a->hex_mark);
    }
    a->desc_mark = a->desc.len;
    a->n_rows++;
}

/* Reads the head at p: its length in bytes and its argument (0 for an
 * indefinite length or a break). */
/* "name(" decimal ")" */
static void vx_annot_desc_count(vx_annot *a, const char *name, uint64_t v)
{
    vx_text_append_str(&a->desc, name);
    vx_text_append_char(&a->desc, '(');
    vx_text_append_u64(&a->desc, v);
    vx_text_append_char(&a->desc, ')');
}

static void vx_annot_desc_float(vx_annot *a, const char *label, double v)
{
    vx_text_append_str(&a->desc, label);
    vx_text_append_double(&a->desc, v);
}

/* Content rows of a definite string of `len` bytes starting at c. */
static void vx_annot_content(vx_annot *a, uint64_t c, uint64_t len, int is_text, int depth)
{
    for (uint64_t done = 0; done < len; done += VX_ANNOT_ROW_BYTES) {
        uint64_t n = len - done < VX_ANNOT_ROW_BYTES ? len - done : VX_ANNOT_ROW_BYTES;
        vx_annot_begin_row(a, c + done, n, depth);
        if (done)
            continue;
        uint64_t m = len;
        if (len > VX_ANNOT_PREVIEW) {
            m = VX_ANNOT_PREVIEW;
            /* End the preview of a text on a character boundary. */
            while (is_text && m > 0 && (a->data[c + m] & 0xC0) == 0x80)
                m--;
        }
        vx_text_append_literal(&a->desc, is_text, a->data + c, (size_t) m);
        if (m < len)
            vx_text_append(&a->desc, "...", 3);
    }
}

static uint64_t vx_annot_walk(vx_annot *a, uint64_t p, int depth)
{
    static const char *const names[] = {"unsigned", "negative", "bytes", "text",
                                        "array", "map", "tag"};
    const uint8_t *b = a->data + p;
    int major;
    uint64_t arg;
    uint64_t head_len = vx_cbor_read_head(b, &major, &arg);
    int indefinite = (b[0] & 0x1F) == 31;
    vx_annot_begin_row(a, p, head_len, depth);
    uint64_t q = p + head_len;

    switch (major) {
    case 0:
        vx_annot_desc_count(a, names[0], arg);
        return q;
    case 1:
        vx_text_append(&a->desc, "negative(-", 10);
        if (arg == UINT64_MAX)
            vx_text_append_str(&a->desc, "18446744073709551616");
        else
            vx_text_append_u64(&a->desc, arg + 1);
        vx_text_append_char(&a->desc, ')');
        return q;
    case 2:
    case 3:
    case 4:
    case 5:
        if (indefinite) {
            vx_text_append_str(&a->desc, names[major]);
            vx_text_append(&a->desc, "(*)", 3);
            while (a->data[q] != 0xFF)
                q = vx_annot_walk(a, q, depth + 1);
            vx_annot_begin_row(a, q, 1, depth);
            vx_text_append(&a->desc, "break", 5);
            return q + 1;
        }
        vx_annot_desc_count(a, names[major], arg);
        if (major <= 3) {
            vx_annot_content(a, q, arg, major == 3, depth + 1);
            return q + arg;
        }
        /* A map of n pairs holds 2n items; the walk proved n fits the input. */
        for (uint64_t i = 0, n = major == 5 ? 2 * arg : arg; i < n; i++)
            q = vx_annot_walk(a, q, depth + 1);
        return q;
    case 6:
        vx_annot_desc_count(a, names[6], arg);
        if (a->extended_tags && vx_tag_meaning_of(arg) != VX_MEANING_NONE) {
            vx_text_append_char(&a->desc, ' ');
            vx_text_append_str(&a->desc, vx_tag_name_of(arg));
        }
        return vx_annot_walk(a, q, depth + 1);
    default:
        break;
    }

    switch (b[0] & 0x1F) {
    case 25:
        vx_annot_desc_float(a, "float16 ", vx_half_to_double((unsigned) arg));
        return q;
    case 26: {
        uint32_t bits = (uint32_t) arg;
        float f;
        memcpy(&f, &bits, sizeof f);
        vx_annot_desc_float(a, "float32 ", (double) f);
        return q;
    }
    case 27: {
        double d;
        memcpy(&d, &arg, sizeof d);
        vx_annot_desc_float(a, "float64 ", d);
        return q;
    }
    default:
        break;
    }
    switch (arg) {
    case 20:
        vx_text_append(&a->desc, "false", 5);
        break;
    case 21:
        vx_text_append(&a->desc, "true", 4);
        break;
    case 22:
        vx_text_append(&a->desc, "null", 4);
        break;
    case 23:
        vx_text_append(&a->desc, "undefined", 9);
        break;
    default:
        vx_annot_desc_count(a, "simple", arg);
        break;
    }
    return q;
}

/* One column of slices: the hex texts (which 0) or the descriptions. */
static SEXP vx_annot_column(const vx_annot *a, int which)
{
    SEXP col = PROTECT(Rf_allocVector(STRSXP, (R_xlen_t) a->n_rows));
    const vx_text *t = which == 0 ? &a->hex : &a->desc;
    uint64_t start = 0;
    for (uint64_t i = 0; i < a->n_rows; i++) {
        uint64_t len = a->lens[2 * i + which];
        SET_STRING_ELT(col, (R_xlen_t) i,
                       Rf_mkCharLenCE(t->data + start, (int) len, CE_UTF8));
        start += len;
    }
    UNPROTECT(1);
    return col;
}

static void vx_annot_run(vx_annot *a, uint64_t len)
{
    a->n_rows = 0;
    for (uint64_t p = 0; p < len;)
        p = vx_annot_walk(a, p, 0);
    vx_annot_close_row(a);
}

static SEXP vx_annotate_run(const char *routine, int extended, SEXP x, SEXP options,
                            SEXP max_items)
{
    vx_check_options opt;
    uint64_t max_chars;
    vx_text_routine_options(routine, extended, x, options, max_items, &opt, &max_chars);

    int nprot = 0;
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    ++nprot;
    vx_plan plan;
    if (vx_check_into(out, x, &opt, &plan)) {
        UNPROTECT(nprot);
        return out;
    }
    const uint8_t *data = RAW(x);
    uint64_t len = (uint64_t) XLENGTH(x);

    vx_annot a;
    a.data = data;
    a.extended_tags = opt.extended_tags;
    a.measuring = 1;
    vx_text_init_measuring(&a.hex);
    vx_text_init_measuring(&a.desc);
    vx_annot_run(&a, len);
    uint64_t hex_size = a.hex.dropped + a.hex.len;
    uint64_t desc_size = a.desc.dropped + a.desc.len;
    if (hex_size + desc_size > max_chars) {
        vx_text_size_fault(out, hex_size + desc_size, a.n_rows, max_chars);
        UNPROTECT(1);
        return out;
    }

    const char *names[] = {"offset", "hex", "desc", ""};
    SEXP table = PROTECT(Rf_mkNamed(VECSXP, names));
    ++nprot;
    SEXP offsets = Rf_allocVector(REALSXP, (R_xlen_t) a.n_rows);
    SET_VECTOR_ELT(table, 0, offsets);
    a.measuring = 0;
    a.offsets = REAL(offsets);
    a.lens = (uint16_t *) R_alloc((size_t) (2 * a.n_rows + 1), sizeof(uint16_t));
    vx_text_init_size(&a.hex, hex_size);
    vx_text_init_size(&a.desc, desc_size);
    vx_annot_run(&a, len);
    SET_VECTOR_ELT(table, 1, vx_annot_column(&a, 0));
    SET_VECTOR_ELT(table, 2, vx_annot_column(&a, 1));
    SET_VECTOR_ELT(out, 1, table);
    UNPROTECT(nprot);
    return out;
}

extern "C" SEXP vexlin_annotate(SEXP x, SEXP options, SEXP max_items)
{
    return vx_annotate_run("vexlin_annotate", 0, x, options, max_items);
}

/* With the extension tags and a limit on the dump's text. */
extern "C" SEXP vexlin_annotate_ext(SEXP x, SEXP options, SEXP max_items)
{
    return vx_annotate_run("vexlin_annotate_ext", 1, x, options, max_items);
}
