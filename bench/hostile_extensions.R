# Hostile inputs of the extension tags and of the notation parser: time and
# peak memory of each, every case in a fresh R process, for one or two
# builds side by side in one run. Beside each time, the ratio to
# unserialize() of the same result (serialize(xdr = FALSE)) in the same
# process; a refused input is compared with unserialize() of its bytes as a
# raw vector.
#
#   Rscript bench/hostile_extensions.R before=LIB after=LIB [notation_mb=90] [cases=a,b]

args <- commandArgs(trailingOnly = TRUE)
opt <- list(notation_mb = "90")
for (a in args) opt[[sub("=.*", "", a)]] <- sub("^[^=]*=", "", a)
libs <- unlist(opt[intersect(c("before", "after"), names(opt))])
if (!length(libs)) libs <- c(installed = dirname(system.file(package = "vexlin")))

cases <- list(
  # (a) string references used as map keys: an array of n one-pair maps
  # whose key, of K bytes, is written once and referenced by the others
  refkeys_1k = "x <- refkeys(1000, 3e5); run(cbor_decode(x, extended_tags = TRUE))",
  refkeys_100k = "x <- refkeys(1e5, 15000); run(cbor_decode(x, extended_tags = TRUE))",
  refkeys_1M = "x <- refkeys(1e6, 1e5); run(cbor_decode(x, extended_tags = TRUE))",
  # (b) a shared value around embedded CBOR that expands inside to about
  # 2^23 items, referenced 120 times, decoded in place; then written again
  shared_embedded = "x <- shared_embedded(20, 120); v <- run(cbor_decode(x, extended_tags = TRUE, embedded = 'decode'), base = 'input'); if (!is.null(v)) run(cbor_encode(v), 'encode', base = 'input')",
  # (c) notation: `[],` repeated
  notation = sprintf("txt <- strrep('[],', %s * 1e6 / 3); x <- charToRaw(substr(txt, 1, 1)); run(cbor_parse_diag(txt, sequence = TRUE), size = nchar(txt))", opt$notation_mb)
)

prelude <- '
head_of <- function(major, n) {
  if (n < 24) return(as.raw(major * 32 + n))
  if (n < 256) return(as.raw(c(major * 32 + 24, n)))
  if (n < 65536) return(as.raw(c(major * 32 + 25, n %/% 256, n %% 256)))
  c(as.raw(major * 32 + 26), writeBin(as.integer(n), raw(), endian = "big"))
}
h <- function(s) { s <- gsub(" ", "", s); as.raw(strtoi(substring(s, seq(1, nchar(s), 2), seq(2, nchar(s), 2)), 16)) }
refkeys <- function(K, n) c(h("d9 0100"), head_of(4, n), as.raw(0xa1), head_of(3, K),
                            charToRaw(strrep("k", K)), as.raw(1), rep(h("a1 d819 00 02"), n - 1))
chain <- function(k) c(head_of(4, k + 1), h("d81c 81 01"), unlist(lapply(0:(k - 1), function(i)
  c(h("d81c 82 d81d"), head_of(0, i), h("d81d"), head_of(0, i)))))
shared_embedded <- function(k, refs) {
  inner <- chain(k)
  c(head_of(4, refs + 1), h("d81c d818"), head_of(2, length(inner)), inner, rep(h("d81d 00"), refs))
}
hwm <- function() as.numeric(gsub("[^0-9]", "", grep("VmHWM", readLines("/proc/self/status"), value = TRUE))) / 1024
# base = "input" compares with unserialize() of the input bytes, for a
# result that shares its parts (serializing it would copy every one)
run <- function(expr, what = "decode", size = length(x), base = "result") {
  invisible(gc()); m0 <- hwm()
  t <- system.time(r <- tryCatch(expr, error = function(e) e))[["elapsed"]]
  out <- if (inherits(r, "error")) paste("error", if (!is.null(r$status)) r$status else conditionMessage(r)) else
    paste("ok", if (is.raw(r)) paste(length(r), "bytes") else class(r)[1])
  # baseline: unserialize() of the same result, or of the input bytes
  s <- serialize(if (inherits(r, "error") || base == "input") x else r, NULL, xdr = FALSE)
  tb <- system.time(for (i in 1:5) unserialize(s))[["elapsed"]] / 5
  rm(s)
  cat(sprintf("%s: input %.2f MB, %.3f s (%.0fx unserialize), peak +%.0f MB, %s\\n",
              what, size / 1e6, t, t / max(tb, 1e-4), hwm() - m0, out))
  invisible(if (inherits(r, "error")) NULL else r)
}
'
rscript <- file.path(R.home("bin"), "Rscript")
only <- if (!is.null(opt$cases)) strsplit(opt$cases, ",")[[1]] else names(cases)
for (case in only) {
  for (lib in names(libs)) {
    f <- tempfile(fileext = ".R")
    writeLines(c(sprintf("suppressPackageStartupMessages(library(vexlin, lib.loc = %s))", deparse(libs[[lib]])),
                 prelude, cases[[case]]), f)
    out <- system2(rscript, c("--vanilla", f), stdout = TRUE, stderr = TRUE)
    cat(sprintf("%-16s %-7s %s\n", case, lib, paste(out, collapse = " | ")))
    unlink(f)
  }
}
