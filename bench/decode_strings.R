# cbor_decode() of inputs whose strings repeat (twitter, citm_catalog, a data
# frame of 10^6 rows read from records with the same five keys, 10^5 small
# maps), next to unserialize() of the decoded value, in the same process.
# One round; bench/rounds.R alternates rounds between two builds:
#
#   Rscript bench/rounds.R script=bench/decode_strings.R before=LIB after=LIB

source("bench/common.R")
out <- character()
add <- function(name, cb, n) {
  sr <- serialize(cbor_decode(cb), NULL, xdr = FALSE)
  td <- median_time(cbor_decode(cb), n)
  tu <- median_time(unserialize(sr), n)
  out <<- c(out, sprintf("%s_ms=%.2f,%s_vs_unserialize_ratio=%.2f", name, td * 1e3, name, td / tu))
}
for (doc in c("twitter", "citm_catalog"))
  add(doc, read_bytes(file.path(data_dir, paste0(doc, ".cbor"))), 10)
set.seed(1)
n <- 1e6
# columns in the encoder's (canonical) key order, so that the frame reads back identical
df <- data.frame(id = seq_len(n), ok = runif(n) < 0.5,
                 city = sample(c("Oslo", "Lima", "Kyiv", "Pune"), n, TRUE),
                 name = sample(c("ann", "bob", "cy"), n, TRUE), score = round(runif(n), 3))
cb <- cbor_encode(df)
stopifnot(identical(cbor_decode(cb), df))
add("frame", cb, 3)
add("maps", cbor_encode(lapply(seq_len(1e5), function(i) list(a = i, b = "x", c = TRUE))), 5)
cat(paste(out, collapse = ","), "\n")
