# cbor_stream_in() on large CBOR sequences of small records: throughput next
# to decoding the same bytes at once (cbor_decode_seq), and the peak memory
# of the streaming process. Each measurement runs in a fresh R process so
# that its peak resident set (VmHWM) is its own. Results go to bench/stream.md.
source("bench/common.R")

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
for (mb in c(100, 1000)) {
  path <- tempfile(fileext = ".cbors")
  n <- round(mb * 1e6 / 30)
  make_sequence(path, n)
  size <- file.size(path)
  s <- in_fresh_r(sprintf(
    "elapsed <- system.time(k <- cbor_stream_in('%s', handler = function(page) NULL))[['elapsed']]; stopifnot(k == %d)",
    path, n))
  at_once <- if (mb <= 100) in_fresh_r(sprintf(
    "elapsed <- system.time(v <- cbor_decode_seq(readBin('%s', 'raw', %d)))[['elapsed']]; stopifnot(length(v) == %d)",
    path, size, n)) else list(seconds = NA, peak_MB = NA)
  rows[[length(rows) + 1L]] <- data.frame(
    MB = round(size / 1e6), records = n,
    stream_s = round(s$seconds, 2), stream_MBps = round(size / 1e6 / s$seconds),
    stream_peak_MB = round(s$peak_MB), at_once_s = round(at_once$seconds, 2),
    at_once_peak_MB = round(at_once$peak_MB),
    stream_vs_at_once = round(s$seconds / at_once$seconds, 2))
  unlink(path)
}
res <- do.call(rbind, rows)
print(res, row.names = FALSE)
writeLines(c("# cbor_stream_in on CBOR sequences of small records", "",
             sprintf("Measured %s on %s; each figure from a fresh R process (peak = VmHWM). The stream's handler drops each page; `at_once` reads the whole file and runs cbor_decode_seq() on it (not run for 1 GB). Default page size (1 MiB).",
                     format(Sys.Date()), R.version.string), "",
             md_table(res)),
           "bench/stream.md")
