/* Load entry: registers the .Call routines and forbids any other lookup.
 * It stands at the top of src/ because R expects source files there; the
 * rest of the library lives in the subfolders. */
#include "boundary/boundary.h"

#include <R_ext/Rdynload.h>

/* Through void (*)(void), which every function pointer may be cast to. */
#define VX_ROUTINE(f, n) {#f, (DL_FUNC) (void (*)(void)) &f, n}

/* The first nine are the core interface, with its argument counts, in
 * its order. */
static const R_CallMethodDef vx_call_routines[] = {
    VX_ROUTINE(vexlin_build_info, 0),
    VX_ROUTINE(vexlin_status_names, 0),
    VX_ROUTINE(vexlin_check, 6),
    VX_ROUTINE(vexlin_decode, 5),
    VX_ROUTINE(vexlin_encode, 4),
    VX_ROUTINE(vexlin_half_roundtrip, 0),
    VX_ROUTINE(vexlin_diagnose, 3),
    VX_ROUTINE(vexlin_annotate, 3),
    VX_ROUTINE(vexlin_format_roundtrip, 1),
    /* the same work with the options beyond those nine */
    VX_ROUTINE(vexlin_check_ext, 7),
    VX_ROUTINE(vexlin_decode_ext, 5),
    VX_ROUTINE(vexlin_encode_ext, 4),
    VX_ROUTINE(vexlin_diagnose_ext, 3),
    VX_ROUTINE(vexlin_annotate_ext, 3),
    VX_ROUTINE(vexlin_parse_diag, 3),
    VX_ROUTINE(vexlin_unpack_open, 2),
    VX_ROUTINE(vexlin_unpack, 4),
    VX_ROUTINE(vexlin_pack_open, 2),
    VX_ROUTINE(vexlin_pack, 3),
    VX_ROUTINE(vexlin_is_regular, 1),
    VX_ROUTINE(vexlin_splice, 4),
    VX_ROUTINE(vexlin_concat, 1),
    VX_ROUTINE(vexlin_stream_prefix, 6),
    VX_ROUTINE(vexlin_check_open, 7),
    VX_ROUTINE(vexlin_columns_open, 3),
    VX_ROUTINE(vexlin_columns_feed, 4),
    VX_ROUTINE(vexlin_columns_close, 2),
    VX_ROUTINE(vexlin_status_table, 0),
    {NULL, NULL, 0}
};

extern "C" void R_init_vexlin(DllInfo *dll)
{
    R_registerRoutines(dll, NULL, vx_call_routines, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
