# Constructors and methods of cbor_tag, cbor_map, cbor_simple, cbor_bigint.

test_that("cbor_tag() checks its number and keeps it as a double", {
  t <- cbor_tag(1L, 1.5)
  expect_s3_class(t, "cbor_tag")
  expect_identical(unclass(t), list(tag = 1, value = 1.5))
  expect_identical(cbor_tag(2^53, NULL)$tag, 2^53)
  expect_identical(cbor_tag(0, NULL)$value, NULL)
  for (bad in list(-1, 1.5, 2^53 + 2, NA, "1", c(1, 2), numeric(0), Inf)) {
    expect_error(cbor_tag(bad, 1), "`tag` must be a whole number from 0 to 2^53", fixed = TRUE)
  }
  expect_error(cbor_tag(1), "`value` must be given")
})

test_that("cbor_map() takes lists or vectors of the same length", {
  m <- cbor_map(list(1L, "a"), list("one", TRUE))
  expect_s3_class(m, "cbor_map")
  expect_identical(unclass(m), list(keys = list(1L, "a"), values = list("one", TRUE)))
  expect_identical(unclass(cbor_map(1:2, c(x = "a", y = "b"))),
                   list(keys = list(1L, 2L), values = list("a", "b")))
  expect_identical(unclass(cbor_map()), list(keys = list(), values = list()))
  d <- cbor_map(as.Date("2020-01-01"), 1)
  expect_s3_class(d$keys[[1]], "Date")
  # classed vectors keep their class element by element, with or without an
  # as.list() method of their own
  classed <- list(i64("0020000000000001", "8000000000000000"),
                  cbor_bigint(c("18446744073709551616", "-5")), cbor_simple(c(16, 255)),
                  factor(c("a", NA), exclude = NULL), as.difftime(c(1, 2), units = "mins"))
  for (x in classed) {
    one_by_one <- lapply(seq_along(x), function(i) cbor_encode(x[i]))
    if (inherits(x, "integer64")) {
      one_by_one <- lapply(seq_along(x), function(i) {
        cbor_encode(structure(unclass(x)[i], class = "integer64"))
      })
    }
    expect_identical(cbor_encode(cbor_map(x, 1:2), sort_keys = FALSE),
                     c(h("a2"), one_by_one[[1]], h("01"), one_by_one[[2]], h("02")),
                     info = class(x)[1])
    expect_identical(cbor_encode(cbor_map(1:2, x)),
                     c(h("a2 01"), one_by_one[[1]], h("02"), one_by_one[[2]]),
                     info = class(x)[1])
  }
  expect_error(cbor_map(list(1, 2), list(1)), "`keys` and `values` must have the same length")
  expect_error(cbor_map(sum, list()), "`keys` must be a list or a vector")
  expect_error(cbor_map(list(), new.env()), "`values` must be a list or a vector")
})

test_that("cbor_simple() takes the writable simple values", {
  s <- cbor_simple(c(0, 19, 32, 255, NA))
  expect_identical(unclass(s), c(0L, 19L, 32L, 255L, NA))
  expect_s3_class(s, "cbor_simple")
  expect_identical(cbor_simple(s), s)
  for (bad in list(20, 31, 256, -1, 1.5, "1", TRUE, as.Date("2020-01-01"))) {
    expect_error(cbor_simple(bad), "`x` must be whole numbers from 0 to 19 or 32 to 255")
  }
})

test_that("cbor_bigint() keeps canonical decimal text and converts whole numbers exactly", {
  b <- cbor_bigint(c("0", "-1", "18446744073709551616", NA))
  expect_s3_class(b, "cbor_bigint")
  expect_identical(as.character(b), c("0", "-1", "18446744073709551616", NA))
  expect_identical(as.character(cbor_bigint(c(2^60, -0, -5, NA))),
                   c("1152921504606846976", "0", "-5", NA))
  expect_identical(as.character(cbor_bigint(7L)), "7")
  expect_identical(as.character(cbor_bigint(NA)), NA_character_)
  expect_identical(names(cbor_bigint(c(a = "1"))), "a")
  for (bad in list("01", "-0", "+1", "1.0", " 1", "", "1e3", "abc")) {
    expect_error(cbor_bigint(bad), "`x` must be decimal integers", info = bad)
  }
  expect_error(cbor_bigint("007"), "(not \"007\")", fixed = TRUE)
  expect_error(cbor_bigint(1.5), "`x` must be decimal integer text or whole numbers")
  expect_error(cbor_bigint(Inf), "`x` must be decimal integer text or whole numbers")
  expect_error(cbor_bigint(list("1")), "`x` must be decimal integer text or whole numbers")
})

test_that("cbor_bigint converts to doubles and text, and subsets keep the class", {
  b <- cbor_bigint(c("18446744073709551616", "-3", NA))
  expect_identical(as.double(b), c(2^64, -3, NA))
  expect_identical(as.numeric(b[2]), -3)
  expect_s3_class(b[1:2], "cbor_bigint")
  expect_identical(as.character(b[2]), "-3")
  s <- cbor_simple(c(16, 255))
  expect_s3_class(s[2], "cbor_simple")
  expect_identical(cbor_encode(s[2]), h("f8 ff"))
})

test_that("format and print show what the objects hold", {
  expect_identical(format(cbor_tag(1, 1.5)), "1(1.5)")
  expect_identical(format(cbor_tag(32, "https://x.org")), "32(\"https://x.org\")")
  expect_identical(format(cbor_tag(2, as.raw(c(1, 255)))), "2(h'01ff')")
  expect_identical(format(cbor_tag(2^53, list(1, 2))), "9007199254740992(<list[2]>)")
  expect_identical(format(cbor_tag(24, cbor_tag(1, 0))), "24(1(0))")
  expect_identical(format(cbor_map(list(1L), list("a"))), "<cbor_map of 1 entry>")
  expect_identical(format(cbor_simple(c(16, NA))), c("simple(16)", "NA"))
  expect_identical(format(cbor_bigint(c("12", NA))), c("12", "NA"))
  expect_output(print(cbor_tag(1, 1.5)), "<cbor_tag 1>\n[1] 1.5", fixed = TRUE)
  expect_output(print(cbor_map(list(1L, "k"), list(NULL, as.raw(1)))),
                "<cbor_map of 2 entries>\n  1 => NULL\n  \"k\" => h'01'", fixed = TRUE)
  expect_output(print(cbor_simple(16)), "<cbor_simple[1]>\n[1] simple(16)", fixed = TRUE)
  expect_output(print(cbor_bigint("18446744073709551616")),
                "<cbor_bigint[1]>\n[1] 18446744073709551616", fixed = TRUE)
  expect_output(print(cbor_bigint(character(0))), "<cbor_bigint[0]>", fixed = TRUE)
  expect_output(expect_invisible(print(cbor_simple(1))))
})

test_that("constructed objects encode as documented", {
  expect_identical(cbor_encode(cbor_tag(32, "u")), h("d8 20 61 75"))
  expect_identical(cbor_encode(cbor_map(1:2, c("a", "b"))), h("a2 01 61 61 02 61 62"))
  expect_identical(cbor_encode(cbor_simple(c(16, 255))), h("82 f0 f8 ff"))
  expect_identical(cbor_encode(cbor_bigint(2^64)), h("c2 49 01 00 00 00 00 00 00 00 00"))
})
