/* The decode routine: argument checks, the validating walk, the four modes
 * and the item dispatch that every conversion goes through. */
#include "decode/decode.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "checker/check.h"

void vx_dec_fault(vx_decoder *d, vx_status status, const char *detail, const uint8_t *pos)
{
    vx_fault_record f;
    vx_fault_set(&f, status, detail, pos ? d->offset_base + (double) (pos - d->start) : NA_REAL);
    vx_signal_fault(&f, d->call, d->recovering ? d->result : NULL);
}

void vx_dec_cbor_fault(vx_decoder *d, CborError err, const uint8_t *pos)
{
    vx_fault_record f;
    vx_fault_from_cbor(&f, err, pos, d->start);
    if (pos)
        f.offset += d->offset_base;
    vx_signal_fault(&f, d->call, d->recovering ? d->result : NULL);
}

void vx_dec_count_item(vx_decoder *d)
{
    if ((++d->items_seen & 0xffff) == 0)
        R_CheckUserInterrupt();
}

static void vx_dec_blocks_free(vx_dec_blocks *b)
{
    for (int i = 0; i < b->count; i++)
        free(b->base[i]);
    free(b);
}

static void vx_dec_blocks_finalize(SEXP holder)
{
    vx_dec_blocks *b = (vx_dec_blocks *) R_ExternalPtrAddr(holder);
    if (b) {
        R_ClearExternalPtr(holder);
        vx_dec_blocks_free(b);
    }
}

/* The first malloc'd block holds 4 KiB, every later one at least twice the
 * one before it: the few blocks of a call are reused by every container
 * after the first. */
void *vx_dec_scratch_grow(vx_decoder *d, size_t bytes)
{
    vx_dec_scratch_state *s = d->scratch;
    if (s->blocks == NULL) {
        /* the holder first, so that no R allocation can fail with the
         * blocks' record not yet under it */
        SEXP holder = PROTECT(R_MakeExternalPtr(NULL, R_NilValue, R_NilValue));
        R_RegisterCFinalizerEx(holder, vx_dec_blocks_finalize, TRUE);
        SET_VECTOR_ELT(s->keep, 2, holder);
        UNPROTECT(1);
        vx_dec_blocks *b = (vx_dec_blocks *) calloc(1, sizeof *b);
        if (b == NULL)
            Rf_error("cannot allocate scratch memory");
        R_SetExternalPtrAddr(holder, b);
        s->blocks = b;
    }
    vx_dec_blocks *b = s->blocks;
    int next = s->current + 1;
    if (next < b->count && b->cap[next] < bytes) {
        /* too small: it and the blocks after it are unused, make it anew */
        for (int i = next; i < b->count; i++)
            free(b->base[i]);
        b->count = next;
    }
    if (next == b->count) {
        if (next == VX_SCRATCH_BLOCKS)
            Rf_error("cannot allocate scratch memory");
        size_t cap = next == 0 ? 4096 : b->cap[next - 1];
        if (next > 0 && cap <= SIZE_MAX / 2)
            cap *= 2;
        if (cap < bytes)
            cap = bytes;
        b->base[next] = (uint8_t *) malloc(cap);
        if (b->base[next] == NULL)
            Rf_error("cannot allocate scratch memory");
        b->cap[next] = cap;
        b->count = next + 1;
    }
    s->current = next;
    s->next = b->base[next] + bytes;
    s->room = b->cap[next] - bytes;
    return b->base[next];
}

uint64_t vx_dec_take_plan(vx_decoder *d, const uint8_t *pos)
{
    if (d->plan_next >= d->plan->n_counts)
        vx_dec_fault(d, VX_STATUS_CborErrorInternalError, "container plan exhausted", pos);
    return *vx_plan_count(d->plan, d->plan_next++);
}

SEXP vx_dec_value(vx_decoder *d, CborValue *it, int *kind)
{
    const uint8_t *pos = cbor_value_get_next_byte(it);
    vx_dec_count_item(d);
    CborType type = cbor_value_get_type(it);
    switch (type) {
    case CborArrayType:
        return vx_dec_array_value(d, it, kind, d->data_frames);
    case CborMapType:
        return vx_dec_map_value(d, it, kind);
    case CborTagType:
        return vx_dec_tag_value(d, it, kind);
    case CborIntegerType:
    case CborByteStringType:
    case CborTextStringType:
    case CborSimpleType:
    case CborBooleanType:
    case CborNullType:
    case CborUndefinedType:
    case CborHalfFloatType:
    case CborFloatType:
    case CborDoubleType:
        return vx_dec_scalar(d, it, type, kind, pos);
    default:
        vx_dec_cbor_fault(d, CborErrorUnknownType, pos);
    }
}

/* Frees the scratch blocks of a call that ends normally. */
static void vx_dec_scratch_end(vx_decoder *d)
{
    if (d->scratch->blocks) {
        vx_dec_blocks_finalize(VECTOR_ELT(d->empties, 2));
        d->scratch->blocks = NULL;
    }
}

static SEXP vx_dec_one(vx_decoder *d, const uint8_t *data, size_t len)
{
    CborParser parser;
    CborValue it;
    CborError err = cbor_parser_init(data, len, 0, &parser, &it);
    if (err != CborNoError)
        vx_dec_cbor_fault(d, err, data);
    int kind;
    return vx_dec_value(d, &it, &kind);
}

typedef struct vx_dec_sequence {
    vx_decoder *d;
    const uint8_t *data;
    size_t len;
    uint64_t accepted;
    uint64_t converted;
    size_t offset;
    SEXP values;
} vx_dec_sequence;

static SEXP vx_dec_sequence_loop(void *data)
{
    vx_dec_sequence *q = (vx_dec_sequence *) data;
    while (q->converted < q->accepted) {
        CborParser parser;
        CborValue it;
        CborError err = cbor_parser_init(q->data + q->offset, q->len - q->offset, 0,
                                         &parser, &it);
        if (err != CborNoError)
            vx_dec_cbor_fault(q->d, err, q->data + q->offset);
        int kind;
        SET_VECTOR_ELT(q->values, (R_xlen_t) q->converted, vx_dec_value(q->d, &it, &kind));
        q->offset = (size_t) (cbor_value_get_next_byte(&it) - q->data);
        q->converted++;
    }
    return R_NilValue;
}

static SEXP vx_dec_catch(SEXP cond, void *data)
{
    (void) data;
    return cond;
}

/* The shapes both decode routines take: `count` option slots, two limits
 * and an optional handler table. */
static int vx_dec_options_ok(SEXP x, SEXP options, SEXP limits, SEXP handlers, R_xlen_t count)
{
    if (TYPEOF(x) != RAWSXP || TYPEOF(options) != INTSXP || XLENGTH(options) != count ||
        TYPEOF(limits) != REALSXP || XLENGTH(limits) != VX_DEC_LIM_COUNT)
        return 0;
    if (handlers != R_NilValue) {
        if (TYPEOF(handlers) != VECSXP || XLENGTH(handlers) != 3)
            return 0;
        SEXP tags = VECTOR_ELT(handlers, 0), funs = VECTOR_ELT(handlers, 1);
        if (TYPEOF(tags) != REALSXP || TYPEOF(funs) != VECSXP ||
            XLENGTH(tags) != XLENGTH(funs) || TYPEOF(VECTOR_ELT(handlers, 2)) != ENVSXP)
            return 0;
    }
    int mode = INTEGER(options)[VX_DEC_OPT_MODE];
    return mode >= VX_MODE_SINGLE && mode <= VX_MODE_RECOVERING;
}

static SEXP vx_dec_run(SEXP x, const int *opt, double max_items, double max_cells, SEXP call,
                       SEXP handlers);

/* The depth and the two limits, as both decode routines take them; a cell
 * limit of 0 passes where `auto_cells` allows the automatic budget. */
static int vx_dec_limits_ok(const int *opt, double max_items, double max_cells, int auto_cells)
{
    return opt[VX_DEC_OPT_MAX_DEPTH] >= 1 && opt[VX_DEC_OPT_MAX_DEPTH] <= VX_MAX_DEPTH_CAP &&
           !ISNAN(max_items) && !ISNAN(max_cells) && max_items >= 1 &&
           (max_cells >= 1 || (auto_cells && max_cells == 0));
}

/* The core options: the nine slots, each choice outside its codes acting as
 * the first, any canonical request as the core rules. A cell limit of +Inf
 * asks for no hard limit; tables are then held to the automatic budget,
 * which keeps an array of records that each bring keys of their own (rows
 * times distinct keys cells) from growing out of all proportion to its
 * input. */
extern "C" SEXP vexlin_decode(SEXP x, SEXP options, SEXP limits, SEXP call, SEXP handlers)
{
    if (!vx_dec_options_ok(x, options, limits, handlers, VX_DEC_CORE_COUNT))
        vx_refuse("vexlin_decode", "arguments");
    const int *in = INTEGER(options);
    const double *lim = REAL(limits);
    double max_items = lim[VX_DEC_LIM_MAX_ITEMS], max_cells = lim[VX_DEC_LIM_MAX_CELLS];
    if (!vx_dec_limits_ok(in, max_items, max_cells, 0))
        vx_refuse("vexlin_decode", "limits");
    int opt[VX_DEC_OPT_COUNT] = {0};
    memcpy(opt, in, VX_DEC_CORE_COUNT * sizeof(int));
    opt[VX_DEC_OPT_CANONICAL] = in[VX_DEC_OPT_CANONICAL] != 0 ? VX_PROFILE_CORE
                                                               : VX_PROFILE_NONE;
    if (opt[VX_DEC_OPT_MAP_KEYS] < VX_MAP_KEYS_AUTO || opt[VX_DEC_OPT_MAP_KEYS] > VX_MAP_KEYS_STRINGIFY)
        opt[VX_DEC_OPT_MAP_KEYS] = VX_MAP_KEYS_AUTO;
    if (opt[VX_DEC_OPT_BIG_INTEGERS] < VX_BIG_BIGINT || opt[VX_DEC_OPT_BIG_INTEGERS] > VX_BIG_ERROR)
        opt[VX_DEC_OPT_BIG_INTEGERS] = VX_BIG_BIGINT;
    opt[VX_DEC_OPT_COLUMN_FRAMES] = 0;
    opt[VX_DEC_OPT_EXTENDED_TAGS] = 0;
    opt[VX_DEC_OPT_EMBEDDED] = VX_EMBEDDED_RAW;
    return vx_dec_run(x, opt, max_items, R_FINITE(max_cells) ? max_cells : 0, call, handlers);
}

/* Every option: deterministic profiles, integer64, maps of columns, the
 * extension tags; a cell limit of 0 is the automatic budget and +Inf none. */
extern "C" SEXP vexlin_decode_ext(SEXP x, SEXP options, SEXP limits, SEXP call, SEXP handlers)
{
    if (!vx_dec_options_ok(x, options, limits, handlers, VX_DEC_OPT_COUNT))
        vx_refuse("vexlin_decode_ext", "arguments");
    const int *opt = INTEGER(options);
    const double *lim = REAL(limits);
    double max_items = lim[VX_DEC_LIM_MAX_ITEMS], max_cells = lim[VX_DEC_LIM_MAX_CELLS];
    if (!vx_dec_limits_ok(opt, max_items, max_cells, 1))
        vx_refuse("vexlin_decode_ext", "limits");
    int extended = opt[VX_DEC_OPT_EXTENDED_TAGS], embedded = opt[VX_DEC_OPT_EMBEDDED];
    if ((extended != 0 && extended != 1) ||
        (embedded != VX_EMBEDDED_RAW && embedded != VX_EMBEDDED_DECODE))
        vx_refuse("vexlin_decode_ext", "arguments");
    return vx_dec_run(x, opt, max_items, max_cells, call, handlers);
}

/* The decode itself, with every option slot filled and checked. */
static SEXP vx_dec_run(SEXP x, const int *opt, double max_items, double max_cells, SEXP call,
                       SEXP handlers)
{
    int mode = opt[VX_DEC_OPT_MODE];
    int extended_tags = opt[VX_DEC_OPT_EXTENDED_TAGS];

    vx_check_options copt;
    copt.max_depth = opt[VX_DEC_OPT_MAX_DEPTH];
    copt.max_items = vx_items_limit(max_items);
    copt.canonical = vx_profile_of_canonical(opt[VX_DEC_OPT_CANONICAL]);
    copt.allow_duplicates = opt[VX_DEC_OPT_ALLOW_DUPLICATES] != 0;
    copt.sequence = mode == VX_MODE_SEQUENCE || mode == VX_MODE_RECOVERING;
    copt.first_only = mode == VX_MODE_FIRST_ONLY;
    copt.recovering = mode == VX_MODE_RECOVERING;
    copt.extended_tags = extended_tags != 0;

    int nprot = 0;
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 4));
    ++nprot;
    /* A large array of plain numbers, the whole input, is read and proven in
     * one pass; anything else (and any fault) takes the walk below. */
    if ((mode == VX_MODE_SINGLE || mode == VX_MODE_FIRST_ONLY) &&
        copt.canonical == VX_PROFILE_NONE && !opt[VX_DEC_OPT_KEEP_LISTS]) {
        size_t used = 0;
        SEXP v = vx_dec_number_array(RAW(x), (size_t) XLENGTH(x), opt[VX_DEC_OPT_BIG_INTEGERS],
                                     copt.max_items, mode == VX_MODE_SINGLE, &used);
        if (v != R_NilValue) {
            SET_VECTOR_ELT(result, 1, v);
            SET_VECTOR_ELT(result, 2, Rf_ScalarReal((double) used));
            UNPROTECT(nprot);
            return result;
        }
    }
    vx_plan plan;
    memset(&plan, 0, sizeof plan);
    const uint8_t *data = RAW(x);
    size_t len = (size_t) XLENGTH(x);

    vx_decoder d;
    memset(&d, 0, sizeof d);
    d.start = data;
    d.end = data + len;
    d.plan = &plan;
    d.plan_next = 0;
    d.keep_lists = opt[VX_DEC_OPT_KEEP_LISTS] != 0;
    d.map_keys = opt[VX_DEC_OPT_MAP_KEYS];
    d.raw_tags = opt[VX_DEC_OPT_RAW_TAGS] == 1;
    d.big_integers = opt[VX_DEC_OPT_BIG_INTEGERS];
    d.allow_duplicates = opt[VX_DEC_OPT_ALLOW_DUPLICATES] != 0;
    d.call = call;
    d.items_seen = 0;
    if (handlers != R_NilValue) {
        d.handler_tags = REAL(VECTOR_ELT(handlers, 0));
        d.handler_count = (int64_t) XLENGTH(VECTOR_ELT(handlers, 0));
        d.handler_functions = VECTOR_ELT(handlers, 1);
        d.handler_env = VECTOR_ELT(handlers, 2);
    } else {
        d.handler_tags = NULL;
        d.handler_count = 0;
        d.handler_functions = R_NilValue;
        d.handler_env = R_NilValue;
    }
    d.data_frames = opt[VX_DEC_OPT_DATA_FRAMES] != 0;
    d.column_frames = opt[VX_DEC_OPT_COLUMN_FRAMES] != 0;
    d.max_cells = max_cells;
    d.record_kinds = NULL;
    d.recovering = mode == VX_MODE_RECOVERING;
    d.result = result;
    d.hash_cache = PROTECT(Rf_allocVector(VECSXP, 2));
    ++nprot;
    d.hash_cache_count = 0;
    d.offset_base = 0;
    d.extended_tags = copt.extended_tags;
    d.embedded = opt[VX_DEC_OPT_EMBEDDED];
    d.check_options = &copt;
    d.embed_depth = copt.max_depth;
    /* Shared values may repeat the input's items many times over, not
     * without bound. */
    d.expand_limit = vx_expand_limit(len);
    d.empties = PROTECT(Rf_allocVector(VECSXP, 3));
    ++nprot;
    /* scratch starts in a block on the stack: a small input needs no other */
    alignas(16) uint8_t first_block[VX_SCRATCH_FIRST];
    vx_dec_scratch_state scratch;
    memset(&scratch, 0, sizeof scratch);
    scratch.current = -1;
    scratch.next = first_block;
    scratch.room = sizeof first_block;
    scratch.keep = d.empties;
    d.scratch = &scratch;
    /* on the stack: scratch from R_alloc costs more than the whole set-up */
    vx_dec_string_slot string_slots[VX_STRING_SLOTS];
    PROTECT(vx_dec_string_table(&d, len, string_slots));
    ++nprot;

    /* An array of records, the whole input, may be read and proven in one
     * pass; anything else (and any fault) takes the walk, then conversion. */
    if (mode == VX_MODE_SINGLE || mode == VX_MODE_FIRST_ONLY) {
        size_t used = 0;
        SEXP v = vx_dec_records_array(&d, data, len, &copt, mode == VX_MODE_SINGLE, &used);
        if (v != R_NilValue) {
            SET_VECTOR_ELT(result, 1, v);
            SET_VECTOR_ELT(result, 2, Rf_ScalarReal((double) used));
            vx_dec_scratch_end(&d);
            UNPROTECT(nprot);
            return result;
        }
    }
    if (vx_check_into(result, x, &copt, &plan)) {
        vx_dec_scratch_end(&d);
        UNPROTECT(nprot);
        return result;
    }
    nprot += vx_dec_prepare_links(&d);

    if (mode == VX_MODE_SINGLE || mode == VX_MODE_FIRST_ONLY) {
        SET_VECTOR_ELT(result, 1, vx_dec_one(&d, data, len));
        SET_VECTOR_ELT(result, 2, Rf_ScalarReal((double) plan.end_offset));
        vx_dec_scratch_end(&d);
        UNPROTECT(nprot);
        return result;
    }

    vx_dec_sequence q;
    q.d = &d;
    q.data = data;
    q.len = len;
    q.accepted = plan.n_items;
    q.converted = 0;
    q.offset = 0;
    q.values = Rf_allocVector(VECSXP, (R_xlen_t) plan.n_items);
    SET_VECTOR_ELT(result, 1, q.values);
    if (mode == VX_MODE_SEQUENCE) {
        vx_dec_sequence_loop(&q);
        SET_VECTOR_ELT(result, 2, Rf_ScalarReal((double) plan.end_offset));
        vx_dec_scratch_end(&d);
        UNPROTECT(nprot);
        return result;
    }

    SEXP caught = PROTECT(R_tryCatchError(vx_dec_sequence_loop, &q, vx_dec_catch, NULL));
    ++nprot;
    if (caught == R_NilValue) {
        SET_VECTOR_ELT(result, 2, Rf_ScalarReal((double) plan.end_offset));
    } else {
        SEXP kept = PROTECT(Rf_allocVector(VECSXP, (R_xlen_t) q.converted));
        ++nprot;
        for (uint64_t i = 0; i < q.converted; i++)
            SET_VECTOR_ELT(kept, (R_xlen_t) i, VECTOR_ELT(q.values, (R_xlen_t) i));
        SET_VECTOR_ELT(result, 1, kept);
        SET_VECTOR_ELT(result, 2, Rf_ScalarReal((double) q.offset));
        if (VECTOR_ELT(result, 0) == R_NilValue)
            SET_VECTOR_ELT(result, 3, caught);
    }
    vx_dec_scratch_end(&d);
    UNPROTECT(nprot);
    return result;
}
