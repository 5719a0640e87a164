/* Keyed 64-bit hash of R values and the structural equality that goes with
 * it, for finding map keys that became equal once converted. */
#include "decode/decode.h"

#include <string.h>
#include <time.h>

typedef struct vx_sip {
    uint64_t w0, w1, w2, w3;
} vx_sip;

// Rotates left by b bits; every caller passes a constant between 13 and 32, so neither shift
// reaches 64.
static inline uint64_t vx_rotl(uint64_t x, int b)
{
    return (x << b) | (x >> (64 - b));
}

// One add-rotate-xor mixing round over the four state words; each call of vx_dec_hash runs it once
// per absorbed word and three more times at the end.
static inline void vx_sip_round(vx_sip *s)
{
    s->w0 += s->w1;
    s->w1 = vx_rotl(s->w1, 13) ^ s->w0;
    s->w0 = vx_rotl(s->w0, 32);
    s->w2 += s->w3;
    s->w3 = vx_rotl(s->w3, 16) ^ s->w2;
    s->w0 += s->w3;
    s->w3 = vx_rotl(s->w3, 21) ^ s->w0;
    s->w2 += s->w1;
    s->w1 = vx_rotl(s->w1, 17) ^ s->w2;
    s->w2 = vx_rotl(s->w2, 32);
}

// Absorbs one 64-bit word: it is xored into w3 before the round and into w0 after it, so every
// input bit passes through the round.
static inline void vx_sip_word(vx_sip *s, uint64_t m)
{
    s->w3 ^= m;
    vx_sip_round(s);
    s->w0 ^= m;
}

// The length goes in first, so inputs that differ only by trailing zero bytes still hash apart.
// Bytes are packed little-endian; for n = 11 it absorbs the length word, then bytes 0..7, then
// bytes 8..10 with byte 8 in the lowest bits.
static void vx_sip_bytes(vx_sip *s, const uint8_t *p, size_t n)
{
    vx_sip_word(s, (uint64_t) n);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t m = 0;
        for (int k = 7; k >= 0; k--)
            m = (m << 8) | p[i + (size_t) k];
        vx_sip_word(s, m);
    }
    if (i < n) {
        uint64_t m = 0;
        for (size_t k = n; k > i; k--)
            m = (m << 8) | p[k - 1];
        vx_sip_word(s, m);
    }
}

static uint64_t vx_raw_bits(double x)
{
    uint64_t b;
    memcpy(&b, &x, sizeof b);
    return b;
}

/* integer64 values are 64-bit integers in a double's bits: every pattern is
 * a distinct value, NaN patterns included. */
static int vx_is_int64(SEXP x)
{
    return OBJECT(x) && Rf_inherits(x, "integer64");
}

/* NA keeps R's NA pattern; every other NaN becomes R's NaN. */
static uint64_t vx_canonical_bits(double x)
{
    if (ISNAN(x))
        x = R_IsNA(x) ? NA_REAL : R_NaN;
    return vx_raw_bits(x);
}

// Index 0..6 names the seven attributes that both hashing and identity check; both loops run a
// from 0 to 6, so the default case only ever gives row names.
static SEXP vx_attr_symbol(int i)
{
    switch (i) {
    case 0: return R_ClassSymbol;
    case 1: return R_NamesSymbol;
    case 2: return R_DimSymbol;
    case 3: return R_DimNamesSymbol;
    case 4: return R_LevelsSymbol;
    case 5: return Rf_install("tzone");
    default: return R_RowNamesSymbol;
    }
}

// Only values that cost more to hash than a cache lookup are cached: vectors over 8 elements, long
// single strings, and every list, since lists hash recursively.
static int vx_hash_cacheable(SEXP x)
{
    switch (TYPEOF(x)) {
    case LGLSXP: case INTSXP: case REALSXP: case CPLXSXP: case RAWSXP:
        return XLENGTH(x) > 8;
    case VECSXP:
        return 1;
    case STRSXP:
        return XLENGTH(x) > 8 ||
               (XLENGTH(x) == 1 && STRING_ELT(x, 0) != NA_STRING &&
                LENGTH(STRING_ELT(x, 0)) > 64);
    default:
        return 0;
    }
}

// Multiplies the address to spread it, drops the low 20 bits and masks to cap, so cap must be a
// power of two; it starts at 256 and only doubles.
static uint64_t vx_cache_slot(SEXP x, uint64_t cap)
{
    return (((uint64_t) (uintptr_t) x * UINT64_C(0x9e3779b97f4a7c15)) >> 20) & (cap - 1);
}

// Linear probing keyed by object address. The loop ends because insertion keeps the table at most
// half full, so an empty slot always exists.
static int vx_cache_find(vx_decoder *d, SEXP x, uint64_t *hash)
{
    SEXP table = VECTOR_ELT(d->shelter, VX_SLOT_HASHED);
    if (table == R_NilValue)
        return 0;
    uint64_t cap = (uint64_t) XLENGTH(table);
    const uint64_t *hashes = (const uint64_t *) RAW(VECTOR_ELT(d->shelter, VX_SLOT_HASHES));
    for (uint64_t i = vx_cache_slot(x, cap);; i = (i + 1) & (cap - 1)) {
        SEXP o = VECTOR_ELT(table, (R_xlen_t) i);
        if (o == R_NilValue)
            return 0;
        if (o == x) {
            *hash = hashes[i];
            return 1;
        }
    }
}

// Re-putting an object already present overwrites its stored hash in the same slot.
static void vx_cache_put(SEXP table, uint64_t *hashes, SEXP x, uint64_t hash)
{
    uint64_t cap = (uint64_t) XLENGTH(table);
    uint64_t i = vx_cache_slot(x, cap);
    while (VECTOR_ELT(table, (R_xlen_t) i) != R_NilValue && VECTOR_ELT(table, (R_xlen_t) i) != x)
        i = (i + 1) & (cap - 1);
    SET_VECTOR_ELT(table, (R_xlen_t) i, x);
    hashes[i] = hash;
}

static void vx_cache_insert(vx_decoder *d, SEXP x, uint64_t hash)
{
    SEXP table = VECTOR_ELT(d->shelter, VX_SLOT_HASHED);
    // Grows before the table would pass half full: with 128 entries in 256 slots, 256 < 258, so it
    // doubles to 512 and rehashes. The table holds the objects themselves, so a cached address
    // cannot be freed and reused by another object while it lives.
    if (table == R_NilValue || (uint64_t) XLENGTH(table) < 2 * d->hash_cache_count + 2) {
        uint64_t cap = table == R_NilValue ? 256 : 2 * (uint64_t) XLENGTH(table);
        SEXP grown = PROTECT(Rf_allocVector(VECSXP, (R_xlen_t) cap));
        SEXP grown_hashes = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) (cap * 8)));
        uint64_t *gh = (uint64_t *) RAW(grown_hashes);
        if (table != R_NilValue) {
            const uint64_t *old = (const uint64_t *) RAW(VECTOR_ELT(d->shelter, VX_SLOT_HASHES));
            for (R_xlen_t i = 0; i < XLENGTH(table); i++) {
                SEXP o = VECTOR_ELT(table, i);
                if (o != R_NilValue)
                    vx_cache_put(grown, gh, o, old[i]);
            }
        }
        SET_VECTOR_ELT(d->shelter, VX_SLOT_HASHED, grown);
        SET_VECTOR_ELT(d->shelter, VX_SLOT_HASHES, grown_hashes);
        // Both new vectors are reachable through the shelter, so they can be unprotected here.
        UNPROTECT(2);
        table = grown;
    }
    vx_cache_put(table, (uint64_t *) RAW(VECTOR_ELT(d->shelter, VX_SLOT_HASHES)), x, hash);
    d->hash_cache_count++;
}

/* Keys of the value hash, fresh for every call that hashes: drawn at its
 * first hash, so that calls that hash nothing read no clock. */
static uint64_t vx_splitmix64(uint64_t s, uint64_t k)
{
    uint64_t z = s + k * UINT64_C(0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * UINT64_C(0xbf58476d1ce4e5b9);
    z = (z ^ (z >> 27)) * UINT64_C(0x94d049bb133111eb);
    return z ^ (z >> 31);
}

static void vx_dec_seed(vx_decoder *d)
{
    uint64_t s = (uint64_t) time(NULL) ^ (uint64_t) (uintptr_t) d ^
                 ((uint64_t) clock() << 32) ^ ((uint64_t) (uintptr_t) d->start << 7);
    d->seed0 = vx_splitmix64(s, 1);
    d->seed1 = vx_splitmix64(s, 2);
}

uint64_t vx_dec_hash(vx_decoder *d, SEXP x, int caching)
{
    int cached = caching && vx_hash_cacheable(x);
    uint64_t h;
    if (cached && vx_cache_find(d, x, &h))
        return h;

    if (!d->seeded) {
        vx_dec_seed(d);
        d->seeded = 1;
    }
    vx_sip s;
    s.w0 = d->seed0 ^ UINT64_C(0x736f6d6570736575);
    s.w1 = d->seed1 ^ UINT64_C(0x646f72616e646f6d);
    s.w2 = d->seed0 ^ UINT64_C(0x6c7967656e657261);
    s.w3 = d->seed1 ^ UINT64_C(0x7465646279746573);
    SEXPTYPE type = TYPEOF(x);
    // The type word keeps 1L and TRUE apart, though both store the same four bytes.
    vx_sip_word(&s, (uint64_t) type);
    switch (type) {
    case NILSXP:
        break;
    case LGLSXP: case INTSXP: case REALSXP: case CPLXSXP: case STRSXP: case VECSXP:
    case RAWSXP: {
        R_xlen_t n = XLENGTH(x);
        vx_sip_word(&s, (uint64_t) n);
        if (type == LGLSXP || type == INTSXP) {
            vx_sip_bytes(&s, (const uint8_t *) (type == LGLSXP ? LOGICAL(x) : INTEGER(x)),
                         (size_t) n * 4);
        } else if (type == RAWSXP) {
            vx_sip_bytes(&s, RAW(x), (size_t) n);
        } else if (type == REALSXP) {
            const double *v = REAL(x);
            int int64 = vx_is_int64(x);
            for (R_xlen_t i = 0; i < n; i++)
                vx_sip_word(&s, int64 ? vx_raw_bits(v[i]) : vx_canonical_bits(v[i]));
        } else if (type == CPLXSXP) {
            const Rcomplex *v = COMPLEX(x);
            for (R_xlen_t i = 0; i < n; i++) {
                vx_sip_word(&s, vx_canonical_bits(v[i].r));
                vx_sip_word(&s, vx_canonical_bits(v[i].i));
            }
        } else if (type == STRSXP) {
            for (R_xlen_t i = 0; i < n; i++) {
                SEXP c = STRING_ELT(x, i);
                if (c == NA_STRING) {
                    // A real string always starts with its length word, which can never be all
                    // ones, so NA differs from every string, "" included.
                    vx_sip_word(&s, UINT64_MAX);
                } else {
                    // Translating to UTF-8 makes the same text in two encodings hash alike,
                    // matching vx_same_string.
                    const char *u = Rf_translateCharUTF8(c);
                    vx_sip_bytes(&s, (const uint8_t *) u, strlen(u));
                }
            }
        } else {
            for (R_xlen_t i = 0; i < n; i++)
                vx_sip_word(&s, vx_dec_hash(d, VECTOR_ELT(x, i), 1));
        }
        for (int a = 0; a < 7; a++) {
            SEXP v = Rf_getAttrib(x, vx_attr_symbol(a));
            if (v != R_NilValue) {
                PROTECT(v);
                // Each present attribute is tagged with its index plus one, so the same value
                // under different attributes hashes differently.
                vx_sip_word(&s, (uint64_t) (a + 1));
                // Hashed without the cache, as Rf_getAttrib can return a freshly made object
                // (compact row names, for one) whose address says nothing lasting.
                vx_sip_word(&s, vx_dec_hash(d, v, 0));
                UNPROTECT(1);
            }
        }
        break;
    }
    default:
        // Other types hash by address, matching vx_dec_identical, which equates them only when
        // they are one object.
        vx_sip_word(&s, (uint64_t) (uintptr_t) x);
        break;
    }
    // Finalization: flip bits in w2, run three more rounds, then fold the four state words into
    // one.
    s.w2 ^= 0xff;
    vx_sip_round(&s);
    vx_sip_round(&s);
    vx_sip_round(&s);
    h = s.w0 ^ s.w1 ^ s.w2 ^ s.w3;
    if (cached)
        vx_cache_insert(d, x, h);
    return h;
}

static int vx_same_string(SEXP a, SEXP b)
{
    // NA_STRING is a single object, so NA equals only NA, through this identity test.
    if (a == b)
        return 1;
    if (a == NA_STRING || b == NA_STRING)
        return 0;
    return strcmp(Rf_translateCharUTF8(a), Rf_translateCharUTF8(b)) == 0;
}

int vx_dec_identical(SEXP a, SEXP b)
{
    // Any type outside the listed vectors is equal only to the very same object.
    if (a == b)
        return 1;
    int type = TYPEOF(a);
    if (type != TYPEOF(b))
        return 0;
    switch (type) {
    case LGLSXP: case INTSXP: case REALSXP: case CPLXSXP: case STRSXP: case VECSXP:
    case RAWSXP:
        break;
    default:
        return 0;
    }
    R_xlen_t n = XLENGTH(a);
    if (n != XLENGTH(b))
        return 0;
    switch (type) {
    case LGLSXP:
    case INTSXP:
        // An empty vector compares equal without touching its data.
        if (n && memcmp(type == LGLSXP ? LOGICAL(a) : INTEGER(a),
                        type == LGLSXP ? LOGICAL(b) : INTEGER(b), (size_t) n * 4) != 0)
            return 0;
        break;
    case RAWSXP:
        if (n && memcmp(RAW(a), RAW(b), (size_t) n) != 0)
            return 0;
        break;
    case REALSXP:
        // Mixed integer64 and double vectors differ in class anyway, so comparing raw bits here
        // never equates them.
        if (vx_is_int64(a) || vx_is_int64(b)) {
            if (n && memcmp(REAL(a), REAL(b), (size_t) n * sizeof(double)) != 0)
                return 0;
            break;
        }
        for (R_xlen_t i = 0; i < n; i++)
            if (vx_canonical_bits(REAL(a)[i]) != vx_canonical_bits(REAL(b)[i]))
                return 0;
        break;
    case CPLXSXP:
        for (R_xlen_t i = 0; i < n; i++)
            if (vx_canonical_bits(COMPLEX(a)[i].r) != vx_canonical_bits(COMPLEX(b)[i].r) ||
                vx_canonical_bits(COMPLEX(a)[i].i) != vx_canonical_bits(COMPLEX(b)[i].i))
                return 0;
        break;
    case STRSXP:
        for (R_xlen_t i = 0; i < n; i++)
            if (!vx_same_string(STRING_ELT(a, i), STRING_ELT(b, i)))
                return 0;
        break;
    default:
        for (R_xlen_t i = 0; i < n; i++)
            if (!vx_dec_identical(VECTOR_ELT(a, i), VECTOR_ELT(b, i)))
                return 0;
        break;
    }
    // An absent attribute reads as R_NilValue on both sides and matches through the identity test
    // at the top.
    for (int k = 0; k < 7; k++) {
        SEXP sym = vx_attr_symbol(k);
        SEXP va = PROTECT(Rf_getAttrib(a, sym));
        SEXP vb = PROTECT(Rf_getAttrib(b, sym));
        int same = vx_dec_identical(va, vb);
        UNPROTECT(2);
        if (!same)
            return 0;
    }
    return 1;
}
