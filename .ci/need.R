# Installs the R packages named on the command line that are not installed
# yet, from the repositories R is configured with (getOption("repos")).
# Stops, and so fails the make target, with a message that says what to do
# when no repository is set or any install fails.
need <- commandArgs(trailingOnly = TRUE)
missing <- need[!vapply(need, requireNamespace, TRUE, quietly = TRUE)]
if (!length(missing)) quit(save = "no")
what <- paste(missing, collapse = ", ")
repos <- getOption("repos")
repos <- repos[!is.na(repos) & nzchar(repos) & repos != "@CRAN@"]
if (!length(repos)) {
  stop("cannot install ", what, ": R has no package repository set. ",
       "Set one, for example with options(repos = c(CRAN = \"<repository URL>\")) ",
       "in ~/.Rprofile, or install the packages yourself, then run make again.",
       call. = FALSE)
}
message("installing ", what, " from ", paste(repos, collapse = ", "))
withCallingHandlers(
  install.packages(missing, repos = repos),
  warning = function(w) {
    stop("installing ", what, " failed: ", conditionMessage(w), call. = FALSE)
  }
)
still <- missing[!vapply(missing, requireNamespace, TRUE, quietly = TRUE)]
if (length(still)) {
  stop("installing ", paste(still, collapse = ", "), " failed: the package still cannot be loaded",
       call. = FALSE)
}
