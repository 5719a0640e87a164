# Serves a plumber API from a background R process on 127.0.0.1 for the web
# tests. local_cbor_api() starts it, waits until it answers, and stops it when
# the calling frame (a test, or a test file's top level) ends. The server
# also ends by itself when the R process that started it is gone, so a test
# run that is killed leaves nothing behind.

# The script the server process runs. Plumber is loaded before vexlin, so
# vexlin must register its parser and serializer on loading; the parent's
# library paths make the same vexlin available.
cbor_api_script <- function(api, port, pid_file, lifetime) {
  c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(pid_file)),
    sprintf("parent <- %dL", Sys.getpid()),
    sprintf("deadline <- Sys.time() + %d", lifetime),
    "watch <- function() {",
    "  if (!isTRUE(tools::pskill(parent, 0L)) || Sys.time() > deadline) quit(save = 'no')",
    "  later::later(watch, 0.5)",
    "}",
    "watch()",
    "loadNamespace('plumber')",
    "library(vexlin)",
    sprintf("api <- plumber::plumb(%s)", deparse(api)),
    sprintf("api$run(host = '127.0.0.1', port = %dL, docs = FALSE, quiet = TRUE)", port))
}

process_alive <- function(pid) isTRUE(tools::pskill(pid, 0L))

stop_process <- function(pid) {
  if (is.na(pid) || !process_alive(pid)) return(invisible())
  tools::pskill(pid, tools::SIGTERM)
  for (i in 1:50) {
    if (!process_alive(pid)) return(invisible())
    Sys.sleep(0.1)
  }
  tools::pskill(pid, tools::SIGKILL)
  invisible()
}

read_pid <- function(pid_file) {
  if (!file.exists(pid_file)) return(NA_integer_)
  pid <- suppressWarnings(as.integer(readLines(pid_file, warn = FALSE)))
  if (length(pid) == 1L) pid else NA_integer_
}

# Starts one server process on a free port and waits (bounded) until /ping
# answers. Returns list(url, pid, log), or NULL with the log when the process
# ended or never answered (for example when another program took the port
# first).
try_cbor_api <- function(api, wait = 30, lifetime = 600) {
  port <- httpuv::randomPort(host = "127.0.0.1")
  pid_file <- tempfile("vexlin-api-", fileext = ".pid")
  log <- tempfile("vexlin-api-", fileext = ".log")
  script <- tempfile("vexlin-api-", fileext = ".R")
  writeLines(cbor_api_script(api, port, pid_file, lifetime), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          stdout = log, stderr = log, wait = FALSE)
  url <- sprintf("http://127.0.0.1:%d", port)
  ping <- httr2::req_timeout(httr2::request(paste0(url, "/ping")), 2)
  deadline <- Sys.time() + wait
  pid <- NA_integer_
  repeat {
    Sys.sleep(0.2)
    if (is.na(pid)) pid <- read_pid(pid_file)
    up <- tryCatch(httr2::resp_status(httr2::req_perform(ping)) == 200L,
                   error = function(e) FALSE)
    if (up) return(list(url = url, pid = read_pid(pid_file), log = log))
    gone <- !is.na(pid) && !process_alive(pid)
    if (gone || Sys.time() > deadline) break
  }
  stop_process(pid)
  structure(list(), log = paste(readLines(log, warn = FALSE), collapse = "\n"))
}

local_cbor_api <- function(env = parent.frame()) {
  api <- normalizePath(test_path("fixtures", "cbor-api.R"))
  for (attempt in 1:3) {
    srv <- try_cbor_api(api)
    if (length(srv)) {
      pid <- srv$pid
      # withr comes with testthat (whose own defer() is newer than 3.1)
      withr::defer(stop_process(pid), envir = env)
      return(srv)
    }
  }
  stop("the test API did not start; its last output was:\n", attr(srv, "log"))
}
