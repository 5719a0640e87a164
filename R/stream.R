# Streaming CBOR sequences (RFC 8742) page by page.

# Re-raises a fault found in a page with its offset counted from the start
# of the stream.
raise_shifted <- function(fault, shift, call) {
  if (!is.na(fault$offset)) fault$offset <- fault$offset + shift
  vx_raise_fault(fault, call)
}

#' Stream a CBOR sequence in or out, page by page
#'
#' `cbor_stream_in()` reads a CBOR sequence (RFC 8742: items back to back,
#' the usual format of CBOR logs and feeds) from a file or connection in pages
#' of `pagesize` bytes, so that a file much larger than memory can be
#' processed item by item. Each page's complete items are decoded at once,
#' and an item cut by the page boundary waits for the next page. With a
#' `handler`, it is called with the list of items of each page and nothing is
#' kept; without one, all items are returned as one list.
#'
#' `cbor_stream_out()` writes the elements of a list (or the rows of a data
#' frame, as maps) as a CBOR sequence, `pagesize` items at a time.
#'
#' Invalid bytes stop the stream with a `cbor_error` whose `offset` counts
#' from the start of the stream; a sequence that ends inside an item is
#' reported as `"CborErrorUnexpectedEOF"`.
#'
#' @param con A path or a connection; paths ending in `.gz`, `.bz2` or `.xz`
#'   are compressed.
#' @param handler `NULL`, or a function called with the list of decoded
#'   items of each page.
#' @param pagesize `cbor_stream_in()`: bytes read per page;
#'   `cbor_stream_out()`: items encoded per page.
#' @param progress If `TRUE`, report the bytes and items read so far.
#' @param ... Further arguments of [cbor_decode()] (`cbor_stream_in()`) or
#'   [cbor_encode()] (`cbor_stream_out()`).
#' @return `cbor_stream_in()`: with a handler, the number of items read,
#'   invisibly; without one, the list of items. `cbor_stream_out()`: `x`,
#'   invisibly.
#' @examples
#' path <- tempfile(fileext = ".cbors")
#' cbor_stream_out(mtcars, path, pagesize = 10)
#' n_cyl6 <- 0
#' cbor_stream_in(path, handler = function(page) {
#'   n_cyl6 <<- n_cyl6 + sum(vapply(page, function(r) r$cyl == 6, logical(1)))
#' })
#' n_cyl6
#' length(cbor_stream_in(path))
#' unlink(path)
#' @export
cbor_stream_in <- function(con, handler = NULL, pagesize = 1048576, progress = FALSE, ...) {
  call <- match.call()
  if (!is.null(handler) && !is.function(handler)) arg_fail("handler", "NULL or a function", call)
  if (!is.numeric(pagesize) || length(pagesize) != 1L || is.na(pagesize) || pagesize < 1) {
    arg_fail("pagesize", "a number of bytes of at least 1", call)
  }
  progress <- check_flag(progress, "progress", call)
  input <- open_input(con, call)
  if (input$close) on.exit(close(input$con))
  pagesize <- as.integer(min(pagesize, .Machine$integer.max))

  kept <- list()
  n_items <- 0
  shift <- 0
  buf <- raw(0)
  repeat {
    chunk <- readBin(input$con, "raw", n = pagesize)
    eof <- length(chunk) == 0L
    buf <- if (length(buf)) c(buf, chunk) else chunk
    if (!length(buf)) break
    if (eof) {
      # What is left did not make a complete item: the full decoder says why.
      res <- decode_with_mode(buf, "sequence", call, ...)
      if (!is.null(res[[1L]])) raise_shifted(res[[1L]], shift, call)
    }
    res <- cbor_decode_prefix(buf, all = TRUE, ...)
    if (!is.null(res$error)) stop(res$error)
    values <- res$values
    if (length(values)) {
      n_items <- n_items + length(values)
      if (is.null(handler)) kept[[length(kept) + 1L]] <- values else handler(values)
    }
    if (!is.null(res$fault)) raise_shifted(res$fault, shift + res$consumed, call)
    used <- res$consumed
    shift <- shift + used
    buf <- if (used >= length(buf)) raw(0) else buf[(used + 1):length(buf)]
    if (progress) {
      message(sprintf("\rread %s bytes, %s items", format(shift, big.mark = ",", scientific = FALSE),
                      format(n_items, big.mark = ",", scientific = FALSE)), appendLF = FALSE)
    }
  }
  if (progress) message("")
  if (is.null(handler)) return(unlist(kept, recursive = FALSE))
  invisible(n_items)
}

#' @rdname cbor_stream_in
#' @param x A list, whose elements become the items, or a data frame, whose
#'   rows become maps.
#' @param append If `TRUE` and `con` is a path, add to the end of the file.
#' @export
cbor_stream_out <- function(x, con, pagesize = 10000, append = FALSE, ...) {
  call <- match.call()
  if (!is.list(x)) arg_fail("x", "a list or a data frame", call)
  if (!is.numeric(pagesize) || length(pagesize) != 1L || is.na(pagesize) || pagesize < 1) {
    arg_fail("pagesize", "a number of items of at least 1", call)
  }
  append <- check_flag(append, "append", call)
  if (is.character(con) && append) {
    con <- if (grepl("\\.gz$", con)) gzfile(con, "ab") else file(con, "ab")
  }
  output <- open_output(con, "auto", call)
  if (output$close) on.exit(close(output$con))
  is_df <- is.data.frame(x)
  n <- if (is_df) nrow(x) else length(x)
  start <- 1
  while (start <= n) {
    end <- min(n, start + pagesize - 1)
    page <- if (is_df) frame_slice(x, start:end) else x[start:end]
    bytes <- cbor_encode(page, sequence = TRUE, ...)
    writeBin(bytes, output$con)
    start <- end + 1
  }
  invisible(x)
}
