utc <- function(s) as.POSIXct(s, origin = "1970-01-01", tz = "UTC")
day <- function(d) structure(d, class = "Date")

test_that("date and date-time tags", {
  expect_identical(cbor_decode(c(h("c0"), txt("2013-03-21T20:04:00Z"))), utc(1363896240))
  expect_identical(cbor_decode(h("c1 1a 51 4b 67 b0")), utc(1363896240))
  expect_identical(cbor_decode(h("c1 fb 41 d4 52 d9 ec 20 00 00")), utc(1363896240.5))
  expect_identical(cbor_decode(h("c1 20")), utc(-1))
  expect_identical(cbor_decode(h("d8 64 00")), day(0))
  expect_identical(cbor_decode(c(h("d9 03 ec"), txt("1940-10-09"))), day(-10676))
  expect_identical(cbor_decode(h("82 c1 00 c1 18 3c")), utc(c(0, 60)))
  one <- cbor_decode(h("81 c1 00"))
  expect_identical(class(one), c("AsIs", "POSIXct", "POSIXt"))
  expect_identical(cbor_decode(h("82 d8 64 00 f6")), day(c(0, NA)))
  expect_identical(cbor_decode(h("82 d8 64 00 c1 00")), list(day(0), utc(0)))
})

test_that("29 February is a date only in leap years, read and written", {
  date_item <- function(d) c(h("d9 03 ec 6a"), charToRaw(d))
  time_item <- function(d) c(h("c0 74"), charToRaw(paste0(d, "T00:00:00Z")))
  # days since 1970-01-01, counted by hand: 365 a year plus the leap days
  # before it (every 4th year, not every 100th, but every 400th)
  leap <- list(list("2000-02-29", 11016), list("2024-02-29", 19782), list("1600-02-29", -135081))
  for (case in leap) {
    d <- case[[1]]
    expect_identical(cbor_decode(date_item(d)), day(case[[2]]), info = d)
    expect_identical(cbor_decode(time_item(d)), utc(case[[2]] * 86400), info = d)
    expect_true(cbor_validate(date_item(d)), info = d)
    expect_identical(cbor_encode(day(case[[2]])), date_item(d), info = d)
    expect_identical(cbor_encode(cbor_tag(1004, d)), date_item(d), info = d)
  }
  for (d in c("1900-02-29", "2100-02-29", "2023-02-29")) {
    expect_fault(cbor_decode(date_item(d)), "VX_ERR_INVALID_DATE", offset = 0)
    expect_fault(cbor_decode(time_item(d)), "VX_ERR_INVALID_DATE", offset = 0)
    expect_identical(validate_fault(date_item(d)), "VX_ERR_INVALID_DATE 0", info = d)
    expect_fault(cbor_encode(cbor_tag(1004, d)), "VX_ERR_INVALID_VALUE",
                 "a cbor_tag 1004 does not hold an RFC 3339 full-date")
  }
  # the day after 28 February, written from a day count
  expect_identical(cbor_encode(day(-25508)), date_item("1900-03-01"))
  expect_identical(cbor_encode(day(19417)), date_item("2023-03-01"))
})

test_that("a date-time's offset from UTC moves the instant it stands for", {
  # 2000-02-29T12:00:00Z, by hand: day 11016 and half a day
  noon <- 11016 * 86400 + 43200
  item <- function(s) c(h("c0"), if (nchar(s) < 24) as.raw(0x60 + nchar(s)) else h("78", sprintf("%02x", nchar(s))),
                        charToRaw(s))
  ok <- list(list("Z", 0), list("+00:00", 0), list("-00:00", 0), list("+05:30", -19800),
             list("-00:30", 1800), list("+23:59", -86340), list("-23:59", 86340),
             list(".5-01:00", 3600.5))
  for (case in ok) {
    s <- paste0("2000-02-29T12:00:00", case[[1]])
    expect_identical(cbor_decode(item(s)), utc(noon + case[[2]]), info = s)
    expect_true(cbor_validate(item(s)), info = s)
    expect_identical(cbor_encode(cbor_tag(0, s)), item(s), info = s)
  }
  for (zone in c("+24:00", "-24:00", "+00:60", "+0100", "+1:00", "+01", "+01:00Z", "")) {
    s <- paste0("2000-02-29T12:00:00", zone)
    expect_fault(cbor_decode(item(s)), "VX_ERR_INVALID_DATE", offset = 0)
    expect_identical(validate_fault(item(s)), "VX_ERR_INVALID_DATE 0", info = s)
    expect_fault(cbor_encode(cbor_tag(0, s)), "VX_ERR_INVALID_VALUE",
                 "a cbor_tag 0 does not hold an RFC 3339 date/time")
  }
})

test_that("bignums become integers, doubles or cbor_bigint text", {
  expect_identical(cbor_decode(h("c2 42 01 00")), 256L)
  expect_identical(cbor_decode(h("c3 41 00")), -1L)
  expect_identical(cbor_decode(h("c2 40")), 0L)
  expect_identical(cbor_decode(h("c2 4b 00 00 00 00 00 00 00 00 00 00 01")), 1L)
  b64 <- h("c2 49 01 00 00 00 00 00 00 00 00")
  expect_identical(cbor_decode(b64), bigint("18446744073709551616"))
  expect_identical(cbor_decode(b64, big_integers = "double"), 2^64)
  expect_fault(cbor_decode(b64, big_integers = "error"), "VX_ERR_BIG_INTEGER",
               "bignum beyond 2^53 with big_integers = \"error\"", offset = 0)
  expect_identical(cbor_decode(h("c3 49 01 00 00 00 00 00 00 00 00")), bigint("-18446744073709551617"))
  long <- c(h("c2 58 81"), as.raw(rep(1, 129)))
  for (p in c("bigint", "double", "error")) {
    v <- cbor_decode(long, big_integers = p)
    expect_s3_class(v, "cbor_tag")
    expect_identical(v$tag, 2)
    expect_identical(v$value, as.raw(rep(1, 129)))
  }
  expect_identical(cbor_decode(h("82 c2 49 01 00 00 00 00 00 00 00 00 01")),
                   bigint(c("18446744073709551616", "1")))
})

test_that("self-described CBOR, raw tags and unknown tags", {
  expect_identical(cbor_decode(h("d9 d9 f7 82 01 02")), 1:2)
  v <- cbor_decode(h("d9 d9 f7 82 01 02"), raw_tags = TRUE)
  expect_identical(v, structure(list(tag = 55799, value = 1:2), class = "cbor_tag"))
  expect_identical(cbor_decode(h("d9 01 00 61 78")),
                   structure(list(tag = 256, value = "x"), class = "cbor_tag"))
  expect_identical(cbor_decode(h("c1 00"), raw_tags = TRUE),
                   structure(list(tag = 1, value = 0L), class = "cbor_tag"))
  expect_fault(cbor_decode(h("82 00 db 00 20 00 00 00 00 00 01 00")), "VX_ERR_TAG_TOO_LARGE",
               "tag number beyond 2^53", offset = 2)
})

test_that("handlers run on the converted content, by tag number", {
  seen <- NULL
  hs <- list("1" = function(v, tag) { seen <<- v; "one" },
             "6" = function(v, tag) paste("six", tag),
             "9" = function(v, tag) "nine")
  expect_identical(cbor_decode(h("c1 1a 51 4b 67 b0"), handlers = hs), "one")
  expect_identical(seen, 1363896240L)
  expect_identical(cbor_decode(h("c6 00"), handlers = hs), "six 6")
  expect_s3_class(cbor_decode(h("c7 00"), handlers = hs), "cbor_tag")
  raw_seen <- NULL
  hs2 <- list("2" = function(v, tag) { raw_seen <<- v; "bignum" },
              "55799" = function(v, tag) list(self = v))
  expect_identical(cbor_decode(h("c2 42 01 00"), handlers = hs2), "bignum")
  expect_identical(raw_seen, as.raw(c(1, 0)))
  expect_identical(cbor_decode(h("d9 d9 f7 01"), handlers = hs2), list(self = 1L))
  # handlers may decode again
  nested <- list("24" = function(v, tag) cbor_decode(v))
  expect_identical(cbor_decode(h("d8 18 43 82 01 02"), handlers = nested), 1:2)
  # an error in a handler propagates, and recovering mode catches it
  bad <- list("1" = function(v, tag) stop("no dates here"))
  expect_error(cbor_decode(h("c1 00"), handlers = bad), "no dates here")
  r <- cbor_decode_prefix(h("c1 00"), all = TRUE, handlers = bad)
  expect_identical(r[c("fault", "values", "consumed")],
                   list(fault = NULL, values = list(), consumed = 0))
  expect_s3_class(r$error, "error")
})

test_that("typed arrays become vectors in one pass", {
  asis <- function(x) structure(x, class = c("AsIs", class(x)[class(x) != "integer" & class(x) != "numeric"]))
  cases <- list(
    list("d8 40 43 01 02 ff", c(1L, 2L, 255L)),
    list("d8 48 41 ff", I(-1L)),
    list("d8 44 41 ff", I(255L)),
    list("d8 41 42 01 02", I(258L)),
    list("d8 45 42 01 02", I(513L)),
    list("d8 42 44 ff ff ff ff", I(4294967295)),
    list("d8 54 42 00 3c", I(1)),
    list("d8 40 40", integer(0)),
    list("d8 4a 48 ff ff ff ff 00 00 00 01", c(-1L, 1L)),
    list("d8 4b 48 ff e0 00 00 00 00 00 00", I(-2^53))
  )
  for (cs in cases) expect_identical(cbor_decode(h(cs[[1]])), cs[[2]], info = cs[[1]])
  na <- cbor_decode(c(h("d8 52 48"), writeBin(NA_real_, raw(), endian = "big")))
  expect_true(is.na(na) && !is.nan(na))
  m <- h("d8 4b 48 ff df ff ff ff ff ff ff")   # -2^53 - 1
  expect_identical(cbor_decode(m), structure("-9007199254740993", class = c("AsIs", "cbor_bigint")))
  expect_fault(cbor_decode(m, big_integers = "error"), "VX_ERR_BIG_INTEGER", offset = 0)
  u <- h("d8 43 50 00 00 00 00 00 00 00 01 ff ff ff ff ff ff ff ff")
  expect_identical(cbor_decode(u), structure(c("1", "18446744073709551615"), class = "cbor_bigint"))
  expect_identical(cbor_decode(u, big_integers = "double"), c(1, 2^64))
  f128 <- cbor_decode(c(h("d8 53 50"), as.raw(1:16)))
  expect_identical(f128, structure(list(tag = 83, value = as.raw(1:16)), class = "cbor_tag"))
  # 76 is reserved: no element type, so the bytes stay under their tag
  expect_identical(cbor_decode(h("d8 4c 42 00 01")),
                   structure(list(tag = 76, value = as.raw(0:1)), class = "cbor_tag"))
})

test_that("64-bit floats and 32-bit integers are copied in either byte order", {
  x <- c(1.5, -0, NA, NaN, -Inf, 1e-310)
  i <- c(1L, -1L, NA, .Machine$integer.max)
  le <- function(v) writeBin(v, raw(), endian = "little")
  be <- function(v) writeBin(v, raw(), endian = "big")
  expect_identical(cbor_decode(c(h("d8 56 58 30"), le(x))), x)
  expect_identical(cbor_decode(c(h("d8 52 58 30"), be(x))), x)
  expect_identical(cbor_decode(c(h("d8 4e 50"), le(i))), i)
  expect_identical(cbor_decode(c(h("d8 4a 50"), be(i))), i)
  # a byte string in chunks is put together first
  expect_identical(cbor_decode(c(h("d8 56 5f 43"), le(x[1:2])[1:3], h("4d"), le(x[1:2])[4:16], h("ff"))),
                   x[1:2])
  expect_identical(cbor_decode(h("d8 4e 5f 41 05 43 00 00 00 ff")), I(5L))
})

test_that("multi-dimensional arrays get dimensions in R's order", {
  rm <- cbor_decode(h("d8 28 82 82 02 03 86 01 02 03 04 05 06"))
  expect_identical(rm, matrix(1:6, 2, 3, byrow = TRUE))
  cm <- cbor_decode(h("d9 04 10 82 82 02 03 86 01 02 03 04 05 06"))
  expect_identical(cm, matrix(1:6, 2, 3))
  l <- cbor_decode(h("d8 28 82 82 02 02 84 61 61 01 61 62 02"))
  expect_identical(l, structure(list("a", "b", 1L, 2L), dim = c(2L, 2L)))
  expect_identical(cbor_decode(h("d8 28 82 81 01 81 05")), structure(5L, dim = 1L))
  expect_identical(cbor_decode(h("d8 28 82 81 02 d8 41 44 00 01 00 02")), structure(1:2, dim = 2L))
  arr <- cbor_decode(h("d8 28 82 83 02 02 02 88 01 02 03 04 05 06 07 08"))
  expect_identical(arr, aperm(array(1:8, c(2, 2, 2)), 3:1))
  t83 <- cbor_decode(c(h("d8 28 82 81 01 d8 53 50"), as.raw(1:16)))
  expect_s3_class(t83, "cbor_tag")
  expect_identical(t83$value[[1]], 1L)
  expect_s3_class(t83$value[[2]], "cbor_tag")
  expect_fault(cbor_decode(h("d9 04 10 82 82 1a 80 00 00 00 00 80")), "VX_ERR_DIMENSION",
               "an array dimension beyond what R allows", offset = 5)
})

test_that("handler names beyond 2^53 are refused even when they round to 2^53", {
  on_big_tag <- h("db 00 20 00 00 00 00 00 00 01")   # tag 2^53 on the integer 1
  ran <- function(v, tag) "ran"
  cases <- list(
    list("9007199254740992", "ran"),
    list("09007199254740992", "ran"),
    list("9007199254740993", "refused"),
    list("9007199254740994", "refused"),
    list("18014398509481984", "refused")
  )
  for (cs in cases) {
    got <- tryCatch(cbor_decode(on_big_tag, handlers = setNames(list(ran), cs[[1]])),
                    error = function(e) if (grepl("`handlers`", conditionMessage(e))) "refused"
                                        else conditionMessage(e))
    expect_identical(got, cs[[2]], info = cs[[1]])
  }
})
