# cbor_decode() of 10^6 doubles and of 10^6 small integers next to
# unserialize() of the same vectors, in the same process; then typed arrays
# (cbor_encode(x, typed_arrays = TRUE)) of 10^6 and 10^7 doubles and 32-bit
# integers. One round, the two cases of a row interleaved; run alone it
# writes bench/decode_numbers.md, and bench/rounds.R alternates rounds between
# two builds:
#
#   R_LIBS=.rlib Rscript bench/decode_numbers.R
#   Rscript bench/rounds.R script=bench/decode_numbers.R before=LIB after=LIB

source("bench/common.R")
load0 <- machine_load()
set.seed(1)
m6 <- scaled(1e6)
m7 <- scaled(1e7)
dbl <- runif(m6)
int <- sample(0:99, m6, replace = TRUE)
# The vectors of 10^7 are made only for their rows, after the others: large
# allocations change how later ones are served.
cases <- list(doubles = function() list(dbl, FALSE), small_ints = function() list(int, FALSE),
              typed_dbl6 = function() list(dbl, TRUE),
              typed_int6 = function() list(sample(-1e6:1e6, m6, replace = TRUE), TRUE),
              typed_dbl7 = function() list(runif(m7), TRUE),
              typed_int7 = function() list(sample(-1e6:1e6, m7, replace = TRUE), TRUE))
fig <- c()
for (nm in names(cases)) {
  cs <- cases[[nm]]()
  x <- cs[[1]]
  cb <- cbor_encode(x, typed_arrays = cs[[2]])
  sr <- serialize(x, NULL, xdr = FALSE)
  stopifnot(identical(cbor_decode(cb), x))
  t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr), rounds = 10)
  fig[paste0(nm, c("_ms", "_unserialize_ms", "_ratio"))] <-
    c(t[["decode"]] * 1e3, t[["unserialize"]] * 1e3, t[["decode"]] / t[["unserialize"]])
}
report_figures(fig, "bench/decode_numbers.md", "Decoding runs of numbers",
               c("`*_ms` is cbor_decode()'s median time, `*_unserialize_ms` that of",
                 "unserialize() of `serialize(x, NULL, xdr = FALSE)` of the same vector, and",
                 "`*_ratio` the first over the second (lower is better); the two interleaved",
                 "over 10 rounds. `typed_*` rows read typed arrays",
                 "(`cbor_encode(x, typed_arrays = TRUE)`), 6 and 7 the powers of ten."), load0)
