test_that("read_cbor and write_cbor round-trip paths, compressed files and connections", {
  value <- list(a = 1L, b = c("x", "y"), when = as.Date("2026-12-16"))
  for (ext in c(".cbor", ".cbor.gz", ".cbor.bz2", ".cbor.xz")) {
    path <- tempfile(fileext = ext)
    write_cbor(value, path)
    expect_identical(read_cbor(path), value, info = ext)
    unlink(path)
  }
  path <- tempfile(fileext = ".gz")
  write_cbor(value, path)
  con <- gzfile(path, "rb")
  expect_identical(readBin(con, "raw", 100), cbor_encode(value))
  close(con)
  unlink(path)
  # sequences, and connections the caller opened stay open
  path <- tempfile()
  con <- file(path, "wb")
  write_cbor(list(1L, "two"), con, sequence = TRUE)
  expect_true(isOpen(con))
  close(con)
  expect_identical(read_cbor(path, sequence = TRUE), list(1L, "two"))
  # two items are not one
  expect_error(read_cbor(file(path)), class = "cbor_error")
  unlink(path)
})

test_that("file errors name the problem", {
  expect_error(read_cbor(tempfile()), "no such file")
  expect_error(read_cbor(42), "`file` must be a path or a connection")
  expect_error(write_cbor(1, tempfile(), compress = "zip"), "`compress` must be one of")
})

test_that("streams read and write sequences page by page", {
  path <- tempfile(fileext = ".cbors")
  items <- lapply(1:500, function(i) list(id = i, tag = strrep("x", i %% 7)))
  cbor_stream_out(items, path, pagesize = 33)
  expect_identical(readBin(path, "raw", 1e6), cbor_encode(items, sequence = TRUE))
  for (page in c(1, 7, 64, 1e6)) {
    expect_identical(cbor_stream_in(path, pagesize = page), items, info = page)
  }
  seen <- 0
  n <- cbor_stream_in(path, pagesize = 100, handler = function(p) seen <<- seen + length(p))
  expect_identical(c(n, seen), c(500, 500))
  # data frames go out as one map per row
  cbor_stream_out(data.frame(a = 1:3, b = c("x", "y", "z")), path, pagesize = 2)
  expect_identical(cbor_stream_in(path), list(list(a = 1L, b = "x"), list(a = 2L, b = "y"),
                                              list(a = 3L, b = "z")))
  unlink(path)
})

test_that("a bad or cut stream stops with the offset in the stream", {
  path <- tempfile()
  good <- cbor_encode(as.list(1:100), sequence = TRUE)
  writeBin(c(good, as.raw(c(0x82, 0x01))), path)
  expect_fault(cbor_stream_in(path, pagesize = 16), "CborErrorUnexpectedEOF",
               offset = length(good) + 2)
  writeBin(c(good, as.raw(c(0x61, 0xff)), good), path)
  got <- 0
  expect_fault(cbor_stream_in(path, pagesize = 16, handler = function(p) got <<- got + length(p)),
               "CborErrorInvalidUtf8TextString", offset = length(good) + 1)
  expect_identical(got, 100)
  unlink(path)
})
