/* vexlin's CBOR reader layer: a pull parser over a byte range, a validator
 * and error texts.
 *
 * The interface keeps the names, types and constants of the reader interface
 * the rest of the library was written against (interface level 7.0.0, see
 * tinycbor-version.h); the code behind it is vexlin's own. It has no R
 * dependency, never allocates memory and never reads outside the byte range
 * handed to cbor_parser_init.
 *
 * Model. A CborValue is a small plain value that stands on one data item:
 * `ptr` is the first byte of the item's head, `type` its CborType and
 * `remaining` the number of elements left in the enclosing context, the
 * current one included (1 at the top level, n for an array of n, 2n for a
 * map of n pairs, UINT32_MAX for an indefinite-length container, which is
 * never counted down). The iterator is at the end exactly when remaining is
 * 0; its type is then CborInvalidType. Every step onto a new item decodes
 * that item's head at once, so a malformed head is reported by the call that
 * leaves the item before it. Copies of a CborValue are independent; only the
 * CborParser (the end of the buffer) is shared and must outlive them, and so
 * must the buffer, since large arguments are re-read from it on demand. */
#ifndef VEXLIN_CBOR_H
#define VEXLIN_CBOR_H

#include <limits.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tinycbor-version.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CBOR_PARSER_MAX_RECURSIONS 1024

typedef enum CborType {
    CborIntegerType = 0x00,
    CborByteStringType = 0x40,
    CborTextStringType = 0x60,
    CborArrayType = 0x80,
    CborMapType = 0xa0,
    CborTagType = 0xc0,
    CborSimpleType = 0xe0,
    CborBooleanType = 0xf5,
    CborNullType = 0xf6,
    CborUndefinedType = 0xf7,
    CborHalfFloatType = 0xf9,
    CborFloatType = 0xfa,
    CborDoubleType = 0xfb,
    CborInvalidType = 0xff
} CborType;

typedef uint64_t CborTag;

/* Every error code of the layer with its value and its text, in the order
 * the package lists them: the one home of the codes, from which the enum,
 * cbor_error_string and the status names are built. */
#define VX_CBOR_ERRORS(X) \
    X(CborNoError, 0, "") \
    X(CborUnknownError, 1, "unknown error") \
    X(CborErrorUnknownLength, 2, "length not known: indefinite-length item") \
    X(CborErrorAdvancePastEOF, 3, "attempted to move past the end of the data") \
    X(CborErrorIO, 4, "input/output error") \
    X(CborErrorGarbageAtEnd, 256, "unexpected bytes after the end of the data item") \
    X(CborErrorUnexpectedEOF, 257, "data ended in the middle of an item") \
    X(CborErrorUnexpectedBreak, 258, "break byte where a data item is required") \
    X(CborErrorUnknownType, 259, "illegal byte (encodes future extension type)") \
    X(CborErrorIllegalType, 260, "chunk of the wrong type in an indefinite-length string") \
    X(CborErrorIllegalNumber, 261, "reserved or invalid additional information in a head") \
    X(CborErrorIllegalSimpleType, 262, "simple value below 32 in two-byte form") \
    X(CborErrorNoMoreStringChunks, 263, "no more chunks in the string") \
    X(CborErrorUnknownSimpleType, 512, "simple value not registered") \
    X(CborErrorUnknownTag, 513, "tag number not registered") \
    X(CborErrorInappropriateTagForType, 514, "tag applied to an item of a type it does not allow") \
    X(CborErrorDuplicateObjectKeys, 515, "duplicate keys in a map") \
    X(CborErrorInvalidUtf8TextString, 516, "text string is not valid UTF-8") \
    X(CborErrorExcludedType, 517, "item of a type that is not allowed") \
    X(CborErrorExcludedValue, 518, "value that is not allowed") \
    X(CborErrorImproperValue, 519, "value not in its shortest or preferred encoding") \
    X(CborErrorOverlongEncoding, 520, "value not in its shortest or preferred encoding") \
    X(CborErrorMapKeyNotString, 521, "map key is not a text string") \
    X(CborErrorMapNotSorted, 522, "map keys are not in sorted order") \
    X(CborErrorMapKeysNotUnique, 523, "map contains the same key twice") \
    X(CborErrorTooManyItems, 768, "too many items added to a container") \
    X(CborErrorTooFewItems, 769, "too few items added to a container") \
    X(CborErrorDataTooLarge, 1024, "size or count too large for this implementation") \
    X(CborErrorNestingTooDeep, 1025, "items nested too deeply") \
    X(CborErrorUnsupportedType, 1026, "type not supported by this build") \
    X(CborErrorUnimplementedValidation, 1027, "requested validation is not implemented") \
    X(CborErrorJsonObjectKeyIsAggregate, 1280, "map key is an array or map and cannot become a JSON object key") \
    X(CborErrorJsonObjectKeyNotString, 1281, "map key is not a text string") \
    X(CborErrorJsonNotImplemented, 1282, "JSON conversion not available") \
    X(CborErrorOutOfMemory, INT_MIN, "buffer too small or out of memory") \
    X(CborErrorInternalError, INT_MAX, "internal error")

#define VX_CBOR_ERROR_ENUM(name, value, text) name = value,
typedef enum CborError {
    VX_CBOR_ERRORS(VX_CBOR_ERROR_ENUM)
} CborError;
#undef VX_CBOR_ERROR_ENUM

/* Bits of CborValue.flags. The low five describe the current item and are
 * reset by every head decode; the two context bits describe the container
 * the iterator walks and survive from item to item. */
enum CborParserIteratorFlags {
    CborIteratorFlag_IntegerValueIs64Bit = 0x01,   /* argument has 8 bytes */
    CborIteratorFlag_IntegerValueTooLarge = 0x02,  /* argument has 4 or 8 bytes: re-read it */
    CborIteratorFlag_NegativeInteger = 0x04,       /* major type 1 */
    CborIteratorFlag_BeforeFirstStringChunk = 0x04, /* strings, during chunk iteration */
    CborIteratorFlag_IteratingStringChunks = 0x08,
    CborIteratorFlag_UnknownLength = 0x10,         /* indefinite item; at the end: ended by a break */
    CborIteratorFlag_ContainerIsMap = 0x20,        /* context: walking a map */
    CborIteratorFlag_MapValueNext = 0x40           /* context: an odd number of map items consumed */
};

typedef struct CborParser {
    const uint8_t *end;
    uint32_t flags;
} CborParser;

typedef struct CborValue {
    const CborParser *parser;
    const uint8_t *ptr;
    uint32_t remaining;
    uint16_t extra;   /* argument below 2^16, half-float bits, simple value */
    uint8_t type;
    uint8_t flags;
} CborValue;

typedef enum CborValidationFlags {
    CborValidateShortestIntegrals = 0x0001,
    CborValidateShortestFloatingPoint = 0x0002,
    CborValidateShortestNumbers = CborValidateShortestIntegrals | CborValidateShortestFloatingPoint,
    CborValidateNoIndeterminateLength = 0x0100,
    CborValidateMapIsSorted = CborValidateNoIndeterminateLength | 0x0200,

    CborValidateCanonicalFormat = 0x0fff,

    CborValidateMapKeysAreUnique = CborValidateMapIsSorted | 0x1000,
    CborValidateTagUse = 0x2000,
    CborValidateUtf8 = 0x4000,

    CborValidateStrictMode = 0xfff00,

    CborValidateMapKeysAreString = 0x100000,
    CborValidateNoUndefined = 0x200000,
    CborValidateNoTags = 0x400000,
    CborValidateFiniteFloatingPoint = 0x800000,

    CborValidateNoUnknownSimpleTypesSA = 0x4000000,
    CborValidateNoUnknownSimpleTypes = 0x8000000 | CborValidateNoUnknownSimpleTypesSA,
    CborValidateNoUnknownTagsSA = 0x10000000,
    CborValidateNoUnknownTagsSR = 0x20000000 | CborValidateNoUnknownTagsSA,
    CborValidateNoUnknownTags = 0x40000000 | CborValidateNoUnknownTagsSR,

    /* A deterministic profile beyond the core rules, in bits 24 and 25 (see
     * the vx_validate_profile values): the order of map keys, NaN payloads,
     * and dCBOR's narrowing of numbers and simple values. */
    VxValidateProfileMask = 0x3000000,

    CborValidateCompleteData = (int)0x80000000u,

    CborValidateStrictest = (int)~0u,
    CborValidateBasic = 0
} CborValidationFlags;

/* Profiles in the bits of VxValidateProfileMask: the core rules of RFC 8949
 * (bytewise key order, the single NaN f97e00), length-first key order, CDE
 * (NaNs keep their payloads and shorten only when no set bit is lost), and
 * dCBOR (whole floats in [-2^63, 2^64) must be integers, the single NaN,
 * no negative integers below -2^63, no simple values but false, true and
 * null). */
enum vx_validate_profile {
    VX_VALIDATE_CORE = 0,
    VX_VALIDATE_LENGTH_FIRST = 1,
    VX_VALIDATE_CDE = 2,
    VX_VALIDATE_DCBOR = 3
};
#define VX_VALIDATE_PROFILE_SHIFT 24

/* ---- parser and iteration (parser.cpp) ---- */

/* Covers [buffer, buffer + size), puts `it` on the first item and decodes
 * its head (nothing more). `flags` must be 0. */
CborError cbor_parser_init(const uint8_t *buffer, size_t size, uint32_t flags,
                           CborParser *parser, CborValue *it);

/* Steps over an item that is neither a string nor a container: a scalar, or
 * a tag head (the iterator then stands on the tagged item, which still
 * counts as the same element). */
/* For a caller that has read the next k >= 1 elements of a definite-length
 * array straight from the bytes, the iterator standing on the first of them:
 * moves it to `after`, just past them, as k calls of cbor_value_advance_fixed
 * would. */
CborError cbor_value_skip_read_elements(CborValue *it, const uint8_t *after, uint32_t k);
/* For a caller that has read the payload of the definite-length string at
 * the iterator straight from the bytes: moves the iterator to `after`, just
 * past the payload, and onto the next element, as reading the string by its
 * chunks would. */
CborError cbor_value_skip_read_string(CborValue *it, const uint8_t *after);
CborError cbor_value_advance_fixed(CborValue *it);
/* Steps over any item: strings and containers whole (at most
 * CBOR_PARSER_MAX_RECURSIONS nested containers), a tag only by its head. */
CborError cbor_value_advance(CborValue *it);
/* Steps over any number of tag heads; no effect on other items. */
CborError cbor_value_skip_tag(CborValue *it);

/* `recursed` receives the first element of the array or map at `it`, or an
 * at-end iterator for an empty one; `it` is not modified. */
CborError cbor_value_enter_container(const CborValue *it, CborValue *recursed);
/* `it` is the unmodified iterator that was entered and `recursed` its inner
 * iterator at the end; `it` moves past the container (and its break). */
CborError cbor_value_leave_container(CborValue *it, const CborValue *recursed);

/* Total payload length of the string at `value` (all chunks); `value` is
 * not moved, but the head after the string is decoded and its errors
 * reported. */
CborError cbor_value_calculate_string_length(const CborValue *value, size_t *length);

/* Copies the payload of the string at `value` into `buffer` (may be NULL) of
 * capacity *buflen, whole chunks only, stopping at the first chunk that does
 * not fit; adds a NUL when there is room. Stores the total length in
 * *buflen and the iterator after the string in `next` (may be NULL or
 * `value`). CborErrorOutOfMemory when the total exceeds the capacity. */
CborError _cbor_value_copy_string(const CborValue *value, void *buffer, size_t *buflen,
                                  CborValue *next);

/* Chunk iteration: begin, then get chunks until CborErrorNoMoreStringChunks,
 * then finish (which moves past the string, its break included). */
CborError _cbor_value_begin_string_iteration(CborValue *it);
CborError _cbor_value_get_string_chunk(const CborValue *value, const void **bufferptr,
                                       size_t *len, CborValue *next);
CborError _cbor_value_finish_string_iteration(CborValue *it);

/* The 4- or 8-byte argument of the current head, read from the buffer. */
uint64_t _cbor_value_decode_int64_internal(const CborValue *value);

/* ---- validation (validate.cpp) ---- */

/* Checks the one data item at `it` (tags and container contents included)
 * against the well-formedness rules and the checks selected by `flags`. */
CborError cbor_value_validate(const CborValue *it, uint32_t flags);

/* One container the validator has open. */
typedef struct vx_val_frame {
    CborValue it;             /* iterator inside the container */
    const uint8_t *start;     /* the container's first byte, its tags included */
    const uint8_t *key;       /* previous key of a map, [key, key_end) */
    const uint8_t *key_end;
    uint32_t tags;            /* tags directly before the container */
    bool value_next;          /* map: the next element is a value */
} vx_val_frame;

/* The same check with the caller's memory for the open containers, at least
 * vx_cbor_validate_frames_needed(it) of them: no more than the bytes left
 * from `it` (every open container has a head byte of its own) nor than the
 * validator's nesting budget. cbor_value_validate keeps the full budget of
 * frames on the stack (some 57 KB); callers that can allocate pass frames
 * sized from their input instead. */
size_t vx_cbor_validate_frames_needed(const CborValue *it);
CborError vx_cbor_validate_with(const CborValue *it, uint32_t flags, vx_val_frame *frames);

/* ---- error texts (errors.cpp) ---- */

const char *cbor_error_string(CborError error);

/* ---- inline accessors ---- */

static inline bool cbor_value_at_end(const CborValue *it)
{ return it->remaining == 0; }
static inline const uint8_t *cbor_value_get_next_byte(const CborValue *it)
{ return it->ptr; }
static inline bool cbor_value_is_valid(const CborValue *value)
{ return value && value->type != CborInvalidType; }
static inline CborType cbor_value_get_type(const CborValue *value)
{ return (CborType)value->type; }
static inline bool cbor_value_is_length_known(const CborValue *value)
{ return (value->flags & CborIteratorFlag_UnknownLength) == 0; }

static inline uint64_t _cbor_value_extract_int64_helper(const CborValue *value)
{
    if (value->flags & CborIteratorFlag_IntegerValueTooLarge)
        return _cbor_value_decode_int64_internal(value);
    return value->extra;
}

static inline bool cbor_value_is_integer(const CborValue *value)
{ return value->type == CborIntegerType; }
static inline bool cbor_value_is_unsigned_integer(const CborValue *value)
{ return cbor_value_is_integer(value) && (value->flags & CborIteratorFlag_NegativeInteger) == 0; }
static inline bool cbor_value_is_negative_integer(const CborValue *value)
{ return cbor_value_is_integer(value) && (value->flags & CborIteratorFlag_NegativeInteger) != 0; }
static inline bool cbor_value_is_tag(const CborValue *value)
{ return value->type == CborTagType; }
static inline bool cbor_value_is_array(const CborValue *value)
{ return value->type == CborArrayType; }
static inline bool cbor_value_is_map(const CborValue *value)
{ return value->type == CborMapType; }
static inline bool cbor_value_is_container(const CborValue *value)
{ return cbor_value_is_array(value) || cbor_value_is_map(value); }
static inline bool cbor_value_is_byte_string(const CborValue *value)
{ return value->type == CborByteStringType; }
static inline bool cbor_value_is_text_string(const CborValue *value)
{ return value->type == CborTextStringType; }
static inline bool cbor_value_is_simple_type(const CborValue *value)
{ return value->type == CborSimpleType; }
static inline bool cbor_value_is_boolean(const CborValue *value)
{ return value->type == CborBooleanType; }
static inline bool cbor_value_is_null(const CborValue *value)
{ return value->type == CborNullType; }
static inline bool cbor_value_is_undefined(const CborValue *value)
{ return value->type == CborUndefinedType; }
static inline bool cbor_value_is_half_float(const CborValue *value)
{ return value->type == CborHalfFloatType; }
static inline bool cbor_value_is_float(const CborValue *value)
{ return value->type == CborFloatType; }
static inline bool cbor_value_is_double(const CborValue *value)
{ return value->type == CborDoubleType; }

/* The argument n of an integer head; a negative integer means -1 - n. */
static inline CborError cbor_value_get_raw_integer(const CborValue *value, uint64_t *result)
{ *result = _cbor_value_extract_int64_helper(value); return CborNoError; }
static inline CborError cbor_value_get_uint64(const CborValue *value, uint64_t *result)
{ *result = _cbor_value_extract_int64_helper(value); return CborNoError; }
static inline CborError cbor_value_get_int64_checked(const CborValue *value, int64_t *result)
{
    uint64_t n = _cbor_value_extract_int64_helper(value);
    if (n > (uint64_t)INT64_MAX)
        return CborErrorDataTooLarge;
    *result = (value->flags & CborIteratorFlag_NegativeInteger) ? -1 - (int64_t)n : (int64_t)n;
    return CborNoError;
}
static inline CborError cbor_value_get_tag(const CborValue *value, CborTag *result)
{ *result = _cbor_value_extract_int64_helper(value); return CborNoError; }
static inline CborError cbor_value_get_simple_type(const CborValue *value, uint8_t *result)
{ *result = (uint8_t)value->extra; return CborNoError; }
static inline CborError cbor_value_get_boolean(const CborValue *value, bool *result)
{ *result = value->extra != 0; return CborNoError; }

/* Writes the raw 16 bits as a host-order uint16_t. */
static inline CborError cbor_value_get_half_float(const CborValue *value, void *result)
{ uint16_t bits = value->extra; memcpy(result, &bits, sizeof bits); return CborNoError; }
static inline CborError cbor_value_get_float(const CborValue *value, float *result)
{
    uint32_t bits = (uint32_t)_cbor_value_decode_int64_internal(value);
    memcpy(result, &bits, sizeof bits);
    return CborNoError;
}
static inline CborError cbor_value_get_double(const CborValue *value, double *result)
{
    uint64_t bits = _cbor_value_decode_int64_internal(value);
    memcpy(result, &bits, sizeof bits);
    return CborNoError;
}

/* Declared counts; CborErrorUnknownLength for indefinite items. A map's
 * length is its number of pairs. */
static inline CborError vx_cbor_declared_length(const CborValue *value, size_t *length)
{
    uint64_t n;
    if (!cbor_value_is_length_known(value))
        return CborErrorUnknownLength;
    n = _cbor_value_extract_int64_helper(value);
#if SIZE_MAX < UINT64_MAX
    if (n > (uint64_t)SIZE_MAX)
        return CborErrorDataTooLarge;
#endif
    *length = (size_t)n;
    return CborNoError;
}
static inline CborError cbor_value_get_array_length(const CborValue *value, size_t *length)
{ return vx_cbor_declared_length(value, length); }
static inline CborError cbor_value_get_map_length(const CborValue *value, size_t *length)
{ return vx_cbor_declared_length(value, length); }
static inline CborError cbor_value_get_string_length(const CborValue *value, size_t *length)
{ return vx_cbor_declared_length(value, length); }

#ifdef __cplusplus
}
#endif

#endif
