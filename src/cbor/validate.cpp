/* cbor_value_validate: checks one data item in full.
 *
 * The validator walks the item with the parser's own iteration calls, so it
 * sees exactly the malformations (and reports them in the same order) that a
 * caller walking the item would see. It keeps an explicit stack of open
 * containers instead of recursing; containers and tags share one nesting
 * budget of VX_VAL_MAX_LEVELS levels. */
#include "cbor.h"
#include "facts.h"

#include <math.h>
#include <string.h>

/* Levels of containers and tags the validator accepts (the walk of
 * cbor_value_advance accepts one more container level and ignores tags). */
#define VX_VAL_MAX_LEVELS (CBOR_PARSER_MAX_RECURSIONS - 1)

/* The single bits behind CborValidationFlags. */
static const uint32_t kValShortestIntegrals = 0x1u;
static const uint32_t kValShortestFloats = 0x2u;
static const uint32_t kValNoIndefinite = 0x100u;
static const uint32_t kValSorted = 0x200u;
static const uint32_t kValUnique = 0x1000u;
static const uint32_t kValTagUse = 0x2000u;
static const uint32_t kValUtf8 = 0x4000u;
static const uint32_t kValKeysAreText = 0x100000u;
static const uint32_t kValNoUndefined = 0x200000u;
static const uint32_t kValNoTags = 0x400000u;
static const uint32_t kValFinite = 0x800000u;
/* Registration checks for simple values and tags: not offered. */
static const uint32_t kValRegistryChecks = 0x7c000000u;
static const uint32_t kValComplete = 0x80000000u;


/* Whether the head at p uses the shortest form for its argument. Not for
 * float heads (f9, fa, fb), whose argument is the value itself. */
static inline bool vx_val_head_is_shortest(const uint8_t *p)
{
    switch (p[0] & 0x1fu) {
    case 24: return p[1] >= 24;
    case 25: return p[1] != 0;
    case 26: return (p[1] | p[2]) != 0;
    case 27: return (p[1] | p[2] | p[3] | p[4]) != 0;
    default: return true;
    }
}

/* Whether a finite float (given by its bits) is exactly a half value. */
static bool vx_val_float_is_half(uint32_t bits)
{
    const uint32_t biased = (bits >> 23) & 0xffu;
    const uint32_t mant = bits & 0x7fffffu;
    if (biased == 0)
        return mant == 0;   /* zero; float subnormals lie below every half */
    const int e = (int)biased - 127;
    if (e > 15 || e < -24)
        return false;
    if (e >= -14)
        return (mant & 0x1fffu) == 0;   /* half normal: 10 fraction bits */
    /* half subnormal: a multiple of 2^-24 */
    const uint32_t sig = mant | 0x800000u;
    const int shift = -(e + 1);
    return (sig & ((1u << shift) - 1)) == 0;
}

/* Whether a finite double (given by its bits) is exactly a float value. */
static bool vx_val_double_is_float(uint64_t bits)
{
    const uint64_t biased = (bits >> 52) & 0x7ffu;
    const uint64_t mant = bits & 0xfffffffffffffull;
    if (biased == 0)
        return mant == 0;
    const int e = (int)biased - 1023;
    if (e > 127 || e < -149)
        return false;
    if (e >= -126)
        return (mant & 0x1fffffffull) == 0;   /* float normal: 23 fraction bits */
    /* float subnormal: a multiple of 2^-149 */
    const uint64_t sig = mant | (1ull << 52);
    const int shift = -(e + 97);
    return (sig & ((1ull << shift) - 1)) == 0;
}

/* Known tags and the type of the item each may carry directly. Deliberately
 * the reader's own table and not vx_tag_content_of in facts.h: callers of the
 * TagUse flag get the reader's answers, which differ from the package's rules
 * (a float under tag 1 fails here, tags 21 to 23 take only byte strings,
 * arrays or maps, and tags 40, 64 to 87, 100, 1004 and 1040 are unknown here
 * and take anything). The package's rules are the checker's, from facts.h. */
static bool vx_val_tag_fits(CborTag tag, uint8_t type)
{
    switch (tag) {
    case 0: case 32: case 33: case 34: case 35: case 36:
        return type == CborTextStringType;
    case 1:
        return type == CborIntegerType;
    case 2: case 3: case 24:
        return type == CborByteStringType;
    case 4: case 5: case 16: case 17: case 18: case 96: case 97: case 98:
        return type == CborArrayType;
    case 21: case 22: case 23:
        return type == CborByteStringType || type == CborArrayType || type == CborMapType;
    default:
        return true;   /* 55799 and unknown tags carry anything */
    }
}

static CborError vx_val_string(CborValue *it, uint32_t flags)
{
    const bool text = it->type == CborTextStringType;
    const bool indefinite = !cbor_value_is_length_known(it);
    if (indefinite) {
        if (flags & kValNoIndefinite)
            return CborErrorUnknownLength;
    } else if ((flags & kValShortestIntegrals) && !vx_val_head_is_shortest(it->ptr)) {
        return CborErrorOverlongEncoding;
    }
    CborError err = _cbor_value_begin_string_iteration(it);
    if (err != CborNoError)
        return err;
    for (;;) {
        if (indefinite && (flags & kValShortestIntegrals)) {
            /* a chunk head that is complete and of the right type: its
             * length must be in shortest form (the chunk call reports
             * everything else) */
            const uint8_t *p = it->ptr;
            const uint8_t *end = it->parser->end;
            if (p < end && (*p & 0xe0u) == it->type) {
                const unsigned ai = *p & 0x1fu;
                if (ai >= 24 && ai <= 27 && (size_t)(end - p) > ((size_t)1 << (ai - 24))
                    && !vx_val_head_is_shortest(p))
                    return CborErrorOverlongEncoding;
            }
        }
        const void *data;
        size_t len;
        err = _cbor_value_get_string_chunk(it, &data, &len, it);
        if (err == CborErrorNoMoreStringChunks)
            break;
        if (err != CborNoError)
            return err;
        if (text && (flags & kValUtf8) && !vx_cbor_utf8_valid((const uint8_t *)data, len))
            return CborErrorInvalidUtf8TextString;
    }
    return _cbor_value_finish_string_iteration(it);
}

static inline unsigned vx_val_profile(uint32_t flags)
{
    return (flags & VxValidateProfileMask) >> VX_VALIDATE_PROFILE_SHIFT;
}

/* dCBOR: a float whose value numeric reduction makes an integer (NaN fails
 * every comparison). */
static inline bool vx_val_reducible(double x)
{
    return x >= VX_DCBOR_LOWEST_DBL && x < VX_TWO_POW_64_DBL && x == floor(x);
}

/* CDE: a NaN (its fraction bits given) is overlong when the bits that a
 * shorter float would drop are all zero. */
static inline bool vx_val_nan_shortens(uint64_t fraction, unsigned dropped)
{
    return (fraction & ((1ull << dropped) - 1)) == 0;
}

/* Checks and steps over an item that is neither a tag nor a container. */
static CborError vx_val_leaf(CborValue *it, uint32_t flags)
{
    const unsigned profile = vx_val_profile(flags);
    switch (it->type) {
    case CborByteStringType:
    case CborTextStringType:
        return vx_val_string(it, flags);
    case CborIntegerType:
        if ((flags & kValShortestIntegrals) && !vx_val_head_is_shortest(it->ptr))
            return CborErrorOverlongEncoding;
        if (profile == VX_VALIDATE_DCBOR && cbor_value_is_negative_integer(it) &&
            (_cbor_value_extract_int64_helper(it) >> 63) != 0)
            return CborErrorExcludedValue;   /* below -2^63 */
        break;
    case CborUndefinedType:
        if ((flags & kValNoUndefined) || profile == VX_VALIDATE_DCBOR)
            return CborErrorExcludedType;
        break;
    case CborSimpleType:
        if (profile == VX_VALIDATE_DCBOR)
            return CborErrorExcludedType;
        break;
    case CborBooleanType:
    case CborNullType:
        break;
    case CborHalfFloatType: {
        uint16_t bits;
        cbor_value_get_half_float(it, &bits);
        const bool special = (bits & 0x7c00u) == 0x7c00u;
        if ((flags & kValShortestFloats) && special && (bits & 0x3ffu) && bits != 0x7e00u &&
            profile != VX_VALIDATE_CDE)
            return CborErrorImproperValue;   /* the one preferred NaN is 7e00 */
        if ((flags & kValFinite) && special)
            return CborErrorExcludedValue;
        if (profile == VX_VALIDATE_DCBOR && !special) {
            const unsigned e = (bits >> 10) & 0x1fu, m = bits & 0x3ffu;
            const double v = e == 0 ? ldexp((double)m, -24) : ldexp((double)(m | 0x400u), (int)e - 25);
            if (vx_val_reducible(v))
                return CborErrorExcludedValue;
        }
        break;
    }
    case CborFloatType: {
        const uint32_t bits = (uint32_t)_cbor_value_decode_int64_internal(it);
        const bool special = (bits & 0x7f800000u) == 0x7f800000u;
        const bool keeps_payload = profile == VX_VALIDATE_CDE && special &&
                                   (bits & 0x7fffffu) != 0 &&
                                   !vx_val_nan_shortens(bits & 0x7fffffu, 13);
        if ((flags & kValShortestFloats) && !keeps_payload &&
            (special || vx_val_float_is_half(bits)))
            return CborErrorOverlongEncoding;
        if ((flags & kValFinite) && special)
            return CborErrorExcludedValue;
        if (profile == VX_VALIDATE_DCBOR) {
            float f;
            memcpy(&f, &bits, sizeof f);
            if (vx_val_reducible((double)f))
                return CborErrorExcludedValue;
        }
        break;
    }
    case CborDoubleType: {
        const uint64_t bits = _cbor_value_decode_int64_internal(it);
        const bool special = (bits & 0x7ff0000000000000ull) == 0x7ff0000000000000ull;
        const bool keeps_payload = profile == VX_VALIDATE_CDE && special &&
                                   (bits & 0xfffffffffffffull) != 0 &&
                                   !vx_val_nan_shortens(bits & 0xfffffffffffffull, 29);
        if ((flags & kValShortestFloats) && !keeps_payload &&
            (special || vx_val_double_is_float(bits)))
            return CborErrorOverlongEncoding;
        if ((flags & kValFinite) && special)
            return CborErrorExcludedValue;
        if (profile == VX_VALIDATE_DCBOR) {
            double d;
            memcpy(&d, &bits, sizeof d);
            if (vx_val_reducible(d))
                return CborErrorExcludedValue;
        }
        break;
    }
    default:
        return CborErrorUnknownType;
    }
    return cbor_value_advance_fixed(it);
}

/* Map key order over the whole encoded key (vx_key_bytes_order, or
 * vx_key_length_first_order for that profile). */
static CborError vx_val_key(vx_val_frame *f, const uint8_t *key, const uint8_t *key_end,
                            uint32_t flags)
{
    if ((flags & kValSorted) == 0)
        return CborNoError;
    if (f->key) {
        const uint64_t alen = (uint64_t)(f->key_end - f->key), blen = (uint64_t)(key_end - key);
        const int c = vx_val_profile(flags) == VX_VALIDATE_LENGTH_FIRST
                          ? vx_key_length_first_order(f->key, alen, key, blen)
                          : vx_key_bytes_order(f->key, alen, key, blen);
        if (c > 0)
            return CborErrorMapNotSorted;
        if (c == 0 && (flags & kValUnique))
            return CborErrorMapKeysNotUnique;
    }
    f->key = key;
    f->key_end = key_end;
    return CborNoError;
}

extern "C" size_t vx_cbor_validate_frames_needed(const CborValue *it)
{
    /* Every open container has a head byte of its own before the end. */
    const size_t left = it->ptr < it->parser->end ? (size_t)(it->parser->end - it->ptr) : 0;
    if (left < 1)
        return 1;
    return left < VX_VAL_MAX_LEVELS ? left : VX_VAL_MAX_LEVELS;
}

extern "C" CborError cbor_value_validate(const CborValue *it, uint32_t flags)
{
    vx_val_frame frames[VX_VAL_MAX_LEVELS];
    return vx_cbor_validate_with(it, flags, frames);
}

extern "C" CborError vx_cbor_validate_with(const CborValue *it, uint32_t flags,
                                           vx_val_frame *frames)
{
    if (flags & kValRegistryChecks)
        return CborErrorUnimplementedValidation;
    if ((flags & kValUnique) && (flags & kValSorted) == 0)
        return CborErrorUnimplementedValidation;   /* uniqueness is checked on sorted keys */

    CborValue root = *it;
    if (root.remaining == 0 || root.type == CborInvalidType)
        return CborErrorUnknownType;

    int top = -1;              /* innermost open container, -1 for none */
    unsigned levels = 0;       /* open containers plus tags around the position */
    CborError err;

    for (;;) {
        CborValue *cur = top < 0 ? &root : &frames[top].it;
        const uint8_t *start;   /* first byte of the element just completed */

        if (top >= 0 && cbor_value_at_end(cur)) {
            /* close the innermost container */
            vx_val_frame *f = &frames[top];
            CborValue *parent = top > 0 ? &frames[top - 1].it : &root;
            err = cbor_value_leave_container(parent, &f->it);
            if (err != CborNoError)
                return err;
            levels -= 1 + f->tags;
            start = f->start;
            --top;
            cur = parent;
        } else {
            start = cur->ptr;
            if ((flags & kValKeysAreText) && top >= 0
                && (frames[top].it.flags & CborIteratorFlag_ContainerIsMap)
                && !frames[top].value_next && cur->type != CborTextStringType)
                return CborErrorMapKeyNotString;

            uint32_t tags = 0;
            while (cur->type == CborTagType) {
                if ((flags & kValShortestIntegrals) && !vx_val_head_is_shortest(cur->ptr))
                    return CborErrorOverlongEncoding;
                if (flags & kValNoTags)
                    return CborErrorExcludedType;
                if (levels >= VX_VAL_MAX_LEVELS)
                    return CborErrorNestingTooDeep;
                ++levels;
                ++tags;
                CborTag tag;
                cbor_value_get_tag(cur, &tag);
                err = cbor_value_advance_fixed(cur);
                if (err != CborNoError)
                    return err;
                if ((flags & kValTagUse) && !vx_val_tag_fits(tag, cur->type))
                    return CborErrorInappropriateTagForType;
            }

            if (cur->type == CborArrayType || cur->type == CborMapType) {
                if (cbor_value_is_length_known(cur)) {
                    if ((flags & kValShortestIntegrals) && !vx_val_head_is_shortest(cur->ptr))
                        return CborErrorOverlongEncoding;
                } else if (flags & kValNoIndefinite) {
                    return CborErrorUnknownLength;
                }
                if (levels >= VX_VAL_MAX_LEVELS)
                    return CborErrorNestingTooDeep;
                vx_val_frame *g = &frames[++top];
                g->start = start;
                g->key = NULL;
                g->key_end = NULL;
                g->tags = tags;
                g->value_next = false;
                ++levels;
                err = cbor_value_enter_container(cur, &g->it);
                if (err != CborNoError)
                    return err;
                continue;   /* the element completes when the container closes */
            }

            err = vx_val_leaf(cur, flags);
            if (err != CborNoError)
                return err;
            levels -= tags;
        }

        /* the element [start, cur->ptr) is complete */
        if (top < 0)
            break;
        vx_val_frame *f = &frames[top];
        if (f->it.flags & CborIteratorFlag_ContainerIsMap) {
            if (!f->value_next) {
                err = vx_val_key(f, start, cur->ptr, flags);
                if (err != CborNoError)
                    return err;
            }
            f->value_next = !f->value_next;
        }
    }

    if ((flags & kValComplete) && root.ptr != root.parser->end)
        return CborErrorGarbageAtEnd;
    return CborNoError;
}
