/* Records and functions shared by every part of the library: fault records,
 * the status vocabulary, the options and plan of the validating walk. */
#ifndef VEXLIN_BOUNDARY_H
#define VEXLIN_BOUNDARY_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define R_NO_REMAP
#include <Rinternals.h>
#include <Rversion.h>

#include "cbor/cbor.h"
#include "cbor/facts.h"
#include "boundary/options.h"
#include "boundary/status.h"

/* The largest nesting depth any routine accepts. */
#define VX_MAX_DEPTH_CAP 1023

/* Whether x has any attribute at all. R 4.5 names the test ANY_ATTRIB and
 * takes ATTRIB out of its API; older versions have ATTRIB alone. */
static inline int vx_has_attributes(SEXP x)
{
#if R_VERSION >= R_Version(4, 5, 0)
    return ANY_ATTRIB(x);
#else
    return ATTRIB(x) != R_NilValue;
#endif
}

/* The longest vector R can allocate: 2^52 elements (R_XLEN_T_MAX of a
 * 64-bit build). Strings and byte outputs longer than this cannot be R
 * values. */
#define VX_MAX_VECTOR_LENGTH 4503599627370496.0

/* A problem found in the input or in a value to encode. Strings are static;
 * a record whose status is VX_STATUS_NONE holds no fault. */
typedef struct vx_fault_record {
    vx_status status;
    const char *detail;
    double offset;        /* from the first input byte; NA_REAL without position */
    const char *limit;    /* "max_depth", "max_items", "max_cells" or NULL */
    double limit_value;
} vx_fault_record;

/* Options of the validating walk, filled by each reading routine. */
typedef struct vx_check_options {
    int max_depth;
    uint64_t max_items;   /* UINT64_MAX: no limit */
    int allow_duplicates;
    int canonical;        /* a vx_profile */
    int sequence;
    int first_only;
    int recovering;
    int extended_tags;    /* the extension tags' content rules and references */
} vx_check_options;

/* What a reference (tag 25 or 29) met by the walk stands for, found by the
 * offset of its tag. A string reference points at the referenced string in
 * the input; `entry` numbers the table entry over the whole input, so that
 * every reference to one entry can share one R value. A shared-value
 * reference names the mark (tag 28) it repeats by its place in `marks`. */
typedef struct vx_plan_link {
    uint64_t offset;
    const uint8_t *bytes;
    uint64_t length;
    uint64_t target;         /* the entry number, or the mark's place */
    uint8_t kind;            /* a vx_link_kind */
} vx_plan_link;

enum vx_link_kind {
    VX_LINK_BYTES = 0,
    VX_LINK_TEXT = 1,
    VX_LINK_SHARED = 2
};

/* Element counts of every container, in document order, for the decoder;
 * with extended_tags also the offsets of shareable marks (tag 28) and the
 * links of references, both in document order. The counts live in blocks
 * that are never moved or copied: block k holds VX_PLAN_FIRST << k entries,
 * so growing costs no second copy of what is already there. Block 0 is
 * `first`, inside the record itself (a small input needs no allocation);
 * it is reached by its place in the record, never through a pointer, so a
 * copied record stays whole. Start a record with vx_plan_clear. */
#define VX_PLAN_FIRST 64
#define VX_PLAN_BLOCKS 58
typedef struct vx_plan {
    uint64_t *blocks[VX_PLAN_BLOCKS];
    uint64_t n_counts;
    uint64_t capacity;
    uint64_t n_items;
    uint64_t end_offset;
    uint64_t *marks;
    uint64_t n_marks;
    uint64_t marks_capacity;
    vx_plan_link *links;
    uint64_t n_links;
    uint64_t links_capacity;
    uint64_t n_entries;      /* string-table entries made over the input */
    uint64_t first[VX_PLAN_FIRST]; /* block 0; last, so clearing leaves it be */
} vx_plan;

/* An empty plan, with block 0 ready; its entries are set as they are added. */
static inline void vx_plan_clear(vx_plan *plan)
{
    memset(plan, 0, offsetof(vx_plan, first));
    plan->capacity = VX_PLAN_FIRST;
}

/* Entry i of the plan: in block k where 2^k <= i / 64 + 1 < 2^(k+1). */
static inline uint64_t *vx_plan_count(const vx_plan *plan, uint64_t i)
{
    uint64_t j = i / VX_PLAN_FIRST + 1;
    int k = 0;
#if defined(__GNUC__)
    k = 63 - __builtin_clzll(j);
#else
    while (j >> (k + 1))
        k++;
#endif
    uint64_t *block = k == 0 ? (uint64_t *) plan->first : plan->blocks[k];
    return &block[i - ((((uint64_t) 1 << k) - 1) * VX_PLAN_FIRST)];
}

extern "C" {

SEXP vx_fault_sexp(const vx_fault_record *fault);

}

void vx_fault_clear(vx_fault_record *fault);
/* The name of a status, NULL for VX_STATUS_NONE. */
const char *vx_status_name(vx_status s);
void vx_fault_set(vx_fault_record *fault, vx_status status, const char *detail,
                  double offset);
void vx_fault_from_cbor(vx_fault_record *fault, CborError code, const uint8_t *pos,
                        const uint8_t *start);

/* Turns a filled record into an R condition through the package's
 * vx_raise_fault(). With `recover_result` (the decode routine's result list in
 * recovering mode) the fault is stored as its first element instead and the
 * plain error "vexlin: build fault" unwinds to the decoder's catcher. */
[[noreturn]] void vx_signal_fault(const vx_fault_record *fault, SEXP call,
                                  SEXP recover_result);

/* Refuses what the package's R code validates before any routine runs: the
 * internal error "<routine>: <what> must be validated in R" (without
 * `routine`, "<what> must be validated in R"). */
[[noreturn]] void vx_refuse(const char *routine, const char *what);

/* Signals `message` as a warning through the package's vx_raise_warning(),
 * which names `call` (a call, a frame or a context) as errors do. */
void vx_signal_warning(const char *message, SEXP call);

/* The package's own function `name`, from its namespace. */
SEXP vx_package_function(SEXP name);

/* Grows a transient array of `used` elements of `size` bytes: 64 elements at
 * first, then twice as many, the old contents copied. */
void *vx_grow_block(void *block, uint64_t used, uint64_t *capacity, size_t size);

/* The double item limit as a count: +Inf and anything >= 2^64 mean no limit. */
uint64_t vx_items_limit(double max_items);

/* Routines registered with R: the nine of the package's core interface,
 * then the ones that carry the options beyond it, then the rest. */
extern "C" {
SEXP vexlin_build_info(void);
SEXP vexlin_status_names(void);
SEXP vexlin_check(SEXP x, SEXP sequence, SEXP canonical, SEXP allow_duplicates,
                  SEXP max_depth, SEXP max_items);
SEXP vexlin_decode(SEXP x, SEXP options, SEXP limits, SEXP call, SEXP handlers);
SEXP vexlin_encode(SEXP x, SEXP options, SEXP call, SEXP env);
SEXP vexlin_half_roundtrip(void);
SEXP vexlin_diagnose(SEXP x, SEXP options, SEXP max_items);
SEXP vexlin_annotate(SEXP x, SEXP options, SEXP max_items);
SEXP vexlin_format_roundtrip(SEXP x);
SEXP vexlin_check_ext(SEXP x, SEXP sequence, SEXP canonical, SEXP allow_duplicates,
                      SEXP max_depth, SEXP max_items, SEXP extended_tags);
SEXP vexlin_decode_ext(SEXP x, SEXP options, SEXP limits, SEXP call, SEXP handlers);
SEXP vexlin_encode_ext(SEXP x, SEXP options, SEXP call, SEXP env);
SEXP vexlin_diagnose_ext(SEXP x, SEXP options, SEXP max_items);
SEXP vexlin_annotate_ext(SEXP x, SEXP options, SEXP max_items);
SEXP vexlin_unpack_open(SEXP kind, SEXP chunk);
SEXP vexlin_unpack(SEXP ptr, SEXP input, SEXP eof, SEXP want);
SEXP vexlin_pack_open(SEXP kind, SEXP chunk);
SEXP vexlin_pack(SEXP ptr, SEXP x, SEXP pos);
SEXP vexlin_is_regular(SEXP path);
SEXP vexlin_splice(SEXP a, SEXP from, SEXP to, SEXP b);
SEXP vexlin_concat(SEXP parts);
SEXP vexlin_stream_prefix(SEXP x, SEXP canonical, SEXP allow_duplicates, SEXP max_depth,
                          SEXP max_items, SEXP extended_tags);
SEXP vexlin_check_open(SEXP x, SEXP sequence, SEXP canonical, SEXP allow_duplicates,
                       SEXP max_depth, SEXP max_items, SEXP extended_tags);
SEXP vexlin_columns_open(SEXP keep_lists, SEXP int64, SEXP raw_tags);
SEXP vexlin_columns_feed(SEXP ptr, SEXP page, SEXP len, SEXP n);
SEXP vexlin_columns_close(SEXP ptr, SEXP max_cells);
SEXP vexlin_parse_diag(SEXP text, SEXP options, SEXP call);
SEXP vexlin_status_table(void);
}

#endif
