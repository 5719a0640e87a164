/* Interface level of vexlin's CBOR reader layer (src/cbor/).
 *
 * The layer offers the 7.0.0 level of the reader interface its callers were
 * written against; code that checks these numbers compiles unchanged. */
#ifndef VEXLIN_CBOR_VERSION_H
#define VEXLIN_CBOR_VERSION_H

#define TINYCBOR_VERSION_MAJOR 7
#define TINYCBOR_VERSION_MINOR 0
#define TINYCBOR_VERSION_PATCH 0

#define TINYCBOR_VERSION \
    ((TINYCBOR_VERSION_MAJOR << 16) | (TINYCBOR_VERSION_MINOR << 8) | TINYCBOR_VERSION_PATCH)

#endif
