# Faults: how problems found by the native library reach the user.

status_descriptions <- c(
  VX_ERR_DEPTH_LIMIT = "nesting is deeper than the depth limit",
  VX_ERR_ITEM_LIMIT = "more data items than the item limit",
  VX_ERR_DUPLICATE_KEY = "duplicate map key",
  VX_ERR_BIGNUM_NOT_PREFERRED = "bignum not in preferred form",
  VX_ERR_ODD_MAP = "map key without a value",
  VX_ERR_NUL_IN_TEXT = "text string holds a NUL character, which R strings cannot",
  VX_ERR_STRING_TOO_LONG = "string longer than R can hold",
  VX_ERR_BIG_INTEGER = "integer beyond 2^53",
  VX_ERR_TAG_TOO_LARGE = "tag number beyond 2^53",
  VX_ERR_INVALID_DATE = "invalid date text",
  VX_ERR_KEY_COLLISION = "distinct map keys become equal in R",
  VX_ERR_UNSUPPORTED_TYPE = "value has no CBOR form",
  VX_ERR_INVALID_VALUE = "value is malformed for its class",
  VX_ERR_TYPED_ARRAY = "typed array of a partial element",
  VX_ERR_ARRAY_SHAPE = "inconsistent multi-dimensional array",
  VX_ERR_DIMENSION = "array dimension beyond what R allows",
  VX_ERR_CELL_LIMIT = "table larger than the cell limit"
)

fault_text <- function(fault) {
  detail <- fault$detail
  if (is.na(detail) || !nzchar(detail)) {
    detail <- status_descriptions[fault$status]
    if (is.na(detail)) detail <- "invalid input"
  }
  if (!is.na(fault$limit)) {
    detail <- sprintf("%s (%s = %s)", detail, fault$limit,
                      format(fault$limit_value, scientific = FALSE))
  }
  unname(detail)
}

is_encoding_call <- function(call) {
  fun <- if (is.call(call)) call[[1L]] else NULL
  is.name(fun) && grepl("encode|write|stream_out", as.character(fun))
}

fault_message <- function(fault, call) {
  where <- if (is.na(fault$offset)) "" else
    sprintf(" at byte %s", format(fault$offset, scientific = FALSE))
  what <- if (is_encoding_call(call)) "cannot encode to CBOR" else
    sprintf("CBOR input is not valid%s", where)
  sprintf("%s: %s [%s]", what, fault_text(fault), fault$status)
}

# Signals a fault found by the native library as an R condition of class
# `cbor_error`. Called from native code; never returns.
vx_raise_fault <- function(fault, call) {
  cond <- structure(
    class = c("cbor_error", "error", "condition"),
    list(
      message = fault_message(fault, call),
      call = call,
      status = fault$status,
      detail = fault$detail,
      offset = fault$offset,
      limit = fault$limit,
      limit_value = fault$limit_value,
      fault = fault
    )
  )
  stop(cond)
}

# Runs a user's tag handler on the decoded content of a tagged item. Called
# from native code; an error inside the handler says which tag it was for.
vx_run_handler <- function(handler, value, tag, call) {
  withCallingHandlers(
    handler(value, tag),
    error = function(e) {
      if (!inherits(e, c("cbor_handler_error", "cbor_error"))) {
        msg <- sprintf("handler for CBOR tag %s failed: %s",
                       format(tag, scientific = FALSE), conditionMessage(e))
        stop(structure(class = c("cbor_handler_error", "error", "condition"),
                       list(message = msg, call = call, tag = tag, parent = e)))
      }
    }
  )
}

#' Convert an object before encoding it as CBOR
#'
#' `as_cbor()` is called by the encoder for classed objects it has no built-in
#' rule for. Define a method for your class that returns something the encoder
#' understands (a list, an atomic vector, a [cbor_tag()]...). The default method
#' returns `x` unchanged, which means "encode it by its underlying type".
#'
#' @param x An R object.
#' @param ... Unused; for methods.
#' @return An R value to encode in place of `x`.
#' @export
as_cbor <- function(x, ...) UseMethod("as_cbor")

#' @rdname as_cbor
#' @export
as_cbor.default <- function(x, ...) x

# Versions are written as the text R shows for them, not as lists of parts.
#' @rdname as_cbor
#' @export
as_cbor.numeric_version <- function(x, ...) as.character(x)

#' @export
format.vx_fault <- function(x, ...) {
  where <- if (is.na(x$offset)) "" else
    sprintf(" at byte %s", format(x$offset, scientific = FALSE))
  sprintf("<CBOR fault %s%s: %s>", x$status, where, fault_text(x))
}

#' @export
print.vx_fault <- function(x, ...) {
  cat(format(x), "\n", sep = "")
  invisible(x)
}

#' Status names of CBOR faults
#'
#' Every fault that vexlin reports carries a status: one of the names listed
#' here. Names starting with `Cbor` come from the CBOR reader (for example
#' `"CborErrorUnexpectedEOF"` for truncated input); names starting with
#' `VX_ERR_` are the package's own rules (for example `"VX_ERR_DUPLICATE_KEY"`).
#' Match on them with `%in%` rather than on message texts.
#'
#' @return A character vector of the 52 status names.
#' @examples
#' head(cbor_status_names())
#' "VX_ERR_DUPLICATE_KEY" %in% cbor_status_names()
#' @export
cbor_status_names <- function() {
  .Call(vexlin_status_names)
}
