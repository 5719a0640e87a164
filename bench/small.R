# Per-call cost of one small record: cbor_decode() against unserialize() and
# cbor_encode() against serialize(xdr = FALSE), in the same process. One
# round; bench/rounds.R alternates rounds between two builds:
#
#   Rscript bench/rounds.R script=bench/small.R before=LIB after=LIB

# serialize(connection = NULL) writes into a 24 KB block that it mallocs and
# frees on every call; in some processes glibc then hands the top of the heap
# back to the system and takes it again each time (two system calls, 4 us
# becoming 20-25 us). The round runs again with that trimming off, so that
# serialize() is measured at its own cost.
source("bench/common.R")
rerun_with_tunables("glibc.malloc.trim_threshold=268435456")
# keys in the encoder's (canonical) order, so that the record reads back identical
rec <- list(id = 12345L, name = "Ada Lovelace", tags = c("math", "engines"),
            score = 97.5, active = TRUE)
cb <- cbor_encode(rec)
sr <- serialize(rec, NULL, xdr = FALSE)
stopifnot(identical(cbor_decode(cb), rec))
m <- bench::mark(cbor_decode(cb), unserialize(sr), cbor_encode(rec),
                 serialize(rec, NULL, xdr = FALSE),
                 min_iterations = 20000, check = FALSE, filter_gc = TRUE,
                 memory = FALSE)
us <- as.numeric(m$median) * 1e6
cat(sprintf("decode_us=%.3f,unserialize_us=%.3f,decode_ratio=%.3f,encode_us=%.3f,serialize_us=%.3f,encode_ratio=%.3f\n",
            us[1], us[2], us[1] / us[2], us[3], us[4], us[3] / us[4]))
