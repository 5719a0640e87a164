# Shared helpers of the benchmark scripts. Run them from the repository root
# with the package installed, e.g. R_LIBS=.rlib Rscript bench/check.R
# (bench/rounds.R, which only starts them, sets `driver_only` and loads no
# vexlin). The documents are read from ../shared/data, or from VEXLIN_DATA.
suppressPackageStartupMessages({
  if (!exists("driver_only")) library(vexlin)
  library(bench)
})

data_dir <- Sys.getenv("VEXLIN_DATA", "../shared/data")
read_bytes <- function(path) readBin(path, "raw", file.size(path))

# Median seconds of each case of a row, the cases interleaved: each of
# `rounds` rounds runs every case once (in an order rotated round by round),
# each after a garbage collection, so a load on the machine or the state of
# R's heap weighs on all cases alike. A case faster than `batch` seconds is
# timed over enough repetitions to last that long; keep `batch` short, as
# the garbage of a batch of calls that allocate much is collected inside it
# (a collection of the whole heap, charged to whichever case triggers it). The cases are given as
# named arguments, e.g. time_row(decode = cbor_decode(cb), unserialize =
# unserialize(sr), rounds = 10); returns their medians, named, with the
# matrix of every round's times as attribute "times".
time_row <- function(..., rounds = 10, batch = 0.001) {
  cases <- as.list(substitute(list(...)))[-1L]
  env <- parent.frame()
  once <- function(e, reps) {
    t0 <- bench::hires_time()
    for (i in seq_len(reps)) eval(e, env)
    (bench::hires_time() - t0) / reps
  }
  reps <- vapply(cases, function(e) {
    t <- once(e, 1L)
    if (t >= batch) 1L else as.integer(min(1e5, ceiling(batch / max(t, 1e-7))))
  }, 1L)
  times <- matrix(NA_real_, rounds, length(cases), dimnames = list(NULL, names(cases)))
  for (r in seq_len(rounds)) {
    order <- (seq_along(cases) + r - 2L) %% length(cases) + 1L
    for (k in order) {
      gc(FALSE)
      times[r, k] <- once(cases[[k]], reps[[k]])
    }
  }
  structure(apply(times, 2L, stats::median), times = times)
}

# The value of argument `name=value` on the command line of the script, or
# `default`.
bench_opt <- function(name, default) {
  args <- commandArgs(trailingOnly = TRUE)
  hit <- grep(paste0("^", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[[1L]]) else default
}

# Bench scripts scale their inputs by VEXLIN_BENCH_SCALE (default 1), for a
# quick check that they still run.
bench_scale <- as.numeric(Sys.getenv("VEXLIN_BENCH_SCALE", "1"))
scaled <- function(n) max(1, round(n * bench_scale))

# The command that ran the calling script, with the absolute paths of its
# arguments cut to their last component (library folders, mostly).
bench_command <- function() {
  me <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  args <- sub("^([^=]*=)?/.*/([^/]+)/?$", "\\1.../\\2", commandArgs(trailingOnly = TRUE))
  paste(c("Rscript", me, args), collapse = " ")
}

# The machine's load average now (1, 5, 15 minutes), as uptime prints it.
machine_load <- function() {
  up <- tryCatch(system2("uptime", stdout = TRUE), error = function(e) "")
  if (length(up) && grepl("load average", up[1])) sub(".*load average: *", "", up[1]) else "unknown"
}

# Writes a results file: title, what was run (command, date, R version,
# machine load before and after), free text, then the markdown tables (a data
# frame, or a named list of them under their names as headings). A script run
# by bench/rounds.R (VEXLIN_BENCH_ROUND set) or at a reduced scale writes
# nothing: its file holds full-size figures only.
write_results <- function(path, title, tables, notes = character(), load_before = NULL) {
  if (nzchar(Sys.getenv("VEXLIN_BENCH_ROUND")) || bench_scale != 1) return(invisible(FALSE))
  if (is.data.frame(tables)) tables <- list(tables)
  body <- unlist(lapply(seq_along(tables), function(i) {
    h <- names(tables)[i]
    c(if (!is.null(h) && nzchar(h)) c(paste("##", h), ""), md_table(tables[[i]]), "")
  }))
  writeLines(c(paste("#", title), "",
               sprintf("Written by `%s` on %s UTC, %s, %s; load average %s before, %s after.",
                       bench_command(), format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"),
                       R.version.string, R.version$platform,
                       if (is.null(load_before)) "(not taken)" else load_before, machine_load()),
               "", notes, if (length(notes)) "", body), path)
  message("wrote ", path)
  invisible(TRUE)
}

# Prints the figures of one round as one line `name=value,...` (the form
# bench/rounds.R reads) and, when run alone, writes them to `path` too.
report_figures <- function(figures, path, title, notes = character(), load_before = NULL) {
  cat(paste(names(figures), signif(figures, 4), sep = "=", collapse = ","), "\n")
  write_results(path, title, data.frame(figure = names(figures), value = signif(unname(figures), 4)),
                notes, load_before)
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

# Runs `code` (which sets `elapsed`, `fields` numbers in one string when
# more than one) in a fresh R process with vexlin loaded; returns its seconds
# and its peak resident set (VmHWM) in MB.
in_fresh_r <- function(code, fields = 1) {
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressPackageStartupMessages(library(vexlin))", code,
               "hwm <- grep('^VmHWM', readLines('/proc/self/status'), value = TRUE)",
               "cat(sprintf('%s %s\\n', if (is.character(elapsed)) elapsed else sprintf('%.3f', elapsed), gsub('[^0-9]', '', hwm)))"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
  v <- as.numeric(strsplit(tail(out, 1), " ")[[1]])
  list(seconds = v[seq_len(fields)], peak_MB = v[fields + 1] / 1024)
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
