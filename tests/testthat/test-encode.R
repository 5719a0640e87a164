# The encoding routine and cbor_encode(): arguments, sequences, the
# self-describe prefix, the output block, and how faults reach the user.

# Options by slot name (see enc_opts()), or a whole `options` vector.
encode_call <- function(x, ..., options = enc_opts(...), env = globalenv()) {
  .Call(vexlin:::vexlin_encode_ext, x, options, quote(cbor_encode(x)), env)
}

test_that("the routine refuses arguments the R code should have checked", {
  args <- "vexlin_encode_ext: arguments must be validated in R"
  limits <- "vexlin_encode_ext: limits must be validated in R"
  expect_error(encode_call(1L, options = as.double(enc_opts())), args, fixed = TRUE)
  expect_error(encode_call(1L, options = enc_opts()[-1]), args, fixed = TRUE)
  expect_error(encode_call(1L, deterministic = 4L), args, fixed = TRUE)
  expect_error(encode_call(1L, env = list()), args, fixed = TRUE)
  expect_error(encode_call(1L, max_depth = 0L, env = list()), args, fixed = TRUE)
  expect_error(encode_call(1L, sequence = 1L), args, fixed = TRUE)
  for (layouts in list(c(3L, 0L), c(0L, 3L), c(-1L, 0L), c(0L, NA))) {
    expect_error(encode_call(1L, dataframe = layouts[1], matrix = layouts[2]), args, fixed = TRUE)
  }
  for (depth in c(0L, 1024L, NA, -1L)) {
    expect_error(encode_call(1L, max_depth = depth), limits, fixed = TRUE)
  }
  expect_identical(encode_call(1:2, max_depth = 1L), h("82 01 02"))
  expect_identical(encode_call(list(), max_depth = 1023L), h("80"))
  # any nonzero flag is on
  expect_identical(encode_call(list(5L), sequence = -3L, self_describe = NA, max_depth = 2L),
                   h("d9 d9 f7 05"))
})

test_that("sequences write each element as a top-level item", {
  expect_identical(cbor_encode(list(), sequence = TRUE), raw(0))
  expect_identical(cbor_encode(list(1L, "a", NULL), sequence = TRUE), h("01 61 61 f6"))
  expect_identical(cbor_encode(list(a = 1L, b = 2L), sequence = TRUE), h("01 02"))
  expect_identical(cbor_encode(list(1L, 2L), sequence = TRUE, self_describe = TRUE),
                   h("d9 d9 f7 01 d9 d9 f7 02"))
  expect_identical(cbor_encode(list(list(), 1:2), sequence = TRUE, max_depth = 1), h("80 82 01 02"))
  out <- cbor_encode(list(list(a = 1), 2.5, "x"), sequence = TRUE)
  expect_identical(out, h("a1 61 61 01  f9 41 00  61 78"))
  expect_true(cbor_validate(out, sequence = TRUE, canonical = TRUE))
  expect_error(cbor_encode(1:3, sequence = TRUE), "`x` must be a list", class = "error")
})

test_that("a data frame as a sequence is its rows, one map each, as the stream writer writes them", {
  df <- data.frame(x = 1:2, y = c("a", "b"))
  rows <- h("a2 61 78 01 61 79 61 61  a2 61 78 02 61 79 61 62")
  expect_identical(cbor_encode(df, sequence = TRUE), rows)
  expect_identical(cbor_decode_seq(rows), list(list(x = 1L, y = "a"), list(x = 2L, y = "b")))
  path <- tempfile()
  write_cbor(df, path, sequence = TRUE)
  expect_identical(readBin(path, "raw", 100), rows)
  cbor_stream_out(df, path, pagesize = 1)
  expect_identical(readBin(path, "raw", 100), rows)
  unlink(path)
  # row counts whose array heads take 1, 2, 3 and 5 bytes
  for (n in c(0L, 23L, 24L, 256L, 65536L)) {
    big <- data.frame(i = seq_len(n))
    expect_identical(cbor_encode(big, sequence = TRUE),
                     cbor_encode(lapply(seq_len(n), function(i) list(i = i)), sequence = TRUE),
                     info = n)
  }
  # each row is a top-level item: its own self-describe prefix, the depth of an item
  expect_identical(cbor_encode(df, sequence = TRUE, self_describe = TRUE),
                   c(h("d9 d9 f7 a2 61 78 01 61 79 61 61"), h("d9 d9 f7 a2 61 78 02 61 79 61 62")))
  expect_identical(cbor_encode(data.frame(a = 1:2), sequence = TRUE, max_depth = 1), h("a1 61 61 01 a1 61 61 02"))
  nested <- data.frame(a = I(list(list(1L), list(2L))))
  expect_identical(cbor_encode(nested, sequence = TRUE, max_depth = 2), h("a1 61 61 81 01 a1 61 61 81 02"))
  expect_error(cbor_encode(nested, sequence = TRUE, max_depth = 1), class = "cbor_error")
  # repeated column names are refused, not renamed
  twice <- structure(list(1:2, 3:4), names = c("a", "a"), row.names = 1:2, class = "data.frame")
  expect_error(cbor_encode(twice, sequence = TRUE, self_describe = TRUE), class = "cbor_error")
  expect_error(cbor_stream_out(twice, path), class = "cbor_error")
  unlink(path)
})

test_that("the self-describe prefix takes the first level of depth", {
  expect_identical(cbor_encode(7L, self_describe = TRUE), h("d9 d9 f7 07"))
  expect_identical(cbor_encode(7L, self_describe = TRUE, max_depth = 1), h("d9 d9 f7 07"))
  cases <- list(list(1:2, "82 01 02"), list(list(a = 1), "a1 61 61 01"),
                list(cbor_tag(32, "u"), "d8 20 61 75"),
                list(as.Date("2020-01-01"), "d9 03 ec 6a 32 30 32 30 2d 30 31 2d 30 31"))
  for (case in cases) {
    expect_fault(cbor_encode(case[[1]], self_describe = TRUE, max_depth = 1), "VX_ERR_DEPTH_LIMIT")
    expect_identical(cbor_encode(case[[1]], self_describe = TRUE, max_depth = 2),
                     h("d9 d9 f7", case[[2]]), info = case[[2]])
  }
  out <- cbor_encode(list(a = 1:3), self_describe = TRUE)
  expect_identical(out, h("d9 d9 f7 a1 61 61 83 01 02 03"))
  expect_true(cbor_validate(out, canonical = TRUE))
})

test_that("outputs across the block sizes come out whole", {
  # a byte string of n bytes has a 2-byte head below 256 and 3 bytes above
  for (n in c(0L, 22L, 23L, 253L, 254L, 255L, 256L, 508L, 509L, 510L, 100000L)) {
    data <- as.raw(seq_len(n) %% 251L)
    head <- if (n < 24) as.raw(0x40 + n) else if (n < 256) as.raw(c(0x58, n)) else
      if (n < 65536) as.raw(c(0x59, n %/% 256, n %% 256)) else as.raw(c(0x5a, 0, n %/% 65536, (n %/% 256) %% 256, n %% 256))
    expect_identical(cbor_encode(data), c(head, data), info = n)
  }
  # many small appends crossing many block boundaries
  x <- seq_len(200000L) %% 24L
  expect_identical(cbor_encode(x), c(h("9a 00 03 0d 40"), as.raw(x)))
})

test_that("faults are cbor_error conditions naming the status and the user's call", {
  e <- expect_fault(cbor_encode(list(f = sum)), "VX_ERR_UNSUPPORTED_TYPE")
  expect_identical(e$detail, "functions have no CBOR form")
  expect_true(is.na(e$offset))
  expect_true(is.na(e$limit))
  expect_true(is.na(e$limit_value))
  expect_identical(e$call[[1]], quote(cbor_encode))
  expect_match(conditionMessage(e), "cannot encode to CBOR at `x$f`: functions have no CBOR form",
               fixed = TRUE)
  expect_match(conditionMessage(e), "[VX_ERR_UNSUPPORTED_TYPE]", fixed = TRUE)
  e <- expect_fault(cbor_encode(list(list(list())), max_depth = 2), "VX_ERR_DEPTH_LIMIT",
                    NA_character_, limit = "max_depth", limit_value = 2)
  expect_match(conditionMessage(e), "max_depth = 2", fixed = TRUE)
})

test_that("a vx_raise_fault() that returns ends in a plain error", {
  with_returning_raise_fault(
    expect_error(cbor_encode(1i), "vexlin: vx_raise_fault() returned", fixed = TRUE)
  )
})

test_that("as_cbor() methods may encode again, and their errors reach the caller", {
  as_cbor.vx_test_nested <- function(x, ...) cbor_tag(24, cbor_encode(unclass(x)))
  as_cbor.vx_test_fails <- function(x, ...) stop("cannot convert a vx_test_fails")
  nested <- structure(list(a = 1L), class = "vx_test_nested")
  expect_identical(cbor_encode(list(nested, 2L)), h("82 d8 18 44 a1 61 61 01 02"))
  fails <- structure(1, class = "vx_test_fails")
  expect_error(cbor_encode(list(a = list(1, fails))), "cannot convert a vx_test_fails")
  # the encoder stays usable after an error unwound it
  expect_identical(cbor_encode(list(a = 1L)), h("a1 61 61 01"))
})

test_that("cbor_encode() checks its arguments", {
  expect_error(cbor_encode(1, sequence = NA), "`sequence` must be TRUE or FALSE")
  expect_error(cbor_encode(1, unbox_scalars = "yes"), "`unbox_scalars` must be TRUE or FALSE")
  expect_error(cbor_encode(1, self_describe = c(TRUE, TRUE)), "`self_describe` must be TRUE or FALSE")
  expect_error(cbor_encode(1, typed_arrays = 1), "`typed_arrays` must be TRUE or FALSE")
  for (depth in list(0, 1024, 2.5, NA, "3", c(1, 2))) {
    expect_error(cbor_encode(1, max_depth = depth), "`max_depth` must be a whole number from 1 to 1023")
  }
  expect_identical(cbor_encode(list(list(1L)), max_depth = 2L), h("81 81 01"))
  expect_identical(cbor_encode(list(list(1L)), max_depth = 2.0), h("81 81 01"))
  expect_identical(formals(cbor_encode)$max_depth, quote(default_max_depth))
})

test_that("encoder faults say where in the R value the bad element is", {
  rows <- data.frame(id = 1:20)
  rows$z <- c(as.list(1:16), list(sum), as.list(1:3))
  nested <- rows
  nested$z[[17]] <- list(1, sum)
  cases <- list(
    list(quote(cbor_encode(list(a = 1, readings = list(1, 2, sum)))), "at `x$readings[[3]]`"),
    list(quote(cbor_encode(list(1, "a", 1i), sequence = TRUE)), "at `x[[3]]`"),
    list(quote(cbor_encode(rows)), "in column `z`, row 17:"),
    list(quote(cbor_encode(list(frame = rows))), "in column `z`, row 17 of `x$frame`"),
    list(quote(cbor_encode(nested)), "at `x$z[[17]][[2]]`"),
    list(quote(cbor_encode(list(`odd name` = list(sum)))), "at `x[[\"odd name\"]][[1]]`"),
    list(quote(cbor_encode(list(a = list(b = list(c = list(1)))), max_depth = 3)), "at `x$a$b$c`:"),
    list(quote(write_cbor(list(1, list(2, sum)), tempfile())), "at `x[[2]][[2]]`"),
    # rows of a later page count from the first row of the whole frame
    list(quote(cbor_stream_out(rows, tempfile(), pagesize = 5)), "in column `z`, row 17:")
  )
  for (case in cases) {
    e <- expect_error(eval(case[[1]]), class = "cbor_error")
    expect_match(conditionMessage(e), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
  }
})

test_that("encoder faults and warnings name the call as written, on the default path too", {
  wrap_encode <- function(...) cbor_encode(...)
  bad <- list(a = 1, readings = list(1, 2, sum))
  msg <- "cannot encode to CBOR at `x$readings[[3]]`: functions have no CBOR form [VX_ERR_UNSUPPORTED_TYPE]"
  cases <- list(list(quote(cbor_encode(bad)), quote(cbor_encode(x = bad))),
                list(quote(wrap_encode(bad)), quote(cbor_encode(x = ..1))),
                list(quote(cbor_encode(bad, sort_keys = FALSE)),
                     quote(cbor_encode(x = bad, sort_keys = FALSE))))
  for (case in cases) {
    e <- expect_error(eval(case[[1]]), class = "cbor_error")
    expect_identical(conditionMessage(e), msg)
    expect_identical(conditionCall(e), case[[2]])
  }
  named <- matrix(1:4, 2, dimnames = list(c("a", "b"), NULL))
  w <- expect_warning(cbor_encode(named), "dimnames")
  expect_identical(conditionCall(w), quote(cbor_encode(x = named)))
  w <- expect_warning(wrap_encode(named, typed_arrays = TRUE), "dimnames")
  expect_identical(conditionCall(w), quote(cbor_encode(x = ..1, typed_arrays = TRUE)))
})

test_that("an encoding fault reads the same however cbor_encode() was reached", {
  bad <- list(a = 1, readings = list(1, 2, sum))
  msg <- "cannot encode to CBOR at `x$readings[[3]]`: functions have no CBOR form [VX_ERR_UNSUPPORTED_TYPE]"
  routes <- list(
    qualified = function() vexlin::cbor_encode(bad),
    lapply = function() lapply(list(bad), cbor_encode),
    lapply_options = function() lapply(list(bad), cbor_encode, sort_keys = FALSE),
    do_call = function() do.call(cbor_encode, list(bad)),
    do_call_options = function() do.call(vexlin::cbor_encode, list(bad, unbox_scalars = TRUE))
  )
  if (requireNamespace("plumber", quietly = TRUE)) {
    # the serializer as plumber runs it, its error handler handed the error
    routes$plumber <- function() {
      res <- list(setHeader = function(...) NULL)
      serializer_cbor()(bad, list(), res, function(req, res, err) stop(err))
    }
  }
  for (route in names(routes)) {
    e <- expect_error(routes[[route]](), class = "cbor_error", info = route)
    expect_identical(conditionMessage(e), msg, info = route)
  }
  # a fault of the bytes reads as one, whichever routine raised it
  e <- expect_error(do.call(cbor_decode, list(as.raw(c(0x82, 0x01)))), class = "cbor_error")
  expect_match(conditionMessage(e), "^CBOR input is not valid at byte 2")
  # a bare call to the routine: the record tells an encoding fault apart
  e <- expect_error(.Call(vexlin:::vexlin_encode, sum, enc_opts()[1:5], quote(f(x)), globalenv()),
                    class = "cbor_error")
  expect_match(conditionMessage(e), "^cannot encode to CBOR: functions have no CBOR form")
})

test_that("an error raised by an as_cbor() method reaches the caller as raised", {
  as_cbor.vx_test_decodes <- function(x, ...) cbor_decode(unclass(x))
  bad <- structure(h("82 01"), class = "vx_test_decodes")
  e <- expect_error(cbor_encode(list(a = bad)), class = "cbor_error")
  expect_identical(e$status, "CborErrorUnexpectedEOF")
  expect_match(conditionMessage(e), "^CBOR input is not valid at byte 2: ")
  expect_identical(conditionCall(e), quote(cbor_decode(x = unclass(x))))
})
