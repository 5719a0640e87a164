# cbor_decode() of the benchmark documents and of 10^5 small maps, next to
# unserialize() of the decoded value (serialize(xdr = FALSE)) and yyjsonr
# reading the same data as JSON, in the same process, the cases of a row
# interleaved. One round; run alone it writes bench/decode_docs.md, and
# bench/rounds.R alternates rounds between two builds:
#
#   R_LIBS=.rlib Rscript bench/decode_docs.R
#   Rscript bench/rounds.R script=bench/decode_docs.R before=LIB after=LIB

source("bench/common.R")
load0 <- machine_load()
fig <- c()
for (doc in c("twitter", "citm_catalog", "canada")) {
  cb <- read_bytes(file.path(data_dir, paste0(doc, ".cbor")))
  json <- paste(readLines(file.path(data_dir, paste0(doc, ".json")), warn = FALSE),
                collapse = "\n")
  sr <- serialize(cbor_decode(cb), NULL, xdr = FALSE)
  t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr),
                yyjsonr = yyjsonr::read_json_str(json), rounds = 10)
  fig[paste0(doc, c("_ms", "_unserialize_ms", "_yyjsonr_ms", "_vs_unserialize_ratio",
                    "_vs_yyjsonr_ratio"))] <-
    c(t * 1e3, t[["decode"]] / t[["unserialize"]], t[["decode"]] / t[["yyjsonr"]])
}
maps <- lapply(seq_len(scaled(1e5)), function(i) list(a = i, b = "x", c = TRUE))
cb <- cbor_encode(maps)
sr <- serialize(cbor_decode(cb), NULL, xdr = FALSE)
t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr), rounds = 5)
fig[c("maps_ms", "maps_unserialize_ms", "maps_vs_unserialize_ratio")] <-
  c(t * 1e3, t[["decode"]] / t[["unserialize"]])
report_figures(fig, "bench/decode_docs.md", "Decoding documents and small maps",
               c("`*_ms` are median times of cbor_decode(), of unserialize() of",
                 "`serialize(x, NULL, xdr = FALSE)` of the decoded value and of",
                 "yyjsonr::read_json_str() of the same document as JSON, interleaved in",
                 "rounds; `*_vs_*_ratio` is cbor_decode()'s time over the baseline's (lower",
                 "is better). `maps`: 10^5 maps {a: i, b: \"x\", c: true}."), load0)
