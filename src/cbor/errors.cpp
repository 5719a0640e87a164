/* Human-readable texts for CborError codes (the table is in cbor.h). The
 * texts are static and never change; codes the layer does not know get the
 * generic text. */
#include "cbor.h"

extern "C" const char *cbor_error_string(CborError error)
{
#define VX_CBOR_ERROR_TEXT(name, value, text) case name: return text;
    switch (error) {
        VX_CBOR_ERRORS(VX_CBOR_ERROR_TEXT)
    }
#undef VX_CBOR_ERROR_TEXT
    return "unknown error";   /* same text as CborUnknownError */
}
