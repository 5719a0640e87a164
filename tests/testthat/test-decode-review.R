test_that("column names of a table read by columns survive garbage collection", {
  # Many rows whose keys occur nowhere else in the session: while the table is
  # read, the key strings are referenced only by the decoder, and the values
  # (byte strings) keep the collector busy. The names are built from bytes so
  # that no string constant in this file keeps them alive.
  n <- 200000L
  row <- h("a2 63 71 7a 6a 88 41 01 41 02 41 03 41 04 41 05 41 06 41 07 41 08 63 71 7a 6b 02")
  x <- c(h("9a"), writeBin(n, raw(), endian = "big"), rep(row, n))
  df <- dec(x)[[2]]
  expect_identical(dim(df), c(n, 2L))
  expect_identical(names(df), c(rawToChar(h("71 7a 6a")), rawToChar(h("71 7a 6b"))))
  expect_identical(df[[2]], rep(2L, n))
  expect_identical(df[[1]][[n]], lapply(1:8, as.raw))
})

test_that("handler names beyond 2^53 are refused even when they round to 2^53", {
  on_big_tag <- h("db 00 20 00 00 00 00 00 00 01")   # tag 2^53 on the integer 1
  ran <- function(v, tag) "ran"
  cases <- list(
    list("9007199254740992", "ran"),
    list("09007199254740992", "ran"),
    list("9007199254740993", "refused"),
    list("9007199254740994", "refused"),
    list("18014398509481984", "refused")
  )
  for (cs in cases) {
    got <- tryCatch(cbor_decode(on_big_tag, handlers = setNames(list(ran), cs[[1]])),
                    error = function(e) if (grepl("`handlers`", conditionMessage(e))) "refused"
                                        else conditionMessage(e))
    expect_identical(got, cs[[2]], info = cs[[1]])
  }
})
