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

# The arguments of the validating walk that cbor_validate(), cbor_diagnose()
# and cbor_annotate() share, checked, as a list.
check_walk_args <- function(sequence, canonical, allow_duplicates, max_depth,
                            max_items, extended_tags, call) {
  list(sequence = check_flag(sequence, "sequence", call),
       canonical = check_canonical(canonical, "canonical", call),
       allow_duplicates = check_flag(allow_duplicates, "allow_duplicates", call),
       max_depth = check_depth(max_depth, "max_depth", call),
       max_items = check_limit(max_items, "max_items", call),
       extended_tags = check_flag(extended_tags, "extended_tags", call))
}
