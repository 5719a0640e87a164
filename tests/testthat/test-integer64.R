# integer64 (bit64's 64-bit integers, kept bit for bit in doubles) both
# ways: written as exact CBOR integers, read back with
# big_integers = "integer64". Neither direction needs bit64 itself: the
# values here are built from their bits, and bit64 is only used where a test
# says so.

i64_max <- "7fffffffffffffff"      # 2^63 - 1
i64_min <- "8000000000000001"      # -2^63 + 1, the smallest integer64
i64_na <- "8000000000000000"       # NA_integer64_
beyond53 <- "0020000000000001"     # 2^53 + 1
minus3e9 <- "ffffffff4d2fa200"     # -3e9, whose bits are a NaN pattern as a double

dec64 <- function(x, ...) cbor_decode(x, big_integers = "integer64", ...)

test_that("integer64 values are written as exact integers, NA as null", {
  x <- i64("0000000000000001", i64_na, i64_max, i64_min, beyond53, minus3e9)
  expected <- h("86 01 f6 1b 7f ff ff ff ff ff ff ff 3b 7f ff ff ff ff ff ff fe",
                "1b 00 20 00 00 00 00 00 01 3a b2 d0 5d ff")
  expect_identical(cbor_encode(x), expected)
  expect_identical(cbor_encode(i64(i64_max)), h("1b 7f ff ff ff ff ff ff ff"))
  expect_identical(cbor_encode(i64(i64_na)), h("f6"))
  expect_identical(cbor_encode(I(i64("0000000000000005"))), h("81 05"))
  # as a list element, a map value, a named vector and a data-frame column
  one <- i64(beyond53)
  expect_identical(cbor_encode(list(one, "a")), h("82 1b 00 20 00 00 00 00 00 01 61 61"))
  expect_identical(cbor_encode(list(id = one)), h("a1 62 69 64 1b 00 20 00 00 00 00 00 01"))
  expect_identical(cbor_encode(structure(one, names = "id")), cbor_encode(list(id = one)))
  df <- data.frame(k = 1:2)
  df$id <- i64(i64_max, i64_na)
  expect_identical(cbor_encode(df),
                   h("82 a2 61 6b 01 62 69 64 1b 7f ff ff ff ff ff ff ff a2 61 6b 02 62 69 64 f6"))
  expect_identical(cbor_encode(cbor_map(list(one), list(one))),
                   h("a1 1b 00 20 00 00 00 00 00 01 1b 00 20 00 00 00 00 00 01"))
  # a long vector (written in blocks) is its elements one after another
  set.seed(64)
  many <- structure(readBin(as.raw(sample(0:255, 8 * 1000, TRUE)), "double", n = 1000,
                            size = 8, endian = "little"), class = "integer64")
  one_by_one <- lapply(seq_len(1000), function(i) structure(unclass(many)[i], class = "integer64"))
  expect_identical(cbor_encode(many), c(h("99 03 e8"), unlist(lapply(one_by_one, cbor_encode))))
  expect_identical(cbor_encode(many), cbor_encode(one_by_one))
  # an integer64 is never handed to as_cbor() as an unknown class
  as_cbor.integer64 <- function(x, ...) stop("not called")
  expect_identical(cbor_encode(one), h("1b 00 20 00 00 00 00 00 01"))
  expect_fault(cbor_encode(structure(1L, class = "integer64")),
               "VX_ERR_INVALID_VALUE", "an integer64 is not a double vector")
})

test_that("integer64 typed arrays are RFC 8746 int64 arrays that keep NA's bits", {
  x <- i64("0000000000000001", i64_na, minus3e9)
  bytes <- c(h("d8 4f 58 18"), rev(h("0000000000000001")), rev(h(i64_na)), rev(h(minus3e9)))
  expect_identical(cbor_encode(x, typed_arrays = TRUE), bytes)
  expect_identical(cbor_encode(I(i64("0000000000000001")), typed_arrays = TRUE),
                   c(h("d8 4f 48"), rev(h("0000000000000001"))))
  expect_identical(cbor_encode(i64("0000000000000001"), typed_arrays = TRUE), h("01"))
  m <- structure(unclass(i64(beyond53, i64_max)), dim = c(1L, 2L), class = "integer64")
  expect_identical(cbor_encode(m, typed_arrays = TRUE),
                   c(h("d9 04 10 82 82 01 02 d8 4f 50"), rev(h(beyond53)), rev(h(i64_max))))
  expect_true(same_bits(dec64(bytes), x))
  back <- dec64(cbor_encode(m, typed_arrays = TRUE))
  expect_true(same_bits(back, m))
})

test_that("big_integers = \"integer64\" reads integers beyond R's integer as integer64", {
  values <- c(i64_max, i64_min, beyond53, minus3e9, "0000000080000000")
  back <- dec64(cbor_encode(i64(values, i64_na)))
  expect_identical(class(back), "integer64")
  expect_true(same_bits(back, i64(values, i64_na)))
  for (v in values) expect_true(same_bits(dec64(cbor_encode(i64(v))), i64(v)), info = v)
  # integers that fit R's integer stay integers; other policies are unchanged
  expect_identical(dec64(h("83 01 f6 20")), c(1L, NA, -1L))
  expect_identical(dec64(h("1a 7f ff ff ff")), 2147483647L)
  expect_identical(cbor_decode(h("1a 80 00 00 00")), 2147483648)
  expect_true(same_bits(dec64(h("1a 80 00 00 00")), i64("0000000080000000")))
  # an array of one keeps its mark
  expect_identical(class(dec64(h("81 1a 80 00 00 00"))), c("AsIs", "integer64"))
  # beyond +-(2^63 - 1): exact text; -2^63 is integer64's NA, so it is text too
  expect_identical(dec64(h("1b 80 00 00 00 00 00 00 00")), cbor_bigint("9223372036854775808"))
  expect_identical(dec64(h("3b 7f ff ff ff ff ff ff ff")), cbor_bigint("-9223372036854775808"))
  expect_identical(dec64(h("82 01 3b 7f ff ff ff ff ff ff ff")),
                   cbor_bigint(c("1", "-9223372036854775808")))
  expect_identical(dec64(h("82 1b 7f ff ff ff ff ff ff ff c2 49 01 00 00 00 00 00 00 00 00")),
                   cbor_bigint(c("9223372036854775807", "18446744073709551616")))
  # bignums of at most 8 bytes are plain integers
  expect_true(same_bits(dec64(h("c2 48 7f ff ff ff ff ff ff ff")), i64(i64_max)))
  # with floats: doubles while every integer is exact in a double, else a list
  expect_identical(dec64(h("82 f9 3e 00 1a 80 00 00 00")), c(1.5, 2147483648))
  expect_identical(dec64(h("82 1a 80 00 00 00 f9 3e 00")), c(2147483648, 1.5))
  mixed <- dec64(h("82 f9 3e 00 1b 00 20 00 00 00 00 00 01"))
  expect_identical(mixed[[1]], 1.5)
  expect_true(same_bits(mixed[[2]], i64(beyond53)))
  expect_type(dec64(h("82 1a 80 00 00 00 61 61")), "list")
  # typed arrays: by their elements, as plain arrays
  expect_identical(dec64(h("d8 4f 50 01 00 00 00 00 00 00 00 ff ff ff ff ff ff ff ff")), c(1L, -1L))
  expect_true(same_bits(dec64(h("d8 46 48 00 00 00 80 01 00 00 00")),
                        i64("0000000080000000", "0000000000000001")))
  expect_identical(dec64(h("d8 47 48 ff ff ff ff ff ff ff ff")),
                   I(cbor_bigint("18446744073709551615")))
  expect_identical(cbor_decode(h("d8 46 44 00 00 00 80")), I(2147483648))
})

test_that("long integer64 runs keep nulls and hand a value beyond back whole", {
  # heads of every width, null and undefined inside the run, long enough for
  # the number loops; whole, and as a map's value (a nested array)
  values <- rep(c(beyond53, minus3e9, i64_max, i64_min, "0000000080000000", "0000000000000007"),
                length.out = 40)
  values[c(9, 23)] <- i64_na
  items <- lapply(values, function(v) if (v == i64_na) h("f6") else cbor_encode(i64(v)))
  items[[23]] <- h("f7")
  arr <- c(h("98 28"), unlist(items))
  expect_true(same_bits(dec64(arr), i64(values)))
  expect_true(same_bits(dec64(c(h("a1 61 61"), arr))$a, i64(values)))
  # -2^63 at the end: no integer64 holds it, so the whole array is text
  beyond <- c(h("98 29"), unlist(items), h("3b 7f ff ff ff ff ff ff ff"))
  out <- dec64(beyond)
  expect_s3_class(out, "cbor_bigint")
  expect_identical(unclass(out)[c(1, 6, 9, 23, 41)],
                   c("9007199254740993", "7", NA, NA, "-9223372036854775808"))
})

test_that("integer64 columns, map values and keys come back exactly", {
  df <- data.frame(name = c("a", "b", "c"))
  df$id <- i64(i64_max, i64_na, minus3e9)
  back <- dec64(cbor_encode(df, sort_keys = FALSE))
  expect_true(same_bits(back, df))
  # a column whose values all fit R's integer is an integer column
  small <- data.frame(name = "a", id = 1L)
  small$id <- i64("0000000000000001")
  expect_identical(dec64(cbor_encode(small)), data.frame(id = 1L, name = "a"))
  # records read one by one (a column that changes type) and by columns
  recs <- h("83 a1 61 76 1b 7f ff ff ff ff ff ff ff a1 61 76 f6 a1 61 76 3a b2 d0 5d ff")
  expect_true(same_bits(dec64(recs)$v, df$id))
  expect_true(same_bits(dec64(recs, handlers = list("99" = identity))$v, df$id))
  expect_true(same_bits(dec64(h("a1 61 76 1b 00 20 00 00 00 00 00 01")), list(v = i64(beyond53))))
  # keys whose bits are NaN patterns are distinct keys, and repeats are found
  m <- dec64(h("a2 3a b2 d0 5d ff 01 3a ee 6b 27 ff 02"))
  expect_s3_class(m, "cbor_map")
  expect_identical(unclass(m)$values, list(1L, 2L))
  e <- expect_error(dec64(h("a2 3a b2 d0 5d ff 01 c3 44 b2 d0 5d ff 02")), class = "cbor_error")
  expect_identical(e$status, "VX_ERR_KEY_COLLISION")
})

test_that("an integer64 column survives paged streaming without bit64's methods", {
  df <- data.frame(k = 1:3)
  df$id <- i64(i64_max, i64_na, beyond53)
  path <- tempfile()
  cbor_stream_out(df, path, pagesize = 2)
  expect_identical(readBin(path, "raw", 1000), cbor_encode(df, sequence = TRUE))
  back <- cbor_stream_in(path, big_integers = "integer64", data_frames = FALSE)
  expect_true(same_bits(back[[3]]$id, i64(beyond53)))
  rows <- list(list(k = 1L, id = i64(i64_max)), list(k = 2L, id = i64(i64_na)),
               list(k = 3L, id = i64(beyond53)))
  expect_identical(cbor_encode(df, sequence = TRUE, self_describe = TRUE),
                   cbor_encode(rows, sequence = TRUE, self_describe = TRUE))
  unlink(path)
})

test_that("bit64's own values round-trip, and print once bit64 is loaded", {
  skip_if_not_installed("bit64")
  x <- bit64::as.integer64(c("9223372036854775807", "-9223372036854775807", NA,
                             "9007199254740993", "-3000000000"))
  back <- dec64(cbor_encode(x))
  expect_true(same_bits(back, x))
  expect_identical(as.character(back), as.character(x))
  expect_identical(cbor_diagnose(cbor_encode(x)),
                   "[9223372036854775807, -9223372036854775807, null, 9007199254740993, -3000000000]")
  df <- data.frame(id = x, v = seq_along(x))
  expect_true(same_bits(dec64(cbor_encode(df, sort_keys = FALSE)), df))
  expect_output(print(back[1]), "9223372036854775807")
})
