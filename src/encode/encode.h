/* The encoder: R values to CBOR bytes in preferred serialization, with map
 * keys in bytewise order of their encodings, definite lengths only.
 *
 *   bytes.cpp    the output block and its owner (encode/bytes.h)
 *   encoder.cpp  the routine and its faults
 *   writers.cpp  heads, numbers, floats, text, dates, typed arrays, self-test
 *   atomic.cpp   atomic vectors, their elements and classed scalars
 *   value.cpp    as_cbor dispatch, marker checks, lists, dimensioned arrays
 *   tags.cpp     cbor_tag objects and the content rules of known tags
 *   maps.cpp     maps, key order, cbor_map objects and data frames
 *
 * Every byte goes through vx_enc_append. Faults never return: they unwind
 * the call through R, and the output block is then freed by the finalizer
 * of the external pointer that owns it. */
#ifndef VEXLIN_ENCODE_H
#define VEXLIN_ENCODE_H

#include "encode/bytes.h"

/* One map key: name keys hold the UTF-8 text without its head, encoded keys
 * their complete encoding. */
typedef struct vx_key_entry {
    const uint8_t *bytes;
    uint64_t length;
    int64_t index;     /* position of the value */
} vx_key_entry;

/* State of one encoding call. Map keys are encoded by short-lived copies
 * that share everything but the output block. */
typedef struct vx_encoder {
    vx_bytes out;             /* the output block */
    int32_t max_depth;
    int32_t unbox_scalars;
    int32_t typed_arrays;
    int32_t sort_keys;        /* 0: map entries keep R's order of names */
    int32_t dataframe;        /* a vx_dataframe_layout */
    int32_t matrix;           /* a vx_matrix_layout */
    int32_t *dimnames_warned; /* shared with sub-encoders: warn once per call */
    int32_t *row_names_warned; /* the same for a data frame's row names */
    int32_t profile;          /* a vx_profile */
    SEXP last;                /* the value the output ends with, when the output
                                 is written for one value alone; else NULL */
    vx_key_entry **scratch;   /* per nesting level, the map encoder's key table */
    int64_t *scratch_cap;
    int32_t *scratch_top;     /* deepest level whose key table is live */
    SEXP env;
} vx_encoder;

/* What an element of an atomic vector is written as, decided once per
 * vector from its type and class. */
typedef enum vx_elem_kind {
    VX_EL_LOGICAL,
    VX_EL_UNDEFINED,
    VX_EL_INT,
    VX_EL_INT_TIME,
    VX_EL_INT_DATE,
    VX_EL_FACTOR,
    VX_EL_SIMPLE,
    VX_EL_DOUBLE,
    VX_EL_DOUBLE_TIME,
    VX_EL_DOUBLE_DATE,
    VX_EL_INT64,
    VX_EL_INT_SECONDS,
    VX_EL_DOUBLE_SECONDS,
    VX_EL_TEXT,
    VX_EL_BIGINT,
    VX_EL_NONE
} vx_elem_kind;

/* The classes the encoder reads, as bits: those it writes itself (in the
 * order of vx_native_classes in value.cpp), AsIs, and any other. */
enum {
    VX_CLASS_POSIXCT = 1u << 0,
    VX_CLASS_DATE = 1u << 1,
    VX_CLASS_FACTOR = 1u << 2,
    VX_CLASS_SIMPLE = 1u << 3,
    VX_CLASS_BIGINT = 1u << 4,
    VX_CLASS_TAG = 1u << 5,
    VX_CLASS_MAP = 1u << 6,
    VX_CLASS_DATA_FRAME = 1u << 7,
    VX_CLASS_POSIXLT = 1u << 8,
    VX_CLASS_INT64 = 1u << 9,
    VX_CLASS_DIFFTIME = 1u << 10,
    VX_CLASS_UNDEFINED = 1u << 11,
    VX_CLASS_EMBEDDED = 1u << 12,
    VX_CLASS_NATIVE = (1u << 13) - 1,
    VX_CLASS_ASIS = 1u << 13,
    VX_CLASS_OTHER = 1u << 14
};

/* Element kind plus what the factor writer needs, for a whole vector. */
typedef struct vx_elem_plan {
    vx_elem_kind kind;
    SEXP levels;              /* factor levels (not protected: held by the vector) */
    double seconds;           /* difftime: seconds per unit; NaN for unknown units */
} vx_elem_plan;

/* ---- encoder.cpp ---- */

/* The output block's writers (encode/bytes.h), for the encoder. */
static inline int vx_enc_reserve(vx_encoder *enc, uint64_t n)
{
    return vx_bytes_reserve(&enc->out, n);
}
/* Outputs at least this long are written in the result vector when their
 * length is known ahead (vx_enc_reserve_last); shorter ones are copied. */
enum { VX_ENC_IN_PLACE_MIN = 1 << 16 };
/* Room for n more bytes, as vx_enc_reserve; when x is the value the output
 * ends with and the n bytes finish it, the block moves into a raw vector of
 * the whole output's size first, to be cut to its length at the end. */
static inline int vx_enc_reserve_last(vx_encoder *enc, SEXP x, uint64_t n)
{
    if (x == enc->last && enc->out.len + n >= VX_ENC_IN_PLACE_MIN)
        vx_bytes_into_vector(&enc->out, enc->out.len + n);
    return enc->out.cap - enc->out.len >= n || vx_bytes_reserve(&enc->out, n);
}
static inline void vx_enc_append(vx_encoder *enc, const void *bytes, uint64_t n)
{
    vx_bytes_append(&enc->out, bytes, n);
}
static inline void vx_enc_byte(vx_encoder *enc, uint8_t b)
{
    vx_bytes_byte(&enc->out, b);
}
static inline void vx_enc_float(vx_encoder *enc, double x)
{
    vx_bytes_float(&enc->out, x);
}

[[noreturn]] void vx_enc_fail(const vx_encoder *enc, vx_status status,
                              const char *detail);
[[noreturn]] void vx_enc_fail_depth(const vx_encoder *enc);
static inline void vx_enc_depth_test(const vx_encoder *enc, int depth)
{
    if (depth > enc->max_depth)
        vx_enc_fail_depth(enc);
}
/* Detail texts shared by several parts. */
extern const char vx_msg_posixlt[];
extern const char vx_msg_names[];
extern const char vx_msg_complex[];
extern const char vx_msg_too_long[];

/* ---- writers.cpp ---- */

void vx_enc_head(vx_encoder *enc, int major, uint64_t arg);
/* A number that the encoder's profile may write as an integer (dates, times,
 * and doubles unless the profile keeps floats floats). */
void vx_enc_number(vx_encoder *enc, double x);
/* A double element: a float under the cde profile, else vx_enc_number. */
void vx_enc_double(vx_encoder *enc, double x);
/* The number written into out (at least 9 bytes), as vx_enc_number writes
 * it; returns its length. (The float: vx_enc_float_bytes.) */
int vx_enc_number_bytes(int profile, uint8_t *out, double x);
/* A double element into out, which has room for 9 bytes: what
 * vx_enc_double_bytes writes, with the common values (whole numbers below
 * 2^52 in magnitude, and doubles that neither a half nor a single holds)
 * settled from the bits in line and the rest left to the writers above. */
static inline int vx_enc_double_into(int profile, uint8_t *out, double x)
{
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    unsigned e = (unsigned) (bits >> 52) & 0x7FF;
    if (profile != VX_PROFILE_CDE) {
        if (e >= 1023 && e < 1075) {
            /* 1 <= |x| < 2^52: whole when no fraction bit is below the point. */
            unsigned below = 1075 - e;
            uint64_t m = (bits & UINT64_C(0xFFFFFFFFFFFFF)) | (UINT64_C(1) << 52);
            if ((m & ((UINT64_C(1) << below) - 1)) == 0) {
                uint64_t mag = m >> below;
                return (int) (bits >> 63 ? vx_cbor_store_head(out, VX_MT_NINT, mag - 1)
                                         : vx_cbor_store_head(out, VX_MT_UINT, mag));
            }
        } else if (e >= 1023 || (bits << 1) == 0) {
            /* Zeros, large and non-finite values. */
            return vx_enc_number_bytes(profile, out, x);
        }
    }
    /* A double using any of the low 29 fraction bits is neither a half nor
     * a single; the all-ones exponent (NaN) goes to the full writer. */
    if ((bits & 0x1FFFFFFFu) != 0) {
        if (e != 0x7FF) {
            out[0] = 0xFB;
            vx_cbor_put_be64(out + 1, bits);
            return 9;
        }
    } else if ((bits & UINT64_C(0x3FFFFFFFFFF)) != 0 && e >= 1023 - 126 && e <= 1023 + 127) {
        /* Too many fraction bits for a half, and a normal single: the
         * single holds it exactly. */
        float f = (float) x;
        uint32_t single;
        memcpy(&single, &f, sizeof single);
        out[0] = 0xFA;
        vx_cbor_put_be32(out + 1, single);
        return 5;
    }
    return vx_enc_float_bytes(out, x);
}
/* 1 for the bits of a double that every profile writes as 0xFB and its
 * eight bytes: below 2^24 in magnitude, so that any of its low 29 fraction
 * bits lies below the point (no integer), and using one of them (no half,
 * no single). Most doubles that are not whole are such; NaNs never are. */
static inline unsigned vx_enc_is_wide_double(uint64_t bits)
{
    return ((bits & 0x1FFFFFFFu) != 0) & (((bits << 1) >> 53) < 1023 + 24);
}
/* R's NA among the doubles, from the bits: a NaN whose low word is 1954. */
static inline int vx_enc_is_na_real(double x)
{
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    return (bits & UINT64_C(0x7FF0000000000000)) == UINT64_C(0x7FF0000000000000) &&
           (uint32_t) bits == 1954;
}
static inline int vx_enc_double_bytes(const vx_encoder *enc, uint8_t *out, double x)
{
    return vx_enc_double_into(enc->profile, out, x);
}
void vx_enc_int(vx_encoder *enc, int v);
void vx_enc_text(vx_encoder *enc, SEXP s);
/* The UTF-8 bytes of a string for a text item or a name key; faults on
 * strings marked as bytes and on invalid UTF-8 with the given detail. The
 * text may be a transient translation. */
const char *vx_enc_utf8(const vx_encoder *enc, SEXP s, size_t *len,
                        const char *invalid_detail);
void vx_enc_date(vx_encoder *enc, double days, int depth);
void vx_enc_time(vx_encoder *enc, double seconds, int depth);
void vx_enc_typed_array(vx_encoder *enc, SEXP x, int depth);

/* ---- atomic.cpp ---- */

/* `classes`: vx_enc_classes(x). */
void vx_enc_atomic(vx_encoder *enc, SEXP x, int depth, unsigned classes);
/* A double vector of class integer64: 64-bit integers stored bit for bit. */
int vx_enc_is_int64(SEXP x);
void vx_enc_int64(vx_encoder *enc, int64_t v);
int vx_enc_typed_ok(SEXP x);
void vx_enc_elem_plan(SEXP x, vx_elem_plan *plan);
void vx_enc_elem_plan_classes(SEXP x, unsigned classes, vx_elem_plan *plan);
void vx_enc_element_planned(vx_encoder *enc, SEXP x, const vx_elem_plan *plan,
                            R_xlen_t i, int depth);
void vx_enc_element(vx_encoder *enc, SEXP x, R_xlen_t i, int depth);
/* Array head and every element of an atomic vector, elements at `depth`. */
void vx_enc_elements(vx_encoder *enc, SEXP x, int depth);

/* ---- value.cpp ---- */

void vx_enc_value(vx_encoder *enc, SEXP x, int depth, int dispatch);
/* The VX_CLASS_ bits of the classes x inherits from (0 for no class). */
unsigned vx_enc_classes(SEXP x);
int vx_enc_needs_dispatch(SEXP x);
SEXP vx_enc_call_as_cbor(SEXP env, SEXP x);
void vx_enc_check_marker(const vx_encoder *enc, SEXP x, unsigned classes);
void vx_enc_dim_array(vx_encoder *enc, SEXP x, int depth);
/* A list as an array at `depth`, its elements one deeper. */
void vx_enc_list_array(vx_encoder *enc, SEXP x, int depth);
/* Writes an atomic vector or list with a `dim` attribute in the shape the
 * encoder's options ask for; returns 0, having written nothing, when the
 * object is to be written as a plain vector or list. */
int vx_enc_shaped_array(vx_encoder *enc, SEXP x, int depth);

/* ---- tags.cpp ---- */

void vx_enc_tag(vx_encoder *enc, SEXP x, int depth);

/* ---- stringref.cpp ---- */

/* Writes the finished encoding `in` (whole items, nested at most max_depth
 * deep) to `out` with string references; returns how many it used. */
uint64_t vx_enc_string_refs(vx_encoder *out, const uint8_t *in, uint64_t len, int max_depth);

/* ---- maps.cpp ---- */

void vx_enc_map(vx_encoder *enc, SEXP keys, SEXP names, SEXP values, R_xlen_t n,
                int entry_depth);
int vx_enc_names_ok(const vx_encoder *enc, SEXP names, R_xlen_t n);
void vx_enc_cbor_map(vx_encoder *enc, SEXP x, int depth);
void vx_enc_data_frame(vx_encoder *enc, SEXP x, int depth);
/* The rows of a data frame; with `as_items`, as top-level items each led by
 * `prefix`, with no array around them. */
void vx_enc_frame_rows(vx_encoder *enc, SEXP x, int depth, const uint8_t *prefix,
                       uint64_t prefix_len, int as_items);

#endif
