# One round of cbor_stream_in() and cbor_stream_out() on a table of 2 million
# rows and 5 columns, with page sizes as jsonlite users write them (500 and
# 10000), next to unserialize() and serialize(xdr = FALSE) of the same data
# frame in the same process. For bench/rounds.R, which alternates builds:
#
#   Rscript bench/rounds.R script=bench/stream_pages.R before=LIB after=LIB rounds=3
#
# Figures are seconds; *_ratio figures are per-round ratios to the baseline.
suppressPackageStartupMessages(library(vexlin))
n <- 2e6
set.seed(1)
df <- data.frame(id = seq_len(n), x = round(runif(n) * 1000, 3),
                 s = sample(c("alpha", "beta", "gamma", "delta"), n, replace = TRUE),
                 flag = sample(c(TRUE, FALSE, NA), n, replace = TRUE),
                 day = as.Date("2026-01-01") + sample.int(365L, n, replace = TRUE))
path <- tempfile(fileext = ".cbors")
time <- function(expr) {
  invisible(gc())
  system.time(expr)[["elapsed"]]
}
ser <- serialize(df, NULL, xdr = FALSE)
unser_s <- time(unserialize(ser))
ser_s <- time(serialize(df, NULL, xdr = FALSE))
out_500 <- time(cbor_stream_out(df, path, pagesize = 500))
out_10000 <- time(cbor_stream_out(df, path, pagesize = 10000))
got <- 0
count <- function(page) got <<- got + nrow(page)
in_500 <- time(v <- cbor_stream_in(path, pagesize = 500, progress = FALSE))
stopifnot(nrow(v) == n)
in_10000 <- time(v <- cbor_stream_in(path, pagesize = 10000, progress = FALSE))
stopifnot(nrow(v) == n)
h_500 <- time(cbor_stream_in(path, pagesize = 500, handler = count, progress = FALSE))
h_10000 <- time(cbor_stream_in(path, pagesize = 10000, handler = count, progress = FALSE))
stopifnot(got == 2 * n)
unlink(path)
figs <- c(unserialize = unser_s, serialize = ser_s,
          in_500 = in_500, in_10000 = in_10000, handler_500 = h_500, handler_10000 = h_10000,
          out_500 = out_500, out_10000 = out_10000,
          in_500_ratio = in_500 / unser_s, in_10000_ratio = in_10000 / unser_s,
          handler_500_ratio = h_500 / unser_s, handler_10000_ratio = h_10000 / unser_s,
          out_500_ratio = out_500 / ser_s, out_10000_ratio = out_10000 / ser_s)
cat(paste(names(figs), signif(figs, 4), sep = "=", collapse = ","), "\n")
