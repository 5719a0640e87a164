# Nothing is dropped without a word: row names, integer64 printing, and the
# order of names kept everywhere by one option.

test_that("a data frame's own row names are dropped with one warning per call", {
  df <- head(mtcars, 3)
  plain <- `rownames<-`(df, NULL)
  expect_warning(b <- cbor_encode(list(df, df, list(df))), "row names of a data frame are not written")
  expect_identical(b, cbor_encode(list(plain, plain, list(plain))))
  w <- character(0)
  withCallingHandlers(cbor_encode(list(df, df), sort_keys = FALSE),
                      warning = function(e) {
                        w <<- c(w, conditionMessage(e))
                        invokeRestart("muffleWarning")
                      })
  expect_length(w, 1L)
  expect_warning(cbor_encode(df, sequence = TRUE), "row names")
  # automatic row names, and the integers subsetting leaves, say nothing
  expect_no_warning(cbor_encode(plain))
  expect_no_warning(cbor_encode(data.frame(x = 1:5)[c(4, 2), , drop = FALSE]))
  # a stream warns once, whatever its pages
  path <- tempfile()
  w <- character(0)
  withCallingHandlers(cbor_stream_out(mtcars, path, pagesize = 5),
                      warning = function(e) {
                        w <<- c(w, conditionMessage(e))
                        invokeRestart("muffleWarning")
                      })
  expect_length(grep("row names", w), 1L)
  expect_identical(nrow(cbor_stream_in(path)), nrow(mtcars))
})

test_that("row_names = TRUE writes a \"_row\" key and reads it back", {
  df <- data.frame(id = 1:3, name = c("a", "b", "c"), row.names = c("x", "y", "z"))
  b <- expect_no_warning(cbor_encode(df, row_names = TRUE, sort_keys = FALSE))
  expect_identical(cbor_diagnose(b),
                   '[{"_row": "x", "id": 1, "name": "a"}, {"_row": "y", "id": 2, "name": "b"}, {"_row": "z", "id": 3, "name": "c"}]')
  expect_identical(cbor_decode(b, row_names = TRUE), df)
  # without the option the key is a column, as it was written
  expect_identical(names(cbor_decode(b)), c("_row", "id", "name"))
  # inside lists, through files and streams
  nested <- list(a = df, b = list(df))
  back <- cbor_decode(cbor_encode(nested, row_names = TRUE, sort_keys = FALSE), row_names = TRUE)
  expect_identical(back, nested)
  path <- tempfile(fileext = ".cbor.gz")
  write_cbor(mtcars, path, row_names = TRUE, sort_keys = FALSE)
  expect_equal(read_cbor(path, row_names = TRUE), mtcars)   # whole doubles come back integers
  cbor_stream_out(mtcars, path, pagesize = 7, row_names = TRUE, sort_keys = FALSE)
  expect_equal(cbor_stream_in(path, row_names = TRUE, pagesize = 5), mtcars)
  # bytes without own row names do not change
  expect_identical(cbor_encode(data.frame(x = 1:2), row_names = TRUE), cbor_encode(data.frame(x = 1:2)))
  expect_error(cbor_encode(df, row_names = NA), "`row_names` must be TRUE or FALSE")
})

test_that("options(vexlin.sort_keys = FALSE) keeps R's order of names everywhere", {
  x <- list(zeta = 1L, alpha = list(b = 2L, a = 3L))
  sorted <- cbor_encode(x)
  expect_identical(cbor_diagnose(sorted), '{"zeta": 1, "alpha": {"a": 3, "b": 2}}')
  withr::local_options(vexlin.sort_keys = FALSE)
  kept <- '{"zeta": 1, "alpha": {"b": 2, "a": 3}}'
  expect_identical(cbor_diagnose(cbor_encode(x)), kept)
  expect_identical(cbor_diagnose(cbor_encode(x, unbox_scalars = TRUE)), kept)
  path <- tempfile()
  write_cbor(x, path)
  expect_identical(cbor_diagnose(readBin(path, "raw", 100)), kept)
  cbor_stream_out(list(x), path)
  expect_identical(cbor_diagnose(readBin(path, "raw", 100)), kept)
  df <- data.frame(zeta = 1:2, alpha = c("a", "b"))
  expect_identical(names(cbor_decode(cbor_encode(df))), c("zeta", "alpha"))
  # an argument still wins
  expect_identical(cbor_encode(x, sort_keys = TRUE), sorted)
  withr::local_options(vexlin.sort_keys = "no")
  expect_error(cbor_encode(x, unbox_scalars = TRUE), "`sort_keys` must be TRUE or FALSE")
})

test_that("big_integers = \"integer64\" makes the values print as numbers", {
  skip_if_not_installed("bit64")
  out <- tempfile()
  code <- paste0(".libPaths(", paste(deparse(.libPaths()), collapse = ""), "); library(vexlin); ",
                 "x <- cbor_decode(as.raw(c(0x82, 0x1b, 0, 0x20, 0, 0, 0, 0, 0, 1, 0x01)), ",
                 "big_integers = 'integer64'); print(x); cat(isNamespaceLoaded('bit64'), '\\n')")
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
          stdout = out, stderr = out)
  res <- readLines(out)
  expect_true(any(grepl("9007199254740993 +1", res)), info = paste(res, collapse = "\n"))
  expect_identical(trimws(res[length(res)]), "TRUE")
})
