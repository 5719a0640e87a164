# Differential check of two builds of vexlin: runs the same inputs through
# both, each in its own R process, and reports every difference in a value,
# a warning or an error (class, message, status, offset, call).
#
#   Rscript tools/differential.R old=LIB new=LIB [n=300] [seed=1] [mutations=8]
#       [data=../shared/data] [out=DIR] [show=5] [chunk=200]
#
# old, new   library folders each holding an installed vexlin
# n          generated CBOR items (and about n/4 generated R values to encode)
# seed       random seed of generation and mutation
# mutations  mutants drawn from each input (inputs up to 48 bytes are also
#            truncated at every position); the defaults take 4-5 minutes
# data       folder of *.cbor documents (whole, and their elements as inputs)
# out        working folder (inputs, results of both builds, report.txt)
# show       reproducers printed per kind of mismatch (all are in report.txt)
#
# Run from the package's root (the fuzz seeds and the hex literals of the
# tests are read from fuzz/seeds and tests/testthat). Exit status 1 when any
# mismatch is found. The inputs are generated here, with no vexlin loaded, so
# neither build shapes them.

args <- commandArgs(trailingOnly = TRUE)
# The stages live in differential/ beside this file: common.R (the command
# line and the calls compared), generate.R (the inputs), run.R (the worker of
# one build) and compare.R (the report).
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L]))
for (part in c("common", "generate", "run", "compare"))
  source(file.path(here, "differential", paste0(part, ".R")))

run_driver <- function() {
  libs <- c(old = normalizePath(arg_value("old")), new = normalizePath(arg_value("new")))
  n <- as.integer(arg_value("n", "300"))
  seed <- as.integer(arg_value("seed", "1"))
  nmut <- as.integer(arg_value("mutations", "8"))
  show <- as.integer(arg_value("show", "5"))
  chunk <- as.integer(arg_value("chunk", "200"))
  data_dir <- arg_value("data", Sys.getenv("VEXLIN_DATA", "../shared/data"))
  out <- arg_value("out", file.path(tempdir(), "vexlin-differential"))
  dir.create(out, recursive = TRUE, showWarnings = FALSE)
  unlink(list.files(out, pattern = "^(old|new)", full.names = TRUE))
  t0 <- Sys.time()
  inputs <- write_inputs(out, n, seed, nmut, data_dir, chunk)
  # The workers run from a copy of the scripts, which edits of these files
  # during a run leave alone.
  self <- file.path(out, "differential.R")
  file.copy(file.path(here, "differential.R"), self, overwrite = TRUE)
  file.copy(file.path(here, "differential"), out, recursive = TRUE, overwrite = TRUE)
  crashed <- run_builds(self, out, libs, inputs)
  total <- compare_results(out, inputs, libs, chunk, show, t0)
  if (total > 0L || crashed) quit(status = 1L)
}

if (length(args) && args[1] == "worker") run_worker() else run_driver()
quit(save = "no")
