# cbor_stream_in() of a sequence file of records against readRDS() of the
# same data frame saved uncompressed, for two builds of the package, side by
# side in one run:
#
#   Rscript bench/stream_in.R before=LIB after=LIB [rows=1e6] [rounds=5] [fresh=5] [out=FILE]
#
# The frame has five columns: integers, doubles, texts (drawn from 10^4
# words), logicals and dates (tag 1004). Warm: in one process per build (glibc
# keeping freed memory), the two reads alternate for `rounds` rounds and the
# ratio of their medians is taken. Fresh: each read in a new Rscript (after the package is loaded), the
# builds and readRDS() interleaved round by round; the ratio is the medians'.
# Peak: the process's VmHWM during the fresh read, less its VmRSS before the
# read, over the size of the result (object.size).
driver_only <- TRUE
source("bench/common.R")
load0 <- machine_load()

opt <- bench_opt
libs <- c(before = opt("before", ""), after = opt("after", ""))
libs <- libs[nzchar(libs)]
rows <- as.numeric(opt("rows", "1e6"))
rounds <- as.integer(opt("rounds", "5"))
fresh <- as.integer(opt("fresh", "5"))
rscript <- file.path(R.home("bin"), "Rscript")

# The warm rounds run with glibc told to keep freed memory, so that page
# faults do not hide the CPU cost; the fresh runs with its defaults.
keep_freed <- "glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=33554432"

# Runs `code` in a new Rscript with the package of library `lib`; returns the
# numbers of its last line of output.
child <- function(lib, code, tunables = FALSE) {
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressPackageStartupMessages(library(vexlin))", code), script)
  out <- system2(rscript, script, stdout = TRUE,
                 env = c(paste0("R_LIBS=", lib), if (tunables) paste0("GLIBC_TUNABLES=", keep_freed)))
  unlink(script)
  as.numeric(strsplit(trimws(tail(out, 1L)), " +")[[1L]])
}

dir <- tempfile("stream_in")
dir.create(dir)
seq_path <- file.path(dir, "frame.cbors")
rds_path <- file.path(dir, "frame.rds")
child(libs[[length(libs)]], sprintf(paste(
  "set.seed(1); n <- %.0f; words <- vapply(1:10000, function(i) paste(sample(letters, 8), collapse = ''), '')",
  "df <- data.frame(id = seq_len(n), x = runif(n), s = sample(words, n, TRUE),",
  "                 flag = runif(n) < 0.5, day = as.Date('2020-01-01') + sample(0:999, n, TRUE))",
  "cbor_stream_out(df, '%s', verbose = FALSE); saveRDS(df, '%s', compress = FALSE)",
  "cat(nrow(df), '\\n')", sep = "\n"), rows, seq_path, rds_path))

file_mb <- c(cbor = file.size(seq_path), rds = file.size(rds_path)) / 1e6

read_stream <- sprintf("cbor_stream_in('%s', verbose = FALSE)", seq_path)
read_rds <- sprintf("readRDS('%s')", rds_path)
rss_lines <- c("rss <- function(f) as.numeric(gsub('[^0-9]', '', grep(paste0('^', f), readLines('/proc/self/status'), value = TRUE))) / 1024",
               "invisible(gc()); base <- rss('VmRSS')")

# Warm: both reads in one process, alternating.
warm <- lapply(names(libs), function(b) child(libs[[b]], c(
  sprintf("t <- matrix(NA, %d, 2)", rounds),
  sprintf("for (r in seq_len(%d)) {", rounds),
  "  o <- if (r %% 2) 1:2 else 2:1",
  "  for (k in o) { invisible(gc()); t[r, k] <- system.time(v <- if (k == 1)",
  sprintf("    %s else %s)[['elapsed']]; rm(v) }", read_stream, read_rds),
  "}",
  "m <- apply(t, 2, median); cat(m, '\\n')"), tunables = TRUE))
names(warm) <- names(libs)

# Fresh: one read per process.
fresh_code <- function(read) c(rss_lines, sprintf("e <- system.time(v <- %s)[['elapsed']]", read),
                               "cat(e, rss('VmHWM') - base, object.size(v) / 2^20, '\\n')")
runs <- list()
for (r in seq_len(fresh)) {
  runs[[length(runs) + 1L]] <- c(build = "readRDS", child(libs[[1L]], fresh_code(read_rds)))
  for (b in names(libs)) runs[[length(runs) + 1L]] <- c(build = b, child(libs[[b]], fresh_code(read_stream)))
}
runs <- as.data.frame(do.call(rbind, runs), stringsAsFactors = FALSE)
names(runs) <- c("build", "seconds", "peak_MB", "result_MB")
for (k in 2:4) runs[[k]] <- as.numeric(runs[[k]])
med <- function(b, col) median(runs[runs$build == b, col])

tab <- data.frame(
  build = names(libs),
  warm_stream_s = sapply(warm, `[`, 1L), warm_readRDS_s = sapply(warm, `[`, 2L),
  warm_ratio = sapply(warm, function(w) w[1L] / w[2L]),
  fresh_stream_s = sapply(names(libs), med, "seconds"),
  fresh_readRDS_s = med("readRDS", "seconds"),
  fresh_ratio = sapply(names(libs), med, "seconds") / med("readRDS", "seconds"),
  peak_over_base_MB = sapply(names(libs), med, "peak_MB"),
  readRDS_peak_MB = med("readRDS", "peak_MB"),
  result_MB = sapply(names(libs), med, "result_MB"),
  peak_over_result = sapply(names(libs), med, "peak_MB") / sapply(names(libs), med, "result_MB"))
tab[-1L] <- lapply(tab[-1L], function(v) signif(v, 3))
cat(md_table(tab), sep = "\n")
unlink(dir, recursive = TRUE)

path <- opt("out", "")
if (nzchar(path)) {
  write_results(path, "cbor_stream_in() against readRDS() of the same frame",
                tab, c(sprintf(paste("%s rows, 5 columns (integers, doubles, texts of 10^4 words, logicals,",
                                     "dates); the sequence file %.0f MB, the uncompressed RDS file %.0f MB."),
                               format(rows, big.mark = ",", scientific = FALSE), file_mb[["cbor"]], file_mb[["rds"]]),
                       sprintf(paste("Warm: medians of %d alternating rounds in one process per build.",
                                     "Fresh: medians of %d runs, each read in a new Rscript, builds and readRDS()",
                                     "interleaved. Peak: VmHWM less VmRSS before the read, in MB; over",
                                     "the result's object.size()."), rounds, fresh)),
                load0)
}
