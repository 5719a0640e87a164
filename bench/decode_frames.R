# cbor_decode() of arrays of 10^6 records that become data frames, next to
# unserialize() of the decoded frame and yyjsonr reading the same frame as
# JSON (an array of row objects), in the same process. Two tables of five
# columns: `frame` (integers, logicals, two short-text columns, doubles; the
# frame of bench/decode_strings.R) and `dates` (integers, Dates, logicals with
# NA, 10^5 distinct short texts, doubles; the frame of bench/encode.R). One
# round; bench/rounds.R alternates rounds between two builds:
#
#   Rscript bench/rounds.R script=bench/decode_frames.R before=LIB after=LIB

source("bench/common.R")
out <- character()
add <- function(name, df, n = 3) {
  cb <- cbor_encode(df)
  stopifnot(identical(cbor_decode(cb), df))
  sr <- serialize(df, NULL, xdr = FALSE)
  json <- yyjsonr::write_json_str(df, digits = -1)
  td <- median_time(cbor_decode(cb), n)
  tu <- median_time(unserialize(sr), n)
  ty <- median_time(yyjsonr::read_json_str(json), n)
  out <<- c(out, sprintf("%s_ms=%.2f,%s_vs_unserialize_ratio=%.2f,%s_vs_yyjsonr_ratio=%.2f",
                         name, td * 1e3, name, td / tu, name, td / ty))
}
set.seed(1)
n <- 1e6
# columns in the encoder's (canonical) key order, so that the frame reads back identical
add("frame", data.frame(id = seq_len(n), ok = runif(n) < 0.5,
                        city = sample(c("Oslo", "Lima", "Kyiv", "Pune"), n, TRUE),
                        name = sample(c("ann", "bob", "cy"), n, TRUE),
                        score = round(runif(n), 3)))
# the frame of bench/encode.R (1e5 distinct names, NA in the logicals)
add("dates", data.frame(id = seq_len(n),
                        day = as.Date("2000-01-01") + sample.int(10000L, n, TRUE),
                        flag = sample(c(TRUE, FALSE, NA), n, TRUE),
                        name = sprintf("item-%d", sample.int(1e5, n, TRUE)),
                        value = round(rnorm(n), 3)))
cat(paste(out, collapse = ","), "\n")
