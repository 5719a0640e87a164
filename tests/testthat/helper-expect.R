# Expectations and builders shared by the test files.

# Expects `expr` to signal a cbor_error whose fields equal the ones given
# (any of status, detail, offset, limit, limit_value); returns the condition.
expect_fault <- function(expr, status, detail, offset, limit, limit_value) {
  e <- expect_error(expr, class = "cbor_error")
  given <- setdiff(names(match.call())[-1L], "expr")
  expect_identical(unclass(e)[given], mget(given))
  invisible(e)
}

# The status and offset of the fault cbor_validate() finds in `x`, or "ok".
validate_fault <- function(x, ...) {
  v <- cbor_validate(x, ...)
  if (isTRUE(v)) "ok" else paste(attr(v, "fault")$status, attr(v, "fault")$offset)
}

# The fault record cbor_validate() attaches for `x` (NULL when `x` is valid).
fault_record <- function(x, ...) attr(cbor_validate(x, ...), "fault")

# Evaluates `code` with a vx_raise_fault() that returns instead of signalling,
# so that the native side's handling of that broken contract shows.
with_returning_raise_fault <- function(code) {
  ns <- asNamespace("vexlin")
  old <- get("vx_raise_fault", envir = ns)
  unlockBinding("vx_raise_fault", ns)
  assign("vx_raise_fault", function(fault, call) NULL, envir = ns)
  on.exit({
    assign("vx_raise_fault", old, envir = ns)
    lockBinding("vx_raise_fault", ns)
  })
  code
}

# A definite-length text item holding the ASCII string `s`.
txt <- function(s) c(as.raw(0x60 + nchar(s)), charToRaw(s))

# cbor_encode() with scalars kept as one-element arrays.
boxed <- function(x, ...) cbor_encode(x, unbox_scalars = FALSE, ...)

# Expected values of the decoder's classes.
bigint <- function(s) structure(s, class = "cbor_bigint")
cmap <- function(keys, values) structure(list(keys = keys, values = values), class = "cbor_map")

# integer64 values from the big-endian hex of their 64 bits, without bit64.
i64 <- function(...) {
  bits <- vapply(c(...), function(x) readBin(rev(h(x)), "double", size = 8, endian = "little"),
                 0, USE.NAMES = FALSE)
  structure(bits, class = "integer64")
}

# identical() down to the bits of doubles: integer64 values whose bits are
# NaN patterns, and the sign of zero, count.
same_bits <- function(a, b) identical(a, b, num.eq = FALSE)
