# Speed and peak memory of cbor_encode() next to same-run baselines:
# jsonlite::toJSON() on the same value, and serialize(x, NULL, xdr = FALSE)
# (R's native binary form, close to a memory copy), the three interleaved in
# rounds. Writes bench/encode.md; run from the repository root with the
# package installed:
#   R_LIBS=.rlib Rscript bench/encode.R
source("bench/common.R")
load0 <- machine_load()

# The inputs, built the same way in every process.
make_input <- function(name) {
  set.seed(1)
  switch(name,
    frame = {
      n <- scaled(1e6)
      data.frame(
        id = seq_len(n),
        value = round(rnorm(n), 3),
        name = sprintf("item-%d", sample.int(1e5, n, replace = TRUE)),
        flag = sample(c(TRUE, FALSE, NA), n, replace = TRUE),
        day = as.Date("2000-01-01") + sample.int(10000L, n, replace = TRUE)
      )
    },
    doubles = runif(scaled(1e7)) * 1000,
    records = lapply(seq_len(scaled(1e5)), function(i) {
      list(id = i, name = paste0("user", i), score = i / 7, active = i %% 2L == 0L)
    })
  )
}

run_method <- function(method, x, typed) {
  switch(method,
    cbor = cbor_encode(x, typed_arrays = typed),
    json = jsonlite::toJSON(x),
    serialize = serialize(x, NULL, xdr = FALSE)
  )
}

# Peak memory is measured in a fresh process per input and method, with
# large blocks mapped and unmapped one by one (glibc's mmap threshold
# lowered), so that the resident size follows live memory. The result is the
# kernel's high-water mark above the resident size before the call, in MB:
# the output included.
peak_job <- Sys.getenv("VEXLIN_BENCH_PEAK")
if (nzchar(peak_job)) {
  job <- strsplit(peak_job, ":", fixed = TRUE)[[1]]
  x <- make_input(job[1])
  status <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  invisible(gc())
  cat("5", file = "/proc/self/clear_refs")
  before <- status("VmRSS")
  out <- run_method(job[2], x, job[3] == "typed")
  cat(round(status("VmHWM") - before), "\n")
  quit(save = "no")
}

peak_mb <- function(input, method, typed) {
  if (!file.exists("/proc/self/clear_refs")) return(NA_real_)
  rscript <- file.path(R.home("bin"), "Rscript")
  job <- paste(input, method, if (typed) "typed" else "plain", sep = ":")
  out <- system2(rscript, "bench/encode.R", stdout = TRUE,
                 env = c(paste0("VEXLIN_BENCH_SCALE=", bench_scale), paste0("VEXLIN_BENCH_PEAK=", job), "MALLOC_MMAP_THRESHOLD_=65536",
                         paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  as.numeric(utils::tail(out, 1))
}

rows <- list()
add_row <- function(label, input, x, typed = FALSE) {
  size <- length(cbor_encode(x, typed_arrays = typed))
  t <- time_row(cbor = cbor_encode(x, typed_arrays = typed), json = jsonlite::toJSON(x),
                serialize = serialize(x, NULL, xdr = FALSE), rounds = 3)
  t_cbor <- t[["cbor"]]; t_json <- t[["json"]]; t_ser <- t[["serialize"]]
  rows[[length(rows) + 1L]] <<- data.frame(
    input = label,
    typed_arrays = typed,
    cbor_MB = round(size / 1e6, 1),
    encode_ms = round(t_cbor * 1e3),
    toJSON_ms = round(t_json * 1e3),
    serialize_ms = round(t_ser * 1e3),
    vs_toJSON = round(t_json / t_cbor, 1),
    vs_serialize = round(t_ser / t_cbor, 2),
    encode_peak_MB = peak_mb(input, "cbor", typed),
    toJSON_peak_MB = peak_mb(input, "json", typed),
    serialize_peak_MB = peak_mb(input, "serialize", typed)
  )
  cat(label, "done\n")
}

x <- make_input("frame")
add_row("data frame, 1M rows x 5 columns", "frame", x)
x <- make_input("doubles")
add_row("double vector, 10M", "doubles", x)
add_row("double vector, 10M", "doubles", x, typed = TRUE)
x <- make_input("records")
add_row("list of 100k small named lists", "records", x)
rm(x)

res <- do.call(rbind, rows)
print(res)

write_results("bench/encode.md", "cbor_encode() benchmark", res,
              c("Median times over 3 rounds in one R session, each round running",
                "cbor_encode(), `jsonlite::toJSON(x)` with its defaults and",
                "`serialize(x, NULL, xdr = FALSE)` once each, interleaved. `vs_toJSON` and",
                "`vs_serialize` are the baseline's time divided by cbor_encode()'s (above",
                "1: cbor_encode() is faster). Peak memory: the resident-set high-water mark",
                "above the level before the call, in MB, output included, each measured once",
                "in a fresh process with large blocks mapped one by one",
                sprintf("(`MALLOC_MMAP_THRESHOLD_`). jsonlite %s.", packageVersion("jsonlite"))),
              load0)
