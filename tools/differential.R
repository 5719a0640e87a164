# Differential check of two builds of vexlin: runs the same inputs through
# both, each in its own R processes, and reports every difference in a value
# (compared as bytes: serialize() of each value, attributes in order), a
# warning or an error (class, message, call, status, offset and every other
# field of the condition).
#
#   Rscript tools/differential.R before=LIB after=LIB [n=500] [seed=1]
#       [mutations=4] [workers=3] [data=../shared/data] [out=DIR] [show=5]
#       [chunk=100]
#
# before, after  library folders each holding an installed vexlin (old= and
#            new= are the same)
# n          generated CBOR items, as many generated arrays of records,
#            n/2 sequence files of records (for cbor_stream_in(), read_cbor()
#            and cbor_decode_seq()) and about n/4 generated R values to encode
# seed       random seed of generation and mutation
# mutations  mutants drawn from each input (inputs up to 48 bytes are also
#            truncated at every position), and mutants of each notation text
#            (mutations/2)
# workers    processes per build; chunks of `chunk` inputs are shared out
# data       folder of *.cbor documents (whole, cut at many offsets, and
#            their elements)
# out        working folder (inputs, results of both builds, report.txt)
# show       reproducers printed per kind of mismatch (all are in report.txt)
#
# The inputs: the fuzz seeds, every hex literal of the R and native tests,
# the documents, generated items and records, their mutants, runs of numbers
# with defects, sequence files, notation texts and R values. Run from the
# package's root (`make differential BEFORE=LIB AFTER=LIB`); the defaults
# make about 25,000 inputs and take a few minutes. The last line reads
# "RESULT: <inputs> inputs compared, <n> differences"; the exit status is 1
# when any difference is found or any input lacks a result. The inputs are
# generated here, with no vexlin loaded, so neither build shapes them.

args <- commandArgs(trailingOnly = TRUE)
# The stages live in differential/ beside this file: common.R (the command
# line and the calls compared), generate.R (the inputs), run.R (the worker of
# one build) and compare.R (the report).
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L]))
for (part in c("common", "generate", "run", "compare"))
  source(file.path(here, "differential", paste0(part, ".R")))

run_driver <- function() {
  libs <- c(old = normalizePath(arg_value("before", arg_value("old"))),
            new = normalizePath(arg_value("after", arg_value("new"))))
  n <- as.integer(arg_value("n", "500"))
  seed <- as.integer(arg_value("seed", "1"))
  nmut <- as.integer(arg_value("mutations", "4"))
  workers <- as.integer(arg_value("workers", "3"))
  show <- as.integer(arg_value("show", "5"))
  chunk <- as.integer(arg_value("chunk", "100"))
  data_dir <- arg_value("data", Sys.getenv("VEXLIN_DATA", "../shared/data"))
  out <- arg_value("out", file.path(tempdir(), "vexlin-differential"))
  dir.create(out, recursive = TRUE, showWarnings = FALSE)
  unlink(file.path(out, "seq"), recursive = TRUE)
  out <- normalizePath(out)
  t0 <- Sys.time()
  inputs <- write_inputs(out, n, seed, nmut, data_dir, chunk)
  # The workers run from a copy of the scripts, which edits of these files
  # during a run leave alone.
  self <- file.path(out, "differential.R")
  file.copy(file.path(here, "differential.R"), self, overwrite = TRUE)
  file.copy(file.path(here, "differential"), out, recursive = TRUE, overwrite = TRUE)
  crashed <- run_builds(self, out, libs, inputs, workers)
  total <- compare_results(out, inputs, libs, chunk, show, t0)
  if (total > 0L || crashed || attr(total, "compared") < length(inputs)) quit(status = 1L)
}

if (length(args) && args[1] == "worker") run_worker() else run_driver()
quit(save = "no")
