# cbor_decode() of the benchmark documents and of 10^5 small maps, next to
# unserialize() of the decoded value and yyjsonr reading the same data as
# JSON, in the same process. One round; bench/rounds.R alternates rounds
# between two builds:
#
#   Rscript bench/rounds.R script=bench/decode_docs.R before=LIB after=LIB

source("bench/common.R")
out <- character()
for (doc in c("twitter", "citm_catalog", "canada")) {
  cb <- read_bytes(file.path(data_dir, paste0(doc, ".cbor")))
  json <- paste(readLines(file.path(data_dir, paste0(doc, ".json")), warn = FALSE),
                collapse = "\n")
  sr <- serialize(cbor_decode(cb), NULL, xdr = FALSE)
  td <- median_time(cbor_decode(cb), 10)
  tu <- median_time(unserialize(sr), 10)
  ty <- median_time(yyjsonr::read_json_str(json), 10)
  out <- c(out, sprintf(paste0("%s_ms=%.2f,%s_unserialize_ms=%.2f,%s_yyjsonr_ms=%.2f,",
                               "%s_vs_unserialize_ratio=%.2f,%s_vs_yyjsonr_ratio=%.2f"),
                        doc, td * 1e3, doc, tu * 1e3, doc, ty * 1e3, doc, td / tu, doc, td / ty))
}
maps <- lapply(seq_len(1e5), function(i) list(a = i, b = "x", c = TRUE))
cb <- cbor_encode(maps)
sr <- serialize(cbor_decode(cb), NULL, xdr = FALSE)
td <- median_time(cbor_decode(cb), 5)
tu <- median_time(unserialize(sr), 5)
out <- c(out, sprintf("maps_ms=%.2f,maps_unserialize_ms=%.2f,maps_vs_unserialize_ratio=%.2f",
                      td * 1e3, tu * 1e3, td / tu))
cat(paste(out, collapse = ","), "\n")
