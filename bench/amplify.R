# Peak memory and time of inputs that used to amplify: each case runs in a
# fresh R process that reads its own peak resident memory (VmHWM, reset just
# before the call through /proc/self/clear_refs) and the memory the result
# keeps (resident memory after gc() with the result alive). Linux only. For
# results too small to show in resident memory, R's own heap is measured as
# well: its peak during the call (gc()'s "max used", result included) against
# the result's size.
#
#   R_LIBS=.rlib Rscript bench/amplify.R            # every case, full size
#   R_LIBS=.rlib Rscript bench/amplify.R 0.1        # every case at a tenth
#
# The last line of each case is a row of the table in bench/amplify.md.

driver_only <- TRUE   # each case calls vexlin:: itself, loading it in the child
source("bench/common.R")

status_bytes <- function(field) {
  s <- readLines("/proc/self/status")
  as.numeric(sub("\\D+(\\d+).*", "\\1", grep(paste0("^", field), s, value = TRUE))) * 1024
}

# The cases: name, the input (a function of the scale) and the call.
cases <- list(
  sparse_records = list(
    what = "20,000 one-key maps, each with its own key (160 KB)",
    input = function(s) {
      n <- round(20000 * s)
      keys <- sprintf("k%05d", seq_len(n))
      c(cbor_head(4, n), unlist(lapply(keys, function(k) c(as.raw(0xa1), cbor_head(3, 6),
                                                         charToRaw(k), as.raw(1)))))
    },
    run = function(x) vexlin::cbor_decode(x)),
  empty_arrays = list(
    what = "20 MB of empty arrays in one array",
    input = function(s) { n <- round(2e7 * s); c(cbor_head(4, n), rep(as.raw(0x80), n)) },
    run = function(x) vexlin::cbor_decode(x)),
  nulls = list(
    what = "an array of 5e7 nulls (50 MB)",
    input = function(s) { n <- round(5e7 * s); c(cbor_head(4, n), rep(as.raw(0xf6), n)) },
    run = function(x) vexlin::cbor_decode(x)),
  annotate_chunks = list(
    what = "cbor_annotate(): indefinite byte string of 5e6 one-byte chunks (10 MB)",
    input = function(s) {
      n <- round(5e6 * s)
      c(as.raw(0x5f), rep(as.raw(c(0x41, 0x07)), n), as.raw(0xff))
    },
    run = function(x) vexlin::cbor_annotate(x)),
  annotate_chunks_all = list(
    what = "the same with max_items = Inf",
    input = function(s) {
      n <- round(5e6 * s)
      c(as.raw(0x5f), rep(as.raw(c(0x41, 0x07)), n), as.raw(0xff))
    },
    run = function(x) vexlin::cbor_annotate(x, max_items = Inf)),
  diagnose_escapes = list(
    what = "cbor_diagnose(): text string of 2^29 bytes 0x01 (notation 6 x 2^29 > 2^31)",
    input = function(s) { n <- round(2^29 * s); c(cbor_head(3, n), rep(as.raw(1), n)) },
    run = function(x) vexlin::cbor_diagnose(x)),
  twitter = list(what = "twitter.cbor", file = "twitter.cbor"),
  citm_catalog = list(what = "citm_catalog.cbor", file = "citm_catalog.cbor"),
  canada = list(what = "canada.cbor", file = "canada.cbor")
)

# Size of a value in MB, shared parts counted once where lobstr is there.
object_mb <- function(x) {
  if (requireNamespace("lobstr", quietly = TRUE)) {
    as.numeric(lobstr::obj_size(x)) / 2^20
  } else {
    as.numeric(utils::object.size(x)) / 2^20
  }
}

run_case <- function(name, scale) {
  case <- cases[[name]]
  x <- if (!is.null(case$file)) {
    path <- file.path(data_dir, case$file)
    readBin(path, "raw", file.size(path))
  } else {
    case$input(scale)
  }
  run <- if (is.null(case$run)) function(x) vexlin::cbor_decode(x) else case$run
  # A first call compiles and loads what the call needs; not counted.
  invisible(tryCatch(run(as.raw(c(0x81, 0x00))), error = identity))
  heap0 <- sum(gc(reset = TRUE)[, 2])
  writeLines("5", "/proc/self/clear_refs")   # resets VmHWM to the current RSS
  base <- status_bytes("VmRSS")
  t <- system.time(res <- tryCatch(run(x), error = function(e) e))[["elapsed"]]
  peak <- status_bytes("VmHWM") - base
  heap_peak <- sum(gc()[, 6]) - heap0        # MB of R's heap, result included
  obj <- if (inherits(res, "error")) 0 else object_mb(res)
  invisible(gc())
  kept <- status_bytes("VmRSS") - base
  failed <- inherits(res, "error")
  outcome <- if (failed) {
    paste("error:", sub(" \\[.*", "", sub(".*: ", "", conditionMessage(res))))
  } else {
    paste0(class(res)[1], " of ", NROW(res))
  }
  rm(res)
  invisible(gc())
  after_rm <- status_bytes("VmRSS") - base
  cat(sprintf("| %s | %g | %.1f | %.2f | %.0f | %.0f | %s | %.1f | %.1f | %s | %.0f | %s |\n",
              name, scale, length(x) / 1e6, t, peak / 1e6, kept / 1e6,
              if (failed || kept < 1e6) "-" else sprintf("%.2f", peak / kept),
              heap_peak, obj, if (failed || obj == 0) "-" else sprintf("%.2f", heap_peak / obj),
              after_rm / 1e6, outcome))
}

args <- commandArgs(TRUE)
if (length(args) >= 2 && args[1] == "--case") {
  run_case(args[2], as.numeric(args[3]))
} else {
  scale <- if (length(args)) as.numeric(args[1]) else 1
  cat("| case | scale | input_MB | time_s | peak_MB | result_MB | peak/result |",
      "heap_peak_MB | object_MB | heap/object | after_rm_MB | outcome |\n")
  cat("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n")
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  for (name in names(cases)) {
    s <- if (is.null(cases[[name]]$file)) scale else 1
    system2(file.path(R.home("bin"), "Rscript"), c(script, "--case", name, s))
  }
}
