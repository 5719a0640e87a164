# Runs a one-round benchmark script in fresh processes, alternating between
# two builds of the package (installed in the libraries `before` and
# `after`), and prints the medians over the rounds of each figure as a
# markdown table. The script prints one line `name=value,name=value,...`;
# figures named `*_ratio` are per-round ratios. With `out=FILE` the table is
# also written to FILE with the command, date and machine load.
#
#   Rscript bench/rounds.R script=bench/small.R before=LIB after=LIB [rounds=7] [out=FILE]

driver_only <- TRUE
source("bench/common.R")
load0 <- machine_load()

opt <- bench_opt
script <- opt("script", "")
rounds <- as.integer(opt("rounds", "7"))
libs <- c(before = opt("before", ""), after = opt("after", ""))
rows <- list()
for (r in seq_len(rounds)) for (b in names(libs)) {
  out <- system2("Rscript", script, stdout = TRUE,
                 env = c(paste0("R_LIBS=", libs[[b]]), "VEXLIN_BENCH_ROUND=1"))
  kv <- strsplit(strsplit(out[length(out)], ",")[[1L]], "=")
  v <- as.numeric(vapply(kv, `[`, "", 2L))
  rows[[length(rows) + 1L]] <- data.frame(build = b, t(setNames(v, vapply(kv, `[`, "", 1L))))
}
res <- do.call(rbind, rows)
med <- aggregate(. ~ build, res, median)
med <- med[match(names(libs), med$build), ]
tab <- data.frame(build = med$build,
                  lapply(med[-1L], function(v) formatC(v, format = "fg", digits = 3)),
                  check.names = FALSE)
cat(md_table(tab), sep = "\n")
path <- opt("out", "")
if (nzchar(path))
  write_results(path, paste("Rounds of", script),
                tab, sprintf("Medians of %d rounds, each in a fresh process, alternating the builds `before` and `after`.",
                        rounds), load0)
