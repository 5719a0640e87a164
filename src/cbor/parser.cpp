/* The pull parser: head decoding, stepping, containers and strings.
 *
 * Every function that moves an iterator onto a new item ends in vx_rd_head,
 * which decodes that item's head and reports what is wrong with it. The head
 * decoder checks every byte it reads against the end of the buffer, and all
 * length arithmetic compares a declared size with the bytes actually left
 * before any pointer is moved, so lying lengths (up to 2^64 - 1) never move
 * a pointer past the end. */
#include "cbor.h"
#include "facts.h"

#include <string.h>

static const uint8_t kBreakByte = 0xff;
static const uint8_t kContextFlags =
    CborIteratorFlag_ContainerIsMap | CborIteratorFlag_MapValueNext;
static const uint32_t kIndefinite = UINT32_MAX;

/* Decodes the head at it->ptr into type, extra and the item flags; the
 * position does not move. On error the position stays on the bad head. */
static inline CborError vx_rd_head(CborValue *it)
{
    const uint8_t *p = it->ptr;
    const uint8_t *end = it->parser->end;
    it->flags &= kContextFlags;
    it->extra = 0;
    if (p >= end) {
        it->type = CborInvalidType;
        return CborErrorUnexpectedEOF;
    }
    const uint8_t b = *p;
    const unsigned ai = b & 0x1fu;
    it->type = (uint8_t)(b & 0xe0u);
    if (ai < 24) {
        it->extra = (uint16_t)ai;
    } else if (ai < 28) {
        const size_t n = (size_t)1 << (ai - 24);
        if ((size_t)(end - p) <= n)
            return CborErrorUnexpectedEOF;
        if (ai == 24)
            it->extra = p[1];
        else if (ai == 25)
            it->extra = (uint16_t)((p[1] << 8) | p[2]);
        else if (ai == 26)
            it->flags |= CborIteratorFlag_IntegerValueTooLarge;
        else
            it->flags |= CborIteratorFlag_IntegerValueTooLarge | CborIteratorFlag_IntegerValueIs64Bit;
    } else if (ai == 31 && b >= 0x40 && b < 0xc0) {
        it->flags |= CborIteratorFlag_UnknownLength;   /* strings, arrays, maps */
    } else if (b >= 0xe0) {
        return ai == 31 ? CborErrorUnexpectedBreak : CborErrorUnknownType;
    } else {
        return CborErrorIllegalNumber;   /* ai 28-30, or 31 on an integer or tag */
    }

    if (b < 0xe0) {
        if (it->type == 0x20) {
            it->type = CborIntegerType;
            it->flags |= CborIteratorFlag_NegativeInteger;
        }
        return CborNoError;
    }
    /* major type 7 */
    if (ai < 20)
        return CborNoError;   /* simple value 0-19; type is already CborSimpleType */
    if (ai < 22) {
        it->type = CborBooleanType;
        it->extra = (uint16_t)(ai - 20);
        return CborNoError;
    }
    if (ai == 24) {
        if (it->extra < 32) {
            it->type = CborInvalidType;
            return CborErrorIllegalSimpleType;
        }
        return CborNoError;   /* simple value 32-255 */
    }
    it->type = b;   /* null, undefined, half, single, double */
    return CborNoError;
}

/* The element at the iterator has been consumed (the position already
 * stands after it): count it and move onto the next element or the end. */
static inline CborError vx_rd_next_element(CborValue *it)
{
    /* in a map, key and value alternate */
    it->flags ^= (uint8_t)((it->flags & CborIteratorFlag_ContainerIsMap) << 1);
    if (it->remaining != kIndefinite) {
        if (it->remaining <= 1) {
            it->remaining = 0;
            it->type = CborInvalidType;
            it->flags &= kContextFlags;
            return CborNoError;   /* nothing after the last element is read */
        }
        --it->remaining;
        return vx_rd_head(it);
    }
    const uint8_t *p = it->ptr;
    if (p < it->parser->end && *p == kBreakByte
        && (it->flags & CborIteratorFlag_MapValueNext) == 0) {
        /* the break ends the container; leaving it steps over the break */
        it->remaining = 0;
        it->type = CborInvalidType;
        it->flags = (uint8_t)((it->flags & kContextFlags) | CborIteratorFlag_UnknownLength);
        return CborNoError;
    }
    return vx_rd_head(it);   /* a break after a map key fails here */
}

/* Skips the current head; a tag leaves the iterator on its content, within
 * the same element, any other item counts as consumed. */
static inline CborError vx_rd_skip_head(CborValue *it)
{
    const uint8_t *p = it->ptr;
    const uint8_t *end = it->parser->end;
    /* a head that decoded cleanly always fits; this only guards misuse */
    if (p >= end || vx_cbor_head_size(*p) > (size_t)(end - p))
        return CborErrorUnexpectedEOF;
    it->ptr = p + vx_cbor_head_size(*p);
    if (it->type == CborTagType)
        return vx_rd_head(it);   /* a break right after a tag fails here */
    return vx_rd_next_element(it);
}

static inline uint64_t vx_rd_argument(const CborValue *it)
{
    return _cbor_value_extract_int64_helper(it);
}

/* Turns an iterator standing on an array or map into the iterator on its
 * first element. On DataTooLarge it is left on the container's head. */
static inline CborError vx_rd_enter(CborValue *it)
{
    const uint8_t *p = it->ptr;
    const uint8_t *end = it->parser->end;
    if (p >= end || vx_cbor_head_size(*p) > (size_t)(end - p))
        return CborErrorUnexpectedEOF;   /* misuse only */
    const uint8_t context =
        it->type == CborMapType ? (uint8_t)CborIteratorFlag_ContainerIsMap : (uint8_t)0;
    if (it->flags & CborIteratorFlag_UnknownLength) {
        it->ptr = p + 1;
        it->flags = context;
        it->remaining = kIndefinite;
        if (it->ptr < end && *it->ptr == kBreakByte) {
            it->remaining = 0;
            it->type = CborInvalidType;
            it->flags |= CborIteratorFlag_UnknownLength;
            return CborNoError;
        }
        return vx_rd_head(it);
    }
    const uint64_t n = vx_rd_argument(it);
    /* UINT32_MAX is the indefinite sentinel, and a map counts 2n items */
    if (n >= kIndefinite || (context && n > 0x7fffffffu))
        return CborErrorDataTooLarge;
    it->ptr = p + vx_cbor_head_size(*p);
    it->flags = context;
    it->remaining = context ? (uint32_t)(2 * n) : (uint32_t)n;
    if (n == 0) {
        it->type = CborInvalidType;
        return CborNoError;
    }
    return vx_rd_head(it);
}

/* Reads one chunk of a string under chunk iteration: the payload of a
 * definite string (once), or the next chunk of an indefinite one.
 * Returns CborErrorNoMoreStringChunks at the end, leaving the iterator on
 * the break of an indefinite string. On a truncated payload the iterator
 * is left just past the chunk's head, on other errors on the chunk head. */
static inline CborError vx_rd_chunk(CborValue *it, const uint8_t **data, size_t *len)
{
    const uint8_t *p = it->ptr;
    const uint8_t *end = it->parser->end;
    if ((it->flags & CborIteratorFlag_UnknownLength) == 0) {
        if ((it->flags & CborIteratorFlag_BeforeFirstStringChunk) == 0)
            return CborErrorNoMoreStringChunks;
        if (p >= end || vx_cbor_head_size(*p) > (size_t)(end - p))
            return CborErrorUnexpectedEOF;   /* misuse only */
    } else {
        if (p >= end)
            return CborErrorUnexpectedEOF;
        const uint8_t b = *p;
        if (b == kBreakByte)
            return CborErrorNoMoreStringChunks;
        if ((b & 0xe0u) != it->type)
            return CborErrorIllegalType;
        if ((b & 0x1fu) >= 28)
            return CborErrorIllegalNumber;   /* reserved, or a nested indefinite chunk */
        if (vx_cbor_head_size(b) > (size_t)(end - p))
            return CborErrorUnexpectedEOF;
    }
    const uint8_t b = *p;
    const unsigned ai = b & 0x1fu;
    const size_t hs = vx_cbor_head_size(b);
    const uint64_t n = ai < 24 ? ai : vx_cbor_be(p + 1, (unsigned)hs - 1);
#if SIZE_MAX < UINT64_MAX
    if (n > (uint64_t)SIZE_MAX)
        return CborErrorDataTooLarge;
#endif
    const uint8_t *payload = p + hs;
    /* the head no longer describes the position: drop its cached argument */
    it->flags &= (uint8_t) ~(CborIteratorFlag_BeforeFirstStringChunk
                             | CborIteratorFlag_IntegerValueTooLarge
                             | CborIteratorFlag_IntegerValueIs64Bit);
    it->extra = 0;
    it->ptr = payload;
    if (n > (uint64_t)(end - payload))
        return CborErrorUnexpectedEOF;
    *data = payload;
    *len = (size_t)n;
    it->ptr = payload + n;
    return CborNoError;
}

static inline void vx_rd_begin_chunks(CborValue *it)
{
    it->flags |= CborIteratorFlag_IteratingStringChunks | CborIteratorFlag_BeforeFirstStringChunk;
    if ((it->flags & CborIteratorFlag_UnknownLength) && it->ptr < it->parser->end)
        ++it->ptr;   /* the 0x5f / 0x7f byte */
}

static inline CborError vx_rd_finish_chunks(CborValue *it)
{
    if ((it->flags & CborIteratorFlag_UnknownLength) && it->ptr < it->parser->end
        && *it->ptr == kBreakByte)
        ++it->ptr;
    it->flags &= (uint8_t) ~(CborIteratorFlag_IteratingStringChunks
                             | CborIteratorFlag_BeforeFirstStringChunk);
    return vx_rd_next_element(it);
}

/* Walks the string at `value` chunk by chunk: copies whole chunks into
 * `buffer` (may be NULL) while the running total fits `capacity`, then
 * moves `after` past the string and decodes the next head. `*total` and
 * `*after` are written once the string itself has been read completely.
 * Errors inside the string come first, then errors of the next head, then
 * CborErrorOutOfMemory when the total exceeds the capacity. */
static CborError vx_rd_walk_string(const CborValue *value, uint8_t *buffer, size_t capacity,
                            size_t *total, CborValue *after)
{
    CborValue tmp = *value;
    size_t sum = 0;
    vx_rd_begin_chunks(&tmp);
    for (;;) {
        const uint8_t *data = NULL;
        size_t len = 0;
        CborError err = vx_rd_chunk(&tmp, &data, &len);
        if (err == CborErrorNoMoreStringChunks)
            break;
        if (err != CborNoError)
            return err;
        if (len > SIZE_MAX - sum)
            return CborErrorDataTooLarge;
        /* once a chunk does not fit, no later one can */
        if (buffer && len && sum + len <= capacity)
            memcpy(buffer + sum, data, len);
        sum += len;
    }
    if (buffer && sum < capacity)
        buffer[sum] = 0;
    *total = sum;
    CborError err = vx_rd_finish_chunks(&tmp);
    *after = tmp;
    if (err != CborNoError)
        return err;
    return sum > capacity ? CborErrorOutOfMemory : CborNoError;
}

/* Skips the array or map at `it` whole, without recursion: the walk keeps
 * the count and context bits of every open container in two small arrays. */
static CborError vx_rd_skip_container(CborValue *it)
{
    uint32_t saved_remaining[CBOR_PARSER_MAX_RECURSIONS];
    uint8_t saved_flags[CBOR_PARSER_MAX_RECURSIONS];
    unsigned depth = 0;
    CborValue cur = *it;
    CborError err;
    for (;;) {
        if (cur.remaining == 0) {
            /* leave the innermost container */
            const uint8_t *p = cur.ptr;
            if ((cur.flags & CborIteratorFlag_UnknownLength) && p < cur.parser->end)
                ++p;
            --depth;
            cur.ptr = p;
            cur.remaining = saved_remaining[depth];
            cur.flags = saved_flags[depth];
            err = vx_rd_next_element(&cur);
            if (depth == 0) {
                *it = cur;
                return err;
            }
            if (err != CborNoError)
                return err;
            continue;
        }
        switch (cur.type) {
        case CborArrayType:
        case CborMapType:
            if (depth == CBOR_PARSER_MAX_RECURSIONS)
                return CborErrorNestingTooDeep;
            saved_remaining[depth] = cur.remaining;
            saved_flags[depth] = cur.flags;
            ++depth;
            err = vx_rd_enter(&cur);
            break;
        case CborByteStringType:
        case CborTextStringType: {
            size_t total;
            err = vx_rd_walk_string(&cur, NULL, SIZE_MAX, &total, &cur);
            break;
        }
        default:
            err = vx_rd_skip_head(&cur);
            break;
        }
        if (err != CborNoError)
            return err;
    }
}

extern "C" {

CborError cbor_parser_init(const uint8_t *buffer, size_t size, uint32_t flags,
                           CborParser *parser, CborValue *it)
{
    parser->end = buffer + size;
    parser->flags = flags;
    it->parser = parser;
    it->ptr = buffer;
    it->remaining = 1;
    it->extra = 0;
    it->type = CborInvalidType;
    it->flags = 0;
    return vx_rd_head(it);
}

CborError cbor_value_advance_fixed(CborValue *it)
{
    if (it->remaining == 0)
        return CborErrorAdvancePastEOF;
    return vx_rd_skip_head(it);
}

CborError cbor_value_skip_read_elements(CborValue *it, const uint8_t *after, uint32_t k)
{
    if (k == 0 || it->remaining == kIndefinite || it->remaining < k ||
        (it->flags & CborIteratorFlag_ContainerIsMap) || after > it->parser->end)
        return CborErrorInternalError;
    it->ptr = after;
    it->remaining -= k - 1;
    return vx_rd_next_element(it);
}

CborError cbor_value_skip_read_string(CborValue *it, const uint8_t *after)
{
    if ((it->type != CborByteStringType && it->type != CborTextStringType) ||
        (it->flags & CborIteratorFlag_UnknownLength) || it->remaining == 0 ||
        after <= it->ptr || after > it->parser->end)
        return CborErrorInternalError;
    it->ptr = after;
    it->extra = 0;   /* as after a chunk: the head no longer describes the position */
    return vx_rd_next_element(it);
}

CborError cbor_value_advance(CborValue *it)
{
    if (it->remaining == 0)
        return CborErrorAdvancePastEOF;
    switch (it->type) {
    case CborArrayType:
    case CborMapType:
        return vx_rd_skip_container(it);
    case CborByteStringType:
    case CborTextStringType: {
        size_t total;
        return vx_rd_walk_string(it, NULL, SIZE_MAX, &total, it);
    }
    default:
        return vx_rd_skip_head(it);
    }
}

CborError cbor_value_skip_tag(CborValue *it)
{
    while (it->type == CborTagType && it->remaining != 0) {
        CborError err = vx_rd_skip_head(it);
        if (err != CborNoError)
            return err;
    }
    return CborNoError;
}

CborError cbor_value_enter_container(const CborValue *it, CborValue *recursed)
{
    *recursed = *it;
    return vx_rd_enter(recursed);
}

CborError cbor_value_leave_container(CborValue *it, const CborValue *recursed)
{
    const uint8_t *p = recursed->ptr;
    if ((recursed->flags & CborIteratorFlag_UnknownLength) && p < it->parser->end)
        ++p;   /* the break of an indefinite container */
    it->ptr = p;
    return vx_rd_next_element(it);
}

CborError cbor_value_calculate_string_length(const CborValue *value, size_t *length)
{
    CborValue after;
    after.parser = NULL;
    size_t total = 0;
    CborError err = vx_rd_walk_string(value, NULL, SIZE_MAX, &total, &after);
    if (after.parser != NULL)   /* the string itself was read completely */
        *length = total;
    return err;
}

CborError _cbor_value_copy_string(const CborValue *value, void *buffer, size_t *buflen,
                                  CborValue *next)
{
    CborValue after;
    after.parser = NULL;
    size_t total = 0;
    CborError err = vx_rd_walk_string(value, (uint8_t *)buffer, *buflen, &total, &after);
    if (after.parser != NULL) {   /* the string itself was read completely */
        *buflen = total;
        if (next)
            *next = after;
    }
    return err;
}

CborError _cbor_value_begin_string_iteration(CborValue *it)
{
    vx_rd_begin_chunks(it);
    return CborNoError;
}

CborError _cbor_value_get_string_chunk(const CborValue *value, const void **bufferptr,
                                       size_t *len, CborValue *next)
{
    CborValue tmp = *value;
    const uint8_t *data = NULL;
    size_t n = 0;
    CborError err = vx_rd_chunk(&tmp, &data, &n);
    if (err == CborNoError) {
        *bufferptr = data;
        *len = n;
    }
    if (next)
        *next = tmp;
    return err;
}

CborError _cbor_value_finish_string_iteration(CborValue *it)
{
    return vx_rd_finish_chunks(it);
}

uint64_t _cbor_value_decode_int64_internal(const CborValue *value)
{
    const uint8_t *p = value->ptr;
    const unsigned n = (value->flags & CborIteratorFlag_IntegerValueIs64Bit) ? 8 : 4;
    if (p >= value->parser->end || (size_t)(value->parser->end - p) <= n)
        return 0;   /* not on a 4- or 8-byte head: misuse only */
    return vx_cbor_be(p + 1, n);
}

} // extern "C"
