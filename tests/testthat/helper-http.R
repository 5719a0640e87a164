# A small HTTP server on 127.0.0.1 serving the files of `dir`, started for
# one test and always stopped when the test ends. Skips the test where no
# Python is there to run it.
local_http_server <- function(dir, env = parent.frame()) {
  python <- "/usr/bin/python3"
  if (!file.exists(python)) testthat::skip("no /usr/bin/python3 to serve HTTP")
  portfile <- tempfile()
  pidfile <- tempfile()
  script <- paste(
    "import functools, http.server, sys",
    "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])",
    "handler.log_message = lambda *a: None",
    "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)",
    "open(sys.argv[2] + '.tmp', 'w').write(str(server.server_port))",
    "__import__('os').rename(sys.argv[2] + '.tmp', sys.argv[2])",
    "server.serve_forever()", sep = "\n")
  code <- tempfile(fileext = ".py")
  writeLines(script, code)
  system2("bash", c("-c", shQuote(sprintf("%s %s %s %s >/dev/null 2>&1 & echo $! > %s",
                                          python, code, shQuote(dir), portfile, pidfile))))
  pid <- as.integer(readLines(pidfile))
  withr::defer({
    tools::pskill(pid)
    unlink(c(portfile, pidfile, code))
  }, envir = env)
  for (i in 1:100) {
    if (file.exists(portfile)) break
    Sys.sleep(0.05)
  }
  if (!file.exists(portfile)) testthat::skip("the HTTP server did not start")
  sprintf("http://127.0.0.1:%s", readLines(portfile, warn = FALSE))
}
