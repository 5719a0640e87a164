/*
 * Strict UTF-8 (RFC 3629): shortest forms only, no surrogates, nothing above
 * U+10FFFF.  Called on every text chunk the checker sees and on every string
 * the encoder writes; the rule itself lives with the other CBOR facts, where
 * the reader layer's validator uses it too.
 */
#include "codecs/codecs.h"

#include "cbor/facts.h"

int vx_utf8_valid(const unsigned char *p, size_t n)
{
    return vx_cbor_utf8_valid(p, n);
}
