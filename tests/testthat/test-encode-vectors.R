# Atomic vectors: shapes, unboxing, names, elements and classed scalars.

test_that("length-1 vectors are unboxed unless asked not to or marked AsIs", {
  expect_identical(boxed(5L), h("81 05"))
  expect_identical(cbor_encode(5L), h("05"))
  expect_identical(cbor_encode(I(5L)), h("81 05"))
  expect_identical(boxed(I(5L)), h("81 05"))
  expect_identical(cbor_encode(I("a")), h("81 61 61"))
  expect_identical(cbor_encode(TRUE), h("f5"))
  expect_identical(cbor_encode(c(1L, 2L)), h("82 01 02"))
  expect_identical(cbor_encode(character(0)), h("80"))
})

test_that("vector elements follow their type, NA becoming null", {
  expect_identical(boxed(logical(0)), h("80"))
  expect_identical(boxed(c(TRUE, NA, FALSE)), h("83 f5 f6 f4"))
  expect_identical(boxed(c(-1L, NA)), h("82 20 f6"))
  expect_identical(boxed(c(1.5, NaN, NA)), h("83 f9 3e 00 f9 7e 00 f6"))
  expect_identical(boxed(c("a", NA, "")), h("83 61 61 f6 60"))
  expect_identical(boxed(c(3, -3, 1e10)), h("83 03 22 1b 00 00 00 02 54 0b e4 00"))
  n <- 70000L
  out <- boxed(rep(7L, n))
  expect_identical(out, c(h("9a 00 01 11 70"), rep(as.raw(7), n)))
})

test_that("long vectors are written element for element as their scalars are", {
  # values of every width, in runs long enough to cross the writer's blocks
  d <- c(0, -0, NA, NaN, Inf, -Inf, 23, 24, -25, 65536, 2^32, 2^64, -2^64,
         1.5, 0.1, 65504, 1e300, 4.9e-324)
  i <- c(0L, NA, 23L, -24L, -25L, 256L, -257L, 65536L, .Machine$integer.max,
         -.Machine$integer.max)
  l <- c(TRUE, NA, FALSE)
  for (v in list(d, i, l)) {
    x <- rep(v, length.out = 40003L)
    items <- lapply(v, cbor_encode)
    want <- c(h("99 9c 43"), unlist(rep(items, length.out = 40003L)))
    expect_identical(cbor_encode(x), want)
  }
})

test_that("doubles in runs are written as they are one by one, with vector instructions and without", {
  # runs of doubles written whole (not integers, halves or singles) broken
  # at every offset by the other forms, under each profile; the plain loop
  # is forced by the environment
  set.seed(12)
  wide <- c(0.1, -65.613617, 2^24 - 2^-29, -(2^23 + 0.5), 4.9e-324, runif(20))
  other <- c(NA, NaN, -0, 0, 1.5, 2^24 + 0.5, 2^30 + 1, 2^52 - 1, 3, -2^40, 1e300, 2^-127, Inf)
  x <- sample(wide, 20000, TRUE)
  x[sample(20000, 300)] <- sample(other, 300, TRUE)
  each <- c(wide, other)
  for (profile in c("core", "cde", "dcbor")) {
    items <- lapply(each, cbor_encode, deterministic = profile)
    bits <- function(v) vapply(v, function(d) paste(writeBin(d, raw()), collapse = ""), "")
    key <- match(bits(x), bits(each))
    for (v in list(x, x[-1], x[-(1:2)], x[-(1:3)])) {
      k <- key[seq(length(x) - length(v) + 1, length(x))]
      want <- c(h("99"), as.raw(c(length(v) %/% 256, length(v) %% 256)), unlist(items[k], use.names = FALSE))
      expect_identical(cbor_encode(v, deterministic = profile), want, info = profile)
      old <- Sys.getenv("VEXLIN_PLAIN_LOOPS", NA)
      Sys.setenv(VEXLIN_PLAIN_LOOPS = "1")
      plain <- cbor_encode(v, deterministic = profile)
      if (is.na(old)) Sys.unsetenv("VEXLIN_PLAIN_LOOPS") else Sys.setenv(VEXLIN_PLAIN_LOOPS = old)
      expect_identical(plain, want, info = profile)
    }
  }
})

test_that("integer runs give the same bytes with vector instructions and without", {
  # groups of eight from 0 to 255 (the vector path) broken by wider values,
  # negatives and NA at every offset; the plain loop is forced by the
  # environment
  set.seed(11)
  small <- sample(0:255, 4000, TRUE)
  x <- small
  x[sample(4000, 60)] <- sample(c(NA, -1L, -24L, -25L, 256L, 65536L, .Machine$integer.max), 60, TRUE)
  each <- c(0:255, NA, -1L, -24L, -25L, 256L, 65536L, .Machine$integer.max)
  items <- setNames(lapply(each, cbor_encode), format(each))
  for (v in list(small, x, x[-1], x[-(1:3)])) {
    want <- c(ip_cbor_head(4, length(v), vary = FALSE), unlist(items[format(v, width = max(nchar(format(each))))],
                                                use.names = FALSE))
    expect_identical(cbor_encode(v), want)
    old <- Sys.getenv("VEXLIN_PLAIN_LOOPS", NA)
    Sys.setenv(VEXLIN_PLAIN_LOOPS = "1")
    plain <- cbor_encode(v)
    if (is.na(old)) Sys.unsetenv("VEXLIN_PLAIN_LOOPS") else Sys.setenv(VEXLIN_PLAIN_LOOPS = old)
    expect_identical(plain, want)
  }
})

test_that("doubles at the edges of each form are written in their shortest form", {
  # value, then its bytes under the core, cde and dcbor profiles: whole
  # numbers at the edges of the head sizes and of 2^52, singles at the edges
  # of the normal range, and doubles whose last fraction bits decide
  cases <- matrix(c(
    "2^52 - 0.5", "fb 43 2f ff ff ff ff ff ff", "fb 43 2f ff ff ff ff ff ff", "fb 43 2f ff ff ff ff ff ff",
    "2^52 - 1", "1b 00 0f ff ff ff ff ff ff", "fb 43 2f ff ff ff ff ff fe", "1b 00 0f ff ff ff ff ff ff",
    "-(2^52 - 1)", "3b 00 0f ff ff ff ff ff fe", "fb c3 2f ff ff ff ff ff fe", "3b 00 0f ff ff ff ff ff fe",
    "2^52", "1b 00 10 00 00 00 00 00 00", "fa 59 80 00 00", "1b 00 10 00 00 00 00 00 00",
    "-2^52", "3b 00 0f ff ff ff ff ff ff", "fa d9 80 00 00", "3b 00 0f ff ff ff ff ff ff",
    "2^53 + 2", "1b 00 20 00 00 00 00 00 02", "fb 43 40 00 00 00 00 00 01", "1b 00 20 00 00 00 00 00 02",
    "1 + 2^-23", "fa 3f 80 00 01", "fa 3f 80 00 01", "fa 3f 80 00 01",
    "1 + 2^-10", "f9 3c 01", "f9 3c 01", "f9 3c 01",
    "2^-126 * (1 + 2^-23)", "fa 00 80 00 01", "fa 00 80 00 01", "fa 00 80 00 01",
    "2^-127", "fa 00 40 00 00", "fa 00 40 00 00", "fa 00 40 00 00",
    "2^127 * (1 + 2^-23)", "fa 7f 00 00 01", "fa 7f 00 00 01", "fa 7f 00 00 01",
    "2^128 * (1 + 2^-23)", "fb 47 f0 00 00 20 00 00 00", "fb 47 f0 00 00 20 00 00 00", "fb 47 f0 00 00 20 00 00 00",
    "0.5", "f9 38 00", "f9 38 00", "f9 38 00",
    "-0", "f9 80 00", "f9 80 00", "00",
    "0.1", "fb 3f b9 99 99 99 99 99 9a", "fb 3f b9 99 99 99 99 99 9a", "fb 3f b9 99 99 99 99 99 9a",
    "1 + 2^-29", "fb 3f f0 00 00 00 80 00 00", "fb 3f f0 00 00 00 80 00 00", "fb 3f f0 00 00 00 80 00 00",
    "2^24 + 0.5", "fb 41 70 00 00 08 00 00 00", "fb 41 70 00 00 08 00 00 00", "fb 41 70 00 00 08 00 00 00",
    "2^23 + 0.5", "fb 41 60 00 00 10 00 00 00", "fb 41 60 00 00 10 00 00 00", "fb 41 60 00 00 10 00 00 00",
    "-1", "20", "f9 bc 00", "20",
    "-24", "37", "f9 ce 00", "37",
    "-25", "38 18", "f9 ce 40", "38 18",
    "23", "17", "f9 4d c0", "17",
    "24", "18 18", "f9 4e 00", "18 18",
    "255", "18 ff", "f9 5b f8", "18 ff",
    "256", "19 01 00", "f9 5c 00", "19 01 00",
    "65535", "19 ff ff", "fa 47 7f ff 00", "19 ff ff",
    "65536", "1a 00 01 00 00", "fa 47 80 00 00", "1a 00 01 00 00",
    "2^32 - 1", "1a ff ff ff ff", "fb 41 ef ff ff ff e0 00 00", "1a ff ff ff ff",
    "2^32", "1b 00 00 00 01 00 00 00 00", "fa 4f 80 00 00", "1b 00 00 00 01 00 00 00 00",
    "-2^32", "3a ff ff ff ff", "fa cf 80 00 00", "3a ff ff ff ff",
    "-2^32 - 1", "3b 00 00 00 01 00 00 00 00", "fb c1 f0 00 00 00 10 00 00", "3b 00 00 00 01 00 00 00 00",
    "2^63", "1b 80 00 00 00 00 00 00 00", "fa 5f 00 00 00", "1b 80 00 00 00 00 00 00 00",
    "-2^63", "3b 7f ff ff ff ff ff ff ff", "fa df 00 00 00", "3b 7f ff ff ff ff ff ff ff",
    "-2^64", "3b ff ff ff ff ff ff ff ff", "fa df 80 00 00", "fa df 80 00 00",
    "3", "03", "f9 42 00", "03"
  ), ncol = 4, byrow = TRUE)
  x <- vapply(cases[, 1], function(e) eval(parse(text = e)), 0, USE.NAMES = FALSE)
  for (p in 1:3) {
    profile <- c("core", "cde", "dcbor")[p]
    want <- lapply(cases[, p + 1], h)
    for (k in seq_along(x))
      expect_identical(cbor_encode(x[k], deterministic = profile), want[[k]], info = cases[k, 1])
    # the same values in a long vector, across the writer's blocks
    long <- rep(x, length.out = 70001L)
    expect_identical(cbor_encode(long, deterministic = profile),
                     c(h("9a 00 01 11 71"), unlist(rep(want, length.out = 70001L))), info = profile)
  }
})

test_that("named vectors become maps, whatever the options", {
  expect_identical(boxed(c(a = 1L)), h("a1 61 61 01"))
  expect_identical(cbor_encode(c(a = 1L)), h("a1 61 61 01"))
  expect_identical(cbor_encode(I(c(a = 1L)), typed_arrays = TRUE), h("a1 61 61 01"))
  expect_identical(cbor_encode(c(b = TRUE, a = NA)), h("a2 61 61 f6 61 62 f5"))
  m <- matrix(1:2, 1)
  names(m) <- c("x", "y")
  expect_identical(cbor_encode(m, typed_arrays = TRUE), h("a2 61 78 01 61 79 02"))
  expect_identical(cbor_encode(c(d = as.Date("1970-01-01"))),
                   c(h("a1 61 64 d9 03 ec 6a"), charToRaw("1970-01-01")))
  expect_fault(cbor_encode(c(a = 1L, 2L)), "VX_ERR_INVALID_VALUE",
               "names must be all present and non-empty, or absent")
  expect_fault(cbor_encode(setNames(1:2, c("a", NA))), "VX_ERR_INVALID_VALUE",
               "names must be all present and non-empty, or absent")
})

test_that("factors are written as the text of their levels", {
  f <- factor(c("b", "a"), levels = c("a", "b"))
  expect_identical(cbor_encode(f), h("82 61 62 61 61"))
  expect_identical(cbor_encode(factor(c("x", NA))), h("82 61 78 f6"))
  expect_identical(cbor_encode(factor("\u00e9")), h("62 c3 a9"))
  expect_identical(cbor_encode(factor("a"), typed_arrays = TRUE), h("61 61"))
  expect_identical(cbor_encode(I(factor("a")), typed_arrays = TRUE), h("81 61 61"))
  expect_identical(cbor_encode(ordered(c("lo", "hi"), levels = c("lo", "hi"))),
                   h("82 62 6c 6f 62 68 69"))
  # A level that is NA itself is a missing value, like an NA code.
  expect_identical(cbor_encode(factor(NA, exclude = NULL)), h("f6"))
  expect_identical(cbor_encode(factor(c("a", NA, "NA"), exclude = NULL)),
                   h("83 61 61 f6 62 4e 41"))
  bad <- structure(c(1L, 3L), levels = c("a", "b"), class = "factor")
  expect_fault(cbor_encode(bad), "VX_ERR_INVALID_VALUE", "a factor code has no level")
  no_levels <- structure(1L, levels = 1:2, class = "factor")
  expect_fault(cbor_encode(no_levels), "VX_ERR_INVALID_VALUE", "a factor code has no level")
  expect_fault(cbor_encode(structure(0L, levels = "a", class = "factor")),
               "VX_ERR_INVALID_VALUE", "a factor code has no level")
})

test_that("simple values are written in one or two bytes", {
  expect_identical(cbor_encode(cbor_simple(c(0, 16, 19, 32, 255))),
                   h("85 e0 f0 f3 f8 20 f8 ff"))
  expect_identical(cbor_encode(cbor_simple(16)), h("f0"))
  expect_identical(cbor_encode(structure(c(1L, NA), class = "cbor_simple")), h("82 e1 f6"))
  for (v in c(20L, 23L, 24L, 31L, 256L, -1L)) {
    expect_fault(cbor_encode(structure(v, class = "cbor_simple")),
                 "VX_ERR_INVALID_VALUE", "a cbor_simple is not 0-19 or 32-255")
  }
})

test_that("big integers are integers when they fit 64 bits and bignums beyond", {
  cases <- list(
    c("0", "00"), c("-1", "20"), c("23", "17"), c("-24", "37"),
    c("4294967296", "1b 00 00 00 01 00 00 00 00"),
    c("18446744073709551615", "1b ff ff ff ff ff ff ff ff"),
    c("18446744073709551616", "c2 49 01 00 00 00 00 00 00 00 00"),
    c("-18446744073709551616", "3b ff ff ff ff ff ff ff ff"),
    c("-18446744073709551617", "c3 49 01 00 00 00 00 00 00 00 00"),
    c("-18446744073709551618", "c3 49 01 00 00 00 00 00 00 00 01"),
    c("340282366920938463463374607431768211456",
      "c2 51 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")
  )
  for (case in cases) {
    out <- cbor_encode(structure(case[[1]], class = "cbor_bigint"))
    expect_identical(out, h(case[[2]]), info = case[[1]])
  }
  expect_identical(cbor_encode(structure(c("1", NA), class = "cbor_bigint")), h("82 01 f6"))
  for (text in c("007", "", "+1", " 1", "1 ", "1e3", "-", "--1", "0x10", "1.0")) {
    expect_fault(cbor_encode(structure(text, class = "cbor_bigint")), "VX_ERR_INVALID_VALUE",
                 "a cbor_bigint is not a canonical decimal integer")
  }
  expect_fault(cbor_encode(structure("-0", class = "cbor_bigint")), "VX_ERR_INVALID_VALUE",
               "a cbor_bigint is \"-0\"")
})

test_that("a bignum is a tag and counts towards the depth", {
  big <- structure("18446744073709551616", class = "cbor_bigint")
  expect_fault(cbor_encode(list(big), max_depth = 1), "VX_ERR_DEPTH_LIMIT")
  small <- structure("18446744073709551615", class = "cbor_bigint")
  expect_identical(cbor_encode(list(small), max_depth = 1), h("81 1b ff ff ff ff ff ff ff ff"))
})

test_that("dates and date-times inside vectors", {
  d <- as.Date(c("2024-02-29", NA))
  expect_identical(cbor_encode(d), c(h("82 d9 03 ec 6a"), charToRaw("2024-02-29"), h("f6")))
  expect_identical(cbor_encode(.POSIXct(c(0, 1.5), tz = "UTC")), h("82 c1 00 c1 f9 3e 00"))
  e <- expect_error(cbor_encode(.POSIXct(c(0, 1), tz = "UTC"), max_depth = 1),
                    class = "cbor_error")
  expect_identical(e$status, "VX_ERR_DEPTH_LIMIT")
  # Missing dates are null and are not measured.
  expect_identical(cbor_encode(as.Date(c(NA, NA)), max_depth = 1), h("82 f6 f6"))
})

test_that("typed arrays take plain and AsIs numeric vectors only", {
  expect_identical(cbor_encode(5L, typed_arrays = TRUE), h("05"))
  expect_identical(cbor_encode(I(5L), typed_arrays = TRUE), h("d8 4e 44 05 00 00 00"))
  expect_identical(cbor_encode(c(TRUE, FALSE), typed_arrays = TRUE), h("82 f5 f4"))
  expect_identical(cbor_encode(c("a", "b"), typed_arrays = TRUE), h("82 61 61 61 62"))
  f <- factor(c("a", "b"))
  expect_identical(cbor_encode(f, typed_arrays = TRUE), h("82 61 61 61 62"))
  d <- structure(c(0, 0), class = "Date")
  expect_identical(cbor_encode(d, typed_arrays = TRUE), cbor_encode(d))
  s <- structure(c(1L, 2L), class = "cbor_simple")
  expect_identical(cbor_encode(s, typed_arrays = TRUE), h("82 e1 e2"))
})

test_that("raw vectors are byte strings whatever their attributes", {
  expect_identical(cbor_encode(as.raw(c(1, 2))), h("42 01 02"))
  expect_identical(cbor_encode(raw(0)), h("40"))
  expect_identical(cbor_encode(as.raw(7), unbox_scalars = FALSE), h("41 07"))
  expect_identical(cbor_encode(setNames(as.raw(c(1, 2)), c("a", "b"))), h("42 01 02"))
  m <- matrix(as.raw(1:4), 2)
  expect_identical(cbor_encode(m, typed_arrays = TRUE), h("44 01 02 03 04"))
  expect_identical(cbor_encode(I(as.raw(1))), h("41 01"))
  expect_identical(cbor_encode(list(as.raw(9)), max_depth = 1), h("81 41 09"))
  expect_identical(cbor_encode(as.raw(0:254))[1:3], h("58 ff 00"))
})

test_that("POSIXlt is refused", {
  lt <- as.POSIXlt("2020-01-01 10:00:00", tz = "UTC")
  expect_fault(cbor_encode(lt), "VX_ERR_UNSUPPORTED_TYPE",
               "POSIXlt has no CBOR form; use as.POSIXct()")
  expect_fault(cbor_encode(list(a = lt)), "VX_ERR_UNSUPPORTED_TYPE",
               "POSIXlt has no CBOR form; use as.POSIXct()")
})
