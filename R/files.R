# Reading and writing CBOR files and connections.

compressions <- c("auto", "none", "gzip", "bzip2", "xz")

# A connection the caller gave: opened in `mode` (and closed afterwards) only
# when it is not open yet.
use_connection <- function(con, mode) {
  if (isOpen(con)) return(list(con = con, close = FALSE))
  open(con, mode)
  list(con = con, close = TRUE)
}

check_path <- function(file, call) {
  if (!is.character(file) || length(file) != 1L || is.na(file)) {
    arg_fail("file", "a path or a connection", call)
  }
}

# A connection opened for reading raw bytes; R's gzfile() also reads bzip2
# and xz, and plain files, so every path goes through it.
open_input <- function(file, call) {
  if (inherits(file, "connection")) return(use_connection(file, "rb"))
  check_path(file, call)
  if (!file.exists(file)) {
    stop(simpleError(sprintf("cannot read CBOR from \"%s\": no such file", file), call))
  }
  list(con = gzfile(file, "rb"), close = TRUE)
}

open_output <- function(file, compress, call) {
  if (inherits(file, "connection")) return(use_connection(file, "wb"))
  check_path(file, call)
  if (compress == "auto") {
    compress <- if (grepl("\\.gz$", file)) "gzip" else if (grepl("\\.bz2$", file)) "bzip2"
                else if (grepl("\\.xz$", file)) "xz" else "none"
  }
  con <- switch(compress,
                none = file(file, "wb"),
                gzip = gzfile(file, "wb"),
                bzip2 = bzfile(file, "wb"),
                xz = xzfile(file, "wb"))
  list(con = con, close = TRUE)
}

read_all_bytes <- function(con, chunk = 1048576L) {
  parts <- list()
  repeat {
    b <- readBin(con, "raw", n = chunk)
    if (!length(b)) break
    parts[[length(parts) + 1L]] <- b
    if (chunk < 67108864L) chunk <- chunk * 2L
  }
  if (length(parts) == 1L) parts[[1L]] else unlist(parts, use.names = FALSE)
}

#' Read or write CBOR files and connections
#'
#' `read_cbor()` reads all bytes of a file or connection and decodes them with
#' [cbor_decode()] (or [cbor_decode_seq()] with `sequence = TRUE`).
#' `write_cbor()` encodes `x` with [cbor_encode()] and writes the bytes.
#' Paths ending in `.gz`, `.bz2` or `.xz` are compressed and decompressed
#' through R's own connections. For CBOR sequences larger than memory, use
#' [cbor_stream_in()] and [cbor_stream_out()].
#'
#' @param file A path, or a connection (opened in binary mode if it is not
#'   open; a connection that was open is left open).
#' @param sequence If `TRUE`, the file holds a CBOR sequence (RFC 8742):
#'   `read_cbor()` returns a list of its items, and `write_cbor()` writes the
#'   elements of the list `x` one after another.
#' @param ... Further arguments of [cbor_decode()] or [cbor_encode()].
#' @return `read_cbor()`: the decoded value (a list of values with
#'   `sequence = TRUE`). `write_cbor()`: `x`, invisibly.
#' @examples
#' path <- tempfile(fileext = ".cbor.gz")
#' write_cbor(head(mtcars), path)
#' read_cbor(path)
#' unlink(path)
#' @export
read_cbor <- function(file, sequence = FALSE, ...) {
  call <- match.call()
  sequence <- check_flag(sequence, "sequence", call)
  input <- open_input(file, call)
  if (input$close) on.exit(close(input$con))
  bytes <- read_all_bytes(input$con)
  if (sequence) cbor_decode_seq(bytes, ...) else cbor_decode(bytes, ...)
}

#' @rdname read_cbor
#' @param x The R value to write.
#' @param compress For paths: `"auto"` compresses by the file extension;
#'   or one of `"none"`, `"gzip"`, `"bzip2"`, `"xz"`.
#' @export
write_cbor <- function(x, file, sequence = FALSE, compress = "auto", ...) {
  call <- match.call()
  sequence <- check_flag(sequence, "sequence", call)
  check_choice(compress, compressions, "compress", call)
  bytes <- cbor_encode(x, sequence = sequence, ...)
  output <- open_output(file, compress[1L], call)
  if (output$close) on.exit(close(output$con))
  writeBin(bytes, output$con)
  invisible(x)
}
