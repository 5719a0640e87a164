# cbor_stream_in() reads records into growing columns: its results and
# faults are those of the decoder reading the same records as one array
# (the route taken with options(vexlin.stream_columns = FALSE)).

# A sequence of the items written in diagnostic notation.
diag_seq <- function(items) unlist(lapply(items, cbor_parse_diag))

# The result of cbor_stream_in(x, ...) or its error, through the builder
# (route "columns") or the decoder (route "decoder").
stream_by <- function(route, x, ...) {
  old <- options(vexlin.stream_columns = if (route == "decoder") FALSE)
  on.exit(options(old))
  tryCatch(cbor_stream_in(x, verbose = FALSE, ...), error = function(e) e)
}

expect_same_stream <- function(x, ..., info = NULL) {
  new <- stream_by("columns", x, ...)
  old <- stream_by("decoder", x, ...)
  if (inherits(old, "error")) {
    expect_s3_class(new, "error")
    expect_identical(class(new), class(old), info = info)
    expect_identical(conditionMessage(new), conditionMessage(old), info = info)
    expect_identical(new[c("call", "status", "offset", "detail", "limit")],
                     old[c("call", "status", "offset", "detail", "limit")], info = info)
  } else {
    expect_identical(new, old, info = info)
  }
  invisible(new)
}

# Records whose columns change kind from item to item, and items the builder
# leaves to the decoder, each case a list of items in diagnostic notation.
int_rows <- sprintf('{"a": %d, "b": "t%d"}', 1:40, 1:40)
column_cases <- list(
  plain = int_rows,
  ints_then_double = c(int_rows, '{"a": 1.5, "b": "x"}', int_rows),
  ints_then_big = c(int_rows, '{"a": 4294967296, "b": "x"}', '{"a": -9007199254740992}'),
  beyond_2_53 = c(int_rows, '{"a": 9007199254740993}'),
  ints_then_text = c(int_rows, '{"a": "five"}', int_rows),
  ints_widened_then_text = c('{"a": 1}', '{"a": 4294967296}', '{"a": 2.5}', '{"a": "x"}'),
  doubles_then_text = c('{"a": 1.5}', '{"a": 2}', '{"a": 4294967296}', '{"a": "x"}', '{"a": 3}'),
  logical_then_int = c('{"a": true}', '{"a": null}', '{"a": false}', '{"a": 3}'),
  nulls_first = c('{"a": null, "b": undefined}', '{"a": null}', int_rows),
  only_nulls = c('{"a": null}', '{"b": undefined}', '{"a": null}'),
  missing_and_extra_keys = c(int_rows[1:5], '{"b": "y"}', '{"c": 1.25, "a": 7}', int_rows[6:9]),
  key_order_changes = c('{"a": 1, "b": 2}', '{"b": 3, "a": 4}', '{"a": 5, "b": 6}'),
  empty_records = c('{}', '{"a": 1}', '{}'),
  dates = c('{"d": 1004("2020-01-02"), "t": 1(1363896240)}',
            '{"d": 100(19000), "t": 0("2013-03-21T20:04:00Z")}', '{"d": null, "t": 1(1.5)}'),
  dates_then_datetime = c('{"d": 1004("2020-01-02")}', '{"d": 1(0)}'),
  date_then_text = c('{"d": 100(3)}', '{"d": "x"}'),
  bad_date_text = c('{"d": 1004("2020-01-02")}', '{"d": 1004("not a date")}'),
  indefinite_maps = c('{_ "a": 1, "b": "x"}', '{"a": 2}', '{_ }'),
  half_and_single = c('{"a": 1.5_1}', '{"a": 2.5_2}', '{"a": NaN}', '{"a": -Infinity}'),
  utf8_text = c('{"é": "ü€", "k": "日本"}', '{"é": "x"}'),
  nul_in_text = c('{"a": "x"}', '{"a": "a\\u0000b"}'),
  nul_in_key = c('{"a": 1}', '{"a\\u0000": 2}'),
  not_a_record = c(int_rows[1:3], '[1, 2]', int_rows[4:5]),
  first_not_record = c('5', int_rows[1:3]),
  nested_value = c(int_rows[1:3], '{"a": [1, 2]}'),
  map_value = c(int_rows[1:3], '{"a": {"x": 1}}'),
  bytes_value = c(int_rows[1:3], '{"a": h\'0102\'}'),
  simple_value = c(int_rows[1:3], '{"a": simple(16)}'),
  other_tag = c(int_rows[1:3], '{"a": 2(h\'01\')}'),
  int_key = c('{"a": 1}', '{1: 2}'),
  empty_key = c('{"a": 1}', '{"": 2}'),
  indefinite_text = c('{"a": "x"}', '{"a": (_ "y", "z")}'),
  duplicate_key = c('{"a": 1}', '{"a": 2, "a": 3}'),
  sparse = sprintf('{"k%d": %d}', 1:300, 1:300),
  wide = c(paste0("{", paste(sprintf('"c%d": 1', 1:4100), collapse = ", "), "}"))
)

test_that("records read into columns are the decoder's data frame, or its list", {
  for (name in names(column_cases)) {
    x <- diag_seq(column_cases[[name]])
    for (bufsize in c(16, 1e6)) {
      expect_same_stream(x, bufsize = bufsize, info = paste(name, bufsize))
    }
  }
  # the builder made the plain tables itself, and gave the others back
  before <- as.list(vexlin:::stream_columns_count)
  stream_by("columns", diag_seq(column_cases$ints_then_text), bufsize = 16)
  stream_by("columns", diag_seq(column_cases$not_a_record), bufsize = 16)
  after <- as.list(vexlin:::stream_columns_count)
  expect_identical(after$made - before$made, 1)
  expect_identical(after$returned - before$returned, 1)
})

test_that("columns longer than a chunk change kind as the decoder's do", {
  # 70,000 rows: past the builder's chunks of 65,536 rows, kinds change on
  # both sides of the boundary
  n <- 70000
  cells <- function(v) sprintf("{%s}", v)
  a <- c(rep("1", 66000), "2.5", rep("3", n - 66001))             # ints widened late
  b <- c(rep("\"x\"", 65000), rep("null", 2000), "1", rep("\"y\"", n - 67001))   # text to list
  d <- c(rep("true", n - 1), "4294967296")                         # logical to list at the end
  rows <- sprintf('{"a": %s, "b": %s, "d": %s}', a, b, d)
  rows[seq(1, n, by = 997)] <- '{"e": 1004("2020-01-02")}'         # a sparse column of dates
  x <- unlist(lapply(split(rows, ceiling(seq_along(rows) / 5000)),
                     function(r) cbor_parse_diag(paste0("[", paste(r, collapse = ", "), "]"))[-(1:3)]))
  expect_same_stream(x, bufsize = 65536)
  before <- vexlin:::stream_columns_count$made
  stream_by("columns", x, bufsize = 65536)
  expect_identical(vexlin:::stream_columns_count$made - before, 1)
})

test_that("the decoder's options give the same frames through the columns", {
  x <- diag_seq(c(column_cases$ints_then_big, column_cases$dates,
                  '{"_row": "r1", "a": 1}', '{"a": 2.5, "_row": "r2"}'))
  options_table <- list(
    list(), list(simplify = FALSE), list(big_integers = "integer64"),
    list(big_integers = "double"), list(raw_tags = TRUE), list(max_cells = 10),
    list(max_cells = Inf), list(max_items = 1000), list(max_items = 10), list(canonical = TRUE),
    list(row_names = TRUE), list(map_keys = "cbor_map"), list(data_frames = FALSE),
    list(handlers = list("1" = function(value, tag) value + 1)),
    list(extended_tags = TRUE), list(simplify = "no"), list(no_such_option = 1),
    list(skip = 3, n_max = 40), list(skip = 50), list(n_max = 2),
    list(prototype = data.frame(a = double(), b = character())),
    list(prototype = data.frame(a = integer())))
  for (opts in options_table) {
    for (bufsize in c(64, 1e6)) {
      do.call(expect_same_stream, c(list(x, bufsize = bufsize), opts,
                                    info = paste(deparse(opts), bufsize)))
    }
  }
  # integer64 beyond R's integer is left to the decoder
  expect_same_stream(diag_seq(c('{"a": 1}', '{"a": 4294967296}')), big_integers = "integer64")
})

test_that("faults in any read, and handlers, are the decoder's", {
  good <- diag_seq(int_rows)
  cases <- list(
    cut_last = c(good, as.raw(c(0xa1, 0x61, 0x61))),
    bad_in_page_k = c(good, as.raw(0x1c), good),
    bad_utf8_key = c(good, as.raw(c(0xa1, 0x61, 0xff, 0x01)), good),
    duplicate_keys = c(good, as.raw(c(0xa2, 0x61, 0x61, 0x01, 0x61, 0x61, 0x02))),
    nul_then_bad = c(diag_seq(column_cases$nul_in_text), good, as.raw(0x1c)),
    empty = raw(0),
    one_row = diag_seq(int_rows[1]))
  for (name in names(cases)) {
    for (bufsize in c(8, 100, 1e6)) {
      expect_same_stream(cases[[name]], bufsize = bufsize, info = paste(name, bufsize))
    }
  }
  pages <- function(route, x, ...) {
    seen <- list()
    n <- stream_by(route, x, handler = function(p) seen[[length(seen) + 1L]] <<- p, ...)
    list(n, seen)
  }
  x <- diag_seq(c(column_cases$ints_then_text, column_cases$not_a_record))
  for (bufsize in c(16, 200, 1e6)) {
    expect_identical(pages("columns", x, pagesize = 7, bufsize = bufsize),
                     pages("decoder", x, pagesize = 7, bufsize = bufsize))
  }
})

test_that("files, compressed files and connections read records the same way", {
  x <- diag_seq(c(column_cases$ints_then_double, column_cases$not_a_record))
  y <- diag_seq(column_cases$ints_then_text)
  for (bytes in list(x, y)) {
    for (ext in c(".cbors", ".cbors.gz")) {
      path <- tempfile(fileext = ext)
      con <- if (ext == ".cbors") file(path, "wb") else gzfile(path, "wb")
      writeBin(bytes, con)
      close(con)
      expect_same_stream(path, bufsize = 32, info = ext)
      expect_same_stream(path, bufsize = 32, skip = 5, n_max = 30, info = ext)
      cons <- list(rawConnection(bytes), rawConnection(bytes))
      expect_identical(stream_by("columns", cons[[1L]], bufsize = 32),
                       stream_by("decoder", cons[[2L]], bufsize = 32))
      lapply(cons, close)
      unlink(path)
    }
  }
})
