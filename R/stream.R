# Streaming CBOR sequences (RFC 8742) page by page.

# Re-raises a fault found in a page with its offset counted from the start
# of the stream.
raise_shifted <- function(fault, shift, call, source) {
  if (!is.na(fault$offset)) fault$offset <- fault$offset + shift
  vx_raise_fault(fault, call, source)
}

# The head of a CBOR array of `n` elements, from the encoder's own head of
# the integer `n` with the major type changed.
array_head <- function(n) {
  head <- cbor_encode(as.double(n))
  head[1L] <- head[1L] | as.raw(0x80)
  head
}

# Two raw vectors as one, copied with memcpy (c() copies byte by byte).
join_raw <- function(a, b) .Call(vexlin_concat, list(a, b))

# A decoded item that is a record (a named list): an array of them may make
# a data frame.
is_record <- function(v) is.list(v) && !is.object(v) && !is.null(names(v))

# A progress line on stderr: bytes and items read, and a percentage when the
# total is known. Updated at most four times a second; finished before any
# condition is printed.
progress_meter <- function(on, total) {
  m <- new.env(parent = emptyenv())
  m$last <- -Inf
  m$shown <- FALSE
  m$tick <- function(bytes, items, force = FALSE) {
    if (!on) return(invisible())
    now <- proc.time()[["elapsed"]]
    if (!force && now - m$last < 0.25) return(invisible())
    if (identical(c(bytes, items), m$values)) return(invisible())
    m$last <- now
    m$values <- c(bytes, items)
    pct <- if (is.na(total) || total <= 0) "" else sprintf(" (%d%%)", as.integer(100 * bytes / total))
    message(sprintf("\rread %s bytes%s, %s items", format(bytes, big.mark = ",", scientific = FALSE),
                    pct, format(items, big.mark = ",", scientific = FALSE)), appendLF = FALSE)
    m$shown <- TRUE
  }
  m$finish <- function() {
    if (m$shown) message("")
    m$shown <- FALSE
  }
  m
}

#' Stream a CBOR sequence in or out, page by page
#'
#' `cbor_stream_in()` reads a CBOR sequence (RFC 8742: items back to back,
#' the usual format of CBOR logs and feeds) in pages of `pagesize` bytes, so
#' that a file much larger than memory can be processed page by page. Each
#' page's complete items are decoded at once, and an item cut by the page
#' boundary waits for the next page; an item larger than a page is read in
#' growing steps, so the cost stays linear in its size.
#'
#' With `data_frames = TRUE` (the default, an argument of [cbor_decode()]), a
#' page whose items are all records (maps with text keys) is given to the
#' handler as a data frame, and without a handler a stream of records is
#' returned as one data frame: exactly what [cbor_decode()] gives for the same
#' items wrapped in one array (columns in first-seen order, missing cells
#' `NA`, column types promoted over all rows). Other streams give lists.
#'
#' `cbor_stream_out()` writes the elements of a list (or the rows of a data
#' frame, as maps) as a CBOR sequence, `pagesize` items at a time. A path is
#' written as [write_cbor()] writes it: a new or replaced file appears only
#' once every item is written; with `append = TRUE` it is added to in place
#' (a compressed file gets a new compressed member of its own kind) and cut
#' back to its former size if anything fails. On any error the output holds
#' only whole items, and the error says how many had been written.
#'
#' Invalid bytes stop the stream with a `cbor_error` whose `offset` counts
#' from the start of the stream; a sequence that ends inside an item is
#' reported as `"CborErrorUnexpectedEOF"`. Compressed input (gzip, bzip2, xz)
#' is recognised by its first bytes; cut or damaged compressed data is an
#' error naming the file.
#'
#' @param con `cbor_stream_in()`: a path, an `http://` or `https://` URL, a
#'   connection or a raw vector. `cbor_stream_out()`: a path or a connection;
#'   paths ending in `.gz`, `.bz2` or `.xz` are compressed.
#' @param handler `NULL`, or a function called with the decoded items of each
#'   page (a data frame for a page of records, otherwise a list).
#' @param pagesize `cbor_stream_in()`: bytes read per page;
#'   `cbor_stream_out()`: items encoded per page.
#' @param progress If `TRUE`, show the bytes and items read so far (and the
#'   share of a file or raw vector read) on one line of the console.
#' @param ... Further arguments of [cbor_decode()] (`cbor_stream_in()`) or
#'   [cbor_encode()] (`cbor_stream_out()`).
#' @return `cbor_stream_in()`: with a handler, the number of items read,
#'   invisibly; without one, a data frame for a stream of records and a list
#'   of items otherwise. `cbor_stream_out()`: `x`, invisibly.
#' @examples
#' path <- tempfile(fileext = ".cbors")
#' cbor_stream_out(mtcars, path, pagesize = 10)
#' n_cyl6 <- 0
#' cbor_stream_in(path, handler = function(page) {
#'   n_cyl6 <<- n_cyl6 + sum(page$cyl == 6)
#' })
#' n_cyl6
#' head(cbor_stream_in(path))
#' cbor_stream_out(list(1L, "two"), path, append = TRUE)
#' length(cbor_stream_in(path))
#' unlink(path)
#' @export
cbor_stream_in <- function(con, handler = NULL, pagesize = 1048576, progress = interactive(),
                           ...) {
  call <- match.call()
  if (!is.null(handler) && !is.function(handler)) arg_fail("handler", "NULL or a function", call)
  if (!is.numeric(pagesize) || length(pagesize) != 1L || is.na(pagesize) || pagesize < 1) {
    arg_fail("pagesize", "a number of bytes of at least 1", call)
  }
  progress <- check_flag(progress, "progress", call)
  dots <- list(...)
  frames <- is.null(dots$data_frames) || isTRUE(dots$data_frames)
  # The options of the walk that finds where each page's items end.
  opt <- function(name, default) if (is.null(dots[[name]])) default else dots[[name]]
  canonical <- check_canonical(opt("canonical", FALSE), "canonical", call)
  extended_tags <- check_flag(opt("extended_tags", getOption("vexlin.extended_tags", FALSE)),
                              "extended_tags", call)
  allow_duplicates <- check_flag(opt("allow_duplicates", FALSE), "allow_duplicates", call)
  max_depth <- check_depth(opt("max_depth", default_max_depth), "max_depth", call)
  max_items <- check_limit(opt("max_items", Inf), "max_items", call)
  # Wrapping items in an array takes one level of depth.
  wrap_dots <- dots
  wrap_dots$max_depth <- min(1023L, max_depth + 1L)

  src <- open_input(con, "con", call)
  on.exit(src$close())
  pagesize <- min(pagesize, .Machine$integer.max)
  meter <- progress_meter(progress, src$size)

  # Decodes the `n` items of `bytes`, which start `at` bytes into the stream:
  # "array" wraps them in one array (a data frame for records), "sequence"
  # gives a list, "first" only the first item. Faults count from the stream.
  decode_items <- function(bytes, n, at, how) {
    head <- if (how == "array") array_head(n) else raw(0)
    input <- if (how == "array") join_raw(head, bytes) else bytes
    mode <- c(array = "single", sequence = "sequence", first = "first_only")[[how]]
    move <- at - length(head)
    raise <- function(fault) {
      if (!is.na(fault$offset)) fault$offset <- fault$offset + move
      vx_raise_fault(fault, call, src$label)
    }
    res <- withCallingHandlers(
      do.call(decode_with_mode, c(list(input, mode, call), if (how == "array") wrap_dots else dots),
              quote = TRUE),
      cbor_error = function(e) if (!is.null(e$fault)) raise(e$fault))
    if (!is.null(res[[1L]])) raise(res[[1L]])
    res[[2L]]
  }
  # A page for the handler: a data frame when its items are all records.
  page_value <- function(bytes, n, at) {
    if (frames && is_record(decode_items(bytes, 1, at, "first"))) {
      value <- decode_items(bytes, n, at, "array")
      if (is.data.frame(value)) return(value)
    }
    decode_items(bytes, n, at, "sequence")
  }

  kept <- list()        # without a handler, the pages' bytes
  n_items <- 0
  shift <- 0            # stream offset of buf's first byte
  buf <- raw(0)
  used <- 0             # bytes at the start of buf already given out
  withCallingHandlers({
    repeat {
      # Bytes are only walked, never decoded, until a page's complete items
      # are known. An item larger than the buffer is read in steps that
      # double the buffer, so its bytes are walked a bounded number of times.
      chunk <- src$read(max(pagesize, length(buf) - used))
      eof <- length(chunk) == 0L
      buf <- if (used >= length(buf)) chunk
             else .Call(vexlin_splice, buf, used, length(buf), chunk)
      shift <- shift + used
      used <- 0
      if (!length(buf)) break
      if (eof) {
        # What is left did not make a complete item: the full decoder says why.
        decode_items(buf, 0, shift, "sequence")
        break
      }
      walked <- .Call(vexlin_stream_prefix, buf, canonical, allow_duplicates, max_depth,
                      max_items, extended_tags)
      if (!is.null(walked[[1L]])) raise_shifted(walked[[1L]], shift, call, src$label)
      n <- walked[[2L]]
      if (n == 0) next
      used <- walked[[3L]]
      page <- if (used == length(buf)) buf else .Call(vexlin_splice, buf, 0, used, raw(0))
      n_items <- n_items + n
      if (is.null(handler)) kept[[length(kept) + 1L]] <- page
      else handler(page_value(page, n, shift))
      meter$tick(shift + used, n_items)
    }
    meter$tick(shift, n_items, force = TRUE)
  }, warning = function(w) meter$finish(), error = function(e) meter$finish())
  meter$finish()
  if (n_items == 0) file_fail(src$label, "no CBOR data item", call)
  if (!is.null(handler)) return(invisible(n_items))
  bytes <- .Call(vexlin_concat, kept)
  kept <- NULL
  if (frames && is_record(decode_items(bytes, 1, 0, "first"))) {
    value <- decode_items(bytes, n_items, 0, "array")
    if (is.data.frame(value)) return(value)
  }
  decode_items(bytes, n_items, 0, "sequence")
}

#' @rdname cbor_stream_in
#' @param x A list, whose elements become the items, or a data frame, whose
#'   rows become maps.
#' @param append If `TRUE` and `con` is a path, add to the end of the file.
#' @param compress For paths: `"auto"` compresses by the file extension (or,
#'   when appending, as the file already is); or one of `"none"`, `"gzip"`,
#'   `"bzip2"`, `"xz"`.
#' @export
cbor_stream_out <- function(x, con, pagesize = 10000, append = FALSE, compress = "auto", ...) {
  call <- match.call()
  if (!is.list(x)) arg_fail("x", "a list or a data frame", call)
  if (!is.numeric(pagesize) || length(pagesize) != 1L || is.na(pagesize) || pagesize < 1) {
    arg_fail("pagesize", "a number of items of at least 1", call)
  }
  append <- check_flag(append, "append", call)
  check_choice(compress, compressions, "compress", call)
  caller <- parent.frame()
  if (isTRUE(list(...)$row_names)) x <- rows_to_key(x)
  is_df <- is.data.frame(x)
  n <- if (is_df) nrow(x) else length(x)
  # Own row names go with the first page only, so that the encoder warns
  # once that they are not written.
  own_rows <- if (is_df && is.character(attr(x, "row.names"))) attr(x, "row.names")
  # The options are checked once, before anything is opened.
  encode_with(list(), TRUE, call, caller, ...)
  sink <- open_output(con, compress[1L], append, "con", call)
  on.exit(sink_abort(sink))
  written <- 0
  warned <- character(0)
  withCallingHandlers({
    start <- 1
    while (start <= n) {
      end <- min(n, start + pagesize - 1)
      page <- if (is_df) frame_slice(x, start:end) else x[start:end]
      if (start == 1 && !is.null(own_rows)) attr(page, "row.names") <- own_rows[start:end]
      # Encoded before the write, whose warnings are the connection's own.
      bytes <- encode_with(page, TRUE, call, caller, ..., shift = start - 1)
      sink_write(sink, bytes)
      written <- end
      start <- end + 1
    }
    sink_commit(sink)
  }, warning = function(w) {
    # Each page is encoded by a call of its own: one warning says it for all.
    msg <- conditionMessage(w)
    if (msg %in% warned) invokeRestart("muffleWarning")
    warned <<- c(warned, msg)
  }, error = function(e) {
    sink_abort(sink)
    kept <- if (!is.null(sink$temp)) "no file was written"
            else if (!is.na(sink$cut_to)) "the file was cut back to its former size"
            else "they remain in the output"
    e$message <- sprintf("%s\n%s of %s items had been written when this happened; %s.",
                         conditionMessage(e), format(written, scientific = FALSE),
                         format(n, scientific = FALSE), kept)
    e$items_written <- written
    stop(e)
  })
  invisible(x)
}
