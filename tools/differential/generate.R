# Generation of the inputs, with no vexlin loaded, so neither build shapes
# them: CBOR items built in plain R, their mutants, the fuzz seeds, the hex
# literals of the tests, the documents and their elements, and R values to
# encode.

u8 <- function(...) as.raw(c(...))


# A head of `major` with argument `arg` (a number below 2^53, or 8 raw
# bytes), in `width` argument bytes (NA: the shortest, 0: in the first byte).
head_bytes <- function(major, arg, width = NA) {
  if (is.raw(arg)) return(c(as.raw(major * 32 + 27), arg))
  if (is.na(width)) width <- if (arg < 24) 0L else if (arg < 256) 1L else if (arg < 65536) 2L
                             else if (arg < 2^32) 4L else 8L
  ai <- c(`0` = arg, `1` = 24, `2` = 25, `4` = 26, `8` = 27)[[as.character(width)]]
  c(as.raw(major * 32 + ai), int_bytes(arg, width))
}

edge_args <- list(0, 1, 10, 23, 24, 25, 100, 255, 256, 1000, 65535, 65536, 2^31 - 1, 2^31,
                  2^32 - 1, 2^32, 2^53 - 1, 2^53,
                  hex_raw("0020000000000001"), hex_raw("7fffffffffffffff"),
                  hex_raw("8000000000000000"), hex_raw("ffffffffffffffff"),
                  hex_raw("0000000000000000"), hex_raw("0000000100000000"))

pick <- function(x) x[[sample.int(length(x), 1L)]]
chance <- function(p) runif(1) < p

# A preferred width mostly, now and then a longer one.
any_width <- function(arg) {
  if (is.raw(arg) || !chance(0.15)) return(NA)
  min_w <- if (arg < 24) 0L else if (arg < 256) 1L else if (arg < 65536) 2L else if (arg < 2^32) 4L else 8L
  pick(c(0L, 1L, 2L, 4L, 8L)[c(0L, 1L, 2L, 4L, 8L) >= min_w])
}

gen_uint_arg <- function(cls = sample(0:5, 1L)) {
  switch(cls + 1L,
         sample(0:23, 1L),
         sample(24:255, 1L),
         sample(256:65535, 1L),
         floor(runif(1, 65536, 2^32)),
         floor(runif(1, 2^32, 2^53)),
         pick(edge_args))
}

gen_int <- function(cls = sample(0:5, 1L), major = sample(0:1, 1L, prob = c(0.6, 0.4))) {
  arg <- gen_uint_arg(cls)
  head_bytes(major, arg, any_width(arg))
}

special_doubles <- c(0, -0, 1, -1, 0.5, 1.5, 2^53, 2^53 + 2, 2^63, 2^64, -2^63, 2^31, -2^31 - 1,
                     65504, 65520, 1e300, 5e-324, 2.2250738585072014e-308, 1/3, 0.1,
                     3.4028234663852886e38, 1e-7, 5.960464477539063e-8, 100, Inf, -Inf,
                     NaN, NA_real_)
gen_float <- function() {
  k <- sample(3L, 1L)
  if (k == 1L) {
    bits <- if (chance(0.5)) pick(list("7e00", "7c00", "fc00", "8000", "0000", "0001", "3c00",
                                       "7bff", "0400", "03ff", "7e01", "fe00", "7c01", "c400"))
            else raw_hex(as.raw(sample(0:255, 2L, TRUE)))
    c(u8(0xf9), hex_raw(bits))
  } else if (k == 2L) {
    b <- if (chance(0.5)) hex_raw(pick(list("7fc00000", "7f800000", "ff800000", "80000000",
                                            "00000001", "3f800000", "7f7fffff", "7fc00001",
                                            "47800000", "33800000", "4f000000")))
         else if (chance(0.5)) writeBin(pick(special_doubles) * runif(1), raw(), size = 4, endian = "big")
         else as.raw(sample(0:255, 4L, TRUE))
    c(u8(0xfa), b)
  } else {
    b <- if (chance(0.6)) writeBin(if (chance(0.5)) pick(special_doubles) else rnorm(1) * 10^sample(-10:20, 1L),
                                   raw(), size = 8, endian = "big")
         else as.raw(sample(0:255, 8L, TRUE))
    c(u8(0xfb), b)
  }
}

words <- c("a", "b", "id", "name", "x", "value", "text", "\u00e9t\u00e9", "\u65e5\u672c",
           "\U0001F600", "", "created_at", "key with spaces", "aa", "ab", "b\u00e4r", "z")
gen_text_payload <- function() {
  k <- sample(6L, 1L)
  if (k <= 3L) return(charToRaw(enc2utf8(pick(words))))
  if (k == 4L) return(charToRaw(paste(rep(pick(c("x", "\u00e9", "ab")), pick(c(23, 24, 12, 128, 300))), collapse = "")))
  if (k == 5L) return(as.raw(sample(c(0x20:0x7e, 0xc3, 0xa9, 0x80, 0xff, 0x00, 0xe2, 0xed, 0xa0), sample(0:8, 1L), TRUE)))
  charToRaw(paste(sample(letters, sample(1:40, 1L), TRUE), collapse = ""))
}
gen_string <- function(major = sample(2:3, 1L)) {
  payload <- if (major == 3L) gen_text_payload() else as.raw(sample(0:255, pick(c(0, 1, 3, 8, 16, 23, 24, 40)), TRUE))
  if (chance(0.1)) {
    # indefinite: chunks of the same major type
    cuts <- sort(unique(c(0L, sample(0:length(payload), 2L, TRUE), length(payload))))
    chunks <- lapply(seq_len(length(cuts) - 1L), function(i) {
      p <- payload[seq_len(cuts[i + 1L] - cuts[i]) + cuts[i]]
      c(head_bytes(major, length(p)), p)
    })
    return(c(as.raw(major * 32 + 31), unlist(chunks), u8(0xff)))
  }
  c(head_bytes(major, length(payload), any_width(length(payload))), payload)
}
text_item <- function(s) {
  p <- charToRaw(enc2utf8(s))
  c(head_bytes(3, length(p)), p)
}

gen_simple <- function() {
  pick(list(u8(0xf4), u8(0xf5), u8(0xf6), u8(0xf7), u8(0xe0), u8(0xf0), u8(0xf3),
            u8(0xf8, 0x20), u8(0xf8, 0xff), u8(0xf8, 0x10), u8(0xf8, 0x18)))
}

typed_sizes <- c(1, 2, 4, 8, 1, 2, 4, 8, 1, 2, 4, 8, 1, 2, 4, 8, 2, 4, 8, 16, 2, 4, 8, 16)
gen_typed <- function() {
  tag <- 64L + sample(0:23, 1L)
  size <- typed_sizes[tag - 63L]
  n <- pick(c(0, 1, 2, 3, 8, 50))
  len <- n * size + (if (chance(0.1)) sample(1:3, 1L) else 0)
  payload <- if (tag %in% c(81L, 82L, 85L, 86L, 89L, 90L) && chance(0.5) && size == 8) {
    v <- c(pick(special_doubles), rnorm(max(n - 1, 0)))[seq_len(n)]
    writeBin(v, raw(), size = 8, endian = if (tag >= 84L) "little" else "big")
  } else as.raw(sample(0:255, len, TRUE))
  c(head_bytes(6, tag), head_bytes(2, length(payload)), payload)
}

date_item <- function() {
  k <- sample(7L, 1L)
  switch(k,
         c(head_bytes(6, 1004), text_item(pick(c("2020-01-02", "1970-01-01", "0000-01-01", "2020-02-30", "9999-12-31", "20-01-01")))),
         c(head_bytes(6, 100), gen_int(sample(0:2, 1L))),
         c(head_bytes(6, 1), gen_int(sample(0:4, 1L))),
         c(head_bytes(6, 1), gen_float()),
         c(head_bytes(6, 0), text_item(pick(c("2013-03-21T20:04:00Z", "2013-03-21T20:04:00.5+01:00", "2013-13-21T20:04:00Z", "x")))),
         c(head_bytes(6, 1), u8(0xf6)),
         u8(0xf6))
}

gen_tag <- function(depth) {
  k <- sample(14L, 1L)
  switch(k,
         date_item(),
         c(head_bytes(6, pick(c(2, 3))), head_bytes(2, n <- pick(c(0, 1, 7, 8, 9, 16, 17))),
           as.raw(c(if (chance(0.3) && n > 0) 0 else NULL, sample(0:255, n, TRUE)))[seq_len(n)]),
         gen_typed(),
         gen_typed(),
         c(head_bytes(6, pick(c(4, 5, 30))), u8(0x82), gen_int(sample(0:2, 1L)), gen_int(sample(0:5, 1L))),
         c(head_bytes(6, 24), { inner <- gen_item(depth + 1L); c(head_bytes(2, length(inner)), inner) }),
         c(head_bytes(6, 256), u8(0x83), text_item("abc"), text_item("abc"), u8(0xd8, 0x19, pick(c(0, 1, 2)))),
         c(head_bytes(6, 28), u8(0x82), gen_int(0), u8(0xd8, 0x1d, pick(c(0, 1)))),
         c(head_bytes(6, 37), head_bytes(2, n <- pick(c(16, 15))), as.raw(sample(0:255, n, TRUE))),
         c(head_bytes(6, pick(c(32, 35, 36, 21, 22, 23, 258, 55799))), gen_item(depth + 1L)),
         c(head_bytes(6, pick(c(40, 1040))), u8(0x82), u8(0x82, 0x02, 0x03),
           if (chance(0.5)) c(u8(0x86), unlist(replicate(pick(c(6, 5)), gen_int(0), simplify = FALSE)))
           else gen_typed()),
         c(head_bytes(6, pick(list(1000, 6, 7, 2^53, hex_raw("0020000000000001"), hex_raw("ffffffffffffffff"), 65535))), gen_item(depth + 1L)),
         c(head_bytes(6, 55799), gen_item(depth + 1L)),
         c(head_bytes(6, pick(c(4, 5))), u8(0x82), gen_int(0), c(head_bytes(6, 2), head_bytes(2, 9), as.raw(sample(0:255, 9, TRUE)))))
}

# Bytewise order of the encoded keys, or shorter first then bytewise.
key_order <- function(keys, length_first = FALSE) {
  hexes <- vapply(keys, raw_hex, "")
  if (length_first) order(nchar(hexes), hexes, method = "radix") else order(hexes, method = "radix")
}

gen_key <- function(kind) {
  if (kind == "text") return(text_item(pick(c(words, letters))))
  if (kind == "int") return(gen_int(sample(0:2, 1L)))
  pick(list(text_item(pick(letters)), gen_int(0), gen_float(), u8(0xf5), c(u8(0x81), gen_int(0))))
}

gen_map <- function(depth, n = sample(0:6, 1L)) {
  kind <- sample(c("text", "int", "mixed"), 1L, prob = c(0.6, 0.25, 0.15))
  keys <- lapply(seq_len(n), function(i) gen_key(kind))
  if (n > 1L && chance(0.15)) keys[[n]] <- keys[[sample.int(n - 1L, 1L)]]   # duplicate
  ord <- switch(sample(4L, 1L), seq_len(n), key_order(keys), key_order(keys, TRUE), rev(key_order(keys)))
  keys <- keys[ord]
  vals <- lapply(seq_len(n), function(i) gen_item(depth + 1L))
  body <- unlist(Map(c, keys, vals))
  if (chance(0.1)) c(u8(0xbf), body, u8(0xff)) else c(head_bytes(5, n), body)
}

gen_array <- function(depth, n = pick(c(0, 1, 2, 3, 5, 8))) {
  body <- unlist(lapply(seq_len(n), function(i) gen_item(depth + 1L)))
  if (chance(0.1)) c(u8(0x9f), body, u8(0xff)) else c(head_bytes(4, n), body)
}

# A run of numbers of one head size (or one float width), now and then with
# a null, an edge value or another type among them.
gen_run <- function() {
  n <- pick(c(1, 2, 7, 23, 24, 25, 255, 256, 300, 1000))
  kind <- sample(9L, 1L)
  one <- switch(kind,
                function() gen_int(0, 0), function() gen_int(1, 0), function() gen_int(2, 0),
                function() gen_int(3, 0), function() gen_int(4, 0), function() gen_int(sample(0:3, 1L), 1),
                function() c(u8(0xfb), writeBin(rnorm(1) * 1000, raw(), size = 8, endian = "big")),
                function() c(u8(0xfa), writeBin(round(rnorm(1) * 100) / 4, raw(), size = 4, endian = "big")),
                function() c(u8(0xf9), as.raw(sample(0:0x7b, 1L)), as.raw(sample(0:255, 1L))))
  items <- replicate(n, one(), simplify = FALSE)
  if (chance(0.5)) {
    at <- sample.int(n, 1L)
    items[[at]] <- pick(list(u8(0xf6), u8(0xf7), head_bytes(0, pick(edge_args)), head_bytes(1, pick(edge_args)),
                             gen_float(), text_item("a"), u8(0xf5), c(u8(0xc2, 0x41, 0x01))))
  }
  if (chance(0.1)) items <- lapply(items, widen)   # non-preferred heads among them
  body <- unlist(items)
  if (chance(0.1)) c(u8(0x9f), body, u8(0xff)) else c(head_bytes(4, n), body)
}

# An integer's head rewritten with an 8-byte argument.
widen <- function(b) {
  ib <- as.integer(b[1])
  if (ib >= 0x40 || ib %% 32L > 27L || !chance(0.3)) return(b)
  w <- if (ib %% 32L < 24L) 0L else 2L^(ib %% 32L - 24L)
  arg <- if (w) sum(as.integer(b[1L + seq_len(w)]) * 256^rev(seq_len(w) - 1L)) else ib %% 32L
  if (arg >= 2^53) return(b)
  head_bytes(ib %/% 32L, arg, 8L)
}

# Runs of numbers of one kind with one item replaced by another kind, at
# the start, the end and around every eighth place.
run_cases <- function() {
  kinds <- list(
    tiny = function(i) u8(i %% 24),
    byte = function(i) u8(0x18, 24 + (i * 37) %% 232),
    small = function(i) if (i %% 3 == 0) u8(0x18, 200 + i %% 50) else u8(i %% 24),
    short = function(i) c(u8(0x19), int_bytes(300 + i * 17, 2)),
    negative = function(i) if (i %% 2) u8(0x20 + i %% 24) else u8(0x38, 30 + i %% 200),
    double = function(i) c(u8(0xfb), writeBin(i / 7, raw(), size = 8, endian = "big")),
    single = function(i) c(u8(0xfa), writeBin(i * 0.25, raw(), size = 4, endian = "big")),
    half = function(i) u8(0xf9, 0x3c + i %% 8, 0))
  defects <- list(null = u8(0xf6), undefined = u8(0xf7), long_tiny = u8(0x18, 0x05),
                  reserved = u8(0x1c), indefinite = u8(0x1f), wide = u8(0x1a, 0, 0, 1, 0),
                  huge = c(u8(0x1b), hex_raw("ffffffffffffffff")), beyond53 = c(u8(0x1b), hex_raw("0020000000000001")),
                  negbig = c(u8(0x3b), hex_raw("8000000000000000")), text = u8(0x61, 0x61),
                  float = u8(0xf9, 0x7e, 0x00), int_in_float = u8(0xfb, 0x40, 0, 0, 0, 0, 0, 0, 0),
                  bignum = u8(0xc2, 0x41, 0x01), cut = u8(0x19, 0x01))
  out <- list()
  for (kn in names(kinds)) for (n in c(1, 7, 8, 9, 16, 17, 24, 33, 100)) {
    items <- lapply(seq_len(n), kinds[[kn]])
    out[[length(out) + 1L]] <- list(origin = sprintf("run of %d %s", n, kn),
                                    bytes = c(head_bytes(4, n), unlist(items)))
    at <- unique(pmin(n, c(1, 2, 7, 8, 9, 16, 17, n - 1, n)))
    at <- at[at >= 1]
    for (p in at) for (dn in sample(names(defects), 3L)) {
      x <- items
      x[[p]] <- defects[[dn]]
      body <- unlist(x)
      if (dn == "cut") body <- c(unlist(items[seq_len(p - 1L)]), defects[[dn]])
      out[[length(out) + 1L]] <- list(origin = sprintf("run of %d %s, %s at %d", n, kn, dn, p),
                                      bytes = c(head_bytes(4, n), body))
    }
  }
  out
}

cell <- function(type, depth = 0L) {
  if (chance(0.08)) return(u8(0xf6))
  switch(type,
         int = gen_int(sample(0:3, 1L), sample(0:1, 1L)),
         big = head_bytes(sample(0:1, 1L), pick(list(2^40, 2^53, hex_raw("0020000000000001"), hex_raw("7fffffffffffffff"), 2^32, 5))),
         dbl = gen_float(),
         txt = text_item(pick(words)),
         lgl = pick(list(u8(0xf4), u8(0xf5))),
         date = date_item(),
         nest = gen_item(max(depth + 1L, 3L)),
         mixed = gen_item(max(depth + 1L, 4L)))
}

# A text key, now and then with a longer head or in chunks: the same key
# to a reader, other bytes.
key_item <- function(s) {
  p <- charToRaw(enc2utf8(s))
  k <- sample(10L, 1L)
  if (k == 1L) return(c(head_bytes(3, length(p), pick(c(1L, 2L, 4L, 8L))), p))
  if (k == 2L) return(c(u8(0x7f), head_bytes(3, length(p)), p, u8(0xff)))
  c(head_bytes(3, length(p)), p)
}

gen_records <- function(depth = 0L) {
  nrow <- if (depth > 0L) pick(c(0, 1, 2, 3, 10)) else pick(c(0, 1, 2, 3, 10, 40, 130, 300))
  ncol <- sample(1:6, 1L)
  names <- sample(c(words[nzchar(words)], letters), ncol)
  kinds <- c("int", "big", "dbl", "txt", "lgl", "date", "nest", "mixed")
  types <- sample(kinds, ncol, TRUE)
  # a column whose kind changes after some rows
  change <- if (chance(0.4)) list(col = sample.int(ncol, 1L), at = sample.int(max(nrow, 1), 1L), to = sample(kinds, 1L))
  odd_keys <- chance(0.2)
  rows <- lapply(seq_len(nrow), function(r) {
    cols <- seq_len(ncol)
    if (chance(0.2)) cols <- sample(cols)                           # reordered
    if (chance(0.15) && ncol > 1) cols <- cols[-sample.int(ncol, 1L)] # missing
    pairs <- lapply(cols, function(j) {
      type <- if (!is.null(change) && j == change$col && r >= change$at) change$to else types[j]
      c(if (odd_keys) key_item(names[j]) else text_item(names[j]), cell(type, depth + 2L))
    })
    if (chance(0.03)) pairs <- c(pairs, list(c(text_item("extra"), gen_int(0))))
    if (chance(0.02) && length(pairs)) pairs <- c(pairs, pairs[1])     # duplicate key
    if (chance(0.02)) return(gen_item(depth + 2L))                    # not a record
    if (chance(0.03)) return(c(u8(0xbf), unlist(pairs), u8(0xff)))    # indefinite
    c(head_bytes(5, length(pairs)), unlist(pairs))
  })
  c(head_bytes(4, nrow), unlist(rows))
}

# A whole input that is an array of records of plain cells (numbers,
# logicals, texts, dates, nulls), as tables mostly arrive: the same keys row
# after row, now and then in another order, one missing or extra, a column
# whose kind changes part-way, and a defect in one row (a bad text, a date
# that is not one, a duplicate key, a tag on the wrong content, trailing
# bytes).
gen_table <- function() {
  nrow <- pick(c(1, 2, 3, 5, 17, 40))
  ncol <- sample(1:6, 1L)
  names <- sample(c(words[nzchar(words)], letters), ncol)
  kinds <- c("int", "dbl", "txt", "lgl", "date", "big")
  types <- sample(kinds, ncol, TRUE)
  change <- if (chance(0.3)) list(col = sample.int(ncol, 1L), at = sample.int(nrow, 1L), to = sample(kinds, 1L))
  defects <- list(
    bad_utf8 = u8(0x62, 0xc3, 0x28), nul = u8(0x63, 0x61, 0x00, 0x62), cut_text = u8(0x65, 0x61),
    bad_date = c(head_bytes(6, 1004), text_item("2021-02-29")),
    date_float = c(head_bytes(6, 100), u8(0xf9, 0x3c, 0x00)),
    date_bytes = c(head_bytes(6, 1004), u8(0x41, 0x30)),
    other_tag = c(head_bytes(6, 2), u8(0x41, 0x01)), simple = u8(0xf8, 0x20), array = u8(0x81, 0x01),
    reserved = u8(0x1c), indefinite_text = u8(0x7f, 0x61, 0x61, 0xff))
  bad_row <- if (chance(0.5)) sample.int(nrow, 1L)
  bad <- if (!is.null(bad_row)) sample(c(names(defects), "dup_key", "bad_key", "empty_key", "reorder"), 1L)
  reorder_all <- chance(0.15)
  rows <- lapply(seq_len(nrow), function(r) {
    cols <- seq_len(ncol)
    if (reorder_all || (identical(r, bad_row) && bad == "reorder")) cols <- sample(cols)
    if (chance(0.05) && ncol > 1) cols <- cols[-sample.int(ncol, 1L)]
    pairs <- lapply(cols, function(j) {
      type <- if (!is.null(change) && j == change$col && r >= change$at) change$to else types[j]
      v <- if (type == "date") pick(list(c(head_bytes(6, 1004), text_item("2020-01-02")),
                                          c(head_bytes(6, 1004), text_item("1999-12-31")),
                                          c(head_bytes(6, 100), gen_int(0)),
                                          c(head_bytes(6, 0), text_item("2013-03-21T20:04:00Z")),
                                          u8(0xf6)))
           else cell(type)
      c(text_item(names[j]), v)
    })
    if (chance(0.03)) pairs <- c(pairs, list(c(text_item("extra"), gen_int(0))))
    if (identical(r, bad_row)) {
      j <- sample.int(length(pairs), 1L)
      if (bad %in% names(defects)) pairs[[j]] <- c(text_item(names[cols[j]]), defects[[bad]])
      if (bad == "dup_key") pairs <- c(pairs, pairs[j])
      if (bad == "bad_key") pairs[[j]] <- c(u8(0x62, 0xff, 0x61), gen_int(0))
      if (bad == "empty_key") pairs[[j]] <- c(u8(0x60), gen_int(0))
    }
    c(head_bytes(5, length(pairs)), unlist(pairs))
  })
  c(head_bytes(4, nrow), unlist(rows), if (chance(0.05)) u8(0x00))
}

gen_columns <- function(depth = 0L) {
  n <- pick(c(0, 1, 3, 20))
  ncol <- sample(1:5, 1L)
  names <- sample(c(words[nzchar(words)], letters), ncol)
  cols <- lapply(seq_len(ncol), function(j) {
    if (chance(0.3)) {
      tag <- pick(c(72L, 77L, 78L, 79L, 85L, 86L, 70L, 65L))
      size <- typed_sizes[tag - 63L]
      m <- if (chance(0.1)) n + 1 else n
      payload <- as.raw(sample(0:255, m * size, TRUE))
      return(c(head_bytes(6, tag), head_bytes(2, length(payload)), payload))
    }
    type <- sample(c("int", "big", "dbl", "txt", "lgl", "date"), 1L)
    m <- if (chance(0.1)) max(n - 1, 0) else n
    c(head_bytes(4, m), unlist(lapply(seq_len(m), function(i) cell(type, depth + 2L))))
  })
  c(head_bytes(5, ncol), unlist(Map(c, lapply(names, text_item), cols)))
}

gen_item <- function(depth = 0L) {
  leaf <- depth >= 5L || chance(0.25 + depth * 0.12)
  if (leaf) {
    return(switch(sample(5L, 1L, prob = c(4, 3, 3, 1, 1)),
                  gen_int(), gen_float(), gen_string(), gen_simple(), date_item()))
  }
  switch(sample(7L, 1L, prob = c(3, 3, 2, 1.5, 1, 1, 0.5)),
         gen_array(depth), gen_map(depth), gen_tag(depth), gen_records(depth), gen_columns(depth),
         gen_run(), { d <- sample(5:40, 1L); c(rep(u8(0x81), d), gen_int(0)) })
}

# ---------------------------------------------------------------------------
# Item heads of well-formed bytes (for mutations that change a length), and
# the elements of a document's top-level array or map.

walk_heads <- function(b) {
  n <- length(b)
  heads <- list()
  pos <- 1L
  item <- function(depth) {
    if (pos > n || depth > 300L) stop("not well-formed")
    start <- pos
    ib <- as.integer(b[pos])
    major <- ib %/% 32L
    ai <- ib %% 32L
    w <- if (ai < 24L) 0L else if (ai <= 27L) 2L^(ai - 24L) else if (ai == 31L) 0L else stop("not well-formed")
    if (pos + w > n) stop("not well-formed")
    arg <- if (w) sum(as.integer(b[pos + seq_len(w)]) * 256^rev(seq_len(w) - 1L)) else ai
    pos <<- pos + 1L + w
    heads[[length(heads) + 1L]] <<- c(start, major, ai, depth)
    if (ai == 31L) {
      if (major %in% c(0L, 1L, 6L, 7L)) stop("not well-formed")
      while (TRUE) {
        if (pos > n) stop("not well-formed")
        if (b[pos] == as.raw(0xff)) { pos <<- pos + 1L; break }
        item(depth + 1L)
      }
    } else if (major %in% c(2L, 3L)) {
      if (arg > n - pos + 1) stop("not well-formed")
      pos <<- pos + arg
    } else if (major %in% c(4L, 5L)) {
      for (i in seq_len(arg * (if (major == 5L) 2 else 1))) item(depth + 1L)
    } else if (major == 6L) {
      item(depth + 1L)
    }
    invisible(start)
  }
  ok <- tryCatch({ item(0L); TRUE }, error = function(e) FALSE)
  if (!ok || !length(heads)) return(NULL)
  m <- do.call(rbind, heads)
  colnames(m) <- c("start", "major", "ai", "depth")
  m[, "start"] <- m[, "start"] - 1L   # from 0
  m
}

# The element items of a document's outer array or map (one level down),
# as byte ranges.
elements <- function(b, max_len) {
  h <- walk_heads(b)
  if (is.null(h)) return(list())
  starts <- c(h[h[, "depth"] == 1L, "start"], h[h[, "depth"] == 2L, "start"])
  heads_all <- h[, "start"]
  out <- list()
  for (s in starts) {
    d <- h[h[, "start"] == s, "depth"][1L]
    # the item ends where the next head at its depth or above begins
    nxt <- h[h[, "start"] > s & h[, "depth"] <= d, "start"]
    end <- if (length(nxt)) min(nxt) else length(b)
    if (end - s <= max_len) out[[length(out) + 1L]] <- b[(s + 1L):end]
  }
  out
}

# ---------------------------------------------------------------------------
# Mutations.

mutate <- function(b, k) {
  n <- length(b)
  out <- list()
  add <- function(label, x) out[[length(out) + 1L]] <<- list(label = label, bytes = x)
  if (n <= 48L) {
    for (i in seq_len(n - 1L)) add(sprintf("truncated to %d", i), b[seq_len(i)])
  } else {
    for (i in sort(unique(sample.int(n - 1L, min(k, n - 1L))))) add(sprintf("truncated to %d", i), b[seq_len(i)])
  }
  heads <- walk_heads(b)
  for (j in seq_len(k)) {
    op <- sample(5L, 1L, prob = c(3, 1, 1, 1, if (is.null(heads)) 0 else 3))
    if (op == 1L && n > 0L) {
      i <- sample.int(n, 1L)
      bit <- sample(0:7, 1L)
      x <- b
      x[i] <- as.raw(bitwXor(as.integer(x[i]), 2L^bit))
      add(sprintf("bit %d of byte %d flipped", bit, i - 1L), x)
    } else if (op == 2L) {
      i <- sample.int(n + 1L, 1L) - 1L
      v <- as.raw(sample(c(0x00, 0x18, 0x1f, 0x40, 0x5f, 0x60, 0x7f, 0x80, 0x9f, 0xa0, 0xbf, 0xc0, 0xd8, 0xf6, 0xf9, 0xfb, 0xff, sample(0:255, 1L)), 1L))
      add(sprintf("byte %s inserted at %d", raw_hex(v), i), c(b[seq_len(i)], v, b[-seq_len(i)]))
    } else if (op == 3L && n > 1L) {
      i <- sample.int(n, 1L)
      add(sprintf("byte %d deleted", i - 1L), b[-i])
    } else if (op == 4L && n > 1L) {
      i <- sample.int(n, 1L)
      add(sprintf("bytes from %d repeated", i - 1L), c(b, b[i:n]))
    } else if (op == 5L) {
      r <- heads[sample.int(nrow(heads), 1L), ]
      s <- r[["start"]]
      major <- r[["major"]]
      ai <- r[["ai"]]
      if (ai == 31L || (major == 7L && ai >= 25L)) next
      w <- if (ai < 24L) 0L else 2L^(ai - 24L)
      arg <- if (w) sum(as.integer(b[s + 1L + seq_len(w)]) * 256^rev(seq_len(w) - 1L)) else ai
      if (major == 7L) next
      new <- switch(sample(6L, 1L),
                    head_bytes(major, arg + 1),
                    head_bytes(major, max(arg - 1, 0)),
                    head_bytes(major, 0),
                    head_bytes(major, pick(edge_args)),
                    head_bytes(major, arg, pick(c(0L, 1L, 2L, 4L, 8L)[c(0L, 1L, 2L, 4L, 8L) >= (if (arg < 24) 0L else if (arg < 256) 1L else if (arg < 65536) 2L else if (arg < 2^32) 4L else 8L)])),
                    if (major %in% 2:5) as.raw(major * 32 + 31) else head_bytes(major, arg + 1))
      if (major == 6L && chance(0.5)) new <- head_bytes(6, pick(c(0:5, 21:37, 40, 64:87, 100, 256, 258, 1004, 1040, 55799)))
      x <- c(b[seq_len(s)], new, b[-seq_len(s + 1L + w)])
      add(sprintf("head at %d rewritten as %s", s, raw_hex(new)), x)
    }
  }
  out
}

# ---------------------------------------------------------------------------
# R values for the encoder, as source text run in the worker (so the
# package's constructors are the worker's own).

value_sources <- function(n) {
  fixed <- c(
    'c(0, 23, 24, 255, 256, 65535, 65536, 2^32 - 1, 2^32, 2^53, 2^53 + 2, 2^63, 2^64, -2^64, -2^63, -24, -25)',
    'c(NaN, Inf, -Inf, -0, NA, 0.5, 1e300, 5e-324, 65504, 1/3, 3.4028234663852886e38)',
    'c(1L, NA, -2147483647L)', 'c(TRUE, NA, FALSE)', 'c("a", NA, "\\u00e9", "")',
    'c(a = 1, b = 2)', 'c(b = 1, a = 2, aa = 3)', 'list(1, "a", NULL, list(x = 1, y = list()))',
    'I(1)', 'I("a")', 'factor(c("x", NA, "y"))', 'as.Date(c("2020-01-01", NA, "1969-12-31"))',
    'as.Date(c(-1e7, 3e6))', 'as.Date(2.5)', 'as.Date(Inf)',
    'as.POSIXct(c(0, 1.5, NA, -1e10, 1e12), origin = "1970-01-01", tz = "UTC")',
    'as.POSIXct(c(0, Inf), origin = "1970-01-01", tz = "Europe/Paris")',
    'as.POSIXlt("2020-01-01", tz = "UTC")', 'as.difftime(5, units = "mins")',
    'as.difftime(5, units = "weeks")', 'table(c("a", "b", "a"))', 'table(c(1, 2), c(3, 3))',
    'ts(1:5)', 'numeric_version("1.2.3")', 'matrix(1:6, 2)', 'matrix(c(1.5, 2, 3, 4), 2, dimnames = list(c("r1", "r2"), NULL))',
    'array(1:24, c(2, 3, 4))', 'array(c(0.5, NA, NaN, 1), c(2, 1, 2))', 'matrix(list(1, "a", 2, "b"), 2)',
    'structure(c(0, 1, 2^-1074), class = "integer64")',
    'structure(readBin(as.raw(c(0, 0, 0, 0, 0, 0, 0, 128, 255, 255, 255, 255, 255, 255, 255, 127, 1, 0, 0, 0, 1, 0, 0, 0)), "double", 3, endian = "little"), class = "integer64")',
    'data.frame(a = 1:3, b = c(1.5, NA, 3), c = c("x", NA, "z"), d = c(TRUE, FALSE, NA), stringsAsFactors = FALSE)',
    'data.frame(when = as.Date(c("2020-01-01", NA)), at = as.POSIXct(c(1, NA), origin = "1970-01-01", tz = "UTC"), f = factor(c("u", "v")))',
    'data.frame(a = integer(0), b = character(0))', 'data.frame()',
    'structure(list(a = 1:2, a = 3:4), class = "data.frame", row.names = c(NA, -2L))',
    'local({ d <- data.frame(id = 1:2); d$l <- list(1, list(z = 2)); d })',
    'local({ d <- data.frame(id = 1:2); d$m <- matrix(1:4, 2); d })',
    'data.frame(z = 1:2, a = c(2^40, 2^53), b = c(-0, NaN))',
    'data.frame(i64 = structure(c(2^-1070, 0), class = "integer64"), x = c("a", "b"))',
    'cbor_map(list(1L, "a", 2.5, TRUE), list(1, 2, 3, 4))', 'cbor_map(list(1L, 1L), list(1, 2))',
    'cbor_map(list("b", "a", "aa"), list(1, 2, 3))',
    'cbor_tag(1000, list(1, 2))', 'cbor_tag(2^53, "x")', 'cbor_tag(24, as.raw(c(0x01)))',
    'cbor_simple(c(16, 255))', 'cbor_simple(24)', 'cbor_bigint(c("18446744073709551616", "-18446744073709551617", "5"))',
    'cbor_uuid("123e4567-e89b-12d3-a456-426614174000")', 'cbor_decimal("1.50")', 'cbor_undefined(2)',
    'cbor_embedded(as.raw(c(0x82, 0x01, 0x02)))',
    'structure(list(1, 2), class = "diff_ok")', 'structure(list(1, 2), class = "diff_plain")',
    'structure(list(1, 2), class = "diff_own")', 'list(a = 1, b = structure(1, class = "diff_own"))',
    '1i', 'function(x) x', 'globalenv()', 'quote(a + b)', 'y ~ x', 'list(1, 2i)',
    'list(a = 1, 2)', 'setNames(list(1, 2), c("a", NA))', 'list(a = 1, a = 2)', 'c(a = 1, a = 2)',
    'local({ v <- 1; for (i in 1:300) v <- list(v); v })', 'list(list(list(list(list(1)))))',
    'rep(c("repeated", "strings", "repeated"), 20)', 'list(list(name = "x", name2 = "x"), list(name = "x"))',
    'raw(0)', 'as.raw(0:255)', 'NULL', 'list()', 'setNames(list(), character(0))', 'character(0)',
    'seq(-2^31 + 1, 2^31 - 1, length.out = 50)', '(1:300) * 2^20', 'as.integer(c(0:30, 250:260, 65530:65540))',
    # NaN payloads, signed zeros, the edges of each float width
    'readBin(as.raw(c(1, 0, 0, 0, 0, 0, 248, 127, 0, 0, 0, 0, 0, 0, 248, 255, 0, 0, 0, 0, 1, 0, 240, 127, 162, 7, 0, 0, 0, 0, 240, 127)), "double", 4)',
    'readBin(as.raw(c(0, 0, 0, 0, 0, 0, 248, 127, 0, 0, 0, 32, 0, 0, 248, 127, 0, 0, 0, 0, 0, 192, 255, 127)), "double", 3)',
    'c(-0, 0, -0, NA, NaN, -NaN)', 'c(65504, 65505, 65519, 65520, 2^-24, 2^-25, 2^-14, 6.1e-5, 2^-149, 2^-150, 2^-126)',
    'c(3.4028234663852886e38, 3.4028235677973366e38, 1.7976931348623157e308, -1.7976931348623157e308, 2.2250738585072014e-308, 4.9406564584124654e-324)',
    'c(2^31 - 1, -2^31, 2^31, 2^32, 2^53 - 1, 2^53, 2^53 + 1, 2^63 - 1024, 2^64 - 2048, -2^64, 1e19, -1e19)',
    'c(0.1, 0.2, 0.30000000000000004, 1/3, pi, exp(1), 1e-5, 123456789.125)',
    'rep(c(1.5, NA, -0, 2.25), 300)', 'c(1L, NA, .Machine$integer.max, -.Machine$integer.max, 0L, 23L, 24L, 255L, 256L, 65536L)',
    '{ set.seed(5); sample(0:99, 2000, TRUE) }', '{ set.seed(6); runif(2000) }', 'c(NA, NA, NA)', 'NA', 'NA_real_', 'NA_character_', 'NA_integer_',
    # integer64 of bit64, when it is installed
    'if (requireNamespace("bit64", quietly = TRUE)) bit64::as.integer64(c("9223372036854775807", NA, "-9223372036854775807", "0", "4294967296", "-1")) else NULL',
    'if (requireNamespace("bit64", quietly = TRUE)) data.frame(id = bit64::as.integer64(c(1, 2^40, NA)), x = 1:3) else NULL',
    'if (requireNamespace("bit64", quietly = TRUE)) list(a = bit64::as.integer64(5), b = bit64::integer64(0)) else NULL',
    # lists and vectors with attributes
    'structure(list(1, "a"), foo = "bar")', 'structure(1:3, myattr = list(1, 2))', 'structure(c(x = 1.5), units = "m")',
    'structure(list(a = 1), class = "unknown_class")', 'structure(list(a = 1, b = list(c = 2)), names = c("a", "b"), extra = TRUE)',
    'list(a = structure(1:2, dim = 2L), b = structure(list(), names = character(0)))',
    'data.frame(a = I(list(1, 2)))', 'data.frame(x = 1:2, row.names = c("r1", "r2"))', 'data.frame(d = as.Date(c(NA, NA)))',
    'local({ d <- data.frame(a = 1:3); attr(d, "note") <- "x"; d })', 'list(x = NULL, y = list(NULL))'
  )
  gen <- vapply(seq_len(n), function(i) gen_value_source(), "")
  c(fixed, gen)
}

gen_value_source <- function() {
  nrow <- pick(c(0, 1, 3, 17))
  cols <- sample(c("a = %s", "b = %s", "c = %s", "zz = %s", "\u00e9 = %s", "id = %s"), sample(1:4, 1L))
  vec <- function(m) {
    switch(sample(9L, 1L),
           sprintf("sample(c(-1e6, 0, 1, 23, 24, 255, 256, 65535, 65536, NA), %d, TRUE)", m),
           sprintf("sample(c(1.5, -0, NaN, Inf, 2^53, 2^64, 1e-300, NA), %d, TRUE)", m),
           sprintf("sample(c(1L, NA, 100000L, -5L), %d, TRUE)", m),
           sprintf("sample(c(\"a\", \"bb\", NA, \"\\u00e9\"), %d, TRUE)", m),
           sprintf("sample(c(TRUE, FALSE, NA), %d, TRUE)", m),
           sprintf("as.Date(sample(c(0, 18000, -800000, NA, 3000000), %d, TRUE))", m),
           sprintf("as.POSIXct(sample(c(0, 1.25, NA, 1e9), %d, TRUE), origin = \"1970-01-01\", tz = \"UTC\")", m),
           sprintf("structure(sample(c(0, 2^-1070, 5e-324, NA), %d, TRUE), class = \"integer64\")", m),
           sprintf("factor(sample(c(\"p\", \"q\", NA), %d, TRUE))", m))
  }
  body <- paste(vapply(unique(sub(" = %s", "", cols)), function(c) sprintf("`%s` = %s", c, vec(nrow)), ""), collapse = ", ")
  k <- sample(4L, 1L)
  seedtxt <- sprintf("set.seed(%d); ", sample.int(1e6, 1L))
  paste0("{ ", seedtxt, switch(k,
         sprintf("data.frame(%s, stringsAsFactors = FALSE, check.names = FALSE)", body),
         sprintf("list(%s)", body),
         sprintf("list(rows = data.frame(%s, check.names = FALSE), n = %d)", body, nrow),
         vec(pick(c(1, 2, 24, 300)))), " }")
}

# Hex text of the tests: every string literal of the R tests made of hex
# digits and spaces (the h() cases and the tables of hex strings), and the
# hex tables of the native tests, where "ff*8" repeats a byte.
test_fixtures <- function() {
  out <- list()
  add <- function(origin, bytes) out[[length(out) + 1L]] <<- list(origin = origin, bytes = bytes)
  for (f in list.files("tests/testthat", pattern = "\\.R$", full.names = TRUE)) {
    src <- paste(readLines(f, warn = FALSE), collapse = "\n")
    for (lit in regmatches(src, gregexpr('"[0-9a-fA-F ]+"', src))[[1]]) {
      digits <- gsub("[^0-9a-fA-F]", "", lit)
      if (nchar(digits) %% 2L == 0L) add(paste0("fixture ", basename(f)), hex_raw(digits))
    }
  }
  token <- "[0-9a-fA-F]{2}(\\*[0-9]+)?"
  for (f in list.files("native-tests", pattern = "\\.cpp$", full.names = TRUE)) {
    src <- paste(readLines(f, warn = FALSE), collapse = "\n")
    lits <- regmatches(src, gregexpr(sprintf('"%s( +%s)*"', token, token), src))[[1]]
    for (lit in lits) {
      parts <- strsplit(gsub('"', "", lit), " +")[[1]]
      bytes <- unlist(lapply(parts, function(p) {
        rep <- if (grepl("*", p, fixed = TRUE)) as.integer(sub(".*\\*", "", p)) else 1L
        rep(hex_raw(substr(p, 1L, 2L)), rep)
      }))
      add(paste0("native fixture ", basename(f)), bytes)
    }
  }
  out
}

# Cuts of each document at `k` offsets: spread over the whole, and just
# before and after the ends of its first items. Held as a file and a length
# (the worker reads them), as the documents are large.
document_cuts <- function(path, k) {
  size <- file.size(path)
  at <- sort(unique(c(1:40, round(seq(41, size - 1, length.out = k)), size - 1L, size - 2L, size - 9L)))
  at <- at[at >= 1L & at < size]
  lapply(at, function(n) list(origin = sprintf("first %d bytes of %s", n, basename(path)),
                              file = path, len = n, big = TRUE))
}

# Records whose key sets repeat: every row the same keys in the same order
# for a while (the case a reader can prove once and reuse), then in another
# order, with another key, a key missing, a key of other bytes but the same
# text (a longer head, or in chunks), or a column of another kind. Dates of
# one kind per column (tags 1004, 100, 1 and 0), now and then invalid.
typed_cell <- function(kind) {
  if (chance(0.06)) return(u8(0xf6))
  switch(kind,
         int = gen_int(sample(0:2, 1L), sample(0:1, 1L, prob = c(0.8, 0.2))),
         int_wide = gen_int(sample(0:4, 1L), 0),
         dbl = c(u8(0xfb), writeBin(rnorm(1) * 100, raw(), size = 8, endian = "big")),
         mixnum = if (chance(0.5)) gen_int(sample(0:2, 1L), 0) else c(u8(0xfa), writeBin(round(rnorm(1) * 8) / 4, raw(), size = 4, endian = "big")),
         txt = text_item(pick(words)),
         lgl = pick(list(u8(0xf4), u8(0xf5))),
         d1004 = c(head_bytes(6, 1004), text_item(sprintf("%04d-%02d-%02d", sample(c(1, 1969, 1970, 2000:2030, 9999), 1L),
                                                          sample(1:12, 1L), sample(1:28, 1L)))),
         d100 = c(head_bytes(6, 100), gen_int(sample(0:2, 1L), sample(0:1, 1L))),
         t1 = c(head_bytes(6, 1), if (chance(0.8)) gen_int(sample(0:4, 1L), 0)
                                  else c(u8(0xfb), writeBin(runif(1) * 2e9, raw(), size = 8, endian = "big"))),
         t0 = c(head_bytes(6, 0), text_item(pick(c("2013-03-21T20:04:00Z", "2013-03-21T20:04:00.5+01:00",
                                                   "1970-01-01T00:00:00Z", "2000-02-29T23:59:59-00:30")))),
         nest = pick(list(c(u8(0xa2), text_item("x"), gen_int(0), text_item("y"), text_item(pick(words))),
                          c(u8(0x83), gen_int(0), gen_int(1), gen_int(0)),
                          c(u8(0x82), u8(0xa1), text_item("k"), u8(0xf5), u8(0xa1), text_item("k"), u8(0xf4)))),
         na = u8(0xf6),
         undef = u8(0xf7))
}

# Cells that make a table fail to decode, or to validate under some option.
bad_cells <- list(
  bad_date = c(head_bytes(6, 1004), text_item("2020-02-30")), bad_time = c(head_bytes(6, 0), text_item("2013-13-21T20:04:00Z")),
  short_date = c(head_bytes(6, 1004), text_item("2020-1-01")), bad_utf8 = u8(0x62, 0xc3, 0x28),
  dup_map = c(u8(0xa2), text_item("x"), u8(0x01), text_item("x"), u8(0x02)), reserved = u8(0x1c),
  simple = u8(0xf8, 0x10), long_head = u8(0x18, 0x05), big = c(u8(0x1b), hex_raw("ffffffffffffffff")),
  bignum = c(u8(0xc2, 0x49, 0x01), as.raw(rep(0, 8))), tag_text = c(head_bytes(6, 1), text_item("x")))

record_table <- function() {
  nrow <- pick(c(1, 2, 3, 5, 20, 64, 200))
  ncol <- sample(1:7, 1L)
  names <- sample(c(words[nzchar(words)], letters), ncol)
  kinds <- c("int", "int_wide", "dbl", "mixnum", "txt", "lgl", "d1004", "d100", "t1", "t0", "nest", "na")
  types <- sample(kinds, ncol, TRUE)
  order <- seq_len(ncol)
  events <- sort(sample.int(nrow, min(nrow, sample(0:3, 1L))))
  # one faulty cell in one table of five
  bad_row <- if (chance(0.2)) sample.int(nrow, 1L) else 0L
  bad_col <- sample.int(ncol, 1L)
  rows <- vector("list", nrow)
  for (r in seq_len(nrow)) {
    cols <- order
    odd <- integer(0)
    for (e in events[events == r]) {
      switch(sample(6L, 1L),
             order <- sample(order),                                       # from here, another order
             cols <- order[-sample.int(length(order), 1L)],                # this row misses a key
             cols <- c(order, NA),                                         # this row has one more
             odd <- sample.int(ncol, 1L),                                  # same text, other bytes
             types[sample.int(ncol, 1L)] <- sample(kinds, 1L),             # a column changes kind
             { types[sample.int(ncol, 1L)] <- "undef" })
    }
    pairs <- lapply(cols, function(j) {
      if (is.na(j)) return(c(text_item("extra"), gen_int(0)))
      if (r == bad_row && j == bad_col) return(c(text_item(names[j]), pick(bad_cells)))
      key <- if (j %in% odd) {
        p <- charToRaw(enc2utf8(names[j]))
        if (chance(0.5)) c(head_bytes(3, length(p), 8L), p) else c(u8(0x7f), head_bytes(3, length(p)), p, u8(0xff))
      } else text_item(names[j])
      c(key, typed_cell(types[j]))
    })
    rows[[r]] <- c(head_bytes(5, length(pairs)), unlist(pairs))
  }
  rows
}

# CBOR sequences of records (and of other items now and then), written as
# files in `dir` for the stream readers, some cut short or with a bad item.
sequence_inputs <- function(dir, n) {
  dir.create(file.path(dir, "seq"), recursive = TRUE, showWarnings = FALSE)
  lapply(seq_len(n), function(i) {
    rows <- if (chance(0.85)) record_table() else replicate(sample(1:30, 1L), gen_item(1L), simplify = FALSE)
    bytes <- unlist(rows)
    what <- "records"
    if (chance(0.15) && length(bytes) > 1L) {
      bytes <- bytes[seq_len(sample.int(length(bytes) - 1L, 1L))]
      what <- "records, cut"
    } else if (chance(0.1)) {
      at <- sample.int(length(rows), 1L)
      rows[[at]] <- pick(list(u8(0xff), u8(0x1c), u8(0x61), c(u8(0xa1), text_item("a")), u8(0x62, 0xc3, 0x28)))
      bytes <- unlist(rows)
      what <- sprintf("records, item %d bad", at)
    }
    file <- sprintf("seq/%05d.cbors", i)
    writeBin(bytes, file.path(dir, file))
    list(origin = sprintf("sequence %d (%s, %d bytes)", i, what, length(bytes)), stream = file)
  })
}

# Notation texts for the notation parser: written forms and broken ones.
notation_texts <- function() {
  good <- c('[1, 2, 3]', '{"a": 1, "b": [true, false, null, undefined]}', "h'0102'", "h''",
            '(_ h\'01\', h\'02\')', '(_ "ab", "c")', '[_ 1, [2]]', '{_ "a": 1}', '1(1363896240)',
            '1004("2020-01-02")', '1.5', '-0.0', 'NaN', 'Infinity', '-Infinity', '1.5_1', '1.5_2', '1.5_3',
            '0x10', '-1', '18446744073709551615', '-18446744073709551616', 'simple(16)', 'simple(255)',
            '24(<<1, 2>>)', "b64'AQI'", "b32'AEBA'", "h'01 02' ", '"\\u00e9\\n"', '"\u00e9t\u00e9"',
            '1_0', '23_1', '[1, 2]_0', "<<1>>", '{1: 2, 1: 3}', '2(h\'0100000000000000000000\')',
            '1e300', '5e-324', '0.1', '65504.0', '3.4028234663852886e+38', 'f9:7e01', '[]', '{}', '""',
            '1, 2, 3', '[1, [2, [3, [4, [5]]]]]', "'text'", '1.0e3', '-1.5e-7')
  bad <- c('[1, 2', '{"a" 1}', "h'0'", "h'zz'", '"unterminated', '1(', '[1,, 2]', 'simple(24)',
           'simple(256)', '18446744073709551616', '1.5_9', '{_ "a": 1', 'bogus', '0x', '--1', '<<',
           '[1] [2]', '{1: }', '"\\ud800"', "b64'@@'", '')
  c(good, bad)
}

notation_inputs <- function(k) {
  texts <- notation_texts()
  out <- lapply(texts, function(t) list(origin = "notation", text = t))
  for (t in texts[nzchar(texts)]) for (j in seq_len(k)) {
    ch <- strsplit(t, "")[[1]]
    i <- sample.int(length(ch), 1L)
    m <- switch(sample(3L, 1L), ch[-i], append(ch, pick(c("[", "]", "{", ",", "'", '"', "_", "0", "(", ")", " ", ":")), i),
                { ch[i] <- pick(c("9", "]", "x", "\\", "-")); ch })
    out[[length(out) + 1L]] <- list(origin = "notation, mutated", text = paste(m, collapse = ""))
  }
  out[!duplicated(vapply(out, `[[`, "", "text"))]
}

build_inputs <- function(n, nmut, data_dir, out) {
  base <- list()
  add <- function(origin, bytes) base[[length(base) + 1L]] <<- list(origin = origin, bytes = bytes)
  for (f in list.files("fuzz/seeds", full.names = TRUE)) add(paste("fuzz seed", basename(f)), readBin(f, "raw", file.size(f)))
  base <- c(base, test_fixtures())
  docs <- list()
  # (the notation and annotation of a whole document are left to the
  # elements and the cuts of the first bytes: they take long)
  slow <- c("g_default", "g_seq", "g_ext", "a_default", "a_seq", "a_ext", "p_roundtrip")
  if (!nzchar(data_dir) || !dir.exists(data_dir)) {
    message(sprintf("no documents: %s not found (give data=DIR or set VEXLIN_DATA)", data_dir))
  } else {
    for (f in normalizePath(list.files(data_dir, pattern = "\\.cbor$", full.names = TRUE))) {
      b <- readBin(f, "raw", file.size(f))
      docs[[length(docs) + 1L]] <- list(origin = paste("document", basename(f)), bytes = b, big = TRUE,
                                        file = f, skip = slow)
      cuts <- document_cuts(f, 60L)
      docs <- c(docs, lapply(cuts, function(cut) {
        cut$skip <- if (cut$len > 4096L) slow
        cut
      }))
      els <- elements(b, 4096L)
      if (length(els) > 150L) els <- els[sort(sample.int(length(els), 150L))]
      for (e in els) add(paste("element of", basename(f)), e)
    }
  }
  # tags with a handler in d_handlers: 1 and 1000 return, 6 fails, 7 raises a
  # cbor_error of its own
  for (hx in c("c701", "c601", "c11a514b67b0", "d903e8820102", "8382c70102c601", "a16161c7f6",
               "82a16161c601a16161c602", "c7c601", "9f01c701ff", "c801",
               "8301c80102", "a16161c8f6"))
    add("handler case", hex_raw(hx))
  runs <- run_cases()   # mutants already: not mutated further
  for (i in seq_len(n)) add(sprintf("generated %d", i), gen_item())
  for (i in seq_len(n)) add(sprintf("records %d", i), { r <- record_table(); c(head_bytes(4, length(r)), unlist(r)) })
  for (i in seq_len(max(20L, n %/% 4L))) add(sprintf("table %d", i), gen_table())
  keep <- !duplicated(vapply(base, function(x) raw_hex(x$bytes), ""))
  base <- base[keep]
  muts <- list()
  for (b in base) {
    if (length(b$bytes) == 0L || length(b$bytes) > 65536L) next
    for (m in mutate(b$bytes, nmut)) {
      muts[[length(muts) + 1L]] <- list(origin = paste0(b$origin, ", ", m$label), bytes = m$bytes,
                                        from = raw_hex(b$bytes))
    }
  }
  all <- c(docs, base, runs, muts)
  hexes <- vapply(all, function(x) if (isTRUE(x$big)) x$origin else raw_hex(x$bytes), "")
  all <- all[!duplicated(hexes)]
  streams <- sequence_inputs(out, max(1L, n %/% 2L))
  notes <- notation_inputs(max(1L, nmut %/% 2L))
  list(bytes = c(all, streams, notes), nbase = length(base), nruns = length(runs),
       nmut = sum(!duplicated(hexes)[-seq_along(c(docs, base, runs))]), ndocs = length(docs),
       nstreams = length(streams), nnotes = length(notes))
}


# Builds the inputs and saves them in `out` for the workers; returns them.
write_inputs <- function(out, n, seed, nmut, data_dir, chunk) {
  t0 <- Sys.time()
  set.seed(seed)
  built <- build_inputs(n, nmut, data_dir, out)
  values <- value_sources(max(1L, n %/% 4L))
  inputs <- c(built$bytes, lapply(values, function(s) list(origin = "generated R value", expr = s)))
  saveRDS(inputs, file.path(out, "inputs.rds"))
  saveRDS(chunk, file.path(out, "chunk.rds"))
  cat(sprintf(paste("inputs: %d documents whole and cut, %d base items (fuzz seeds, test literals, document",
                    "elements, %d generated items and %d generated record arrays), %d runs with defects, %d mutants,",
                    "%d sequence files, %d notation texts, %d R values; %.0f s to build\n"),
              built$ndocs, built$nbase, n, n, built$nruns, built$nmut, built$nstreams, built$nnotes,
              length(values), as.numeric(Sys.time() - t0, units = "secs")))
  inputs
}
