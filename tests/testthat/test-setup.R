# The set-up scripts of the clone: .ci/need.R installs what `make` needs.

project_file <- function(...) {
  path <- file.path(test_path(), "..", "..", ...)
  if (!file.exists(path)) skip(sprintf("%s is not here (not run from a clone)", file.path(...)))
  normalizePath(path)
}

# A repository folder holding one tiny source package, indexed only by the
# classic PACKAGES and PACKAGES.gz files.
classic_repository <- function() {
  root <- tempfile("vexlin-repo-")
  pkg <- file.path(root, "vxtiny")
  contrib <- file.path(root, "repo", "src", "contrib")
  dir.create(file.path(pkg, "R"), recursive = TRUE)
  dir.create(contrib, recursive = TRUE)
  writeLines(c("Package: vxtiny", "Version: 0.1", "Title: Tiny", "Description: Tiny.",
               "License: MIT", "Authors@R: person(\"a\", \"b\", role = c(\"aut\", \"cre\"),",
               "    email = \"a@b.invalid\")"), file.path(pkg, "DESCRIPTION"))
  writeLines("one <- function() 1", file.path(pkg, "R", "one.R"))
  writeLines("export(one)", file.path(pkg, "NAMESPACE"))
  old <- setwd(contrib)
  on.exit(setwd(old))
  system2(file.path(R.home("bin"), "R"), c("CMD", "build", "--no-manual", shQuote(pkg)),
          stdout = FALSE, stderr = FALSE)
  tools::write_PACKAGES(".", type = "source")
  unlink("PACKAGES.rds")
  stopifnot(file.exists("PACKAGES.gz"), length(Sys.glob("vxtiny_*.tar.gz")) == 1L)
  file.path(root, "repo")
}

# Runs .ci/need.R with `repos` as the repository and a fresh library.
run_need <- function(repos, pkgs) {
  lib <- tempfile("vexlin-lib-")
  dir.create(lib)
  out <- tempfile()
  script <- project_file(".ci", "need.R")
  status <- withr::with_envvar(c(R_LIBS = lib, R_LIBS_USER = lib), system2(
    file.path(R.home("bin"), "Rscript"),
    c("--vanilla", "-e", shQuote(sprintf("options(repos = c(local = %s)); source(%s)",
                                         deparse(repos), deparse(script))), pkgs),
    stdout = out, stderr = out))
  list(status = status, output = paste(readLines(out, warn = FALSE), collapse = "\n"),
       installed = dir.exists(file.path(lib, pkgs)))
}

test_that("need.R installs from a repository with only the classic index files", {
  project_file(".ci", "need.R")
  repo <- classic_repository()
  # Served over HTTP, the missing PACKAGES.rds makes install.packages() warn,
  # then install: the package loads, so the step succeeds.
  res <- run_need(local_http_server(repo), "vxtiny")
  expect_identical(res$status, 0L, info = res$output)
  expect_true(res$installed)
  expect_match(res$output, "PACKAGES.rds", fixed = TRUE)
  # and from the folder itself
  res <- run_need(paste0("file://", repo), "vxtiny")
  expect_identical(res$status, 0L, info = res$output)
  expect_true(res$installed)
})

test_that("need.R fails only when a package does not load, and says what to do", {
  project_file(".ci", "need.R")
  repo <- classic_repository()
  res <- run_need(paste0("file://", repo), "vxabsent")
  expect_false(res$status == 0L)
  expect_match(res$output, "installing vxabsent failed: the package still cannot be loaded")
  expect_match(res$output, "R CMD INSTALL .", fixed = TRUE)
})

test_that("CI runs README's first command before the tests", {
  run <- readLines(project_file(".ci", "run"))
  first <- regmatches(readLines(project_file("README.md")),
                      regexpr("^make [a-z]+", readLines(project_file("README.md"))))[1]
  expect_identical(first, "make demo")
  steps <- grep("^make ", sub("\\s*(\\|.*|2>.*)$", "", run), value = TRUE)
  expect_identical(steps[seq_len(2)], c("make demo", "make test"))
})

test_that("no project file names a folder of one machine", {
  root <- dirname(project_file(".ci"))
  files <- list.files(root, recursive = TRUE, all.files = TRUE, full.names = TRUE)
  rel <- substring(files, nchar(root) + 2L)
  keep <- !grepl("^(\\.git|\\.rlib|\\.build|fuzz/(corpus|artifacts))", rel) &
    !grepl("\\.(o|so|tar\\.gz|rds|cbor|gz|bz2|xz)$", rel) & file.size(files) < 2e6
  pattern <- "(^|[^A-Za-z0-9_.])/(work|home|Users|root|mnt|srv|scratch)/"
  found <- character(0)
  for (i in which(keep)) {
    lines <- readLines(files[i], warn = FALSE, encoding = "UTF-8")
    hit <- grep(pattern, lines, useBytes = TRUE)
    if (length(hit)) found <- c(found, sprintf("%s:%d", rel[i], hit))
  }
  expect_identical(found, character(0))
  # the shared documents are looked for beside the project
  withr::local_envvar(VEXLIN_DATA = "")
  # (compared through the folder that holds both, which exists even where
  # the shared documents do not)
  dir <- shared_data_dir()
  expect_identical(c(basename(dirname(dir)), basename(dir)), c("shared", "data"))
  expect_identical(normalizePath(dirname(dirname(dir))), normalizePath(file.path(root, "..")))
})

test_that("?vexlin starts from the three common jobs, with examples that run", {
  rd <- tools::Rd_db("vexlin")[["vexlin-package.Rd"]]
  ex <- tempfile(fileext = ".R")
  tools::Rd2ex(rd, ex)
  code <- readLines(ex)
  for (fun in c("write_cbor", "read_cbor", "cbor_encode", "cbor_decode", "cbor_stream_in")) {
    expect_true(any(grepl(paste0(fun, "("), code, fixed = TRUE)), info = fun)
  }
  expect_no_warning(capture.output(source(ex, local = new.env())))
})

test_that("the recipes vignette runs, and README points to it", {
  skip_if_not_installed("knitr")
  rmd <- project_file("vignettes", "recipes.Rmd")
  text <- readLines(rmd)
  for (topic in c("Column order", "Row names", "Factors", "Dates", "cbor2", "JavaScript",
                  "larger than memory", "verbose")) {
    expect_true(any(grepl(topic, text, fixed = TRUE)), info = topic)
  }
  script <- tempfile(fileext = ".R")
  knitr::purl(rmd, output = script, quiet = TRUE)
  expect_no_warning(capture.output(source(script, local = new.env())))
  expect_true(any(grepl('vignette("recipes", package = "vexlin")',
                        readLines(project_file("README.md")), fixed = TRUE)))
})
