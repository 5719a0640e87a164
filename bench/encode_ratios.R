# Per-call cost of cbor_encode() against serialize(xdr = FALSE) in the same
# process: 10^6 doubles, 10^6 small integers, and the three benchmark
# documents decoded to R first. One round; bench/rounds.R alternates rounds
# between two builds:
#
#   Rscript bench/rounds.R script=bench/encode_ratios.R before=LIB after=LIB

suppressPackageStartupMessages({
  library(vexlin)
  library(bench)
})
data_dir <- Sys.getenv("VEXLIN_DATA", "../shared/data")
doc <- function(name) {
  path <- file.path(data_dir, paste0(name, ".cbor"))
  cbor_decode(readBin(path, "raw", file.size(path)))
}
set.seed(1)
inputs <- list(
  doubles = runif(1e6) * 1000,
  ints = sample.int(100L, 1e6, replace = TRUE),
  twitter = doc("twitter"),
  citm = doc("citm_catalog"),
  canada = doc("canada")
)
out <- character()
for (nm in names(inputs)) {
  x <- inputs[[nm]]
  m <- bench::mark(cbor_encode(x), serialize(x, NULL, xdr = FALSE),
                   min_iterations = 20, check = FALSE, filter_gc = TRUE, memory = FALSE)
  ms <- as.numeric(m$median) * 1e3
  out <- c(out, sprintf("%s_ms=%.3f,%s_ser_ms=%.3f,%s_ratio=%.3f", nm, ms[1], nm, ms[2], nm, ms[1] / ms[2]))
}
cat(paste(out, collapse = ","), "\n")
