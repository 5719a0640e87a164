// libFuzzer target for the CBOR reader layer (src/cbor/). Built and run by
// `make fuzz`.
//
// For every data item at the start of the input (and the items after it, as
// a CBOR sequence) four readings must agree:
//   1. an explicit-stack walk with the iteration calls (enter, advance_fixed,
//      string chunks, leave), which also cross-checks the whole-string calls;
//   2. cbor_value_validate(it, 0);
//   3. cbor_value_skip_tag + cbor_value_advance;
//   4. a small recursive reference decoder written here from the rules,
//      independent of the layer.
// The walk and the reference apply the validator's nesting budget (1023
// levels of containers and tags together), so all of them must report the
// same code, and the same end offset on success. cbor_value_advance has its
// own, larger limit and ignores tags, so it is compared only on inputs that
// stay within the validator's budget. Validation with strict flags must
// never accept what flags 0 rejects. Any disagreement traps.

#include "cbor/cbor.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define FZ_MAX_LEVELS 1023
#define FZ_MAX_LEN 4096

static void fz_require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// ---------------------------------------------------------------- reference

typedef struct fz_ref {
    const uint8_t *p;
    const uint8_t *end;
    unsigned levels;
} fz_ref;

typedef struct fz_head {
    unsigned major;
    unsigned ai;
    uint64_t arg;
    bool indefinite;
} fz_head;

static CborError fz_ref_head(fz_ref *r, fz_head *h)
{
    if (r->p >= r->end)
        return CborErrorUnexpectedEOF;
    const uint8_t b = *r->p;
    h->major = b >> 5;
    h->ai = b & 31u;
    h->arg = 0;
    h->indefinite = false;
    if (h->ai < 24) {
        h->arg = h->ai;
        r->p += 1;
    } else if (h->ai <= 27) {
        const size_t n = (size_t)1 << (h->ai - 24);
        if ((size_t)(r->end - r->p) < n + 1)
            return CborErrorUnexpectedEOF;
        for (size_t i = 1; i <= n; ++i)
            h->arg = (h->arg << 8) | r->p[i];
        r->p += n + 1;
    } else if (h->ai == 31) {
        if (h->major >= 2 && h->major <= 5) {
            h->indefinite = true;
            r->p += 1;
        } else {
            return h->major == 7 ? CborErrorUnexpectedBreak : CborErrorIllegalNumber;
        }
    } else {
        return h->major == 7 ? CborErrorUnknownType : CborErrorIllegalNumber;
    }
    if (h->major == 7 && h->ai == 24 && h->arg < 32)
        return CborErrorIllegalSimpleType;
    return CborNoError;
}

static bool fz_ref_at_break(const fz_ref *r) { return r->p < r->end && *r->p == 0xff; }

static CborError fz_ref_item(fz_ref *r)
{
    fz_head h;
    CborError err = fz_ref_head(r, &h);
    if (err != CborNoError)
        return err;
    switch (h.major) {
    case 0:
    case 1:
    case 7:
        return CborNoError;
    case 2:
    case 3:
        if (!h.indefinite) {
            if (h.arg > (uint64_t)(r->end - r->p))
                return CborErrorUnexpectedEOF;
            r->p += h.arg;
            return CborNoError;
        }
        for (;;) {
            if (r->p >= r->end)
                return CborErrorUnexpectedEOF;
            if (*r->p == 0xff) {
                ++r->p;
                return CborNoError;
            }
            if ((unsigned)(*r->p >> 5) != h.major)
                return CborErrorIllegalType;
            if ((*r->p & 31u) >= 28)
                return CborErrorIllegalNumber;
            fz_head c;
            err = fz_ref_head(r, &c);
            if (err != CborNoError)
                return err;
            if (c.arg > (uint64_t)(r->end - r->p))
                return CborErrorUnexpectedEOF;
            r->p += c.arg;
        }
    case 6:
        if (r->levels >= FZ_MAX_LEVELS)
            return CborErrorNestingTooDeep;
        ++r->levels;
        err = fz_ref_item(r);   // a break here fails in fz_ref_head
        --r->levels;
        return err;
    default: {   // arrays and maps
        const bool map = h.major == 5;
        if (r->levels >= FZ_MAX_LEVELS)
            return CborErrorNestingTooDeep;
        ++r->levels;
        if (h.indefinite) {
            for (;;) {
                if (fz_ref_at_break(r)) {
                    ++r->p;
                    break;
                }
                err = fz_ref_item(r);
                if (err == CborNoError && map)
                    err = fz_ref_item(r);   // a break in place of a value fails here
                if (err != CborNoError)
                    return err;
            }
        } else {
            if (h.arg >= 0xffffffffu || (map && h.arg > 0x7fffffffu))
                return CborErrorDataTooLarge;
            const uint64_t items = map ? 2 * h.arg : h.arg;
            for (uint64_t i = 0; i < items; ++i) {
                err = fz_ref_item(r);
                if (err != CborNoError)
                    return err;
            }
        }
        --r->levels;
        return CborNoError;
    }
    }
}

// ---------------------------------------------------------------- walk

typedef struct fz_walk_frame {
    CborValue it;
    unsigned tags;
} fz_walk_frame;

// Reads the string at *it chunk by chunk and checks the whole-string calls
// against the chunks.
static CborError fz_walk_string(CborValue *it)
{
    static_assert(FZ_MAX_LEN < 8192, "string buffers below are sized for the input limit");
    uint8_t joined[FZ_MAX_LEN + 1];
    uint8_t copy[FZ_MAX_LEN + 1];
    size_t total = 0;

    const CborValue before = *it;
    size_t calc = 0;
    const CborError calc_err = cbor_value_calculate_string_length(it, &calc);
    fz_require(memcmp(&before, it, sizeof before) == 0);

    CborError err = _cbor_value_begin_string_iteration(it);
    fz_require(err == CborNoError);
    for (;;) {
        const void *p;
        size_t n;
        err = _cbor_value_get_string_chunk(it, &p, &n, it);
        if (err == CborErrorNoMoreStringChunks)
            break;
        if (err != CborNoError) {
            fz_require(calc_err == err);
            return err;
        }
        fz_require(total + n <= FZ_MAX_LEN);
        memcpy(joined + total, p, n);
        total += n;
    }
    err = _cbor_value_finish_string_iteration(it);
    fz_require(calc_err == err && calc == total);

    // exact capacity plus one: everything and a NUL
    size_t buflen = total + 1;
    CborValue next;
    memset(copy, 0xaa, sizeof copy);
    CborError copy_err = _cbor_value_copy_string(&before, copy, &buflen, &next);
    fz_require(copy_err == err && buflen == total && memcmp(copy, joined, total) == 0 && copy[total] == 0);
    fz_require(next.ptr == it->ptr && next.remaining == it->remaining && next.type == it->type);

    // too small: only whole chunks, OutOfMemory unless the next head failed
    if (total > 0) {
        buflen = total - 1;
        copy_err = _cbor_value_copy_string(&before, copy, &buflen, NULL);
        fz_require(buflen == total && copy_err == (err != CborNoError ? err : CborErrorOutOfMemory));
    }
    return err;
}

// Walks the item at *top with the iteration calls; on success *top is past it.
static CborError fz_walk(CborValue *top)
{
    fz_walk_frame frames[FZ_MAX_LEVELS];
    int depth = 0;
    unsigned levels = 0;
    CborError err;
    for (;;) {
        CborValue *cur = depth ? &frames[depth - 1].it : top;
        if (depth && cbor_value_at_end(cur)) {
            fz_require(cur->type == CborInvalidType);
            --depth;
            CborValue *parent = depth ? &frames[depth - 1].it : top;
            err = cbor_value_leave_container(parent, &frames[depth].it);
            if (err != CborNoError)
                return err;
            levels -= 1 + frames[depth].tags;
        } else {
            unsigned tags = 0;
            while (cbor_value_is_tag(cur)) {
                if (levels >= FZ_MAX_LEVELS)
                    return CborErrorNestingTooDeep;
                ++levels;
                ++tags;
                CborTag tag;
                cbor_value_get_tag(cur, &tag);
                const uint32_t remaining = cur->remaining;
                err = cbor_value_advance_fixed(cur);
                if (err != CborNoError)
                    return err;
                fz_require(cur->remaining == remaining);
            }
            if (cbor_value_is_container(cur)) {
                if (levels >= FZ_MAX_LEVELS)
                    return CborErrorNestingTooDeep;
                size_t n = 0;
                const CborError le = cbor_value_is_map(cur) ? cbor_value_get_map_length(cur, &n)
                                                            : cbor_value_get_array_length(cur, &n);
                fz_require(le == (cbor_value_is_length_known(cur) ? CborNoError : CborErrorUnknownLength));
                const CborValue saved = *cur;
                err = cbor_value_enter_container(cur, &frames[depth].it);
                fz_require(memcmp(&saved, cur, sizeof saved) == 0);
                if (err != CborNoError)
                    return err;
                frames[depth].tags = tags;
                ++depth;
                ++levels;
                continue;
            }
            if (cbor_value_is_byte_string(cur) || cbor_value_is_text_string(cur)) {
                err = fz_walk_string(cur);
            } else {
                uint64_t u;
                uint8_t s;
                bool b;
                uint16_t h;
                float f;
                double d;
                switch (cbor_value_get_type(cur)) {
                case CborIntegerType: cbor_value_get_raw_integer(cur, &u); break;
                case CborSimpleType: cbor_value_get_simple_type(cur, &s); fz_require(s < 20 || s >= 32); break;
                case CborBooleanType: cbor_value_get_boolean(cur, &b); break;
                case CborNullType:
                case CborUndefinedType: break;
                case CborHalfFloatType: cbor_value_get_half_float(cur, &h); break;
                case CborFloatType: cbor_value_get_float(cur, &f); break;
                case CborDoubleType: cbor_value_get_double(cur, &d); break;
                default: fz_require(false);
                }
                err = cbor_value_advance_fixed(cur);
            }
            if (err != CborNoError)
                return err;
            levels -= tags;
        }
        if (depth == 0)
            return CborNoError;
    }
}

// ---------------------------------------------------------------- entry

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > FZ_MAX_LEN)
        return 0;
    const uint8_t *end = data + size;
    const uint8_t *pos = data;
    // the items of the input read as a CBOR sequence, a few at most
    for (int item = 0; item < 8; ++item) {
        const size_t left = (size_t)(end - pos);
        fz_ref ref = {pos, end, 0};
        const CborError want = fz_ref_item(&ref);

        CborParser parser;
        CborValue it;
        CborError err = cbor_parser_init(pos, left, 0, &parser, &it);
        if (err != CborNoError) {
            fz_require(err == want && it.ptr == pos);
            return 0;
        }
        const CborValue first = it;

        CborValue walked = it;
        const CborError walk_err = fz_walk(&walked);
        fz_require(walk_err == want);

        const CborError val_err = cbor_value_validate(&first, 0);
        fz_require(val_err == want);

        CborValue adv = first;
        CborError adv_err = cbor_value_skip_tag(&adv);
        if (adv_err == CborNoError)
            adv_err = cbor_value_advance(&adv);
        if (want != CborErrorNestingTooDeep)
            fz_require(adv_err == want);

        // stricter flags never accept more
        static const uint32_t strict[] = {
            CborValidateCanonicalFormat | CborValidateUtf8 | CborValidateTagUse,
            CborValidateStrictMode,
            CborValidateShortestIntegrals,
            (uint32_t)CborValidateCompleteData | CborValidateMapKeysAreString | CborValidateNoUndefined |
                CborValidateFiniteFloatingPoint | CborValidateShortestFloatingPoint,
        };
        for (uint32_t flags : strict) {
            const CborError e = cbor_value_validate(&first, flags);
            fz_require(e != CborErrorUnimplementedValidation);
            if (e == CborNoError)
                fz_require(want == CborNoError);
        }

        if (want != CborNoError)
            return 0;
        fz_require(walked.ptr == ref.p && adv.ptr == ref.p && cbor_value_at_end(&walked) && cbor_value_at_end(&adv));
        const CborError complete = cbor_value_validate(&first, (uint32_t)CborValidateCompleteData);
        fz_require(complete == (ref.p == end ? CborNoError : CborErrorGarbageAtEnd));
        if (ref.p == end)
            return 0;
        pos = ref.p;
    }
    return 0;
}
