# Calls the rendering routine directly, so contract details can be asserted.
diag_call <- function(x, options = text_opts(), max_items = Inf) {
  .Call(vexlin:::vexlin_diagnose_ext, x, options, max_items)
}

test_that("items render as compact diagnostic notation", {
  cases <- c(
    "83 01 82 02 03 a1 61 61 20" = '[1, [2, 3], {"a": -1}]',
    "9f ff" = "[_ ]",
    "bf ff" = "{_ }",
    "5f ff" = "(_ )",
    "7f ff" = "(_ )",
    "7f 61 61 61 62 ff" = '(_ "a", "b")',
    "5f 42 01 02 43 03 04 05 ff" = "(_ h'0102', h'030405')",
    "7f 60 ff" = '(_ "")',
    "9f 01 9f ff ff" = "[_ 1, [_ ]]",
    "bf 01 02 03 04 ff" = "{_ 1: 2, 3: 4}",
    "a2 01 02 03 04" = "{1: 2, 3: 4}",
    "a1 82 01 02 a1 61 6b f6" = '{[1, 2]: {"k": null}}',
    "40" = "h''",
    "43 00 ab ff" = "h'00abff'",
    "60" = '""',
    "80" = "[]",
    "a0" = "{}",
    "00" = "0",
    "17" = "23",
    "18 17" = "23",
    "1b ff ff ff ff ff ff ff ff" = "18446744073709551615",
    "3b ff ff ff ff ff ff ff ff" = "-18446744073709551616",
    "3b ff ff ff ff ff ff ff fe" = "-18446744073709551615",
    "20" = "-1",
    "39 01 f3" = "-500",
    "f9 3c 00" = "1.0",
    "fa 3f 80 00 00" = "1.0",
    "fb 3f f0 00 00 00 00 00 00" = "1.0",
    "f9 7c 00" = "Infinity",
    "f9 fc 00" = "-Infinity",
    "f9 7e 00" = "NaN",
    "f9 80 00" = "-0.0",
    "f9 00 01" = "5.960464477539063e-8",
    "fa 47 c3 50 00" = "100000.0",
    "fa 3d cc cc cd" = "0.10000000149011612",
    "fb 7e 37 e4 3c 88 00 75 9c" = "1.0e+300",
    "f0" = "simple(16)",
    "f8 ff" = "simple(255)",
    "f4" = "false",
    "f5" = "true",
    "f6" = "null",
    "f7" = "undefined",
    "c1 1a 51 4b 67 b0" = "1(1363896240)",
    "d9 d9 f7 c1 00" = "55799(1(0))",
    "db ff ff ff ff ff ff ff ff 00" = "18446744073709551615(0)",
    "c2 42 01 00" = "2(h'0100')"
  )
  for (hex in names(cases)) {
    expect_identical(cbor_diagnose(h(hex)), cases[[hex]], info = hex)
  }
})

test_that("text strings are escaped to pure ASCII", {
  cases <- list(
    c("62 c3 a9", '"\\u00e9"'),
    c("63 e2 82 ac", '"\\u20ac"'),
    c("64 f0 9f 98 80", '"\\ud83d\\ude00"'),
    c("64 f4 8f bf bf", '"\\udbff\\udfff"'),
    c("61 09", '"\\t"'),
    c("61 7f", '"\\u007f"'),
    c("61 00", '"\\u0000"'),
    c("68 08 0a 0c 0d 22 5c 2f 27", '"\\b\\n\\f\\r\\"\\\\/\'"'),
    c("63 01 1f 7e", '"\\u0001\\u001f~"'),
    # chunks are escaped one by one
    c("7f 62 c3 a9 61 0a ff", '(_ "\\u00e9", "\\n")')
  )
  for (cs in cases) expect_identical(cbor_diagnose(h(cs[1])), cs[2], info = cs[1])
  expect_true(all(charToRaw(cbor_diagnose(h("64 f0 9f 98 80"))) < as.raw(0x80)))
  expect_identical(Encoding(cbor_diagnose(h("61 41"))), "unknown") # ASCII
})

test_that("long strings and large containers render whole", {
  text_item <- function(bytes) {
    n <- length(bytes)
    c(as.raw(0x7a), writeBin(n, raw(), size = 4, endian = "big"), bytes)
  }
  # multi-byte characters across the renderer's internal 4096-byte blocks
  e_acute <- rep(as.raw(c(0xc3, 0xa9)), 5000)
  expect_identical(cbor_diagnose(text_item(e_acute)),
                   paste0('"', strrep("\\u00e9", 5000), '"'))
  emoji <- c(rep(charToRaw("a"), 4095), as.raw(c(0xf0, 0x9f, 0x98, 0x80)), charToRaw("z"))
  expect_identical(cbor_diagnose(text_item(emoji)),
                   paste0('"', strrep("a", 4095), "\\ud83d\\ude00z", '"'))
  ctrl <- as.raw(rep(1, 9000))
  expect_identical(cbor_diagnose(text_item(ctrl)),
                   paste0('"', strrep("\\u0001", 9000), '"'))

  bytes <- as.raw(0:255)
  expect_identical(cbor_diagnose(c(as.raw(0x59), as.raw(c(1, 0)), bytes)),
                   paste0("h'", paste(format(bytes), collapse = ""), "'"))

  n <- 3000L
  ints <- c(as.raw(0x99), writeBin(n, raw(), size = 2, endian = "big"),
            rep(as.raw(0x18), 2 * n))
  ints[seq(5L, length(ints), 2L)] <- as.raw(rep_len(0:255, n))
  expect_identical(cbor_diagnose(ints),
                   paste0("[", paste(rep_len(0:255, n), collapse = ", "), "]"))

  # nesting to the largest depth renders without trouble
  deep <- c(rep(as.raw(0x81), 1022), as.raw(0xc1), as.raw(0x00))
  expect_identical(cbor_diagnose(deep, max_depth = 1023),
                   paste0(strrep("[", 1022), "1(0)", strrep("]", 1022)))
})

test_that("sequences render like array contents without brackets", {
  expect_identical(cbor_diagnose(h("01 02 03"), sequence = TRUE), "1, 2, 3")
  expect_identical(cbor_diagnose(h("82 01 02 a0 61 61"), sequence = TRUE),
                   '[1, 2], {}, "a"')
  expect_identical(cbor_diagnose(raw(0), sequence = TRUE), "")
})

test_that("input that fails the check is a cbor_error naming the fault", {
  cases <- list(
    list(raw(0), list(), "CborErrorUnexpectedEOF", 0),
    list(h("01 02"), list(), "CborErrorGarbageAtEnd", 1),
    list(h("82 01"), list(), "CborErrorUnexpectedEOF", 2),
    list(h("01 82 01"), list(sequence = TRUE), "CborErrorUnexpectedEOF", 3),
    list(h("61 ff"), list(), "CborErrorInvalidUtf8TextString", 1),
    list(h("a2 01 00 01 01"), list(), "VX_ERR_DUPLICATE_KEY", 3),
    list(h("81 81 01"), list(max_depth = 1), "VX_ERR_DEPTH_LIMIT", 1),
    list(h("83 01 02 03"), list(max_items = 3), "VX_ERR_ITEM_LIMIT", 3),
    list(h("18 01"), list(canonical = TRUE), "CborErrorOverlongEncoding", NA_real_)
  )
  for (cs in cases) {
    err <- expect_error(do.call(cbor_diagnose, c(list(cs[[1]]), cs[[2]])),
                        class = "cbor_error")
    expect_identical(list(err$status, err$offset), list(cs[[3]], cs[[4]]),
                     info = cs[[3]])
  }
  expect_identical(cbor_diagnose(h("a2 01 00 01 01"), allow_duplicates = TRUE),
                   "{1: 0, 1: 1}")
  err <- expect_fault(cbor_diagnose(h("81 81 01"), max_depth = 1), limit = "max_depth",
                      limit_value = 1)
  expect_match(conditionMessage(err), "byte 1")
  expect_identical(deparse(err$call[[1]]), "cbor_diagnose")
})

test_that("the routine returns the fault, and refuses unchecked arguments", {
  res <- diag_call(h("82 01"))
  expect_length(res, 2L)
  expect_s3_class(res[[1]], "vx_fault")
  expect_null(res[[2]])
  res <- diag_call(h("82 01 02"))
  expect_null(res[[1]])
  expect_identical(res[[2]], "[1, 2]")

  # any nonzero flag is on, NA included
  expect_identical(diag_call(h("01 02"), text_opts(sequence = NA, max_depth = 10L))[[2]], "1, 2")
  expect_identical(diag_call(h("a2 01 00 01 01"),
                             text_opts(allow_duplicates = 7L, max_depth = 10L))[[2]],
                   "{1: 0, 1: 1}")
  expect_identical(diag_call(h("01"), max_items = 1)[[2]], "1")

  arg_msg <- "vexlin_diagnose_ext: arguments must be validated in R"
  lim_msg <- "vexlin_diagnose_ext: limits must be validated in R"
  expect_error(diag_call("01"), arg_msg, fixed = TRUE)
  expect_error(diag_call(h("01"), c(text_opts(max_depth = 10L), 0L)), arg_msg, fixed = TRUE)
  expect_error(diag_call(h("01"), text_opts(max_depth = 10L)[-6]), arg_msg, fixed = TRUE)
  expect_error(diag_call(h("01"), text_opts(max_chars = 0L)), lim_msg, fixed = TRUE)
  expect_error(diag_call(h("01"), text_opts(max_chars = NA)), lim_msg, fixed = TRUE)
  expect_error(diag_call(h("01"), as.double(text_opts(max_depth = 10L))), arg_msg, fixed = TRUE)
  expect_error(diag_call("01", text_opts(max_depth = 0L)), arg_msg, fixed = TRUE)
  for (depth in c(0L, 1024L, NA)) {
    expect_error(diag_call(h("01"), text_opts(max_depth = depth)), lim_msg, fixed = TRUE)
  }
  for (items in list(NaN, NA, 0.5, -Inf, "x")) {
    expect_error(suppressWarnings(diag_call(h("01"), max_items = items)), lim_msg,
                 fixed = TRUE)
  }
  expect_identical(diag_call(h("01"), text_opts(max_depth = 1L))[[2]], "1")
  expect_identical(diag_call(h("01"), text_opts(), 1e300)[[2]], "1")
})

test_that("user arguments are checked with messages naming them", {
  expect_error(cbor_diagnose("82"), "`x` must be a raw vector")
  expect_error(cbor_diagnose(h("01"), sequence = NA), "`sequence` must be TRUE or FALSE")
  expect_error(cbor_diagnose(h("01"), canonical = "yes"), "`canonical`")
  expect_error(cbor_diagnose(h("01"), allow_duplicates = c(TRUE, FALSE)),
               "`allow_duplicates`")
  expect_error(cbor_diagnose(h("01"), max_depth = 0), "`max_depth`")
  expect_error(cbor_diagnose(h("01"), max_depth = 2.5), "`max_depth`")
  expect_error(cbor_diagnose(h("01"), max_items = 0), "`max_items`")
  expect_identical(cbor_diagnose(h("01"), max_items = 1), "1")
})

test_that("renderings are measured and refused before they are built", {
  # A text of 2e6 bytes that each need a six-character escape: 12 MB of
  # notation, refused by its size without building it.
  x <- c(h("7a 00 1e 84 80"), rep(as.raw(1), 2e6))
  invisible(gc(reset = TRUE))
  before <- gc()["Vcells", 2]
  e <- tryCatch(cbor_diagnose(x, max_chars = 1e6), cbor_error = function(e) e)
  expect_lt(gc()["Vcells", 6] - before, 4)
  expect_identical(list(e$status, e$limit, e$limit_value, e$offset),
                   list("CborErrorDataTooLarge", "max_chars", 1e6, NA_real_))
  expect_match(conditionMessage(e), paste0("^cannot render the CBOR input: .*12000002 ",
                                            "characters.*max_chars = 1000000; a larger ",
                                            "`max_chars` raises"))
  expect_identical(nchar(cbor_diagnose(x)), 12000002L)
  bytes <- c(h("5a 00 1e 84 80"), rep(as.raw(0xab), 2e6))
  invisible(gc(reset = TRUE))
  before <- gc()["Vcells", 2]
  expect_error(cbor_diagnose(bytes, max_chars = 4e6), class = "cbor_error")
  expect_lt(gc()["Vcells", 6] - before, 4)
  expect_identical(nchar(cbor_diagnose(bytes, max_chars = 4e6 + 3)), 4000003L)
  # The limit is the notation's length exactly; R strings end it anyway.
  expect_identical(cbor_diagnose(h("82 01 02"), max_chars = 6), "[1, 2]")
  expect_error(cbor_diagnose(h("82 01 02"), max_chars = 5), class = "cbor_error")
  expect_identical(cbor_diagnose(h("01"), max_chars = Inf), "1")
  expect_error(cbor_diagnose(h("01"), max_chars = 0), "`max_chars`")
  expect_identical(diag_call(h("82 01 02"), text_opts(max_depth = 10L, max_chars = 5L))[[1]]$status,
                   "CborErrorDataTooLarge")
})

test_that("a notation near max_chars is whole or refused, never cut", {
  # Notations longer than four characters per input byte (escapes, halves)
  # outgrow the first block; close to the limit, room asked for may pass it
  # while what is written does not.
  set.seed(2)
  n <- 3000
  halves <- c(h("99"), as.raw(c(n %/% 256, n %% 256)),
              as.vector(rbind(as.raw(0xf9), as.raw(sample(0:0x7b, n, TRUE)),
                              as.raw(sample(0:255, n, TRUE)))))
  # (12357 escapes end just where the first block runs out)
  escapes <- c(h("79 30 45"), rep(as.raw(1), 12357))
  for (x in list(halves, escapes)) {
    full <- cbor_diagnose(x)
    k <- nchar(full)
    for (m in k + c(0, 1, 5, 10, 20, 30, 100, 30000)) {
      expect_identical(cbor_diagnose(x, max_chars = m), full)
    }
    e <- expect_error(cbor_diagnose(x, max_chars = k - 1), class = "cbor_error")
    expect_match(conditionMessage(e), paste("would be", k, "characters long"), fixed = TRUE)
  }
})

test_that("diagnose and annotate render at most a million items by default", {
  x <- c(h("9a 00 0f 42 40"), raw(1e6))   # an array of a million zeros
  for (f in list(cbor_diagnose, cbor_annotate)) {
    e <- tryCatch(f(x), cbor_error = function(e) e)
    expect_identical(list(e$status, e$limit, e$limit_value),
                     list("VX_ERR_ITEM_LIMIT", "max_items", 1e6))
    expect_match(conditionMessage(e), "a larger `max_items` raises the limit")
  }
  expect_identical(nchar(cbor_diagnose(x, max_items = Inf)), 3000000L)
  expect_identical(nrow(cbor_annotate(x, max_items = 1e6 + 1)), 1000001L)
})
