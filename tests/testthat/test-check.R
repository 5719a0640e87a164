test_that("well-formed items pass and malformed ones fault where they break", {
  cases <- list(
    # hex, expected "status offset"
    c("01", "ok"),
    c("a2 61 61 01 61 62 82 02 03", "ok"),
    c("9f 01 9f ff bf 61 61 5f 41 00 ff ff ff", "ok"),
    c("", "CborErrorUnexpectedEOF 0"),
    c("01 02", "CborErrorGarbageAtEnd 1"),
    c("ff", "CborErrorUnexpectedBreak 0"),
    c("1c", "CborErrorIllegalNumber 0"),
    c("fc", "CborErrorUnknownType 0"),
    c("f8 1f", "CborErrorIllegalSimpleType 0"),
    c("82 01", "CborErrorUnexpectedEOF 2"),
    c("81 ff", "CborErrorUnexpectedBreak 1"),
    c("62 61", "CborErrorUnexpectedEOF 1"),
    c("82 01 1c", "CborErrorIllegalNumber 2"),
    c("9f 01", "CborErrorUnexpectedEOF 2"),
    c("c1", "CborErrorUnexpectedEOF 1"),
    c("9f c1 ff", "CborErrorUnexpectedBreak 2"),
    c("7f 61 61 00 ff", "CborErrorIllegalType 3"),
    c("5f 5f ff ff", "CborErrorIllegalNumber 1"),
    # a declared length that cannot fit is refused at the container's head
    c("9b 00 00 00 01 00 00 00 00", "CborErrorUnexpectedEOF 0"),
    c("c1 ba 7f ff ff ff 00", "CborErrorInappropriateTagForType 0"),
    c("d9 01 00 ba 7f ff ff ff 00", "CborErrorUnexpectedEOF 0"),
    c("82 01 9b ff ff ff ff ff ff ff ff", "CborErrorUnexpectedEOF 2"),
    c("5b ff ff ff ff ff ff ff ff", "CborErrorUnexpectedEOF 9")
  )
  for (cs in cases) expect_identical(validate_fault(h(cs[1])), cs[2], info = cs[1])
})

test_that("faults are records of class vx_fault", {
  f <- chk(h("01 02"))
  expect_s3_class(f, "vx_fault")
  expect_named(f, c("status", "detail", "offset", "limit", "limit_value"))
  expect_type(f$offset, "double")
  expect_identical(f$limit, NA_character_)
  expect_identical(f$limit_value, NA_real_)
  expect_true(is.character(f$detail) && nzchar(f$detail))
})

test_that("sequences: zero or more items, each checked in full", {
  expect_true(cbor_validate(raw(0), sequence = TRUE))
  expect_true(cbor_validate(h("01 02"), sequence = TRUE))
  expect_identical(validate_fault(h("01 82 01"), sequence = TRUE), "CborErrorUnexpectedEOF 3")
  # offsets count from the start of the whole input
  expect_identical(validate_fault(h("01 61 ff"), sequence = TRUE),
                   "CborErrorInvalidUtf8TextString 2")
})

test_that("the depth limit counts containers and tags", {
  expect_true(cbor_validate(h("81 01"), max_depth = 1))
  expect_true(cbor_validate(h("c1 01"), max_depth = 1))
  f <- fault_record(h("81 81 01"), max_depth = 1)
  expect_identical(list(f$status, f$offset, f$limit, f$limit_value),
                   list("VX_ERR_DEPTH_LIMIT", 1, "max_depth", 1))
  expect_identical(validate_fault(h("d9 d9 f7 d9 d9 f7 00"), max_depth = 1),
                   "VX_ERR_DEPTH_LIMIT 3")
  # a tagged container fails at its first tag
  expect_identical(validate_fault(h("81 d8 63 81 01"), max_depth = 2), "VX_ERR_DEPTH_LIMIT 1")
  deep <- function(n) c(rep(as.raw(0x81), n), as.raw(0x00))
  expect_true(cbor_validate(deep(1023), max_depth = 1023))
  expect_identical(validate_fault(deep(1024), max_depth = 1023), "VX_ERR_DEPTH_LIMIT 1023")
  indef <- c(rep(as.raw(0x9f), 1023), as.raw(0x00), rep(as.raw(0xff), 1023))
  expect_true(cbor_validate(indef, max_depth = 1023))
})

test_that("the item limit counts heads, contents and chunks", {
  expect_true(cbor_validate(h("82 01 02"), max_items = 3))
  f <- fault_record(h("83 01 02 03"), max_items = 3)
  expect_identical(list(f$status, f$offset, f$limit, f$limit_value),
                   list("VX_ERR_ITEM_LIMIT", 3, "max_items", 3))
  # an indefinite text of two chunks is three items; the third is the second
  # chunk, reported at its first content byte
  expect_true(cbor_validate(h("7f 61 61 61 62 ff"), max_items = 3))
  expect_identical(validate_fault(h("7f 61 61 61 62 ff"), max_items = 2), "VX_ERR_ITEM_LIMIT 4")
  # tags count too
  expect_identical(validate_fault(h("c1 01"), max_items = 1), "VX_ERR_ITEM_LIMIT 1")
})

test_that("canonical mode runs the canonical validation after the walk", {
  expect_true(cbor_validate(h("18 01")))
  f <- fault_record(h("18 01"), canonical = TRUE)
  expect_identical(f$status, "CborErrorOverlongEncoding")
  expect_identical(f$offset, NA_real_)
  expect_identical(validate_fault(h("9f ff"), canonical = TRUE), "CborErrorUnknownLength NA")
  expect_identical(validate_fault(h("a2 61 62 00 61 61 00"), canonical = TRUE),
                   "CborErrorMapNotSorted NA")
  expect_true(cbor_validate(h("a2 61 61 01 61 62 82 02 03"), canonical = TRUE))
})

test_that("the routine refuses what R should have caught", {
  expect_error(chk("01", max_depth = 0), "vexlin_check_ext: x must be a raw vector",
               fixed = TRUE)
  lim <- "vexlin_check_ext: limits must be validated in R"
  expect_error(chk(h("01"), max_depth = 0), lim, fixed = TRUE)
  expect_error(chk(h("01"), max_depth = 1024), lim, fixed = TRUE)
  expect_error(chk(h("01"), max_depth = NA_integer_), lim, fixed = TRUE)
  for (bad in list(NaN, NA_real_, 0.5, 0)) {
    expect_error(chk(h("01"), max_items = bad), lim, fixed = TRUE)
  }
  expect_null(chk(h("01"), max_depth = 1L, max_items = Inf))
  expect_null(chk(h("01"), max_depth = 1023L, max_items = 1))
  # flags are on only for TRUE: NA counts as off
  expect_identical(chk_fault(h("01 02"), sequence = NA), "CborErrorGarbageAtEnd 1")
  expect_error(.Call("vexlin_check_ext", h("01"), FALSE, FALSE, FALSE, 1L, 1, FALSE))
})

test_that("small arrays of plain scalars fault as any container does", {
  # The walk reads such arrays without a frame of their own; limits,
  # truncation and anything but a plain scalar inside fall back to the
  # element step and fault where they always did.
  cases <- list(
    # hex, max_depth, max_items, expected "status offset"
    c("82 01 82 02 03", 2, Inf, "ok"),
    c("82 01 82 02 03", 1, Inf, "VX_ERR_DEPTH_LIMIT 2"),
    c("a1 61 61 82 01 02", 1, Inf, "VX_ERR_DEPTH_LIMIT 3"),
    c("a1 61 61 80", 1, Inf, "VX_ERR_DEPTH_LIMIT 3"),
    c("82 82 01 02 83 01 02 03", 1, Inf, "VX_ERR_DEPTH_LIMIT 1"),
    c("82 82 01 02 03", 1023, 2, "VX_ERR_ITEM_LIMIT 2"),
    c("82 82 01 02 03", 1023, 3, "VX_ERR_ITEM_LIMIT 3"),
    c("82 82 01 02 03", 1023, 4, "VX_ERR_ITEM_LIMIT 4"),
    c("82 82 01 02 03", 1023, 5, "ok"),
    c("82 00 82 01 02", 1023, 2, "VX_ERR_ITEM_LIMIT 2"),
    c("a1 61 61 82 01 02", 1023, 3, "VX_ERR_ITEM_LIMIT 4"),
    c("a1 61 61 82 01 02", 1023, 4, "VX_ERR_ITEM_LIMIT 5"),
    c("81 82 01", 1023, Inf, "CborErrorUnexpectedEOF 3"),
    c("81 82 fb 00 00", 1023, Inf, "CborErrorUnexpectedEOF 2"),
    c("81 98", 1023, Inf, "CborErrorUnexpectedEOF 1"),
    c("81 98 02 01", 1023, Inf, "CborErrorUnexpectedEOF 4"),
    c("a1 61 61 82 01", 1023, Inf, "CborErrorUnexpectedEOF 5"),
    c("81 83 61 61 02 03", 1023, Inf, "ok"),
    c("81 83 01 c1 02 03", 1023, Inf, "ok"),
    c("81 83 01 02 81 03", 1023, Inf, "ok"),
    c("81 83 01 02 61 ff", 1023, Inf, "CborErrorInvalidUtf8TextString 5"),
    c("81 83 1c 02 03", 1023, Inf, "CborErrorIllegalNumber 2"),
    c("81 83 01 f8 20 03", 1023, Inf, "ok"),
    c("81 83 01 02 ff", 1023, Inf, "CborErrorUnexpectedBreak 4"),
    c("81 9f 01 02 ff", 1023, Inf, "ok"),
    c("81 9f 01 02", 1023, Inf, "CborErrorUnexpectedEOF 4"),
    c("81 98 02 01 02", 1023, Inf, "ok"),
    c("a2 82 01 02 01 82 01 02 02", 1023, Inf, "VX_ERR_DUPLICATE_KEY 5")
  )
  for (cs in cases) {
    expect_identical(validate_fault(h(cs[1]), max_depth = as.integer(cs[2]),
                                    max_items = as.numeric(cs[3])), cs[4], info = cs[1])
  }
  # the decoder still finds each array's count where the walk recorded it
  x <- h(paste("84 82 01 02 80 a2 61 61 82 f5 f4 61 62 98 02 01 fb 3f f8 00 00 00 00 00 00",
               "82 81 03 82 f6 61 61"))
  expect_identical(cbor_decode(x, simplify = FALSE),
                   list(list(1L, 2L), list(), list(a = list(TRUE, FALSE), b = list(1L, 1.5)),
                        list(list(3L), list(NULL, "a"))))
  expect_identical(cbor_decode(x)[1:3],
                   list(1:2, logical(0), list(a = c(TRUE, FALSE), b = c(1, 1.5))))
})

test_that("small maps of text keys fault as any map does", {
  # Small maps of plain values are read without a frame too; a repeated
  # key, bad text or anything else inside leaves them to the element step.
  r1 <- "82 a2 61 61 01 61 64 d9 03 ec 6a 32 30 32 30 2d 30 31 2d 30 31"   # {"a": 1, "d": 2020-01-01}
  cases <- list(
    # hex, max_depth, max_items, allow_duplicates, expected "status offset"
    c("81 a2 61 61 01 61 62 82 01 02", 2, Inf, FALSE, "VX_ERR_DEPTH_LIMIT 7"),
    c("81 a2 61 61 01 61 62 82 01 02", 3, Inf, FALSE, "ok"),
    c("81 a1 61 61 01", 1, Inf, FALSE, "VX_ERR_DEPTH_LIMIT 1"),
    c("81 a2 61 61 01 61 62 82 01 02", 1023, 5, FALSE, "VX_ERR_ITEM_LIMIT 7"),
    c("81 a2 61 61 01 61 62 82 01 02", 1023, 7, FALSE, "VX_ERR_ITEM_LIMIT 9"),
    c("81 a2 61 61 01 61 62 82 01 02", 1023, 8, FALSE, "ok"),
    c("81 a2 61 61 01 61 61 02", 1023, Inf, FALSE, "VX_ERR_DUPLICATE_KEY 5"),
    c("81 a3 61 61 01 61 62 02 61 61 03", 1023, Inf, FALSE, "VX_ERR_DUPLICATE_KEY 8"),
    c("81 a3 61 62 01 61 61 02 61 62 03", 1023, Inf, FALSE, "VX_ERR_DUPLICATE_KEY 8"),
    c("81 a2 61 61 01 78 01 61 02", 1023, Inf, FALSE, "VX_ERR_DUPLICATE_KEY 5"),
    c("81 b8 02 61 61 01 61 61 02", 1023, Inf, FALSE, "VX_ERR_DUPLICATE_KEY 6"),
    c("81 a2 61 61 01 61 61 02", 1023, Inf, TRUE, "ok"),
    c(paste("81 a9 61 61 01 61 62 02 61 63 03 61 64 04 61 65 05 61 66 06 61 67 07",
            "61 68 08 61 61 09"), 1023, Inf, FALSE, "VX_ERR_DUPLICATE_KEY 26"),
    c("81 a1 61 ff 01", 1023, Inf, FALSE, "CborErrorInvalidUtf8TextString 3"),
    c("81 a1 61 61 61 ff", 1023, Inf, FALSE, "CborErrorInvalidUtf8TextString 5"),
    c("81 a1 61 61 42 01", 1023, Inf, FALSE, "CborErrorUnexpectedEOF 5"),
    c("81 a2 61 61 01 61", 1023, Inf, FALSE, "CborErrorUnexpectedEOF 6"),
    c("81 a1 01 02", 1023, Inf, FALSE, "ok"),
    c("81 a1 61 61 c1 01", 1023, Inf, FALSE, "ok"),
    c("81 a1 61 61 a0", 1023, Inf, FALSE, "ok"),
    # rows of a table: dates among the values, and a row whose keys are the
    # bytes of the row before (proven once) or differ from them
    c(paste(r1, "a2 61 61 02 61 64 d8 64 05"), 1023, Inf, FALSE, "ok"),
    c(paste(r1, "a2 61 61 02 61 64 d8 64 05"), 2, Inf, FALSE, "VX_ERR_DEPTH_LIMIT 7"),
    c(paste(r1, "a2 61 61 02 61 64 d8 64 05"), 1023, 8, FALSE, "VX_ERR_ITEM_LIMIT 22"),
    c(paste(r1, "a2 61 61 02 61 64 d8 64 05"), 1023, 9, FALSE, "VX_ERR_ITEM_LIMIT 24"),
    c(paste(r1, "a2 61 61 02 61 64 d9 03 ec 6a 32 30 32 31 2d 30 32 2d 32 39"), 1023, Inf, FALSE,
      "VX_ERR_INVALID_DATE 27"),
    c(paste(r1, "a2 61 61 02 61 64 d8 64 f9 3c 00"), 1023, Inf, FALSE,
      "CborErrorInappropriateTagForType 27"),
    c(paste(r1, "a2 61 61 02 61 64 c1 f9 3c 00"), 1023, Inf, FALSE, "ok"),
    c(paste(r1, "a2 61 61 02 61 64 c2 41 00"), 1023, Inf, FALSE, "ok"),
    c(paste(r1, "a2 61 61 02 61 64 c0 61 78"), 1023, Inf, FALSE, "VX_ERR_INVALID_DATE 27"),
    c("83 a2 61 61 01 61 62 02 a2 61 61 03 61 62 04 a2 61 61 05 61 61 06", 1023, Inf, FALSE,
      "VX_ERR_DUPLICATE_KEY 19"),
    c("83 a2 61 61 01 61 62 02 a2 61 62 03 61 61 04 a2 61 61 05 61 62 06", 1023, Inf, FALSE, "ok"),
    c("83 a2 61 61 01 61 62 02 a2 61 61 03 61 ff 04", 1023, Inf, FALSE,
      "CborErrorInvalidUtf8TextString 13"),
    c("82 a2 61 61 01 61 62 02 a3 61 61 03 61 62 04 61 61 05", 1023, Inf, FALSE,
      "VX_ERR_DUPLICATE_KEY 15"),
    c("82 a2 61 61 01 61 62 02 a3 61 61 03 61 62 04 61 61 05", 1023, Inf, TRUE, "ok")
  )
  for (cs in cases) {
    expect_identical(validate_fault(h(cs[1]), max_depth = as.integer(cs[2]),
                                    max_items = as.numeric(cs[3]),
                                    allow_duplicates = as.logical(cs[4])), cs[5], info = cs[1])
  }
  x <- h("83 a2 61 61 01 61 62 82 01 02 a1 61 63 63 78 79 7a 81 a1 61 61 80")
  expect_identical(cbor_decode(x, simplify = FALSE, data_frames = FALSE),
                   list(list(a = 1L, b = list(1L, 2L)), list(c = "xyz"), list(list(a = list()))))
})
