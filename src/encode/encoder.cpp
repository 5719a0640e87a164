/* The encoding routine and the faults of the encoder. Its output block
 * (encode/bytes.cpp) is freed by the finalizer of its owner when a fault, an
 * R error inside as_cbor() or an interrupt leaves the call by a long jump. */
#include "encode/encode.h"

#include <stdlib.h>
#include <string.h>

const char vx_msg_posixlt[] = "POSIXlt has no CBOR form; use as.POSIXct()";
const char vx_msg_names[] = "names must be all present and non-empty, or absent";
const char vx_msg_complex[] = "complex numbers have no CBOR form";
const char vx_msg_too_long[] = "the encoding is longer than an R vector can be";


void vx_enc_fail(const vx_encoder *enc, vx_status status, const char *detail)
{
    vx_fault_record fault;
    vx_fault_set(&fault, status, detail, NA_REAL);
    vx_signal_fault(&fault, enc->out.call, NULL);
}

void vx_enc_fail_depth(const vx_encoder *enc)
{
    vx_fault_record fault;
    vx_fault_set(&fault, VX_ERR_DEPTH_LIMIT, NULL, NA_REAL);
    fault.limit = "max_depth";
    fault.limit_value = (double) enc->max_depth;
    vx_signal_fault(&fault, enc->out.call, NULL);
}

static SEXP vx_enc_run(SEXP x, const int *opt, SEXP call, SEXP env);

/* The shapes both encode routines take, `count` option slots, tested in
 * the order the refusals are documented in. */
static void vx_enc_check_args(const char *routine, SEXP x, SEXP options, SEXP env,
                              R_xlen_t count)
{
    if (TYPEOF(options) != INTSXP || XLENGTH(options) != count || TYPEOF(env) != ENVSXP)
        vx_refuse(routine, "arguments");
    /* A sequence is read element by element: anything but a list would be
     * read out of bounds. */
    if (INTEGER(options)[VX_ENC_OPT_SEQUENCE] != 0 && TYPEOF(x) != VECSXP)
        vx_refuse(routine, "arguments");
    int max_depth = INTEGER(options)[VX_ENC_OPT_MAX_DEPTH];
    if (max_depth == NA_INTEGER || max_depth < 1 || max_depth > VX_MAX_DEPTH_CAP)
        vx_refuse(routine, "limits");
}

/* The core options; the later slots keep the values that leave the output
 * as it is: sorted keys, data frames as rows, matrices flat, the core
 * deterministic rules, no string references. */
extern "C" SEXP vexlin_encode(SEXP x, SEXP options, SEXP call, SEXP env)
{
    vx_enc_check_args("vexlin_encode", x, options, env, VX_ENC_CORE_COUNT);
    int opt[VX_ENC_OPT_COUNT] = {0};
    memcpy(opt, INTEGER(options), VX_ENC_CORE_COUNT * sizeof(int));
    opt[VX_ENC_OPT_SORT_KEYS] = 1;
    opt[VX_ENC_OPT_FRAME_ROWS] = 0;
    opt[VX_ENC_OPT_DATAFRAME] = VX_DATAFRAME_ROWS;
    opt[VX_ENC_OPT_MATRIX] = VX_MATRIX_FLAT;
    opt[VX_ENC_OPT_DETERMINISTIC] = vx_deterministic_code(VX_PROFILE_CORE);
    opt[VX_ENC_OPT_STRING_REFS] = 0;
    return vx_enc_run(x, opt, call, env);
}

/* Every option: key order, layouts of data frames and matrices,
 * deterministic profiles, string references, data frames as rows of a
 * sequence. */
extern "C" SEXP vexlin_encode_ext(SEXP x, SEXP options, SEXP call, SEXP env)
{
    vx_enc_check_args("vexlin_encode_ext", x, options, env, VX_ENC_OPT_COUNT);
    const int *opt = INTEGER(options);
    if (opt[VX_ENC_OPT_DATAFRAME] < VX_DATAFRAME_ROWS || opt[VX_ENC_OPT_DATAFRAME] > VX_DATAFRAME_VALUES ||
        opt[VX_ENC_OPT_MATRIX] < VX_MATRIX_FLAT || opt[VX_ENC_OPT_MATRIX] > VX_MATRIX_COLUMNMAJOR ||
        opt[VX_ENC_OPT_DETERMINISTIC] < vx_deterministic_code(VX_PROFILE_CORE) ||
        opt[VX_ENC_OPT_DETERMINISTIC] > vx_deterministic_code(VX_PROFILE_DCBOR))
        vx_refuse("vexlin_encode_ext", "arguments");
    return vx_enc_run(x, opt, call, env);
}

/* The encode itself, with every option slot filled and checked. */
static SEXP vx_enc_run(SEXP x, const int *opt, SEXP call, SEXP env)
{
    int sequence = opt[VX_ENC_OPT_SEQUENCE] != 0;
    int max_depth = opt[VX_ENC_OPT_MAX_DEPTH];
    int self_describe = opt[VX_ENC_OPT_SELF_DESCRIBE] != 0;

    vx_encoder enc;
    memset(&enc, 0, sizeof enc);
    enc.max_depth = max_depth;
    enc.unbox_scalars = opt[VX_ENC_OPT_UNBOX_SCALARS] != 0;
    enc.typed_arrays = opt[VX_ENC_OPT_TYPED_ARRAYS] != 0;
    enc.sort_keys = opt[VX_ENC_OPT_SORT_KEYS] != 0;
    enc.dataframe = opt[VX_ENC_OPT_DATAFRAME];
    enc.matrix = opt[VX_ENC_OPT_MATRIX];
    int32_t dimnames_warned = 0;
    enc.dimnames_warned = &dimnames_warned;
    int32_t row_names_warned = 0;
    enc.row_names_warned = &row_names_warned;
    enc.profile = vx_profile_of_deterministic(opt[VX_ENC_OPT_DETERMINISTIC]);
    enc.out.call = call;
    enc.env = env;
    /* The output of one value (or of a data frame's rows) ends with that
     * value; string references rewrite the output into a second block. */
    int rewritten = opt[VX_ENC_OPT_STRING_REFS] != 0;
    int frame_items = sequence && opt[VX_ENC_OPT_FRAME_ROWS] != 0 && Rf_inherits(x, "data.frame");
    enc.last = rewritten || (sequence && !frame_items) ? NULL : x;
    /* Per-call state lives in this frame: a small call allocates nothing
     * but its result. */
    vx_key_entry *tables[VX_MAX_DEPTH_CAP + 2];
    int64_t table_caps[VX_MAX_DEPTH_CAP + 2];
    int32_t scratch_top = 0;
    memset(tables, 0, ((size_t) max_depth + 2) * sizeof(vx_key_entry *));
    memset(table_caps, 0, ((size_t) max_depth + 2) * sizeof(int64_t));
    enc.scratch = tables;
    enc.scratch_cap = table_caps;
    enc.scratch_top = &scratch_top;
    int nprot = 0;
    enc.out.owner = PROTECT(vx_bytes_new_owner());
    ++nprot;
    uint8_t first_block[1024];
    enc.out.buf = first_block;
    enc.out.cap = sizeof first_block;

    R_xlen_t n_items = sequence ? XLENGTH(x) : 1;
    int depth = self_describe ? 2 : 1;
    static const uint8_t self_described[3] = {0xD9, 0xD9, 0xF7};
    /* A data frame's rows as the items of a sequence, for the stream writer. */
    if (frame_items) {
        vx_enc_frame_rows(&enc, x, depth, self_described, self_describe ? 3 : 0, 1);
        n_items = 0;
    }
    for (R_xlen_t i = 0; i < n_items; i++) {
        if (i != 0 && (i & 0xffff) == 0)
            R_CheckUserInterrupt();
        if (self_describe)
            vx_enc_append(&enc, self_described, 3);
        vx_enc_value(&enc, sequence ? VECTOR_ELT(x, i) : x, depth, 1);
    }

    vx_encoder *result = &enc;
    vx_encoder refs = enc;
    if (rewritten) {
        refs.out.buf = NULL;
        refs.out.len = 0;
        refs.out.cap = 0;
        refs.out.owner = PROTECT(vx_bytes_new_owner());
        ++nprot;
        /* Without a single reference the namespaces only cost bytes. */
        if (vx_enc_string_refs(&refs, enc.out.buf, enc.out.len, max_depth) > 0)
            result = &refs;
    }
    if ((double) result->out.len > VX_MAX_VECTOR_LENGTH)
        vx_enc_fail(result, VX_ERR_INVALID_VALUE, vx_msg_too_long);
    SEXP out = PROTECT(vx_bytes_result(&result->out));
    ++nprot;
    vx_bytes_free(&enc.out);
    if (refs.out.owner != enc.out.owner)
        vx_bytes_free(&refs.out);
    UNPROTECT(nprot);
    return out;
}
