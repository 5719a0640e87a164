# cbor_decode() next to same-run baselines: unserialize() of the same R
# vector (serialize(xdr = FALSE)) and jsonlite::fromJSON() of its JSON text,
# the cases of a row interleaved. Writes bench/decode.md:
#
#   R_LIBS=.rlib Rscript bench/decode.R
source("bench/common.R")
load0 <- machine_load()

cbor_doubles <- function(x) {
  b <- matrix(writeBin(x, raw(), size = 8, endian = "big"), nrow = 8)
  c(cbor_head(4, length(x)), as.vector(rbind(as.raw(0xfb), b)))
}

# R memory allocated while evaluating expr, in MB (the result and every
# scratch block; R_alloc scratch is R memory too).
alloc_mb <- function(expr) {
  e <- substitute(expr)
  env <- parent.frame()
  as.numeric(bench::bench_memory(eval(e, env))$mem_alloc) / 2^20
}

rows <- list()
add_row <- function(name, cbor, robj) {
  stopifnot(identical(cbor_decode(cbor), robj))
  ser <- serialize(robj, NULL, xdr = FALSE)
  json <- jsonlite::toJSON(robj, digits = NA)
  t <- time_row(decode = cbor_decode(cbor), unserialize = unserialize(ser),
                fromJSON = jsonlite::fromJSON(json), rounds = 3)
  td <- t[["decode"]]; tu <- t[["unserialize"]]; tj <- t[["fromJSON"]]
  rows[[length(rows) + 1L]] <<- data.frame(
    input = name, cbor_MB = round(length(cbor) / 1e6, 1),
    decode_ms = round(td * 1e3, 1), unserialize_ms = round(tu * 1e3, 1),
    fromJSON_ms = round(tj * 1e3, 1),
    vs_unserialize = round(td / tu, 2), fromJSON_speedup = round(tj / td, 1),
    alloc_MB = round(alloc_mb(cbor_decode(cbor))))
}

set.seed(1)
n <- scaled(1e7)
x <- runif(n) * 1e6
add_row(sprintf("%gM doubles", n / 1e6), cbor_doubles(x), x)
ints <- rep_len(0:23, n)
add_row(sprintf("%gM small ints", n / 1e6), c(cbor_head(4, n), as.raw(ints)), ints)

res <- do.call(rbind, rows)
print(res, row.names = FALSE)

# ---- Documents, records and collision checks -------------------------------

rows2 <- list()
add_doc <- function(name, cbor, json, robj) {
  ser <- serialize(robj, NULL, xdr = FALSE)
  t <- time_row(decode = cbor_decode(cbor), unserialize = unserialize(ser),
                fromJSON = jsonlite::fromJSON(json), rounds = 5)
  td <- t[["decode"]]; tu <- t[["unserialize"]]; tj <- t[["fromJSON"]]
  rows2[[length(rows2) + 1L]] <<- data.frame(
    input = name, cbor_MB = round(length(cbor) / 1e6, 2),
    decode_ms = round(td * 1e3, 1), unserialize_ms = round(tu * 1e3, 1),
    fromJSON_ms = round(tj * 1e3, 1), fromJSON_speedup = round(tj / td, 1),
    vs_unserialize = round(td / tu, 2))
}

for (doc in c("twitter", "citm_catalog", "canada")) {
  cbor <- read_bytes(file.path(data_dir, paste0(doc, ".cbor")))
  json <- paste(readLines(file.path(data_dir, paste0(doc, ".json")), warn = FALSE), collapse = "\n")
  add_doc(doc, cbor, json, cbor_decode(cbor))
}

# 1,000,000 records of five fields: {"a": int, "b": double, "c": text, "d": bool, "e": small int}
n <- scaled(1e6)
set.seed(2)
a <- sample.int(1e9, n, TRUE); b <- runif(n); cc <- sample(c("abc", "xyz", "klm", "pqr"), n, TRUE)
dd <- sample(c(TRUE, FALSE), n, TRUE); e <- sample.int(60000, n, TRUE)
be <- function(v, size) matrix(writeBin(as.integer(v), raw(), size = 4, endian = "big"), 4)[(5 - size):4, , drop = FALSE]
rec <- rbind(as.raw(0xa5),
             as.raw(0x61), as.raw(0x61), as.raw(0x1a), be(a, 4),
             as.raw(0x61), as.raw(0x62), as.raw(0xfb), matrix(writeBin(b, raw(), size = 8, endian = "big"), 8),
             as.raw(0x61), as.raw(0x63), as.raw(0x63), matrix(unlist(lapply(cc, charToRaw)), 3),
             as.raw(0x61), as.raw(0x64), as.raw(ifelse(dd, 0xf5, 0xf4)),
             as.raw(0x61), as.raw(0x65), as.raw(0x19), be(e, 2))
cbor <- c(cbor_head(4, n), as.vector(rec))
df <- data.frame(a = a, b = b, c = cc, d = dd, e = e)
stopifnot(isTRUE(all.equal(cbor_decode(cbor), df)))
add_doc(sprintf("%gM records -> data frame", n / 1e6), cbor, jsonlite::toJSON(df, digits = NA), df)

res2 <- do.call(rbind, rows2)
print(res2, row.names = FALSE)

# Maps with n distinct one-element array keys: the collision check hashes,
# sorts and compares, so the time per key should grow like log n.
coll <- do.call(rbind, lapply(scaled(1e4) * c(1, 10, 100), function(n) {
  keys <- rbind(as.raw(0x81), as.raw(0x1a), be(seq_len(n), 4), as.raw(0x00))
  x <- c(cbor_head(5, n), as.vector(keys))
  t <- time_row(decode = cbor_decode(x), rounds = 3)[["decode"]]
  data.frame(keys = format(n, big.mark = ",", scientific = FALSE), decode_ms = round(t * 1e3, 1),
             us_per_key = round(t * 1e6 / n, 3))
}))
print(coll, row.names = FALSE)

write_results("bench/decode.md", "cbor_decode on large arrays, documents and records",
              list("Large arrays" = res, "Documents and records" = res2,
                   "Maps with array keys (collision check)" = coll),
              c("`vs_unserialize` is cbor_decode() time / unserialize() time of",
                "`serialize(x, NULL, xdr = FALSE)` of the decoded object (lower is better);",
                "`fromJSON_speedup` is jsonlite::fromJSON() (default simplification) time /",
                "cbor_decode() time; the cases of a row interleaved in rounds, medians.",
                "`alloc_MB` is the R memory allocated by the decode, result included."),
              load0)
