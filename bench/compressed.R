# Time and peak memory of compressed files, for one or more builds of the
# package side by side in one run: a decompression bomb (a bzip2 file of a
# few hundred bytes holding an array of 2^30 zeros, 1 GiB) read with
# max_items = 1000 and with the default limits, and the gzip writing of a
# value whose encoding is about 200 MB, against R's own serialize() through
# gzfile() for the same value. Each case runs in a fresh R process that
# reports its elapsed time and its peak resident memory (VmHWM) above what
# it held before the call. Linux only.
#
#   Rscript bench/compressed.R .rlib [other-library ...]
#   VEXLIN_CASES=write_gzip,serialize_gzip Rscript bench/compressed.R .rlib
#
# The rows printed are those of the table in bench/compressed.md.

args <- commandArgs(trailingOnly = TRUE)
libs <- if (length(args)) args else ".rlib"
dir <- tempfile("vexlin-compressed-")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))

# The bomb, as one bzip2 stream written in pieces of 1 MiB.
bomb <- file.path(dir, "bomb.cbor.bz2")
con <- bzfile(bomb, "wb", compression = 9)
writeBin(as.raw(c(0x9a, 0x3f, 0xff, 0xff, 0xfb)), con)
writeBin(raw(1048576 - 5), con)
for (i in 2:1024) writeBin(raw(1048576), con)
close(con)

# A value of 25 million doubles, which gzip hardly shrinks.
value_file <- file.path(dir, "value.rds")
set.seed(1)
saveRDS(rnorm(25e6), value_file, compress = FALSE)

child <- '
status_bytes <- function(field) {
  s <- readLines("/proc/self/status")
  as.numeric(sub("\\\\D+(\\\\d+).*", "\\\\1", grep(paste0("^", field), s, value = TRUE))) * 1024
}
args <- commandArgs(trailingOnly = TRUE)
case <- args[1]; bomb <- args[2]; value_file <- args[3]; out <- args[4]
suppressPackageStartupMessages(library(vexlin))
x <- if (grepl("write|serialize", case)) readRDS(value_file)
gc()
writeLines("5", "/proc/self/clear_refs")
before <- status_bytes("VmRSS")
t0 <- proc.time()[["elapsed"]]
outcome <- tryCatch({
  switch(case,
    bomb_items = read_cbor(bomb, max_items = 1000),
    bomb_default = read_cbor(bomb),
    write_gzip = write_cbor(x, out, compress = "gzip"),
    serialize_gzip = { con <- gzfile(out, "wb"); serialize(x, con, xdr = FALSE); close(con) })
  if (grepl("write|serialize", case)) sprintf("%.0f MB file", file.size(out) / 1e6) else "value"
}, error = function(e) paste("error:", e$status))
elapsed <- proc.time()[["elapsed"]] - t0
peak <- status_bytes("VmHWM") - before
cat(sprintf("%.2f\\t%.0f\\t%s\\n", elapsed, peak / 1e6, outcome))
'
child_file <- file.path(dir, "child.R")
writeLines(child, child_file)

cases <- c("bomb_items", "bomb_default", "write_gzip", "serialize_gzip")
only <- Sys.getenv("VEXLIN_CASES")
if (nzchar(only)) cases <- intersect(cases, strsplit(only, ",")[[1]])
cat(sprintf("bomb: %d bytes of bzip2 for %d bytes of CBOR\n", file.size(bomb), 2^30))
cat("| case | library | time_s | peak_MB | outcome |\n| --- | --- | --- | --- | --- |\n")
for (case in cases) {
  for (lib in if (case == "serialize_gzip") libs[1] else libs) {
    res <- system2("Rscript", c(child_file, case, bomb, value_file, file.path(dir, "out")),
                   stdout = TRUE, env = paste0("R_LIBS=", lib))
    fields <- strsplit(res[length(res)], "\t")[[1]]
    cat(sprintf("| %s | %s | %s | %s | %s |\n", case,
                if (case == "serialize_gzip") "(R)" else lib, fields[1], fields[2], fields[3]))
  }
}
