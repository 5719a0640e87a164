# Decoding CBOR bytes into R values.

# Turns a named list of handler functions into the sorted table the native
# decoder takes: tag numbers, functions in the same order, and an environment.
handler_table <- function(handlers, call) {
  if (is.null(handlers) || length(handlers) == 0L) return(NULL)
  what <- "a named list of functions whose names are tag numbers (0 to 2^53)"
  if (!is.list(handlers) || is.null(names(handlers))) arg_fail("handlers", what, call)
  nm <- names(handlers)
  if (anyNA(nm) || !all(grepl("^[0-9]+$", nm))) arg_fail("handlers", what, call)
  tags <- as.double(nm)
  # Names just above 2^53 round to 2^53 as doubles: only its own digits mean it.
  digits <- sub("^0+(?=[0-9])", "", nm, perl = TRUE)
  if (any(tags > 2^53 | (tags == 2^53 & digits != "9007199254740992")) ||
      anyDuplicated(tags)) {
    arg_fail("handlers", paste(what, "without repeats"), call)
  }
  if (!all(vapply(handlers, is.function, logical(1)))) arg_fail("handlers", what, call)
  ord <- order(tags)
  list(tags[ord], unname(handlers[ord]), environment(vx_run_handler))
}

# The native decoder run over `x` with the record `opts` (see decode_opts()):
# the routine's result, named `fault`, `value`, `consumed` and `error`. The
# native code raises its faults through vx_raise_fault() with the context
# passed in place of the call, so that a colliding key is named only once
# there is a fault to name it in. A "_row" column becomes row names once the
# value is complete.
decode_run <- function(x, opts, call) {
  res <- .Call(if (opts$core) vexlin_decode else vexlin_decode_ext, x, opts$options,
               opts$limits, list(call = call, x = x, stringify = opts$stringify,
                                 origin = "decode"), opts$table)
  names(res) <- decode_result_names
  if (!is.null(res$fault)) {
    res$fault <- name_colliding_key(res$fault, x, opts$stringify)
  } else if (opts$row_names) {
    res$value <- key_to_rows(res$value)
  }
  res
}
decode_result_names <- c("fault", "value", "consumed", "error")

# The bytes `x` given to another user function decoded in `mode` with the
# decoder's options that function passes on in `...`.
decode_dots <- function(x, mode, call, ...) {
  check_raw(x, "x", call)
  decode_run(x, decode_opts_dots(mode, call, ...), call)
}

# The value of a run's result `res`, or its fault raised as the user's error.
value_or_fault <- function(res, call, input = NULL) {
  if (!is.null(res$fault)) {
    vx_raise_fault(with_input_hint(res$fault, input, called_function(call)), call)
  }
  res$value
}

#' Decode CBOR bytes into R values
#'
#' `cbor_decode()` turns one CBOR data item into an R value; `cbor_decode_seq()`
#' turns a CBOR sequence (RFC 8742: items back to back) into a list of values.
#' The bytes are validated in full before anything is built, so invalid input
#' ends in an error of class `cbor_error` whose fields `status`, `offset` and
#' `detail` say what is wrong and where.
#'
#' How CBOR becomes R:
#' * integers become integers, or doubles beyond R's integer range; beyond
#'   2^53 they follow `big_integers` (`"integer64"` makes every integer
#'   beyond R's integer an `integer64`);
#' * floats become doubles (every NaN is `NaN`), booleans logicals, null and
#'   undefined `NULL`, text strings character, byte strings raw vectors;
#' * arrays become the most specific atomic vector that holds all their
#'   elements (nulls become `NA`), or lists; a one-element array is marked
#'   with class `"AsIs"` so that it is written back as an array;
#' * simple values become [cbor_simple()] objects;
#' * maps become named lists when every key is a non-empty text, and
#'   [cbor_map()] objects otherwise; an array of such records becomes a data
#'   frame (one row per record, one column per key) unless it is too sparse
#'   for one (see `max_cells`), and so can a map of columns
#'   (`data_frames = "columns"`);
#' * tags 0 and 1 become `POSIXct` date-times (UTC), tags 100 and 1004 `Date`s,
#'   tags 2 and 3 (bignums) numbers or [cbor_bigint()] text, RFC 8746 typed
#'   arrays (tags 64 to 87) vectors, tags 40 and 1040 arrays with `dim`, and
#'   tag 55799 (self-described CBOR) is dropped; any other tag becomes a
#'   [cbor_tag()] object, unless `extended_tags` gives it a meaning (below).
#'
#' With `extended_tags = TRUE` (the default follows
#' `getOption("vexlin.extended_tags", FALSE)`), the tags that other systems
#' commonly send are read as well, and their contents checked:
#' * 4 (decimal fraction, `[exponent, mantissa]`) becomes the double nearest
#'   to mantissa x 10^exponent, correctly rounded; a mantissa bignum of more
#'   than 128 bytes keeps the tag;
#' * 5 (bigfloat) the double nearest to mantissa x 2^exponent, correctly
#'   rounded;
#' * 30 (rational, `[numerator, denominator]` with a non-zero unsigned
#'   denominator) the quotient of the nearest doubles of both, which is
#'   correctly rounded when both are at most 2^53;
#' * 24 (embedded CBOR) a raw vector of class `"cbor_embedded"` holding the
#'   bytes, or, with `embedded = "decode"`, the value they encode, decoded with
#'   the same options (each level of embedding may nest half as deep as the
#'   one around it);
#' * 256 and 25 (string references): each reference becomes the string it
#'   names, so the value is the same as without references; an index that
#'   names no string is an error with status `"CborErrorImproperValue"`;
#' * 28 and 29 (shared values): each reference becomes a copy of the marked
#'   value (R values cannot share), and records reached through references
#'   make data frames as the same records written out do; a reference to a
#'   value not yet marked, or to a value that contains it (a cycle), is
#'   `"CborErrorImproperValue"` (the detail saying which), for
#'   [cbor_validate()] as well;
#' * copies, and items of embedded CBOR decoded in place, count against one
#'   budget for the whole call: all of them together may stand for at most
#'   16 items per input byte (plus 2^24), where a reference to a string
#'   stands for one item per 8 of its bytes and a copy of a shared value for
#'   the items (and string bytes) of the value; beyond that, as values
#'   repeating values repeating values can reach, the error has status
#'   `"CborErrorDataTooLarge"`;
#' * 37 (UUID, 16 bytes) the UUID's text in 8-4-4-4-12 form;
#' * 32 (URI), 35 (regular expression), 36 (MIME message), 258 (set) and
#'   21, 22, 23 (expected base64url, base64 or base16 encoding) their
#'   content.
#' `raw_tags = TRUE` keeps all of them as [cbor_tag()] objects, and a handler
#' takes precedence over each, as for every tag.
#'
#' Distinct CBOR map keys that become equal R values (say `1` written as an
#' integer and as a float beyond R's integer range) are an error unless
#' `allow_duplicates = TRUE`, in which case the map is kept as a `cbor_map`.
#'
#' @param x A raw vector of CBOR bytes.
#' @param simplify If `TRUE`, arrays become atomic vectors where their elements
#'   allow; if `FALSE`, arrays always become lists.
#' @param data_frames Which layouts of tables become data frames: `TRUE` (the
#'   default) or `"rows"` turns an array of maps with text keys (records) into
#'   a data frame, one row per record; `"columns"` turns a map with text keys
#'   whose values are all arrays (or RFC 8746 typed arrays) of one length into
#'   a data frame, one column per key in the map's order; `c("rows",
#'   "columns")` does both; `FALSE` neither. Columns are simplified by the
#'   same rules as arrays and never carry the `"AsIs"` mark. A column whose
#'   values are all `NA` (null) comes back logical, and a map of columns holds
#'   no row count, so a table without columns reads back as an empty named
#'   list.
#' @param map_keys How maps become R values: `"auto"` makes a named list when
#'   every key is a non-empty text and a [cbor_map()] otherwise, `"cbor_map"`
#'   always makes a `cbor_map`, `"stringify"` names every value by its key's
#'   text or diagnostic notation.
#' @param big_integers What integers beyond 2^53 become: `"bigint"` exact
#'   [cbor_bigint()] text, `"double"` the nearest double, `"error"` an error.
#'   With `"integer64"`, every integer beyond R's integer type (not only
#'   beyond 2^53) becomes an `integer64` value, the 64-bit integers of package
#'   bit64: an integer array or data-frame column holding one becomes an
#'   `integer64` vector (null as `NA`), while arrays whose integers all fit R's
#'   integer stay integer vectors, and arrays mixing them with floats stay
#'   doubles when every integer is exact in a double (else lists). Integers
#'   beyond +-(2^63 - 1) are [cbor_bigint()] text (-2^63 is `integer64`'s
#'   `NA`). The values are doubles holding the integers' bits with class
#'   `"integer64"`, as bit64 stores them, so decoding works without bit64;
#'   when bit64 is installed, its namespace is loaded, so that they print
#'   and compute as numbers. Typed
#'   arrays of 64-bit and of unsigned 32-bit integers follow the same rule;
#'   inside them, as for every typed array, `NA` is a bit pattern (the
#'   smallest 64-bit integer).
#' @param raw_tags If `TRUE`, tags without a handler become [cbor_tag()]
#'   objects instead of being interpreted (dates, bignums, typed arrays...).
#' @param handlers `NULL`, or a named list of functions `function(value, tag)`
#'   whose names are tag numbers; each is called with the decoded content of an
#'   item with that tag, and its result replaces the item.
#' @param canonical If `TRUE`, also require canonical (deterministic) encoding;
#'   the name of a profile (`"core"`, `"length_first"`, `"cde"`, `"dcbor"`)
#'   requires that profile, as in [cbor_validate()].
#' @param allow_duplicates If `TRUE`, maps may repeat keys (they are kept).
#' @param max_depth Deepest nesting of arrays, maps and tags allowed, 1 to 1023.
#' @param max_items Most data items allowed in the input (`Inf`: no limit).
#' @param max_cells Most cells (rows times columns) of a data frame built from
#'   an array of records. The default, `NULL`, is a budget that follows the
#'   data: a table may have 16 cells for every value its records hold (at least
#'   65,536 cells, at most 2^30), so a real table, where most records share
#'   most keys, always fits, while an array of records that each bring keys of
#'   their own (which would make a table of mostly `NA`, rows times the number
#'   of distinct keys) does not. Records over this budget are returned as they
#'   are, a list of named lists, like any array that cannot be simplified. A
#'   number makes the budget a hard limit: a larger table is an error of class
#'   `cbor_error` that names `max_cells`; `Inf` always builds the data frame.
#' @param extended_tags If `TRUE`, give meaning to the extension tags listed
#'   above; if `FALSE`, they become [cbor_tag()] objects as any other tag.
#' @param embedded With `extended_tags`, what tag 24 (embedded CBOR) becomes:
#'   `"raw"` a `cbor_embedded` raw vector of its bytes, `"decode"` the value
#'   they encode.
#' @param row_names If `TRUE`, a `"_row"` column of a data frame (text,
#'   complete and without repeats), as `cbor_encode(row_names = TRUE)` and
#'   jsonlite write it, becomes the frame's row names.
#' @return `cbor_decode()`: the value. `cbor_decode_seq()`: a list with one
#'   value per item.
#' @seealso [cbor_decode_prefix()] to decode the leading items of a buffer,
#'   [cbor_validate()] to check without decoding.
#' @examples
#' cbor_decode(as.raw(c(0x83, 0x01, 0x02, 0x03)))       # [1, 2, 3]
#' cbor_decode(as.raw(c(0x82, 0xf5, 0xf6)))             # [true, null]
#' cbor_decode(as.raw(c(0x1b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff)))
#' # 2^53 + 1 as a 64-bit integer (printed as one once bit64 is loaded)
#' big <- cbor_decode(as.raw(c(0x1b, 0, 0x20, 0, 0, 0, 0, 0, 1)), big_integers = "integer64")
#' class(big)
#' cbor_decode_seq(as.raw(c(0x01, 0x61, 0x61)))         # 1, "a"
#' cbor_decode(as.raw(c(0xa2, 0x61, 0x61, 0x01, 0x61, 0x62, 0x82, 0x02, 0x03)))
#' # an array of records becomes a data frame
#' cbor_decode(as.raw(c(0x82, 0xa1, 0x61, 0x61, 0x01, 0xa1, 0x61, 0x61, 0x02)))
#' # a date-time (tag 1) and a handler for tag 1
#' cbor_decode(as.raw(c(0xc1, 0x1a, 0x51, 0x4b, 0x67, 0xb0)))
#' cbor_decode(as.raw(c(0xc1, 0x1a, 0x51, 0x4b, 0x67, 0xb0)),
#'             handlers = list("1" = function(value, tag) value))
#' try(cbor_decode(as.raw(c(0x82, 0x01))))              # truncated
#' @export
cbor_decode <- function(x, simplify = TRUE, data_frames = TRUE,
                        map_keys = c("auto", "cbor_map", "stringify"),
                        big_integers = c("bigint", "double", "error", "integer64"),
                        raw_tags = FALSE, handlers = NULL, canonical = FALSE,
                        allow_duplicates = FALSE, max_depth = default_max_depth,
                        max_items = Inf, max_cells = NULL,
                        extended_tags = getOption("vexlin.extended_tags", FALSE),
                        embedded = c("raw", "decode"), row_names = FALSE) {
  # Only `x`, and the option vexlin.extended_tags unset or FALSE: the packed
  # defaults go straight to the native routine. Its faults find this call's
  # frame only when raised (see fill_context()).
  # (getOption() without a default costs one call less.)
  if (nargs() == 1L && !missing(x) && is.raw(x) &&
      (is.null(ext <- getOption("vexlin.extended_tags")) || isFALSE(ext))) {
    res <- .Call(vexlin_decode, x, decode_fast_options, decode_fast_limits,
                 decode_fast_context, NULL)
    if (!is.null(res[[1L]])) vx_raise_fault(res[[1L]], decode_fast_context)
    return(res[[2L]])
  }
  # Errors name the call as matched; it is matched only when one is raised
  # (see vx_resolve_call()), so a call passes its own frame instead.
  call <- environment()
  check_raw(x, "x", call)
  opts <- decode_opts("single", simplify, data_frames, map_keys, big_integers, raw_tags,
                      handlers, canonical, allow_duplicates, max_depth, max_items, max_cells,
                      extended_tags, embedded, row_names, call)
  value_or_fault(decode_run(x, opts, call), call, x)
}

#' @rdname cbor_decode
#' @param ... Further arguments of `cbor_decode()`.
#' @export
cbor_decode_seq <- function(x, ...) {
  call <- environment()
  value_or_fault(decode_dots(x, "sequence", call, ...), call, x)
}

#' Decode the leading items of a buffer
#'
#' For reading CBOR that arrives in pieces. With `all = FALSE`,
#' `cbor_decode_prefix()` decodes the first item of `x` and says how many bytes
#' it took; the bytes after it are not looked at. With `all = TRUE`, it decodes
#' every complete, valid item from the start of `x` and stops at the first one
#' that is cut short or bad: a truncated last item is not an error (more bytes
#' may be on their way), and a bad item after good ones is reported in
#' `fault` or `error` while the good ones are kept.
#'
#' @inheritParams cbor_decode
#' @param all If `FALSE`, decode one item; if `TRUE`, every leading item.
#' @param ... Further arguments of [cbor_decode()].
#' @return With `all = FALSE`, a list of `value` and `consumed` (bytes used).
#'   With `all = TRUE`, a list of `values` (a list), `consumed` (the offset
#'   just past the last item decoded, which is where the next read should
#'   start), `fault` (`NULL` or the `vx_fault` record of the item that stopped
#'   decoding) and `error` (`NULL` or an R error raised while converting, for
#'   example by a tag handler).
#' @examples
#' buf <- as.raw(c(0x01, 0x82, 0x02, 0x03, 0x83, 0x04))   # 1, [2, 3], then a cut item
#' cbor_decode_prefix(buf)
#' str(cbor_decode_prefix(buf, all = TRUE))
#' @export
cbor_decode_prefix <- function(x, all = FALSE, ...) {
  call <- environment()
  all <- check_flag(all, "all", call)
  if (!all) {
    res <- decode_dots(x, "first_only", call, ...)
    return(list(value = value_or_fault(res, call, x), consumed = res$consumed))
  }
  res <- decode_dots(x, "recovering", call, ...)
  if (is.null(res$value)) {
    res$value <- list()
    res$consumed <- 0
  }
  list(values = res$value, consumed = res$consumed, fault = res$fault, error = res$error)
}
