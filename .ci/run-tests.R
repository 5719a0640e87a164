# Runs the package's testthat suite against the installed package and closes
# with testthat's totals as one line "N passed, N failed" (prefixed with the
# label given as the first argument, if any: `make sanitize` passes one).
label <- commandArgs(trailingOnly = TRUE)[1]
suppressPackageStartupMessages(library(testthat))
res <- testthat::test_dir(
  "tests/testthat",
  package = "vexlin",
  load_package = "installed",
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE,
  stop_on_warning = FALSE
)
df <- as.data.frame(res)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
# collect what is left so that finalizers run before the leak check at exit
invisible(gc())
cat(sprintf("%s%d passed, %d failed\n", if (is.na(label)) "" else paste0(label, ": "), passed, failed))
quit(save = "no", status = if (failed > 0) 1L else 0L)
