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

/* The request of a routine whose arguments passed vx_dec_options_ok:
 * `count` option slots given, the rest 0. */
static void vx_dec_request_of(vx_dec_request *r, SEXP x, SEXP options, SEXP limits, SEXP call,
                              SEXP handlers, int count)
{
    r->x = x;
    memset(r->opt, 0, sizeof r->opt);
    memcpy(r->opt, INTEGER(options), (size_t) count * sizeof(int));
    r->max_items = REAL(limits)[VX_DEC_LIM_MAX_ITEMS];
    r->max_cells = REAL(limits)[VX_DEC_LIM_MAX_CELLS];
    r->call = call;
    r->handlers = handlers;
}

/* The depth and the two limits, as both decode routines take them; a cell
 * limit of 0 passes where `auto_cells` allows the automatic budget. */
static int vx_dec_limits_ok(const vx_dec_request *r, int auto_cells)
{
    int depth = r->opt[VX_DEC_OPT_MAX_DEPTH];
    double items = r->max_items, cells = r->max_cells;
    return depth >= 1 && depth <= VX_MAX_DEPTH_CAP && !ISNAN(items) && !ISNAN(cells) &&
           items >= 1 && (cells >= 1 || (auto_cells && cells == 0));
}

static SEXP vx_dec_run(const vx_dec_request *r);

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
    vx_dec_request r;
    vx_dec_request_of(&r, x, options, limits, call, handlers, VX_DEC_CORE_COUNT);
    if (!vx_dec_limits_ok(&r, 0))
        vx_refuse("vexlin_decode", "limits");
    int *opt = r.opt;
    opt[VX_DEC_OPT_CANONICAL] = opt[VX_DEC_OPT_CANONICAL] != 0 ? VX_PROFILE_CORE
                                                               : VX_PROFILE_NONE;
    if (opt[VX_DEC_OPT_MAP_KEYS] < VX_MAP_KEYS_AUTO || opt[VX_DEC_OPT_MAP_KEYS] > VX_MAP_KEYS_STRINGIFY)
        opt[VX_DEC_OPT_MAP_KEYS] = VX_MAP_KEYS_AUTO;
    if (opt[VX_DEC_OPT_BIG_INTEGERS] < VX_BIG_BIGINT || opt[VX_DEC_OPT_BIG_INTEGERS] > VX_BIG_ERROR)
        opt[VX_DEC_OPT_BIG_INTEGERS] = VX_BIG_BIGINT;
    opt[VX_DEC_OPT_EMBEDDED] = VX_EMBEDDED_RAW;
    if (!R_FINITE(r.max_cells))
        r.max_cells = 0;
    return vx_dec_run(&r);
}

/* Every option: deterministic profiles, integer64, maps of columns, the
 * extension tags; a cell limit of 0 is the automatic budget and +Inf none. */
extern "C" SEXP vexlin_decode_ext(SEXP x, SEXP options, SEXP limits, SEXP call, SEXP handlers)
{
    if (!vx_dec_options_ok(x, options, limits, handlers, VX_DEC_OPT_COUNT))
        vx_refuse("vexlin_decode_ext", "arguments");
    vx_dec_request r;
    vx_dec_request_of(&r, x, options, limits, call, handlers, VX_DEC_OPT_COUNT);
    if (!vx_dec_limits_ok(&r, 1))
        vx_refuse("vexlin_decode_ext", "limits");
    int extended = r.opt[VX_DEC_OPT_EXTENDED_TAGS], embedded = r.opt[VX_DEC_OPT_EMBEDDED];
    if ((extended != 0 && extended != 1) ||
        (embedded != VX_EMBEDDED_RAW && embedded != VX_EMBEDDED_DECODE))
        vx_refuse("vexlin_decode_ext", "arguments");
    return vx_dec_run(&r);
}

/* The options of the validating walk. */
static void vx_dec_check_options(vx_check_options *c, const vx_dec_request *r)
{
    int mode = r->opt[VX_DEC_OPT_MODE];
    c->max_depth = r->opt[VX_DEC_OPT_MAX_DEPTH];
    c->max_items = vx_items_limit(r->max_items);
    c->canonical = vx_profile_of_canonical(r->opt[VX_DEC_OPT_CANONICAL]);
    c->allow_duplicates = r->opt[VX_DEC_OPT_ALLOW_DUPLICATES] != 0;
    c->sequence = mode == VX_MODE_SEQUENCE || mode == VX_MODE_RECOVERING;
    c->first_only = mode == VX_MODE_FIRST_ONLY;
    c->recovering = mode == VX_MODE_RECOVERING;
    c->extended_tags = r->opt[VX_DEC_OPT_EXTENDED_TAGS] != 0;
}

/* A large array of plain numbers, the whole input, read and proven in one
 * pass: the routine's result; R_NilValue for anything else (and any
 * fault), which takes the walk. */
static SEXP vx_dec_quick(const vx_dec_request *r, const vx_check_options *copt)
{
    int mode = r->opt[VX_DEC_OPT_MODE];
    if ((mode != VX_MODE_SINGLE && mode != VX_MODE_FIRST_ONLY) ||
        copt->canonical != VX_PROFILE_NONE || r->opt[VX_DEC_OPT_KEEP_LISTS])
        return R_NilValue;
    size_t used = 0;
    SEXP v = vx_dec_number_array(RAW(r->x), (size_t) XLENGTH(r->x),
                                 r->opt[VX_DEC_OPT_BIG_INTEGERS], copt->max_items,
                                 mode == VX_MODE_SINGLE, &used);
    if (v == R_NilValue)
        return R_NilValue;
    PROTECT(v);
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 4));
    SET_VECTOR_ELT(result, 1, v);
    SET_VECTOR_ELT(result, 2, Rf_ScalarReal((double) used));
    UNPROTECT(2);
    return result;
}

void vx_decoder_init(vx_decoder *d, const vx_dec_request *r, const vx_check_options *copt,
                     const vx_plan *plan, SEXP shelter, vx_dec_stack *stack)
{
    const int *opt = r->opt;
    size_t len = (size_t) XLENGTH(r->x);
    memset(d, 0, sizeof *d);
    d->start = RAW(r->x);
    d->end = d->start + len;
    d->plan = plan;
    d->keep_lists = opt[VX_DEC_OPT_KEEP_LISTS] != 0;
    d->map_keys = opt[VX_DEC_OPT_MAP_KEYS];
    d->raw_tags = opt[VX_DEC_OPT_RAW_TAGS] == 1;
    d->big_integers = opt[VX_DEC_OPT_BIG_INTEGERS];
    d->allow_duplicates = opt[VX_DEC_OPT_ALLOW_DUPLICATES] != 0;
    d->call = r->call;
    d->handler_functions = R_NilValue;
    d->handler_env = R_NilValue;
    if (r->handlers != R_NilValue) {
        d->handler_tags = REAL(VECTOR_ELT(r->handlers, 0));
        d->handler_count = (int64_t) XLENGTH(VECTOR_ELT(r->handlers, 0));
        d->handler_functions = VECTOR_ELT(r->handlers, 1);
        d->handler_env = VECTOR_ELT(r->handlers, 2);
    }
    d->data_frames = opt[VX_DEC_OPT_DATA_FRAMES] != 0;
    d->column_frames = opt[VX_DEC_OPT_COLUMN_FRAMES] != 0;
    d->max_cells = r->max_cells;
    d->recovering = opt[VX_DEC_OPT_MODE] == VX_MODE_RECOVERING;
    d->shelter = shelter;
    d->result = VECTOR_ELT(shelter, VX_SLOT_RESULT);
    d->extended_tags = copt->extended_tags;
    d->embedded = opt[VX_DEC_OPT_EMBEDDED];
    d->check_options = copt;
    d->embed_depth = copt->max_depth;
    /* Shared values may repeat the input's items many times over, not
     * without bound. */
    d->expand_limit = vx_expand_limit(len);
    vx_scratch_init(&stack->scratch, stack->first_block, sizeof stack->first_block, shelter,
                    VX_SLOT_SCRATCH);
    d->scratch = &stack->scratch;
    SET_VECTOR_ELT(shelter, VX_SLOT_STRINGS, vx_dec_string_table(d, len, stack->string_slots));
}

/* The items of a sequence; in recovering mode those before a fault, which
 * the walk may not have seen. */
static void vx_dec_sequence_run(vx_decoder *d, const vx_plan *plan, SEXP result)
{
    vx_dec_sequence q;
    q.d = d;
    q.data = d->start;
    q.len = (size_t) (d->end - d->start);
    q.accepted = plan->n_items;
    q.converted = 0;
    q.offset = 0;
    q.values = Rf_allocVector(VECSXP, (R_xlen_t) plan->n_items);
    SET_VECTOR_ELT(result, 1, q.values);
    if (!d->recovering) {
        vx_dec_sequence_loop(&q);
        SET_VECTOR_ELT(result, 2, Rf_ScalarReal((double) plan->end_offset));
        return;
    }
    SEXP caught = PROTECT(R_tryCatchError(vx_dec_sequence_loop, &q, vx_dec_catch, NULL));
    if (caught == R_NilValue) {
        SET_VECTOR_ELT(result, 2, Rf_ScalarReal((double) plan->end_offset));
    } else {
        SEXP kept = Rf_allocVector(VECSXP, (R_xlen_t) q.converted);
        SET_VECTOR_ELT(result, 1, kept);
        for (uint64_t i = 0; i < q.converted; i++)
            SET_VECTOR_ELT(kept, (R_xlen_t) i, VECTOR_ELT(q.values, (R_xlen_t) i));
        SET_VECTOR_ELT(result, 2, Rf_ScalarReal((double) q.offset));
        if (VECTOR_ELT(result, 0) == R_NilValue)
            SET_VECTOR_ELT(result, 3, caught);
    }
    UNPROTECT(1);
}

/* The decode itself: the routine's result list, [[1]] the fault or NULL,
 * [[2]] the value (a list of values for a sequence), [[3]] the offset
 * reached, [[4]] in recovering mode the error a conversion raised. Every R
 * object of the call lives in its shelter. */
static SEXP vx_dec_run(const vx_dec_request *r)
{
    vx_check_options copt;
    vx_dec_check_options(&copt, r);
    SEXP quick = vx_dec_quick(r, &copt);
    if (quick != R_NilValue)
        return quick;

    SEXP shelter = PROTECT(Rf_allocVector(VECSXP, VX_SLOT_COUNT));
    SEXP result = Rf_allocVector(VECSXP, 4);
    SET_VECTOR_ELT(shelter, VX_SLOT_RESULT, result);
    vx_plan plan;
    vx_plan_clear(&plan);
    vx_dec_stack stack;
    vx_decoder d;
    vx_decoder_init(&d, r, &copt, &plan, shelter, &stack);
    int mode = r->opt[VX_DEC_OPT_MODE];
    int whole = mode == VX_MODE_SINGLE || mode == VX_MODE_FIRST_ONLY;
    /* An array of records, the whole input, may be read and proven in one
     * pass; anything else (and any fault) takes the walk, then conversion. */
    size_t used = 0;
    SEXP table = whole ? vx_dec_records_array(&d, d.start, (size_t) (d.end - d.start), &copt,
                                              mode == VX_MODE_SINGLE, &used)
                       : R_NilValue;
    if (table != R_NilValue) {
        SET_VECTOR_ELT(result, 1, table);
        SET_VECTOR_ELT(result, 2, Rf_ScalarReal((double) used));
    } else if (!vx_check_into(result, r->x, &copt, &plan)) {
        SEXP links = vx_dec_prepare_links(&d);
        if (links != R_NilValue)
            SET_VECTOR_ELT(shelter, VX_SLOT_LINKS, links);
        if (whole) {
            SET_VECTOR_ELT(result, 1, vx_dec_one(&d, d.start, (size_t) (d.end - d.start)));
            SET_VECTOR_ELT(result, 2, Rf_ScalarReal((double) plan.end_offset));
        } else {
            vx_dec_sequence_run(&d, &plan, result);
        }
    }
    vx_scratch_end(&stack.scratch);
    UNPROTECT(1);
    return result;
}
