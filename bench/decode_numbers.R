# cbor_decode() of 10^6 doubles and of 10^6 small integers next to
# unserialize() of the same vectors, in the same process; then typed arrays
# (cbor_encode(x, typed_arrays = TRUE)) of 10^6 and 10^7 doubles and 32-bit
# integers. One round; bench/rounds.R alternates rounds between two builds:
#
#   Rscript bench/rounds.R script=bench/decode_numbers.R before=LIB after=LIB

source("bench/common.R")
set.seed(1)
dbl <- runif(1e6)
int <- sample(0:99, 1e6, replace = TRUE)
# The vectors of 10^7 are made only for their rows, after the others: large
# allocations change how later ones are served.
cases <- list(doubles = function() list(dbl, FALSE), small_ints = function() list(int, FALSE),
              typed_dbl6 = function() list(dbl, TRUE),
              typed_int6 = function() list(sample(-1e6:1e6, 1e6, replace = TRUE), TRUE),
              typed_dbl7 = function() list(runif(1e7), TRUE),
              typed_int7 = function() list(sample(-1e6:1e6, 1e7, replace = TRUE), TRUE))
out <- character()
for (nm in names(cases)) {
  cs <- cases[[nm]]()
  x <- cs[[1]]
  cb <- cbor_encode(x, typed_arrays = cs[[2]])
  sr <- serialize(x, NULL, xdr = FALSE)
  stopifnot(identical(cbor_decode(cb), x))
  td <- median_time(cbor_decode(cb), 10)
  tu <- median_time(unserialize(sr), 10)
  out <- c(out, sprintf("%s_ms=%.2f,%s_unserialize_ms=%.2f,%s_ratio=%.2f", nm, td * 1e3, nm,
                        tu * 1e3, nm, td / tu))
}
cat(paste(out, collapse = ","), "\n")
