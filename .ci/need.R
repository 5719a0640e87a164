# Installs the R packages named on the command line that are not installed
# yet, from the repositories R is configured with (getOption("repos")).
#
# What counts is the result: the step succeeds when every package ends up
# loadable, whatever install.packages() warned on the way (a repository that
# serves only the classic PACKAGES and PACKAGES.gz index files makes it warn
# about the missing PACKAGES.rds, then install correctly). Only packages that
# still do not load stop it, and so fail the make target, with a message that
# says what to do.
need <- commandArgs(trailingOnly = TRUE)
loads <- function(pkgs) vapply(pkgs, requireNamespace, TRUE, quietly = TRUE)
missing <- need[!loads(need)]
if (!length(missing)) quit(save = "no")
what <- paste(missing, collapse = ", ")

advice <- function(pkgs) {
  paste0("Install ", paste(pkgs, collapse = ", "), " yourself (for example with ",
         "install.packages(c(", paste0('"', pkgs, '"', collapse = ", "), ")) in R, ",
         "or your system's packages, such as Debian's r-cran-*), then run make again. ",
         "vexlin itself needs none of them: `R CMD INSTALL .` at the top of the ",
         "clone installs it without the tests and the vignette.")
}

repos <- getOption("repos")
repos <- repos[!is.na(repos) & nzchar(repos) & repos != "@CRAN@"]
if (!length(repos)) {
  stop("cannot install ", what, ": R has no package repository set. ",
       "Set one, for example with options(repos = c(CRAN = \"<repository URL>\")) ",
       "in ~/.Rprofile. ", advice(missing), call. = FALSE)
}

message("installing ", what, " from ", paste(repos, collapse = ", "))
notes <- character(0)
failure <- NULL
tryCatch(
  withCallingHandlers(
    install.packages(missing, repos = repos),
    warning = function(w) {
      notes <<- c(notes, conditionMessage(w))
      invokeRestart("muffleWarning")
    }
  ),
  error = function(e) failure <<- conditionMessage(e)
)

# Checked in a fresh R process: this one may hold an older version of a
# dependency that was updated meanwhile (knitr loads xfun, for one), which
# would keep a package that needs the newer one from loading here.
loads_fresh <- function(pkgs) {
  code <- sprintf("ok <- vapply(%s, requireNamespace, TRUE, quietly = TRUE); writeLines(names(ok)[!ok])",
                  paste(deparse(pkgs), collapse = ""))
  failed <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                     c("--no-init-file", "-e", shQuote(code)), stdout = TRUE))
  if (!is.null(attr(failed, "status"))) return(rep(FALSE, length(pkgs)))
  !(pkgs %in% failed)
}
still <- missing[!loads_fresh(missing)]
if (length(still)) {
  said <- unique(c(failure, notes))
  stop("installing ", paste(still, collapse = ", "), " failed: the package",
       if (length(still) > 1L) "s", " still cannot be loaded",
       if (length(said)) paste0(" (install.packages() said: ", paste(said, collapse = "; "), ")"),
       ". ", advice(still), call. = FALSE)
}
if (length(notes)) {
  message("installed ", what, "; they load, so what install.packages() warned does not matter: ",
          paste(unique(notes), collapse = "; "))
}
