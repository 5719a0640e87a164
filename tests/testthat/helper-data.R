# The shared documents (the benchmarks' JSON and CBOR files) live in
# ../shared/data beside the project; VEXLIN_DATA names another folder.
shared_data_dir <- function() {
  dir <- Sys.getenv("VEXLIN_DATA", "")
  if (nzchar(dir)) return(dir)
  file.path(test_path(), "..", "..", "..", "shared", "data")
}

# The paths of the shared documents `names`, or a skip that says which are
# missing and where they were looked for.
shared_data_files <- function(names) {
  dir <- shared_data_dir()
  files <- file.path(dir, names)
  missing <- names[!file.exists(files)]
  if (length(missing)) {
    testthat::skip(sprintf("shared data not found: %s in %s (set VEXLIN_DATA to their folder)",
                           paste(missing, collapse = ", "), dir))
  }
  normalizePath(files)
}
