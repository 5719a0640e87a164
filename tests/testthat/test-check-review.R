# Cases found while reviewing the validating walk against its documented
# behaviour.

test_that("a dimension product that overflowed stays saturated", {
  big <- "1b 00 00 00 02 00 00 00 00"   # 2^33
  product <- "the dimensions of a multi-dimensional array do not multiply to its number of elements"
  cases <- list(
    # hex, expected "status offset"
    # 2^33 * 2^33 overflows; a later 0 must not bring the product back to 0
    c(paste("d8 28 82 83", big, big, "00 80"), "VX_ERR_ARRAY_SHAPE 24"),
    c(paste("d9 04 10 82 83", big, big, "00 80"), "VX_ERR_ARRAY_SHAPE 25"),
    c(paste("d8 28 82 83", big, big, "00 d8 41 40"), "VX_ERR_ARRAY_SHAPE 26"),
    # without an overflow a 0 dimension gives an empty array
    c(paste("d8 28 82 82 00", big, "80"), "ok"),
    c(paste("d8 28 82 83 00", big, big, "80"), "ok")
  )
  for (cs in cases) expect_identical(chk_fault(h(cs[1])), cs[2], info = cs[1])
  expect_identical(chk(h(paste("d8 28 82 83", big, big, "00 80")))$detail, product)
})

test_that("chunked strings are joined only when a rule reads them whole", {
  # Two chunks of 4 MB each. Joining them would take another 8 MB of
  # transient memory; strings whose content no rule reads must not.
  n <- 4 * 2^20
  chunk <- c(h("5a"), as.raw(c(n %/% 2^24, (n %/% 2^16) %% 256, (n %/% 256) %% 256, n %% 256)),
             raw(n))
  peak_mb <- function(x, ...) {
    invisible(gc(reset = TRUE))
    base <- gc()[2, 6]
    res <- chk(x, ...)
    list(res = res, grew = gc()[2, 6] - base)
  }
  no_join <- list(
    list(tag = "d8 63", canonical = FALSE),   # an unknown tag reads nothing
    list(tag = "d8 40", canonical = FALSE),   # a typed array reads only the length
    list(tag = "c2", canonical = FALSE),      # bignum form is checked only in canonical mode
    list(tag = "", canonical = FALSE)
  )
  for (cs in no_join) {
    x <- c(h(cs$tag), h("5f"), chunk, chunk, h("ff"))
    r <- peak_mb(x, canonical = cs$canonical)
    expect_null(r$res)
    expect_lt(r$grew, 4)
  }
  # where the bignum rule does read the content, it is joined and checked:
  # the leading zero sits in the first chunk
  x <- c(h("c2 5f"), chunk, chunk, h("ff"))
  expect_identical(chk_fault(x, canonical = TRUE), "VX_ERR_BIGNUM_NOT_PREFERRED 0")
})

test_that("rules that read chunked content whole still see it joined", {
  txt <- function(s) c(as.raw(0x60 + nchar(s)), charToRaw(s))
  cases <- list(
    # date text in chunks, valid only once joined
    list(c(h("c0 7f"), txt("2013-03-21"), txt("T20:04:00Z"), h("ff")), "ok"),
    list(c(h("d9 03 ec 7f"), txt("1970-"), txt("02-29"), h("ff")), "VX_ERR_INVALID_DATE 0"),
    # bignum form is not checked outside canonical mode
    list(h("c2 5f 41 01 48 00 00 00 00 00 00 00 00 ff"), "ok"),
    list(h("c2 5f 40 41 00 48 01 00 00 00 00 00 00 00 ff"), "ok"),
    # untagged chunked keys are joined before they are compared
    list(h("a2 5f 41 61 41 62 ff 00 42 61 62 00"), "VX_ERR_DUPLICATE_KEY 8"),
    list(h("a2 7f 61 61 61 62 ff 00 62 61 63 00"), "ok"),
    # tagged keys compare by their encoding, chunk structure included
    list(h("a2 d8 63 7f 61 61 61 62 ff 00 d8 63 62 61 62 00"), "ok"),
    list(h("a2 d8 63 7f 61 61 ff 00 d8 63 7f 61 61 ff 00"), "VX_ERR_DUPLICATE_KEY 8")
  )
  for (cs in cases) {
    expect_identical(chk_fault(cs[[1]]), cs[[2]],
                     info = paste(cs[[1]], collapse = " "))
  }
  expect_identical(chk_fault(h("c2 5f 41 01 48 00 00 00 00 00 00 00 00 ff"), canonical = TRUE),
                   "CborErrorUnknownLength NA")
  expect_identical(chk_fault(h("c2 5f 40 41 00 48 01 00 00 00 00 00 00 00 ff"), canonical = TRUE),
                   "VX_ERR_BIGNUM_NOT_PREFERRED 0")
})
