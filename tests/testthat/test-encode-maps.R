# Maps in deterministic key order, cbor_map objects and data frames.

# The bytes of a map built in R: keys (complete encodings) sorted bytewise,
# each followed by its value's encoding.
expected_map <- function(keys, values) {
  hex <- vapply(keys, function(k) paste(format(k), collapse = ""), "")
  o <- order(hex, method = "radix")
  n <- length(keys)
  head <- if (n < 24) as.raw(0xa0 + n) else if (n < 256) as.raw(c(0xb8, n)) else
    as.raw(c(0xb9, n %/% 256, n %% 256))
  c(head, unlist(lapply(o, function(i) c(keys[[i]], values[[i]]))))
}

test_that("map keys are ordered by their encodings", {
  expect_identical(cbor_encode(list(b = 1, a = 2)), h("a2 61 61 02 61 62 01"))
  expect_identical(cbor_encode(list(aa = 1, b = 2)), h("a2 61 62 02 62 61 61 01"))
  expect_identical(cbor_encode(list(a = 1L, b = c(2L, 3L))), h("a2 61 61 01 61 62 82 02 03"))
  expect_identical(cbor_encode(setNames(list(1L, 2L, 3L), c("\u00e9", "z", "ab"))),
                   h("a3 61 7a 02 62 61 62 03 62 c3 a9 01"))
  expect_identical(cbor_encode(setNames(list(1L), strrep("k", 30))),
                   c(h("a1 78 1e"), charToRaw(strrep("k", 30)), h("01")))
})

test_that("many names are sorted like their encoded keys", {
  set.seed(8)
  words <- unique(replicate(600, paste(sample(c(letters, "\u00e9", "\u4e2d"),
                                              sample(1:30, 1), replace = TRUE), collapse = "")))
  values <- seq_along(words) %% 24L
  out <- cbor_encode(as.list(setNames(values, words)))
  keys <- lapply(words, function(w) cbor_encode(w))
  expect_identical(out, expected_map(keys, lapply(values, cbor_encode)))
  # a named atomic vector takes the same path with element writers
  expect_identical(cbor_encode(setNames(values, words)), out)
})

test_that("keys already in order are written as they come", {
  nm <- sprintf("k%04d", 1:3000)
  out <- cbor_encode(as.list(setNames(rep(0L, 3000), nm)))
  expect_identical(out[1:3], h("b9 0b b8"))
  expect_identical(out[4:9], c(h("65"), charToRaw("k0001")))
  expect_identical(length(out), 3L + 3000L * 7L)
})

test_that("duplicate keys are refused", {
  dup <- "two map keys encode identically"
  expect_fault(cbor_encode(list(a = 1, a = 2)), "VX_ERR_DUPLICATE_KEY", dup)
  expect_fault(cbor_encode(c(x = 1, y = 2, x = 3)), "VX_ERR_DUPLICATE_KEY", dup)
  expect_fault(cbor_encode(cbor_map(list(1L, 1.0), list("a", "b"))), "VX_ERR_DUPLICATE_KEY", dup)
  expect_fault(cbor_encode(cbor_map(list("a", factor("a")), list(1, 2))), "VX_ERR_DUPLICATE_KEY", dup)
  expect_fault(cbor_encode(list(x = list(q = 1, q = 2))), "VX_ERR_DUPLICATE_KEY", dup)
  nfc <- "\u00e9"
  latin1 <- iconv(nfc, "UTF-8", "latin1")
  expect_identical(Encoding(latin1), "latin1")
  expect_fault(cbor_encode(setNames(list(1, 2), c(nfc, latin1))), "VX_ERR_DUPLICATE_KEY", dup)
})

test_that("names must be present, non-empty and have a text encoding", {
  names_fault <- "names must be all present and non-empty, or absent"
  expect_fault(cbor_encode(setNames(list(1, 2), c("a", ""))), "VX_ERR_INVALID_VALUE", names_fault)
  expect_fault(cbor_encode(setNames(list(1, 2), c(NA, "b"))), "VX_ERR_INVALID_VALUE", names_fault)
  bytes <- "k\xff"
  Encoding(bytes) <- "bytes"
  expect_fault(cbor_encode(setNames(list(1), bytes)), "VX_ERR_INVALID_VALUE",
               "a string marked as \"bytes\" has no text encoding")
  bad <- "k\xff"
  Encoding(bad) <- "UTF-8"
  expect_fault(cbor_encode(setNames(list(1, 2), c("a", bad))), "VX_ERR_INVALID_VALUE",
               "a name is not valid UTF-8")
  latin1 <- "caf\xe9"
  Encoding(latin1) <- "latin1"
  expect_identical(cbor_encode(setNames(list(1L), latin1)), h("a1 65 63 61 66 c3 a9 01"))
})

test_that("empty maps", {
  expect_identical(cbor_encode(setNames(list(), character(0))), h("a0"))
  expect_identical(cbor_encode(cbor_map()), h("a0"))
  expect_identical(cbor_encode(list(setNames(list(), character(0)), 1L)), h("82 a0 01"))
})

test_that("cbor_map keys may be any value and are ordered by their encodings", {
  expect_identical(cbor_encode(cbor_map(list(10L, "a"), list(1L, 2L))), h("a2 0a 01 61 61 02"))
  expect_identical(cbor_encode(cbor_map(list("a", 10L), list(2L, 1L))), h("a2 0a 01 61 61 02"))
  expect_identical(cbor_encode(cbor_map(list("a"), list(1L)), unbox_scalars = FALSE),
                   h("a1 81 61 61 81 01"))
  keys <- list(-1L, 0L, 24L, 256L, -25L, "", "b", "aa", as.raw(0), raw(0), TRUE, FALSE, NULL,
               0.5, -0.5, list(), list(1L), c(a = 1L), cbor_tag(99, 1L), 2^40, -2^40,
               cbor_simple(99), I(c(1L, 2L)), as.Date("2020-01-01"), cbor_bigint("18446744073709551616"))
  keys <- keys[!duplicated(lapply(keys, cbor_encode))]
  values <- as.list(seq_along(keys) %% 20L)
  out <- cbor_encode(cbor_map(keys, values))
  expect_identical(out, expected_map(lapply(keys, cbor_encode), lapply(values, cbor_encode)))
})

test_that("cbor_map needs two lists of equal length", {
  detail <- "a cbor_map needs keys and values lists of equal length"
  expect_fault(cbor_encode(structure(list(list(1), list()), class = "cbor_map")),
               "VX_ERR_INVALID_VALUE", detail)
  expect_fault(cbor_encode(structure(list(1:2, list(1, 2)), class = "cbor_map")),
               "VX_ERR_INVALID_VALUE", detail)
  expect_fault(cbor_encode(structure(list(list(1), "a"), class = "cbor_map")),
               "VX_ERR_INVALID_VALUE", detail)
})

test_that("map keys are encoded like any other value, faults included", {
  as_cbor.vx_test_key <- function(x, ...) paste0("k", unclass(x))
  k <- structure(7L, class = "vx_test_key")
  expect_identical(cbor_encode(cbor_map(list(k), list(TRUE))), h("a1 62 6b 37 f5"))
  expect_fault(cbor_encode(cbor_map(list(1i), list(1))), "VX_ERR_UNSUPPORTED_TYPE",
               "complex numbers have no CBOR form")
  e <- expect_error(cbor_encode(cbor_map(list(list(list(1))), list(1)), max_depth = 2),
                    class = "cbor_error")
  expect_identical(e$status, "VX_ERR_DEPTH_LIMIT")
  expect_identical(cbor_encode(cbor_map(list(list(1L)), list(1L)), max_depth = 2), h("a1 81 01 01"))
})

test_that("maps inside maps, in keys and in values, each keep their own order", {
  inner <- list(z = 1L, y = 2L)
  x <- list(q = inner, p = list(inner, inner))
  expect_identical(cbor_encode(x),
                   h("a2 61 70 82 a2 61 79 02 61 7a 01 a2 61 79 02 61 7a 01 61 71 a2 61 79 02 61 7a 01"))
  m <- cbor_map(list(inner, list(b = 1L)), list(inner, 0L))
  expect_identical(cbor_encode(m), h("a2 a1 61 62 01 00 a2 61 79 02 61 7a 01 a2 61 79 02 61 7a 01"))
})

test_that("a long list of small records", {
  recs <- lapply(1:3000, function(i) list(id = i, name = "r", ok = i %% 2L == 0L))
  out <- cbor_encode(recs)
  one <- function(i) c(h("a3 62 69 64"), cbor_encode(i), h("62 6f 6b"),
                       if (i %% 2L == 0L) h("f5") else h("f4"), h("64 6e 61 6d 65 61 72"))
  expect_identical(out[1:3], h("99 0b b8"))
  expect_identical(out, c(h("99 0b b8"), unlist(lapply(1:3000, one))))
})

test_that("the depth of maps is measured like arrays", {
  expect_identical(cbor_encode(list(a = 1L, b = "x"), max_depth = 1), h("a2 61 61 01 61 62 61 78"))
  expect_fault(cbor_encode(list(list(a = 1)), max_depth = 1), "VX_ERR_DEPTH_LIMIT")
  expect_fault(cbor_encode(list(c(a = 1)), max_depth = 1), "VX_ERR_DEPTH_LIMIT")
})

test_that("data frames are arrays of row maps in key order", {
  df <- data.frame(y = 1:2, x = c("a", "b"))
  expect_identical(cbor_encode(df), h("82 a2 61 78 61 61 61 79 01 a2 61 78 61 62 61 79 02"))
  rownames(df) <- c("first", "second")
  expect_warning(b <- cbor_encode(df), "row names of a data frame are not written")
  expect_identical(b, h("82 a2 61 78 61 61 61 79 01 a2 61 78 61 62 61 79 02"))
  expect_identical(cbor_encode(data.frame(row.names = 1:3)), h("83 a0 a0 a0"))
  expect_identical(cbor_encode(data.frame(a = integer(0), b = character(0))), h("80"))
  expect_identical(cbor_encode(data.frame()), h("80"))
  one <- data.frame(v = 5L)
  expect_identical(cbor_encode(one, unbox_scalars = FALSE), h("81 a1 61 76 05"))
})

test_that("data frame cells use the element writers of their columns", {
  df <- data.frame(d = as.Date(c("2020-01-01", NA)), f = factor(c("u", NA)),
                   n = c(NA, 0.5), l = c(TRUE, NA), t = .POSIXct(c(0, NA), tz = "UTC"))
  df$b <- cbor_bigint(c("18446744073709551616", "1"))
  df$s <- cbor_simple(c(1, 2))
  expect_identical(cbor_encode(df), c(
    h("82 a7 61 62 c2 49 01 00 00 00 00 00 00 00 00 61 64 d9 03 ec 6a"), charToRaw("2020-01-01"),
    h("61 66 61 75 61 6c f5 61 6e f6 61 73 e1 61 74 c1 00"),
    h("a7 61 62 01 61 64 f6 61 66 f6 61 6c f6 61 6e f9 38 00 61 73 e2 61 74 f6")))
})

test_that("list columns hold any value per cell", {
  df <- data.frame(id = 1:2)
  df$blob <- list(as.raw(1:2), raw(0))
  df$any <- list(list(k = 1L), NULL)
  expect_identical(cbor_encode(df),
                   h("82 a3 62 69 64 01 63 61 6e 79 a1 61 6b 01 64 62 6c 6f 62 42 01 02",
                     "a3 62 69 64 02 63 61 6e 79 f6 64 62 6c 6f 62 40"))
  expect_fault(cbor_encode(df, max_depth = 2), "VX_ERR_DEPTH_LIMIT")
  expect_length(cbor_encode(df, max_depth = 3), 38L)
  expect_fault(cbor_encode(data.frame(a = 1), max_depth = 1), "VX_ERR_DEPTH_LIMIT")
  expect_identical(cbor_encode(data.frame(a = integer(0)), max_depth = 1), h("80"))
})

test_that("data frame columns are offered to as_cbor()", {
  as_cbor.vx_test_money <- function(x, ...) sprintf("%.2f EUR", unclass(x))
  as_cbor.vx_test_nothing <- function(x, ...) NULL
  df <- data.frame(id = 1:2)
  df$price <- structure(c(1.5, 2), class = "vx_test_money")
  expect_identical(cbor_encode(df)[1:14], c(h("82 a2 62 69 64 01 65 70 72 69 63 65 68"), charToRaw("1")))
  df$price <- structure(1:2, class = "vx_test_nothing")
  expect_fault(cbor_encode(df), "VX_ERR_INVALID_VALUE",
               "as_cbor() for a data frame column must return a vector")
})

test_that("data frame columns with no cell form are refused", {
  base <- data.frame(id = 1:2)
  cases <- list(
    list(matrix(1:4, 2), "VX_ERR_UNSUPPORTED_TYPE",
         "a data frame column that is a matrix or a data frame has no CBOR form"),
    list(data.frame(u = 1:2), "VX_ERR_UNSUPPORTED_TYPE",
         "a data frame column that is a matrix or a data frame has no CBOR form"),
    list(as.raw(1:2), "VX_ERR_UNSUPPORTED_TYPE",
         "a raw data frame column has no CBOR form; use a list of raw vectors"),
    list(c(1i, 2i), "VX_ERR_UNSUPPORTED_TYPE", "complex numbers have no CBOR form"),
    list(as.POSIXlt(c("2020-01-01", "2020-01-02"), tz = "UTC"), "VX_ERR_UNSUPPORTED_TYPE",
         "POSIXlt has no CBOR form; use as.POSIXct()"),
    list(structure(c(1.5, 2.5), class = "cbor_simple"), "VX_ERR_INVALID_VALUE",
         "a cbor_simple is not an integer vector")
  )
  for (case in cases) {
    df <- base
    df[["col"]] <- case[[1]]
    expect_fault(cbor_encode(df), case[[2]], case[[3]])
  }
  short <- structure(list(a = 1:2, b = 1:3), row.names = 1:2, class = "data.frame")
  expect_fault(cbor_encode(short), "VX_ERR_INVALID_VALUE", "a data frame column is not as long as the frame")
})

test_that("data frame column names must make valid, distinct keys", {
  unnamed <- structure(list(1:2), row.names = 1:2, class = "data.frame")
  expect_fault(cbor_encode(unnamed), "VX_ERR_INVALID_VALUE", "a data frame's columns must have names")
  blank <- structure(list(1:2), names = "", row.names = 1:2, class = "data.frame")
  expect_fault(cbor_encode(blank), "VX_ERR_INVALID_VALUE",
               "names must be all present and non-empty, or absent")
  twice <- structure(list(1:2, 3:4), names = c("a", "a"), row.names = 1:2, class = "data.frame")
  expect_fault(cbor_encode(twice), "VX_ERR_DUPLICATE_KEY", "two map keys encode identically")
  bad <- "n\xff"
  Encoding(bad) <- "UTF-8"
  invalid <- structure(list(1:2), names = bad, row.names = 1:2, class = "data.frame")
  expect_fault(cbor_encode(invalid), "VX_ERR_INVALID_VALUE", "a name is not valid UTF-8")
})

test_that("a large data frame is written row by row", {
  n <- 70000L
  df <- data.frame(i = seq_len(n), s = rep(c("p", "q"), length.out = n))
  out <- cbor_encode(df)
  expect_identical(out[1:5], h("9a 00 01 11 70"))
  expect_true(cbor_validate(out, canonical = TRUE))
  last <- c(h("a2 61 69"), cbor_encode(n), h("61 73 61 71"))
  expect_identical(utils::tail(out, length(last)), last)
})

test_that("large data frames give the bytes of their rows whatever rows the first ones predict", {
  # the room for a large frame is sized from its first rows: rows alike,
  # rows that then grow beyond it, rows that then shrink far below it
  n <- 1500L
  long <- strrep("w", 150)
  cases <- list(alike = rep(long, n), growing = c(rep("a", 64), rep(long, n - 64)),
                shrinking = c(rep(long, 64), rep("a", n - 64)))
  for (nm in names(cases)) {
    df <- data.frame(s = cases[[nm]], i = seq_len(n) * 1000L)
    rows <- lapply(seq_len(n), function(r) list(i = df$i[[r]], s = df$s[[r]]))
    want <- cbor_encode(rows)
    expect_identical(cbor_encode(df), want, info = nm)
    # the same rows inside another value, and as a sequence
    expect_identical(cbor_encode(list(df, 1L)), c(h("82"), want, h("01")), info = nm)
    expect_identical(cbor_encode(df, sequence = TRUE), cbor_encode(rows, sequence = TRUE), info = nm)
  }
})

test_that("repeated strings, numbers and logicals of a long frame are written as single values", {
  latin <- "caf\xe9"
  Encoding(latin) <- "latin1"
  words <- c("a", "", NA, "\u00e9t\u00e9", latin, strrep("long", 20), paste0("w", 1:40))
  set.seed(13)
  n <- 600L
  df <- data.frame(s = sample(words, n, TRUE), i = sample(c(NA, -30:30, 1e6L), n, TRUE),
                   d = sample(c(NA, NaN, -0, 0.1, 2.5, 1e300, 7), n, TRUE),
                   l = sample(c(TRUE, FALSE, NA), n, TRUE))
  for (profile in c("core", "dcbor")) {
    cells <- lapply(df, function(col) lapply(col, cbor_encode, deterministic = profile))
    rows <- lapply(seq_len(n), function(r) {
      c(h("a4 61 64"), cells$d[[r]], h("61 69"), cells$i[[r]], h("61 6c"), cells$l[[r]],
        h("61 73"), cells$s[[r]])
    })
    expect_identical(cbor_encode(df, deterministic = profile),
                     c(h("99 02 58"), unlist(rows)), info = profile)
  }
  # a string that is not UTF-8 is refused where it first occurs
  bad <- "n\xff"
  Encoding(bad) <- "UTF-8"
  df$s[c(300, 500)] <- bad
  expect_fault(cbor_encode(df), "VX_ERR_INVALID_VALUE", "a string is not valid UTF-8")
})

test_that("sort_keys = FALSE keeps R's order of names, still refusing repeats", {
  x <- list(b = 1L, aa = 2L, a = list(z = 3L, y = 4L))
  expect_identical(cbor_encode(x, sort_keys = FALSE),
                   h("a3 61 62 01 62 61 61 02 61 61 a2 61 7a 03 61 79 04"))
  expect_identical(cbor_encode(x), h("a3 61 61 a2 61 79 04 61 7a 03 61 62 01 62 61 61 02"))
  expect_identical(cbor_decode(cbor_encode(x, sort_keys = FALSE)), x)
  expect_identical(cbor_encode(c(z = 1L, a = 2L), sort_keys = FALSE), h("a2 61 7a 01 61 61 02"))
  expect_identical(cbor_encode(cbor_map(list("b", 1L), list(1L, 2L)), sort_keys = FALSE),
                   h("a2 61 62 01 01 02"))
  # data frames: rows keep the column order, which the decoder gives back
  df <- data.frame(zeta = 1:2, alpha = c("a", "b"), mid = c(TRUE, NA))
  expect_identical(cbor_encode(df, sort_keys = FALSE)[1:9], h("82 a3 64 7a 65 74 61 01 65"))
  expect_identical(cbor_decode(cbor_encode(df, sort_keys = FALSE)), df)
  expect_identical(names(cbor_decode(cbor_encode(df))), c("mid", "zeta", "alpha"))
  expect_identical(cbor_encode(df, sequence = TRUE, sort_keys = FALSE),
                   cbor_encode(list(list(zeta = 1L, alpha = "a", mid = TRUE),
                                    list(zeta = 2L, alpha = "b", mid = NA)),
                               sequence = TRUE, sort_keys = FALSE))
  # the same key twice is refused wherever it stands
  for (keys in list(c("a", "b", "a"), c("b", "a", "a"), c("a", "a"))) {
    dup <- setNames(as.list(seq_along(keys)), keys)
    expect_fault(cbor_encode(dup, sort_keys = FALSE), "VX_ERR_DUPLICATE_KEY",
                 "two map keys encode identically")
    frame <- structure(lapply(seq_along(keys), function(i) 1L), names = keys,
                       row.names = 1L, class = "data.frame")
    expect_fault(cbor_encode(frame, sort_keys = FALSE), "VX_ERR_DUPLICATE_KEY",
                 "two map keys encode identically")
  }
  expect_fault(cbor_encode(cbor_map(list(1L, 1), list(1, 2)), sort_keys = FALSE),
               "VX_ERR_DUPLICATE_KEY", "two map keys encode identically")
  expect_error(cbor_encode(x, sort_keys = NA), "`sort_keys` must be TRUE or FALSE")
})
