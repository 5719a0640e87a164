# Per-call cost of cbor_encode() against serialize(xdr = FALSE) in the same
# process: 10^6 doubles, 10^6 small integers, and the three benchmark
# documents decoded to R first. One round; bench/rounds.R alternates rounds
# between two builds; run alone it writes bench/encode_ratios.md:
#
#   R_LIBS=.rlib Rscript bench/encode_ratios.R
#   Rscript bench/rounds.R script=bench/encode_ratios.R before=LIB after=LIB

source("bench/common.R")
load0 <- machine_load()
doc <- function(name) {
  path <- file.path(data_dir, paste0(name, ".cbor"))
  cbor_decode(readBin(path, "raw", file.size(path)))
}
set.seed(1)
inputs <- list(
  doubles = runif(scaled(1e6)) * 1000,
  ints = sample.int(100L, scaled(1e6), replace = TRUE),
  twitter = doc("twitter"),
  citm = doc("citm_catalog"),
  canada = doc("canada")
)
fig <- c()
for (nm in names(inputs)) {
  x <- inputs[[nm]]
  t <- time_row(encode = cbor_encode(x), serialize = serialize(x, NULL, xdr = FALSE), rounds = 20)
  fig[paste0(nm, c("_ms", "_ser_ms", "_ratio"))] <-
    c(t[["encode"]] * 1e3, t[["serialize"]] * 1e3, t[["encode"]] / t[["serialize"]])
}
report_figures(fig, "bench/encode_ratios.md", "cbor_encode() against serialize(xdr = FALSE)",
               c("`*_ms` is cbor_encode()'s median time, `*_ser_ms` that of",
                 "`serialize(x, NULL, xdr = FALSE)` of the same value, `*_ratio` the first over",
                 "the second (lower is better); the two interleaved over 20 rounds."), load0)
