coll_offset <- function(x, ...) {
  e <- tryCatch(cbor_decode(x, ...), cbor_error = function(e) e)
  if (!inherits(e, "cbor_error")) return("no fault")
  paste(e$status, e$offset, e$detail)
}

test_that("maps become named lists or cbor_map objects", {
  expect_identical(cbor_decode(h("a2 61 61 01 61 62 61 78")), list(a = 1L, b = "x"))
  expect_identical(cbor_decode(h("a0")), setNames(list(), character(0)))
  expect_identical(cbor_decode(h("a0"), map_keys = "cbor_map"), cmap(list(), list()))
  expect_identical(cbor_decode(h("a1 60 01")), cmap(list(""), list(1L)))
  expect_identical(cbor_decode(h("a2 01 61 61 02 61 62")), cmap(list(1L, 2L), list("a", "b")))
  expect_identical(cbor_decode(h("a2 01 61 61 02 61 62"), map_keys = "stringify"),
                   list("1" = "a", "2" = "b"))
  expect_identical(cbor_decode(h("a1 61 61 01"), map_keys = "cbor_map"), cmap(list("a"), list(1L)))
  # a text key after a non-text one keeps its string in the key list
  expect_identical(cbor_decode(h("a2 01 02 61 61 03")), cmap(list(1L, "a"), list(2L, 3L)))
  expect_identical(cbor_decode(h("a2 f9 3e 00 01 f9 41 00 02")), cmap(list(1.5, 2.5), list(1L, 2L)))
  # stringified keys use diagnostic notation
  expect_identical(names(cbor_decode(h("a3 81 01 00 f6 00 42 01 02 00"), map_keys = "stringify")),
                   c("[1]", "null", "h'0102'"))
  expect_identical(cbor_decode(h("bf 61 61 01 61 62 02 ff")), list(a = 1L, b = 2L))
})

test_that("keys that become equal once converted are a collision", {
  conv <- "once keys are converted to R values"
  expect_identical(coll_offset(h("a2 01 61 61 61 31 61 62"), map_keys = "stringify"),
                   "VX_ERR_KEY_COLLISION 4 once keys are stringified")
  expect_identical(coll_offset(h("a2 01 61 61 61 31 61 62"), map_keys = "stringify",
                               allow_duplicates = TRUE),
                   "VX_ERR_KEY_COLLISION 4 once keys are stringified")
  both <- h("a2 1a 80 00 00 00 61 61 fa 4f 00 00 00 61 62")
  expect_identical(coll_offset(both), paste("VX_ERR_KEY_COLLISION 8", conv))
  expect_identical(cbor_decode(both, allow_duplicates = TRUE),
                   cmap(list(2147483648, 2147483648), list("a", "b")))
  big <- h("a2 1b 00 20 00 00 00 00 00 01 01 1b 00 20 00 00 00 00 00 00 02")
  expect_identical(coll_offset(big, big_integers = "double"), paste("VX_ERR_KEY_COLLISION 11", conv))
  expect_s3_class(cbor_decode(big), "cbor_map")
  expect_identical(coll_offset(h("a2 81 01 01 9f 01 ff 02")), paste("VX_ERR_KEY_COLLISION 4", conv))
  expect_identical(coll_offset(h("a2 61 61 01 d9 d9 f7 61 61 02")), paste("VX_ERR_KEY_COLLISION 4", conv))
  expect_s3_class(cbor_decode(h("a2 61 61 01 d9 d9 f7 61 61 02"), allow_duplicates = TRUE),
                  "cbor_map")
  expect_identical(coll_offset(h("a2 f6 01 f7 02")), paste("VX_ERR_KEY_COLLISION 3", conv))
  expect_identical(cbor_decode(h("a2 61 61 01 61 61 02"), allow_duplicates = TRUE),
                   cmap(list("a", "a"), list(1L, 2L)))
  # the first key in map order that repeats an earlier one is reported
  expect_identical(coll_offset(h("a4 81 02 00 81 01 00 9f 01 ff 00 9f 02 ff 00")),
                   paste("VX_ERR_KEY_COLLISION 7", conv))
})

test_that("the collision check scales to many container keys", {
  n <- 10000
  key <- function(i) c(as.raw(0x81), as.raw(0x19), as.raw(i %/% 256), as.raw(i %% 256))
  body <- unlist(lapply(seq_len(n), function(i) c(key(i), as.raw(0))))
  x <- c(h("b9"), as.raw(n %/% 256), as.raw(n %% 256), body)
  m <- cbor_decode(x)
  expect_s3_class(m, "cbor_map")
  expect_length(m$keys, n)
  # the same key twice, once definite and once indefinite, at the very end
  x2 <- c(h("b9"), as.raw((n + 1) %/% 256), as.raw((n + 1) %% 256), body,
          h("9f 19 00 05 ff 00"))
  expect_identical(coll_offset(x2), paste("VX_ERR_KEY_COLLISION", length(x2) - 6,
                                          "once keys are converted to R values"))
})

test_that("value hashing treats equal R values alike", {
  # keys converted to equal values collide; different ones do not
  mk <- function(k1, k2) c(h("a2"), k1, h("00"), k2, h("00"))
  cases <- list(
    list(h("81 fb 7f f8 00 00 00 00 00 00"), h("81 f9 7e 01"), TRUE),   # NaN and NaN
    list(h("81 fb 00 00 00 00 00 00 00 00"), h("81 fb 80 00 00 00 00 00 00 00"), FALSE), # 0, -0
    list(h("82 f9 3e 00 f6"), h("9f f9 3e 00 f6 ff"), TRUE),               # NA and NA
    list(h("82 f9 3e 00 f6"), h("82 f9 3e 00 f9 7e 00"), FALSE),           # NA, NaN
    list(h("82 01 61 78"), h("9f 01 61 78 ff"), TRUE),
    list(h("81 01"), h("81 f9 3c 00"), FALSE),                             # 1L vs 1
    list(h("a1 61 61 01"), h("bf 61 61 01 ff"), TRUE),
    list(h("a1 61 61 01"), h("a1 61 62 01"), FALSE),
    list(h("82 61 61 01"), h("a1 61 61 01"), FALSE)
  )
  for (cs in cases) {
    got <- coll_offset(mk(cs[[1]], cs[[2]]))
    expect_identical(startsWith(got, "VX_ERR_KEY_COLLISION"), cs[[3]], info = got)
  }
  # keys that handlers turn into environments are equal only when identical
  env_keys <- function(make) {
    coll_offset(h("a2 d9 03 e8 01 01 d9 03 e8 02 02"), handlers = list("1000" = function(v, tag) make()))
  }
  expect_identical(env_keys(function() globalenv()),
                   "VX_ERR_KEY_COLLISION 6 once keys are converted to R values")
  expect_identical(env_keys(function() new.env()), "no fault")
})

test_that("records are named lists that arrays turn into data frames", {
  df <- cbor_decode(h("82 a2 61 61 01 61 62 61 78 a2 61 61 02 61 62 61 79"))
  expect_identical(df, data.frame(a = 1:2, b = c("x", "y")))
  expect_identical(attr(df, "row.names"), 1:2)
  expect_identical(.row_names_info(df), -2L)
  expect_identical(cbor_decode(h("82 a1 61 61 01 a1 61 62 61 78")),
                   data.frame(a = c(1L, NA), b = c(NA, "x")))
  odd <- cbor_decode(h("82 a1 61 61 01 a1 61 61 61 78"))
  expect_identical(odd$a, list(1L, "x"))
  expect_identical(cbor_decode(h("81 a1 61 61 01")), data.frame(a = 1L))
  two <- cbor_decode(h("82 a0 a0"))
  expect_s3_class(two, "data.frame")
  expect_identical(dim(two), c(2L, 0L))
  expect_identical(cbor_decode(h("82 a1 61 61 01 02")), list(list(a = 1L), 2L))
  expect_identical(cbor_decode(h("82 a1 61 61 01 a1 60 02")),
                   list(list(a = 1L), cmap(list(""), list(2L))))
  md <- cbor_decode(h("d8 28 82 81 02 82 a1 61 61 01 a1 61 61 02"))
  expect_identical(md, structure(list(list(a = 1L), list(a = 2L)), dim = 2L))
  keep <- cbor_decode(h("82 a2 61 61 01 61 62 61 78 a2 61 61 02 61 62 61 79"), simplify = FALSE)
  expect_identical(keep$a, list(1L, 2L))
  expect_identical(cbor_decode(h("82 a1 61 61 01 a1 61 61 02"), data_frames = FALSE),
                   list(list(a = 1L), list(a = 2L)))
  expect_identical(cbor_decode(h("82 a1 61 61 01 a1 61 61 02"), map_keys = "cbor_map"),
                   list(cmap(list("a"), list(1L)), cmap(list("a"), list(2L))))
  expect_identical(cbor_decode(h("82 a1 61 61 01 a1 61 61 02"), map_keys = "stringify"),
                   data.frame(a = 1:2))
  dates <- cbor_decode(h("82 a1 61 64 c1 00 a1 61 64 c1 18 3c"))
  expect_identical(dates$d, as.POSIXct(c(0, 60), origin = "1970-01-01", tz = "UTC"))
})

test_that("the data frames of one call get their attributes in order and change apart", {
  x <- cbor_decode(h("83 82 a1 61 61 01 a1 61 61 02 81 a1 61 62 61 78 81 a1 61 62 61 79"))
  expect_identical(lapply(x, function(df) names(attributes(df))),
                   rep(list(c("names", "row.names", "class")), 3))
  expect_identical(vapply(x, .row_names_info, 0L), c(-2L, -1L, -1L))
  class(x[[1]]) <- c("tbl", "data.frame")
  attr(x[[2]], "class")[2] <- "extra"
  expect_identical(lapply(x, class),
                   list(c("tbl", "data.frame"), c("data.frame", "extra"), "data.frame"))
  expect_identical(x[[3]], data.frame(b = "y"))
})

test_that("the cell limit bounds the data frames built", {
  x <- h("82 a2 61 61 01 61 62 02 a2 61 61 01 61 63 03")
  expect_fault(cbor_decode(x, max_cells = 5), "VX_ERR_CELL_LIMIT", offset = 0,
               limit = "max_cells", limit_value = 5)
  expect_s3_class(cbor_decode(x, max_cells = 6), "data.frame")
})

test_that("tables read column by column fall back cleanly when a row is not a record", {
  rec <- function(i) list(a = i, b = I(c(i, i)), c = list(x = i))
  ok <- cbor_decode(h("83 a2 61 61 01 61 62 82 01 02 a2 61 61 02 61 62 82 03 04 a1 61 62 80"))
  expect_identical(ok$a, c(1L, 2L, NA))
  expect_identical(ok$b, list(1:2, 3:4, logical(0)))
  # the last element is not a map, after rows whose values hold containers
  expect_identical(cbor_decode(h("83 a1 61 61 82 01 02 a1 61 61 a1 61 62 01 05")),
                   list(list(a = 1:2), list(a = list(b = 1L)), 5L))
  # a non-text, an empty and a repeated key each end the table
  expect_identical(cbor_decode(h("82 a1 61 61 01 a1 01 02")),
                   list(list(a = 1L), structure(list(keys = list(1L), values = list(2L)), class = "cbor_map")))
  expect_identical(cbor_decode(h("82 a1 61 61 01 a1 60 02")),
                   list(list(a = 1L), structure(list(keys = list(""), values = list(2L)), class = "cbor_map")))
  dup <- cbor_decode(h("82 a1 61 61 01 a2 61 61 02 61 61 03"), allow_duplicates = TRUE)
  expect_identical(dup[[2]], structure(list(keys = list("a", "a"), values = list(2L, 3L)), class = "cbor_map"))
  # nested tables inside a table's cells
  nested <- cbor_decode(h("81 a1 61 74 82 a1 61 78 01 a1 61 78 02"))
  expect_identical(nested$t, list(data.frame(x = 1:2)))
  # wide tables take the general path and give the same frame
  n <- 5000
  keys <- sprintf("k%04d", seq_len(n))
  body <- unlist(lapply(keys, function(k) c(as.raw(0x65), charToRaw(k), as.raw(0x01))))
  wide <- cbor_decode(c(h("81 b9"), as.raw(n %/% 256), as.raw(n %% 256), body))
  expect_identical(dim(wide), c(1L, as.integer(n)))
  expect_identical(names(wide)[c(1, n)], keys[c(1, n)])
})

test_that("tables read from records keep each column's kind, NA cells and order", {
  day <- function(d) structure(d, class = "Date")
  # decoding while the collector runs at every allocation
  tortured <- function(x, ...) {
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
    cbor_decode(x, ...)
  }
  utc <- function(s) as.POSIXct(s, origin = "1970-01-01", tz = "UTC")
  # keys in another order on some rows, and a key with a longer head
  expect_identical(cbor_decode(h("83 a2 61 61 01 61 62 61 78 a2 61 62 61 79 61 61 02",
                                 "a2 61 61 03 61 62 61 7a")),
                   data.frame(a = 1:3, b = c("x", "y", "z")))
  expect_identical(cbor_decode(h("82 a1 61 61 01 a1 78 01 61 02")), data.frame(a = 1:2))
  expect_identical(cbor_decode(h("9f bf 61 61 01 ff a1 61 61 02 ff")), data.frame(a = 1:2))
  # a missing key, a null date and a null number; dates from text and from days
  dated <- h("84 a2 61 64 d9 03 ec 6a 32 30 32 30 2d 30 31 2d 30 31 61 6e f9 3e 00",
             "a1 61 6e f9 41 00 a2 61 64 f6 61 6e f6 a1 61 64 d8 64 05")
  expect_identical(cbor_decode(dated),
                   data.frame(d = day(c(18262, NA, NA, 5)), n = c(1.5, 2.5, NA, NA)))
  expect_identical(cbor_decode(h("83 a1 61 74 c1 00 a1 61 74 f6 a1 61 74 c0 74",
                                 "31 39 37 30 2d 30 31 2d 30 31 54 30 30 3a 30 31 3a 30 30 5a")),
                   data.frame(t = utc(c(0, NA, 60))))
  # columns whose kind changes after some rows: each reads as the array of
  # its cells would
  changing <- list(
    list("83 a1 61 61 01 a1 61 61 02 a1 61 61 61 78", list(1L, 2L, "x")),
    list("83 a1 61 61 01 a1 61 61 f6 a1 61 61 f9 41 00", c(1, NA, 2.5)),
    list("83 a1 61 61 f9 3e 00 a1 61 61 02 a1 61 61 61 78", list(1.5, 2L, "x")),
    list("83 a1 61 61 01 a1 61 61 1a 80 00 00 00 a1 61 61 61 78", list(1L, 2147483648, "x")),
    list("82 a1 61 61 01 a1 61 61 1a 80 00 00 00", c(1, 2147483648)),
    list("82 a1 61 61 f5 a1 61 61 01", list(TRUE, 1L)),
    list("83 a1 61 61 f6 a1 61 62 f6 a1 61 61 01", c(NA, NA, 1L)),
    list("83 a1 61 61 61 78 a1 61 61 f6 a1 61 61 01", list("x", NULL, 1L)),
    list("82 a1 61 61 d8 64 05 a1 61 61 05", list(day(5), 5L)),
    list("83 a1 61 61 c1 00 a1 61 61 f6 a1 61 61 d8 64 05", list(utc(0), NULL, day(5))),
    list("82 a1 61 61 c1 f9 7e 00 a1 61 61 61 78", list(utc(NaN), "x")),
    list("82 a1 61 61 01 a1 61 61 82 01 02", list(1L, 1:2))
  )
  for (cs in changing) {
    x <- h(cs[[1]])
    df <- cbor_decode(x)
    expect_s3_class(df, "data.frame")
    expect_identical(df$a, cs[[2]], info = cs[[1]])
  }
  # a long integer column widened to doubles, and a long date column that
  # becomes a list, while the collector runs at every allocation
  ints <- unlist(lapply(1:39, function(i) c(h("a1 61 61 18"), as.raw(i))))
  wide <- tortured(c(h("98 28"), ints, h("a1 61 61 1a 80 00 00 00")))
  days <- tortured(c(h("98 28"), rep(h("a1 61 61 d8 64 05"), 39), h("a1 61 61 01")))
  expect_identical(wide$a, c(1:39, 2147483648))
  expect_identical(days$a, c(rep(list(day(5)), 39), list(1L)))
  expect_identical(cbor_decode(h("83 a1 61 61 f6 a1 61 62 f6 a1 61 61 01"))$b, rep(NA, 3))
  expect_identical(cbor_decode(h("82 a1 61 61 01 a1 61 61 d8 64 05"), simplify = FALSE)$a,
                   list(1L, day(5)))
  expect_identical(tortured(dated), cbor_decode(dated))
  expect_identical(tortured(h(changing[[3]][[1]]))$a, changing[[3]][[2]])
})

test_that("the container plan sizes nested definite and indefinite containers", {
  v <- cbor_decode(h("82 a1 01 80 9f 01 02 ff"))
  expect_identical(v, list(structure(list(keys = list(1L), values = list(logical(0))), class = "cbor_map"), 1:2))
  v <- cbor_decode(h("9f bf 61 61 9f 9f ff 80 81 01 ff ff 82 9f ff a0 ff"))
  expect_identical(v[[1]], list(a = list(logical(0), logical(0), I(1L))))
  expect_identical(v[[2]], list(logical(0), setNames(list(), character(0))))
  expect_identical(cbor_decode_seq(h("01 9f 01 02 ff 82 03 04")), list(1L, 1:2, 3:4))
})

test_that("the container plan holds its counts across its growing blocks", {
  # 64 counts fit the plan's first block, the next 128 the second, and so on:
  # lengths that differ from one container to the next show any count read
  # from the wrong place, in a plain, a sequence and an embedded decode.
  for (n in c(62L, 63L, 64L, 191L, 192L, 500L)) {
    x <- lapply(seq_len(n), function(i) seq_len(i %% 7L + 1L))
    cb <- cbor_encode(x)
    expect_identical(cbor_decode(cb), x)
    expect_identical(cbor_decode_seq(c(cb, cbor_encode(x[1:3]))), list(x, x[1:3]))
    inner <- c(as.raw(0xd8), as.raw(0x18), cbor_encode(cb))
    expect_identical(cbor_decode(inner, extended_tags = TRUE, embedded = "decode"), x)
  }
})

test_that("column names of a table read by columns survive garbage collection", {
  # Many rows whose keys occur nowhere else in the session: while the table is
  # read, the key strings are referenced only by the decoder, and the values
  # (byte strings) keep the collector busy. The names are built from bytes so
  # that no string constant in this file keeps them alive.
  n <- 200000L
  row <- h("a2 63 71 7a 6a 88 41 01 41 02 41 03 41 04 41 05 41 06 41 07 41 08 63 71 7a 6b 02")
  x <- c(h("9a"), writeBin(n, raw(), endian = "big"), rep(row, n))
  df <- cbor_decode(x)
  expect_identical(dim(df), c(n, 2L))
  expect_identical(names(df), c(rawToChar(h("71 7a 6a")), rawToChar(h("71 7a 6b"))))
  expect_identical(df[[2]], rep(2L, n))
  expect_identical(df[[1]][[n]], lapply(1:8, as.raw))
})

test_that("a key collision is one sentence that names the key", {
  cases <- data.frame(
    hex = c("a2 01 01 61 31 02", "a2 61 31 01 01 02", "a2 1a 80 00 00 00 61 61 fa 4f 00 00 00 61 62"),
    map_keys = c("stringify", "stringify", "auto"),
    message = c("at byte 3: two keys of the same map both become the name \"1\" once keys are stringified [",
                "at byte 4: the map key 1 is stringified to \"1\", the name of an earlier key of the same map [",
                "at byte 8: the map key 2147483648.0 becomes the same R value as an earlier key of the same map ["))
  for (i in seq_len(nrow(cases))) {
    e <- expect_error(cbor_decode(h(cases$hex[i]), map_keys = cases$map_keys[i]),
                      class = "cbor_error")
    expect_match(conditionMessage(e), cases$message[i], fixed = TRUE, info = cases$hex[i])
  }
})

# n one-key records: all with key "a", or each with a key of its own.
records_cbor <- function(n, distinct) {
  keys <- if (distinct) sprintf("k%05d", seq_len(n)) else rep("a", n)
  head <- if (n < 256) h("98", sprintf("%02x", n)) else h("99", sprintf("%04x", n))
  c(head, unlist(lapply(keys, function(k) c(h("a1"), as.raw(0x60 + nchar(k)),
                                            charToRaw(k), h("01")))))
}

test_that("records too sparse for a table stay a list unless max_cells is given", {
  sparse <- records_cbor(300, distinct = TRUE)   # 300 x 300 cells for 300 values
  x <- cbor_decode(sparse)
  expect_false(is.data.frame(x))
  expect_length(x, 300)
  expect_identical(x[[300]], list(k00300 = 1L))
  # An honest table of the same size, and a small sparse one, are frames.
  expect_identical(dim(cbor_decode(records_cbor(300, distinct = FALSE))), c(300L, 1L))
  expect_identical(cbor_decode(h("82 a1 61 61 01 a1 61 62 02")),
                   data.frame(a = c(1L, NA), b = c(NA, 2L)))
  # An explicit budget is a hard limit: an error that says how to raise it.
  e <- tryCatch(cbor_decode(sparse, max_cells = 1e4), cbor_error = function(e) e)
  expect_identical(list(e$status, e$limit, e$limit_value),
                   list("VX_ERR_CELL_LIMIT", "max_cells", 1e4))
  expect_match(conditionMessage(e), "max_cells = 10000; a larger `max_cells` raises",
               fixed = TRUE)
  expect_identical(dim(cbor_decode(sparse, max_cells = Inf)), c(300L, 300L))
  expect_error(cbor_decode(sparse, max_cells = NA), "`max_cells`")
})

test_that("the automatic cell budget also holds for records read column by column", {
  # 4 full rows then sparse ones: the column-wise reading must give up on
  # the budget, not build the wide table.
  x <- c(h("99 01 2c"), rep(h("a1 61 61 01"), 4),
         unlist(lapply(sprintf("k%05d", 1:296), function(k) c(h("a1 66"), charToRaw(k), h("f6")))))
  expect_false(is.data.frame(cbor_decode(x)))
  expect_true(is.data.frame(cbor_decode(x, max_cells = Inf)))
})

test_that("a whole input that is a table is read and proven in one pass, with the walk's faults", {
  day <- function(d) structure(d, class = "Date")
  row <- function(id, name, when) c(h("a3 62 69 64"), id, h("64 6e 61 6d 65"), name, h("63 64 61 79"), when)
  date <- function(s) c(h("d9 03 ec"), txt(s))
  ok <- list(row(h("01"), txt("ann"), date("2020-01-01")), row(h("02"), txt("bob"), h("d8 64 05")),
             row(h("f6"), txt("ann"), h("f6")))
  table <- function(rows, extra = raw(0)) c(as.raw(0x80 + length(rows)), unlist(rows), extra)
  expected <- data.frame(id = c(1L, 2L, NA), name = c("ann", "bob", "ann"), day = day(c(18262, 5, NA)))
  expect_identical(cbor_decode(table(ok)), expected)
  gctorture(TRUE)
  tortured <- cbor_decode(table(ok))
  gctorture(FALSE)
  expect_identical(tortured, expected)
  expect_identical(cbor_decode_prefix(table(ok, h("00"))),
                   list(value = expected, consumed = as.numeric(length(table(ok)))))
  # 24 items: the array, 3 records of 3 pairs, 2 tags
  expect_identical(cbor_decode(table(ok), max_items = 24), expected)
  expect_fault(cbor_decode(table(ok), max_items = 23), limit = "max_items")
  expect_fault(cbor_decode(table(ok), max_depth = 2), limit = "max_depth")
  expect_identical(cbor_decode(table(ok[3]), max_depth = 2), data.frame(id = NA, name = "ann", day = NA))
  # Faults: each is the one the walk finds, even where the row before holds
  # a value the decoder itself would refuse first (U+0000 in a text).
  nul <- row(h("01"), h("63 61 00 62"), h("f6"))
  faulty <- list(
    table(list(ok[[1]], row(h("02"), h("62 c3 28"), h("f6")))),    # a value that is not UTF-8
    table(list(nul, row(h("02"), h("62 c3 28"), h("f6")))),
    table(list(nul, row(h("02"), txt("b"), date("2021-02-29")))),  # not a date
    table(list(ok[[1]], row(h("02"), txt("b"), h("d8 64 f9 3c 00")))), # a tag on the wrong content
    table(list(ok[[1]], h("a3 62 69 64 01 62 69 64 02 63 64 61 79 f6"))), # a repeated key
    table(list(ok[[1]], h("a2 62 ff 61 01 63 64 61 79 f6"))),       # a key that is not UTF-8
    table(list(nul, row(h("02"), txt("b"), h("1c")))),              # malformed values
    table(list(nul, row(h("02"), txt("b"), h("f8 10")))),
    table(ok, h("00")),                                              # bytes after the table
    head(table(ok), -1))                                             # cut short
  for (x in faulty) {
    walk <- fault_record(x)
    e <- expect_error(cbor_decode(x), class = "cbor_error")
    expect_identical(c(e$status, e$offset), c(walk$status, walk$offset), info = paste(x, collapse = " "))
  }
  # the valid input whose text holds U+0000: the decoder's own fault
  e <- expect_error(cbor_decode(table(list(nul))), class = "cbor_error")
  expect_identical(c(e$status, e$offset), c(expect_error(cbor_decode(h("63 61 00 62")))$status, 11))
})
