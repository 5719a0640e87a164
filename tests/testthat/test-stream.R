# cbor_stream_in() and cbor_stream_out(): pages, data frames, appending,
# failures part-way, inputs and cost.

test_that("streams read and write sequences page by page", {
  path <- tempfile(fileext = ".cbors")
  items <- lapply(1:500, function(i) list(id = i, tag = strrep("x", i %% 7)))
  cbor_stream_out(items, path, pagesize = 33)
  expect_identical(readBin(path, "raw", 1e6), cbor_encode(items, sequence = TRUE))
  for (page in c(1, 7, 64, 1e6)) {
    expect_identical(cbor_stream_in(path, bufsize = page, data_frames = FALSE), items, info = page)
  }
  seen <- 0
  n <- cbor_stream_in(path, pagesize = 100, data_frames = FALSE,
                      handler = function(p) seen <<- seen + length(p))
  expect_identical(c(n, seen), c(500, 500))
  # data frames go out as one map per row, also behind the self-describe tag
  df <- data.frame(a = 1:3, b = c("x", "y", "z"))
  for (self_describe in c(FALSE, TRUE)) {
    cbor_stream_out(df, path, pagesize = 2, self_describe = self_describe)
    expect_identical(cbor_stream_in(path, data_frames = FALSE),
                     list(list(a = 1L, b = "x"), list(a = 2L, b = "y"), list(a = 3L, b = "z")))
    expect_identical(cbor_stream_in(path), df)
  }
  # "rows", alone or with "columns", asks for what TRUE does
  for (frames in list("rows", c("rows", "columns"))) {
    expect_identical(cbor_stream_in(path, data_frames = frames), df, info = frames)
  }
  cbor_stream_out(list(), path)
  expect_identical(cbor_stream_in(path, data_frames = "rows"), data.frame())
  unlink(path)
})

test_that("a bad or cut stream stops with the offset in the stream", {
  path <- tempfile()
  good <- cbor_encode(as.list(1:100), sequence = TRUE)
  writeBin(c(good, as.raw(c(0x82, 0x01))), path)
  expect_fault(cbor_stream_in(path, bufsize = 16), "CborErrorUnexpectedEOF",
               offset = length(good) + 2)
  writeBin(c(good, as.raw(c(0x61, 0xff)), good), path)
  got <- 0
  expect_fault(cbor_stream_in(path, bufsize = 16, pagesize = 10,
                              handler = function(p) got <<- got + length(p)),
               "CborErrorInvalidUtf8TextString", offset = length(good) + 1)
  expect_identical(got, 100)
  unlink(path)
  # the same inside compressed files
  for (open_con in list(gzfile, bzfile, xzfile)) {
    con <- open_con(path, "wb")
    writeBin(c(good, as.raw(c(0x82, 0x01))), con)
    close(con)
    for (page in c(16, 1e6)) {
      expect_fault(cbor_stream_in(path, bufsize = page), "CborErrorUnexpectedEOF",
                   offset = length(good) + 2)
    }
  }
  unlink(path)
})

kinds <- c(none = ".cbors", gzip = ".cbors.gz", bzip2 = ".cbors.bz2", xz = ".cbors.xz")

test_that("appending closes the file and adds a member of the file's own compression", {
  for (kind in names(kinds)) {
    path <- tempfile(fileext = kinds[[kind]])
    cbor_stream_out(as.list(1:3), path)
    before <- nrow(showConnections(all = TRUE))
    cbor_stream_out(as.list(4:6), path, append = TRUE)
    expect_identical(nrow(showConnections(all = TRUE)), before, info = kind)
    # the name does not decide: the file already is compressed
    renamed <- tempfile(fileext = ".cbors")
    file.rename(path, renamed)
    cbor_stream_out(list("seven"), renamed, append = TRUE)
    expect_identical(cbor_stream_in(renamed), c(as.list(1:6), list("seven")), info = kind)
    expect_identical(read_cbor(renamed, sequence = TRUE), c(as.list(1:6), list("seven")))
    unlink(renamed)
  }
})

test_that("appending with another compression kind is refused before anything is written", {
  for (kind in names(kinds)) {
    path <- tempfile(fileext = ".cbors")
    cbor_stream_out(as.list(1:3), path, compress = kind)
    before <- readBin(path, "raw", 1e4)
    for (other in setdiff(names(kinds), kind)) {
      e <- expect_error(cbor_stream_out(list(4L), path, append = TRUE, compress = other),
                        "`compress`", class = "cbor_error", info = paste(kind, other))
      expect_match(conditionMessage(e), sprintf("compress = \"%s\"", kind), fixed = TRUE)
      expect_identical(readBin(path, "raw", 1e4), before, info = paste(kind, other))
    }
    # the file's own kind, named or not, still appends
    cbor_stream_out(list(4L), path, append = TRUE, compress = kind)
    cbor_stream_out(list(5L), path, append = TRUE)
    expect_identical(read_cbor(path, sequence = TRUE), as.list(1:5), info = kind)
    unlink(path)
  }
})

test_that("a failure part-way leaves only whole items and says how many were written", {
  bad <- c(as.list(1:5), list(function() 1), as.list(7:9))
  for (kind in names(kinds)) {
    path <- tempfile(fileext = kinds[[kind]])
    # a new file is not created
    e <- expect_error(cbor_stream_out(bad, path, pagesize = 2), class = "cbor_error")
    expect_match(conditionMessage(e), "4 of 9 items had been written", fixed = TRUE)
    expect_identical(e$items_written, 4)
    expect_false(file.exists(path))
    # a file that existed is not replaced
    cbor_stream_out(list("old"), path)
    before <- readBin(path, "raw", 1e4)
    expect_error(cbor_stream_out(bad, path, pagesize = 2), class = "cbor_error")
    expect_identical(readBin(path, "raw", 1e4), before, info = kind)
    # an appended file is cut back to its size before the call
    expect_error(cbor_stream_out(bad, path, pagesize = 2, append = TRUE),
                 "cut back", class = "cbor_error")
    expect_identical(readBin(path, "raw", 1e4), before, info = kind)
    expect_identical(cbor_stream_in(path), list("old"))
    unlink(path)
  }
})

# Records whose keys and types vary from row to row.
mixed_records <- function(n) {
  lapply(seq_len(n), function(i) {
    r <- list(id = i, score = if (i %% 3 == 0) i + 0.5 else i)
    if (i %% 4 == 0) r$name <- paste0("n", i)
    if (i == 7) r$score <- "seven"
    if (i %% 5 == 0) r$tags <- c("a", "b")
    r
  })
}

test_that("record pages become data frames equal to decoding the items as one array", {
  items <- mixed_records(40)
  bytes <- cbor_encode(items, sequence = TRUE)
  whole <- cbor_decode(cbor_encode(items))
  expect_s3_class(whole, "data.frame")
  for (page in c(1, 5, 64, 333, length(bytes) + 100)) {
    expect_identical(cbor_stream_in(bytes, bufsize = page), whole, info = page)
  }
  # the handler sees each page of records as a data frame
  pages <- list()
  n <- cbor_stream_in(bytes, bufsize = 200, handler = function(p) pages[[length(pages) + 1]] <<- p)
  expect_identical(n, 40)
  expect_true(all(vapply(pages, is.data.frame, TRUE)))
  expect_identical(sum(vapply(pages, nrow, 1L)), 40L)
  # a sequence that is not all records stays a list
  other <- c(items[1:3], list(5L, "x"), items[4:6])
  bytes <- cbor_encode(other, sequence = TRUE)
  for (page in c(1, 30, 1e6)) {
    expect_identical(cbor_stream_in(bytes, bufsize = page), cbor_decode_seq(bytes), info = page)
  }
  expect_identical(cbor_stream_in(cbor_encode(as.list(1:3), sequence = TRUE)), as.list(1:3))
})

test_that("a data frame written as a stream reads back as the same data frame", {
  df <- data.frame(zeta = c(1.5, NA, 3), b = c("x", "y", NA), c = c(TRUE, FALSE, NA),
                   d = 1:3, when = as.Date("2026-01-01") + 0:2)
  for (kind in names(kinds)) {
    path <- tempfile(fileext = kinds[[kind]])
    # with sort_keys = FALSE the columns keep their order
    cbor_stream_out(df, path, pagesize = 2, sort_keys = FALSE)
    expect_identical(cbor_stream_in(path, pagesize = 7), df, info = kind)
    cbor_stream_out(df, path, pagesize = 2)
    expect_identical(cbor_stream_in(path), df[sort(names(df))], info = kind)
    unlink(path)
  }
})

test_that("progress is off unless asked for, and shows bytes, items and the share read", {
  bytes <- cbor_encode(as.list(1:50), sequence = TRUE)
  expect_silent(cbor_stream_in(bytes))
  expect_message(cbor_stream_in(bytes, progress = TRUE), "read 77 bytes \\(100%\\), 50 items")
  # the progress line is finished before the error is shown
  msgs <- character()
  e <- tryCatch(withCallingHandlers(cbor_stream_in(c(bytes, as.raw(0x82)), progress = TRUE, bufsize = 10),
                                    message = function(m) {
                                      msgs <<- c(msgs, conditionMessage(m))
                                      invokeRestart("muffleMessage")
                                    }),
                error = function(e) e)
  expect_s3_class(e, "cbor_error")
  expect_identical(tail(msgs, 1), "\n")
})

test_that("an item larger than a page is read at linear cost", {
  item_of <- function(mb) {
    path <- tempfile()
    writeBin(cbor_encode(as.list(seq_len(mb * 2^20 / 5) + 65536L)), path)
    path
  }
  timing <- function(path) {
    min(replicate(3, system.time(cbor_stream_in(path, bufsize = 16384,
                                                handler = function(p) NULL))[["elapsed"]]))
  }
  small <- item_of(1)
  large <- item_of(8)
  ratio <- timing(large) / max(timing(small), 0.005)
  unlink(c(small, large))
  # linear growth gives about 8; re-reading the buffer for every page gives 64
  expect_lt(ratio, 20)
})

test_that("pagesize counts items, whatever the reads' size", {
  path <- tempfile(fileext = ".cbors")
  df <- data.frame(id = 1:32, x = seq(0.5, 16, by = 0.5))
  cbor_stream_out(df, path, sort_keys = FALSE)
  for (bufsize in c(40, 1e6)) {
    sizes <- integer(0)
    n <- cbor_stream_in(path, pagesize = 7, bufsize = bufsize,
                        handler = function(p) sizes <<- c(sizes, nrow(p)))
    expect_identical(sizes, c(7L, 7L, 7L, 7L, 4L), info = bufsize)
    expect_identical(n, 32)
    # a page size as jsonlite users write it gives the same table
    expect_identical(cbor_stream_in(path, pagesize = 500, bufsize = bufsize), df)
  }
  unlink(path)
})

test_that("the pages of one read keep their column types", {
  recs <- c(lapply(1:10, function(i) list(a = i, b = NA)),
            lapply(1:10, function(i) list(a = i + 0.5, b = "x")),
            lapply(1:10, function(i) list(a = i, b = NA)))
  bytes <- cbor_encode(recs, sequence = TRUE)
  types <- function(...) {
    out <- list()
    cbor_stream_in(bytes, pagesize = 10, ...,
                   handler = function(p) out[[length(out) + 1L]] <<- vapply(p, typeof, ""))
    out
  }
  # widened once, then kept: a column absent or all NA takes the type it has
  # (how much of the second page the first read holds decides when)
  for (bufsize in c(16, 64, 1e6)) {
    t <- types(bufsize = bufsize)
    expect_true(t[[1]][["a"]] %in% c("integer", "double"), info = bufsize)
    expect_identical(t[-1], rep(list(c(a = "double", b = "character")), 2), info = bufsize)
  }
  # a prototype fixes them from the first page on
  proto <- data.frame(b = character(), a = double())
  expect_identical(types(prototype = proto, bufsize = 16),
                   rep(list(c(b = "character", a = "double")), 3))
  expect_identical(cbor_stream_in(bytes, prototype = proto, n_max = 2),
                   data.frame(b = c(NA_character_, NA), a = c(1, 2)))
  expect_error(cbor_stream_in(bytes, prototype = data.frame(b = double()), pagesize = 10),
               "column `b` of the stream holds character values", class = "cbor_error")
  # bound pages are the table the whole stream gives
  pages <- list()
  cbor_stream_in(bytes, pagesize = 10, bufsize = 16,
                 handler = function(p) pages[[length(pages) + 1L]] <<- p)
  whole <- cbor_stream_in(bytes)
  expect_equal(do.call(rbind, pages)[names(whole)], whole)
})

test_that("an empty sequence reads as an empty result", {
  path <- tempfile()
  cbor_stream_out(list(), path)
  expect_identical(file.size(path), 0)
  expect_identical(cbor_stream_in(path), data.frame())
  expect_identical(cbor_stream_in(path, data_frames = FALSE), list())
  expect_identical(cbor_stream_in(raw(0), prototype = data.frame(a = 1L)), data.frame(a = integer()))
  seen <- 0
  expect_identical(cbor_stream_in(path, handler = function(p) seen <<- seen + 1), 0)
  expect_identical(seen, 0)
  unlink(path)
})

# Rows i of a data frame, with automatic row names.
rows_of <- function(df, i) `rownames<-`(df[i, , drop = FALSE], NULL)

test_that("skip and n_max count items, and reading stops once n_max are read", {
  items <- lapply(1:50, function(i) list(i = i))
  good <- cbor_encode(items, sequence = TRUE)
  bytes <- c(good, as.raw(c(0x82, 0x01)))          # a cut item at the end
  whole <- cbor_decode(cbor_encode(items))
  for (bufsize in c(10, 1e6)) {
    expect_identical(cbor_stream_in(good, skip = 5, n_max = 10, bufsize = bufsize),
                     rows_of(whole, 6:15), info = bufsize)
    expect_identical(cbor_stream_in(bytes, skip = 45, n_max = 5, bufsize = 10),
                     rows_of(whole, 46:50))
    got <- 0
    cbor_stream_in(bytes, skip = 3, n_max = 20, pagesize = 6, bufsize = bufsize,
                   handler = function(p) got <<- got + nrow(p))
    expect_identical(got, 20)
  }
  expect_identical(cbor_stream_in(good, skip = 60), data.frame())
  expect_identical(cbor_stream_in(good, n_max = 0), data.frame())
  expect_error(cbor_stream_in(bytes), class = "cbor_error")
  expect_error(cbor_stream_in(good, n_max = -1), "`n_max` must be a number of items")
})

test_that("verbose is accepted, and progress on compressed input shows the share of the file", {
  bytes <- cbor_encode(as.list(1:50), sequence = TRUE)
  expect_silent(cbor_stream_in(bytes, verbose = FALSE))
  expect_message(cbor_stream_in(bytes, verbose = TRUE), "read 77 bytes \\(100%\\), 50 items")
  path <- tempfile(fileext = ".cbors.gz")
  expect_silent(cbor_stream_out(as.list(1:5000), path, verbose = FALSE))
  expect_message(cbor_stream_out(as.list(1:5), tempfile(), verbose = TRUE), "wrote 5 of 5 items")
  msgs <- character(0)
  withCallingHandlers(cbor_stream_in(path, verbose = TRUE, bufsize = 1000),
                      message = function(m) {
                        msgs <<- c(msgs, conditionMessage(m))
                        invokeRestart("muffleMessage")
                      })
  expect_match(msgs, "^\r?read [0-9,]+ bytes \\([0-9]+% of the file\\), [0-9,]+ items$|^\n$")
  expect_true(any(grepl("(100% of the file), 5,000 items", msgs, fixed = TRUE)))
  unlink(path)
})
