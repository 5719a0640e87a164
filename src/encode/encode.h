/* The encoder: R values to CBOR bytes in preferred serialization, with map
 * keys in bytewise order of their encodings, definite lengths only.
 *
 *   encoder.cpp  the routine, the output block and its owner, faults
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

#include "boundary/boundary.h"

#include <string.h>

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
    uint8_t *buf;             /* output block (realloc); NULL before the first byte */
    uint64_t len;
    uint64_t cap;
    SEXP owner;               /* external pointer holding buf; R_NilValue: fixed block */
    int32_t max_depth;
    int32_t unbox_scalars;
    int32_t typed_arrays;
    int32_t sort_keys;        /* 0: map entries keep R's order of names */
    int32_t dataframe;        /* a vx_dataframe_layout */
    int32_t matrix;           /* a vx_matrix_layout */
    int32_t *dimnames_warned; /* shared with sub-encoders: warn once per call */
    int32_t *row_names_warned; /* the same for a data frame's row names */
    int32_t profile;          /* a vx_profile */
    SEXP call;
    vx_key_entry **scratch;   /* per nesting level, the map encoder's key table */
    int64_t *scratch_cap;
    int32_t *scratch_top;     /* deepest level whose key table is live */
    SEXP env;
} vx_encoder;

/* Major types. */
enum {
    VX_MT_UINT = 0,
    VX_MT_NINT = 1,
    VX_MT_BYTES = 2,
    VX_MT_TEXT = 3,
    VX_MT_ARRAY = 4,
    VX_MT_MAP = 5,
    VX_MT_TAG = 6,
    VX_MT_SIMPLE = 7
};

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

/* Element kind plus what the factor writer needs, for a whole vector. */
typedef struct vx_elem_plan {
    vx_elem_kind kind;
    SEXP levels;              /* factor levels (not protected: held by the vector) */
    double seconds;           /* difftime: seconds per unit; NaN for unknown units */
} vx_elem_plan;

/* ---- encoder.cpp ---- */

/* Makes room for n more bytes: grows a block owned by an external pointer,
 * faulting when it cannot. Returns 0 only for a fixed block without room. */
int vx_enc_reserve(vx_encoder *enc, uint64_t n);

/* Appends n bytes; every byte of the encoder is written through here. */
static inline void vx_enc_append(vx_encoder *enc, const void *bytes, uint64_t n)
{
    if (enc->cap - enc->len < n && !vx_enc_reserve(enc, n)) {
        enc->len += n;   /* a fixed block overflowed: counted, not written */
        return;
    }
    if (n != 0)
        memcpy(enc->buf + enc->len, bytes, (size_t) n);
    enc->len += n;
}

void vx_enc_release(SEXP ptr);
/* A fresh external pointer for an output block (unprotected: the caller
 * protects it at once). */
SEXP vx_enc_new_owner(void);
/* Frees the block owned by enc and empties it. */
void vx_enc_free_block(vx_encoder *enc);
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
/* Writes the head of major type `major` into out (at least 9 bytes) and
 * returns its length. */
static inline int vx_enc_head_bytes(uint8_t *out, int major, uint64_t arg)
{
    return (int) vx_cbor_write_head(out, major, arg, vx_cbor_arg_size(arg));
}
void vx_enc_byte(vx_encoder *enc, uint8_t b);
void vx_enc_float(vx_encoder *enc, double x);
/* A number that the encoder's profile may write as an integer (dates, times,
 * and doubles unless the profile keeps floats floats). */
void vx_enc_number(vx_encoder *enc, double x);
/* A double element: a float under the cde profile, else vx_enc_number. */
void vx_enc_double(vx_encoder *enc, double x);
/* The float, number or double element written into out (at least 9 bytes);
 * return its length. */
int vx_enc_float_bytes(uint8_t *out, double x);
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

void vx_enc_atomic(vx_encoder *enc, SEXP x, int depth);
/* A double vector of class integer64: 64-bit integers stored bit for bit. */
int vx_enc_is_int64(SEXP x);
void vx_enc_int64(vx_encoder *enc, int64_t v);
int vx_enc_typed_ok(SEXP x);
void vx_enc_elem_plan(SEXP x, vx_elem_plan *plan);
void vx_enc_element_planned(vx_encoder *enc, SEXP x, const vx_elem_plan *plan,
                            R_xlen_t i, int depth);
void vx_enc_element(vx_encoder *enc, SEXP x, R_xlen_t i, int depth);
/* Array head and every element of an atomic vector, elements at `depth`. */
void vx_enc_elements(vx_encoder *enc, SEXP x, int depth);

/* ---- value.cpp ---- */

void vx_enc_value(vx_encoder *enc, SEXP x, int depth, int dispatch);
int vx_enc_needs_dispatch(SEXP x);
SEXP vx_enc_call_as_cbor(SEXP env, SEXP x);
void vx_enc_check_marker(const vx_encoder *enc, SEXP x);
void vx_enc_dim_array(vx_encoder *enc, SEXP x, int depth);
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
