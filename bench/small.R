# Per-call cost of one small record: cbor_decode() against unserialize() and
# cbor_encode() against serialize(xdr = FALSE), in the same process.
#
#   R_LIBS=.rlib Rscript bench/small.R            one round, one CSV line
#   Rscript bench/small.R rounds=7 before=LIB after=LIB
#       runs rounds in fresh processes, alternating the two package builds
#       installed in the libraries LIB, and prints the medians as a table.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[[1L]]) else default
}

one_round <- function() {
  suppressPackageStartupMessages({
    library(vexlin)
    library(bench)
  })
  # keys in the encoder's (canonical) order, so that the record reads back identical
  rec <- list(id = 12345L, name = "Ada Lovelace", tags = c("math", "engines"),
              score = 97.5, active = TRUE)
  cb <- cbor_encode(rec)
  sr <- serialize(rec, NULL, xdr = FALSE)
  stopifnot(identical(cbor_decode(cb), rec))
  m <- bench::mark(cbor_decode(cb), unserialize(sr), cbor_encode(rec),
                   serialize(rec, NULL, xdr = FALSE),
                   min_iterations = 20000, check = FALSE, filter_gc = TRUE,
                   memory = FALSE)
  us <- as.numeric(m$median) * 1e6
  cat(sprintf("%.3f,%.3f,%.3f,%.3f\n", us[1], us[2], us[3], us[4]))
}

rounds <- as.integer(opt("rounds", "0"))
if (rounds == 0L) {
  one_round()
} else {
  libs <- c(before = opt("before", ""), after = opt("after", ""))
  script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  res <- list()
  for (r in seq_len(rounds)) for (b in names(libs)) {
    out <- system2("Rscript", script, stdout = TRUE,
                   env = paste0("R_LIBS=", libs[[b]]))
    v <- as.numeric(strsplit(out[length(out)], ",")[[1]])
    res[[length(res) + 1L]] <- data.frame(build = b, decode = v[1], unserialize = v[2],
                                          encode = v[3], serialize = v[4])
  }
  res <- do.call(rbind, res)
  res$decode_ratio <- res$decode / res$unserialize
  res$encode_ratio <- res$encode / res$serialize
  med <- aggregate(. ~ build, res, median)
  med <- med[match(names(libs), med$build), ]
  cat(sprintf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", med$build,
              med$decode, med$unserialize, med$decode_ratio, med$encode,
              med$serialize, med$encode_ratio), sep = "")
}
