# Looking inside CBOR bytes: diagnostic notation and the annotated hex dump.

# Most data items cbor_diagnose() and cbor_annotate() render by default.
inspect_max_items <- 1e6

# Runs one of the two rendering routines (its core form, or `routine_ext`
# for what only that one takes) with the record `opts` (see text_opts()); a
# fault of the walk becomes the user's cbor_error. `x` may also be a path, a
# URL or a connection, of which the first `n_max` items of a sequence are
# read (see inspect_bytes()).
inspect <- function(routine, routine_ext, x, opts, call, n_max = Inf) {
  x <- inspect_bytes(x, n_max, opts$walk, "x", call)
  res <- .Call(if (opts$core) routine else routine_ext, x, opts$options, opts$walk$max_items)
  names(res) <- c("fault", "value")
  # (the advice for a sequence is the same for both renderings)
  if (!is.null(res$fault)) {
    vx_raise_fault(with_input_hint(res$fault, x, "cbor_diagnose"), call, attr(x, "source"))
  }
  res$value
}

#' Show CBOR as diagnostic notation
#'
#' Renders CBOR bytes as one line of diagnostic notation (RFC 8949, section
#' 8), the text form people use to write and discuss CBOR: `[1, 2]` for an
#' array, `{"a": 1}` for a map, `h'0102'` for a byte string, `1(1363896240)`
#' for a tagged item, `[_ 1, 2]` and `(_ "a", "b")` for indefinite lengths
#' (`(_ )` for an indefinite-length string without chunks, byte or text).
#' Floats always show a fraction or an exponent (`1.0`, `1.0e+21`, `NaN`,
#' `-Infinity`) so they stand apart from integers, and use the fewest digits
#' that read back to the same value. The text shows the data, not its exact
#' encoding: `17` and `18 17` both read `23`. Use [cbor_annotate()] to see the
#' bytes. Characters outside printable ASCII are written as `\\uXXXX` escapes,
#' so the result is plain ASCII.
#'
#' The bytes are validated first, under the same rules as [cbor_validate()];
#' invalid input is an error of class `cbor_error` that names the problem and
#' the byte where it was seen.
#'
#' With `extended_tags = TRUE` the contents of the extension tags are checked
#' as [cbor_validate()] does, embedded CBOR (tag 24) shows its item as
#' `24(<<...>>)` where its bytes hold one valid item (`h'...'` otherwise), and
#' a byte string under tag 21 or 22 (expected base64url or base64) shows as
#' `b64'...'` in that alphabet, without padding, and under tag 23 as `h'...'`.
#'
#' @inheritParams cbor_validate
#' @param max_items Most data items to render. The default, a million, keeps
#'   the rendering of a 10 MB input under about 300 MB of memory; `Inf`
#'   renders any number. Input with more items is an error of class
#'   `cbor_error` that names `max_items`.
#' @param max_chars Most characters of text to build: the length of the
#'   notation for `cbor_diagnose()`, the hex and description texts of all rows
#'   together for `cbor_annotate()`. The size is measured before anything is
#'   built, and a larger rendering is an error of class `cbor_error` that
#'   names `max_chars`. The default, 2^31 - 1, is the longest string R can
#'   hold; larger values act like it.
#' @param sequence If `TRUE`, `x` is a CBOR sequence (RFC 8742) of zero or more
#'   items, rendered separated by `", "`; otherwise it must hold exactly one
#'   item.
#' @param pretty If `TRUE`, lay the notation out over lines: each element of
#'   an array and each entry of a map on a line of its own, indented by two
#'   spaces per level of nesting. [cbor_parse_diag()] reads it back as it
#'   reads the one line.
#' @return A character string.
#' @seealso [cbor_annotate()] for the bytes behind the notation.
#' @examples
#' cbor_diagnose(as.raw(c(0x83, 0x01, 0x82, 0x02, 0x03, 0xa1, 0x61, 0x61, 0x20)))
#' cbor_diagnose(as.raw(c(0xf9, 0x3c, 0x00)))             # a half-precision 1.0
#' cbor_diagnose(as.raw(c(0x01, 0x02, 0x03)), sequence = TRUE)
#' try(cbor_diagnose(as.raw(c(0x82, 0x01))))              # truncated
#'
#' # Nested data over lines, and the first items of a (compressed) file
#' cat(cbor_diagnose(cbor_encode(list(id = 1L, tags = c("a", "b"))), pretty = TRUE))
#' path <- tempfile(fileext = ".cbors.gz")
#' cbor_stream_out(data.frame(id = 1:20, name = rep(c("a", "b"), 10)), path)
#' cbor_diagnose(path, sequence = TRUE, n_max = 2)
#' cbor_validate(path, sequence = TRUE)
#' cbor_annotate(path, sequence = TRUE, n_max = 1)
#' unlink(path)
#' @export
cbor_diagnose <- function(x, sequence = FALSE, canonical = FALSE,
                          allow_duplicates = FALSE, max_depth = default_max_depth,
                          max_items = inspect_max_items, max_chars = 2^31 - 1,
                          extended_tags = getOption("vexlin.extended_tags", FALSE),
                          n_max = Inf, pretty = FALSE) {
  call <- environment()
  pretty <- check_flag(pretty, "pretty", call)
  opts <- text_opts(sequence, canonical, allow_duplicates, max_depth, max_items, extended_tags,
                    max_chars, call)
  text <- inspect(vexlin_diagnose, vexlin_diagnose_ext, x, opts, call, n_max)
  if (pretty) pretty_notation(text) else text
}

#' Annotated hex dump of CBOR
#'
#' Describes CBOR bytes row by row: one row for the head of every data item,
#' one for every 16 bytes of string content, and one for every break byte that
#' closes an indefinite-length item. Each row gives the offset of its first
#' byte (counted from 0), its bytes in hexadecimal indented by two spaces per
#' nesting level (at most 16 levels), and a description such as `array(3)`,
#' `text(5)`, `tag(1)` or `float64 1.5`. The first row of a string's content
#' previews up to 32 of its bytes as a literal in diagnostic notation, followed
#' by `...` when there is more.
#'
#' The bytes are validated first, under the same rules as [cbor_validate()];
#' invalid input is an error of class `cbor_error` that names the problem and
#' the byte where it was seen.
#'
#' @inheritParams cbor_diagnose
#' @param sequence If `TRUE`, `x` is a CBOR sequence (RFC 8742) of zero or
#'   more items: their rows follow one another, each item starting again at
#'   nesting level 0 with offsets counted from the start of `x` (an empty
#'   sequence gives no rows). Otherwise `x` must hold exactly one item.
#' @return A data frame of class `cbor_annotation` with one row per stretch of
#'   bytes and the columns `offset` (double), `hex` and `desc` (character). It
#'   prints as a hex dump with the descriptions as `#` comments.
#' @seealso [cbor_diagnose()] for the data in one line.
#' @examples
#' x <- as.raw(c(0x83, 0x01, 0x82, 0x02, 0x03, 0xa1, 0x61, 0x61, 0x20))
#' cbor_annotate(x)
#'
#' # Indefinite lengths end with a break row; long strings take several rows.
#' cbor_annotate(as.raw(c(0x5f, 0x41, 0x01, 0xff)))
#' cbor_annotate(c(as.raw(0x58), as.raw(40), as.raw(1:40)))
#'
#' # A sequence of two items: 1, then [2, 3]
#' cbor_annotate(as.raw(c(0x01, 0x82, 0x02, 0x03)), sequence = TRUE)
#'
#' # It is a data frame underneath.
#' as.data.frame(cbor_annotate(x))[1:3, ]
#' @export
cbor_annotate <- function(x, sequence = FALSE, canonical = FALSE,
                          allow_duplicates = FALSE, max_depth = default_max_depth,
                          max_items = inspect_max_items, max_chars = 2^31 - 1,
                          extended_tags = getOption("vexlin.extended_tags", FALSE),
                          n_max = Inf) {
  call <- environment()
  opts <- text_opts(sequence, canonical, allow_duplicates, max_depth, max_items, extended_tags,
                    max_chars, call)
  table <- inspect(vexlin_annotate, vexlin_annotate_ext, x, opts, call, n_max)
  structure(table, class = c("cbor_annotation", "data.frame"),
            row.names = .set_row_names(length(table$offset)))
}

# The dump as lines of text: offsets right-aligned, hex (with its indentation)
# padded to a common width, descriptions as comments.
annotation_lines <- function(x) {
  offset <- format(x$offset, scientific = FALSE, trim = TRUE)
  offset <- formatC(offset, width = max(nchar(offset)))
  hex <- formatC(x$hex, width = -max(nchar(x$hex)))
  desc <- ifelse(nzchar(x$desc), paste0("  # ", x$desc), "")
  sub(" +$", "", paste0(offset, "  ", hex, desc))
}

#' @rdname cbor_annotate
#' @export
format.cbor_annotation <- function(x, ...) {
  if (!all(c("offset", "hex", "desc") %in% names(x))) return(NextMethod())
  if (nrow(x) == 0L) return(character(0))
  annotation_lines(x)
}

#' @rdname cbor_annotate
#' @param n Most rows to print; `Inf` prints them all.
#' @param ... Unused; for other methods.
#' @export
print.cbor_annotation <- function(x, n = 100, ...) {
  if (!all(c("offset", "hex", "desc") %in% names(x))) return(NextMethod())
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 0) {
    stop("`n` must be a number of rows to print (Inf for all).", call. = FALSE)
  }
  rows <- nrow(x)
  if (rows == 0L) {
    cat("<empty CBOR annotation>\n")
    return(invisible(x))
  }
  shown <- if (rows > n) x[seq_len(floor(n)), , drop = FALSE] else x
  if (nrow(shown) > 0L) writeLines(format(shown))
  if (rows > n) {
    cat(sprintf("# ... %d more rows; print(x, n = Inf) shows all\n",
                rows - nrow(shown)))
  }
  invisible(x)
}
