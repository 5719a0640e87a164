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

test_that("writing through a symbolic link makes or replaces the file it leads to", {
  skip_on_os("windows")
  dir <- tempfile()
  dir.create(file.path(dir, "data"), recursive = TRUE)
  on.exit(unlink(dir, recursive = TRUE))
  target <- file.path(dir, "data", "value.cbor")
  # a relative link to a link to a file that does not exist yet
  file.symlink(file.path("data", "value.cbor"), file.path(dir, "inner"))
  file.symlink("inner", file.path(dir, "outer"))
  for (write in list(function(path, v) write_cbor(v, path),
                     function(path, v) cbor_stream_out(list(v), path))) {
    unlink(target)
    write(file.path(dir, "outer"), 1L)
    write(file.path(dir, "outer"), 2L)
    expect_identical(read_cbor(target), 2L)
    expect_identical(Sys.readlink(file.path(dir, c("outer", "inner"))),
                     c("inner", file.path("data", "value.cbor")))
  }
  cbor_stream_out(list(3L), file.path(dir, "outer"), append = TRUE)
  expect_identical(read_cbor(target, sequence = TRUE), list(2L, 3L))
  # a link that leads nowhere writable is an error about the file it names
  file.symlink(file.path(dir, "missing", "x.cbor"), file.path(dir, "astray"))
  expect_error(write_cbor(1L, file.path(dir, "astray")), "no such directory",
               class = "cbor_file_error")
  expect_identical(Sys.readlink(file.path(dir, "astray")), file.path(dir, "missing", "x.cbor"))
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)),
                   c("astray", "data", "inner", "outer"))
})

# Peak bytes R allocates while `expr` runs, beyond what it held before.
peak_bytes <- function(expr) {
  base <- gc(reset = TRUE)["Vcells", "max used"]
  force(expr)
  8 * (gc()["Vcells", "max used"] - base)
}

# One compressed member of `kind` holding `bytes`, as gzip, bzip2 and xz write it.
member <- function(kind, bytes) {
  if (kind != "gzip") return(memCompress(bytes, kind))
  path <- tempfile()
  on.exit(unlink(path))
  con <- gzfile(path, "wb")
  writeBin(bytes, con)
  close(con)
  readBin(path, "raw", file.size(path))
}

# A small file that inflates to `mib` MiB: `head`, then `fill` over and over,
# in members of 1 MiB.
bomb <- function(kind, mib, head, fill = as.raw(0)) {
  m <- 1048576
  first <- member(kind, c(head, rep_len(fill, m - length(head))))
  rest <- member(kind, rep_len(fill, m))
  path <- tempfile()
  writeBin(c(first, rep(rest, mib - 1)), path)
  path
}

test_that("compression goes a chunk at a time both ways, whatever the chunk", {
  knobs <- vexlin:::file_knobs
  old <- knobs$chunk
  on.exit(knobs$chunk <- old)
  set.seed(7)
  value <- list(a = as.raw(sample(0:255, 5000, TRUE)), b = strrep("abc", 2000))
  for (chunk in c(1, 7, 4096)) {
    knobs$chunk <- chunk
    for (kind in c("gzip", "bzip2", "xz")) {
      path <- tempfile()
      write_cbor(value, path, compress = kind)
      cbor_stream_out(list(1L, "two", value), path, append = TRUE, pagesize = 1)
      info <- paste(kind, chunk)
      # read by the system's own tools too: one complete member per write
      con <- switch(kind, gzip = gzfile, bzip2 = bzfile, xz = xzfile)(path, "rb")
      expect_identical(cbor_decode_seq(readBin(con, "raw", 1e6)),
                       list(value, 1L, "two", value), info = info)
      close(con)
      expect_identical(read_cbor(path, sequence = TRUE), list(value, 1L, "two", value),
                       info = info)
      expect_identical(cbor_stream_in(path, pagesize = 1000), list(value, 1L, "two", value),
                       info = info)
      bytes <- readBin(path, "raw", 1e6)
      writeBin(bytes[seq_len(length(bytes) - 3)], path)
      expect_error(read_cbor(path, sequence = TRUE), "truncated compressed data",
                   class = "cbor_file_error", info = info)
      unlink(path)
    }
  }
})

test_that("compressed writing holds one chunk beside the data and sees interrupts", {
  x <- rep(as.raw(0:255), 16 * 4096)   # 16 MiB
  for (kind in c("gzip", "xz")) {
    path <- tempfile()
    extra <- peak_bytes(write_cbor(x, path, compress = kind))
    # the encoded bytes, and not another copy of them
    expect_lt(extra, 1.5 * length(x))
    expect_identical(read_cbor(path), x)
    unlink(path)
  }
  # 12 MB that xz takes some 20 s over: the time limit, checked where an
  # interrupt is, ends it within a chunk or two, far sooner than the whole
  set.seed(1)
  noise <- writeBin(runif(1.5e6), raw())
  path <- tempfile(fileext = ".xz")
  mib <- system.time(write_cbor(noise[seq_len(1048576)], path))[["elapsed"]]
  unlink(path)
  on.exit(setTimeLimit(), add = TRUE)
  started <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = 0.5, transient = TRUE)
  expect_error(write_cbor(noise, path), "time limit")
  setTimeLimit()
  expect_lt(proc.time()[["elapsed"]] - started, 1 + 3 * mib)
  expect_false(file.exists(path))
})

test_that("limits stop compressed input as it inflates", {
  cases <- list(
    list(head = as.raw(c(0x9a, 0x0f, 0xff, 0xff, 0xfb)), args = list(max_items = 1000),
         status = "VX_ERR_ITEM_LIMIT", offset = 1004),
    list(head = raw(0), fill = as.raw(0x81), args = list(max_depth = 50),
         status = "VX_ERR_DEPTH_LIMIT", offset = 50),
    list(head = as.raw(0x00), args = list(), status = "CborErrorGarbageAtEnd", offset = 1))
  for (kind in c("gzip", "bzip2", "xz")) {
    for (case in cases) {
      path <- bomb(kind, 256, case$head, if (is.null(case$fill)) as.raw(0) else case$fill)
      info <- paste(kind, case$status)
      extra <- peak_bytes(
        e <- expect_error(do.call(read_cbor, c(list(path), case$args)),
                          class = "cbor_error", info = info))
      expect_identical(e$status, case$status, info = info)
      expect_identical(e$offset, case$offset, info = info)
      expect_lt(extra, 16 * 1048576)
      # streaming with a handler: the item being read is bounded as it grows
      if (case$status != "CborErrorGarbageAtEnd") {
        extra <- peak_bytes(
          e <- expect_error(do.call(cbor_stream_in, c(list(path, handler = identity), case$args)),
                            class = "cbor_error", info = info))
        expect_identical(list(e$status, e$offset), list(case$status, case$offset), info = info)
        expect_lt(extra, 16 * 1048576)
      }
      unlink(path)
    }
  }
  # the same items in a sequence: the limit counts over the whole sequence
  path <- bomb("gzip", 256, raw(0))
  extra <- peak_bytes(e <- expect_error(read_cbor(path, sequence = TRUE, max_items = 1000),
                                        class = "cbor_error"))
  expect_identical(list(e$status, e$offset), list("VX_ERR_ITEM_LIMIT", 1000))
  expect_lt(extra, 16 * 1048576)
  unlink(path)
})

test_that("the inflated size is bounded, by default in proportion to the compressed size", {
  # a byte string of 70 MiB from a few kilobytes
  path <- bomb("bzip2", 70, as.raw(c(0x5a, 0x04, 0x5f, 0xff, 0xfb)))
  e <- expect_error(read_cbor(path), "`max_inflated`", class = "cbor_error")
  expect_identical(e$status, "CborErrorDataTooLarge")
  expect_identical(e$limit, "max_inflated")
  expect_identical(e$limit_value, 1000 * file.size(path) + 64 * 1048576)
  expect_match(conditionMessage(e), path, fixed = TRUE)
  # the same through a connection, whose size is not known in advance
  con <- file(path, "rb")
  expect_error(read_cbor(con), "max_inflated", class = "cbor_error")
  close(con)
  # and when the file is only looked at
  for (inspect in list(cbor_validate, cbor_diagnose, cbor_annotate)) {
    e <- expect_error(inspect(path), class = "cbor_error")
    expect_identical(e$limit, "max_inflated")
  }
  unlink(path)
  # a byte string of 4 MiB: a limit of its size, or none, lets it through
  path <- bomb("xz", 4, as.raw(c(0x5a, 0x00, 0x3f, 0xff, 0xfb)))
  for (limit in c(4 * 1048576, Inf)) {
    expect_length(read_cbor(path, max_inflated = limit), 4 * 1048576 - 5)
  }
  for (limit in c(1e6, 4 * 1048576 - 1)) {
    e <- expect_error(read_cbor(path, max_inflated = limit), class = "cbor_error")
    expect_identical(list(e$status, e$limit, e$limit_value),
                     list("CborErrorDataTooLarge", "max_inflated", limit))
  }
  expect_error(read_cbor(path, max_inflated = 0), "`max_inflated` must be a number")
  # streaming keeps nothing with a handler, and is bounded without one
  expect_error(cbor_stream_in(path, max_inflated = 2e6), "max_inflated = 2000000",
               class = "cbor_error")
  n <- 0
  cbor_stream_in(path, handler = function(page) n <<- n + length(page[[1L]]),
                 max_inflated = 2e6)
  expect_identical(n, 4 * 1048576 - 5)
  unlink(path)
})
