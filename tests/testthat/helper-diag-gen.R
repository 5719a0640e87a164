# Random CBOR items for the notation round trip. Each item comes in three
# forms: `b`, the bytes as written (heads of any width that holds the
# argument, floats of any width that holds the value, indefinite lengths);
# `p`, the same item in preferred serialization (which is what the notation
# without indicators must give back); `e`, notation with encoding indicators
# that must give back exactly `b`.

gen_hex <- function(r) paste(format(r), collapse = "")

# The notation of strings, simple values and floats, written here rather than
# taken from cbor_diagnose(), so that what the parser is given does not come
# from the renderer it is checked against: text with JSON's escapes, floats
# with 17 significant digits.
gen_string_text <- function(content, is_text) {
  if (!is_text) return(paste0("h'", gen_hex(content), "'"))
  cps <- utf8ToInt(rawToChar(content))
  parts <- vapply(cps, function(cp) {
    if (cp == 0x22 || cp == 0x5c) paste0("\\", intToUtf8(cp))
    else if (cp < 0x20) sprintf("\\u%04x", cp)
    else intToUtf8(cp)
  }, "")
  paste0('"', paste(parts, collapse = ""), '"')
}

gen_simple_text <- function(v) {
  if (v >= 20 && v <= 23) c("false", "true", "null", "undefined")[v - 19] else sprintf("simple(%d)", v)
}

gen_float_text <- function(x) {
  if (is.nan(x)) return("NaN")
  if (is.infinite(x)) return(if (x > 0) "Infinity" else "-Infinity")
  s <- sprintf("%.17g", x)
  if (!grepl("[.e]", s)) s <- paste0(s, ".0")
  s
}

# Evaluates `code` with the random numbers seeded, and leaves the caller's
# random state as it was.
gen_seeded <- function(seed, code) {
  old <- get0(".Random.seed", globalenv(), inherits = FALSE)
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  code
}

gen_widths <- c("i", "0", "1", "2", "3")

# The argument of a head as 8 big-endian bytes.
gen_arg_of <- function(n) as.raw(c(rep(0, 7), n))

gen_random_arg <- function(cls = sample(0:4, 1)) {
  switch(cls + 1,
    gen_arg_of(sample(0:23, 1)),
    gen_arg_of(sample(24:255, 1)),
    as.raw(c(rep(0, 6), sample(1:255, 1), sample(0:255, 1))),
    as.raw(c(rep(0, 4), sample(1:255, 1), sample(0:255, 3, TRUE))),
    as.raw(c(sample(1:255, 1), sample(0:255, 7, TRUE))))
}

gen_min_width <- function(arg) {
  lead <- which(arg != 0)
  if (length(lead) == 0L || (min(lead) == 8L && as.integer(arg[8]) < 24L)) return("i")
  bytes <- 9L - min(lead)
  if (bytes == 1L) "0" else if (bytes == 2L) "1" else if (bytes <= 4L) "2" else "3"
}

# A width for the head: mostly the shortest, sometimes a longer one.
gen_pick_width <- function(arg) {
  w <- gen_min_width(arg)
  if (runif(1) < 0.7) return(w)
  sample(gen_widths[match(w, gen_widths):5], 1)
}

gen_head <- function(major, arg, w) {
  if (w == "i") return(as.raw(major * 32L + as.integer(arg[8])))
  k <- as.integer(w)
  c(as.raw(major * 32L + 24L + k), arg[(9L - 2L^k):8])
}

# The indicator suffix: needed when the width is not the shortest, and
# written now and then when it is.
gen_suffix <- function(arg, w) {
  if (w != gen_min_width(arg) || runif(1) < 0.2) paste0("_", w) else ""
}

# Decimal for small values, else hexadecimal with a leading "0x".
gen_int_text <- function(arg) {
  low <- utils::tail(arg, 4)
  if (all(utils::head(arg, -4) == 0) && low[1] < as.raw(0x80)) {
    return(format(sum(as.integer(low) * 256^(3:0)), scientific = FALSE))
  }
  hex <- sub("^0+", "", gen_hex(arg))
  paste0("0x", if (nzchar(hex)) hex else "0")
}

gen_plus_one <- function(arg) {
  v <- as.integer(c(0L, as.integer(arg)))
  i <- length(v)
  repeat {
    v[i] <- v[i] + 1L
    if (v[i] < 256L) break
    v[i] <- 0L
    i <- i - 1L
  }
  as.raw(v)
}

gen_scalar_head <- function(major, arg) {
  w <- gen_pick_width(arg)
  list(b = gen_head(major, arg, w), p = gen_head(major, arg, gen_min_width(arg)),
       suffix = gen_suffix(arg, w))
}

gen_integer <- function() {
  arg <- gen_random_arg()
  neg <- runif(1) < 0.5
  h <- gen_scalar_head(if (neg) 1L else 0L, arg)
  text <- if (neg) paste0("-", gen_int_text(gen_plus_one(arg))) else gen_int_text(arg)
  list(b = h$b, p = h$p, e = paste0(text, h$suffix))
}

gen_text_pool <- c(letters[1:6], " ", "\"", "\\", "/", "'", "\n", "\t", "\u00e9",
                   "\u20ac", "\U0001F600", "\u007f", "\u0001")

gen_string <- function(is_text) {
  if (is_text) {
    content <- charToRaw(enc2utf8(paste(sample(gen_text_pool, sample(0:6, 1), TRUE),
                                        collapse = "")))
  } else {
    content <- as.raw(sample(0:255, sample(0:12, 1), TRUE))
  }
  major <- if (is_text) 3L else 2L
  h <- gen_scalar_head(major, gen_arg_of(length(content)))
  p <- c(h$p, content)
  list(b = c(h$b, content), p = p, e = paste0(gen_string_text(content, is_text), h$suffix))
}

gen_chunked <- function(is_text) {
  if (runif(1) < 0.2) {
    # Both kinds render as `(_ )`, which reads back as the byte string.
    b <- as.raw(c(if (is_text) 0x7f else 0x5f, 0xff))
    return(list(b = b, p = as.raw(c(0x5f, 0xff)), e = if (is_text) '""_' else "''_"))
  }
  chunks <- lapply(seq_len(sample(1:3, 1)), function(i) gen_string(is_text))
  lead <- as.raw(if (is_text) 0x7f else 0x5f)
  list(b = c(lead, unlist(lapply(chunks, `[[`, "b")), as.raw(0xff)),
       p = c(lead, unlist(lapply(chunks, `[[`, "p")), as.raw(0xff)),
       e = paste0("(_ ", paste(vapply(chunks, `[[`, "", "e"), collapse = ", "), ")"))
}

gen_container <- function(depth, is_map) {
  n <- sample(0:4, 1)
  parts <- lapply(seq_len(n * (1L + is_map)), function(i) gen_item(depth + 1L))
  b <- unlist(lapply(parts, `[[`, "b"))
  p <- unlist(lapply(parts, `[[`, "p"))
  e <- vapply(parts, `[[`, "", "e")
  if (is_map && n > 0) e <- paste0(e[c(TRUE, FALSE)], ": ", e[c(FALSE, TRUE)])
  major <- if (is_map) 5L else 4L
  open <- if (is_map) "{" else "["
  close <- if (is_map) "}" else "]"
  if (runif(1) < 0.25) {
    lead <- as.raw(major * 32L + 31L)
    return(list(b = c(lead, b, as.raw(0xff)), p = c(lead, p, as.raw(0xff)),
                e = paste0(open, "_ ", paste(e, collapse = ", "), close)))
  }
  h <- gen_scalar_head(major, gen_arg_of(n))
  ind <- if (nzchar(h$suffix)) paste0(h$suffix, " ") else ""
  list(b = c(h$b, b), p = c(h$p, p), e = paste0(open, ind, paste(e, collapse = ", "), close))
}

# Tags without content rules, and bignums (tags 2 and 3 around a byte string).
gen_tag <- function(depth) {
  if (runif(1) < 0.2) {
    content <- as.raw(c(sample(1:255, 1), sample(0:255, sample(8:15, 1), TRUE)))
    h <- gen_scalar_head(2L, gen_arg_of(length(content)))
    tag <- as.raw(sample(0xc2:0xc3, 1))
    return(list(b = c(tag, h$b, content), p = c(tag, h$p, content),
                e = sprintf("%d(h'%s'%s)", as.integer(tag) - 0xc0, gen_hex(content), h$suffix)))
  }
  cls <- sample(0:4, 1)
  arg <- switch(cls + 1,
    gen_arg_of(sample(c(6:15, 19:20), 1)),
    gen_arg_of(sample(101:255, 1)),
    as.raw(c(rep(0, 6), sample(2000:50000, 1) %/% c(256, 1) %% 256)),
    gen_random_arg(3),
    gen_random_arg(4))
  h <- gen_scalar_head(6L, arg)
  inner <- gen_item(depth + 1L)
  list(b = c(h$b, inner$b), p = c(h$p, inner$p),
       e = paste0(gen_int_text(arg), h$suffix, "(", inner$e, ")"))
}

gen_simple <- function() {
  v <- sample(c(0:19, 20:23, 32:255), 1)
  b <- if (v < 24) as.raw(0xe0 + v) else as.raw(c(0xf8, v))
  list(b = b, p = b, e = gen_simple_text(v))
}

gen_random_bits <- function(n, ok) {
  repeat {
    r <- as.raw(sample(0:255, n, TRUE))
    if (ok(as.integer(r))) return(r)
  }
}

gen_float <- function(kind = sample(c("half", "nan", "single", "double", "wide"), 1)) {
  if (kind == "nan") {
    b <- list(h("f9 7e00"), h("fa 7fc00000"), h("fb 7ff8000000000000"))[[sample(3, 1)]]
    w <- c("1", "2", "3")[match(length(b), c(3, 5, 9))]
    return(list(b = b, p = h("f9 7e00"), e = paste0("NaN", if (w != "1") paste0("_", w))))
  }
  if (kind == "half") {
    # Any pattern but a NaN (exponent all ones, fraction not zero).
    bits <- gen_random_bits(2, function(v) bitwAnd(v[1], 0x7c) != 0x7c ||
                              (bitwAnd(v[1], 3) == 0 && v[2] == 0))
    b <- c(as.raw(0xf9), bits)
    return(list(b = b, p = b, e = paste0(gen_float_text(cbor_decode(b)), if (runif(1) < 0.2) "_1")))
  }
  if (kind == "single") {
    # Low fraction bits set: too precise for a half; no NaN or infinity.
    bits <- gen_random_bits(4, function(v) v[4] != 0 &&
                              (bitwAnd(v[1], 0x7f) != 0x7f || v[2] < 0x80))
    b <- c(as.raw(0xfa), bits)
    return(list(b = b, p = b, e = paste0(gen_float_text(cbor_decode(b)), if (runif(1) < 0.2) "_2")))
  }
  if (kind == "double") {
    bits <- gen_random_bits(8, function(v) v[8] != 0 &&
                              (bitwAnd(v[1], 0x7f) != 0x7f || v[2] < 0xf0))
    b <- c(as.raw(0xfb), bits)
    return(list(b = b, p = b, e = paste0(gen_float_text(cbor_decode(b)), if (runif(1) < 0.2) "_3")))
  }
  # A half or a single written wider than it needs.
  narrow <- gen_float(if (runif(1) < 0.5) "half" else "single")
  x <- cbor_decode(narrow$p)
  wide <- if (length(narrow$p) == 3L && runif(1) < 0.5) 4L else 8L
  b <- c(as.raw(if (wide == 4L) 0xfa else 0xfb), writeBin(x, raw(), size = wide, endian = "big"))
  list(b = b, p = narrow$p, e = paste0(gen_float_text(x), if (wide == 4L) "_2" else "_3"))
}

gen_item <- function(depth = 0L) {
  kinds <- c("int", "bytes", "text", "chunked", "simple", "float", "tag", "array", "map")
  weights <- c(4, 2, 2, 1, 1, 3, if (depth < 4L) c(1, 2, 2) else c(0, 0, 0))
  switch(sample(kinds, 1, prob = weights),
    int = gen_integer(),
    bytes = gen_string(FALSE),
    text = gen_string(TRUE),
    chunked = gen_chunked(runif(1) < 0.5),
    simple = gen_simple(),
    float = gen_float(),
    tag = gen_tag(depth),
    array = gen_container(depth, FALSE),
    map = gen_container(depth, TRUE))
}
