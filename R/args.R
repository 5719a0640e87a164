# Argument checks shared by the user functions. Each stops with a message that
# names the argument and says what it must be, in the caller's frame.

#' The default nesting limit
#'
#' `default_max_depth` is the deepest nesting of arrays, maps and tags that
#' the reading, checking and writing functions allow when their `max_depth`
#' argument is not given: 256 levels, far more than real data needs and few
#' enough that hostile input cannot exhaust the stack. Any limit from 1 to
#' 1023 may be passed instead.
#'
#' @format An integer, 256.
#' @examples
#' default_max_depth
#' deep <- cbor_encode(list(list(list(1L))))
#' cbor_validate(deep, max_depth = default_max_depth)
#' cbor_validate(deep, max_depth = 2)
#' @export
default_max_depth <- 256L

arg_fail <- function(arg, what, call) {
  stop(simpleError(sprintf("`%s` must be %s.", arg, what), vx_resolve_call(call)))
}

check_raw <- function(x, arg, call) {
  if (!is.raw(x)) {
    why <- string_not_bytes(x)
    arg_fail(arg, paste0("a raw vector of CBOR bytes", if (!is.null(why)) paste0("; ", why)), call)
  }
  invisible(x)
}

check_flag <- function(x, arg, call) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    arg_fail(arg, "TRUE or FALSE", call)
  }
  x
}

check_depth <- function(x, arg, call) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != trunc(x) ||
      x < 1 || x > 1023) {
    arg_fail(arg, "a whole number from 1 to 1023", call)
  }
  as.integer(x)
}

check_limit <- function(x, arg, call) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 1) {
    arg_fail(arg, "a number of at least 1 (Inf for no limit)", call)
  }
  as.double(x)
}

# canonical = TRUE (the core rules), FALSE, or the name of a deterministic
# profile, as the code the native routines take.
check_canonical <- function(x, arg, call) {
  if (is.logical(x) && length(x) == 1L && !is.na(x)) return(as.integer(x))
  if (is.character(x) && length(x) == 1L && !is.na(x) && x %in% deterministic_choices) {
    return(match(x, deterministic_choices))
  }
  arg_fail(arg, paste0("TRUE, FALSE or one of ",
                       paste0('"', deterministic_choices, '"', collapse = ", ")), call)
}

# One of `choices`, as its position from 0: the code the native routines
# take. A vector of choices, as a default in formals lists them, is its first.
check_choice <- function(x, choices, arg, call) {
  if (!is.character(x) || length(x) < 1L || is.na(x[1L]) || !(x[1L] %in% choices)) {
    arg_fail(arg, paste0("one of ", paste0('"', choices, '"', collapse = ", ")), call)
  }
  match(x[1L], choices) - 1L
}

# `data_frames`: TRUE or FALSE, or which layouts become data frames, any of
# "rows" (arrays of records, what TRUE means) and "columns" (maps of columns).
check_frames <- function(x, call) {
  if (is.logical(x) && length(x) == 1L && !is.na(x)) {
    return(c(rows = x, columns = FALSE))
  }
  layouts <- c("rows", "columns")
  if (!is.character(x) || length(x) < 1L || anyNA(x) || !all(x %in% layouts)) {
    arg_fail("data_frames", 'TRUE, FALSE, or any of "rows" and "columns"', call)
  }
  c(rows = "rows" %in% x, columns = "columns" %in% x)
}

# `max_inflated`: NULL (the default limit) or a number of bytes.
check_inflated <- function(x, call) {
  if (is.null(x)) return(NULL)
  check_limit(x, "max_inflated", call)
}

# `max_chars` as an integer: no R string is longer than the largest one, so
# no rendering needs more.
check_max_chars <- function(x, call) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 1) {
    arg_fail("max_chars", "a number of at least 1", call)
  }
  as.integer(min(floor(x), .Machine$integer.max))
}
