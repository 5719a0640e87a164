/* The decoder: turns validated CBOR bytes into R values.
 *
 *   driver.cpp    the routines, their requests, the call's set-up
 *                 (vx_decoder_init and its shelter), the modes and the item
 *                 dispatch every conversion goes through
 *   scratch.cpp   scratch memory of a call (scratch.h)
 *   attributes.cpp  names, row names and classes the builders set
 *   scalars.cpp   items that hold no other items: numbers, simple values,
 *                 strings
 *   arrays.cpp    arrays and their simplification into atomic vectors
 *   frames.cpp    arrays of records, and maps of columns, as data frames
 *   maps.cpp      maps as named lists or cbor_map objects, keys that became
 *                 equal once converted
 *   hash.cpp      keyed hash and structural equality of R values, for those
 *                 keys
 *   tags.cpp      tags: user handlers, raw tags, dates, bignums,
 *                 self-described CBOR, cbor_tag objects
 *   typed.cpp     typed arrays and multi-dimensional arrays
 *   extended.cpp  tags read with extended_tags: decimal fractions,
 *                 bigfloats, rationals, UUIDs, embedded CBOR, string
 *                 references, shared values and hint tags
 *
 * Map keys shown in diagnostic notation come from the renderer through
 * text/diagnose_item.h alone. */
#ifndef VEXLIN_DECODE_H
#define VEXLIN_DECODE_H

#include "boundary/boundary.h"
#include "decode/scratch.h"

/* Kinds of the values conversions hand to their parents. */
enum {
    VX_KIND_NULL = 0,
    VX_KIND_LOGICAL = 1,
    VX_KIND_INTEGER = 2,
    VX_KIND_WHOLE_DOUBLE = 3,
    VX_KIND_FLOAT = 4,
    VX_KIND_BIGINT = 5,
    VX_KIND_TEXT = 6,
    VX_KIND_DATETIME = 7,
    VX_KIND_DATE = 8,
    VX_KIND_OTHER = 9,
    VX_KIND_RECORD = 10,
    VX_KIND_INT64 = 11       /* an integer beyond R's integer, within +-(2^63 - 1) */
};

/* The shelter of a decode call: one list, protected by the routine for the
 * whole call, that owns every R object the call makes for itself, each in a
 * slot of its own. */
enum vx_dec_slot {
    VX_SLOT_RESULT = 0,       /* the routine's result list */
    VX_SLOT_STRINGS,          /* scalars.cpp: the strings of the table of reused strings */
    VX_SLOT_SCRATCH,          /* the external pointer owning the scratch blocks */
    VX_SLOT_HASHED,           /* hash.cpp: the values already hashed */
    VX_SLOT_HASHES,           /* hash.cpp: their hashes */
    VX_SLOT_EMPTY_LOGICAL,    /* arrays.cpp: the empty array every empty array shares */
    VX_SLOT_EMPTY_LIST,       /* the same when lists are kept */
    VX_SLOT_LINKS,            /* extended.cpp: shared values and referenced strings */
    VX_SLOT_FRAME_CLASS,      /* attributes.cpp: the class of every data frame */
    VX_SLOT_COUNT
};

typedef vx_scratch_mark vx_dec_scratch_mark;

/* State of one decode call. */
typedef struct vx_decoder {
    const uint8_t *start;
    const uint8_t *end;      /* just past the last input byte */
    const vx_plan *plan;
    uint64_t plan_next;      /* next count of the plan; a speculative reading
                              * (arrays.cpp) winds it back when it gives up */
    int keep_lists;
    int map_keys;            /* a vx_map_keys */
    int raw_tags;
    int big_integers;        /* a vx_big_integers */
    int allow_duplicates;
    SEXP call;
    uint64_t items_seen;
    const double *handler_tags;
    int64_t handler_count;
    SEXP handler_functions;
    SEXP handler_env;
    int data_frames;
    int column_frames;       /* maps of equal-length columns become data frames */
    double max_cells;
    /* The element kinds of the map just converted, when that conversion
     * returned VX_KIND_RECORD (maps.cpp sets it then); read at once by the
     * array that receives the record (arrays.cpp), before any other value
     * is converted. */
    int *record_kinds;
    /* In recovering mode, faults are stored in `result` (the routine's
     * result list) by vx_signal_fault instead of being raised. */
    int recovering;
    SEXP result;
    SEXP shelter;            /* the call's shelter (VX_SLOT_*) */
    uint64_t hash_cache_count;
    vx_scratch *scratch;     /* shared by decoders of embedded items */
    int seeded;              /* hash.cpp: seed0 and seed1 are drawn at the first hash */
    uint64_t seed0;
    uint64_t seed1;
    /* Faults count their offsets from offset_base + (pos - start): an item
     * embedded under tag 24 is decoded from its own bytes. */
    double offset_base;
    /* The bytes are proven as they are read, no walk having run before:
     * set only for the one-pass reading of an array of records (frames.cpp),
     * which gives up, raising nothing, on anything it does not take. */
    int proving;
    /* extended_tags (extended.cpp). */
    int extended_tags;
    int embedded;            /* a vx_embedded */
    const vx_check_options *check_options;
    int embed_depth;         /* depth limit of the item being decoded */
    SEXP shares;             /* values of the shareable marks, by place */
    uint8_t *share_state;    /* 0 not read, 1 being read, 2 read */
    int *share_kinds;
    uint64_t *share_sizes;   /* items each shared value stands for, references expanded */
    int **share_records;     /* the value kinds of shared values that are records */
    uint64_t expand_limit;   /* most items the value may stand for once expanded */
    SEXP entry_cache;        /* R values of referenced strings, by entry; it and
                              * `shares` in the list vx_dec_prepare_links makes */
    /* scalars.cpp: the short strings made so far, by a hash of their bytes
     * (direct-mapped); `strings` is in the shelter for the whole call, so a
     * string found there is alive. */
    SEXP strings;
    struct vx_dec_string_slot *string_slots;
    uint32_t string_mask;
} vx_decoder;

/* Accumulator of one array's elements. */
typedef struct vx_dec_array {
    int64_t count;
    int *kinds;
    double *numbers;
    int *logicals;
    SEXP texts;              /* STRSXP or NULL until the first text element */
    PROTECT_INDEX texts_index;
    SEXP values;             /* VECSXP or NULL until the first boxed element */
    PROTECT_INDEX values_index;
    uint8_t *boxed;
    int **records;           /* element kinds of record elements, or NULL */
    int may_frame;           /* records is made when element 0 is a record */
    SEXP holder;             /* when set, keeps texts and values alive instead */
    R_xlen_t holder_slot;    /* of the protection slots: at slot and slot + 1 */
} vx_dec_array;

/* Scratch memory of the call (scratch.h). */
static inline void *vx_dec_scratch(vx_decoder *d, size_t n, size_t size)
{
    return vx_scratch_take(d->scratch, n, size);
}
static inline vx_dec_scratch_mark vx_dec_scratch_mark_now(const vx_decoder *d)
{
    return vx_scratch_mark_now(d->scratch);
}
static inline void vx_dec_scratch_release(vx_decoder *d, vx_dec_scratch_mark m)
{
    vx_scratch_release(d->scratch, m);
}

/* A slot of the call's table of reused strings: the string's hash, length
 * and bytes (R never moves a string's bytes, and `strings` keeps it alive),
 * beside the string. */
typedef struct vx_dec_string_slot {
    uint32_t hash;
    uint32_t len;
    const char *chars;       /* NULL while the slot is empty */
    SEXP value;
} vx_dec_string_slot;
enum { VX_STRING_SLOTS = 1024 };

/* Driver and dispatch. */
/* A decode request with every option slot filled and checked; a cell limit
 * of 0 is the automatic budget. */
typedef struct vx_dec_request {
    SEXP x;
    int opt[VX_DEC_OPT_COUNT];
    double max_items;
    double max_cells;
    SEXP call;
    SEXP handlers;
} vx_dec_request;
/* What a decode call keeps on its own stack: the block scratch starts in
 * (a small input needs no other), the table of reused strings, and the
 * scratch record itself (from R_alloc they would cost more than the whole
 * set-up). */
typedef struct vx_dec_stack {
    alignas(16) uint8_t first_block[VX_SCRATCH_FIRST];
    vx_scratch scratch;
    vx_dec_string_slot string_slots[VX_STRING_SLOTS];
} vx_dec_stack;
/* Fills `d` for the request `r`, with every per-call R object in `shelter`
 * (protected by the caller) and the rest in `stack`; all of them outlive the
 * decoding. `plan` is filled by the walk afterwards, when one runs; the
 * links it calls for are made then (vx_dec_prepare_links). */
void vx_decoder_init(vx_decoder *d, const vx_dec_request *r, const vx_check_options *copt,
                     const vx_plan *plan, SEXP shelter, vx_dec_stack *stack);
SEXP vx_dec_value(vx_decoder *d, CborValue *it, int *kind);
uint64_t vx_dec_take_plan(vx_decoder *d, const uint8_t *pos);
[[noreturn]] void vx_dec_fault(vx_decoder *d, vx_status status, const char *detail,
                               const uint8_t *pos);
[[noreturn]] void vx_dec_cbor_fault(vx_decoder *d, CborError err, const uint8_t *pos);
/* Counts one item; every 65536 items, lets the user interrupt. */
static inline void vx_dec_count_item(vx_decoder *d)
{
    if ((++d->items_seen & 0xffff) == 0)
        R_CheckUserInterrupt();
}

/* Scalars and strings. */
SEXP vx_dec_integer(vx_decoder *d, uint64_t a, int negative, int *kind, const uint8_t *pos);
/* The nearest double to the negative integer -1 - a, rounded once: -(a + 1),
 * where a + 1 overflows only for a = 2^64 - 1. */
static inline double vx_dec_negative_double(uint64_t a)
{
    return a == UINT64_MAX ? -VX_TWO_POW_64_DBL : -(double) (a + 1);
}
/* The float whose head starts at p (its bytes present) as R keeps it, every
 * NaN R's own NaN. `nan` is R_NaN, which loops hold in a local (a store to
 * a double vector could otherwise change R_NaN for all the compiler knows). */
static inline double vx_dec_float_at(const uint8_t *p, double nan)
{
    double v = vx_cbor_float_at(p);
    return v != v ? nan : v;
}
/* The float at the iterator, as vx_dec_float_at. */
static inline double vx_dec_float(const CborValue *it)
{
    return vx_dec_float_at(cbor_value_get_next_byte(it), R_NaN);
}
/* Whether an item of type t is read as NA: null and undefined (a CborType
 * is the initial byte of its item). */
static inline int vx_dec_is_na_type(CborType t)
{
    return vx_cbor_is_null_head((uint8_t) t);
}
const uint8_t *vx_dec_text_span(vx_decoder *d, CborValue *it, size_t *len);
SEXP vx_dec_mkchar(vx_decoder *d, const uint8_t *bytes, size_t len, const uint8_t *pos);
/* As vx_dec_mkchar for bytes no walk has proven: NULL, with nothing made,
 * when they are not UTF-8, hold U+0000 or are too long for R. A string
 * already in the call's table was proven when it was made. */
SEXP vx_dec_mkchar_proven(vx_decoder *d, const uint8_t *bytes, size_t len);
/* Sets up the call's table of reused strings, sized for an input of
 * input_len bytes, in `slots` (room for VX_STRING_SLOTS, kept by the caller
 * for the whole call); returns the vector the caller keeps in the shelter. */
SEXP vx_dec_string_table(vx_decoder *d, size_t input_len, vx_dec_string_slot *slots);
SEXP vx_dec_raw(vx_decoder *d, CborValue *it);
SEXP vx_dec_scalar(vx_decoder *d, CborValue *it, CborType type, int *kind,
                   const uint8_t *pos);
SEXP vx_dec_bigint_text(const char *text);
/* A double vector of n integer64 values (bits unset), class "integer64". */
SEXP vx_dec_int64_vector(R_xlen_t n);
/* Whether the integer of magnitude argument a and the given sign fits an
 * integer64 (bit64 keeps -2^63 for NA); its value in *v when it does. */
static inline int vx_dec_int64_fits(uint64_t a, int negative, int64_t *v)
{
    /* A negative integer is -1 - a (a's bits flipped): within -(2^63 - 1)
     * when a < 2^63 - 1. Masks, not conditions: signs mixed at random would
     * mispredict branches in runs. */
    uint64_t neg = (uint64_t) (negative != 0);
    if (a >= UINT64_C(0x8000000000000000) - neg)
        return 0;
    *v = (int64_t) (a ^ (UINT64_C(0) - neg));
    return 1;
}

/* Arrays. */
/* An array; may_frame lets an array of records become a data frame (not
 * the elements of a multi-dimensional array). */
SEXP vx_dec_array_value(vx_decoder *d, CborValue *it, int *kind, int may_frame);
/* The whole input in one pass, read and proven together, when it starts with
 * a definite-length array of plain numbers (nulls after the first) that the
 * decoder would make an integer, double or integer64 vector: that vector, *used the
 * bytes of the array; with to_end, only when the array ends the input.
 * R_NilValue otherwise, for anything it does not take (a malformed byte, a
 * limit, an integer beyond 2^53 ...): the caller then walks and converts as
 * usual, which reports any fault. Not for canonical checks or kept lists. */
SEXP vx_dec_number_array(const uint8_t *data, size_t len, int big_integers, uint64_t max_items,
                         int to_end, size_t *used);
SEXP vx_dec_simplify(vx_dec_array *a);
SEXP vx_dec_array_list(vx_dec_array *a);
void vx_dec_array_element(vx_decoder *d, vx_dec_array *a, int64_t i, CborValue *el);
int vx_dec_records_guess(vx_decoder *d, CborValue *el, int64_t n, const uint8_t *pos,
                         SEXP *out);
/* The whole input in one pass, read and proven together, when it is a
 * definite-length array of definite-length records whose every value the
 * columns' vectors take (numbers, logicals, texts, dates, nulls), with no
 * user code to run: the data frame the decoder would make of it, *used the
 * bytes of the array (with to_end, only when the array ends the input).
 * R_NilValue otherwise, for anything it does not take, within `opt`'s
 * limits included: the caller then walks and converts as usual, which
 * reports any fault. */
SEXP vx_dec_records_array(vx_decoder *d, const uint8_t *data, size_t len,
                          const vx_check_options *opt, int to_end, size_t *used);
double vx_dec_number(const vx_dec_array *a, int64_t i);
void vx_dec_as_is(SEXP x);

/* Conversions that arrive with maps and tags. */
SEXP vx_dec_map_value(vx_decoder *d, CborValue *it, int *kind);
SEXP vx_dec_tag_value(vx_decoder *d, CborValue *it, int *kind);
SEXP vx_dec_data_frame(vx_decoder *d, vx_dec_array *a, const uint8_t *pos);
/* Most cells a table of records holding `values` values may have under the
 * cell limit max_cells (0 for the automatic budget, +Inf for none). */
double vx_dec_cells_allowed(double max_cells, double values);
/* Records read straight into columns make at most this many columns; wider
 * tables go through the general path, which sizes its table once. */
enum { VX_GUESS_MAX_COLUMNS = 4096 };
/* Column frames: whether the item at `it` can be a column (an array, or a
 * typed array the decoder converts itself), whether its converted value is
 * one, and the named list of columns (protected by the caller) made a data
 * frame of `rows` rows in place. */
int vx_dec_column_item(vx_decoder *d, const CborValue *it);
int vx_dec_is_column(SEXP value);
void vx_dec_column_frame(vx_decoder *d, SEXP columns, R_xlen_t rows, const uint8_t *pos);

/* Value hash and structural equality of converted map keys. */
uint64_t vx_dec_hash(vx_decoder *d, SEXP x, int caching);
int vx_dec_identical(SEXP a, SEXP b);

/* Attributes of the values the builders make, all through R's API; each
 * sets them in the order the decoder has always given them. */
/* Names of a vector fresh from a builder, with no attributes yet; `names`
 * is a character vector of its length made for it. */
void vx_dec_set_names(SEXP x, SEXP names);
/* Names (unless R_NilValue), compact automatic row names and the class
 * `cls` of a data frame of `rows` rows: the attributes unserialize() gives. */
void vx_frame_attributes(SEXP df, SEXP names, int64_t rows, SEXP cls);
/* The attributes of a data frame of `rows` rows built from a list with no
 * other attributes: names from the c strings at `names` (unless NULL, when
 * the list has its names already), compact automatic row names
 * c(NA, -rows), and the class vector "data.frame" that every frame of the
 * call shares. */
void vx_dec_frame_attributes(vx_decoder *d, SEXP df, const SEXP *names, int64_t c,
                             int64_t rows);

/* Maps, tags and typed arrays: helpers shared between them. */
int64_t vx_dec_first_repeat(SEXP names, int64_t n);
const uint8_t *vx_dec_key_position(vx_decoder *d, const CborValue *map, int64_t k);
SEXP vx_dec_find_handler(vx_decoder *d, uint64_t tag);
SEXP vx_dec_run_handler(vx_decoder *d, SEXP handler, SEXP value, uint64_t tag);
SEXP vx_dec_cbor_tag(vx_decoder *d, uint64_t tag, SEXP value, const uint8_t *pos);
SEXP vx_dec_posixct(double seconds);
SEXP vx_dec_date(double days);
/* Typed arrays converted to R vectors: all but the 128-bit floats, which
 * have no R type and stay tagged. */
static inline int vx_dec_typed_converted(uint64_t tag)
{
    return vx_typed_array_tag(tag) && vx_typed_element_size(tag) <= 8;
}
SEXP vx_dec_typed_array(vx_decoder *d, uint64_t tag, CborValue *it, const uint8_t *pos);
/* Removes a leading "AsIs" class. */
void vx_dec_drop_as_is(SEXP x);
SEXP vx_dec_md_array(vx_decoder *d, uint64_t tag, CborValue *it, const uint8_t *pos);

/* extended_tags: the value of a tag with an extended meaning, or NULL to read
 * it as a cbor_tag. */
SEXP vx_dec_extended_tag(vx_decoder *d, uint64_t tag, CborValue *it, const uint8_t *pos,
                         int *kind);
/* extended_tags: when `it` is a string reference to a text, steps past it
 * and returns the text's R string, made once for all its references;
 * otherwise NULL, `it` as it was. */
SEXP vx_dec_text_ref(vx_decoder *d, CborValue *it);
/* Adds `units` of work to the call's budget (items_seen): an error past the
 * bound on expansions, a check for an interrupt every 2^16 units. */
void vx_dec_add_work(vx_decoder *d, uint64_t units, const uint8_t *pos);
/* Makes room for the shared values and referenced strings of the plan: the
 * list that holds them, for the caller to keep, or R_NilValue when the plan
 * has none. */
SEXP vx_dec_prepare_links(vx_decoder *d);

#endif
