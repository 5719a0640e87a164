# Classes for CBOR items that R has no native form for: tagged items, maps
# with keys that are not text, simple values and integers beyond 2^53. The
# decoder returns them and the encoder writes them back.

#' A tagged CBOR item
#'
#' `cbor_tag()` pairs a value with a CBOR tag number (RFC 8949 section 3.4),
#' for tags that have no native R form. The decoder returns tags it does not
#' turn into R values as `cbor_tag` objects, and [cbor_encode()] writes them
#' back.
#'
#' When encoding, the content must suit the tag number for the tags the
#' package knows: text for 0 (date/time text, which must be valid RFC 3339),
#' 32 to 36 and 1004 (full-date text); an integer or float for 1; a raw
#' vector for 2 and 3 (bignums, which are written as plain integers when they
#' fit in 64 bits), 24 and the typed arrays 64 to 87; an array for 4, 5, 16
#' to 18, 96 to 98, and `[dimensions, elements]` for 40 and 1040; an integer
#' for 100. For these tags a vector of length 1 is always written as a
#' single item. Other tag numbers take any content.
#'
#' @param tag The tag number, a whole number from 0 to 2^53.
#' @param value The content: any value [cbor_encode()] can write.
#' @return A list of class `cbor_tag` with elements `tag` (a double) and
#'   `value`.
#' @examples
#' t <- cbor_tag(32, "https://example.org/")
#' t
#' format(t)
#' cbor_encode(t)
#'
#' # A bignum given as its magnitude is written in preferred form
#' cbor_encode(cbor_tag(2, as.raw(c(0, 0, 1))))
#' @export
cbor_tag <- function(tag, value) {
  call <- environment()
  if (!is.numeric(tag) || length(tag) != 1L || is.na(tag) ||
      tag != trunc(tag) || tag < 0 || tag > 2^53) {
    arg_fail("tag", "a whole number from 0 to 2^53", call)
  }
  if (missing(value)) arg_fail("value", "given", call)
  structure(list(tag = as.double(tag), value = value), class = "cbor_tag")
}

#' A CBOR map with keys of any type
#'
#' Named lists are written as maps with text keys. `cbor_map()` builds maps
#' whose keys are other values: integers, byte strings, arrays and so on. The
#' decoder returns maps whose keys cannot all be R names as `cbor_map`
#' objects. Keys are written in the bytewise order of their encodings, so the
#' order given here does not change the bytes; two keys that encode to the
#' same bytes (such as `1L` and `1`) are refused by [cbor_encode()].
#'
#' @param keys,values Lists (or vectors, split into their elements) of the
#'   same length: `values[[i]]` is the value of `keys[[i]]`.
#' @return A list of class `cbor_map` with elements `keys` and `values`.
#' @examples
#' m <- cbor_map(list(1L, "a", as.raw(0xff)), list("one", TRUE, NULL))
#' m
#' cbor_encode(m)
#' cbor_map(1:3, c("x", "y", "z"))
#' @export
cbor_map <- function(keys = list(), values = list()) {
  call <- environment()
  keys <- as_item_list(keys, "keys", call)
  values <- as_item_list(values, "values", call)
  if (length(keys) != length(values)) {
    stop(simpleError("`keys` and `values` must have the same length.", vx_resolve_call(call)))
  }
  structure(list(keys = keys, values = values), class = "cbor_map")
}

as_item_list <- function(x, arg, call) {
  if (is.null(x)) return(list())
  if (is.list(x) && !is.object(x)) return(unname(x))
  if (is.atomic(x)) return(unname(item_elements(x)))
  arg_fail(arg, "a list or a vector", call)
}

# The elements of an atomic vector, each keeping the vector's class. as.list()
# drops the classes that have no method of their own for it (integer64,
# whether or not bit64 is loaded, cbor_bigint and cbor_simple), which would
# write bit patterns, texts and integers in place of their values.
item_elements <- function(x) {
  if (!inherits(x, c("integer64", "cbor_bigint", "cbor_simple"))) return(as.list(x))
  values <- unname(unclass(x))
  lapply(seq_along(values), function(i) structure(values[i], class = oldClass(x)))
}

#' CBOR simple values
#'
#' CBOR has 256 simple values; false, true, null and undefined (20 to 23)
#' have R forms, the others are carried as `cbor_simple` integers. Values 0
#' to 19 and 32 to 255 can be written; 24 to 31 are reserved by RFC 8949.
#' `NA` is written as null.
#'
#' @param x Whole numbers from 0 to 19 or 32 to 255.
#' @return An integer vector of class `cbor_simple`.
#' @examples
#' s <- cbor_simple(c(16, 255))
#' s
#' cbor_encode(s)
#' @export
cbor_simple <- function(x) {
  call <- environment()
  v <- if (is.numeric(x)) unclass(x) else NULL
  ok <- !is.null(v) && !is.object(x) || inherits(x, "cbor_simple")
  if (ok) {
    w <- v[!is.na(v)]
    ok <- all(w == trunc(w) & ((w >= 0 & w <= 19) | (w >= 32 & w <= 255)))
  }
  if (!ok) arg_fail("x", "whole numbers from 0 to 19 or 32 to 255", call)
  structure(as.integer(v), class = "cbor_simple")
}

#' Integers of any size
#'
#' R's numbers hold integers exactly only up to 2^53. `cbor_bigint` carries
#' larger integers, and CBOR bignums (tags 2 and 3), as decimal text. The
#' decoder returns such integers as `cbor_bigint` by default, and
#' [cbor_encode()] writes each element as a plain CBOR integer when it fits
#' in 64 bits, else as a bignum.
#'
#' @param x A character vector of decimal integers (an optional `-`, then
#'   digits with no leading zeros), or whole numbers, which are converted
#'   exactly. `NA` is kept and written as null.
#' @return A character vector of class `cbor_bigint`.
#' @examples
#' b <- cbor_bigint(c("18446744073709551616", "-1", "42"))
#' b
#' cbor_encode(b[1])
#' as.double(b)
#' cbor_bigint(2^60)
#' @export
cbor_bigint <- function(x) {
  call <- environment()
  if (is.numeric(x) && !is.object(x)) {
    if (any(!is.finite(x) & !is.na(x)) || any(x != trunc(x), na.rm = TRUE)) {
      arg_fail("x", "decimal integer text or whole numbers", call)
    }
    v <- ifelse(is.na(x), NA_character_, sprintf("%.0f", as.double(x)))
    v[!is.na(v) & v == "-0"] <- "0"
  } else if (is.character(x)) {
    v <- as.character(unclass(x))
  } else if (is.logical(x) && all(is.na(x))) {
    v <- as.character(x)
  } else {
    arg_fail("x", "decimal integer text or whole numbers", call)
  }
  bad <- !is.na(v) & (!grepl("^-?(0|[1-9][0-9]*)$", v) | v == "-0")
  if (any(bad)) {
    arg_fail("x", sprintf("decimal integers like \"-12\" (not \"%s\")", v[bad][1L]),
             call)
  }
  structure(v, names = names(x), class = "cbor_bigint")
}

# A short one-line description of a value, for the format methods.
item_summary <- function(v, width = 40L) {
  if (is.null(v)) return("NULL")
  if (inherits(v, c("cbor_tag", "cbor_simple", "cbor_bigint", "cbor_map")) &&
      (inherits(v, c("cbor_tag", "cbor_map")) || length(v) == 1L)) {
    return(format(v))
  }
  if (is.raw(v)) {
    hex <- paste(format(v[seq_len(min(16L, length(v)))]), collapse = "")
    return(sprintf("h'%s%s'", hex, if (length(v) > 16L) "..." else ""))
  }
  if (is.atomic(v) && length(v) == 1L) {
    s <- if (is.character(v) && !is.na(v)) encodeString(v, quote = "\"") else
      format(v)
    if (nchar(s) > width) s <- paste0(substr(s, 1L, width - 3L), "...")
    return(s)
  }
  what <- if (is.data.frame(v)) "data.frame" else if (is.object(v))
    class(v)[1L] else typeof(v)
  sprintf("<%s[%d]>", what, length(v))
}

#' @export
format.cbor_tag <- function(x, ...) {
  sprintf("%s(%s)", format(unclass(x)[[1L]], scientific = FALSE),
          item_summary(unclass(x)[[2L]]))
}

#' @export
print.cbor_tag <- function(x, ...) {
  cat("<cbor_tag ", format(unclass(x)[[1L]], scientific = FALSE), ">\n", sep = "")
  print(unclass(x)[[2L]], ...)
  invisible(x)
}

#' @export
format.cbor_map <- function(x, ...) {
  n <- length(unclass(x)[[1L]])
  sprintf("<cbor_map of %d %s>", n, if (n == 1L) "entry" else "entries")
}

#' @export
print.cbor_map <- function(x, ...) {
  cat(format(x), "\n", sep = "")
  keys <- unclass(x)[[1L]]
  values <- unclass(x)[[2L]]
  if (length(keys)) {
    lines <- vapply(seq_along(keys), function(i) {
      sprintf("  %s => %s", item_summary(keys[[i]]), item_summary(values[[i]]))
    }, "")
    cat(lines, sep = "\n")
  }
  invisible(x)
}

#' @export
format.cbor_simple <- function(x, ...) {
  v <- unclass(x)
  out <- ifelse(is.na(v), "NA", sprintf("simple(%d)", v))
  names(out) <- names(x)
  out
}

#' @export
print.cbor_simple <- function(x, ...) {
  cat("<cbor_simple[", length(x), "]>\n", sep = "")
  if (length(x)) print(format(x), quote = FALSE)
  invisible(x)
}

#' @export
`[.cbor_simple` <- function(x, ...) {
  structure(unclass(x)[...], class = "cbor_simple")
}

#' @export
format.cbor_bigint <- function(x, ...) {
  out <- ifelse(is.na(unclass(x)), "NA", unclass(x))
  names(out) <- names(x)
  out
}

#' @export
print.cbor_bigint <- function(x, ...) {
  cat("<cbor_bigint[", length(x), "]>\n", sep = "")
  if (length(x)) print(format(x), quote = FALSE, right = TRUE)
  invisible(x)
}

#' @export
`[.cbor_bigint` <- function(x, ...) {
  structure(unclass(x)[...], class = "cbor_bigint")
}

#' @export
as.character.cbor_bigint <- function(x, ...) {
  as.character(unclass(x))
}

#' @export
as.double.cbor_bigint <- function(x, ...) {
  as.double(unclass(x))
}
