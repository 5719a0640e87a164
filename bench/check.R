# Throughput of cbor_validate() next to a same-run baseline: unserialize() of
# the same R object (the decoded document, or the object the bytes encode)
# serialized with serialize(xdr = FALSE), the two interleaved. Writes
# bench/check.md and prints one line `name_ms=...,name_ratio=...` (ratio:
# unserialize() time / cbor_validate() time, higher is better) for
# bench/rounds.R, which alternates rounds between two builds:
#
#   R_LIBS=.rlib Rscript bench/check.R
#   Rscript bench/rounds.R script=bench/check.R before=LIB after=LIB rounds=5
source("bench/common.R")
load0 <- machine_load()

rows <- list()
line <- character()
add_row <- function(name, cbor, robj, id) {
  ser <- serialize(robj, NULL, xdr = FALSE)
  t <- time_row(validate = cbor_validate(cbor), unserialize = unserialize(ser), rounds = 7)
  tv <- t[["validate"]]
  tu <- t[["unserialize"]]
  rows[[length(rows) + 1L]] <<- data.frame(
    input = name, cbor_MB = round(length(cbor) / 1e6, 2),
    validate_MBps = round(mbps(length(cbor), tv)),
    validate_ms = round(tv * 1e3, 2), unserialize_ms = round(tu * 1e3, 2),
    ratio = round(tu / tv, 2))
  line <<- c(line, sprintf("%s_ms=%.3f,%s_ratio=%.3f", id, tv * 1e3, id, tu / tv))
}

for (doc in c("twitter", "citm_catalog", "canada")) {
  cbor <- read_bytes(file.path(data_dir, paste0(doc, ".cbor")))
  add_row(doc, cbor, cbor_decode(cbor), doc)
}
rm(cbor); invisible(gc())

# 100 MB: an array of 100,000,000 small integers, one byte each.
n <- scaled(1e8)
ints <- rep_len(0:23, n)
cbor <- c(cbor_head(4, n), as.raw(ints))
add_row(sprintf("%gM small ints", n / 1e6), cbor, ints, "ints")
rm(cbor, ints); invisible(gc())

# Maps, for the duplicate-key check: 1,000,000 distinct integer keys ...
k <- scaled(1e6)
keys <- sample.int(k) - 1
body <- cbor_uints(as.vector(rbind(keys, 0)))
cbor <- c(cbor_head(5, k), body)
add_row("map, 1M int keys", cbor, setNames(as.list(integer(k)), keys), "int_keys")

# ... 200,000 distinct text keys ...
k <- scaled(2e5)
txt <- sprintf("key%06d", sample.int(k))
enc <- lapply(txt, function(s) c(cbor_head(3, nchar(s)), charToRaw(s), as.raw(0)))
cbor <- c(cbor_head(5, k), unlist(enc))
add_row("map, 200k text keys", cbor, setNames(as.list(integer(k)), txt), "text_keys")

# ... 200,000 text keys of 1 to 6 characters in canonical order (shorter
# first) and in the order of their bytes: both arrive sorted ...
txt <- as.character(seq_len(k))
for (ord in c("canonical", "bytes")) {
  if (ord == "bytes") txt <- txt[order(txt, method = "radix")]
  enc <- lapply(txt, function(s) c(cbor_head(3, nchar(s)), charToRaw(s), as.raw(0)))
  cbor <- c(cbor_head(5, k), unlist(enc))
  add_row(sprintf("map, 200k keys, %s order", ord), cbor, setNames(as.list(integer(k)), txt),
          paste0(ord, "_order"))
}

# ... and an array of 100,000 small maps {"a": i, "b": i, "c": i}.
k <- scaled(1e5)
one <- c(cbor_head(5, 3), as.raw(c(0x61, 0x61, 0x01, 0x61, 0x62, 0x02, 0x61, 0x63, 0x03)))
cbor <- c(cbor_head(4, k), rep(one, k))
add_row("100k small maps", cbor, rep(list(list(a = 1L, b = 2L, c = 3L)), k), "small_maps")

res <- do.call(rbind, rows)
print(res, row.names = FALSE)
write_results("bench/check.md", "cbor_validate throughput", res,
              c("`ratio` is unserialize() time / cbor_validate() time (higher is better),",
                "the baseline unserializing `serialize(x, NULL, xdr = FALSE)` of the same",
                "object; each row's two cases interleaved over 7 rounds, medians."),
              load0)
cat(paste(line, collapse = ","), "\n")
