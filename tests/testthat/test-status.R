test_that("the status vocabulary lists every name a fault can carry", {
  s <- cbor_status_names()
  expect_length(s, 52)
  expect_identical(s[c(1, 35, 36, 52)],
                   c("CborUnknownError", "CborErrorInternalError", "VX_ERR_DEPTH_LIMIT",
                     "VX_ERR_CELL_LIMIT"))
  expect_false("CborNoError" %in% s)
  expect_setequal(names(vexlin:::status_descriptions), grep("^VX_ERR_", s, value = TRUE))
  expect_false(anyDuplicated(s) > 0)
  expect_identical(Encoding(s)[1], "unknown") # plain ASCII
})

test_that("the status table gives R each status's description and the work raising it", {
  tab <- .Call(vexlin:::vexlin_status_table)
  expect_identical(tab$name, cbor_status_names())
  # descriptions for the package's own statuses; the reader's codes carry
  # their text as the detail
  expect_identical(!is.na(tab$description), startsWith(tab$name, "VX_ERR_"))
  works <- cbind(tab$read, tab$encode, tab$render, tab$parse)
  expect_true(all(rowSums(works) >= 1))
  expect_identical(tab$name[tab$render], "CborErrorDataTooLarge")
  expect_identical(tab$name[tab$parse], "VX_ERR_DEPTH_LIMIT")
  expect_identical(vexlin:::encoder_statuses, c("VX_ERR_UNSUPPORTED_TYPE", "VX_ERR_INVALID_VALUE"))
})

test_that("build facts report the reader level, the cap and a passing smoke test", {
  info <- cbor_build_info()
  expect_identical(info, list(tinycbor_version = "7.0.0", max_depth_cap = 1023L,
                              smoke_ok = TRUE))
})

test_that("routines are reachable only through their registered symbols", {
  expect_error(.Call("vexlin_status_names"))
  expect_error(.Call("vexlin_build_info", PACKAGE = "vexlin"))
})

test_that("cbor_validate answers TRUE or FALSE with the fault attached", {
  expect_true(cbor_validate(h("a2 61 61 01 61 62 82 02 03")))
  v <- cbor_validate(h("a2 01 00 01 01"))
  expect_false(v)
  f <- attr(v, "fault")
  expect_s3_class(f, "vx_fault")
  expect_identical(f$status, "VX_ERR_DUPLICATE_KEY")
  expect_output(print(f), "VX_ERR_DUPLICATE_KEY at byte 3: duplicate map key")
  expect_false(cbor_validate(h("18 01"), canonical = TRUE))
  expect_true(cbor_validate(h("01 02"), sequence = TRUE))
  expect_true(cbor_validate(h("a2 01 00 01 01"), allow_duplicates = TRUE))
  expect_false(cbor_validate(h("81 81 01"), max_depth = 1))
  expect_false(cbor_validate(h("82 01 02"), max_items = 2))
})

test_that("cbor_validate names the argument that is wrong", {
  expect_error(cbor_validate("a2"), "`x` must be a raw vector")
  expect_error(cbor_validate(h("01"), sequence = NA), "`sequence` must be TRUE or FALSE")
  expect_error(cbor_validate(h("01"), canonical = 1), "`canonical` must be TRUE, FALSE or one of")
  expect_error(cbor_validate(h("01"), max_depth = 0), "`max_depth` must be a whole number from 1 to 1023")
  expect_error(cbor_validate(h("01"), max_depth = 2.5), "`max_depth`")
  expect_error(cbor_validate(h("01"), max_items = 0), "`max_items` must be a number of at least 1")
  expect_error(cbor_validate(h("01"), max_items = NA), "`max_items`")
})

test_that("faults after the walk go through vx_raise_fault with the call quoted", {
  # the call is handed over, never evaluated
  e <- tryCatch(dec(h("61 00"), call = quote(stop("evaluated"))), error = function(e) e)
  expect_s3_class(e, "cbor_error")
  expect_identical(e$call, quote(stop("evaluated")))
  expect_match(conditionMessage(e), "at byte 0: text string contains U+0000 [VX_ERR_NUL_IN_TEXT]", fixed = TRUE)
  # a vx_raise_fault that returns is a broken contract, reported as such
  with_returning_raise_fault({
    expect_error(dec(h("61 00")), "vexlin: vx_raise_fault() returned", fixed = TRUE)
    expect_error(cbor_encode(list(as.POSIXlt("2026-01-01"))), "vexlin: vx_raise_fault() returned",
                 fixed = TRUE)
  })
})
