# cbor_stream_in() and cbor_stream_out() on a table of 2 million rows and 5
# columns, with page sizes as jsonlite users write them (500 and 10000), next
# to unserialize() and serialize(xdr = FALSE) of the same data frame in the
# same process, all cases interleaved in rounds. One run; run alone it writes
# bench/stream_pages.md, and bench/rounds.R alternates builds:
#
#   R_LIBS=.rlib Rscript bench/stream_pages.R
#   Rscript bench/rounds.R script=bench/stream_pages.R before=LIB after=LIB rounds=3
#
# Figures are seconds; *_ratio figures are ratios to the baseline of the same
# work (reading the whole table: unserialize(); writing it: serialize()). The
# handler_* cases hand each page to a function that counts its rows and drops
# it: less work than building the table, so they get no ratio.
source("bench/common.R")
load0 <- machine_load()
n <- scaled(2e6)
set.seed(1)
df <- data.frame(id = seq_len(n), x = round(runif(n) * 1000, 3),
                 s = sample(c("alpha", "beta", "gamma", "delta"), n, replace = TRUE),
                 flag = sample(c(TRUE, FALSE, NA), n, replace = TRUE),
                 day = as.Date("2026-01-01") + sample.int(365L, n, replace = TRUE))
path <- tempfile(fileext = ".cbors")
ser <- serialize(df, NULL, xdr = FALSE)
cbor_stream_out(df, path, pagesize = 10000)
stopifnot(nrow(cbor_stream_in(path, pagesize = 500, progress = FALSE)) == n)
out_path <- tempfile(fileext = ".cbors")
got <- 0
count <- function(page) got <<- got + nrow(page)
t <- time_row(unserialize = unserialize(ser), serialize = serialize(df, NULL, xdr = FALSE),
              in_500 = cbor_stream_in(path, pagesize = 500, progress = FALSE),
              in_10000 = cbor_stream_in(path, pagesize = 10000, progress = FALSE),
              handler_500 = cbor_stream_in(path, pagesize = 500, handler = count, progress = FALSE),
              handler_10000 = cbor_stream_in(path, pagesize = 10000, handler = count, progress = FALSE),
              out_500 = cbor_stream_out(df, out_path, pagesize = 500),
              out_10000 = cbor_stream_out(df, out_path, pagesize = 10000),
              rounds = 3)
stopifnot(got %% n == 0)
unlink(c(path, out_path))
figs <- c(t, in_500_ratio = t[["in_500"]] / t[["unserialize"]],
          in_10000_ratio = t[["in_10000"]] / t[["unserialize"]],
          out_500_ratio = t[["out_500"]] / t[["serialize"]],
          out_10000_ratio = t[["out_10000"]] / t[["serialize"]])
report_figures(figs, "bench/stream_pages.md",
               "cbor_stream_in and cbor_stream_out with page sizes as jsonlite users write them",
               c("Seconds, medians of 3 interleaved rounds, for a data frame of 2 million rows",
                 "and 5 columns; `*_ratio` is the time over unserialize() (reading) or",
                 "serialize(xdr = FALSE) (writing) of the same frame. `handler_*` drops each",
                 "page after counting its rows (no ratio: less work than a full read)."),
               load0)
