# cbor_decode() of arrays of 10^6 records that become data frames, next to
# unserialize() of the decoded frame and yyjsonr reading the same frame as
# JSON (an array of row objects), in the same process. Two tables of five
# columns: `frame` (integers, logicals, two short-text columns, doubles; the
# frame of bench/decode_strings.R) and `dates` (integers, Dates, logicals with
# NA, 10^5 distinct short texts, doubles; the frame of bench/encode.R). One
# round, the cases of a row interleaved; run alone it writes
# bench/decode_frames.md, and bench/rounds.R alternates rounds between two
# builds:
#
#   R_LIBS=.rlib Rscript bench/decode_frames.R
#   Rscript bench/rounds.R script=bench/decode_frames.R before=LIB after=LIB

source("bench/common.R")
load0 <- machine_load()
fig <- c()
add <- function(name, df, n = 3) {
  cb <- cbor_encode(df)
  stopifnot(identical(cbor_decode(cb), df))
  sr <- serialize(df, NULL, xdr = FALSE)
  json <- yyjsonr::write_json_str(df, digits = -1)
  t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr),
                yyjsonr = yyjsonr::read_json_str(json), rounds = n)
  fig[paste0(name, c("_ms", "_vs_unserialize_ratio", "_vs_yyjsonr_ratio"))] <<-
    c(t[["decode"]] * 1e3, t[["decode"]] / t[["unserialize"]], t[["decode"]] / t[["yyjsonr"]])
}
set.seed(1)
n <- scaled(1e6)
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
report_figures(fig, "bench/decode_frames.md", "Decoding arrays of records into data frames",
               c("`*_ms` is cbor_decode()'s median time; `*_vs_unserialize_ratio` its time",
                 "over unserialize() of `serialize(df, NULL, xdr = FALSE)` of the same frame,",
                 "`*_vs_yyjsonr_ratio` over yyjsonr::read_json_str() of the frame as JSON",
                 "(lower is better); cases interleaved over 3 rounds."), load0)
