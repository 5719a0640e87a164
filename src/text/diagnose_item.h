/* The one rendering other layers call: the decoder names map keys that are
 * not text by their diagnostic notation. */
#ifndef VEXLIN_DIAGNOSE_ITEM_H
#define VEXLIN_DIAGNOSE_ITEM_H

#include <stddef.h>

#include "cbor/cbor.h"

extern "C" {

/* Diagnostic notation of the item at `it` (left as it is), NUL-terminated,
 * with its length in *len_out. The text lives in transient memory until the
 * current .Call returns or the caller releases it with vmaxset. */
const char *vx_diagnose_item(const CborValue *it, size_t *len_out);

}

#endif
