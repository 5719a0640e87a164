# Faults: how problems found by the native library reach the user.

# From the native status table, read once when the package loads (.onLoad):
# the description shown for each of the package's own statuses when a fault
# has no detail, and the statuses that only the encoder raises, always
# without an offset (see fault_origin()).
status_descriptions <- NULL
encoder_statuses <- NULL

load_status_table <- function() {
  tab <- .Call(vexlin_status_table)
  own <- !is.na(tab$description)
  status_descriptions <<- structure(tab$description[own], names = tab$name[own])
  encoder_statuses <<- tab$name[tab$encode & !(tab$read | tab$render | tab$parse)]
  invisible()
}

fault_text <- function(fault) {
  if (!is.null(fault$key_sentence)) return(fault$key_sentence)
  detail <- fault$detail
  if (is.na(detail) || !nzchar(detail)) {
    detail <- status_descriptions[fault$status]
    if (is.na(detail)) detail <- "invalid input"
  }
  if (!is.na(fault$limit)) {
    detail <- sprintf("%s (%s = %s; a larger `%s` raises the limit)", detail,
                      fault$limit, format(fault$limit_value, scientific = FALSE),
                      fault$limit)
  }
  unname(detail)
}

# Whether a fault came from encoding or from reading bytes: the context the
# package's functions hand the library says so (see decode_run() and
# encode_run()); a bare call, from any other caller of the routines, leaves
# it to the record, whose encoder faults never have an offset.
fault_origin <- function(fault, ctx = NULL) {
  if (!is.null(ctx$origin)) return(ctx$origin)
  if (is.na(fault$offset) && fault$status %in% encoder_statuses) "encode" else "decode"
}

fault_message <- function(fault, origin, source = NULL, location = NULL) {
  where <- if (is.na(fault$offset)) "" else
    sprintf(" at byte %s", format(fault$offset, scientific = FALSE))
  what <- if (identical(origin, "encode")) {
    paste0("cannot encode to CBOR", if (!is.null(location)) paste0(" ", location))
  } else if (identical(fault$limit, "max_chars")) {
    "cannot render the CBOR input"   # valid input, too large a rendering
  } else {
    sprintf("CBOR input%s is not valid%s", if (is.null(source)) "" else paste(" in", source), where)
  }
  msg <- sprintf("%s: %s [%s]", what, fault_text(fault), fault$status)
  # What the input looks like when it is not CBOR at all (see sniff.R).
  if (is.null(fault$hint)) msg else paste0(msg, "\n", fault$hint)
}

# The call an error names. A user function may pass its own frame in place
# of its call, so that the call is matched only when an error is raised; the
# frame is still running then. The decoder and the encoder pass a context (a
# list holding that call or frame as `call`; see decode_run(), encode_run()
# and fill_context()).
vx_resolve_call <- function(call) {
  if (is.list(call)) call <- fill_context(call)$call
  if (!is.environment(call)) return(call)
  frames <- sys.frames()
  n <- max(which(vapply(frames, identical, logical(1), call)))
  # As match.call() run inside that frame would match it: `...` expands in
  # the frame it was called from.
  parent <- sys.parents()[n]
  match.call(sys.function(n), sys.call(n),
             envir = if (parent == 0L) globalenv() else sys.frame(parent))
}

# A context of a default path (see decode_fast_context) completed from the
# frame of the innermost running call of its function: a fault is raised
# from within that call, by its own native routine or by code it runs.
fill_context <- function(ctx) {
  if (is.null(ctx$frame_of)) return(ctx)
  fun <- get(ctx$frame_of, envir = environment(fill_context), mode = "function")
  for (n in rev(seq_len(sys.nframe()))) {
    if (identical(sys.function(n), fun)) {
      frame <- sys.frame(n)
      ctx$call <- frame
      ctx$x <- frame$x
      parent <- sys.parents()[n]
      ctx$env <- if (parent == 0L) globalenv() else sys.frame(parent)
      break
    }
  }
  ctx$frame_of <- NULL
  ctx
}

# Signals a fault found by the native library as an R condition of class
# `cbor_error`. Called from native code; never returns. `source` names the
# file or connection the bytes came from, `location` the place in the R
# value that could not be encoded.
vx_raise_fault <- function(fault, call, source = NULL, location = NULL) {
  ctx <- NULL
  input <- if (is.environment(call)) get0("x", call, inherits = FALSE)
  if (is.list(call)) {
    ctx <- fill_context(call)
    input <- ctx$x
    call <- ctx$call
    if (is.null(ctx$opts)) {
      fault <- name_colliding_key(fault, ctx$x, ctx$stringify)
    } else if (is.null(location)) {
      location <- encode_fault_location(fault$status, ctx)
    }
  }
  call <- vx_resolve_call(call)
  origin <- fault_origin(fault, ctx)
  if (origin == "decode") fault <- with_input_hint(fault, input, called_function(call))
  cond <- structure(
    class = c("cbor_error", "error", "condition"),
    list(
      message = fault_message(fault, origin, source, location),
      call = call,
      status = fault$status,
      detail = fault$detail,
      offset = fault$offset,
      limit = fault$limit,
      limit_value = fault$limit_value,
      location = location,
      fault = fault
    )
  )
  stop(cond)
}

# Signals a warning of the native library, naming the call as an error
# would. Called from native code.
vx_raise_warning <- function(message, call) {
  warning(simpleWarning(message, vx_resolve_call(call)))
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
                       list(message = msg, call = vx_resolve_call(call), tag = tag,
                            parent = e)))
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
#' @examples
#' # A class of our own, written as a tagged text (tag 32, a URI)
#' link <- structure(list(href = "https://example.org"), class = "link")
#' as_cbor.link <- function(x, ...) cbor_tag(32, x$href)
#' cbor_diagnose(cbor_encode(link))
#' as_cbor(1:3)   # the default method leaves values as they are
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

# Adds to the fault of two map keys that become equal in R a sentence that
# names the key, for the message: its offset is that of the repeated key in
# `x`. Runs only once such a fault was found.
name_colliding_key <- function(fault, x, stringify) {
  if (!identical(fault$status, "VX_ERR_KEY_COLLISION") || is.na(fault$offset)) return(fault)
  detail <- tryCatch({
    rest <- x[(fault$offset + 1):length(x)]
    res <- decode_dots(rest, "first_only", NULL)
    key <- rest[seq_len(res$consumed)]
    diag <- cbor_diagnose(key)
    is_text <- bitwShiftR(as.integer(key[1L]), 5L) == 3L
    if (!stringify) {
      sprintf("the map key %s becomes the same R value as an earlier key of the same map", diag)
    } else if (is_text) {
      sprintf("two keys of the same map both become the name %s once keys are stringified", diag)
    } else {
      sprintf("the map key %s is stringified to \"%s\", the name of an earlier key of the same map",
              diag, diag)
    }
  }, error = function(e) NULL)
  fault$key_sentence <- detail
  fault
}

# Where in the value an encoding fault of `status` lies, for the context
# `ctx` of the encoder's run (see encode_run()).
encode_fault_location <- function(status, ctx) {
  opts <- ctx$opts
  x <- ctx$x
  # Items of a sequence (and rows written as items) sit one level higher
  # than the elements of a list.
  level <- opts$self_describe + (if (opts$sequence) -1L else 0L)
  where <- if (opts$sequence && !is.data.frame(x)) unname(x) else x
  locate_encode_fault(where, status, level, opts, ctx$call, ctx$env, ctx$shift)
}

# Where in the R value `x` an encoding fault of `status` lies, as text such
# as "at `x$readings[[3]]`" or "in column `id`, row 17", or NULL. Runs only
# once the encoder has raised the fault: it encodes ever smaller parts of `x`
# (halving the candidates each time) to find the first part that fails the
# same way, then looks inside it.
locate_encode_fault <- function(x, status, level, options, call, env, shift = 0) {
  probe <- function(v, lev) {
    depth <- options[["max_depth"]] - lev
    if (depth < 1) return(status == "VX_ERR_DEPTH_LIMIT")
    opts <- options
    opts$max_depth <- min(depth, 1023L)
    opts$sequence <- TRUE
    opts$self_describe <- FALSE
    opts$frame_rows <- FALSE
    tryCatch({
      # The call itself has warned already (about dimnames, say).
      suppressWarnings(
        .Call(vexlin_encode_ext, list(v), pack_options(encode_option_slots, opts), call,
              dispatch_env(env)))
      FALSE
    }, cbor_error = function(e) identical(e$status, status), error = function(e) FALSE)
  }
  # The smallest k in 1..n whose prefix fails, or NA when none does.
  first_failing <- function(n, fails) {
    if (n < 1 || !fails(n)) return(NA)
    lo <- 1
    hi <- n
    while (lo < hi) {
      mid <- (lo + hi) %/% 2
      if (fails(mid)) hi <- mid else lo <- mid + 1
    }
    lo
  }
  child <- function(path, names, i, shift = 0) {
    nm <- if (is.null(names)) "" else names[[i]]
    if (is.na(nm) || !nzchar(nm)) sprintf("%s[[%s]]", path, format(i + shift, scientific = FALSE))
    else if (make.names(nm) == nm) sprintf("%s$%s", path, nm)
    else sprintf("%s[[\"%s\"]]", path, nm)
  }
  plain_list <- function(v) is.list(v) && (!is.object(v) || identical(class(v), "AsIs"))
  # `shift` counts the rows or elements before `v` (a page of a larger x).
  walk <- function(v, path, lev, shift = 0) {
    if (status == "VX_ERR_DEPTH_LIMIT" && options[["max_depth"]] - lev < 1) {
      return(sprintf("at `%s`", path))
    }
    if (is.data.frame(v)) {
      j <- first_failing(length(v), function(k) probe(v[seq_len(k)], lev))
      if (is.na(j)) return(sprintf("at `%s`", path))
      col <- v[[j]]
      i <- first_failing(nrow(v), function(k) probe(v[seq_len(k), j, drop = FALSE], lev))
      of <- if (path == "x") "" else sprintf(" of `%s`", path)
      if (is.na(i)) return(sprintf("in column `%s`%s", names(v)[j], of))
      row <- format(i + shift, scientific = FALSE)
      if (plain_list(col)) {
        cell <- sprintf("%s[[%s]]", child(path, names(v), j), row)
        inner <- walk(col[[i]], cell, lev + 2)
        if (inner != sprintf("at `%s`", cell)) return(inner)
      }
      return(sprintf("in column `%s`, row %s%s", names(v)[j], row, of))
    }
    if (plain_list(v)) {
      i <- first_failing(length(v), function(k) probe(v[seq_len(k)], lev))
      if (is.na(i)) return(sprintf("at `%s`", path))
      return(walk(v[[i]], child(path, names(v), i, shift), lev + 1))
    }
    if (is.atomic(v) && length(v) > 1L && !is.object(v)) {
      i <- first_failing(length(v), function(k) probe(v[seq_len(k)], lev))
      if (!is.na(i)) return(sprintf("at `%s[%d]`", path, i))
    }
    sprintf("at `%s`", path)
  }
  tryCatch(walk(x, "x", level, shift), error = function(e) NULL)
}
