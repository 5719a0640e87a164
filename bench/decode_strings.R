# cbor_decode() of inputs whose strings repeat (twitter, citm_catalog, a data
# frame of 10^6 rows read from records with the same five keys, 10^5 small
# maps), next to unserialize() of the decoded value, in the same process.
# One round, the two cases of a row interleaved; run alone it writes
# bench/decode_strings.md, and bench/rounds.R alternates rounds between two
# builds:
#
#   R_LIBS=.rlib Rscript bench/decode_strings.R
#   Rscript bench/rounds.R script=bench/decode_strings.R before=LIB after=LIB

source("bench/common.R")
load0 <- machine_load()
fig <- c()
add <- function(name, cb, n) {
  sr <- serialize(cbor_decode(cb), NULL, xdr = FALSE)
  t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr), rounds = n)
  fig[paste0(name, c("_ms", "_vs_unserialize_ratio"))] <<-
    c(t[["decode"]] * 1e3, t[["decode"]] / t[["unserialize"]])
}
for (doc in c("twitter", "citm_catalog"))
  add(doc, read_bytes(file.path(data_dir, paste0(doc, ".cbor"))), 10)
set.seed(1)
n <- scaled(1e6)
# columns in the encoder's (canonical) key order, so that the frame reads back identical
df <- data.frame(id = seq_len(n), ok = runif(n) < 0.5,
                 city = sample(c("Oslo", "Lima", "Kyiv", "Pune"), n, TRUE),
                 name = sample(c("ann", "bob", "cy"), n, TRUE), score = round(runif(n), 3))
cb <- cbor_encode(df)
stopifnot(identical(cbor_decode(cb), df))
add("frame", cb, 3)
add("maps", cbor_encode(lapply(seq_len(scaled(1e5)), function(i) list(a = i, b = "x", c = TRUE))), 5)
report_figures(fig, "bench/decode_strings.md", "Decoding inputs whose strings repeat",
               c("`*_ms` is cbor_decode()'s median time, `*_vs_unserialize_ratio` its time",
                 "over unserialize() of `serialize(x, NULL, xdr = FALSE)` of the decoded",
                 "value (lower is better), the two interleaved in rounds."), load0)
