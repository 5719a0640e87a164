/* The status table: every name a fault can carry, in the order listed to R,
 * with what R shows when a fault has no detail and which work raises it.
 * The reader's codes come first, from VX_CBOR_ERRORS (src/cbor/cbor.h);
 * the package's own statuses follow, from VX_OWN_STATUSES below. The fault
 * sites name a status by its vx_status; names, descriptions and works reach
 * R through vexlin_status_names() and vexlin_status_table(). */
#ifndef VEXLIN_STATUS_H
#define VEXLIN_STATUS_H

#include "cbor/cbor.h"

/* The work that raises a status, as bits: reading input (the validating
 * walk and the decoder, which every reading routine runs), encoding R
 * values, rendering notation or a dump, and parsing notation. */
enum vx_work {
    VX_WORK_READ = 1,
    VX_WORK_ENCODE = 2,
    VX_WORK_RENDER = 4,
    VX_WORK_PARSE = 8
};

/* The package's own statuses: name, description, works. */
#define VX_OWN_STATUSES(X) \
    X(VX_ERR_DEPTH_LIMIT, "nesting is deeper than the depth limit", \
      VX_WORK_READ | VX_WORK_ENCODE | VX_WORK_PARSE) \
    X(VX_ERR_ITEM_LIMIT, "more data items than the item limit", VX_WORK_READ) \
    X(VX_ERR_DUPLICATE_KEY, "duplicate map key", VX_WORK_READ | VX_WORK_ENCODE) \
    X(VX_ERR_BIGNUM_NOT_PREFERRED, "bignum not in preferred form", VX_WORK_READ) \
    X(VX_ERR_ODD_MAP, "map key without a value", VX_WORK_READ) \
    X(VX_ERR_NUL_IN_TEXT, "text string holds a NUL character, which R strings cannot", \
      VX_WORK_READ) \
    X(VX_ERR_STRING_TOO_LONG, "string longer than R can hold", VX_WORK_READ) \
    X(VX_ERR_BIG_INTEGER, "integer beyond 2^53", VX_WORK_READ) \
    X(VX_ERR_TAG_TOO_LARGE, "tag number beyond 2^53", VX_WORK_READ) \
    X(VX_ERR_INVALID_DATE, "invalid date text", VX_WORK_READ) \
    X(VX_ERR_KEY_COLLISION, "distinct map keys become equal in R", VX_WORK_READ) \
    X(VX_ERR_UNSUPPORTED_TYPE, "value has no CBOR form", VX_WORK_ENCODE) \
    X(VX_ERR_INVALID_VALUE, "value is malformed for its class", VX_WORK_ENCODE) \
    X(VX_ERR_TYPED_ARRAY, "typed array of a partial element", VX_WORK_READ) \
    X(VX_ERR_ARRAY_SHAPE, "inconsistent multi-dimensional array", VX_WORK_READ) \
    X(VX_ERR_DIMENSION, "array dimension beyond what R allows", VX_WORK_READ) \
    X(VX_ERR_CELL_LIMIT, "table larger than the cell limit", VX_WORK_READ)

/* The reader's codes are raised by reading; these also by other work. A
 * rendering longer than max_chars is CborErrorDataTooLarge. */
#define VX_READER_STATUS_EXTRA_WORK(X) \
    X(CborErrorDataTooLarge, VX_WORK_RENDER)

/* Every status, numbered in the table's order. VX_STATUS_NONE (the place of
 * CborNoError) is no fault; the names R sees are those of 1 to
 * VX_STATUS_COUNT - 1. */
#define VX_STATUS_READER_ROW(name, value, text) VX_STATUS_##name,
#define VX_STATUS_OWN_ROW(name, description, works) name,
typedef enum vx_status {
    VX_CBOR_ERRORS(VX_STATUS_READER_ROW)
    VX_OWN_STATUSES(VX_STATUS_OWN_ROW)
    VX_STATUS_COUNT,
    VX_STATUS_NONE = VX_STATUS_CborNoError
} vx_status;
#undef VX_STATUS_READER_ROW
#undef VX_STATUS_OWN_ROW

#endif
