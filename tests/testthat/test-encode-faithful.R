# Classes of base R and the recommended packages that users hand to the
# encoder: each is written by a documented mapping or refused, and nothing
# the encoder writes is refused by its own reader.

test_that("classes that carry meaning in attributes are written by their meaning", {
  cases <- list(
    list(as.difftime(5, units = "mins"), "19 01 2c"),             # 300 seconds
    list(as.difftime(c(1.5, NA), units = "hours"), "82 19 15 18 f6"),
    list(as.difftime(2L, units = "days"), "1a 00 02 a3 00"),
    list(as.difftime(1, units = "weeks"), "1a 00 09 3a 80"),
    list(as.difftime(0.25, units = "secs"), "f9 34 00"),
    list(structure(3600, units = "secs", class = c("hms", "difftime")), "19 0e 10"),
    list(c(a = as.difftime(1, units = "mins")), "a1 61 61 18 3c"),
    list(table(c("a", "b", "a")), "a2 61 61 02 61 62 01"),
    list(ts(c(1.5, 2.5), start = 2000), "82 f9 3e 00 f9 41 00"),
    list(noquote("a"), "61 61"),
    list(numeric_version(c("1.2.3", "10.0")), "82 65 31 2e 32 2e 33 64 31 30 2e 30"),
    list(as.octmode(8L), "08"),
    list(as.hexmode(255L), "18 ff"),
    list(utils::as.roman(5L), "05"),
    list(structure(96, class = "object_size"), "18 60"),
    list(ordered(c("lo", "hi"), levels = c("lo", "hi")), "82 62 6c 6f 62 68 69"),
    list(factor(c("a", NA), exclude = NULL), "82 61 61 f6"),
    list(structure(0.75, class = "Date"), "d9 03 ec 6a 31 39 37 30 2d 30 31 2d 30 31"),
    list(I(1L), "81 01")
  )
  for (case in cases) {
    expect_identical(cbor_encode(case[[1]]), h(case[[2]]), info = case[[2]])
  }
  # as a data-frame column too
  df <- data.frame(t = as.difftime(c(1, 2), units = "mins"))
  expect_identical(cbor_decode(cbor_encode(df)), data.frame(t = c(60L, 120L)))
  expect_fault(cbor_encode(structure(1, units = "fortnights", class = "difftime")),
               "VX_ERR_INVALID_VALUE", "a difftime's units are not secs, mins, hours, days or weeks")
})

test_that("values with no CBOR form are refused with a cbor_error", {
  refused <- list(
    list(as.POSIXlt("2020-01-01", tz = "UTC"), "VX_ERR_UNSUPPORTED_TYPE"),
    list(1i, "VX_ERR_UNSUPPORTED_TYPE"),
    list(y ~ x, "VX_ERR_UNSUPPORTED_TYPE"),
    list(quote(f(x)), "VX_ERR_UNSUPPORTED_TYPE"),
    list(sum, "VX_ERR_UNSUPPORTED_TYPE"),
    list(globalenv(), "VX_ERR_UNSUPPORTED_TYPE"),
    list(methods::getClass("numeric"), "VX_ERR_UNSUPPORTED_TYPE"),
    list(structure(1e300, class = "Date"), "VX_ERR_INVALID_VALUE"),
    list(data.frame(m = I(matrix(1:4, 2))), "VX_ERR_UNSUPPORTED_TYPE")
  )
  for (case in refused) {
    e <- expect_error(cbor_encode(list(x = case[[1]])), class = "cbor_error")
    expect_identical(e$status, case[[2]])
  }
})

test_that("POSIXct extremes are written as tag 1 numbers that read back the same", {
  for (s in c(Inf, -Inf, 1e300, -1e300, 2^64, -0.5, 1.5e9 + 0.25)) {
    x <- .POSIXct(s, tz = "UTC")
    expect_identical(cbor_decode(cbor_encode(x)), x, info = s)
  }
  x <- .POSIXct(c(NaN, NA, 0), tz = "UTC")
  expect_identical(cbor_decode(cbor_encode(x)), .POSIXct(c(NA, NA, 0), tz = "UTC"))
})

test_that("day and second counts below -2^53 are read back as the nearest double", {
  # -2^53 - 2 is a double; the tag's integer holds it as -1 - (2^53 + 1)
  for (v in c(-2^53 - 2, -2^60 - 2^8, -2^63)) {
    for (x in list(structure(v, class = "Date"), .POSIXct(v, tz = "UTC"))) {
      for (policy in c("bigint", "integer64")) {
        back <- cbor_decode(cbor_encode(x), big_integers = policy)
        expect_identical(back, x, info = paste(class(x)[1], v, policy))
      }
    }
  }
  # an integer that no double holds: the nearest one, as big_integers = "double" gives
  bytes <- h("3b 00 40 00 00 00 00 00 02")                 # -2^54 - 3
  expect_identical(unclass(cbor_decode(c(h("d8 64"), bytes))), -2^54 - 4)
  expect_identical(cbor_decode(bytes, big_integers = "double"), -2^54 - 4)
})

test_that("nothing the encoder writes is refused by its own reader", {
  date <- function(d) structure(d, class = "Date")
  time <- function(s) .POSIXct(s, tz = "UTC")
  values <- list(
    date(c(NA, NaN, 0, 0.5, -0.5, 2932897, -719529.5, 1e15, -1e15, 2^63, -2^64, 2^64 - 2048)),
    date(c(.Machine$integer.max, NA_integer_, -.Machine$integer.max)),
    date(2^64), date(Inf), date(-Inf), date(1e300), date(-1e300),
    time(c(Inf, -Inf, NaN, NA, 1e300, -1e300, 2^64, 0.1, -0.5, .Machine$double.xmax)),
    structure(c(1L, NA, 2L), levels = c("a", NA), class = "factor"),
    as.difftime(c(Inf, -Inf, NaN, NA, 1e308, .Machine$double.xmax), units = "weeks"),
    cbor_simple(c(0, 19, 32, 255, NA)),
    cbor_bigint(c("18446744073709551615", "-18446744073709551616", "18446744073709551616",
                  "-18446744073709551617", strrep("9", 300), NA)),
    cbor_tag(1, Inf), cbor_tag(1, NaN), cbor_tag(100, cbor_bigint("-18446744073709551616")),
    cbor_tag(0, "2020-01-01T00:00:00Z"), cbor_tag(1004, "9999-12-31"),
    cbor_tag(2, as.raw(c(0, 0, 1))), cbor_tag(3, raw(0)), cbor_tag(2^53, list()),
    c(.Machine$double.xmax, -.Machine$double.xmin, 5e-324, NaN, -0, 2^64, -2^64),
    c(.Machine$integer.max, -.Machine$integer.max, NA),
    structure(readBin(as.raw(c(rep(0xff, 8), 0, 0, 0, 0, 0, 0, 0, 0x80, rep(0xff, 7), 0x7f)),
                      "double", n = 3, size = 8, endian = "little"), class = "integer64"),
    matrix(c(1.5, NA, 3, 4), 2), array(1:8, c(2, 2, 2)),
    data.frame(a = 1:2, d = date(c(0, NA)), f = factor(c("x", NA)), l = I(list(NULL, 1:3))),
    list("\u00e9\u20ac", setNames(1L, "\u00f1"), list(list(list()))),
    cbor_map(list(1L, "a", as.raw(1), list(1L), NULL, 1.5), as.list(1:6))
  )
  written <- 0
  for (v in values) {
    for (opts in list(list(), list(typed_arrays = TRUE), list(unbox_scalars = FALSE),
                      list(sort_keys = FALSE, self_describe = TRUE))) {
      bytes <- tryCatch(do.call(cbor_encode, c(list(v), opts)), cbor_error = function(e) NULL)
      if (is.null(bytes)) next
      written <- written + 1
      expect_true(cbor_validate(bytes), info = paste(format(v), collapse = " "))
      for (policy in c("bigint", "integer64")) {
        expect_no_error(cbor_decode(bytes, big_integers = policy))
      }
    }
  }
  # all but the three dates beyond the range are written, whatever the options
  expect_identical(written, 4 * (length(values) - 3))
})
