# Number runs in both directions, and diagnostic notation of a document of
# floats, each next to R's own serialize(xdr = FALSE) / unserialize() of the
# same object in the same process:
#
#   encode 10^6 doubles and 10^6 integers 0..99 (against serialize)
#   decode the same two vectors, doubles with one in a hundred a 4-byte float,
#   10^6 integers beyond R's integer range and 10^6 doubles with
#   big_integers = "integer64" (against unserialize)
#   cbor_diagnose() and cbor_validate() of canada (against unserialize), and
#   cbor_diagnose() against cbor_validate()
#
# Each figure is the median of interleaved rounds (one call of each side per
# round, so that both meet the same machine); `*_ratio` is ours over R's.
# Prints one line of figures; bench/rounds.R alternates fresh processes
# between two builds:
#
#   R_LIBS=.rlib Rscript bench/numbers.R       (writes bench/numbers.md)
#   Rscript bench/rounds.R script=bench/numbers.R before=LIB after=LIB rounds=5

# Run with glibc keeping freed memory, as bench/small.R does, and with the
# results of up to 32 MB taken from the heap rather than mapped afresh: each
# call of either side otherwise pays for faulting in its whole result (with
# the trim threshold set, glibc no longer raises the mapping threshold by
# itself), and that hides the CPU cost measured here.
source("bench/common.R")
rerun_with_tunables("glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=33554432")
load0 <- machine_load()
set.seed(1)
figures <- c()

# Medians of `rounds` interleaved timings of ours and R's; adds the two times
# in ms and their ratio.
pair <- function(name, ours, base, rounds = 41) {
  t <- eval(bquote(time_row(ours = .(substitute(ours)), base = .(substitute(base)),
                            rounds = .(rounds))), parent.frame())
  figures[paste0(name, c("_ms", "_base_ms", "_ratio"))] <<-
    c(t[["ours"]] * 1e3, t[["base"]] * 1e3, t[["ours"]] / t[["base"]])
}

n <- scaled(1e6)
doubles <- runif(n)
ints <- sample(0:99, n, replace = TRUE)
pair("enc_doubles", cbor_encode(doubles), serialize(doubles, NULL, xdr = FALSE))
pair("enc_ints", cbor_encode(ints), serialize(ints, NULL, xdr = FALSE))

cb <- cbor_encode(doubles)
sr <- serialize(doubles, NULL, xdr = FALSE)
stopifnot(identical(cbor_decode(cb), doubles))
pair("dec_doubles", cbor_decode(cb), unserialize(sr))
cb <- cbor_encode(ints)
sr <- serialize(ints, NULL, xdr = FALSE)
stopifnot(identical(cbor_decode(cb), ints))
pair("dec_ints", cbor_decode(cb), unserialize(sr))

# One in a hundred a double that a single holds exactly: written in 4 bytes.
mixed <- doubles
at <- seq(1, n, by = 100)
mixed[at] <- readBin(writeBin(mixed[at], raw(), size = 4), "double", length(at), size = 4)
cb <- cbor_encode(mixed)
sr <- serialize(mixed, NULL, xdr = FALSE)
stopifnot(identical(cbor_decode(cb), mixed), sum(cb == as.raw(0xFA)) >= length(at))
pair("dec_mixed", cbor_decode(cb), unserialize(sr))

# 64-bit integers beyond R's integer range, as bit64 keeps them.
big <- bit64::as.integer64(sample(c(-1, 1), n, TRUE) * round(runif(n, 3e9, 9e15)))
cb <- cbor_encode(big)
sr <- serialize(big, NULL, xdr = FALSE)
stopifnot(identical(cbor_decode(cb, big_integers = "integer64"), big))
pair("dec_int64", cbor_decode(cb, big_integers = "integer64"), unserialize(sr))
cb <- cbor_encode(doubles)
sr <- serialize(doubles, NULL, xdr = FALSE)
pair("dec_doubles_int64", cbor_decode(cb, big_integers = "integer64"), unserialize(sr))

canada <- read_bytes(file.path(data_dir, "canada.cbor"))
sr <- serialize(cbor_decode(canada), NULL, xdr = FALSE)
pair("diagnose_canada", cbor_diagnose(canada), unserialize(sr), rounds = 15)
pair("validate_canada", cbor_validate(canada), unserialize(sr), rounds = 15)
pair("diagnose_vs_validate_canada", cbor_diagnose(canada), cbor_validate(canada), rounds = 15)

report_figures(figures, "bench/numbers.md", "Number runs and diagnostic notation",
               c("`*_ms` is vexlin's median time, `*_base_ms` that of R's own",
                 "serialize(xdr = FALSE) / unserialize() of the same object (or of",
                 "cbor_validate() for `diagnose_vs_validate`), `*_ratio` the first over the",
                 "second; the two interleaved in rounds. Run with the glibc tunables set in",
                 "the script."), load0)
