#' vexlin: fast, strict and deterministic CBOR for R
#'
#' vexlin reads and writes CBOR (RFC 8949) through a native library. Every
#' input is validated in one pass before anything is built from it: malformed
#' or hostile bytes end in a classed error (`cbor_error`) or a fault record
#' that names the problem and the byte where it was seen, never in a crash.
#'
#' Start with [cbor_validate()] to check bytes, and [cbor_status_names()] for
#' the names a fault's `status` can take.
#'
#' @keywords internal
#' @useDynLib vexlin, .registration = TRUE
"_PACKAGE"
