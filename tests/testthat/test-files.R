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
  expect_error(read_cbor(tempfile()), "no such file", class = "cbor_file_error")
  expect_error(read_cbor(42), "`file` must be a path, a URL, a connection or a raw vector")
  expect_error(write_cbor(1, tempfile(), compress = "zip"), "`compress` must be one of")
})


kinds <- c(none = ".cbor", gzip = ".cbor.gz", bzip2 = ".cbor.bz2", xz = ".cbor.xz")

test_that("a failed write or close is an error naming the path and the system's reason", {
  skip_if_not(file.exists("/dev/full"), "no /dev/full")
  for (kind in names(kinds)) {
    expect_error(write_cbor(1:10, "/dev/full", compress = kind),
                 "cannot write CBOR to \"/dev/full\": No space left on device",
                 class = "cbor_file_error", info = kind)
    expect_error(cbor_stream_out(list(1L, "a"), "/dev/full", compress = kind),
                 "\"/dev/full\": No space left on device", class = "cbor_error", info = kind)
  }
  expect_error(write_cbor(1, file.path(tempfile(), "x.cbor")), "no such directory",
               class = "cbor_file_error")
  # R's compressing connections do not report a failed write themselves
  for (open_con in list(file, gzfile, bzfile, xzfile)) {
    expect_error(write_cbor(1:10, suppressWarnings(open_con("/dev/full"))),
                 "No space left on device", class = "cbor_file_error")
    expect_error(cbor_stream_out(list(1L), suppressWarnings(open_con("/dev/full"))),
                 "No space left on device", class = "cbor_file_error")
  }
})

test_that("a compressing connection not yet open is written like its path", {
  value <- list(a = 1L, b = "x")
  for (open_con in list(gzfile, bzfile, xzfile)) {
    path <- tempfile()
    write_cbor(value, open_con(path))
    expect_identical(read_cbor(open_con(path)), value)
    # R's own connection reads what was written, appended to as well
    cbor_stream_out(list(2L), open_con(path), append = TRUE)
    con <- open_con(path, "rb")
    expect_identical(cbor_decode_seq(readBin(con, "raw", 1000)), list(value, 2L))
    close(con)
    unlink(path)
  }
})

test_that("a file without write permission is neither replaced nor appended to", {
  path <- tempfile(fileext = ".cbors")
  cbor_stream_out(list("old"), path)
  before <- readBin(path, "raw", 100)
  on.exit(unlink(path))
  # as root too, in a child that file modes bind
  got <- with_file_modes_binding(function(path) {
    catch <- function(f) tryCatch({
      f()
      "no error"
    }, error = identity)
    Sys.chmod(path, "444")
    denied <- list(catch(function() write_cbor(1L, path)),
                   catch(function() cbor_stream_out(list(1L), path)),
                   catch(function() cbor_stream_out(list(1L), path, append = TRUE)))
    after <- readBin(path, "raw", 100)
    # appending to a file that cannot be read to see its compression
    Sys.chmod(path, "222")
    list(denied = denied, after = after,
         unreadable = catch(function() cbor_stream_out(list(1L), path, append = TRUE)))
  }, path)
  for (e in got$denied) {
    expect_s3_class(e, "cbor_file_error")
    expect_match(conditionMessage(e), "\"\\S+\": permission denied")
  }
  expect_identical(got$after, before)
  expect_s3_class(got$unreadable, "cbor_file_error")
  expect_match(conditionMessage(got$unreadable), "Permission denied")
})

test_that("a regular file is replaced only once every byte is written", {
  dir <- tempfile()
  dir.create(dir)
  path <- file.path(dir, "data.cbor")
  write_cbor(list(old = TRUE), path)
  Sys.chmod(path, "600")
  before <- readBin(path, "raw", 100)
  expect_error(write_cbor(list(1, function() 1), path), class = "cbor_error")
  expect_identical(readBin(path, "raw", 100), before)
  write_cbor(list(new = TRUE), path)
  expect_identical(read_cbor(path), list(new = TRUE))
  # the mode is kept and nothing is left beside the file
  expect_identical(format(file.mode(path)), "600")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "data.cbor")
  # naming the file beside it leaves the user's random numbers alone
  set.seed(1)
  expected <- runif(1)
  set.seed(1)
  write_cbor(1L, path)
  cbor_stream_out(list(1L), path)
  expect_identical(runif(1), expected)
  unlink(dir, recursive = TRUE)
})

test_that("cut, damaged and empty input is an error naming the file", {
  value <- lapply(1:2000, function(i) list(i = i, s = "abcdefgh"))
  for (kind in names(kinds)[-1]) {
    path <- tempfile(fileext = kinds[[kind]])
    write_cbor(value, path)
    bytes <- readBin(path, "raw", 1e6)
    for (cut in c(length(bytes) %/% 2, length(bytes) - 5)) {
      writeBin(bytes[seq_len(cut)], path)
      for (read in list(read_cbor, cbor_stream_in)) {
        e <- expect_error(read(path), "truncated compressed data", class = "cbor_file_error")
        expect_identical(e$path, sprintf("\"%s\"", path))
        # a connection not yet open is read as its file, not through R's
        # decompression, which takes cut bzip2 data for a shorter file
        for (open_con in list(file, gzfile, bzfile, xzfile)) {
          expect_error(read(open_con(path)), "truncated compressed data",
                       class = "cbor_file_error", info = kind)
        }
      }
    }
    bad <- bytes
    mid <- length(bad) %/% 2 + 0:3
    bad[mid] <- as.raw(255 - as.integer(bad[mid]))
    writeBin(bad, path)
    expect_error(read_cbor(path), "compressed data", class = "cbor_error", info = kind)
    unlink(path)
  }
  path <- tempfile()
  file.create(path)
  expect_error(read_cbor(path), "no CBOR data item", class = "cbor_file_error")
  # an empty sequence is a stream of no items
  expect_identical(cbor_stream_in(path), data.frame())
  # a bad plain file is blamed on the file, not on an argument the user never passed
  writeBin(as.raw(c(0x82, 0x01)), path)
  e <- expect_error(read_cbor(path), class = "cbor_error")
  expect_match(conditionMessage(e), path, fixed = TRUE)
  expect_no_match(conditionMessage(e), "`x`", fixed = TRUE)
  expect_identical(e$call[[1]], quote(read_cbor))
  unlink(path)
})

test_that("compression is recognised by the first bytes, whatever the name", {
  value <- list(a = 1:3, b = "text")
  for (kind in names(kinds)) {
    path <- tempfile(fileext = ".bin")
    write_cbor(value, path, compress = kind)
    expect_identical(read_cbor(path), value, info = kind)
    con <- file(path, "rb", raw = TRUE)
    expect_identical(read_cbor(con), value, info = kind)
    close(con)
    expect_identical(read_cbor(readBin(path, "raw", 1e5)), value, info = kind)
    unlink(path)
  }
  # CBOR that merely starts with the letters "BZh" is not taken for bzip2
  bytes <- cbor_encode(list(charToRaw("Zh"), 1L), sequence = TRUE)
  expect_identical(read_cbor(bytes, sequence = TRUE), list(charToRaw("Zh"), 1L))
})

test_that("read_cbor and cbor_stream_in read http URLs", {
  dir <- tempfile()
  dir.create(dir)
  items <- lapply(1:300, function(i) list(id = i, name = paste0("n", i)))
  cbor_stream_out(items, file.path(dir, "items.cbors"))
  cbor_stream_out(items, file.path(dir, "items.cbors.xz"))
  base <- local_http_server(dir)
  for (name in c("items.cbors", "items.cbors.xz")) {
    expect_identical(cbor_stream_in(paste0(base, "/", name), pagesize = 500),
                     cbor_stream_in(file.path(dir, name)), info = name)
    expect_length(read_cbor(paste0(base, "/", name), sequence = TRUE), 300)
  }
  expect_error(read_cbor(paste0(base, "/missing.cbor")), "missing.cbor", class = "cbor_file_error")
  unlink(dir, recursive = TRUE)
})
