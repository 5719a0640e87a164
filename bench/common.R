# Shared helpers of the benchmark scripts. Run them from the repository root
# with the package installed, e.g. R_LIBS=.rlib Rscript bench/check.R
suppressPackageStartupMessages({
  library(vexlin)
  library(bench)
})

data_dir <- Sys.getenv("VEXLIN_DATA", "../shared/data")
read_bytes <- function(path) readBin(path, "raw", file.size(path))

# Median seconds of an expression, measured by bench::mark.
median_time <- function(expr, min_iterations = 3) {
  e <- substitute(expr)
  env <- parent.frame()
  m <- bench::mark(eval(e, env), min_iterations = min_iterations, check = FALSE,
                   filter_gc = FALSE, memory = FALSE)
  as.numeric(m$median)
}

mbps <- function(bytes, seconds) bytes / 1e6 / seconds

# CBOR head for a major type (0..7) and argument, shortest form.
cbor_head <- function(major, n) {
  ib <- major * 32
  if (n < 24) return(as.raw(ib + n))
  if (n < 256) return(as.raw(c(ib + 24, n)))
  if (n < 65536) return(as.raw(c(ib + 25, n %/% 256, n %% 256)))
  if (n < 2^32) return(as.raw(c(ib + 26, (n %/% 256^(3:0)) %% 256)))
  as.raw(c(ib + 27, (n %/% 256^(7:0)) %% 256))
}

# Encodings of the unsigned integers v (vector), concatenated, vectorised.
cbor_uints <- function(v) {
  v <- as.double(v)
  out <- vector("list", 4)
  small <- v < 24
  one <- v >= 24 & v < 256
  two <- v >= 256 & v < 65536
  four <- v >= 65536
  len <- ifelse(small, 1, ifelse(one, 2, ifelse(two, 3, 5)))
  ends <- cumsum(len)
  starts <- ends - len + 1
  r <- raw(sum(len))
  r[starts[small]] <- as.raw(v[small])
  r[starts[one]] <- as.raw(24); r[starts[one] + 1] <- as.raw(v[one])
  r[starts[two]] <- as.raw(25)
  r[starts[two] + 1] <- as.raw(v[two] %/% 256); r[starts[two] + 2] <- as.raw(v[two] %% 256)
  r[starts[four]] <- as.raw(26)
  for (k in 1:4) r[starts[four] + k] <- as.raw((v[four] %/% 256^(4 - k)) %% 256)
  r
}

# A data frame as the lines of a markdown table.
md_table <- function(df) {
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1, function(r) paste("|", paste(trimws(r), collapse = " | "), "|")))
}

# Runs `code` (which sets `elapsed`) in a fresh R process with vexlin loaded;
# returns its seconds and its peak resident set (VmHWM) in MB.
in_fresh_r <- function(code) {
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressPackageStartupMessages(library(vexlin))", code,
               "hwm <- grep('^VmHWM', readLines('/proc/self/status'), value = TRUE)",
               "cat(sprintf('%.3f %s\\n', elapsed, gsub('[^0-9]', '', hwm)))"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
  v <- as.numeric(strsplit(tail(out, 1), " ")[[1]])
  list(seconds = v[1], peak_MB = v[2] / 1024)
}

# Runs the calling script again in a process whose glibc has the given
# tunables (when GLIBC_TUNABLES is not set yet), prints what it printed and
# quits; returns at once in that process.
rerun_with_tunables <- function(tunables) {
  if (nzchar(Sys.getenv("GLIBC_TUNABLES"))) return(invisible())
  me <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  out <- system2("Rscript", me, stdout = TRUE,
                 env = c(paste0("R_LIBS=", Sys.getenv("R_LIBS")), paste0("GLIBC_TUNABLES=", tunables)))
  cat(out, sep = "\n")
  quit(save = "no")
}
