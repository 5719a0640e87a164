# Serves a plumber API from a background R process on 127.0.0.1 for the web
# tests. local_cbor_api() starts it, waits until it answers, and stops it when
# the calling frame (a test, or a test file's top level) ends. The server
# also ends by itself when the R process that started it is gone, so a test
# run that is killed leaves nothing behind.

# The script the server process runs. Plumber is loaded before vexlin, so
# vexlin must register its parser and serializer on loading; the parent's
# library paths make the same vexlin available.
# The server also ends as soon as the stop file exists: the test can end a
# process whose id it has not yet seen (one that started too slowly).
cbor_api_script <- function(api, port, pid_file, stop_file, lifetime) {
  c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(pid_file)),
    sprintf("parent <- %dL", Sys.getpid()),
    sprintf("stop_file <- %s", deparse(stop_file)),
    sprintf("deadline <- Sys.time() + %d", lifetime),
    "done <- function() !isTRUE(tools::pskill(parent, 0L)) || file.exists(stop_file) ||",
    "  Sys.time() > deadline",
    "if (done()) quit(save = 'no')",
    "watch <- function() {",
    "  if (done()) quit(save = 'no')",
    "  later::later(watch, 0.5)",
    "}",
    "watch()",
    "loadNamespace('plumber')",
    "if (done()) quit(save = 'no')",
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
# answers. R starts slowly on a loaded machine, several times slower under
# the sanitizers, so it waits as long as the process is alive, up to `wait`
# seconds. Returns list(url, pid, stop), or an empty list with the log and
# the process's id file as attributes when the process ended or never
# answered (for example when another program took the port first); a process
# given up on is always stopped.
try_cbor_api <- function(api, wait, lifetime = 1800) {
  port <- httpuv::randomPort(host = "127.0.0.1")
  pid_file <- tempfile("vexlin-api-", fileext = ".pid")
  stop_file <- tempfile("vexlin-api-", fileext = ".stop")
  log <- tempfile("vexlin-api-", fileext = ".log")
  script <- tempfile("vexlin-api-", fileext = ".R")
  writeLines(cbor_api_script(api, port, pid_file, stop_file, lifetime), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          stdout = log, stderr = log, wait = FALSE)
  url <- sprintf("http://127.0.0.1:%d", port)
  ping <- httr2::req_timeout(httr2::request(paste0(url, "/ping")), 5)
  stop_it <- function() {
    writeLines("stop", stop_file)
    stop_process(read_pid(pid_file))
  }
  deadline <- Sys.time() + wait
  pid <- NA_integer_
  repeat {
    Sys.sleep(0.25)
    if (is.na(pid)) pid <- read_pid(pid_file)
    up <- tryCatch(httr2::resp_status(httr2::req_perform(ping)) == 200L,
                   error = function(e) FALSE)
    if (up) return(list(url = url, pid = read_pid(pid_file), stop = stop_it))
    gone <- !is.na(pid) && !process_alive(pid)
    if (gone || Sys.time() > deadline) break
  }
  stop_it()
  structure(list(), log = paste(readLines(log, warn = FALSE), collapse = "\n"),
            pid_file = pid_file)
}

# At most three starts (a start fails at once when the port was taken),
# each waiting up to 120 s for a slow R.
local_cbor_api <- function(env = parent.frame(), wait = 120) {
  api <- normalizePath(test_path("fixtures", "cbor-api.R"))
  for (attempt in 1:3) {
    srv <- try_cbor_api(api, wait)
    if (length(srv)) {
      # withr comes with testthat (whose own defer() is newer than 3.1)
      withr::defer(srv$stop(), envir = env)
      return(srv)
    }
  }
  stop("the test API did not start; its last output was:\n", attr(srv, "log"))
}

# Performs a request, trying again (three times at most) when the connection
# itself failed, as one may on a loaded machine ("Connection reset by peer");
# an HTTP error status is returned to the caller at once.
perform <- function(req) {
  for (attempt in 1:3) {
    resp <- tryCatch(httr2::req_perform(req), httr2_http = function(e) stop(e),
                     error = function(e) e)
    if (!inherits(resp, "error")) return(resp)
    Sys.sleep(0.5 * attempt)
  }
  stop(resp)
}
