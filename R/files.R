# Reading and writing CBOR files, connections, raw vectors and URLs.
#
# Input goes through a byte source: a list whose read(n) gives up to n bytes
# (raw(0) at the end). Compressed input is recognised by its first bytes and
# decompressed by the package's own reader, which reports cut or damaged data
# instead of ending quietly. Output goes through a sink that writes beside a
# regular file and renames it into place only once every byte is written, so
# that a failed write never leaves a partial file.

compressions <- c("auto", "none", "gzip", "bzip2", "xz")
compress_kinds <- c(gzip = 1L, bzip2 = 2L, xz = 3L)
# The compression each of R's file connections writes with.
connection_kinds <- c(file = "none", gzfile = "gzip", bzfile = "bzip2", xzfile = "xz")
unpack_status_text <- c("truncated compressed data", "corrupt compressed data",
                        "not enough memory to decompress")
# The bytes the compression code hands its libraries at a time, both ways.
# Internal: tests make it tiny, so that little data takes the paths of many
# chunks that large data takes.
file_knobs <- new.env(parent = emptyenv())
file_knobs$chunk <- 262144
# By default, compressed input may inflate to this many times its size plus
# this many bytes (see `max_inflated`).
inflate_ratio <- 1000
inflate_floor <- 64 * 1048576

# Raises a file error: class `cbor_file_error` (also a `cbor_error`), naming
# the file and the reason.
file_fail <- function(label, reason, call, verb = "read") {
  msg <- sprintf("cannot %s CBOR %s %s: %s", verb, if (verb == "read") "from" else "to",
                 label, reason)
  stop(structure(class = c("cbor_file_error", "cbor_error", "error", "condition"),
                 list(message = msg, call = vx_resolve_call(call), path = label,
                      reason = reason)))
}

# Runs `expr`, turning any warning of R's connection code into a file error.
with_file_errors <- function(expr, label, call, verb = "read") {
  withCallingHandlers(expr, warning = function(w) {
    file_fail(label, conditionMessage(w), call, verb)
  })
}

# A connection the caller gave: opened in `mode` (and closed afterwards) only
# when it is not open yet.
use_connection <- function(con, mode) {
  if (isOpen(con)) return(list(con = con, close = FALSE))
  open(con, mode)
  list(con = con, close = TRUE)
}

# What compression bytes start with: "gzip", "bzip2", "xz" or "none". No CBOR
# item starts with the gzip or xz magic; bzip2's "BZh" is checked together
# with its block-size digit and first block magic, which CBOR rarely matches.
sniff_compression <- function(head) {
  starts <- function(magic) length(head) >= length(magic) && all(head[seq_along(magic)] == magic)
  if (starts(as.raw(c(0x1f, 0x8b, 0x08)))) return("gzip")
  if (starts(as.raw(c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00)))) return("xz")
  if (starts(charToRaw("BZh")) && length(head) >= 10L && head[4L] >= as.raw(0x31) &&
      head[4L] <= as.raw(0x39)) {
    block <- head[5:10]
    if (all(block == as.raw(c(0x31, 0x41, 0x59, 0x26, 0x53, 0x59))) ||
        all(block == as.raw(c(0x17, 0x72, 0x45, 0x38, 0x50, 0x90)))) return("bzip2")
  }
  "none"
}

raw_source <- function(x, label) {
  pos <- 0
  list(label = label, size = length(x), close = function() NULL,
       read = function(n) {
         if (pos >= length(x)) return(raw(0))
         end <- min(length(x), pos + n)
         out <- x[(pos + 1):end]
         pos <<- end
         out
       })
}

connection_source <- function(con, close, label, call) {
  list(label = label, size = NA_real_,
       close = if (close) function() close(con) else function() NULL,
       read = function(n) with_file_errors(readBin(con, "raw", n), label, call))
}

# A file read as it is (R's connections would decompress it), whose size is
# known when it is a regular file.
file_source <- function(path, regular, label, call) {
  con <- with_file_errors(file(path, "rb", raw = TRUE), label, call)
  src <- connection_source(con, TRUE, label, call)
  if (regular) src$size <- file.size(path)
  src
}

# A source that gives `head` first, then the rest of `src`.
with_head <- function(src, head) {
  read <- src$read
  src$read <- function(n) {
    if (!length(head)) return(read(n))
    if (n < length(head)) {
      out <- head[seq_len(n)]
      head <<- head[-seq_len(n)]
      return(out)
    }
    out <- head
    head <<- raw(0)
    if (n > length(out)) c(out, read(n - length(out))) else out
  }
  src
}

# The fault of compressed input that inflates beyond `limit` bytes.
inflate_fail <- function(limit, kind, src, call) {
  fault <- structure(list(status = "CborErrorDataTooLarge",
                          detail = sprintf("the %s data inflates to more than %s bytes", kind,
                                           format(limit, big.mark = ",", scientific = FALSE)),
                          offset = NA_real_, limit = "max_inflated",
                          limit_value = as.double(limit)),
                     class = "vx_fault")
  vx_raise_fault(fault, call, src$label)
}

# Decompresses `src` (gzip, bzip2 or xz, members one after another), a chunk
# at a time. No more than `max_inflated` bytes are made; NULL stands for
# inflate_ratio times the compressed size (the bytes read so far, when the
# size is not known) plus inflate_floor.
unpack_source <- function(src, kind, call, max_inflated = Inf) {
  state <- .Call(vexlin_unpack_open, compress_kinds[[kind]], file_knobs$chunk)
  eof <- FALSE
  done <- FALSE
  inner <- src$read
  size <- src$size
  taken <- 0            # compressed bytes read
  made <- 0             # bytes inflated
  limit <- function() {
    if (!is.null(max_inflated)) return(max_inflated)
    inflate_ratio * (if (is.na(size)) taken else size) + inflate_floor
  }
  src$size <- NA_real_
  src$inflating <- TRUE
  src$read <- function(n) {
    if (done) return(raw(0))
    parts <- list()
    got <- 0
    input <- raw(0)
    repeat {
      # One byte past the limit is enough to know it is crossed.
      res <- .Call(vexlin_unpack, state, input, eof, min(n - got, limit() - made + 1))
      if (res$status != 0L) {
        file_fail(src$label, sprintf("%s (%s)", unpack_status_text[res$status], kind), call)
      }
      if (length(res$bytes)) {
        parts[[length(parts) + 1L]] <- res$bytes
        got <- got + length(res$bytes)
        made <<- made + length(res$bytes)
        if (made > limit()) inflate_fail(limit(), kind, src, call)
      }
      if (got >= n) break
      if (!res$more) {
        done <<- TRUE
        break
      }
      input <- inner(max(65536, min(n, 4194304)))
      taken <<- taken + length(input)
      if (!length(input)) eof <<- TRUE
    }
    if (length(parts) == 1L) parts[[1L]] else .Call(vexlin_concat, parts)
  }
  src
}

is_url <- function(x) grepl("^https?://", x, ignore.case = TRUE)

# Opens what the user gave as `arg` (a path, an http(s) URL, a connection or
# a raw vector) as a byte source, decompressing what starts like gzip, bzip2
# or xz to at most `max_inflated` bytes (see unpack_source()).
open_input <- function(x, arg, call, max_inflated = Inf) {
  if (is.raw(x)) {
    src <- raw_source(x, sprintf("the raw vector `%s`", arg))
  } else if (inherits(x, "connection")) {
    about <- summary(x)
    label <- sprintf("connection \"%s\"", about$description)
    if (!isOpen(x) && about$class %in% names(connection_kinds) &&
        isTRUE(.Call(vexlin_is_regular, about$description))) {
      # R's connections would decompress it themselves, and take cut bzip2
      # data for a shorter file: the file is read as it is, like a path.
      close(x)
      src <- file_source(about$description, TRUE, label, call)
    } else {
      con <- with_file_errors(use_connection(x, "rb"), label, call)
      src <- connection_source(con$con, con$close, label, call)
    }
  } else {
    if (!is.character(x) || length(x) != 1L || is.na(x)) {
      arg_fail(arg, "a path, a URL, a connection or a raw vector", call)
    }
    label <- sprintf("\"%s\"", x)
    if (is_url(x)) {
      con <- tryCatch(with_file_errors(url(x, "rb"), label, call),
                      error = function(e) {
                        if (inherits(e, "cbor_file_error")) stop(e)
                        file_fail(label, conditionMessage(e), call)
                      })
      src <- connection_source(con, TRUE, label, call)
    } else {
      regular <- .Call(vexlin_is_regular, x)
      if (is.na(regular)) file_fail(label, "no such file", call)
      if (dir.exists(x)) file_fail(label, "it is a directory", call)
      src <- file_source(x, regular, label, call)
    }
  }
  head <- tryCatch(src$read(10L), error = function(e) {
    src$close()
    stop(e)
  })
  kind <- sniff_compression(head)
  src <- with_head(src, head)
  if (kind != "none") {
    # (counted, so that progress can show the share of the file consumed)
    src <- count_consumed(src)
    src$packed_size <- src$size
    src <- unpack_source(src, kind, call, max_inflated)
  }
  src
}

# A check of the bytes read so far, for read_all_bytes(): raises the first
# fault the validating walk finds before the bytes run out (running out is
# no fault: more are coming), so that the limits stop input that inflates
# without end soon after the first bytes past them.
prefix_walker <- function(w, sequence, src, call) {
  function(bytes) {
    fault <- .Call(vexlin_check_open, bytes, sequence, w$canonical, w$allow_duplicates,
                   w$max_depth, w$max_items, w$extended_tags)
    if (!is.null(fault)) {
      vx_raise_fault(with_input_hint(fault, bytes, "read_cbor"), call, src$label)
    }
  }
}

# Every remaining byte of a source. With a `walk` (see prefix_walker()), the
# bytes are walked as they come: each time they have doubled, so that the
# walks cost at most twice the bytes.
read_all_bytes <- function(src, chunk = 1048576, walk = NULL) {
  parts <- list()
  total <- 0
  walked <- 0
  if (!is.null(walk)) chunk <- 65536
  repeat {
    b <- src$read(chunk)
    if (!length(b)) break
    parts[[length(parts) + 1L]] <- b
    total <- total + length(b)
    if (!is.null(walk) && total >= 2 * walked) {
      parts <- list(.Call(vexlin_concat, parts))
      walk(parts[[1L]])
      walked <- total
    }
    if (chunk < 67108864) chunk <- chunk * 2
  }
  if (length(parts) == 1L) parts[[1L]] else .Call(vexlin_concat, parts)
}

# The compression a path is written with: by name for "auto", except that a
# file appended to keeps the compression it already has, which an explicit
# `compress` may not change: a member of another kind would make the whole
# file unreadable.
output_kind <- function(path, compress, append, label, call) {
  if (append && isTRUE(file.size(path) > 0)) {
    head <- readBin(path, "raw", 10L)
    kind <- sniff_compression(head)
    if (compress != "auto" && compress != kind) {
      file_fail(label, sprintf(paste0(
        "`compress` is \"%s\", but the file holds %s; appending keeps the file's own ",
        "compression: use compress = \"auto\" or compress = \"%s\""),
        compress, if (kind == "none") "uncompressed data" else paste(kind, "data"), kind),
        call, "write")
    }
    return(kind)
  }
  if (compress != "auto") return(compress)
  if (grepl("\\.gz$", path)) "gzip" else if (grepl("\\.bz2$", path)) "bzip2"
  else if (grepl("\\.xz$", path)) "xz" else "none"
}

# The path a symbolic link leads to, link after link, whether or not the
# last one names anything yet; other paths as they are.
follow_links <- function(path, label, call) {
  for (i in 1:40) {
    target <- Sys.readlink(path)
    if (is.na(target) || !nzchar(target)) return(path)
    path <- if (startsWith(target, "/")) target else file.path(dirname(path), target)
  }
  file_fail(label, "too many levels of symbolic links", call, "write")
}

# The reason R gives when closing a connection fails, or NULL.
close_reason <- function(con) {
  reason <- NULL
  tryCatch(withCallingHandlers(close(con), warning = function(w) {
    reason <<- trimws(sub("^[^:]*:", "", conditionMessage(w)))
    if (!nzchar(reason)) reason <<- conditionMessage(w)
    invokeRestart("muffleWarning")
  }), error = function(e) reason <<- conditionMessage(e))
  reason
}

# Opens the output: an environment with the connection, the compression
# kind, and how to undo (abort) or finish (commit) the writing.
open_output <- function(file, compress, append, arg, call) {
  sink <- new.env(parent = emptyenv())
  sink$call <- call
  sink$kind <- "none"
  sink$opened <- FALSE
  sink$done <- FALSE
  sink$target <- NULL
  sink$temp <- NULL
  sink$cut_to <- NA
  about <- if (inherits(file, "connection")) summary(file)
  if (!is.null(about) && !isOpen(file) && about$class %in% names(connection_kinds) &&
      nzchar(about$description)) {
    # R's compressing connections do not report failed writes: the file is
    # written as its path would be, compressed as the connection would.
    close(file)
    file <- about$description
    compress <- connection_kinds[[about$class]]
  }
  if (inherits(file, "connection")) {
    sink$label <- sprintf("connection \"%s\"", about$description)
    con <- with_file_errors(use_connection(file, if (append) "ab" else "wb"),
                            sink$label, call, "write")
    sink$con <- con$con
    sink$opened <- con$close
    return(sink)
  }
  if (!is.character(file) || length(file) != 1L || is.na(file)) {
    arg_fail(arg, "a path or a connection", call)
  }
  sink$label <- sprintf("\"%s\"", file)
  # A link is followed: the file it names is the one made or replaced, and
  # the link stays.
  path <- follow_links(path.expand(file), sink$label, call)
  regular <- .Call(vexlin_is_regular, path)
  if (!is.na(regular)) path <- normalizePath(path)
  if (!is.na(regular) && dir.exists(path)) file_fail(sink$label, "it is a directory", call, "write")
  # Renaming needs only the directory's permission: a read-only file is
  # refused here, as writing it in place would be.
  if (isTRUE(regular) && file.access(path, 2) != 0) {
    file_fail(sink$label, "permission denied", call, "write")
  }
  sink$kind <- with_file_errors(output_kind(path, compress, append && isTRUE(regular),
                                            sink$label, call),
                                sink$label, call, "write")
  where <- path
  mode <- "wb"
  if (isTRUE(regular) && append) {
    # Appended in place; a failure cuts the file back to this size.
    sink$cut_to <- file.size(path)
    mode <- "ab"
  } else if (!isFALSE(regular)) {
    # A new or replaced file is written beside its target and renamed.
    sink$target <- path
    where <- tempfile(sprintf(".%s.", basename(path)), dirname(path), ".part")
    sink$temp <- where
  } else if (append) {
    mode <- "ab"
  }
  sink$where <- where
  sink$con <- tryCatch(suppressWarnings(file(where, mode, raw = TRUE)),
                       error = function(e) {
                         reason <- if (!dir.exists(dirname(path))) "no such directory"
                                   else if (file.access(dirname(path), 2) != 0) "permission denied"
                                   else conditionMessage(e)
                         file_fail(sink$label, reason, call, "write")
                       })
  sink$opened <- TRUE
  sink
}

# Writes bytes as they are.
sink_put <- function(sink, bytes) {
  withCallingHandlers(writeBin(bytes, sink$con), warning = function(w) {
    reason <- conditionMessage(w)
    if (sink$opened) {
      # R says only that the write failed; closing tells the system's reason.
      closing <- close_reason(sink$con)
      sink$opened <- FALSE
      if (!is.null(closing)) reason <- closing
    }
    sink_abort(sink)
    file_fail(sink$label, reason, sink$call, "write")
  })
}

# Writes bytes, as one compressed member when the sink compresses: the
# member is made and written a chunk at a time.
sink_write <- function(sink, bytes) {
  if (sink$kind == "none") {
    sink_put(sink, bytes)
    return(invisible(length(bytes)))
  }
  packer <- .Call(vexlin_pack_open, compress_kinds[[sink$kind]], file_knobs$chunk)
  pos <- 0
  written <- 0
  repeat {
    res <- .Call(vexlin_pack, packer, bytes, pos)
    pos <- res$pos
    if (length(res$bytes)) {
      sink_put(sink, res$bytes)
      written <- written + length(res$bytes)
    }
    if (res$done) break
  }
  invisible(written)
}

# Undoes the writing: removes the file beside the target, or cuts an appended
# file back. Safe to call more than once.
sink_abort <- function(sink) {
  if (sink$done) return(invisible())
  sink$done <- TRUE
  if (sink$opened) {
    sink$opened <- FALSE
    close_reason(sink$con)
  }
  if (!is.null(sink$temp)) unlink(sink$temp)
  if (!is.na(sink$cut_to)) {
    con <- file(sink$where, "r+b", raw = TRUE)
    seek(con, sink$cut_to, rw = "write")
    truncate(con)
    close(con)
  }
  invisible()
}

# Finishes the writing: flushes and closes what this call opened, then moves
# a file written beside its target into place.
sink_commit <- function(sink) {
  if (!sink$opened) {
    with_file_errors(flush(sink$con), sink$label, sink$call, "write")
    sink$done <- TRUE
    return(invisible())
  }
  sink$opened <- FALSE
  reason <- close_reason(sink$con)
  if (!is.null(reason)) {
    sink_abort(sink)
    file_fail(sink$label, reason, sink$call, "write")
  }
  if (!is.null(sink$temp)) {
    old_mode <- file.mode(sink$target)
    if (!is.na(old_mode)) Sys.chmod(sink$temp, old_mode, use_umask = FALSE)
    if (!file.rename(sink$temp, sink$target)) {
      sink_abort(sink)
      file_fail(sink$label, "the finished file could not be moved into place", sink$call, "write")
    }
  }
  sink$done <- TRUE
  invisible()
}

#' Read or write CBOR files and connections
#'
#' `read_cbor()` reads all bytes of a file, URL, connection or raw vector and
#' decodes them with [cbor_decode()] (or [cbor_decode_seq()] with
#' `sequence = TRUE`). `write_cbor()` encodes `x` with [cbor_encode()] and
#' writes the bytes.
#'
#' Input compressed with gzip, bzip2 or xz is recognised by its first bytes,
#' whatever its name, and decompressed; data that is cut short or damaged is
#' an error, never a shorter result. The limits of [cbor_decode()]
#' (`max_items`, `max_depth`) apply while the data inflates, so that input
#' past them stops after at most about twice the bytes that reach them;
#' `max_inflated` bounds the inflated size itself.
#'
#' Output to a path ending in `.gz`, `.bz2` or `.xz` is compressed (see
#' `compress`), a chunk at a time. A regular file is replaced only once every
#' byte is written: the bytes go to a file beside it, which is then renamed;
#' devices and pipes are written in place. A path that is a symbolic link
#' (or a chain of them) writes the file it leads to, which is made if it
#' does not exist yet; the link stays. A failed write,
#' flush or close is an error of class `cbor_file_error` (also a
#' `cbor_error`) that names the file and the system's reason.
#'
#' For CBOR sequences larger than memory, use [cbor_stream_in()] and
#' [cbor_stream_out()].
#'
#' @param file `read_cbor()`: a path, an `http://` or `https://` URL (read
#'   with [url()]), a connection (opened in binary mode if it is not open; a
#'   connection that was open is left open) or a raw vector. `write_cbor()`:
#'   a path or a connection.
#' @param sequence If `TRUE`, the file holds a CBOR sequence (RFC 8742):
#'   `read_cbor()` returns a list of its items, and `write_cbor()` writes the
#'   elements of the list `x` one after another.
#' @param ... Further arguments of [cbor_decode()] or [cbor_encode()].
#' @param max_inflated The most bytes compressed input may inflate to; more
#'   is an error of class `cbor_error` with status `"CborErrorDataTooLarge"`
#'   and `limit = "max_inflated"`. `NULL` (the default) allows 1000 times the
#'   compressed size (of the bytes read so far, when the size is not known
#'   in advance) plus 64 MiB; `Inf` sets no limit.
#' @return `read_cbor()`: the decoded value (a list of values with
#'   `sequence = TRUE`). `write_cbor()`: `x`, invisibly.
#' @examples
#' path <- tempfile(fileext = ".cbor.gz")
#' write_cbor(head(mtcars), path)
#' read_cbor(path)
#' read_cbor(cbor_encode(list(a = 1L)))
#' unlink(path)
#' @export
read_cbor <- function(file, sequence = FALSE, ..., max_inflated = NULL) {
  call <- environment()
  sequence <- check_flag(sequence, "sequence", call)
  max_inflated <- check_inflated(max_inflated, call)
  opts <- decode_opts_dots(if (sequence) "sequence" else "single", call, ...)
  src <- open_input(file, "file", call, max_inflated)
  on.exit(src$close())
  bytes <- read_all_bytes(src, walk = if (isTRUE(src$inflating)) {
    prefix_walker(opts$walk, sequence, src, call)
  })
  if (!length(bytes)) file_fail(src$label, "no CBOR data item", call)
  res <- decode_run(bytes, opts, call)
  if (!is.null(res$fault)) {
    vx_raise_fault(with_input_hint(res$fault, bytes, "read_cbor"), call, src$label)
  }
  res$value
}

#' @rdname read_cbor
#' @param x The R value to write.
#' @param compress For paths: `"auto"` compresses by the file extension;
#'   or one of `"none"`, `"gzip"`, `"bzip2"`, `"xz"`.
#' @export
write_cbor <- function(x, file, sequence = FALSE, compress = "auto", ...) {
  call <- environment()
  sequence <- check_flag(sequence, "sequence", call)
  check_choice(compress, compressions, "compress", call)
  bytes <- encode_run(x, encode_opts_dots(sequence, call, ...), call, parent.frame())
  sink <- open_output(file, compress[1L], FALSE, "file", call)
  on.exit(sink_abort(sink))
  sink_write(sink, bytes)
  sink_commit(sink)
  invisible(x)
}
