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

# A progress line on stderr: bytes and items read, and the share of the
# input read when its size is known (for compressed input, the share of the
# compressed file consumed). Updated at most four times a second; finished
# before any condition is printed.
progress_meter <- function(on, src) {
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
    share <- input_share(src, bytes)
    pct <- if (is.na(share)) "" else sprintf(" (%d%%%s)", as.integer(100 * share),
                                             if (is.null(src$packed_size)) "" else " of the file")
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

# The share of the input read once `bytes` of its content are: of the file
# itself for compressed input (see count_consumed()), or NA when the size is
# not known.
input_share <- function(src, bytes) {
  if (!is.null(src$packed_size)) {
    if (is.na(src$packed_size) || src$packed_size <= 0) return(NA_real_)
    return(min(1, src$consumed() / src$packed_size))
  }
  if (is.na(src$size) || src$size <= 0) NA_real_ else min(1, bytes / src$size)
}

# A source that counts the bytes read from it, and keeps its size, so that
# the decompressed source on top of it can tell how much of the file it has
# consumed.
count_consumed <- function(src) {
  read <- src$read
  consumed <- 0
  src$read <- function(n) {
    out <- read(n)
    consumed <<- consumed + length(out)
    out
  }
  src$consumed <- function() consumed
  src
}

# Items `i` of a page: rows of a data frame, elements of a list.
page_items <- function(v, i) if (is.data.frame(v)) frame_slice(v, i) else v[i]
page_length <- function(v) if (is.data.frame(v)) nrow(v) else length(v)

# The column of `n` missing values of the type of prototype column `p`.
missing_column <- function(p, n) if (is.list(p)) vector("list", n) else p[rep(NA_integer_, n)]

plain_type <- function(v, type) typeof(v) == type && !is.object(v)

# Column `v` of a page in the type of prototype column `p`: list(v, p), with
# `p` widened when `v` needs a wider type and `fixed` is FALSE. Values are
# never changed: integers become doubles, missing values take the type, and
# anything else that differs makes both lists.
conform_column <- function(v, p, fixed, name) {
  same <- identical(class(v), class(p)) && typeof(v) == typeof(p)
  if (same) return(list(v, p))
  if (plain_type(v, "logical") && all(is.na(v))) return(list(missing_column(p, length(v)), p))
  if (plain_type(p, "logical") && !fixed) return(list(v, v[0]))
  if (plain_type(p, "double") && plain_type(v, "integer")) return(list(as.double(v), p))
  if (plain_type(p, "integer") && plain_type(v, "double")) {
    if (!fixed) return(list(v, v[0]))
    if (all(is.na(v) | (v == trunc(v) & abs(v) <= .Machine$integer.max))) {
      return(list(as.integer(v), p))
    }
  } else if (is.list(p) && !is.object(p)) {
    return(list(lapply(seq_along(v), function(i) v[[i]]), p))
  } else if (!fixed) {
    as_list <- function(x) if (is.list(x) && !is.object(x)) x else lapply(seq_along(x), function(i) x[[i]])
    return(list(as_list(v), list()))
  }
  stop(structure(class = c("cbor_stream_type_error", "cbor_error", "error", "condition"),
                 list(message = sprintf(paste("column `%s` of the stream holds %s values, which",
                                              "the prototype's %s column cannot hold"),
                                        name, class(v)[1L], class(p)[1L]),
                      call = NULL)))
}

# A page in the column types of the prototype `proto` (a data frame without
# rows): list(page, proto), the prototype extended by new columns and, unless
# `fixed`, widened where the page needs it. Columns of the prototype come
# first, in its order, those it lacks filled with missing values.
conform_page <- function(v, proto, fixed) {
  if (!is.data.frame(v)) return(list(v, proto))
  if (is.null(proto)) return(list(v, frame_slice(v, integer(0))))
  n <- nrow(v)
  cols <- unclass(proto)
  out <- vector("list", length(cols))
  names(out) <- names(cols)
  for (name in names(cols)) {
    if (name %in% names(v)) {
      r <- conform_column(v[[name]], cols[[name]], fixed, name)
      out[[name]] <- r[[1L]]
      cols[[name]] <- r[[2L]]
    } else {
      out[[name]] <- missing_column(cols[[name]], n)
    }
  }
  for (name in setdiff(names(v), names(cols))) {
    out[[name]] <- v[[name]]
    cols[[name]] <- v[[name]][0]
  }
  list(structure(out, row.names = .set_row_names(n), class = oldClass(v)),
       structure(cols, row.names = .set_row_names(0L), class = oldClass(v)))
}

# Pages (already in one prototype's types) joined into one.
join_pages <- function(parts) {
  if (length(parts) == 1L) return(parts[[1L]])
  if (!all(vapply(parts, is.data.frame, TRUE))) {
    as_items <- function(v) {
      if (!is.data.frame(v)) return(v)
      lapply(seq_len(nrow(v)), function(i) {
        row <- lapply(v, function(col) col[[i]])
        row[!vapply(row, function(x) length(x) == 1L && is.na(x), TRUE)]
      })
    }
    return(do.call(c, lapply(parts, as_items)))
  }
  first <- parts[[1L]]
  cols <- lapply(names(first), function(name) {
    values <- lapply(parts, function(p) p[[name]])
    joined <- do.call(c, lapply(values, function(x) if (is.list(x)) x else unclass(x)))
    if (!is.list(values[[1L]])) attributes(joined) <- attributes(values[[1L]])[c("class", "tzone", "units")[
      c("class", "tzone", "units") %in% names(attributes(values[[1L]]))]]
    joined
  })
  structure(cols, names = names(first), class = oldClass(first),
            row.names = .set_row_names(sum(vapply(parts, nrow, 1L))))
}

# How the column builder (src/files/columns.cpp) reads records with the
# decoder's checked record `opts` (see decode_opts()), or NULL where the
# decoder must read them itself: tag handlers, maps as cbor_map objects, or
# a limit on items (which counts over the whole stream). The option
# vexlin.stream_columns = FALSE always leaves records to the decoder.
columns_options <- function(opts) {
  if (isFALSE(getOption("vexlin.stream_columns"))) return(NULL)
  a <- opts
  slot <- function(name) a$options[[match(name, decode_option_slots)]]
  if (!is.null(a$table) || slot("map_keys") != 0L || slot("data_frames") != 1L ||
      is.finite(a$limits[[1L]])) return(NULL)
  # The core routine's automatic cell budget is +Inf, the full one's 0.
  cells <- a$limits[[2L]]
  if (a$core && is.infinite(cells)) cells <- 0
  list(keep_lists = slot("keep_lists") == 1L,
       int64 = slot("big_integers") == match("integer64", big_integers_choices) - 1L,
       raw_tags = slot("raw_tags") == 1L, max_cells = cells, row_names = opts$row_names)
}

# Records read by the column builder, for the tests: how many results it
# made, and how many it gave back to the decoder.
stream_columns_count <- new.env(parent = emptyenv())
stream_columns_count$made <- 0
stream_columns_count$returned <- 0

# A new column builder with the options `build` (see columns_options()).
columns_open <- function(build) {
  .Call(vexlin_columns_open, build$keep_lists, build$int64, build$raw_tags)
}

# The data frame of the records fed to column builder `b`, as the decoder
# makes it of them, or NULL when the decoder would not make one.
columns_close <- function(b, build) {
  value <- .Call(vexlin_columns_close, b, build$max_cells)
  if (is.null(value)) {
    stream_columns_count$returned <- stream_columns_count$returned + 1
    return(NULL)
  }
  stream_columns_count$made <- stream_columns_count$made + 1
  if (build$row_names) key_to_rows(value) else value
}

# Feeds the `n` items of the first `len` bytes of `page` to column builder
# `b`: FALSE, with the builder freed, when they are not all records it takes.
columns_feed <- function(b, page, n, len = length(page)) {
  if (.Call(vexlin_columns_feed, b, page, len, n)) return(TRUE)
  stream_columns_count$returned <- stream_columns_count$returned + 1
  FALSE
}

#' Stream a CBOR sequence in or out, page by page
#'
#' `cbor_stream_in()` reads a CBOR sequence (RFC 8742: items back to back,
#' the usual format of CBOR logs and feeds) `pagesize` items at a time, as
#' jsonlite's `stream_in()` reads lines of JSON, so that a file much larger
#' than memory can be processed page by page. The input is read `bufsize`
#' bytes at a time; each read's complete items are decoded at once, and an
#' item cut by the end of a read waits for the next; an item larger than
#' `bufsize` is read in growing steps, so the cost stays linear in its size.
#'
#' With `data_frames = TRUE` (the default, an argument of [cbor_decode()]),
#' items that are all records (maps with text keys) are given to the handler
#' as data frames, and without a handler a stream of records is returned as
#' one data frame: exactly what [cbor_decode()] gives for the same items
#' wrapped in one array (columns in first-seen order, missing cells `NA`,
#' column types promoted over all rows). Other streams give lists.
#'
#' The pages of one read keep the types of their columns, so that they bind:
#' the first page sets each column's type, a column missing from a page is
#' filled with `NA` of that type, and a page that needs a wider type (doubles
#' after integers, text after only `NA`) widens the column once, for every
#' later page; columns whose values differ in kind become lists. With
#' `prototype`, a data frame (rows are not needed), the columns take its
#' types from the first page on, and a value that does not fit them without
#' loss is an error of class `cbor_error`.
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
#' error naming the file. An empty sequence (no items at all, as
#' `cbor_stream_out(list(), path)` writes) reads as an empty result.
#'
#' @param con `cbor_stream_in()`: a path, an `http://` or `https://` URL, a
#'   connection or a raw vector. `cbor_stream_out()`: a path or a connection;
#'   paths ending in `.gz`, `.bz2` or `.xz` are compressed.
#' @param handler `NULL`, or a function called with each page of decoded
#'   items (a data frame for a page of records, otherwise a list).
#' @param pagesize Items per page: given to the handler (`cbor_stream_in()`)
#'   or encoded (`cbor_stream_out()`) at a time.
#' @param verbose If `TRUE`, show progress on one line of the console: the
#'   bytes and items read so far and the share of the input read (of the
#'   file itself for compressed files), or the items written. The default
#'   shows it in interactive sessions only.
#' @param n_max Most items to read (after `skip`); reading stops once they
#'   are read. `Inf` reads them all.
#' @param skip Items to pass over at the start of the stream.
#' @param prototype `NULL`, or a data frame whose columns give the types of
#'   the columns of record pages (see above).
#' @param bufsize Bytes read from the input at a time.
#' @param progress The same as `verbose` (its former name).
#' @param ... Further arguments of [cbor_decode()] (`cbor_stream_in()`) or
#'   [cbor_encode()] (`cbor_stream_out()`).
#' @param max_inflated Without a handler, the most bytes compressed input may
#'   inflate to, as in [read_cbor()]; with a handler, pages are not kept and
#'   the inflated size is not bounded.
#' @return `cbor_stream_in()`: with a handler, the number of items given to
#'   it, invisibly; without one, a data frame for a stream of records
#'   (`prototype` without rows, or a data frame without columns, for an empty
#'   stream) and a list of items otherwise. `cbor_stream_out()`: `x`,
#'   invisibly.
#' @examples
#' path <- tempfile(fileext = ".cbors")
#' cbor_stream_out(mtcars, path, pagesize = 10)
#' n_cyl6 <- 0
#' cbor_stream_in(path, pagesize = 8, handler = function(page) {
#'   n_cyl6 <<- n_cyl6 + sum(page$cyl == 6)
#' })
#' n_cyl6
#' head(cbor_stream_in(path))
#' cbor_stream_in(path, skip = 10, n_max = 3)
#' # the types of the columns are fixed by a prototype
#' str(cbor_stream_in(path, prototype = data.frame(cyl = double(), gear = double()),
#'                    n_max = 2))
#' cbor_stream_out(list(1L, "two"), path, append = TRUE)
#' length(cbor_stream_in(path))
#' unlink(path)
#' @export
cbor_stream_in <- function(con, handler = NULL, pagesize = 10000, verbose = interactive(),
                           n_max = Inf, skip = 0, prototype = NULL, bufsize = 1048576,
                           progress = verbose, ..., max_inflated = NULL) {
  call <- environment()
  if (!is.null(handler) && !is.function(handler)) arg_fail("handler", "NULL or a function", call)
  count <- function(x, arg, least, what) {
    if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < least) arg_fail(arg, what, call)
    floor(x)
  }
  pagesize <- count(pagesize, "pagesize", 1, "a number of items of at least 1")
  n_max <- count(n_max, "n_max", 0, "a number of items of at least 0 (Inf for all)")
  skip <- count(skip, "skip", 0, "a number of items of at least 0")
  bufsize <- min(count(bufsize, "bufsize", 1, "a number of bytes of at least 1"),
                 .Machine$integer.max)
  check_flag(verbose, "verbose", call)
  progress <- check_flag(progress, "progress", call)
  if (!is.null(prototype) && !is.data.frame(prototype)) {
    arg_fail("prototype", "NULL or a data frame", call)
  }
  max_inflated <- check_inflated(max_inflated, call)
  opts <- decode_opts_dots("single", call, ...)
  frames <- opts$slots$data_frames
  # The options of the walk that finds where each read's items end.
  walk <- opts$walk
  # Wrapping items in an array takes one level of depth.
  item_opts <- list(array = decode_opts_with(opts, max_depth = min(1023L, walk$max_depth + 1L)),
                    sequence = decode_opts_with(opts, "sequence"),
                    first = decode_opts_with(opts, "first_only"))

  # Inflated bytes are bounded where they are all kept: without a handler.
  src <- open_input(con, "con", call, if (is.null(handler)) max_inflated else Inf)
  on.exit(src$close())
  meter <- progress_meter(progress, src)

  # Decodes the `n` items of `bytes`, which start `at` bytes into the stream:
  # "array" wraps them in one array (a data frame for records), "sequence"
  # gives a list, "first" only the first item. Faults count from the stream.
  decode_items <- function(bytes, n, at, how) {
    head <- if (how == "array") array_head(n) else raw(0)
    input <- if (how == "array") join_raw(head, bytes) else bytes
    move <- at - length(head)
    raise <- function(fault) {
      if (!is.na(fault$offset)) fault$offset <- fault$offset + move
      if (at == 0) fault <- with_input_hint(fault, bytes)
      vx_raise_fault(fault, call, src$label)
    }
    res <- withCallingHandlers(
      decode_run(input, item_opts[[how]], call),
      cbor_error = function(e) if (!is.null(e$fault)) raise(e$fault))
    if (!is.null(res$fault)) raise(res$fault)
    res$value
  }
  # Items as one value: a data frame when they are all records.
  items_value <- function(bytes, n, at) {
    if (frames && is_record(decode_items(bytes, 1, at, "first"))) {
      value <- decode_items(bytes, n, at, "array")
      if (is.data.frame(value)) return(value)
    }
    decode_items(bytes, n, at, "sequence")
  }
  # Records go straight into columns where the builder reads them as the
  # decoder would (NULL: never).
  build <- if (frames) columns_options(opts)
  # The items of one read as one value, through the builder when it takes them.
  page_value <- function(page, n, at) {
    if (!is.null(build)) {
      b <- columns_open(build)
      value <- if (columns_feed(b, page, n)) columns_close(b, build)
      if (!is.null(value)) return(value)
    }
    items_value(page, n, at)
  }

  # Bytes from..to of the stream, read again from `con` for the decoder when
  # the column builder gave the records back.
  read_again <- function(from, to) {
    again <- open_input(con, "con", call, max_inflated)
    on.exit(again$close())
    parts <- list()
    at <- 0
    while (at < to) {
      chunk <- again$read(min(to - at, bufsize))
      if (!length(chunk)) break
      if (at + length(chunk) > from) {
        parts[[length(parts) + 1L]] <- if (at >= from) chunk
          else .Call(vexlin_splice, chunk, from - at, length(chunk), raw(0))
      }
      at <- at + length(chunk)
    }
    .Call(vexlin_concat, parts)
  }

  proto <- prototype
  fixed <- !is.null(prototype)
  delivered <- 0
  pending <- list()     # with a handler, decoded items not yet given out
  pending_n <- 0
  # Gives the handler a page of the first `k` pending items.
  deliver <- function(k) {
    parts <- list()
    need <- k
    while (need > 0) {
      v <- pending[[1L]]
      len <- page_length(v)
      if (len <= need) {
        parts[[length(parts) + 1L]] <- v
        pending[[1L]] <<- NULL
        need <- need - len
      } else {
        parts[[length(parts) + 1L]] <- page_items(v, seq_len(need))
        pending[[1L]] <<- page_items(v, (need + 1):len)
        need <- 0
      }
    }
    pending_n <<- pending_n - k
    delivered <<- delivered + k
    handler(join_pages(parts))
  }

  # Without a handler, the reads that hold wanted items go to the column
  # builder, as long as it takes them, and their bytes are kept only where the
  # decoder may need them and cannot read them again: from a connection, or
  # when there is no builder.
  builder <- if (is.null(handler) && !is.null(build)) columns_open(build)
  rereadable <- is.raw(con) || (is.character(con) && length(con) == 1L && !is_url(con))
  keep_bytes <- is.null(builder) || !rereadable
  kept <- list()        # those bytes
  kept_n <- 0           # the items of the reads with items wanted
  kept_at <- 0          # the stream offset of their first byte
  kept_end <- 0         # and of the byte after their last one
  kept_from <- NA       # and which of their items is the first one wanted
  walked_items <- 0     # items walked so far
  wanted_end <- skip + n_max
  shift <- 0            # stream offset of buf's first byte
  buf <- raw(0)
  used <- 0             # bytes at the start of buf already given out
  # The columns' chunks are memory R does not count, so it would let the
  # buffers of the reads pile up as garbage until its own heap fills (64 MB
  # to begin with): collected whenever they reach a quarter of the bytes read
  # (and 16 MB), they stay a small share of the result. The buffers are
  # young, so a minor collection frees them; a full one would cost time in
  # proportion to everything else the session holds.
  unswept <- 0
  withCallingHandlers({
    while (walked_items < wanted_end) {
      if (!is.null(builder) && unswept >= max(16777216, (shift + used) / 4)) {
        gc(FALSE, full = FALSE)
        unswept <- 0
      }
      # Bytes are only walked, never decoded, until a read's complete items
      # are known. An item larger than the buffer is read in steps that
      # double the buffer, so its bytes are walked a bounded number of times.
      chunk <- src$read(max(bufsize, length(buf) - used))
      eof <- length(chunk) == 0L
      unswept <- unswept + 2 * length(chunk)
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
      walked <- .Call(vexlin_stream_prefix, buf, walk$canonical, walk$allow_duplicates,
                      walk$max_depth, walk$max_items, walk$extended_tags)
      n <- walked[[2L]]
      fault <- walked[[1L]]
      if (is.null(fault) && n == 0) {
        # An item longer than the bytes so far: its limits apply as it grows.
        fault <- .Call(vexlin_check_open, buf, TRUE, walk$canonical, walk$allow_duplicates,
                       walk$max_depth, walk$max_items, walk$extended_tags)
      }
      if (!is.null(fault)) {
        if (shift == 0) fault <- with_input_hint(fault, buf)
        raise_shifted(fault, shift, call, src$label)
      }
      if (n == 0) next
      used <- walked[[3L]]
      # The items of this read that are wanted: from..to, counted from 1.
      from <- max(1, skip - walked_items + 1)
      to <- min(n, wanted_end - walked_items)
      if (to >= from) {
        page <- function() if (used == length(buf)) buf else .Call(vexlin_splice, buf, 0, used, raw(0))
        if (is.null(handler)) {
          if (is.na(kept_from)) {
            kept_from <- from
            kept_at <- shift
          }
          if (!is.null(builder) && !columns_feed(builder, buf, n, used)) builder <- NULL
          if (keep_bytes) kept[[length(kept) + 1L]] <- page()
          kept_n <- kept_n + n
          kept_end <- shift + used
        } else {
          value <- page_value(page(), n, shift)
          if (from > 1 || to < n) value <- page_items(value, from:to)
          r <- conform_page(value, proto, fixed)
          proto <- r[[2L]]
          pending[[length(pending) + 1L]] <- r[[1L]]
          pending_n <- pending_n + (to - from + 1)
          while (pending_n >= pagesize) deliver(pagesize)
        }
      }
      walked_items <- walked_items + n
      meter$tick(shift + used, max(0, min(walked_items, wanted_end) - skip))
    }
    if (!is.null(handler) && pending_n > 0) deliver(pending_n)
    meter$tick(shift + used, max(0, min(walked_items, wanted_end) - skip), force = TRUE)
  }, warning = function(w) meter$finish(), error = function(e) meter$finish())
  meter$finish()
  if (!is.null(handler)) return(invisible(delivered))
  taken <- max(0, min(walked_items, wanted_end) - skip)
  if (taken == 0) {
    if (!is.null(prototype)) return(frame_slice(prototype, integer(0)))
    return(if (frames) data.frame() else list())
  }
  value <- if (!is.null(builder)) columns_close(builder, build)
  builder <- NULL
  if (is.null(value)) {
    bytes <- if (keep_bytes) .Call(vexlin_concat, kept) else read_again(kept_at, kept_end)
    kept <- NULL
    value <- items_value(bytes, kept_n, kept_at)
  }
  if (kept_from > 1 || taken < kept_n) value <- page_items(value, kept_from - 1 + seq_len(taken))
  if (fixed) value <- conform_page(value, prototype, TRUE)[[1L]]
  value
}

#' @rdname cbor_stream_in
#' @param x A list, whose elements become the items, or a data frame, whose
#'   rows become maps.
#' @param append If `TRUE` and `con` is a path, add to the end of the file.
#' @param compress For paths: `"auto"` compresses by the file extension (or,
#'   when appending, as the file already is, told by its first bytes); or one
#'   of `"none"`, `"gzip"`, `"bzip2"`, `"xz"`. Appending with a kind other
#'   than the file's own is refused before anything is written.
#' @export
cbor_stream_out <- function(x, con, pagesize = 10000, append = FALSE, compress = "auto",
                            verbose = interactive(), ...) {
  call <- environment()
  if (!is.list(x)) arg_fail("x", "a list or a data frame", call)
  if (!is.numeric(pagesize) || length(pagesize) != 1L || is.na(pagesize) || pagesize < 1) {
    arg_fail("pagesize", "a number of items of at least 1", call)
  }
  append <- check_flag(append, "append", call)
  verbose <- check_flag(verbose, "verbose", call)
  check_choice(compress, compressions, "compress", call)
  caller <- parent.frame()
  # The options are checked once, before anything is opened.
  opts <- encode_opts_dots(TRUE, call, ...)
  if (opts$row_names) x <- rows_to_key(x)
  is_df <- is.data.frame(x)
  n <- if (is_df) nrow(x) else length(x)
  # Own row names go with the first page only, so that the encoder warns
  # once that they are not written.
  own_rows <- if (is_df && is.character(attr(x, "row.names"))) attr(x, "row.names")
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
      bytes <- encode_run(page, opts, call, caller, shift = start - 1)
      sink_write(sink, bytes)
      written <- end
      start <- end + 1
      if (verbose) {
        message(sprintf("\rwrote %s of %s items", format(written, big.mark = ",", scientific = FALSE),
                        format(n, big.mark = ",", scientific = FALSE)), appendLF = FALSE)
      }
    }
    if (verbose && n > 0) message("")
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
