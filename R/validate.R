#' Validate CBOR bytes
#'
#' Checks in one pass that `x` is well-formed CBOR (RFC 8949) and that it keeps
#' the package's rules: text strings are valid UTF-8, map keys are unique
#' (unless `allow_duplicates`), date strings under tags 0 and 1004 are valid
#' RFC 3339 text, known tags carry the right kind of content, typed arrays hold
#' whole elements and multi-dimensional arrays have a consistent shape. With
#' `canonical = TRUE` the bytes must also be in canonical (deterministic) form.
#'
#' Validation never fails with an error on bad input: it answers `FALSE` and
#' says why in the attribute `"fault"`, a list of class `vx_fault` with
#' elements `status` (see [cbor_status_names()]), `detail`, `offset` (the byte
#' where the problem was seen, counted from 0), `limit` and `limit_value` (for
#' the depth and item limits).
#'
#' @param x A raw vector of CBOR bytes, or a path, an `http://` or
#'   `https://` URL or a connection to read them from; input compressed with
#'   gzip, bzip2 or xz is decompressed, as [read_cbor()] does.
#' @param sequence If `TRUE`, `x` is a CBOR sequence (RFC 8742) of zero or more
#'   items; otherwise it must hold exactly one item.
#' @param n_max With `sequence = TRUE`, look at the first `n_max` items
#'   only: a file is read no further than they reach, and what follows them
#'   is not checked. `Inf` looks at every item.
#' @param canonical If `TRUE` (or `"core"`), also require canonical form:
#'   shortest integers, lengths and floats, definite lengths, map keys in
#'   bytewise order, the one NaN `f97e00`, and bignums only where an integer
#'   cannot hold the value. The name of another profile of [cbor_encode()]
#'   requires that profile instead: `"length_first"` keys shorter in their
#'   encoding first; `"cde"` NaNs that keep a payload in the shortest float
#'   that holds it; `"dcbor"` no float that is a whole number from -2^63 to
#'   2^64 (numeric reduction makes those integers), no integer below -2^63,
#'   and no simple value but false, true and null (status
#'   `"CborErrorExcludedValue"` or `"CborErrorExcludedType"`).
#' @param allow_duplicates If `TRUE`, maps may repeat a key.
#' @param max_depth Deepest nesting of arrays, maps and tags allowed, 1 to 1023.
#' @param max_items Most data items allowed (`Inf` for no limit).
#' @param extended_tags If `TRUE`, also check the contents of the extension
#'   tags that [cbor_decode()] reads with `extended_tags = TRUE`: decimal
#'   fractions, bigfloats and rationals are pairs of integers or bignums, a
#'   UUID has 16 bytes, string references (tag 25) name a string of their
#'   namespace (tag 256) and shared-value references (tag 29) a value marked
#'   (tag 28) before them and not containing them (a cycle), both else
#'   `"CborErrorImproperValue"`; what string references stand for is bounded
#'   as [cbor_decode()] bounds it (`"CborErrorDataTooLarge"`). The default follows
#'   `getOption("vexlin.extended_tags", FALSE)`.
#' @return `TRUE`, or `FALSE` with attribute `"fault"`.
#' @examples
#' cbor_validate(as.raw(c(0x82, 0x01, 0x02)))         # [1, 2]
#' bad <- cbor_validate(as.raw(c(0xa2, 0x01, 0x00, 0x01, 0x01)))
#' bad
#' attr(bad, "fault")$status
#' cbor_validate(as.raw(c(0x18, 0x01)), canonical = TRUE)  # 1 written long
#' @export
cbor_validate <- function(x, sequence = FALSE, canonical = FALSE,
                          allow_duplicates = FALSE, max_depth = default_max_depth,
                          max_items = Inf,
                          extended_tags = getOption("vexlin.extended_tags", FALSE),
                          n_max = Inf) {
  call <- environment()
  a <- walk_opts(sequence, canonical, allow_duplicates, max_depth, max_items, extended_tags,
                 call)
  if (!is.raw(x) || !is.infinite(n_max)) x <- inspect_bytes(x, n_max, a, "x", call)
  # A profile or the extension tags' rules need the full routine.
  fault <- if (a$canonical <= 1L && !a$extended_tags) {
    .Call(vexlin_check, x, a$sequence, a$canonical == 1L, a$allow_duplicates,
          a$max_depth, a$max_items)
  } else {
    .Call(vexlin_check_ext, x, a$sequence, a$canonical, a$allow_duplicates,
          a$max_depth, a$max_items, a$extended_tags)
  }
  if (is.null(fault)) TRUE else structure(FALSE, fault = fault)
}

#' Build facts of the native library
#'
#' Reports the interface level of the CBOR reader the package was built with,
#' the largest nesting depth any function accepts, and whether a smoke test of
#' the reader and validator passed at run time.
#'
#' @return A list with `tinycbor_version` (text), `max_depth_cap` (integer)
#'   and `smoke_ok` (logical).
#' @examples
#' cbor_build_info()
#' @export
cbor_build_info <- function() {
  .Call(vexlin_build_info)
}
