# cbor_decode() of 10^6 doubles and of 10^6 small integers next to
# unserialize() of the same vectors, in the same process. One round;
# bench/rounds.R alternates rounds between two builds:
#
#   Rscript bench/rounds.R script=bench/decode_numbers.R before=LIB after=LIB

source("bench/common.R")
set.seed(1)
dbl <- runif(1e6)
int <- sample(0:99, 1e6, replace = TRUE)
out <- character()
for (nm in c("doubles", "small_ints")) {
  x <- if (nm == "doubles") dbl else int
  cb <- cbor_encode(x)
  sr <- serialize(x, NULL, xdr = FALSE)
  stopifnot(identical(cbor_decode(cb), x))
  td <- median_time(cbor_decode(cb), 10)
  tu <- median_time(unserialize(sr), 10)
  out <- c(out, sprintf("%s_ms=%.2f,%s_unserialize_ms=%.2f,%s_ratio=%.2f", nm, td * 1e3, nm,
                        tu * 1e3, nm, td / tu))
}
cat(paste(out, collapse = ","), "\n")
