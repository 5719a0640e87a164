# Every row of the performance goals in one process: decode and encode
# against unserialize()/serialize(xdr = FALSE) of the same R object, yyjsonr
# reading the same data as JSON, validation against unserialize(), and
# cbor_diagnose() against validation. The cases of a row are interleaved
# (bench/common.R's time_row()). Prints one line of `*_ratio` figures and,
# run alone, writes them to bench/goals.md; bench/rounds.R alternates rounds
# between two builds:
#
#   R_LIBS=.rlib Rscript bench/goals.R
#   Rscript bench/rounds.R script=bench/goals.R before=LIB after=LIB rounds=5

source("bench/common.R")
load0 <- machine_load()
set.seed(1)
ratio <- c()
add <- function(name, num, den) ratio[[paste0(name, "_ratio")]] <<- num / den

for (doc in c("twitter", "citm_catalog", "canada")) {
  cb <- read_bytes(file.path(data_dir, paste0(doc, ".cbor")))
  json <- paste(readLines(file.path(data_dir, paste0(doc, ".json")), warn = FALSE), collapse = "\n")
  x <- cbor_decode(cb)
  sr <- serialize(x, NULL, xdr = FALSE)
  t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr),
                yyjsonr = yyjsonr::read_json_str(json), encode = cbor_encode(x),
                serialize = serialize(x, NULL, xdr = FALSE), validate = cbor_validate(cb),
                rounds = 20)
  add(paste0(doc, "_dec_unser"), t[["decode"]], t[["unserialize"]])
  add(paste0(doc, "_dec_yyjson"), t[["decode"]], t[["yyjsonr"]])
  add(paste0(doc, "_enc_ser"), t[["encode"]], t[["serialize"]])
  add(paste0(doc, "_unser_validate"), t[["unserialize"]], t[["validate"]])
  if (doc == "canada") {
    t <- time_row(diagnose = cbor_diagnose(cb), validate = cbor_validate(cb), rounds = 5)
    add("canada_diagnose_validate", t[["diagnose"]], t[["validate"]])
  }
}

n <- scaled(1e6)
vectors <- list(doubles = runif(n), small_ints = sample(0:99, n, replace = TRUE))
for (nm in names(vectors)) {
  x <- vectors[[nm]]
  cb <- cbor_encode(x)
  sr <- serialize(x, NULL, xdr = FALSE)
  t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr), encode = cbor_encode(x),
                serialize = serialize(x, NULL, xdr = FALSE), rounds = 10)
  add(paste0(nm, "_dec_unser"), t[["decode"]], t[["unserialize"]])
  add(paste0(nm, "_enc_ser"), t[["encode"]], t[["serialize"]])
}
x <- vectors$doubles
cb <- cbor_encode(x, typed_arrays = TRUE)
sr <- serialize(x, NULL, xdr = FALSE)
t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr), rounds = 10)
add("typed_doubles_dec_unser", t[["decode"]], t[["unserialize"]])

df <- data.frame(id = seq_len(n), score = round(runif(n) * 100, 2),
                 name = sample(c("alpha", "beta", "gamma", "delta"), n, TRUE),
                 ok = sample(c(TRUE, FALSE), n, TRUE),
                 day = as.Date("2020-01-01") + sample.int(1000, n, TRUE))
cb <- cbor_encode(df)
json <- yyjsonr::write_json_str(df)
stopifnot(is.data.frame(cbor_decode(cb)))
sr <- serialize(df, NULL, xdr = FALSE)
t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr),
              yyjsonr = yyjsonr::read_json_str(json), encode = cbor_encode(df),
              serialize = serialize(df, NULL, xdr = FALSE), rounds = 5)
add("frame_dec_unser", t[["decode"]], t[["unserialize"]])
add("frame_dec_yyjson", t[["decode"]], t[["yyjsonr"]])
add("frame_enc_ser", t[["encode"]], t[["serialize"]])

maps <- lapply(seq_len(scaled(1e5)), function(i) list(a = i, b = "x", c = TRUE))
cb <- cbor_encode(maps)
x <- cbor_decode(cb)
sr <- serialize(x, NULL, xdr = FALSE)
t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr), encode = cbor_encode(maps),
              serialize = serialize(maps, NULL, xdr = FALSE), rounds = 5)
add("maps_dec_unser", t[["decode"]], t[["unserialize"]])
add("maps_enc_ser", t[["encode"]], t[["serialize"]])

rec <- list(id = 17L, name = "sensor-4", tags = c("a", "b"), score = 0.75, active = TRUE)
cb <- cbor_encode(rec)
sr <- serialize(rec, NULL, xdr = FALSE)
t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr), encode = cbor_encode(rec),
              serialize = serialize(rec, NULL, xdr = FALSE), rounds = 20)
add("record_dec_unser", t[["decode"]], t[["unserialize"]])
add("record_enc_ser", t[["encode"]], t[["serialize"]])

report_figures(unlist(ratio), "bench/goals.md", "Performance goals: ratios against same-run baselines",
               c("Each `*_ratio` is the time of the vexlin call over its baseline's time in",
                 "the same process, the cases of a row interleaved in rounds (medians):",
                 "`dec_unser` cbor_decode() / unserialize() of `serialize(x, NULL, xdr = FALSE)`",
                 "of the decoded value, `dec_yyjson` cbor_decode() / yyjsonr::read_json_str() of",
                 "the same data as JSON, `enc_ser` cbor_encode() / serialize(xdr = FALSE),",
                 "`unser_validate` unserialize() / cbor_validate() (higher is better),",
                 "`diagnose_validate` cbor_diagnose() / cbor_validate(). Lower is better",
                 "elsewhere."),
               load0)
