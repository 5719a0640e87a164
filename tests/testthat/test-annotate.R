# The rows of a dump as "offset|hex|desc" strings, easy to compare with a table.
rows_of <- function(x, ...) {
  a <- cbor_annotate(x, ...)
  paste(a$offset, a$hex, a$desc, sep = "|")
}

test_that("every head, string slice and break gets a row", {
  expect_identical(rows_of(h("83 01 82 02 03 a1 61 61 20")), c(
    "0|83|array(3)",
    "1|  01|unsigned(1)",
    "2|  82|array(2)",
    "3|    02|unsigned(2)",
    "4|    03|unsigned(3)",
    "5|  a1|map(1)",
    "6|    61|text(1)",
    '7|      61|"a"',
    "8|    20|negative(-1)"
  ))
  expect_identical(rows_of(h("5f 41 01 ff")), c(
    "0|5f|bytes(*)", "1|  41|bytes(1)", "2|    01|h'01'", "3|ff|break"
  ))
  expect_identical(rows_of(h("9f 01 bf 60 40 ff ff")), c(
    "0|9f|array(*)", "1|  01|unsigned(1)", "2|  bf|map(*)", "3|    60|text(0)",
    "4|    40|bytes(0)", "5|  ff|break", "6|ff|break"
  ))
  expect_identical(rows_of(h("7f 62 c3 a9 ff")), c(
    "0|7f|text(*)", "1|  62|text(2)", '2|    c3 a9|"\\u00e9"', "4|ff|break"
  ))
  expect_identical(rows_of(h("c1 1a 51 4b 67 b0")), c(
    "0|c1|tag(1)", "1|  1a 51 4b 67 b0|unsigned(1363896240)"
  ))
})

test_that("scalars are described by their encoding", {
  cases <- c(
    "f9 3c 00" = "f9 3c 00|float16 1.0",
    "fa 47 c3 50 00" = "fa 47 c3 50 00|float32 100000.0",
    "fb 7f f0 00 00 00 00 00 00" = "fb 7f f0 00 00 00 00 00 00|float64 Infinity",
    "f9 7e 00" = "f9 7e 00|float16 NaN",
    "fb 80 00 00 00 00 00 00 00" = "fb 80 00 00 00 00 00 00 00|float64 -0.0",
    "1b ff ff ff ff ff ff ff ff" = "1b ff ff ff ff ff ff ff ff|unsigned(18446744073709551615)",
    "3b ff ff ff ff ff ff ff ff" = "3b ff ff ff ff ff ff ff ff|negative(-18446744073709551616)",
    "18 17" = "18 17|unsigned(23)",
    "39 01 f3" = "39 01 f3|negative(-500)",
    "f8 ff" = "f8 ff|simple(255)",
    "f0" = "f0|simple(16)",
    "f4" = "f4|false",
    "f5" = "f5|true",
    "f6" = "f6|null",
    "f7" = "f7|undefined"
  )
  for (hex in names(cases)) {
    a <- cbor_annotate(h(hex))
    expect_identical(paste(a$hex, a$desc, sep = "|"), cases[[hex]], info = hex)
  }
})

test_that("string content takes rows of 16 bytes and a preview of at most 32", {
  b40 <- as.raw(1:40)
  a <- cbor_annotate(c(h("58 28"), b40))
  expect_identical(a$offset, c(0, 2, 18, 34))
  expect_identical(a$hex, c(
    "58 28",
    paste0("  ", paste(format(b40[1:16]), collapse = " ")),
    paste0("  ", paste(format(b40[17:32]), collapse = " ")),
    paste0("  ", paste(format(b40[33:40]), collapse = " "))
  ))
  expect_identical(a$desc, c(
    "bytes(40)", paste0("h'", paste(format(b40[1:32]), collapse = ""), "'..."), "", ""
  ))

  # exactly 32 bytes: the whole string, no ellipsis
  a <- cbor_annotate(c(h("58 20"), as.raw(rep(0xab, 32))))
  expect_identical(a$desc, c("bytes(32)", paste0("h'", strrep("ab", 32), "'"), ""))

  # a text preview ends on a character boundary: bytes 31 to 33 are one
  # character, so only the first 31 bytes are shown
  txt <- c(rep(charToRaw("x"), 31), as.raw(c(0xe2, 0x82, 0xac)), rep(charToRaw("y"), 6))
  a <- cbor_annotate(c(h("78 28"), txt))
  expect_identical(a$desc[2], paste0('"', strrep("x", 31), '"...'))
  # and a character ending at byte 31 is kept whole
  txt <- c(rep(charToRaw("x"), 30), as.raw(c(0xc3, 0xa9)), rep(charToRaw("y"), 8))
  a <- cbor_annotate(c(h("78 28"), txt))
  expect_identical(a$desc[2], paste0('"', strrep("x", 30), '\\u00e9"...'))
})

test_that("indentation follows depth up to 16 levels", {
  a <- cbor_annotate(c(rep(as.raw(0x81), 20), as.raw(0x01)))
  expect_identical(nchar(sub("[0-9a-f].*", "", a$hex)), 2L * pmin(0:20, 16L))
  expect_identical(a$hex[21], paste0(strrep(" ", 32), "01"))
  # a break sits at the depth of the head it closes
  a <- cbor_annotate(c(rep(as.raw(0x81), 19), h("9f ff")))
  expect_identical(a$hex[20:21], paste0(strrep(" ", 32), c("9f", "ff")))
})

test_that("sequences start every item at depth 0; empty input has no rows", {
  expect_identical(rows_of(h("01 02"), sequence = TRUE),
                   c("0|01|unsigned(1)", "1|02|unsigned(2)"))
  expect_identical(rows_of(h("81 01 61 61"), sequence = TRUE),
                   c("0|81|array(1)", "1|  01|unsigned(1)", "2|61|text(1)", '3|  61|"a"'))
  a <- cbor_annotate(raw(0), sequence = TRUE)
  expect_s3_class(a, c("cbor_annotation", "data.frame"), exact = TRUE)
  expect_identical(dim(a), c(0L, 3L))
  expect_identical(lapply(unclass(a), typeof),
                   list(offset = "double", hex = "character", desc = "character"))
})

test_that("a dump is a data frame, and large inputs make many rows", {
  a <- cbor_annotate(h("82 01 02"))
  expect_s3_class(a, c("cbor_annotation", "data.frame"), exact = TRUE)
  expect_identical(names(a), c("offset", "hex", "desc"))
  expect_identical(row.names(a), c("1", "2", "3"))

  # an array of 70,000 items passes the interrupt poll at 65,536 rows
  n <- 70000L
  x <- c(as.raw(0x9a), writeBin(n, raw(), size = 4, endian = "big"), rep(as.raw(0x07), n))
  a <- cbor_annotate(x)
  expect_identical(nrow(a), n + 1L)
  expect_identical(a$offset[c(1, 2, n + 1)], c(0, 5, n + 4))
  expect_identical(unique(a$desc[-1]), "unsigned(7)")
  expect_identical(unique(a$hex[-1]), "  07")
})

test_that("input that fails the check is a cbor_error; the routine returns the fault", {
  expect_fault(cbor_annotate(h("82 01")), "CborErrorUnexpectedEOF", offset = 2)
  expect_fault(cbor_annotate(h("81 81 01"), max_depth = 1), "VX_ERR_DEPTH_LIMIT")
  expect_error(cbor_annotate(raw(0)), class = "cbor_error")
  expect_error(cbor_annotate(h("a2 01 00 01 01")), class = "cbor_error")
  expect_identical(nrow(cbor_annotate(h("a2 01 00 01 01"), allow_duplicates = TRUE)), 5L)
  expect_error(cbor_annotate(h("18 01"), canonical = TRUE), class = "cbor_error")

  call_annot <- function(x, options = text_opts(), max_items = Inf) {
    .Call(vexlin:::vexlin_annotate_ext, x, options, max_items)
  }
  res <- call_annot(h("01 02"))
  expect_s3_class(res[[1]], "vx_fault")
  expect_null(res[[2]])
  res <- call_annot(h("01 02"), text_opts(sequence = 1L, max_depth = 5L))
  expect_null(res[[1]])
  expect_identical(res[[2]], list(offset = c(0, 1), hex = c("01", "02"),
                                  desc = c("unsigned(1)", "unsigned(2)")))
  arg_msg <- "vexlin_annotate_ext: arguments must be validated in R"
  lim_msg <- "vexlin_annotate_ext: limits must be validated in R"
  expect_error(call_annot(list()), arg_msg, fixed = TRUE)
  expect_error(call_annot(h("01"), 1:3), arg_msg, fixed = TRUE)
  expect_error(call_annot(h("01"), text_opts(max_depth = 1024L)), lim_msg, fixed = TRUE)
  expect_error(call_annot(h("01"), max_items = NaN), lim_msg, fixed = TRUE)
  expect_error(cbor_annotate(1:3), "`x` must be a raw vector")
  expect_error(cbor_annotate(h("01"), max_items = -1), "`max_items`")
})

test_that("the print method lines up the hex and shows descriptions as comments", {
  a <- cbor_annotate(h("83 01 82 02 03 a1 61 61 20"))
  expect_identical(capture.output(print(a)), c(
    "0  83        # array(3)",
    "1    01      # unsigned(1)",
    "2    82      # array(2)",
    "3      02    # unsigned(2)",
    "4      03    # unsigned(3)",
    "5    a1      # map(1)",
    "6      61    # text(1)",
    '7        61  # "a"',
    "8      20    # negative(-1)"
  ))
  # rows without a description carry no comment; offsets are right-aligned
  out <- capture.output(print(cbor_annotate(c(h("58 14"), as.raw(1:20)))))
  expect_identical(out[3], "18    11 12 13 14")
  expect_identical(substr(out[1], 1, 6), " 0  58")

  out <- capture.output(print(a, n = 2))
  expect_identical(out, c("0  83    # array(3)", "1    01  # unsigned(1)",
                          "# ... 7 more rows; print(x, n = Inf) shows all"))
  expect_identical(capture.output(print(cbor_annotate(raw(0), sequence = TRUE))),
                   "<empty CBOR annotation>")
  capture.output(shown <- withVisible(print(a)))
  expect_identical(shown, list(value = a, visible = FALSE))
  expect_error(print(a, n = NA), "`n`")
  # with its columns gone it prints as the data frame it is
  expect_output(print(a[, "offset", drop = FALSE]), "offset")
})

test_that("format gives the dump's lines, as print shows them", {
  a <- cbor_annotate(h("82 01 61 61"))
  lines <- format(a)
  expect_identical(lines, c("0  82      # array(2)", "1    01    # unsigned(1)",
                            "2    61    # text(1)", "3      61  # \"a\""))
  expect_output(print(a), lines[4], fixed = TRUE)
  expect_identical(format(cbor_annotate(raw(0), sequence = TRUE)), character(0))
})

test_that("the dump is measured and refused before it is built", {
  x <- c(h("5f"), rep(h("41 07"), 1000), h("ff"))   # 1000 one-byte chunks
  a <- cbor_annotate(x)
  expect_identical(nrow(a), 2002L)
  chars <- sum(nchar(a$hex)) + sum(nchar(a$desc))
  e <- tryCatch(cbor_annotate(x, max_chars = chars - 1), cbor_error = function(e) e)
  expect_identical(list(e$status, e$limit, e$limit_value),
                   list("CborErrorDataTooLarge", "max_chars", chars - 1))
  expect_match(conditionMessage(e), "2002 rows and [0-9]+ characters.*`max_chars`")
  expect_identical(cbor_annotate(x, max_chars = chars), a)
})
