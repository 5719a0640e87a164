# Every row of the performance goals side by side in one run, each against
# R's own serialize(xdr = FALSE) / unserialize() of the same R object doing
# the same work in the same process (and yyjsonr reading the same data as
# JSON, where the goal names it):
#
#   decode twitter / citm_catalog / canada (and against yyjsonr)
#   decode 10^6 doubles; 10^6 integers 0..99
#   decode an array of 10^5 records of 5 columns (integers, doubles, text,
#     logicals), and the same with a Date column
#   decode one 4-field record, per call
#   encode twitter / citm_catalog / canada
#   encode 10^6 doubles; 10^6 integers 0..99; the frame of 10^5 records
#   decode 10^6 integers beyond R's integer range with big_integers =
#     "integer64", and 10^6 doubles with that option
#   cbor_diagnose(canada) against cbor_validate(canada)
#   cbor_stream_in() of a sequence file of 10^6 records of 5 columns against
#     readRDS() of the same frame saved uncompressed (serialize(xdr =
#     FALSE)): in this process, and each in a fresh Rscript process, with
#     the fresh process's peak resident set against the result's size
#
# Each figure is the median of interleaved rounds (bench/common.R's
# time_row(): every round runs each case once, after a collection). glibc
# keeps freed memory and takes results of up to 32 MB from its heap (the
# tunables below), so that page faults of fresh mappings do not hide CPU
# cost; the fresh processes inherit them. Prints the table and a last line
# of `*_ratio` figures (for bench/rounds.R); writes bench/goals.md:
#
#   R_LIBS=.rlib Rscript bench/goals.R
#   Rscript bench/rounds.R script=bench/goals.R before=LIB after=LIB rounds=3
source("bench/common.R")
tunables <- "glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=33554432"
rerun_with_tunables(tunables)
load0 <- machine_load()
t_start <- Sys.time()
set.seed(1)
rows <- list()

ms <- function(s) formatC(s * 1e3, format = "fg", digits = 3)

# Adds one row: what, vexlin's and the baseline's median ms, their ratio,
# the goal (the ratio must not exceed it) and whether it is met.
add <- function(row, ours, base, goal, against = "unserialize()") {
  ratio <- ours / base
  rows[[length(rows) + 1L]] <<- data.frame(
    row = row, vexlin_ms = ms(ours), against = against, baseline_ms = ms(base), ratio = round(ratio, 2), goal = sprintf("<= %g", goal),
    met = if (ratio <= goal) "yes" else "NO", check.names = FALSE)
  cat(sprintf("%-60s %9.3g ms  %-26s %9.3g ms  ratio %6.2f  goal <= %-4g %s\n", row, ours * 1e3, against,
              base * 1e3, ratio, goal, if (ratio <= goal) "met" else "NOT met"))
}

# ---------------------------------------------------------------- documents
for (doc in c("twitter", "citm_catalog", "canada")) {
  cb <- read_bytes(file.path(data_dir, paste0(doc, ".cbor")))
  json <- paste(readLines(file.path(data_dir, paste0(doc, ".json")), warn = FALSE), collapse = "\n")
  x <- cbor_decode(cb)
  sr <- serialize(x, NULL, xdr = FALSE)
  t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr),
                yyjsonr = yyjsonr::read_json_str(json), encode = cbor_encode(x),
                serialize = serialize(x, NULL, xdr = FALSE), rounds = 31)
  add(sprintf("decode %s", doc), t[["decode"]], t[["unserialize"]], 1.0)
  add(sprintf("decode %s", doc), t[["decode"]], t[["yyjsonr"]], 0.7, "yyjsonr::read_json_str()")
  add(sprintf("encode %s", doc), t[["encode"]], t[["serialize"]], 1.5, "serialize(xdr = FALSE)")
  if (doc == "canada") {
    t <- time_row(diagnose = cbor_diagnose(cb), validate = cbor_validate(cb),
                  rounds = 15)
    add("cbor_diagnose(canada)", t[["diagnose"]], t[["validate"]], 15, "cbor_validate(canada)")
  }
}

# ------------------------------------------------------------- number runs
n <- scaled(1e6)
doubles <- runif(n)
ints <- sample(0:99, n, replace = TRUE)
number_row <- function(what, x, goal_dec, goal_enc) {
  cb <- cbor_encode(x)
  sr <- serialize(x, NULL, xdr = FALSE)
  stopifnot(identical(cbor_decode(cb), x))
  t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr), encode = cbor_encode(x),
                serialize = serialize(x, NULL, xdr = FALSE), rounds = 41)
  add(paste("decode", what), t[["decode"]], t[["unserialize"]], goal_dec)
  add(paste("encode", what), t[["encode"]], t[["serialize"]], goal_enc, "serialize(xdr = FALSE)")
}
number_row("10^6 doubles", doubles, 1.5, 1.5)
number_row("10^6 integers 0..99", ints, 3, 1.5)

big <- bit64::as.integer64(sample(c(-1, 1), n, TRUE) * round(runif(n, 3e9, 9e15)))
cb <- cbor_encode(big)
sr <- serialize(big, NULL, xdr = FALSE)
stopifnot(identical(cbor_decode(cb, big_integers = "integer64"), big))
cbd <- cbor_encode(doubles)
srd <- serialize(doubles, NULL, xdr = FALSE)
t <- time_row(int64 = cbor_decode(cb, big_integers = "integer64"), unserialize = unserialize(sr),
              doubles = cbor_decode(cbd, big_integers = "integer64"), unserialize_d = unserialize(srd),
              rounds = 41)
add("decode 10^6 integers beyond int range, big_integers = \"integer64\"", t[["int64"]], t[["unserialize"]], 1.5)
add("decode 10^6 doubles, big_integers = \"integer64\"", t[["doubles"]], t[["unserialize_d"]], 1.5)

# ---------------------------------------------------------------- records
m <- scaled(1e5)
frame <- data.frame(id = seq_len(m), score = round(runif(m) * 100, 2),
                    name = sample(c("alpha", "beta", "gamma", "delta"), m, TRUE),
                    ok = sample(c(TRUE, FALSE), m, TRUE), count = sample(0:999, m, TRUE))
dated <- frame
dated$day <- as.Date("2020-01-01") + sample.int(1000, m, TRUE)
for (what in c("plain", "dated")) {
  df <- if (what == "plain") frame else dated
  cb <- cbor_encode(df)
  x <- cbor_decode(cb)
  stopifnot(is.data.frame(x), nrow(x) == m)
  sr <- serialize(x, NULL, xdr = FALSE)
  srf <- serialize(df, NULL, xdr = FALSE)
  t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr), encode = cbor_encode(df),
                serialize = serialize(df, NULL, xdr = FALSE), rounds = 21)
  label <- if (what == "plain") "array of 10^5 records, 5 columns" else "array of 10^5 records, 5 columns and a Date"
  add(paste("decode", label), t[["decode"]], t[["unserialize"]], if (what == "plain") 2.0 else 2.5)
  if (what == "plain") add(paste("encode the frame of 10^5 records, 5 columns"), t[["encode"]], t[["serialize"]], 2.0,
                           "serialize(xdr = FALSE)")
}

rec <- list(id = 17L, name = "sensor-4", score = 0.75, active = TRUE)
cb <- cbor_encode(rec)
x <- cbor_decode(cb)
sr <- serialize(x, NULL, xdr = FALSE)
t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr), rounds = 41, batch = 0.01)
add("decode one 4-field record, per call", t[["decode"]], t[["unserialize"]], 1.2)

# ----------------------------------------------------------------- stream
# The frame of 10^6 records written as a CBOR sequence (the array of
# records without its head), read back whole by cbor_stream_in(); the
# baseline reads the frame that call gives, saved uncompressed.
k <- scaled(1e6)
big_frame <- data.frame(id = seq_len(k), score = round(runif(k) * 100, 2),
                        name = sample(c("alpha", "beta", "gamma", "delta"), k, TRUE),
                        ok = sample(c(TRUE, FALSE), k, TRUE), count = sample(0:999, k, TRUE))
arr <- cbor_encode(big_frame)
seq_path <- tempfile(fileext = ".cbors")
head_len <- c(`152` = 2L, `153` = 3L, `154` = 5L)[[as.character(as.integer(arr[1]))]]
writeBin(arr[-seq_len(head_len)], seq_path)
rm(arr)
v <- cbor_stream_in(seq_path, verbose = FALSE)
stopifnot(is.data.frame(v), nrow(v) == k)
rds_path <- tempfile(fileext = ".rds")
con <- file(rds_path, "wb")
serialize(v, con, xdr = FALSE)
invisible(close(con))
stopifnot(identical(readRDS(rds_path), v))
result_mb <- as.numeric(object.size(v)) / 2^20
rm(v, big_frame)
invisible(gc())
t <- time_row(stream = cbor_stream_in(seq_path, verbose = FALSE), readRDS = readRDS(rds_path), rounds = 9)
add("cbor_stream_in() of 10^6 records, 5 columns, warm", t[["stream"]], t[["readRDS"]], 1.5,
    "readRDS(), uncompressed")
fresh <- function(call) {
  in_fresh_r(c(sprintf("rss0 <- as.numeric(gsub('[^0-9]', '', grep('^VmRSS', readLines('/proc/self/status'), value = TRUE)))"),
               sprintf("e <- system.time(v <- %s)[['elapsed']]", call),
               "elapsed <- sprintf('%.3f %.0f', e, rss0)"), fields = 2)
}
fr <- list()
for (r in 1:5) {
  fr$stream[[r]] <- fresh(sprintf("cbor_stream_in('%s', verbose = FALSE)", seq_path))
  fr$rds[[r]] <- fresh(sprintf("readRDS('%s')", rds_path))
}
secs <- function(l) stats::median(vapply(l, function(x) x$seconds[1], 1))
growth <- function(l) stats::median(vapply(l, function(x) x$peak_MB - x$seconds[2] / 1024, 1))
add("cbor_stream_in() of 10^6 records, 5 columns, fresh process", secs(fr$stream), secs(fr$rds), 2.5,
    "readRDS(), fresh process")
peak <- growth(fr$stream)
rows[[length(rows) + 1L]] <- data.frame(
  row = "cbor_stream_in() peak resident set above the start, over the result's size (MB)",
  vexlin_ms = sprintf("%.0f MB", peak), against = "object.size(result)", baseline_ms = sprintf("%.0f MB", result_mb),
  ratio = round(peak / result_mb, 2), goal = "<= 2", met = if (peak / result_mb <= 2) "yes" else "NO",
  check.names = FALSE)
cat(sprintf("stream peak above start %.0f MB, result %.0f MB (readRDS peak above start %.0f MB): ratio %.2f\n",
            peak, result_mb, growth(fr$rds), peak / result_mb))
unlink(c(seq_path, rds_path))

# ----------------------------------------------------------------- report
res <- do.call(rbind, rows)
names(res)[names(res) == "vexlin_ms"] <- "vexlin (ms)"
names(res)[names(res) == "baseline_ms"] <- "baseline (ms)"
cat("\n")
cat(md_table(res), sep = "\n")
cat(sprintf("\n%d of %d rows meet their goal; %.0f s in all\n", sum(res$met == "yes"), nrow(res),
            as.numeric(Sys.time() - t_start, units = "secs")))
write_results("bench/goals.md", "Performance goals, every row side by side in one run", res,
              c(sprintf("glibc tunables: `GLIBC_TUNABLES=%s` (freed memory kept; results of up to 32 MB from the heap).", tunables),
                "Each time is the median of rounds in which the cases of a row run interleaved, each after a",
                "collection; `ratio` is vexlin's time over the baseline's (R's unserialize() or serialize(xdr =",
                "FALSE) of the same R object, yyjsonr reading the same data as JSON, cbor_validate() for",
                "cbor_diagnose(), readRDS() of the same frame saved uncompressed with xdr = FALSE). The fresh-process",
                "rows time the call alone in a new Rscript (medians of 5, the two alternating); the peak row gives",
                "MB, not ms: VmHWM minus the resident set before the call, against object.size() of the result."),
              load0)
ratios <- setNames(res$ratio, paste0("r", seq_len(nrow(res)), "_ratio"))
cat(paste(names(ratios), ratios, sep = "=", collapse = ","), "\n")
