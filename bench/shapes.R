# A numeric table of 10^6 rows and five double columns, written and read in
# each data frame layout, next to same-run baselines: serialize(xdr = FALSE)
# and unserialize() of the same frame, and yyjsonr's JSON writer and reader
# of the same frame (an array of row objects, full precision), all cases
# interleaved. Writes bench/shapes.md:
#
#   R_LIBS=.rlib Rscript bench/shapes.R
source("bench/common.R")
load0 <- machine_load()

set.seed(1)
n <- scaled(1e6)
df <- data.frame(a = runif(n), b = rnorm(n), c = runif(n) * 1e6, d = rexp(n), e = rnorm(n, 100))

typed <- cbor_encode(df, dataframe = "columns", typed_arrays = TRUE)
columns <- cbor_encode(df, dataframe = "columns")
rows <- cbor_encode(df)
ser <- serialize(df, NULL, xdr = FALSE)
json <- yyjsonr::write_json_str(df)
stopifnot(identical(cbor_decode(typed, data_frames = "columns"), df),
          identical(cbor_decode(columns, data_frames = "columns"), df),
          identical(cbor_decode(rows), df),
          identical(unserialize(ser), df),
          identical(yyjsonr::read_json_str(json), df))

rounds <- 15
med <- time_row(
  enc_typed = cbor_encode(df, dataframe = "columns", typed_arrays = TRUE),
  serialize = serialize(df, NULL, xdr = FALSE),
  dec_typed = cbor_decode(typed, data_frames = "columns"),
  unserialize = unserialize(ser),
  enc_columns = cbor_encode(df, dataframe = "columns"),
  dec_columns = cbor_decode(columns, data_frames = "columns"),
  enc_rows = cbor_encode(df),
  dec_rows = cbor_decode(rows),
  yyjson_write = yyjsonr::write_json_str(df),
  yyjson_read = yyjsonr::read_json_str(json),
  rounds = rounds)
low <- apply(attr(med, "times"), 2, min) * 1e3
med <- med * 1e3

row <- function(what, case, base, bytes) {
  data.frame(what = what, MB = round(bytes / 1e6, 1), ms = round(med[[case]], 1),
             baseline = base, baseline_ms = round(med[[base]], 1),
             ratio = round(med[[case]] / med[[base]], 2),
             ratio_of_minima = round(low[[case]] / low[[base]], 2))
}
res <- rbind(
  row("encode, columns + typed arrays", "enc_typed", "serialize", length(typed)),
  row("decode, columns + typed arrays", "dec_typed", "unserialize", length(typed)),
  row("encode, columns", "enc_columns", "serialize", length(columns)),
  row("decode, columns", "dec_columns", "unserialize", length(columns)),
  row("encode, rows", "enc_rows", "yyjson_write", length(rows)),
  row("decode, rows", "dec_rows", "yyjson_read", length(rows)),
  row("decode, columns", "dec_columns", "yyjson_read", length(columns))
)
print(res, row.names = FALSE)
write_results("bench/shapes.md", "Data frames by layout", res,
              c(sprintf("yyjsonr %s. A data frame of 10^6 rows and five double columns. Each of %d rounds runs every case once after `gc()`; `ms` and `baseline_ms` are medians over the rounds, `ratio` = ms / baseline_ms (lower is better), `ratio_of_minima` the same for the fastest round. Baselines: `serialize(df, NULL, xdr = FALSE)`, `unserialize()` of its bytes, and yyjsonr's `write_json_str(df)` / `read_json_str()` of the same frame as a JSON array of row objects (%.0f MB). `MB` is the size of the CBOR.",
                        packageVersion("yyjsonr"), rounds, nchar(json, type = "bytes") / 1e6),
                "",
                "On a shared machine these times move from run to run with the cost of fresh memory pages, which both sides of the first two rows pay alike; compare the ratios of one run rather than times across runs."),
              load0)
