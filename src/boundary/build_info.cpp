/* Build facts: the reader interface level, the depth cap and a smoke test. */
#include "boundary/boundary.h"

#include <stdio.h>

#include "cbor/tinycbor-version.h"

/* {"a": 1, "b": [2, 3]} */
static const uint8_t vx_smoke_input[9] = {0xa2, 0x61, 0x61, 0x01, 0x61, 0x62, 0x82, 0x02, 0x03};

// Returns 1 only if the nine-byte sample parses and then passes validation with the complete-data,
// UTF-8 and tag-use checks; a failure at either step gives 0.
static int vx_smoke_test(void)
{
    CborParser parser;
    CborValue it;
    if (cbor_parser_init(vx_smoke_input, sizeof vx_smoke_input, 0, &parser, &it) != CborNoError)
        return 0;
    uint32_t flags = (uint32_t) CborValidateCompleteData | (uint32_t) CborValidateUtf8 |
                     (uint32_t) CborValidateTagUse;
    // One frame per input byte is enough, because every open container has a head byte of its own.
    vx_val_frame frames[sizeof vx_smoke_input];
    return vx_cbor_validate_with(&it, flags, frames) == CborNoError;
}

extern "C" SEXP vexlin_build_info(void)
{
    const char *names[] = {"tinycbor_version", "max_depth_cap", "smoke_ok", ""};
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", TINYCBOR_VERSION_MAJOR,
             TINYCBOR_VERSION_MINOR, TINYCBOR_VERSION_PATCH);
    // The empty string ends the list of names for Rf_mkNamed. Only `out` is protected: each
    // element is stored into it as soon as it is made.
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, Rf_mkString(version));
    SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(VX_MAX_DEPTH_CAP));
    SET_VECTOR_ELT(out, 2, Rf_ScalarLogical(vx_smoke_test()));
    UNPROTECT(1);
    return out;
}
