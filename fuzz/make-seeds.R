# Writes the seed inputs of the R-level fuzz targets into the folder given as
# the first argument: the hex fixtures of the test suite, the reader's seeds,
# and pieces of the benchmark documents (each top-level element re-encoded,
# plus the first bytes of each document as a truncated input). Inputs longer
# than the fuzzing limit are left out. Run with the package installed.
suppressPackageStartupMessages(library(vexlin))
args <- commandArgs(trailingOnly = TRUE)
out <- args[1]
data_dir <- if (length(args) >= 2L) args[2] else ""
max_len <- 4096L
dir.create(out, recursive = TRUE, showWarnings = FALSE)
seeds <- list()
add <- function(x) if (length(x) && length(x) <= max_len) seeds[[length(seeds) + 1L]] <<- x

hex_to_raw <- function(s) {
  s <- gsub("[^0-9a-fA-F]", "", s)
  if (!nzchar(s) || nchar(s) %% 2L) return(raw(0))
  as.raw(strtoi(substring(s, seq(1, nchar(s), 2), seq(2, nchar(s), 2)), 16L))
}
for (f in list.files("tests/testthat", pattern = "\\.R$", full.names = TRUE)) {
  src <- paste(readLines(f, warn = FALSE), collapse = "\n")
  m <- regmatches(src, gregexpr('\\bh\\("[0-9a-fA-F ]+"\\)', src))[[1]]
  for (lit in m) add(hex_to_raw(sub('^h\\("', "", lit)))
}
for (f in list.files("fuzz/seeds", full.names = TRUE)) add(readBin(f, "raw", file.size(f)))

if (nzchar(data_dir)) {
  for (f in list.files(data_dir, pattern = "\\.cbor$", full.names = TRUE)) {
    bytes <- readBin(f, "raw", file.size(f))
    add(bytes[seq_len(min(length(bytes), max_len))])
    doc <- cbor_decode(bytes, map_keys = "cbor_map", raw_tags = TRUE, simplify = FALSE,
                       data_frames = FALSE)
    parts <- if (inherits(doc, "cbor_map")) unclass(doc)$values else doc
    for (p in if (is.list(parts)) parts) {
      for (q in c(list(p), if (is.list(p)) head(p, 8))) {
        b <- tryCatch(cbor_encode(q), cbor_error = function(e) raw(0))
        add(b)
      }
    }
  }
}
# The notation of each input, for the notation parser's target (the other
# targets read it as bytes like any other).
for (b in seeds) {
  d <- tryCatch(cbor_diagnose(b, sequence = TRUE), cbor_error = function(e) "")
  if (nzchar(d)) add(charToRaw(enc2utf8(d)))
}
seeds <- unique(seeds)
for (i in seq_along(seeds)) writeBin(seeds[[i]], file.path(out, sprintf("seed-%04d", i)))
cat(length(seeds), "seeds in", out, "\n")
