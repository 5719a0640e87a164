# Single items: heads, integers, floats, text, dates, date-times, typed arrays.

hex_of <- function(x, ...) paste(format(cbor_encode(x, ...)), collapse = " ")

test_that("heads and integers take the shortest form", {
  cases <- list(
    list(0L, "00"), list(23L, "17"), list(24L, "18 18"), list(255L, "18 ff"),
    list(256L, "19 01 00"), list(65535L, "19 ff ff"),
    list(65536L, "1a 00 01 00 00"), list(2^32, "1b 00 00 00 01 00 00 00 00"),
    list(.Machine$integer.max, "1a 7f ff ff ff"),
    list(-1L, "20"), list(-24L, "37"), list(-25L, "38 18"), list(-256L, "38 ff"),
    list(-257L, "39 01 00"), list(-.Machine$integer.max, "3a 7f ff ff fe")
  )
  for (case in cases) {
    expect_identical(hex_of(case[[1]]), case[[2]], info = format(case[[1]]))
  }
})

test_that("doubles are written as integers when whole, else as the shortest exact float", {
  # Values are built exactly rather than parsed from long literals.
  cases <- list(
    list(1, "01"), list(65505, "19 ff e1"), list(-0, "f9 80 00"), list(0, "00"),
    list(0.5, "f9 38 00"), list(1.5, "f9 3e 00"), list(65504.5, "fa 47 7f e0 80"),
    list(100000.5, "fa 47 c3 50 40"), list(0.1, "fb 3f b9 99 99 99 99 99 9a"),
    list(readBin(h("7e 37 e4 3c 88 00 75 9c"), "double", endian = "big"),  # 1e300
         "fb 7e 37 e4 3c 88 00 75 9c"), list(Inf, "f9 7c 00"),
    list(-Inf, "f9 fc 00"), list(NaN, "f9 7e 00"), list(-NaN, "f9 7e 00"),
    list(2^-24, "f9 00 01"), list(-2^-24, "f9 80 01"), list(2^-25, "fa 33 00 00 00"),
    list(2^63, "1b 80 00 00 00 00 00 00 00"),
    list(-2^63, "3b 7f ff ff ff ff ff ff ff"),
    list(-2^64, "3b ff ff ff ff ff ff ff ff"), list(2^64, "fa 5f 80 00 00"),
    list(2^53 + 2, "1b 00 20 00 00 00 00 00 02"),
    list(-1.5, "f9 be 00"), list((2 - 2^-23) * 2^127, "fa 7f 7f ff ff"),
    list(2^128, "fb 47 f0 00 00 00 00 00 00"), list(2^-149, "fa 00 00 00 01"),
    list(1 + 2^-11, "fa 3f 80 10 00"), list(1 + 2^-24, "fb 3f f0 00 00 10 00 00 00")
  )
  for (case in cases) {
    expect_identical(hex_of(case[[1]]), case[[2]], info = format(case[[1]], digits = 17))
  }
})

test_that("a NaN payload never reaches the output", {
  bits <- writeBin(NaN, raw(), endian = "big")
  bits[8] <- as.raw(0x2a)
  odd_nan <- readBin(bits, "double", endian = "big")
  expect_true(is.nan(odd_nan))
  expect_identical(cbor_encode(odd_nan), h("f9 7e 00"))
})

test_that("the float writer agrees with the half-precision conversions", {
  expect_identical(.Call(vexlin:::vexlin_half_roundtrip), 0L)
})

test_that("text is written as UTF-8 with its byte length", {
  expect_identical(cbor_encode(""), h("60"))
  expect_identical(cbor_encode("a"), h("61 61"))
  expect_identical(cbor_encode("\u00e9t\u00e9"), h("65 c3 a9 74 c3 a9"))
  expect_identical(cbor_encode("\U0001F600"), h("64 f0 9f 98 80"))
  latin1 <- "caf\xe9"
  Encoding(latin1) <- "latin1"
  expect_identical(cbor_encode(latin1), h("65 63 61 66 c3 a9"))
  long <- strrep("x", 300)
  expect_identical(cbor_encode(long), c(h("79 01 2c"), charToRaw(long)))
  s24 <- strrep("y", 24)
  expect_identical(cbor_encode(s24), c(h("78 18"), charToRaw(s24)))
})

test_that("strings with no text encoding are refused", {
  bytes <- "caf\xe9"
  Encoding(bytes) <- "bytes"
  e <- expect_fault(cbor_encode(bytes), "VX_ERR_INVALID_VALUE")
  expect_identical(e$detail, "a string marked as \"bytes\" has no text encoding")
  expect_true(is.na(e$offset))
  expect_true(is.na(e$limit))

  bad <- "ok\xff"
  Encoding(bad) <- "UTF-8"
  e <- expect_error(cbor_encode(c("fine", bad)), class = "cbor_error")
  expect_identical(e$detail, "a string is not valid UTF-8")
  surrogate <- "\xed\xa0\x80"
  Encoding(surrogate) <- "UTF-8"
  e <- expect_error(cbor_encode(surrogate), class = "cbor_error")
  expect_identical(e$detail, "a string is not valid UTF-8")
})

test_that("dates are full-date text under tag 1004, or day counts outside 0000-9999", {
  date <- function(d) structure(d, class = "Date")
  day0 <- "d9 03 ec 6a 31 39 37 30 2d 30 31 2d 30 31"
  expect_identical(hex_of(date(0)), day0)
  expect_identical(hex_of(date(0.75)), day0)
  expect_identical(hex_of(date(0L)), day0)
  expect_identical(cbor_encode(date(-0.5)), c(h("d9 03 ec 6a"), charToRaw("1969-12-31")))
  expect_identical(cbor_encode(as.Date("2024-02-29")), c(h("d9 03 ec 6a"), charToRaw("2024-02-29")))
  expect_identical(cbor_encode(as.Date("0000-01-01")), c(h("d9 03 ec 6a"), charToRaw("0000-01-01")))
  expect_identical(cbor_encode(as.Date("9999-12-31")), c(h("d9 03 ec 6a"), charToRaw("9999-12-31")))
  # 2932897 is 10000-01-01, -719529 the last day of year -1.
  expect_identical(cbor_encode(date(2932897)), h("d8 64 1a 00 2c c0 a1"))
  expect_identical(cbor_encode(date(-719529.5)), h("d8 64 3a 00 0a fa a9"))
  expect_identical(cbor_encode(date(1e15)), h("d8 64 1b 00 03 8d 7e a4 c6 80 00"))
  expect_identical(cbor_encode(date(-2^64)), h("d8 64 3b ff ff ff ff ff ff ff ff"))
  expect_identical(cbor_encode(date(2^64 - 2048)), h("d8 64 1b ff ff ff ff ff ff f8 00"))
  for (missing in list(date(NA_real_), date(NA_integer_), date(NaN))) {
    expect_identical(cbor_encode(missing), h("f6"))
  }
})

test_that("a Date beyond the days an integer holds is refused by name, never written as a float", {
  date <- function(d) structure(d, class = "Date")
  beyond <- list(list(1e300, "the Date 1e+300 "), list(2^64, "the Date 1.84467440737096e+19 "),
                 list(-2^64 - 4096, "the Date -1.84467440737096e+19 "))
  for (case in beyond) {
    e <- expect_error(cbor_encode(list(ok = Sys.Date(), d = c(date(1), date(case[[1]])))),
                      class = "cbor_error")
    expect_identical(e$status, "VX_ERR_INVALID_VALUE")
    expect_true(startsWith(e$detail, case[[2]]), info = e$detail)
    expect_match(conditionMessage(e), "is beyond the days CBOR can hold")
  }
  # What is written is read back: the extremes of what tag 100 holds.
  for (d in c(-2^64, 2^64 - 2048, 1e15, -1e15)) {
    expect_identical(cbor_decode(cbor_encode(date(d))), date(d))
  }
})

test_that("date-times are epoch numbers under tag 1", {
  time <- function(s) .POSIXct(s, tz = "UTC")
  expect_identical(cbor_encode(time(0)), h("c1 00"))
  expect_identical(cbor_encode(time(1.5)), h("c1 f9 3e 00"))
  expect_identical(cbor_encode(time(-1)), h("c1 20"))
  expect_identical(cbor_encode(time(1700000000)), h("c1 1a 65 53 f1 00"))
  expect_identical(cbor_encode(time(1700000000.25)),
                   c(h("c1 fb"), writeBin(1700000000.25, raw(), endian = "big")))
  expect_identical(cbor_encode(time(-Inf)), h("c1 f9 fc 00"))
  expect_identical(cbor_encode(time(NA)), h("f6"))
  expect_identical(cbor_encode(time(NaN)), h("f6"))
  expect_identical(cbor_encode(structure(5L, class = c("POSIXct", "POSIXt"))), h("c1 05"))
  expect_identical(cbor_encode(structure(NA_integer_, class = c("POSIXct", "POSIXt"))), h("f6"))
  # the zone is only a display attribute
  expect_identical(cbor_encode(.POSIXct(60, tz = "America/New_York")), h("c1 18 3c"))
})

test_that("typed arrays hold the elements little-endian, NA bit for bit", {
  expect_identical(cbor_encode(c(1L, 2L), typed_arrays = TRUE),
                   h("d8 4e 48 01 00 00 00 02 00 00 00"))
  expect_identical(cbor_encode(c(1L, NA), typed_arrays = TRUE),
                   h("d8 4e 48 01 00 00 00 00 00 00 80"))
  expect_identical(cbor_encode(numeric(0), typed_arrays = TRUE), h("d8 56 40"))
  expect_identical(cbor_encode(integer(0), typed_arrays = TRUE), h("d8 4e 40"))
  expect_identical(cbor_encode(c(1.5, NA), typed_arrays = TRUE),
                   c(h("d8 56 50"), writeBin(c(1.5, NA), raw(), endian = "little")))
  x <- c(-2.5, NaN, Inf, 1e-300, 42)
  out <- cbor_encode(x, typed_arrays = TRUE)
  expect_identical(out, c(h("d8 56 58 28"), writeBin(x, raw(), endian = "little")))
  big <- seq_len(5000L) * -3L
  out <- cbor_encode(big, typed_arrays = TRUE)
  expect_identical(out, c(h("d8 4e 59 4e 20"), writeBin(big, raw(), endian = "little")))
})
