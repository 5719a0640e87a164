test_that("the four modes accept what they should and report where they stopped", {
  # empty input
  expect_identical(dec(raw(0), 0)[[1]]$status, "CborErrorUnexpectedEOF")
  expect_identical(dec(raw(0), 2)[[1]]$status, "CborErrorUnexpectedEOF")
  expect_identical(dec(raw(0), 1), list(NULL, list(), 0, NULL))
  expect_identical(dec(raw(0), 3), list(NULL, list(), 0, NULL))
  # two items
  r <- dec(h("01 02"), 0)
  expect_identical(list(r[[1]]$status, r[[2]], r[[3]]), list("CborErrorGarbageAtEnd", NULL, NULL))
  expect_identical(dec(h("01 02"), 2), list(NULL, 1L, 1, NULL))
  expect_identical(dec(h("01 ff"), 2), list(NULL, 1L, 1, NULL))
  expect_identical(dec(h("01 02"), 1), list(NULL, list(1L, 2L), 2, NULL))
  # recovering keeps the complete items before a bad or truncated one
  expect_identical(dec(h("01 02 ff"), 3), list(NULL, list(1L, 2L), 2, NULL))
  expect_identical(dec(h("01 61 61 83 01"), 3), list(NULL, list(1L, "a"), 3, NULL))
  expect_identical(dec(h("83 01"), 3), list(NULL, list(), 0, NULL))
  expect_identical(dec(h("ff"), 3)[[1]]$status, "CborErrorUnexpectedBreak")
})

test_that("a conversion fault in recovering mode keeps the values before it", {
  r <- cbor_decode_prefix(h("01 62 61 00 03"), all = TRUE)
  expect_identical(r$fault$status, "VX_ERR_NUL_IN_TEXT")
  expect_identical(r$fault$offset, 1)
  expect_identical(r$values, list(1L))
  expect_identical(r$consumed, 1)
  expect_null(r$error)
  # outside recovering mode the same fault is signalled as a cbor_error
  err <- tryCatch(dec(h("62 61 00"), 0), cbor_error = function(e) e)
  expect_s3_class(err, "cbor_error")
  expect_identical(list(err$status, err$offset, err$detail),
                   list("VX_ERR_NUL_IN_TEXT", 0, "text string contains U+0000"))
  expect_identical(err$call, quote(test_call()))
})

test_that("integers are exact up to 2^53 and follow the policy beyond", {
  cases <- list(
    list("1a 7f ff ff ff", 2147483647L),
    list("1a 80 00 00 00", 2147483648),
    list("3a 7f ff ff fe", -2147483647L),
    list("3a 7f ff ff ff", -2147483648),
    list("1b 00 20 00 00 00 00 00 00", 2^53),
    list("3b 00 1f ff ff ff ff ff ff", -2^53),
    list("00", 0L), list("20", -1L), list("18 ff", 255L)
  )
  for (cs in cases) for (pol in c("bigint", "double", "error")) {
    expect_identical(cbor_decode(h(cs[[1]]), big_integers = pol), cs[[2]], info = cs[[1]])
  }
  expect_identical(cbor_decode(h("1b 00 20 00 00 00 00 00 01")), bigint("9007199254740993"))
  expect_identical(cbor_decode(h("1b 00 20 00 00 00 00 00 01"), big_integers = "double"), 2^53)
  expect_identical(cbor_decode(h("3b 00 20 00 00 00 00 00 00")), bigint("-9007199254740993"))
  expect_identical(cbor_decode(h("3b ff ff ff ff ff ff ff ff")), bigint("-18446744073709551616"))
  expect_identical(cbor_decode(h("3b ff ff ff ff ff ff ff ff"), big_integers = "double"), -2^64)
  expect_identical(cbor_decode(h("1b ff ff ff ff ff ff ff ff")), bigint("18446744073709551615"))
  expect_identical(cbor_decode(h("1b ff ff ff ff ff ff ff ff"), big_integers = "double"), 2^64)
  expect_fault(cbor_decode(h("82 01 1b 00 20 00 00 00 00 00 01"), big_integers = "error"),
               "VX_ERR_BIG_INTEGER", "integer beyond 2^53 with big_integers = \"error\"",
               offset = 2)
})

test_that("floats, simple values, null and undefined", {
  expect_identical(cbor_decode(h("f9 7e 00")), NaN)
  expect_identical(cbor_decode(h("fb 7f f0 00 00 00 00 07 a2")), NaN)   # R's NA payload
  expect_identical(cbor_decode(h("f9 7c 00")), Inf)
  expect_identical(cbor_decode(h("f9 80 00")), -0)
  expect_identical(1 / cbor_decode(h("f9 80 00")), -Inf)
  expect_identical(cbor_decode(h("fa 47 c3 50 00")), 100000)
  expect_identical(cbor_decode(h("fb 3f b9 99 99 99 99 99 9a")), 0.1)
  expect_null(cbor_decode(h("f6")))
  expect_null(cbor_decode(h("f7")))
  expect_identical(cbor_decode(h("f4")), FALSE)
  expect_identical(cbor_decode(h("f0")), structure(16L, class = "cbor_simple"))
  expect_identical(cbor_decode(h("f8 ff")), structure(255L, class = "cbor_simple"))
})

test_that("text and byte strings", {
  expect_identical(cbor_decode(h("60")), "")
  s <- cbor_decode(h("63 e2 82 ac"))
  expect_identical(s, "\u20ac")
  expect_identical(Encoding(s), "UTF-8")
  expect_identical(cbor_decode(h("7f 62 61 62 61 63 ff")), "abc")
  expect_identical(cbor_decode(h("40")), raw(0))
  expect_identical(cbor_decode(h("5f 41 01 40 42 02 03 ff")), as.raw(1:3))
  expect_fault(cbor_decode(h("82 01 63 61 00 62")), "VX_ERR_NUL_IN_TEXT", offset = 2)
  expect_fault(cbor_decode(h("7f 61 61 61 00 ff")), "VX_ERR_NUL_IN_TEXT", offset = 0)
})

test_that("text is UTF-8 up to each sequence length's edge, in every direction", {
  # code point, its UTF-8 bytes worked out by hand
  edges <- list(
    list(0x7f, "7f"), list(0x80, "c2 80"), list(0x7ff, "df bf"), list(0x800, "e0 a0 80"),
    list(0xd7ff, "ed 9f bf"), list(0xe000, "ee 80 80"), list(0xffff, "ef bf bf"),
    list(0x10000, "f0 90 80 80"), list(0x10ffff, "f4 8f bf bf")
  )
  for (e in edges) {
    item <- c(as.raw(0x60 + length(h(e[[2]]))), h(e[[2]]))
    s <- intToUtf8(e[[1]])
    expect_identical(cbor_decode(item), s, info = e[[2]])
    expect_true(cbor_validate(item), info = e[[2]])
    expect_identical(cbor_encode(s), item, info = e[[2]])
  }
  bad <- c("c0 80", "c1 bf", "e0 80 80", "e0 9f bf", "f0 80 80 80", "f0 8f bf bf",  # overlong
           "ed a0 80", "ed bf bf",                                                  # surrogates
           "f4 90 80 80", "f5 80 80 80",                                            # past U+10FFFF
           "80", "c2", "e2 82", "c2 41", "e2 82 41", "fe")                          # broken
  for (x in bad) {
    b <- h(x)
    # after a valid text: the fault is at the second text's content
    item <- c(h("82 61 61"), as.raw(0x60 + length(b)), b)
    expect_fault(cbor_decode(item), "CborErrorInvalidUtf8TextString", offset = 4)
    expect_identical(validate_fault(item), "CborErrorInvalidUtf8TextString 4", info = x)
    s <- rawToChar(b)
    Encoding(s) <- "UTF-8"
    expect_fault(cbor_encode(list("a", s)), "VX_ERR_INVALID_VALUE", "a string is not valid UTF-8")
  }
})

test_that("repeated strings come back with their own bytes and encoding", {
  # more distinct keys than a call keeps for reuse, each seen twice; lengths
  # around the longest string reused; ASCII next to UTF-8 of the same length
  keys <- sprintf("k%04d", 1:3000)
  texts <- c(keys, keys, strrep("a", 63:66), strrep("a", 63:66), "\u00e9", "ab", "\u00e9", "ab",
             "abc", "abd", "abc", "")
  got <- cbor_decode(cbor_encode(list(texts, as.list(texts))))
  expect_identical(got[[1]], texts)
  expect_identical(unlist(got[[2]]), texts)
  expect_identical(Encoding(got[[1]]), Encoding(texts))
  rows <- cbor_decode(cbor_encode(lapply(1:3, function(i) setNames(as.list(1:3000), keys))))
  expect_identical(names(rows), keys)
  # the same text, chunked and not
  expect_identical(cbor_decode(h("83 63 61 62 63 7f 61 61 62 62 63 ff 63 61 62 63")),
                   rep("abc", 3))
})

test_that("a reused string outlives a garbage collection that drops the value first made of it", {
  # bytes that no R string holds until they are decoded
  word <- as.raw(sample(0x61:0x7a, 12, TRUE))
  text <- c(as.raw(0x6c), word)
  hs <- list("1000" = function(v, tag) NULL, "1001" = function(v, tag) { gc(); NULL })
  got <- cbor_decode(c(h("83 d9 03 e8"), text, h("d9 03 e9 00"), text), handlers = hs)
  expect_identical(charToRaw(got[[3]]), word)
})

test_that("arrays simplify to the most specific vector", {
  asis <- function(x) structure(x, class = "AsIs")
  cases <- list(
    list("80", logical(0)),
    list("83 01 02 03", 1:3),
    list("82 01 f9 41 00", c(1, 2.5)),
    list("82 01 f6", c(1L, NA)),
    list("82 f6 f7", c(NA, NA)),
    list("81 01", asis(1L)),
    list("81 f6", asis(NA)),
    list("81 61 61", asis("a")),
    list("82 f5 01", list(TRUE, 1L)),
    list("82 61 61 01", list("a", 1L)),
    list("82 1a 7f ff ff ff 1a 80 00 00 00", c(2147483647, 2147483648)),
    list("82 82 01 02 81 03", list(1:2, asis(3L))),
    list("81 41 01", list(as.raw(1))),
    list("83 f5 f6 f4", c(TRUE, NA, FALSE)),
    list("82 fb 7f f8 00 00 00 00 00 00 f6", c(NaN, NA)),
    list("83 61 61 f6 62 62 63", c("a", NA, "bc")),
    list("82 f0 f0", list(structure(16L, class = "cbor_simple"), structure(16L, class = "cbor_simple"))),
    list("9f 01 02 ff", 1:2),
    list("82 f6 f9 3c 00", c(NA, 1)),
    # runs of numbers read from the bytes, handing odd elements to the
    # element loop and taking over again after them
    list("86 fb 3f f8 00 00 00 00 00 00 01 f6 fa 3f c0 00 00 20 f7", c(1.5, 1, NA, 1.5, -1, NA)),
    list("84 01 f9 3c 00 02 fb 7f f0 00 00 00 00 00 00", c(1, 1, 2, Inf)),
    list("83 01 1b 00 00 00 00 00 00 00 05 3a 7f ff ff fe", c(1L, 5L, -2147483647L)),
    list("83 01 3a 7f ff ff ff 02", c(1, -2147483648, 2)),
    list("83 fb 00 00 00 00 00 00 00 01 1b 00 20 00 00 00 00 00 00 3b 00 1f ff ff ff ff ff ff",
         c(5e-324, 2^53, -2^53)),
    list("83 fb 3f f8 00 00 00 00 00 00 1b 00 20 00 00 00 00 00 01 01",
         list(1.5, structure("9007199254740993", class = "cbor_bigint"), 1L)),
    list("84 01 02 c1 01 03", list(1L, 2L, structure(1, class = c("POSIXct", "POSIXt"), tzone = "UTC"), 3L)),
    list("9f fb 3f f8 00 00 00 00 00 00 01 ff", c(1.5, 1))
  )
  for (cs in cases) expect_identical(cbor_decode(h(cs[[1]])), cs[[2]], info = cs[[1]])
})

test_that("big integers inside arrays follow the policy", {
  b <- h("82 01 1b ff ff ff ff ff ff ff ff")
  expect_identical(cbor_decode(b), structure(c("1", "18446744073709551615"), class = "cbor_bigint"))
  expect_identical(cbor_decode(b, big_integers = "double"), c(1, 2^64))
  expect_identical(cbor_decode(h("83 20 f6 3b ff ff ff ff ff ff ff ff")),
                   structure(c("-1", NA, "-18446744073709551616"), class = "cbor_bigint"))
  expect_identical(cbor_decode(h("82 f9 3e 00 1b ff ff ff ff ff ff ff ff")),
                   list(1.5, structure("18446744073709551615", class = "cbor_bigint")))
})

test_that("keep_lists turns simplification off", {
  expect_identical(cbor_decode(h("82 01 02"), simplify = FALSE), list(1L, 2L))
  expect_identical(cbor_decode(h("81 01"), simplify = FALSE), list(1L))
  expect_identical(cbor_decode(h("80"), simplify = FALSE), list())
})

test_that("large and deep arrays", {
  n <- 100000L
  x <- c(h("9a 00 01 86 a0"), rep(h("18 18 18 19"), n / 2))
  expect_identical(cbor_decode(x), rep(c(24L, 25L), n / 2))
  x[1] <- as.raw(0x9f)
  x <- c(x[-(2:5)], as.raw(0xff))
  expect_identical(cbor_decode(x), rep(c(24L, 25L), n / 2))
  deep <- c(rep(as.raw(0x81), 1000), as.raw(0x01))
  v <- cbor_decode(deep, max_depth = 1023)
  for (i in 1:999) v <- v[[1]]
  expect_identical(v, structure(1L, class = "AsIs"))
})

test_that("runs of numbers keep every fault, limit and value of the element loop", {
  # runs long enough to be read on the fast paths, broken where it matters
  run <- function(el, n) paste(rep(el, n), collapse = " ")
  d <- "fb 3f f8 00 00 00 00 00 00"
  cases <- list(
    # hex, fault of the walk ("status offset" or "ok"), same with max_items = 7
    list(paste("8c", run(d, 11), "fb 3f f8 00 00"), "CborErrorUnexpectedEOF 100", "VX_ERR_ITEM_LIMIT 55"),
    list(paste("8d", run(d, 12)), "CborErrorUnexpectedEOF 109", "VX_ERR_ITEM_LIMIT 55"),
    list(paste("8c", run(d, 11), "1c"), "CborErrorIllegalNumber 100", "VX_ERR_ITEM_LIMIT 55"),
    list(paste("8c", run(d, 5), "fc", run(d, 6)), "CborErrorUnknownType 46", "CborErrorUnknownType 46"),
    list(paste("8c", run(d, 5), "f8 10", run(d, 6)), "CborErrorIllegalSimpleType 46",
         "CborErrorIllegalSimpleType 46"),
    list(paste("8c", run(d, 5), "ff", run(d, 6)), "CborErrorUnexpectedBreak 46",
         "CborErrorUnexpectedBreak 46"),
    list(paste("8c", run("18 63", 11), "18"), "CborErrorUnexpectedEOF 23", "VX_ERR_ITEM_LIMIT 13"),
    list(paste("8c", run("18 63", 2), "01 1c", run("01", 8)), "CborErrorIllegalNumber 6",
         "CborErrorIllegalNumber 6"),
    # the limit falls on a tag or a string in the run
    list(paste("8c", run(d, 5), "c1 01", run(d, 6)), "ok", "VX_ERR_ITEM_LIMIT 47"),
    list(paste("8c", run(d, 5), "61 61", run(d, 6)), "ok", "VX_ERR_ITEM_LIMIT 48"),
    list(paste("86", run("01", 6)), "ok", "ok"),
    list(paste("87", run("01", 7)), "ok", "VX_ERR_ITEM_LIMIT 7")
  )
  for (cs in cases) {
    x <- h(cs[[1]])
    expect_identical(validate_fault(x), cs[[2]], info = cs[[1]])
    expect_identical(validate_fault(x, max_items = 7), cs[[3]], info = cs[[1]])
    e <- tryCatch(cbor_decode(x, max_items = 7), cbor_error = function(e) paste(e$status, e$offset))
    expect_identical(if (is.character(e) && length(e) == 1) e else "ok", cs[[3]], info = cs[[1]])
  }
  values <- list(
    list(paste("8c 18 18 18 19 18 ff 18 18 17", run("00", 7)), c(24L, 25L, 255L, 24L, 23L, rep(0L, 7))),
    list(paste("90", run("18 63", 7), "38 63", run("17", 8)), c(rep(99L, 7), -100L, rep(23L, 8))),
    list(paste("8c", run("18 63", 5), "1a 80 00 00 00", run("17", 6)), c(rep(99, 5), 2^31, rep(23, 6))),
    list(paste("8c", run("37", 5), "3a 7f ff ff ff", run("38 63", 6)), c(rep(-24, 5), -2^31, rep(-100, 6))),
    list(paste("8c", run("01", 5), "3b 7f ff ff ff ff ff ff ff", run("01", 6)),
         bigint(c(rep("1", 5), "-9223372036854775808", rep("1", 6)))),
    list(paste("8c", run(d, 5), "fb 7f f0 00 00 00 00 07 a2 f6 f7", run(d, 4)),
         c(rep(1.5, 5), NaN, NA, NA, rep(1.5, 4))),
    list(paste("8c", run("fa 3f c0 00 00", 5), "fa 7f c0 00 01", run(d, 6)), c(rep(1.5, 5), NaN, rep(1.5, 6))),
    list(paste("8c", run(d, 5), "c1 01", run(d, 6)),
         c(rep(list(1.5), 5), list(as.POSIXct(1, origin = "1970-01-01", tz = "UTC")), rep(list(1.5), 6)))
  )
  for (cs in values) expect_identical(cbor_decode(h(cs[[1]])), cs[[2]], info = cs[[1]])
  expect_identical(cbor_decode(h(paste("8c", run("01", 5), "3b 7f ff ff ff ff ff ff ff", run("01", 6))),
                               big_integers = "integer64"),
                   bigint(c(rep("1", 5), "-9223372036854775808", rep("1", 6))))
  # past the blocks of 65536 items between interrupt checks
  n <- 70000
  big <- c(h("9a 00 01 11 70"), rep(h(d), n))
  expect_identical(validate_fault(big, max_items = 65540), paste("VX_ERR_ITEM_LIMIT", 5 + 65539 * 9))
  expect_fault(cbor_decode(big, max_items = 65540), "VX_ERR_ITEM_LIMIT", offset = 5 + 65539 * 9)
  expect_identical(cbor_decode(big, max_items = n + 1), rep(1.5, n))
  big[5 + 66000 * 9 + 1] <- as.raw(0x1c)
  expect_identical(validate_fault(big), paste("CborErrorIllegalNumber", 5 + 66000 * 9))
})

test_that("runs of small integers read the same with vector instructions and without", {
  # 0 to 255 (one- and two-byte heads, 24 itself written 18 18) broken by
  # wider and negative values and nulls; whole, nested and cut short; the
  # plain loop is forced by the environment
  set.seed(12)
  x <- sample(0:255, 5000, TRUE)
  x[sample(5000, 40)] <- sample(c(NA, -1L, -25L, 256L, 70000L), 40, TRUE)
  inputs <- list(cbor_encode(x), cbor_encode(list(a = x, b = 24L)), cbor_encode(x[x %in% 0:30]))
  cut <- inputs[[1]][-length(inputs[[1]])]
  read <- function() list(cbor_decode(inputs[[1]]), cbor_decode(inputs[[2]]), cbor_decode(inputs[[3]]),
                          tryCatch(cbor_decode(cut), cbor_error = function(e) c(e$status, e$offset)))
  vector <- read()
  old <- Sys.getenv("VEXLIN_PLAIN_LOOPS", NA)
  Sys.setenv(VEXLIN_PLAIN_LOOPS = "1")
  plain <- read()
  if (is.na(old)) Sys.unsetenv("VEXLIN_PLAIN_LOOPS") else Sys.setenv(VEXLIN_PLAIN_LOOPS = old)
  want <- list(x, list(a = x, b = 24L), x[x %in% 0:30],
               # at the head of the last element, which lost its last byte
               c("CborErrorUnexpectedEOF",
                 format(length(inputs[[1]]) - length(cbor_encode(x[5000])))))
  expect_identical(vector, want)
  expect_identical(plain, want)
})

test_that("runs of doubles and of 64-bit integers read the same with vector instructions and without", {
  # 8-byte floats broken by 4- and 2-byte ones, small integers, nulls and
  # NaNs with payloads; 8-byte integer arguments of both signs broken by
  # 4-byte ones, nulls and the one argument integer64 cannot hold (-2^63);
  # whole, as a map's value and cut short
  skip_if_not_installed("bit64")
  set.seed(13)
  n <- 3000
  bits <- function(v) writeBin(as.double(v), raw(), endian = "little")
  d <- rnorm(n) * 1e6
  at <- sample(n, 60)
  d[at] <- c(0.5, -0, 3.25, NA, NaN, 7, -Inf, 1e300)[(seq_along(at) - 1) %% 8 + 1]
  # where element i of x starts in cbor_encode(x)
  start <- function(x, i) {
    sizes <- vapply(seq_along(x), function(j) length(cbor_encode(x[j])), 1)
    length(cbor_encode(x)) - sum(sizes) + 1 + sum(sizes[seq_len(i - 1)])
  }
  cb <- cbor_encode(d)
  # one double made a NaN with a payload: read as R's NaN
  nan_at <- 1500
  pos <- start(d, nan_at)
  expect_identical(cb[pos], as.raw(0xfb))
  cb[pos + 1:8] <- h("7f f0 00 00 00 00 07 a2")
  last <- start(d, n) - 1
  d[nan_at] <- NaN
  big <- bit64::as.integer64(sample(c(-1, 1), n, TRUE) * round(runif(n, 3e9, 9e15)))
  big[sample(n, 30)] <- bit64::as.integer64(c(NA, 5, -3e9, 4e9, -7))
  cb64 <- cbor_encode(big)
  beyond <- cb64
  k <- 2000
  expect_identical(beyond[start(big, k)], as.raw(0x1b))
  beyond[start(big, k) + 0:8] <- h("3b 7f ff ff ff ff ff ff ff")
  want_beyond <- as.character(big)
  want_beyond[is.na(big)] <- NA
  want_beyond[k] <- "-9223372036854775808"
  read <- function() list(
    bits(cbor_decode(cb)), bits(cbor_decode(c(h("a1 61 61"), cb))$a),
    cbor_decode(cb64, big_integers = "integer64"),
    cbor_decode(c(h("a1 61 61"), cb64), big_integers = "integer64")$a,
    cbor_decode(beyond, big_integers = "integer64"),
    tryCatch(cbor_decode(cb[-length(cb)]), cbor_error = function(e) c(e$status, e$offset)))
  vector <- read()
  old <- Sys.getenv("VEXLIN_PLAIN_LOOPS", NA)
  Sys.setenv(VEXLIN_PLAIN_LOOPS = "1")
  plain <- read()
  if (is.na(old)) Sys.unsetenv("VEXLIN_PLAIN_LOOPS") else Sys.setenv(VEXLIN_PLAIN_LOOPS = old)
  want <- list(bits(d), bits(d), big, big, bigint(want_beyond),
               c("CborErrorUnexpectedEOF", format(last)))
  expect_identical(vector, want)
  expect_identical(plain, want)
})

test_that("items in runs count towards what shared values may expand to", {
  # an array of 1000 numbers, shared, then referenced k times: each copy
  # stands for all of its items
  shared <- function(k) c(h("9a"), writeBin(as.integer(k + 1), raw(), endian = "big"),
                          h("d8 1c 99 03 e8"), as.raw(rep(0:23, length.out = 1000)),
                          rep(h("d8 1d 00"), k))
  expect_length(cbor_decode(shared(17583), extended_tags = TRUE), 17584)
  expect_fault(cbor_decode(shared(17584), extended_tags = TRUE), "CborErrorDataTooLarge")
})

test_that("the routine refuses arguments R should have checked", {
  arg <- "vexlin_decode_ext: arguments must be validated in R"
  lim <- "vexlin_decode_ext: limits must be validated in R"
  f <- vexlin:::vexlin_decode_ext
  opts <- dec_opts(max_depth = 64L)
  lims <- dec_limits()
  expect_error(.Call(f, "a", opts, lims, NULL, NULL), arg, fixed = TRUE)
  expect_error(.Call(f, h("01"), opts[-1], lims, NULL, NULL), arg, fixed = TRUE)
  expect_error(.Call(f, h("01"), opts, c(lims, Inf), NULL, NULL), arg, fixed = TRUE)
  expect_error(.Call(f, h("01"), dec_opts(mode = 4L), lims, NULL, NULL), arg, fixed = TRUE)
  expect_error(.Call(f, h("01"), opts, lims, NULL, list(c(1, 2), list(identity), emptyenv())),
               arg, fixed = TRUE)
  expect_error(.Call(f, h("01"), opts, lims, NULL, list(1, list(identity), list())),
               arg, fixed = TRUE)
  expect_error(.Call(f, h("01"), dec_opts(max_depth = 0L), lims, NULL, NULL), lim, fixed = TRUE)
  expect_error(.Call(f, h("01"), dec_opts(max_depth = 1024L), lims, NULL, NULL), lim, fixed = TRUE)
  expect_error(.Call(f, h("01"), opts, dec_limits(max_items = NaN), NULL, NULL), lim, fixed = TRUE)
  expect_error(.Call(f, h("01"), opts, dec_limits(max_cells = 0.5), NULL, NULL), lim, fixed = TRUE)
  expect_identical(.Call(f, h("01"), opts, lims, NULL, NULL)[[2]], 1L)
})

test_that("a mixed array decodes to the value its bytes spell, whatever a call's hash keys", {
  # [1, "ab", [true, null], 1.1, (_ h'01')]
  x <- h("85 01 62 61 62 82 f5 f6 fb 3f f1 99 99 99 99 99 9a 5f 41 01 ff")
  expect_identical(cbor_decode(x), list(1L, "ab", c(TRUE, NA), 1.1, as.raw(1)))
  # Keys that are containers are told apart by a hash keyed afresh for every
  # call: the same map, and the same collision, on every call.
  # {[1]: "a", [1, 2]: "b", {"k": 1}: "c"}
  m <- h("a3 81 01 61 61 82 01 02 61 62 a1 61 6b 01 61 63")
  want <- cmap(list(structure(1L, class = "AsIs"), 1:2, list(k = 1L)), list("a", "b", "c"))
  # {[1]: 0, [_ 1]: 0}
  twice <- h("a2 81 01 00 9f 01 ff 00")
  for (i in 1:20) {
    expect_identical(cbor_decode(m), want)
    expect_fault(cbor_decode(twice), "VX_ERR_KEY_COLLISION", offset = 4)
  }
})

test_that("errors name the call as the user wrote it, on the default path too", {
  call_of <- function(expr) tryCatch(expr, error = function(e) conditionCall(e))
  wrap_decode <- function(...) cbor_decode(...)
  wrap_encode <- function(...) cbor_encode(...)
  bad <- h("82 01")
  expect_identical(call_of(cbor_decode(bad)), quote(cbor_decode(x = bad)))
  expect_identical(call_of(cbor_decode(bad, simp = TRUE)),
                   quote(cbor_decode(x = bad, simplify = TRUE)))
  # `...` expands in the caller's frame, as match.call() would
  expect_identical(call_of(wrap_decode(bad)), quote(cbor_decode(x = ..1)))
  expect_identical(call_of(wrap_decode(bad, max_depth = 0)),
                   quote(cbor_decode(x = ..1, max_depth = 0)))
  expect_identical(call_of(cbor_decode(1)), quote(cbor_decode(x = 1)))
  expect_identical(call_of(wrap_encode(sum)), quote(cbor_encode(x = ..1)))
  expect_identical(call_of(cbor_encode(sum, typed_arrays = TRUE)),
                   quote(cbor_encode(x = sum, typed_arrays = TRUE)))
  handler <- list("1" = function(value, tag) stop("boom"))
  expect_identical(call_of(cbor_decode(h("c1 01"), handlers = handler)),
                   quote(cbor_decode(x = h("c1 01"), handlers = handler)))
})

test_that("faults raised while building name the key and the call on the default path", {
  collide <- h("a2 1a 80 00 00 00 61 61 fa 4f 00 00 00 61 62")
  sentence <- paste("CBOR input is not valid at byte 8: the map key 2147483648.0 becomes the",
                    "same R value as an earlier key of the same map [VX_ERR_KEY_COLLISION]")
  wrap_decode <- function(...) cbor_decode(...)
  for (e in list(expect_error(cbor_decode(collide), class = "cbor_error"),
                 expect_error(wrap_decode(collide), class = "cbor_error"))) {
    expect_identical(conditionMessage(e), sentence)
    expect_identical(e$offset, 8)
  }
  expect_identical(conditionCall(expect_error(cbor_decode(collide))), quote(cbor_decode(x = collide)))
  expect_identical(conditionCall(expect_error(wrap_decode(collide))), quote(cbor_decode(x = ..1)))
  # A fault of a decode inside a tag handler is that decode's own, not the
  # outer call's: its key and call stay as raised.
  inner <- list("1" = function(value, tag) cbor_decode(collide))
  e <- expect_error(cbor_decode(h("c1 00"), handlers = inner), class = "cbor_error")
  expect_identical(conditionMessage(e), sentence)
  expect_identical(conditionCall(e), quote(cbor_decode(x = collide)))
})

# Most memory (MB of R's vector heap) in use while `expr` runs, above what
# was in use before it.
peak_mb <- function(expr) {
  invisible(gc(reset = TRUE))
  before <- gc()["Vcells", 2]
  force(expr)
  gc()["Vcells", 6] - before
}

test_that("decoding keeps no per-element scratch larger than the elements", {
  n <- 2e5
  empties <- c(h("9a"), as.raw(c(0, 3, 0x0d, 0x40)), rep(as.raw(0x80), n))
  peak <- peak_mb(v <- cbor_decode(empties))
  expect_length(v, n)
  expect_identical(v[[n]], logical(0))
  expect_lt(peak, 12)           # the list is 1.6 MB; old scratch made it 21
  nulls <- c(h("9a 00 0f 42 40"), rep(as.raw(0xf6), 1e6))
  peak <- peak_mb(v <- cbor_decode(nulls))
  expect_identical(v, rep(NA, 1e6))
  expect_lt(peak, 10)           # the result is 4 MB; old scratch made it 28
  ints_then_double <- c(h("9a 00 0f 42 40"), raw(999999), h("fb 40 04 00 00 00 00 00 00"))
  peak <- peak_mb(v <- cbor_decode(ints_then_double))
  expect_identical(v, c(numeric(999999), 2.5))
  expect_lt(peak, 16)           # the result is 8 MB
})

test_that("records inside embedded CBOR are bounded by the embedded bytes", {
  # Sparse records (a key of its own each) are too wide for a table; the
  # columns tried before giving up are bounded by the values the bytes can
  # still hold, counted in the embedded item's own bytes, not the outer ones.
  n <- 4000
  x <- cbor_encode(lapply(seq_len(n), function(i) setNames(list(i), paste0("k", i))))
  len <- length(x)
  emb <- c(h("d8 18 5a"), as.raw(c(len %/% 2^24, len %/% 2^16 %% 256, len %/% 256 %% 256,
                                   len %% 256)), x)
  # (Where R puts the copy of the embedded bytes decides what a bound from
  # the outer bytes came to, so the decode runs a few times.)
  for (i in 1:3) {
    peak <- peak_mb(v <- cbor_decode(emb, extended_tags = TRUE, embedded = "decode"))
    expect_identical(v, cbor_decode(x))
    expect_lt(peak, 16)   # the list is under 1 MB; a bound from the outer input made it 60
  }
})

test_that("scratch of nested mixed arrays is given back and taken again at any size", {
  mix <- function(n) rep_len(list(1L, "a", 2.5, TRUE), n)
  x <- list(mix(10), mix(3000), list(mix(5), mix(20000), mix(7)), mix(100), mix(40000), mix(3))
  expect_identical(cbor_decode(cbor_encode(x)), x)
  bad <- c(cbor_encode(list(mix(3000), mix(5))), h("82 01 62 61 00"))
  bad[1] <- as.raw(0x83)
  expect_error(cbor_decode(bad), "U+0000", class = "cbor_error", fixed = TRUE)
  expect_identical(cbor_decode(cbor_encode(x)), x)
})

test_that("empty arrays decode to values that change independently", {
  x <- cbor_decode(h("84 80 80 d8 28 82 81 00 80 80"))
  x[[1]][1] <- TRUE
  expect_identical(x[[2]], logical(0))
  expect_identical(dim(x[[3]]), 0L)
  expect_null(attributes(x[[4]]))
  expect_identical(cbor_decode(h("82 80 80"), simplify = FALSE), list(list(), list()))
  expect_identical(cbor_decode(h("84 f6 f6 01 f6")), c(NA, NA, 1L, NA))
  expect_identical(cbor_decode(h("83 f7 f6 61 61")), c(NA, NA, "a"))
  expect_identical(cbor_decode(h("84 01 f6 fb 40 04 00 00 00 00 00 00 1a 80 00 00 00")),
                   c(1, NA, 2.5, 2147483648))
  expect_identical(cbor_decode(h("83 20 3a 7f ff ff ff 01")), c(-1, -2147483648, 1))
  expect_identical(cbor_decode(h("83 01 f9 3e 00 61 61")), list(1L, 1.5, "a"))
})

test_that("a top-level array of numbers decodes and faults as the same array nested", {
  # The same array one level down takes the general walk and conversion; the
  # top-level one may be read in one pass. Values must be identical and
  # faults the same, one byte and one item later when nested.
  outcome <- function(f) {
    tryCatch(list(value = f()), cbor_error = function(e) {
      list(status = e$status, detail = e$detail, offset = e$offset, limit = e$limit,
           limit_value = e$limit_value)
    })
  }
  same_as_nested <- function(body, max_items = Inf, ...) {
    x <- h(body)
    top <- outcome(function() cbor_decode(x, max_items = max_items, ...))
    nested <- outcome(function() cbor_decode(c(as.raw(0x81), x), max_items = max_items + 1,
                                             ...)[[1L]])
    if (is.null(nested$value)) {
      nested$offset <- nested$offset - 1
      nested$limit_value <- nested$limit_value - 1
    }
    expect_identical(top, nested, info = paste(body, list(...)))
    # the prefix reader reports the array's end, with or without more bytes
    if (!is.null(top$value)) {
      for (tail in list(raw(0), h("01 ff"))) {
        p <- outcome(function() cbor_decode_prefix(c(x, tail), max_items = max_items, ...))
        expect_identical(p$value, list(value = top$value, consumed = as.numeric(length(x))))
      }
    }
    top
  }
  n64 <- function(...) paste("1b", ...)
  cases <- c(
    # floats of each width, with -0, infinities and NaN payloads (NA's too)
    "85 fb 3f f8 00 00 00 00 00 00 fb 80 00 00 00 00 00 00 00 fb 7f f0 00 00 00 00 00 00
        fb 7f f0 00 00 00 00 07 a2 fb 7f f8 00 00 00 00 00 01",
    "86 f9 3c 00 f9 80 00 f9 7c 00 f9 7e 00 f9 7e 01 f9 00 01",
    "84 fa 3f c0 00 00 fa 7f c0 00 01 fa ff 80 00 00 fa 80 00 00 00",
    "83 f9 3c 00 fa 3f c0 00 00 fb 3f f8 00 00 00 00 00 00",
    # integers with every head size, and R's integer range edges
    "8a 17 18 ff 19 ff ff 1a 00 01 00 00 1b 00 00 00 00 00 00 00 05
        20 38 ff 39 ff ff 3a 00 01 00 00 3b 00 00 00 00 00 00 00 05",
    "82 1a 7f ff ff ff 3a 7f ff ff fe",
    "82 01 1a 80 00 00 00", "82 01 3a 7f ff ff ff", "81 3a 7f ff ff ff",
    "83 3a 7f ff ff ff 01 02", "83 1a 80 00 00 00 f6 01",
    # integers, then floats; nulls after the first element
    "84 01 f6 fb 3f f8 00 00 00 00 00 00 02", "84 fb 3f f8 00 00 00 00 00 00 f6 01 f7",
    "83 01 f9 3e 00 02", "82 f6 01", "81 01", "81 fb 3f f8 00 00 00 00 00 00",
    # 2^53, 2^63 and 2^64 edges
    paste("82 01", n64("00 20 00 00 00 00 00 00")), paste("82 01", n64("00 20 00 00 00 00 00 01")),
    "82 01 3b 00 1f ff ff ff ff ff ff", "82 01 3b 00 20 00 00 00 00 00 00",
    paste("82 f9 3c 00", n64("00 20 00 00 00 00 00 00")),
    paste("82 f9 3c 00", n64("00 20 00 00 00 00 00 01")),
    paste("82", n64("00 10 00 00 00 00 00 00"), "01"),
    paste("82 01", n64("7f ff ff ff ff ff ff ff")), paste("82 01", n64("80 00 00 00 00 00 00 00")),
    paste("82 01", n64("ff ff ff ff ff ff ff ff")), "82 01 3b 7f ff ff ff ff ff ff ff",
    "82 01 3b 7f ff ff ff ff ff ff fe", "82 01 3b ff ff ff ff ff ff ff ff",
    paste("82", n64("ff ff ff ff ff ff ff ff"), "01"),
    # other elements first, in the middle, last
    "83 f5 01 02", "83 01 f4 02", "83 01 02 60", "83 1c 01 02", "83 01 1c 02", "83 01 02 1c",
    "83 01 02 ff", "83 01 f8 20 02", "83 01 e0 02", "83 01 c1 00 02", "83 01 81 02 03",
    # cut short, trailing bytes, lengths the input cannot hold
    "83 01 02 fb 00 00", "83 01 02 19 01", "83 01 02", "82 01 02 00", "82 fb 3f f8", "9a ff ff ff ff 01",
    "9b ff ff ff ff ff ff ff ff 01", "98", "80", "80 00", "9f 01 02 ff", "9f 01 02"
  )
  for (body in cases) {
    for (big in c("bigint", "double", "error", "integer64")) same_as_nested(body, big_integers = big)
    same_as_nested(body)
  }
  # the item limit just below, at and above the array and its elements
  for (m in 2:5) same_as_nested("83 01 02 03", max_items = m)
  for (m in 2:5) same_as_nested("83 fb 3f f8 00 00 00 00 00 00 01 02", max_items = m)
  # options that leave the array to the general path decode it as before
  expect_identical(cbor_decode(h("82 01 02"), simplify = FALSE), list(1L, 2L))
  expect_error(cbor_decode(h("82 18 01 02"), canonical = TRUE), class = "cbor_error")

  # long runs that cross the reader's blocks, with a fault near the end
  set.seed(16)
  n <- 70000
  ints <- sample(0:300, n, replace = TRUE)
  x <- cbor_encode(ints)
  expect_identical(same_as_nested(paste(as.character(x), collapse = " "))$value, ints)
  dbl <- c(ints, 0.5)
  y <- cbor_encode(dbl)
  expect_identical(same_as_nested(paste(as.character(y), collapse = " "))$value, dbl)
  ints[n] <- 5L
  z <- cbor_encode(ints)
  z[length(z)] <- as.raw(0x1c)
  expect_match(same_as_nested(paste(as.character(z), collapse = " "))$status, ".")
})
