# Two measurements of the stream functions, each figure from a fresh R
# process (peak = VmHWM), results to bench/stream_roundtrip.md:
#  1. one CBOR item larger than a page (8, 16 and 32 MB) read with
#     cbor_stream_in(): the time must grow linearly (32 MB / 8 MB at most 5),
#     next to read_cbor() on the same file;
#  2. a data frame of 10^6 rows written with cbor_stream_out() and read back
#     with cbor_stream_in(), next to jsonlite's stream_out()/stream_in() on
#     the same frame as NDJSON, in the same run.
# Run from the repository root: R_LIBS=.rlib Rscript bench/stream_roundtrip.R
source("bench/common.R")
load0 <- machine_load()

# --- 1. one large item ------------------------------------------------------
big <- list()
for (mb in c(8, 16, 32)) {
  path <- tempfile(fileext = ".cbor")
  # an array of 32-bit integers, 5 bytes each
  writeBin(cbor_encode(as.list(seq_len(mb * 2^20 / 5) + 65536L)), path)
  # the fastest of three fresh processes, as other work on the machine adds noise
  best <- function(code) {
    runs <- lapply(1:3, function(i) in_fresh_r(code))
    runs[[which.min(vapply(runs, function(r) r$seconds, 1))]]
  }
  s <- best(sprintf(
    "elapsed <- system.time(v <- cbor_stream_in('%s'))[['elapsed']]; stopifnot(length(v) == 1L)", path))
  r <- best(sprintf("elapsed <- system.time(v <- read_cbor('%s'))[['elapsed']]", path))
  big[[length(big) + 1L]] <- data.frame(
    item_MB = mb, stream_in_s = round(s$seconds, 3), stream_in_peak_MB = round(s$peak_MB),
    read_cbor_s = round(r$seconds, 3), read_cbor_peak_MB = round(r$peak_MB),
    stream_vs_read = round(s$seconds / r$seconds, 2))
  unlink(path)
}
big <- do.call(rbind, big)
big$time_vs_8MB <- round(big$stream_in_s / big$stream_in_s[1], 2)
print(big, row.names = FALSE)

# --- 2. the 10^6-row round trip -------------------------------------------------
frame_file <- tempfile(fileext = ".rds")
set.seed(1)
n <- 1e6
saveRDS(data.frame(id = seq_len(n), value = round(runif(n) * 1000, 3),
                   name = sprintf("item-%07d", seq_len(n)), flag = rep(c(TRUE, FALSE), n / 2),
                   stringsAsFactors = FALSE), frame_file)
# Writes and reads in one fresh process: seconds of each, file size, peak.
roundtrip_split <- function(write, read, check) {
  script <- tempfile(fileext = ".R")
  path <- tempfile()
  writeLines(c("suppressPackageStartupMessages({library(vexlin); library(jsonlite)})",
               sprintf("df <- readRDS('%s'); path <- '%s'", frame_file, path),
               sprintf("w <- system.time(%s)[['elapsed']]", write),
               sprintf("r <- system.time(back <- %s)[['elapsed']]", read),
               check,
               "hwm <- grep('^VmHWM', readLines('/proc/self/status'), value = TRUE)",
               "cat(sprintf('%.3f %.3f %.0f %s\\n', w, r, file.size(path), gsub('[^0-9]', '', hwm)))"),
             script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
  unlink(c(script, path))
  v <- as.numeric(strsplit(tail(out, 1), " ")[[1]])
  data.frame(write_s = v[1], read_s = v[2], total_s = v[1] + v[2], file_MB = round(v[3] / 1e6, 1),
             peak_MB = round(v[4] / 1024))
}
check <- "stopifnot(nrow(back) == nrow(df), isTRUE(all.equal(back[names(df)], df, check.attributes = FALSE)))"
rt <- rbind(
  cbind(tool = "vexlin cbor_stream_out/in", roundtrip_split(
    "cbor_stream_out(df, path)", "cbor_stream_in(path, progress = FALSE)", check)),
  cbind(tool = "jsonlite stream_out/in (NDJSON)", roundtrip_split(
    "stream_out(df, file(path), verbose = FALSE)", "stream_in(file(path), verbose = FALSE)", check)))
rt$total_vs_jsonlite <- round(rt$total_s / rt$total_s[2], 3)
print(rt, row.names = FALSE)
unlink(frame_file)

write_results("bench/stream_roundtrip.md", "Streams: one large item, and the 10^6-row round trip",
              list("One item larger than a page" = big,
                   "A data frame of 10^6 rows written and read back" = rt),
              c("Each row from a fresh R process (peak = VmHWM).",
                "",
                "One item: `cbor_stream_in()` with its default page (1 MiB) on a file holding one array of 32-bit integers, next to `read_cbor()` on the same file; the fastest of three fresh processes.",
                "",
                "Round trip: columns integer id, double value, text name, logical flag. vexlin writes a CBOR sequence (one map per row) and reads it back as a data frame; jsonlite writes NDJSON and reads it back with `stream_in()`. Both results are checked against the frame."),
              load0)
