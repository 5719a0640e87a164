# Values for the extension tags that R has no class for: UUIDs (tag 37),
# decimal fractions (tag 4), embedded CBOR (tag 24) and CBOR's undefined.
# cbor_encode() writes each; cbor_decode(extended_tags = TRUE) reads them.

#' CBOR values that R has no class for
#'
#' Constructors for values that [cbor_encode()] writes with the extension
#' tags that [cbor_decode()] reads when `extended_tags = TRUE`:
#'
#' * `cbor_uuid()` marks UUID texts (8-4-4-4-12 hexadecimal digits, either
#'   case), written as tag 37 around the 16 bytes; they read back as the
#'   lower-case text.
#' * `cbor_decimal()` marks decimal numbers given as text, such as
#'   `"273.15"` or `"-1.5e-300"`, written exactly as decimal fractions (tag 4,
#'   `[exponent, mantissa]`, the mantissa a bignum when it needs one); they
#'   read back as the nearest double. A double given here is first written
#'   with the 17 significant digits that identify it.
#' * `cbor_embedded()` marks CBOR bytes (or encodes a value first) to be
#'   written as embedded CBOR (tag 24 around a byte string); it is also what
#'   the decoder returns for tag 24.
#' * `cbor_undefined()` is CBOR's `undefined` (`f7`), which no R value writes
#'   otherwise; the decoder reads `undefined` as `NULL`.
#'
#' @param x For `cbor_uuid()`, a character vector of UUIDs; for
#'   `cbor_decimal()`, a character vector of decimal numbers (or a double
#'   vector); for `cbor_embedded()`, a raw vector of CBOR bytes, or a value
#'   to encode with `...`.
#' @param ... For `cbor_embedded()`, arguments of [cbor_encode()] used when
#'   `x` is not raw.
#' @param n For `cbor_undefined()`, how many `undefined` values: one is written
#'   as a single item, more as an array.
#' @return `cbor_uuid()`: a character vector of class `cbor_uuid` (lower
#'   case). `cbor_decimal()`: a character vector of class `cbor_decimal`.
#'   `cbor_embedded()`: a raw vector of class `cbor_embedded`.
#'   `cbor_undefined()`: a logical vector of class `cbor_undefined`.
#' @examples
#' cbor_encode(cbor_uuid("919108f7-52d1-4320-9bac-f847db4148a8"))
#' cbor_encode(cbor_decimal("273.15"))
#' cbor_diagnose(cbor_encode(cbor_embedded(list(a = 1L))), extended_tags = TRUE)
#' cbor_encode(list(1L, cbor_undefined()))
#' cbor_decode(cbor_encode(cbor_decimal("0.1")), extended_tags = TRUE)
#' @export
cbor_uuid <- function(x) {
  call <- environment()
  pattern <- "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"
  if (!is.character(x) || anyNA(x) || !all(grepl(pattern, x))) {
    arg_fail("x", "UUID text in the 8-4-4-4-12 form", call)
  }
  structure(tolower(unclass(x)), class = "cbor_uuid")
}

#' @rdname cbor_uuid
#' @export
cbor_decimal <- function(x) {
  call <- environment()
  if (is.double(x) && !is.object(x)) {
    if (anyNA(x) || any(!is.finite(x))) arg_fail("x", "finite numbers", call)
    x <- formatC(x, digits = 16, format = "e")
  }
  pattern <- "^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?$"
  if (!is.character(x) || anyNA(x) || !all(grepl(pattern, x))) {
    arg_fail("x", "decimal numbers as text, such as \"273.15\" or \"-1.5e-300\"", call)
  }
  structure(unclass(x), class = "cbor_decimal")
}

#' @rdname cbor_uuid
#' @export
cbor_embedded <- function(x, ...) {
  if (!is.raw(x)) x <- cbor_encode(x, ...)
  structure(unclass(x), class = "cbor_embedded")
}

#' @rdname cbor_uuid
#' @export
cbor_undefined <- function(n = 1L) {
  call <- environment()
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 0 || n != trunc(n)) {
    arg_fail("n", "a whole number of at least 0", call)
  }
  structure(rep(NA, n), class = "cbor_undefined")
}

# The 16 bytes of a UUID text.
uuid_bytes <- function(u) {
  hex <- gsub("-", "", u, fixed = TRUE)
  as.raw(strtoi(substring(hex, seq(1L, 31L, 2L), seq(2L, 32L, 2L)), 16L))
}

# A decimal text as tag 4's [exponent, mantissa]: the digits without the
# point are the mantissa, the exponent moves the point back.
decimal_pair <- function(d) {
  sign <- if (startsWith(d, "-")) "-" else ""
  d <- sub("^[+-]", "", d)
  exp10 <- 0
  if (grepl("[eE]", d)) {
    exp10 <- as.numeric(sub("^.*[eE]", "", d))
    d <- sub("[eE].*$", "", d)
  }
  frac <- if (grepl(".", d, fixed = TRUE)) sub("^[^.]*[.]", "", d) else ""
  digits <- sub("^0+(?=[0-9])", "", paste0(sub("[.].*$", "", d), frac), perl = TRUE)
  if (!nzchar(digits)) digits <- "0"
  exponent <- exp10 - nchar(frac)
  if (abs(exponent) >= 2^63) {
    stop(simpleError("a cbor_decimal's exponent is beyond 64 bits", NULL))
  }
  mantissa <- if (digits == "0") "0" else paste0(sign, digits)
  list(integer_item(format(exponent, scientific = FALSE)), integer_item(mantissa))
}

# The integer of the decimal text `d` as one item whatever `unbox_scalars`
# says: a bignum tag around its magnitude, which the encoder writes in
# preferred form (a plain integer up to 64 bits).
integer_item <- function(d) {
  negative <- startsWith(d, "-")
  digits <- as.integer(strsplit(sub("^-", "", d), "")[[1L]])
  if (negative) {
    # CBOR holds -n as n - 1: borrow from the last digit upwards
    i <- length(digits)
    while (digits[i] == 0L) {
      digits[i] <- 9L
      i <- i - 1L
    }
    digits[i] <- digits[i] - 1L
  }
  bytes <- raw(0)
  while (length(digits) && any(digits != 0L)) {
    rest <- 0
    for (i in seq_along(digits)) {
      cur <- rest * 10 + digits[i]
      digits[i] <- cur %/% 256
      rest <- cur %% 256
    }
    bytes <- c(as.raw(rest), bytes)
    digits <- digits[cumsum(digits != 0L) > 0L]
  }
  cbor_tag(if (negative) 3 else 2, bytes)
}

#' @export
as_cbor.cbor_uuid <- function(x, ...) {
  tags <- lapply(unclass(x), function(u) cbor_tag(37, uuid_bytes(u)))
  if (length(tags) == 1L && !inherits(x, "AsIs")) tags[[1L]] else tags
}

#' @export
as_cbor.cbor_decimal <- function(x, ...) {
  tags <- lapply(unclass(x), function(d) cbor_tag(4, decimal_pair(d)))
  if (length(tags) == 1L && !inherits(x, "AsIs")) tags[[1L]] else tags
}

#' @export
format.cbor_uuid <- function(x, ...) format(unclass(x), ...)

#' @export
print.cbor_uuid <- function(x, ...) {
  cat("<cbor_uuid[", length(x), "]>\n", sep = "")
  if (length(x)) print(unclass(x), quote = FALSE)
  invisible(x)
}

#' @export
format.cbor_decimal <- function(x, ...) format(unclass(x), ...)

#' @export
print.cbor_decimal <- function(x, ...) {
  cat("<cbor_decimal[", length(x), "]>\n", sep = "")
  if (length(x)) print(unclass(x), quote = FALSE)
  invisible(x)
}
