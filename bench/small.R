# Per-call cost of one small record: cbor_decode() against unserialize() and
# cbor_encode() against serialize(xdr = FALSE), in the same process, the four
# interleaved (each timed over a batch of calls). One round; run alone it
# writes bench/small.md, and bench/rounds.R alternates rounds between two
# builds:
#
#   R_LIBS=.rlib Rscript bench/small.R
#   Rscript bench/rounds.R script=bench/small.R before=LIB after=LIB

# serialize(connection = NULL) writes into a 24 KB block that it mallocs and
# frees on every call; in some processes glibc then hands the top of the heap
# back to the system and takes it again each time (two system calls, 4 us
# becoming 20-25 us). The round runs again with that trimming off, so that
# serialize() is measured at its own cost.
source("bench/common.R")
rerun_with_tunables("glibc.malloc.trim_threshold=268435456")
load0 <- machine_load()
# keys in the encoder's (canonical) order, so that the record reads back identical
rec <- list(id = 12345L, name = "Ada Lovelace", tags = c("math", "engines"),
            score = 97.5, active = TRUE)
cb <- cbor_encode(rec)
sr <- serialize(rec, NULL, xdr = FALSE)
stopifnot(identical(cbor_decode(cb), rec))
# What the gap is made of: R's own matching of the arguments (a function
# with the formals of cbor_decode() or cbor_encode() and an empty body), and
# the native routine called with the packed defaults directly.
ns <- asNamespace("vexlin")
formals_only <- function(f) {
  body(f) <- NULL
  compiler::cmpfun(f)
}
decode_formals <- formals_only(cbor_decode)
encode_formals <- formals_only(cbor_encode)
dd <- ns$decode_defaults
ed <- ns$encode_defaults
here <- environment()
t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr), encode = cbor_encode(rec),
              serialize = serialize(rec, NULL, xdr = FALSE),
              decode_formals = decode_formals(cb), encode_formals = encode_formals(rec),
              decode_native = .Call(ns$vexlin_decode, cb, dd$options, dd$limits,
                                    ns$decode_fast_context, NULL),
              encode_native = .Call(ns$vexlin_encode, rec, ed$packed, ns$encode_fast_context,
                                    here),
              rounds = 31, batch = 0.02)
us <- t * 1e6
report_figures(c(decode_us = us[["decode"]], unserialize_us = us[["unserialize"]],
                 decode_ratio = us[["decode"]] / us[["unserialize"]],
                 encode_us = us[["encode"]], serialize_us = us[["serialize"]],
                 encode_ratio = us[["encode"]] / us[["serialize"]],
                 decode_formals_us = us[["decode_formals"]],
                 decode_native_us = us[["decode_native"]],
                 encode_formals_us = us[["encode_formals"]],
                 encode_native_us = us[["encode_native"]]),
               "bench/small.md", "One small record, per call",
               c("A five-field record (`list(id, name, tags, score, active)`), median",
                 "microseconds per call over 31 interleaved rounds, each timing a batch of",
                 "calls lasting about 20 ms; baselines `unserialize()` and",
                 "`serialize(rec, NULL, xdr = FALSE)` of the same record. Run with glibc's",
                 "trim threshold raised (see the script). `*_formals_us`: an empty function",
                 "with the formals of `cbor_decode()` or `cbor_encode()` (R's own cost of",
                 "matching them); `*_native_us`: the routine alone with the packed defaults."),
               load0)
