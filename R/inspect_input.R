# The input of the inspecting functions (cbor_validate(), cbor_diagnose(),
# cbor_annotate()): a raw vector as it is, or the bytes of a path, URL or
# connection, decompressed as read_cbor() decompresses them; with `n_max`,
# only the bytes of a sequence's first `n_max` items, read no further than
# needed.

# How far the complete, valid items at the start of `buf` reach: list(fault,
# items, end offset), as the stream reader walks them.
walk_prefix <- function(buf, a) {
  .Call(vexlin_stream_prefix, buf, a$canonical, a$allow_duplicates, a$max_depth,
        a$max_items, a$extended_tags)
}

# The bytes of the first `n` items of `buf`, which holds at least `n`
# complete items: the shortest prefix that the walk finds `n` items in.
first_items <- function(buf, n, a) {
  lo <- 1
  hi <- walk_prefix(buf, a)[[3L]]
  while (lo < hi) {
    mid <- (lo + hi) %/% 2
    if (walk_prefix(buf[seq_len(mid)], a)[[2L]] >= n) hi <- mid else lo <- mid + 1
  }
  buf[seq_len(hi)]
}

# The bytes to inspect for argument `x` (named `arg`), given the checked
# walk options `a`, with the name of the file or connection they came from
# as attribute "source". A fault in reading a file is a file error; the
# bytes themselves are checked by the caller.
inspect_bytes <- function(x, n_max, a, arg, call) {
  bytes <- inspect_read(x, n_max, a, arg, call)
  if (is.raw(x)) attr(bytes, "source") <- NULL
  bytes
}

inspect_read <- function(x, n_max, a, arg, call) {
  if (!is.numeric(n_max) || length(n_max) != 1L || is.na(n_max) || n_max < 1) {
    arg_fail("n_max", "a number of items of at least 1 (Inf for all)", call)
  }
  whole <- is.infinite(n_max) || !a$sequence
  if (is.raw(x) && whole) return(x)
  what <- "a raw vector of CBOR bytes, a path, a URL or a connection"
  if (!is.raw(x) && !inherits(x, "connection") &&
      !(is.character(x) && length(x) == 1L && !is.na(x))) {
    arg_fail(arg, what, call)
  }
  # A string that names nothing was most likely meant as the bytes.
  if (is.character(x) && !is_url(x) && !file.exists(x)) {
    arg_fail(arg, sprintf("%s; there is no file %s", what, encodeString(x, quote = "\"")), call)
  }
  src <- open_input(x, arg, call)
  on.exit(src$close())
  labelled <- function(bytes) structure(bytes, source = src$label)
  if (whole) return(labelled(read_all_bytes(src)))
  # Reads in growing steps until the first n_max items are complete (or the
  # input ends, when the full check says what is wrong, if anything).
  buf <- raw(0)
  step <- 65536
  repeat {
    chunk <- src$read(step)
    if (!length(chunk)) return(labelled(buf))
    buf <- join_raw(buf, chunk)
    walked <- walk_prefix(buf, a)
    if (!is.null(walked[[1L]])) return(labelled(buf))
    if (walked[[2L]] >= n_max) return(labelled(first_items(buf, n_max, a)))
    step <- min(step * 2, 67108864)
  }
}

# Diagnostic notation laid out over lines: the elements of arrays and the
# entries of maps one per line, indented by `indent` spaces per level, and
# everything else (tags, strings, indefinite strings, embedded items) kept
# as it is. cbor_parse_diag() reads it back as it reads the one line.
pretty_notation <- function(text, indent = 2L) {
  pattern <- paste0('"(?:[^"\\\\]|\\\\.)*"', "|[a-z0-9]*'[^']*'", "|<<|>>",
                    "|(?<=[[{(])_", "|[][{}(),]", "|[^][{}(),\"'<>]+", "|[<>]")
  tok <- regmatches(text, gregexpr(pattern, text, perl = TRUE))[[1L]]
  out <- character(2L * length(tok))
  k <- 0L
  put <- function(s) {
    k <<- k + 1L
    out[k] <<- s
  }
  stack <- character(0)  # the open brackets, parentheses and << of the text
  level <- 0L            # how many of them are [ or {
  newline <- FALSE       # the next token starts a line
  opened <- FALSE        # nothing but an indefinite marker since a [ or {
  line <- function() put(paste0("\n", strrep(" ", indent * level)))
  for (t in tok) {
    if (t %in% c("[", "{")) {
      if (newline) line()
      put(t)
      stack <- c(stack, t)
      level <- level + 1L
      newline <- TRUE
      opened <- TRUE
    } else if (t %in% c("]", "}")) {
      stack <- stack[-length(stack)]
      level <- level - 1L
      if (opened) {
        if (identical(out[k], "_")) put(" ")
      } else {
        line()
      }
      put(t)
      newline <- FALSE
      opened <- FALSE
    } else if (t == "_" && opened) {
      put(t)
    } else if (t == ",") {
      breaking <- !length(stack) || stack[length(stack)] %in% c("[", "{")
      put(if (breaking) "," else ", ")
      newline <- breaking
    } else {
      if (!(t %in% c("(", ")", "<<", ">>"))) {
        t <- trimws(t)
        if (!nzchar(t)) next
        if (t == ":") t <- ": " else if (t == "_" && identical(out[k], "(")) t <- "_ "
      }
      if (newline) line()
      put(t)
      if (t %in% c("(", "<<")) stack <- c(stack, t)
      else if (t %in% c(")", ">>")) stack <- stack[-length(stack)]
      newline <- FALSE
      opened <- FALSE
    }
  }
  paste(out[seq_len(k)], collapse = "")
}
