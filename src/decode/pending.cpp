/* Conversions of maps and tags arrive in a later step; until then they stop
 * with a plain error rather than return a wrong value. */
#include "decode/decode.h"

SEXP vx_dec_map_value(vx_decoder *, CborValue *, int *)
{
    Rf_error("vexlin: decoding CBOR maps is not available yet");
}

SEXP vx_dec_tag_value(vx_decoder *, CborValue *, int *)
{
    Rf_error("vexlin: decoding CBOR tags is not available yet");
}

SEXP vx_dec_data_frame(vx_decoder *, vx_dec_array *)
{
    Rf_error("vexlin: decoding data frames is not available yet");
}
