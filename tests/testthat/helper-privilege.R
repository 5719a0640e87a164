# Runs fun(...) in a process that file modes bind, and returns its value
# (conditions are values too: fun catches what it expects). A user other than
# root is bound already, so fun runs here. Root runs it in a child R process
# that has given up the capabilities that override file modes: still root, so
# it reads the package and this session's temporary files as before, but a
# file's mode now holds for it as for its owner. `fun` sees only its
# arguments and the attached package.
with_file_modes_binding <- function(fun, ...) {
  probe <- tempfile()
  writeLines("", probe)
  Sys.chmod(probe, "444")
  bound <- file.access(probe, 2) != 0
  unlink(probe)
  if (bound) return(fun(...))
  setpriv <- Sys.which("setpriv")
  if (!nzchar(setpriv)) {
    skip("running as root, and no setpriv (util-linux) to give up overriding file modes")
  }
  io <- c(tempfile(fileext = ".rds"), tempfile(fileext = ".rds"), tempfile(fileext = ".R"))
  on.exit(unlink(io))
  environment(fun) <- globalenv()
  saveRDS(list(fun = fun, args = list(...)), io[1])
  writeLines(c("suppressMessages(library(vexlin))", "io <- commandArgs(TRUE)",
               "call <- readRDS(io[1])", "saveRDS(do.call(call$fun, call$args), io[2])"), io[3])
  caps <- "-dac_override,-dac_read_search"
  out <- suppressWarnings(system2(
    setpriv, c(paste0("--inh-caps=", caps), paste0("--bounding-set=", caps),
               file.path(R.home("bin"), "Rscript"), "--vanilla", io[3], io[1:2]),
    stdout = TRUE, stderr = TRUE,
    env = c("R_TESTS=", paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))))
  if (!file.exists(io[2])) stop("the child without file-mode overrides failed:\n", paste(out, collapse = "\n"))
  readRDS(io[2])
}
