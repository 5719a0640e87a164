# R's own shapes: data frames written by rows, by columns or as bare values,
# maps of columns read back as data frames, and matrices as nested arrays.

test_that("data frames are written in the layout asked for", {
  df <- data.frame(y = 1:2, x = c("a", "b"))
  cases <- list(
    list("rows", FALSE, "82 a2 61 78 61 61 61 79 01 a2 61 78 61 62 61 79 02"),
    list("columns", FALSE, "a2 61 78 82 61 61 61 62 61 79 82 01 02"),
    list("columns", TRUE, "a2 61 78 82 61 61 61 62 61 79 d8 4e 48 01 00 00 00 02 00 00 00"),
    list("values", FALSE, "82 82 01 61 61 82 02 61 62"),
    list("values", TRUE, "82 82 01 61 61 82 02 61 62")
  )
  for (case in cases) {
    expect_identical(cbor_encode(df, dataframe = case[[1]], typed_arrays = case[[2]]),
                     h(case[[3]]), label = paste(case[[1]], case[[2]]))
  }
  # a one-row column is still an array; doubles become float64 typed arrays
  expect_identical(cbor_encode(data.frame(v = 5L), dataframe = "columns"), h("a1 61 76 81 05"))
  expect_identical(cbor_encode(data.frame(v = 0.5), dataframe = "columns", typed_arrays = TRUE),
                   h("a1 61 76 d8 56 48 00 00 00 00 00 00 e0 3f"))
  # no rows, no columns
  expect_identical(cbor_encode(data.frame(a = integer(0), b = character(0)), dataframe = "columns"),
                   h("a2 61 61 80 61 62 80"))
  expect_identical(cbor_encode(data.frame(row.names = 1:3), dataframe = "columns"), h("a0"))
  expect_identical(cbor_encode(data.frame(row.names = 1:3), dataframe = "values"), h("83 80 80 80"))
  expect_identical(cbor_encode(data.frame(a = integer(0)), dataframe = "values"), h("80"))
  # as a sequence: one item per row, unless the layout has no rows
  expect_identical(cbor_encode(df, dataframe = "values", sequence = TRUE), h("82 01 61 61 82 02 61 62"))
  expect_error(cbor_encode(df, dataframe = "columns", sequence = TRUE),
               '`dataframe` must be "rows" or "values" when a data frame is written as a sequence of rows', fixed = TRUE)
})

test_that("column layouts write cells with their columns' writers", {
  df <- data.frame(d = as.Date(c("2020-01-01", NA)), f = factor(c("u", NA)),
                   l = c(TRUE, NA), t = as.POSIXct(c(0, 1.5), tz = "UTC", origin = "1970-01-01"))
  df$k <- list(1:2, NULL)
  date <- c(h("d9 03 ec 6a"), charToRaw("2020-01-01"))
  expect_identical(cbor_encode(df, dataframe = "columns", typed_arrays = TRUE),
                   c(h("a5 61 64 82"), date, h("f6 61 66 82 61 75 f6 61 6b 82"),
                     h("d8 4e 48 01 00 00 00 02 00 00 00 f6"),
                     h("61 6c 82 f5 f6 61 74 82 c1 00 c1 f9 3e 00")))
  # [[1004("2020-01-01"), "u", true, 1(0), [1, 2]], [null, null, null, 1(1.5), null]]
  expect_identical(cbor_encode(df, dataframe = "values"),
                   c(h("82 85"), date, h("61 75 f5 c1 00 82 01 02  85 f6 f6 f6 c1 f9 3e 00 f6")))
})

test_that("every layout checks the columns and the depth", {
  base <- data.frame(id = 1:2)
  base$m <- matrix(1:4, 2)
  for (layout in c("columns", "values")) {
    expect_fault(cbor_encode(base, dataframe = layout), "VX_ERR_UNSUPPORTED_TYPE",
                 "a data frame column that is a matrix or a data frame has no CBOR form")
  }
  twice <- structure(list(1:2, 3:4), names = c("a", "a"), row.names = 1:2, class = "data.frame")
  expect_fault(cbor_encode(twice, dataframe = "columns"), "VX_ERR_DUPLICATE_KEY")
  # bare values need no names
  expect_identical(cbor_encode(twice, dataframe = "values"), h("82 82 01 03 82 02 04"))
  df <- data.frame(a = 1:2)
  expect_identical(cbor_encode(df, dataframe = "columns", max_depth = 2), h("a1 61 61 82 01 02"))
  expect_fault(cbor_encode(df, dataframe = "columns", max_depth = 1), "VX_ERR_DEPTH_LIMIT")
  expect_fault(cbor_encode(df, dataframe = "columns", typed_arrays = TRUE, max_depth = 1),
               "VX_ERR_DEPTH_LIMIT")
  expect_fault(cbor_encode(df, dataframe = "values", max_depth = 1), "VX_ERR_DEPTH_LIMIT")
  expect_error(cbor_encode(df, dataframe = "cols"), "`dataframe` must be one of")
  expect_error(cbor_decode(h("a0"), data_frames = "cols"), "`data_frames` must be TRUE, FALSE")
  expect_error(cbor_decode(h("a0"), data_frames = NA), "`data_frames` must be TRUE, FALSE")
})

test_that("maps of equal-length arrays become data frames when asked", {
  x <- h("a2 61 62 82 01 02 61 61 82 61 78 f6")        # {"b": [1, 2], "a": ["x", null]}
  expect_identical(cbor_decode(x), list(b = 1:2, a = c("x", NA)))
  expect_identical(cbor_decode(x, data_frames = "columns"),
                   data.frame(b = 1:2, a = c("x", NA)))
  expect_identical(cbor_decode(x, data_frames = c("rows", "columns")),
                   data.frame(b = 1:2, a = c("x", NA)))
  expect_identical(cbor_decode(x, data_frames = "columns", simplify = FALSE),
                   structure(list(b = list(1L, 2L), a = list("x", NULL)),
                             row.names = c(NA, -2L), class = "data.frame"))
  # one row: no AsIs mark; a typed array is a column too
  expect_identical(cbor_decode(h("a2 61 61 81 05 61 62 d8 48 41 ff"), data_frames = "columns"),
                   data.frame(a = 5L, b = -1L))
  # a list column
  expect_identical(cbor_decode(h("a1 61 61 82 01 61 78"), data_frames = "columns"),
                   structure(list(a = list(1L, "x")), row.names = c(NA, -2L), class = "data.frame"))
  stay <- list(
    "a2 61 61 82 01 02 61 62 81 03",      # lengths differ
    "a2 61 61 82 01 02 61 62 02",         # a scalar
    "a2 61 61 82 01 02 61 62 f6",         # a null
    "a2 61 61 82 01 02 61 62 62 61 62",   # a text is not an array
    "a1 61 61 d9 04 10 82 81 02 82 01 02",  # a multi-dimensional array
    "a1 61 61 d8 53 50 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",  # float128
    "a0"
  )
  for (hex in stay) {
    expect_identical(cbor_decode(h(hex), data_frames = "columns"), cbor_decode(h(hex)), label = hex)
  }
  expect_s3_class(cbor_decode(h("a2 01 82 01 02 61 62 82 03 04"), data_frames = "columns"),
                  "cbor_map", exact = TRUE)
  # raw tags and handlers leave typed arrays to the user
  typed <- h("a1 61 61 d8 48 42 01 02")
  expect_s3_class(cbor_decode(typed, data_frames = "columns"), "data.frame")
  expect_identical(cbor_decode(typed, data_frames = "columns", raw_tags = TRUE),
                   list(a = cbor_tag(72, as.raw(1:2))))
  expect_identical(cbor_decode(typed, data_frames = "columns",
                               handlers = list("72" = function(value, tag) I(1:2))),
                   list(a = I(1:2)))
})

test_that("an array of records that hold columns follows the layouts asked for", {
  x <- h("82 a1 61 61 82 01 02 a1 61 61 82 03 04")      # [{"a": [1, 2]}, {"a": [3, 4]}]
  both <- cbor_decode(x, data_frames = c("rows", "columns"))
  expect_identical(both, list(data.frame(a = 1:2), data.frame(a = 3:4)))
  rows <- cbor_decode(x)
  expect_identical(rows, structure(list(a = list(1:2, 3:4)), row.names = c(NA, -2L),
                                   class = "data.frame"))
  # records of scalars still take the fast path to one frame
  expect_identical(cbor_decode(h("82 a1 61 61 01 a1 61 61 02"), data_frames = c("rows", "columns")),
                   data.frame(a = 1:2))
  # an array of records inside a column map becomes a data frame, so no column
  nested <- h("a1 61 74 81 a1 61 78 01")
  expect_identical(cbor_decode(nested, data_frames = c("rows", "columns")),
                   list(t = data.frame(x = 1L)))
})

test_that("the cell limit bounds maps of columns", {
  x <- h("a2 61 61 83 01 02 03 61 62 83 04 05 06")
  expect_fault(cbor_decode(x, data_frames = "columns", max_cells = 5),
               "VX_ERR_CELL_LIMIT", offset = 0, limit = "max_cells", limit_value = 5)
  expect_s3_class(cbor_decode(x, data_frames = "columns", max_cells = 6), "data.frame")
})

test_that("column-wise frames round-trip", {
  df <- data.frame(a = c(TRUE, NA, FALSE), b = c(1L, NA, 3L), c = c(1, NA, 3),
                   d = c("x", NA, "z"), e = as.Date(c("2020-01-01", NA, "1960-05-06")),
                   f = as.POSIXct(c(0, 1.5, NA), tz = "UTC", origin = "1970-01-01"),
                   g = factor(c("u", "v", "u")))
  want <- transform(df, g = as.character(g))
  typed <- cbor_encode(df, dataframe = "columns", typed_arrays = TRUE)
  expect_identical(cbor_decode(typed, data_frames = "columns"), want)
  expect_identical(cbor_decode(cbor_encode(df[1, ], dataframe = "columns", typed_arrays = TRUE),
                               data_frames = "columns"),
                   `attr<-`(want[1, ], "row.names", c(NA, -1L)))
  # a column of nothing but NA has no type left to read back
  expect_identical(cbor_decode(cbor_encode(df[2, "d", drop = FALSE], dataframe = "columns"),
                               data_frames = "columns"), data.frame(d = NA))
  # without typed arrays whole doubles come back as integers
  plain <- cbor_decode(cbor_encode(df, dataframe = "columns"), data_frames = "columns")
  expect_identical(plain, transform(want, c = as.integer(c)))
  # keys are sorted: a frame whose names are not in key order comes back
  # reordered, unless the frame's order is kept
  back <- cbor_decode(cbor_encode(df[c("g", "a")], dataframe = "columns"), data_frames = "columns")
  expect_identical(names(back), c("a", "g"))
  kept <- cbor_encode(want[7:1], dataframe = "columns", typed_arrays = TRUE, sort_keys = FALSE)
  expect_identical(cbor_decode(kept, data_frames = "columns"), want[7:1])
  # typed arrays keep NA, NaN, infinities and the NA integer
  odd <- data.frame(x = c(NA, NaN, Inf, -0), y = c(NA, .Machine$integer.max, -.Machine$integer.max, 0L))
  expect_identical(cbor_decode(cbor_encode(odd, dataframe = "columns", typed_arrays = TRUE),
                               data_frames = "columns"), odd)
})

test_that("matrices become nested arrays of rows or of columns", {
  m <- matrix(1:6, nrow = 2)
  expect_identical(cbor_encode(m), h("86 01 02 03 04 05 06"))
  expect_identical(cbor_encode(m, matrix = "rowmajor"), h("82 83 01 03 05 83 02 04 06"))
  expect_identical(cbor_encode(m, matrix = "columnmajor"), h("83 82 01 02 82 03 04 82 05 06"))
  # the typed form keeps its dimensions whatever the layout
  for (layout in c("flat", "rowmajor", "columnmajor")) {
    expect_identical(cbor_encode(m, matrix = layout, typed_arrays = TRUE),
                     cbor_encode(m, typed_arrays = TRUE))
  }
  a <- array(1:8, c(2, 2, 2))
  expect_identical(cbor_encode(a, matrix = "rowmajor"),
                   h("82 82 82 01 05 82 03 07 82 82 02 06 82 04 08"))
  expect_identical(cbor_encode(a, matrix = "columnmajor"),
                   h("82 82 82 01 02 82 03 04 82 82 05 06 82 07 08"))
  expect_identical(cbor_decode(cbor_encode(m, matrix = "rowmajor"), simplify = FALSE)[[2]],
                   list(2L, 4L, 6L))
  lm <- matrix(list(1L, "a", TRUE, NULL), 2)
  expect_identical(cbor_encode(lm, matrix = "rowmajor"), h("82 82 01 f5 82 61 61 f6"))
  dates <- structure(c(0, NA), dim = 1:2, class = "Date")
  expect_identical(cbor_encode(dates, matrix = "rowmajor"),
                   c(h("81 82 d9 03 ec 6a"), charToRaw("1970-01-01"), h("f6")))
  # empty dimensions, one matrix per element of a list, a one-by-one matrix
  expect_identical(cbor_encode(matrix(integer(0), 2, 0), matrix = "rowmajor"), h("82 80 80"))
  expect_identical(cbor_encode(matrix(integer(0), 2, 0), matrix = "columnmajor"), h("80"))
  expect_identical(cbor_encode(list(m, 1:2), matrix = "columnmajor"),
                   h("82 83 82 01 02 82 03 04 82 05 06 82 01 02"))
  expect_identical(cbor_encode(matrix(7L), matrix = "rowmajor"), h("81 81 07"))
  expect_error(cbor_encode(m, matrix = "byrow"), "`matrix` must be one of")
})

test_that("nested matrices respect the depth limit and their size", {
  m <- matrix(list(1L), 1)
  expect_identical(cbor_encode(m, matrix = "rowmajor", max_depth = 2), h("81 81 01"))
  expect_fault(cbor_encode(m, matrix = "rowmajor", max_depth = 1), "VX_ERR_DEPTH_LIMIT")
  expect_fault(cbor_encode(matrix(list(list(1L)), 1), matrix = "rowmajor", max_depth = 2),
               "VX_ERR_DEPTH_LIMIT")
  expect_fault(cbor_encode(array(integer(0), rep(1L, 300)), matrix = "rowmajor"),
               "VX_ERR_DEPTH_LIMIT")
  # no elements, but more empty arrays than any output can hold
  huge <- array(integer(0), c(.Machine$integer.max, .Machine$integer.max, 0L))
  expect_fault(cbor_encode(huge, matrix = "rowmajor"), "VX_ERR_INVALID_VALUE",
               "the encoding is longer than an R vector can be")
})

test_that("dimnames that are not written are warned about once per call", {
  named <- matrix(1:4, 2, dimnames = list(c("a", "b"), NULL))
  # each matrix as written, twice in an array
  typed <- "d9 04 10 82 82 02 02 d8 4e 50 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00"
  cases <- list(list(list(), "84 01 02 03 04"), list(list(matrix = "rowmajor"), "82 82 01 03 82 02 04"),
                list(list(typed_arrays = TRUE), typed))
  for (case in cases) {
    args <- case[[1]]
    w <- 0L
    out <- withCallingHandlers(
      do.call(cbor_encode, c(list(list(named, named)), args)),
      warning = function(cond) {
        expect_match(conditionMessage(cond), "dimnames")
        w <<- w + 1L
        invokeRestart("muffleWarning")
      })
    expect_identical(w, 1L)
    expect_identical(out, h("82", case[[2]], case[[2]]), info = case[[2]])
  }
  expect_silent(out <- cbor_encode(matrix(1:4, 2), matrix = "rowmajor"))
  expect_identical(out, h("82 82 01 03 82 02 04"))
  expect_silent(out <- cbor_encode(matrix(1:4, 2, dimnames = list(NULL, NULL))))
  expect_identical(out, h("84 01 02 03 04"))
  # a one-dimensional array's names are written, as map keys
  expect_silent(out <- cbor_encode(array(1:2, 2, dimnames = list(c("p", "q")))))
  expect_identical(out, h("a2 61 70 01 61 71 02"))
})
