# Every row of the performance goals in one process: decode and encode
# against unserialize()/serialize(xdr = FALSE) of the same R object, yyjsonr
# reading the same data as JSON, validation against unserialize(), and
# cbor_diagnose() against validation. Prints one line of `*_ratio` figures;
# bench/rounds.R alternates rounds between two builds:
#
#   Rscript bench/rounds.R script=bench/issue16.R before=LIB after=LIB rounds=5

source("bench/common.R")
set.seed(1)
ratio <- character()
add <- function(name, num, den) ratio <<- c(ratio, sprintf("%s_ratio=%.3f", name, num / den))
# Median seconds without the iterations that ran a garbage collection, after
# a collection: a large result's time otherwise depends mostly on whether R's
# heap happens to be near its collection trigger (unserialize() of 10^6
# integers takes 0.3 ms or 15 ms by that alone).
t_of <- function(expr, n) {
  e <- substitute(expr)
  env <- parent.frame()
  invisible(gc())
  m <- bench::mark(eval(e, env), min_iterations = n, check = FALSE, filter_gc = TRUE,
                   memory = FALSE)
  as.numeric(m$median)
}

for (doc in c("twitter", "citm_catalog", "canada")) {
  cb <- read_bytes(file.path(data_dir, paste0(doc, ".cbor")))
  json <- paste(readLines(file.path(data_dir, paste0(doc, ".json")), warn = FALSE), collapse = "\n")
  x <- cbor_decode(cb)
  sr <- serialize(x, NULL, xdr = FALSE)
  td <- t_of(cbor_decode(cb), 20)
  tu <- t_of(unserialize(sr), 20)
  add(paste0(doc, "_dec_unser"), td, tu)
  add(paste0(doc, "_dec_yyjson"), td, t_of(yyjsonr::read_json_str(json), 20))
  add(paste0(doc, "_enc_ser"), t_of(cbor_encode(x), 20), t_of(serialize(x, NULL, xdr = FALSE), 20))
  add(paste0(doc, "_unser_validate"), tu, t_of(cbor_validate(cb), 20))
  if (doc == "canada")
    add("canada_diagnose_validate", t_of(cbor_diagnose(cb), 5), t_of(cbor_validate(cb), 20))
}

vectors <- list(doubles = runif(1e6), small_ints = sample(0:99, 1e6, replace = TRUE))
for (nm in names(vectors)) {
  x <- vectors[[nm]]
  cb <- cbor_encode(x)
  sr <- serialize(x, NULL, xdr = FALSE)
  add(paste0(nm, "_dec_unser"), t_of(cbor_decode(cb), 10), t_of(unserialize(sr), 10))
  add(paste0(nm, "_enc_ser"), t_of(cbor_encode(x), 10), t_of(serialize(x, NULL, xdr = FALSE), 10))
}
x <- vectors$doubles
cb <- cbor_encode(x, typed_arrays = TRUE)
sr <- serialize(x, NULL, xdr = FALSE)
add("typed_doubles_dec_unser", t_of(cbor_decode(cb), 10), t_of(unserialize(sr), 10))

n <- 1e6
df <- data.frame(id = seq_len(n), score = round(runif(n) * 100, 2),
                 name = sample(c("alpha", "beta", "gamma", "delta"), n, TRUE),
                 ok = sample(c(TRUE, FALSE), n, TRUE),
                 day = as.Date("2020-01-01") + sample.int(1000, n, TRUE))
cb <- cbor_encode(df)
json <- yyjsonr::write_json_str(df)
stopifnot(is.data.frame(cbor_decode(cb)))
sr <- serialize(df, NULL, xdr = FALSE)
td <- t_of(cbor_decode(cb), 3)
add("frame_dec_unser", td, t_of(unserialize(sr), 3))
add("frame_dec_yyjson", td, t_of(yyjsonr::read_json_str(json), 3))
add("frame_enc_ser", t_of(cbor_encode(df), 3), t_of(serialize(df, NULL, xdr = FALSE), 3))

maps <- lapply(seq_len(1e5), function(i) list(a = i, b = "x", c = TRUE))
cb <- cbor_encode(maps)
x <- cbor_decode(cb)
add("maps_dec_unser", t_of(cbor_decode(cb), 5), t_of(unserialize(serialize(x, NULL, xdr = FALSE)), 5))
add("maps_enc_ser", t_of(cbor_encode(maps), 5), t_of(serialize(maps, NULL, xdr = FALSE), 5))

rec <- list(id = 17L, name = "sensor-4", tags = c("a", "b"), score = 0.75, active = TRUE)
cb <- cbor_encode(rec)
sr <- serialize(rec, NULL, xdr = FALSE)
m <- bench::mark(cbor_decode(cb), unserialize(sr), cbor_encode(rec), serialize(rec, NULL, xdr = FALSE),
                 min_iterations = 20000, check = FALSE, filter_gc = TRUE, memory = FALSE)
us <- as.numeric(m$median)
add("record_dec_unser", us[1], us[2])
add("record_enc_ser", us[3], us[4])
cat(paste(ratio, collapse = ","), "\n")
