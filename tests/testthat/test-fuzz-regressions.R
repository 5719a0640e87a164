# Inputs the fuzz targets of `make fuzz-all` stopped on, replayed through the
# same invariants (helper-fuzz.R). Each row: target, input, what it showed.
fuzz_kept <- list(
  c("fz_roundtrip", "a2 00 2c f9 00 00 f9 01 fc",
    "keys 0 and 0.0 meet in R: the encoder refuses the map instead of dropping a key"),
  c("fz_roundtrip", "d8 28 82 81 02 82 a1 61 61 01 a1 61 71 02",
    "records under tag 40 come back as a data frame once the default encoder drops the dimensions"),
  c("fz_roundtrip", "81 d8 05 81 01",
    "typed_arrays = TRUE refuses a tag 5 around a vector, which it would write as a typed array"),
  c("fz_roundtrip", "d8 64 1b ff ff ff ff ff ff ff ff",
    "a Date of 2^64 days was written as tag 100 around a float, which the walk refuses"),
  c("fz_extended", "61 00",
    "U+0000 in a text string is refused by the decoder alone: an R string cannot hold it"),
  c("fz_parse_diag", "7b5b325d3a20302c205b315d3a20302c205b5f3020315d3a20302c205b5f5d3a20307d",
    "{[2]: 0, [1]: 0, [_0 1]: 0, [_]: 0}: its notation drops the indicator, so two keys become one")
)

test_that("inputs found by fuzzing keep every invariant", {
  for (k in fuzz_kept) expect_null(get(k[1])(h(k[2])), label = paste(k[1], k[2], "-", k[3]))
})
