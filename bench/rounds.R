# Runs a one-round benchmark script in fresh processes, alternating between
# two builds of the package (installed in the libraries `before` and
# `after`), and prints the medians over the rounds of each figure as a
# markdown table. The script prints one line `name=value,name=value,...`;
# figures named `*_ratio` are per-round ratios.
#
#   Rscript bench/rounds.R script=bench/small.R before=LIB after=LIB [rounds=7]

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[[1L]]) else default
}
script <- opt("script", "")
rounds <- as.integer(opt("rounds", "7"))
libs <- c(before = opt("before", ""), after = opt("after", ""))
rows <- list()
for (r in seq_len(rounds)) for (b in names(libs)) {
  out <- system2("Rscript", script, stdout = TRUE, env = paste0("R_LIBS=", libs[[b]]))
  kv <- strsplit(strsplit(out[length(out)], ",")[[1L]], "=")
  v <- as.numeric(vapply(kv, `[`, "", 2L))
  rows[[length(rows) + 1L]] <- data.frame(build = b, t(setNames(v, vapply(kv, `[`, "", 1L))))
}
res <- do.call(rbind, rows)
med <- aggregate(. ~ build, res, median)
med <- med[match(names(libs), med$build), ]
cat(paste("|", paste(names(med), collapse = " | "), "|"), "\n")
cat(paste("|", paste(rep("---", ncol(med)), collapse = " | "), "|"), "\n")
for (i in seq_len(nrow(med))) {
  cat(paste("|", paste(c(med$build[i], formatC(unlist(med[i, -1L]), format = "fg", digits = 3)),
                       collapse = " | "), "|"), "\n")
}
