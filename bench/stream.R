# cbor_stream_in() on large CBOR sequences of small records, reading the
# whole stream into its result, next to the same-run baseline unserialize() of
# that result (serialize(xdr = FALSE)) in the same process, and to decoding
# the same bytes at once (cbor_decode_seq). A stream whose handler drops every
# page shows the memory bound of streaming; its time is not compared with a
# full decode, which does more. Each measurement runs in a fresh R process
# so that its peak resident set (VmHWM) is its own. Writes bench/stream.md:
#
#   R_LIBS=.rlib Rscript bench/stream.R
source("bench/common.R")
load0 <- machine_load()

# A sequence of `n` records {"id": i, "v": double, "s": "abcdef"}, 30 bytes
# each, written in blocks.
make_sequence <- function(path, n, block = 1e6) {
  con <- file(path, "wb")
  on.exit(close(con))
  done <- 0
  while (done < n) {
    k <- min(block, n - done)
    id <- as.integer(done + seq_len(k))
    rec <- rbind(as.raw(0xa3),
                 as.raw(0x62), charToRaw("id")[1], charToRaw("id")[2], as.raw(0x1a),
                 matrix(writeBin(id, raw(), size = 4, endian = "big"), 4),
                 as.raw(0x61), charToRaw("v"), as.raw(0xfb),
                 matrix(writeBin(runif(k), raw(), size = 8, endian = "big"), 8),
                 as.raw(0x61), charToRaw("s"), as.raw(0x66), matrix(rep(charToRaw("abcdef"), k), 6))
    writeBin(as.vector(rec), con)
    done <- done + k
  }
}

rows <- list()
for (mb in c(100, 1000) * bench_scale) {
  path <- tempfile(fileext = ".cbors")
  n <- round(mb * 1e6 / 30)
  make_sequence(path, n)
  size <- file.size(path)
  # the whole stream kept, then unserialize() of what it made
  keep <- if (mb <= 100 * bench_scale) in_fresh_r(sprintf(paste(
    "e1 <- system.time(v <- cbor_stream_in('%s', progress = FALSE))[['elapsed']]; stopifnot(NROW(v) == %d)",
    "s <- serialize(v, NULL, xdr = FALSE); rm(v); invisible(gc())",
    "e2 <- system.time(v <- unserialize(s))[['elapsed']]; elapsed <- sprintf('%%.3f %%.3f', e1, e2)",
    sep = "; "), path, n), fields = 2) else list(seconds = c(NA, NA), peak_MB = NA)
  drop <- in_fresh_r(sprintf(
    "elapsed <- system.time(k <- cbor_stream_in('%s', handler = function(page) NULL))[['elapsed']]; stopifnot(k == %d)",
    path, n))
  at_once <- if (mb <= 100 * bench_scale) in_fresh_r(sprintf(
    "elapsed <- system.time(v <- cbor_decode_seq(readBin('%s', 'raw', %d)))[['elapsed']]; stopifnot(length(v) == %d)",
    path, size, n)) else list(seconds = NA, peak_MB = NA)
  rows[[length(rows) + 1L]] <- data.frame(
    MB = round(size / 1e6), records = n,
    stream_s = round(keep$seconds[1], 2), unserialize_s = round(keep$seconds[2], 2),
    stream_vs_unserialize = round(keep$seconds[1] / keep$seconds[2], 2),
    at_once_s = round(at_once$seconds, 2),
    stream_vs_at_once = round(keep$seconds[1] / at_once$seconds, 2),
    stream_peak_MB = round(keep$peak_MB), at_once_peak_MB = round(at_once$peak_MB),
    dropping_s = round(drop$seconds, 2), dropping_MBps = round(size / 1e6 / drop$seconds),
    dropping_peak_MB = round(drop$peak_MB))
  unlink(path)
}
res <- do.call(rbind, rows)
print(res, row.names = FALSE)
write_results("bench/stream.md", "cbor_stream_in on CBOR sequences of small records", res,
              c("Each figure from a fresh R process (peak = VmHWM), default page size.",
                "`stream_s`: cbor_stream_in() keeping the whole stream (a data frame of the",
                "records); `unserialize_s`: unserialize() of `serialize(result, NULL, xdr =",
                "FALSE)` in the same process; `at_once_s`: cbor_decode_seq() of the whole",
                "file read into memory (a list of records). `dropping_*`: a handler that",
                "drops every page, for the memory bound of streaming (less work than a full",
                "decode, so not compared with one). The full decodes are not run for 1 GB."),
              load0)
