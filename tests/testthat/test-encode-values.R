# The value encoder: lists, as_cbor() dispatch, marker classes, tags,
# dimensioned arrays and R types with no CBOR form.

tag <- function(number, value) structure(list(number, value), class = "cbor_tag")

test_that("NULL and lists", {
  expect_identical(cbor_encode(NULL), h("f6"))
  expect_identical(cbor_encode(list(NULL, NULL)), h("82 f6 f6"))
  expect_identical(cbor_encode(list()), h("80"))
  expect_identical(cbor_encode(setNames(list(), character(0))), h("a0"))
  expect_identical(cbor_encode(list(1L, list("a", list()), NULL)), h("83 01 82 61 61 80 f6"))
  expect_identical(boxed(list(1L, "a")), h("82 81 01 81 61 61"))
  expect_fault(cbor_encode(list(a = 1, 2)), "VX_ERR_INVALID_VALUE",
               "names must be all present and non-empty, or absent")
})

test_that("the depth limit counts arrays, maps and tags, not scalars", {
  expect_identical(cbor_encode(1:3, max_depth = 1), h("83 01 02 03"))
  e <- expect_fault(cbor_encode(list(list(1)), max_depth = 1), "VX_ERR_DEPTH_LIMIT")
  expect_identical(e$limit, "max_depth")
  expect_identical(e$limit_value, 1)
  expect_true(is.na(e$offset))
  deep <- list()
  for (i in 1:9) deep <- list(deep)
  expect_identical(cbor_encode(deep, max_depth = 10), c(rep(as.raw(0x81), 9), as.raw(0x80)))
  e <- expect_error(cbor_encode(deep, max_depth = 9), class = "cbor_error")
  expect_identical(e$limit_value, 9)
  expect_identical(cbor_encode(cbor_tag(1, 0), max_depth = 1), h("c1 00"))
  expect_fault(cbor_encode(list(cbor_tag(1, 0)), max_depth = 1), "VX_ERR_DEPTH_LIMIT")
})

test_that("deep nesting within the cap is encoded and beyond it refused", {
  deep <- 1L
  for (i in 1:1023) deep <- list(deep)
  out <- cbor_encode(deep, max_depth = 1023)
  expect_identical(out, c(rep(as.raw(0x81), 1023), as.raw(1)))
  expect_fault(cbor_encode(list(deep), max_depth = 1023), "VX_ERR_DEPTH_LIMIT")
})

test_that("classed objects go through as_cbor()", {
  as_cbor.vx_test_point <- function(x, ...) list(x = unclass(x)[1], y = unclass(x)[2])
  as_cbor.vx_test_same <- function(x, ...) x
  as_cbor.vx_test_new <- function(x, ...) structure(list(1), class = "vx_test_new")
  as_cbor.vx_test_other <- function(x, ...) structure(list(2), class = "vx_test_point2")
  as_cbor.vx_test_error <- function(x, ...) stop("no way")
  p <- structure(c(1L, 2L), class = "vx_test_point")
  expect_identical(cbor_encode(p), h("a2 61 78 01 61 79 02"))
  expect_identical(cbor_encode(list(p, p)), h("82 a2 61 78 01 61 79 02 a2 61 78 01 61 79 02"))
  expect_identical(cbor_encode(structure(list(1L), class = "vx_test_same")), h("81 01"))
  expect_identical(cbor_encode(structure(1:2, class = "vx_test_unknown")), h("82 01 02"))
  # a result of another class is written by its type, not dispatched again
  expect_identical(cbor_encode(structure(1, class = "vx_test_other")), h("81 02"))
  expect_fault(cbor_encode(structure(list(), class = "vx_test_new")), "VX_ERR_UNSUPPORTED_TYPE",
               "as_cbor() returned an object of the class it was given")
  expect_error(cbor_encode(list(1, structure(1, class = "vx_test_error"))), "no way")
})

test_that("objects carrying a class the encoder knows are not dispatched", {
  as_cbor.vx_test_never <- function(x, ...) stop("dispatched")
  d <- structure(0, class = c("vx_test_never", "Date"))
  expect_identical(cbor_encode(d), c(h("d9 03 ec 6a"), charToRaw("1970-01-01")))
  df <- structure(list(a = 1L), row.names = 1L, class = c("vx_test_never", "data.frame"))
  expect_identical(cbor_encode(df), h("81 a1 61 61 01"))
  expect_identical(cbor_encode(I(list(1L))), h("81 01"))
  expect_identical(cbor_encode(structure(1L, class = "AsIs")), h("81 01"))
})

test_that("marker classes must have their storage type", {
  expect_fault(cbor_encode(structure(1.5, class = "cbor_simple")), "VX_ERR_INVALID_VALUE",
               "a cbor_simple is not an integer vector")
  expect_fault(cbor_encode(structure(1, class = "cbor_bigint")), "VX_ERR_INVALID_VALUE",
               "a cbor_bigint is not a character vector")
  expect_fault(cbor_encode(structure(list(1), class = "cbor_tag")), "VX_ERR_INVALID_VALUE",
               "a cbor_tag is not a list of a tag number and a value")
  expect_fault(cbor_encode(structure(1:2, class = "cbor_tag")), "VX_ERR_INVALID_VALUE",
               "a cbor_tag is not a list of a tag number and a value")
  expect_fault(cbor_encode(structure(list(1, 2, 3), class = "cbor_map")), "VX_ERR_INVALID_VALUE",
               "a cbor_map is not a list of keys and values")
  expect_fault(cbor_encode(structure(list(), class = c("cbor_map", "cbor_tag"))),
               "VX_ERR_INVALID_VALUE", "a cbor_tag is not a list of a tag number and a value")
})

test_that("R types with no CBOR form are refused", {
  cases <- list(
    list(1i, "complex numbers have no CBOR form"),
    list(function(x) x, "functions have no CBOR form"),
    list(sum, "functions have no CBOR form"),
    list(`if`, "functions have no CBOR form"),
    list(new.env(), "environments have no CBOR form"),
    list(methods::getClass("numeric"), "S4 objects have no CBOR form"),
    list(quote(a), "this R type has no CBOR form"),
    list(quote(f(x)), "this R type has no CBOR form"),
    list(y ~ x, "this R type has no CBOR form"),
    list(expression(1), "this R type has no CBOR form"),
    list(pairlist(a = 1), "this R type has no CBOR form")
  )
  for (case in cases) {
    expect_fault(cbor_encode(list(1, case[[1]])), "VX_ERR_UNSUPPORTED_TYPE", case[[2]])
  }
})

test_that("a classed call is offered to as_cbor() first", {
  as_cbor.formula <- function(x, ...) deparse(x)
  expect_identical(cbor_encode(y ~ x), c(h("65"), charToRaw("y ~ x")))
})

test_that("tags write their number and their content", {
  expect_identical(cbor_encode(cbor_tag(42, 7L)), h("d8 2a 07"))
  expect_identical(boxed(cbor_tag(42, 7L)), h("d8 2a 81 07"))
  expect_identical(cbor_encode(tag(7L, NULL)), h("c7 f6"))
  expect_identical(cbor_encode(tag(2^53, NULL)), h("db 00 20 00 00 00 00 00 00 f6"))
  expect_identical(cbor_encode(tag(55799, list())), h("d9 d9 f7 80"))
  expect_identical(cbor_encode(tag(65536, TRUE)), h("da 00 01 00 00 f5"))
  # an inner bignum is rewritten before the outer tag looks at its content
  expect_identical(cbor_encode(cbor_tag(1, cbor_tag(2, as.raw(1)))), h("c1 01"))
})

test_that("tag numbers must be whole numbers from 0 to 2^53", {
  for (bad in list(2^53 + 2, -1, 1.5, NA_real_, NA_integer_, c(1, 2), numeric(0), "1", Inf, NaN)) {
    expect_fault(cbor_encode(tag(bad, 1L)), "VX_ERR_INVALID_VALUE",
                 "a cbor_tag number is not a whole number from 0 to 2^53")
  }
})

test_that("known tags force a single item for atomic content", {
  expect_identical(boxed(cbor_tag(1, 1.5)), h("c1 f9 3e 00"))
  expect_identical(boxed(list(cbor_tag(1, 1.5), 2L)), h("82 c1 f9 3e 00 81 02"))
  expect_identical(boxed(cbor_tag(32, "u")), h("d8 20 61 75"))
  expect_identical(boxed(cbor_tag(100, -1L)), h("d8 64 20"))
  expect_identical(boxed(cbor_tag(1004, "2020-01-01")), c(h("d9 03 ec 6a"), charToRaw("2020-01-01")))
  # I() keeps an array, which tag 1 does not take
  expect_fault(cbor_encode(cbor_tag(1, I(1.5))), "VX_ERR_INVALID_VALUE",
               "a cbor_tag's content is not of the type its tag number requires")
  expect_fault(cbor_encode(cbor_tag(1, c(1.5, 2))), "VX_ERR_INVALID_VALUE",
               "a cbor_tag's content is not of the type its tag number requires")
})

test_that("known tags check the kind of their content", {
  kind <- "a cbor_tag's content is not of the type its tag number requires"
  # the tag head, then the content as it is written anywhere else
  sixteen <- "50 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"
  ok <- list(
    list(1, 5L, "c1 05"), list(1, 1e300, "c1 fb 7e 37 e4 3c 88 00 75 9c"),
    list(2, raw(0), "00"), list(24, as.raw(1), "d8 18 41 01"),
    list(4, list(1L, 2L), "c4 82 01 02"), list(5, 1:2, "c5 82 01 02"),
    list(16, list(), "d0 80"), list(98, list(), "d8 62 80"),
    list(33, "YQ", "d8 21 62 59 51"), list(36, "x", "d8 24 61 78"),
    list(100, 5L, "d8 64 05"),
    list(1004, "2020-02-29", "d9 03 ec 6a 32 30 32 30 2d 30 32 2d 32 39"),
    list(0, "2020-01-01T00:00:00Z",
         "c0 74 32 30 32 30 2d 30 31 2d 30 31 54 30 30 3a 30 30 3a 30 30 5a"),
    list(0, "2020-01-01T10:00:00.5+02:00",
         "c0 78 1b 32 30 32 30 2d 30 31 2d 30 31 54 31 30 3a 30 30 3a 30 30 2e 35 2b 30 32 3a 30 30"),
    list(64, as.raw(1:3), "d8 40 43 01 02 03"), list(77, as.raw(1:16), paste("d8 4d", sixteen)),
    list(87, as.raw(1:16), paste("d8 57", sixteen)),
    list(76, "anything", "d8 4c 68 61 6e 79 74 68 69 6e 67"), list(99, "any", "d8 63 63 61 6e 79"),
    list(1003, 1, "d9 03 eb 01")
  )
  for (case in ok) {
    expect_identical(cbor_encode(cbor_tag(case[[1]], case[[2]])), h(case[[3]]), info = case[[1]])
  }
  wrong <- list(
    list(0, 1L), list(1, "1"), list(1, TRUE), list(1, NULL), list(2, 1L), list(3, "1"),
    list(4, 1L), list(17, "x"), list(24, list()), list(32, as.raw(1)),
    list(40, 1L), list(1040, "x"), list(64, 1L), list(100, 1.5), list(100, "1"),
    list(1004, 1L), list(86, list())
  )
  for (case in wrong) {
    expect_fault(cbor_encode(cbor_tag(case[[1]], case[[2]])), "VX_ERR_INVALID_VALUE", kind)
  }
})

test_that("date tags must hold valid date text", {
  expect_fault(cbor_encode(cbor_tag(0, "yesterday")), "VX_ERR_INVALID_VALUE",
               "a cbor_tag 0 does not hold an RFC 3339 date/time")
  expect_fault(cbor_encode(cbor_tag(0, "2020-01-01")), "VX_ERR_INVALID_VALUE",
               "a cbor_tag 0 does not hold an RFC 3339 date/time")
  expect_fault(cbor_encode(cbor_tag(1004, "2023-02-29")), "VX_ERR_INVALID_VALUE",
               "a cbor_tag 1004 does not hold an RFC 3339 full-date")
  expect_fault(cbor_encode(cbor_tag(1004, "2020-01-01T00:00:00Z")), "VX_ERR_INVALID_VALUE",
               "a cbor_tag 1004 does not hold an RFC 3339 full-date")
  expect_identical(cbor_encode(cbor_tag(0, "2020-01-01T00:00:00Z")),
                   c(h("c0 74"), charToRaw("2020-01-01T00:00:00Z")))
})

test_that("typed array tags must hold whole elements", {
  whole <- "a typed array's length is not a whole number of elements"
  sizes <- c(`64` = 1, `65` = 2, `66` = 4, `67` = 8, `72` = 1, `79` = 8,
             `80` = 2, `81` = 4, `82` = 8, `83` = 16, `84` = 2, `87` = 16)
  for (t in names(sizes)) {
    size <- sizes[[t]]
    n <- 2 * size
    expect_identical(cbor_encode(cbor_tag(as.numeric(t), as.raw(seq_len(n)))),
                     c(h("d8"), as.raw(as.integer(t)), if (n < 24) as.raw(0x40 + n) else h("58 20"),
                       as.raw(seq_len(n))), info = t)
    if (size > 1) {
      expect_fault(cbor_encode(cbor_tag(as.numeric(t), as.raw(seq_len(size + 1)))),
                   "VX_ERR_INVALID_VALUE", whole)
    }
  }
  expect_identical(cbor_encode(cbor_tag(81, as.raw(1:4))), h("d8 51 44 01 02 03 04"))
})

test_that("bignum tags are rewritten into preferred form", {
  cases <- list(
    list(2, "00 00 01", "01"),
    list(2, "", "00"),
    list(3, "", "20"),
    list(3, "00 00", "20"),
    list(3, "01 00", "39 01 00"),
    list(2, "00 ff ff ff ff ff ff ff ff", "1b ff ff ff ff ff ff ff ff"),
    list(3, "ff ff ff ff ff ff ff ff", "3b ff ff ff ff ff ff ff ff"),
    list(2, "00 01 00 00 00 00 00 00 00 00", "c2 49 01 00 00 00 00 00 00 00 00"),
    list(3, "00 00 01 00 00 00 00 00 00 00 00", "c3 49 01 00 00 00 00 00 00 00 00"),
    list(2, "01 00 00 00 00 00 00 00 00", "c2 49 01 00 00 00 00 00 00 00 00")
  )
  for (case in cases) {
    out <- cbor_encode(list(cbor_tag(case[[1]], h(case[[2]])), 1L))
    expect_identical(out, c(h("82"), h(case[[3]]), h("01")), info = case[[2]])
  }
  long <- as.raw(c(0, 0, 0, rep(0xab, 300)))
  expect_identical(cbor_encode(cbor_tag(2, long)), c(h("c2 59 01 2c"), long[-(1:3)]))
})

test_that("tag 40 and 1040 content must be a matching [dimensions, elements]", {
  shape <- "a cbor_tag 40 or 1040 does not hold [dimensions, elements] of a matching shape"
  expect_identical(cbor_encode(cbor_tag(1040, list(2:3, 1:6))),
                   h("d9 04 10 82 82 02 03 86 01 02 03 04 05 06"))
  expect_identical(cbor_encode(cbor_tag(40, list(I(0L), integer(0)))), h("d8 28 82 81 00 80"))
  expect_identical(cbor_encode(cbor_tag(1040, list(I(2L), cbor_tag(86, as.raw(1:16))))),
                   c(h("d9 04 10 82 81 02 d8 56 50"), as.raw(1:16)))
  expect_fault(cbor_encode(cbor_tag(1040, list(2:3, 1:5))), "VX_ERR_INVALID_VALUE", shape)
  expect_fault(cbor_encode(cbor_tag(1040, list(2:3, 1:6)), typed_arrays = TRUE),
               "VX_ERR_INVALID_VALUE", shape)
  bad <- list(
    list(2:3, 1:6, 1L),                 # three items
    list(list(), list()),               # no dimension
    list(c(2L, -3L), 1:6),              # a negative dimension
    list(c(2, 1.5), 1:3),               # a float dimension
    list(I(2L), cbor_tag(86, as.raw(1:24))),  # 3 elements, not 2
    list(I(2L), cbor_tag(76, as.raw(1:2))),   # reserved tag
    list(I(2L), cbor_tag(42, list(1, 2))),
    list(I(2L), "ab")
  )
  for (content in bad) {
    expect_fault(cbor_encode(cbor_tag(40, content)), "VX_ERR_INVALID_VALUE", shape)
  }
  # a product beyond 64 bits saturates instead of wrapping to a match
  huge <- list(c(2^32, 2^32, 2), list())
  expect_fault(cbor_encode(cbor_tag(40, huge)), "VX_ERR_INVALID_VALUE", shape)
})

test_that("dimensioned objects become tag-1040 arrays with typed_arrays", {
  m <- matrix(1:6, nrow = 2)
  expect_identical(cbor_encode(m, typed_arrays = TRUE),
                   c(h("d9 04 10 82 82 02 03 d8 4e 58 18"), writeBin(1:6, raw(), endian = "little")))
  expect_identical(cbor_encode(m), h("86 01 02 03 04 05 06"))
  a <- array(as.double(1:24), c(2, 3, 4))
  expect_identical(cbor_encode(a, typed_arrays = TRUE),
                   c(h("d9 04 10 82 83 02 03 04 d8 56 58 c0"), writeBin(as.double(1:24), raw(), endian = "little")))
  ch <- matrix(c("a", "b"), 1, dimnames = list("r", c("x", "y")))
  expect_warning(out <- cbor_encode(ch, typed_arrays = TRUE), "dimnames")
  expect_identical(out, h("d9 04 10 82 82 01 02 82 61 61 61 62"))
  lm <- matrix(list(1L, "a", TRUE, NULL), 2)
  expect_identical(cbor_encode(lm, typed_arrays = TRUE),
                   h("d9 04 10 82 82 02 02 84 01 61 61 f5 f6"))
  expect_identical(cbor_encode(matrix(integer(0), 0, 3), typed_arrays = TRUE),
                   h("d9 04 10 82 82 00 03 d8 4e 40"))
  one <- matrix(7L)
  expect_identical(cbor_encode(one, typed_arrays = TRUE), h("d9 04 10 82 82 01 01 d8 4e 44 07 00 00 00"))
  dates <- structure(c(0, NA), dim = 2:1, class = "Date")
  expect_identical(cbor_encode(dates, typed_arrays = TRUE),
                   c(h("d9 04 10 82 82 02 01 82 d9 03 ec 6a"), charToRaw("1970-01-01"), h("f6")))
})

test_that("a tag-1040 array needs room for its dimensions and elements", {
  m <- matrix(1:4, 2)
  expect_identical(cbor_encode(m, typed_arrays = TRUE, max_depth = 3),
                   h("d9 04 10 82 82 02 02 d8 4e 50 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00"))
  expect_fault(cbor_encode(m, typed_arrays = TRUE, max_depth = 2), "VX_ERR_DEPTH_LIMIT")
  lm <- matrix(list(list(1L)), 1)
  expect_fault(cbor_encode(lm, typed_arrays = TRUE, max_depth = 3), "VX_ERR_DEPTH_LIMIT")
  expect_identical(cbor_encode(lm, typed_arrays = TRUE, max_depth = 4),
                   h("d9 04 10 82 82 01 01 81 81 01"))
})

test_that("the output is canonical CBOR", {
  values <- list(
    list(b = 1L, a = list(2.5, "x", NULL, NA), c = c(TRUE, FALSE)),
    c(z = -1.5, y = 1e300, x = 65504, w = -2^64, v = 2^64),
    data.frame(n = c(1.5, NA), s = c("\u00e9", "b"), d = as.Date(c("2020-01-01", NA)),
               f = factor(c("u", "v")), l = c(NA, TRUE)),
    cbor_map(list(100L, "a", -1L, as.raw(1), list(1L), 0.5, TRUE, cbor_simple(40)),
             as.list(1:8)),
    list(cbor_bigint(c("-18446744073709551617", "99999999999999999999999")),
         cbor_tag(2, as.raw(c(0, 0, 5))), .POSIXct(c(1.25, 1e10), tz = "UTC")),
    list(matrix(c(1.5, 2, 3, 4), 2), array(1:8, c(2, 2, 2)), list(m = matrix(list(1, "a"), 1)))
  )
  for (i in seq_along(values)) {
    for (typed in c(FALSE, TRUE)) {
      out <- cbor_encode(values[[i]], typed_arrays = typed)
      expect_true(cbor_validate(out, canonical = TRUE), info = paste(i, typed))
    }
  }
})
