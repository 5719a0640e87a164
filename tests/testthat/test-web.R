# CBOR over HTTP: an httr2 client against a plumber API in another R process.

test_that("req_body_cbor and resp_body_cbor check their arguments", {
  skip_if_not_installed("httr2")
  req <- httr2::request("http://127.0.0.1:1/")
  expect_error(req_body_cbor(list(), 1), "`req` must be an httr2 request")
  expect_error(req_body_cbor(req, 1, type = "application/json"), "`type` must be")
  expect_error(req_body_cbor(req, sin), class = "cbor_error")
  expect_error(resp_body_cbor(req), "`resp` must be an httr2 response")
})

test_that("vexlin registers its plumber parts whichever package loads first", {
  skip_if_not_installed("plumber")
  probe <- c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "has <- function() c('cbor' %in% plumber::registered_parsers(),",
    "                    'cbor' %in% plumber::registered_serializers())",
    "event <- packageEvent('plumber', 'onLoad')",
    "library(vexlin); loadNamespace('plumber'); after <- has()",
    "unloadNamespace('vexlin'); hooks <- length(getHook(event))",
    "unloadNamespace('plumber'); loadNamespace('plumber'); before <- has()",
    "library(vexlin); again <- has()",
    "cat(after, hooks, before, again)")
  script <- tempfile(fileext = ".R")
  writeLines(probe, script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                 stdout = TRUE, stderr = FALSE)
  unlink(script)
  # registered by the hook; the hook gone with vexlin, so a fresh plumber
  # knows no cbor; registered at once when plumber is already loaded
  expect_identical(tail(out, 1L), "TRUE TRUE 0 FALSE FALSE TRUE TRUE")
})

skip_if_not_installed("httr2")
skip_if_not_installed("plumber")

test_that("a server given up on before it was seen to start is stopped", {
  api_file <- normalizePath(test_path("fixtures", "cbor-api.R"))
  srv <- try_cbor_api(api_file, wait = 0)
  expect_length(srv, 0L)
  pid_file <- attr(srv, "pid_file")
  # it may write its id only now; it must then end without being killed
  deadline <- Sys.time() + 120
  while (is.na(pid <- read_pid(pid_file)) && Sys.time() < deadline) Sys.sleep(0.2)
  expect_false(is.na(pid))
  while (process_alive(pid) && Sys.time() < deadline) Sys.sleep(0.2)
  alive <- process_alive(pid)
  stop_process(pid)
  expect_false(alive)
})

api <- local_cbor_api()

post_cbor <- function(path, data, ...) {
  req <- req_body_cbor(httr2::request(paste0(api$url, path)), data, ...)
  perform(req)
}

test_that("values posted as CBOR come back identical", {
  # Maps are written with their keys in canonical order, and so are the rows
  # of a frame: these values have their names in that order already.
  frame <- data.frame(b = c(TRUE, FALSE, NA), d = as.Date("2026-12-17") + 0:2,
                      s = c("a", NA, "\u00fc"), x = c(1.5, NA, -2), id = 1:3)
  values <- list(
    frame = frame,
    nested = list(big = cbor_bigint("18446744073709551616"),
                  when = as.POSIXct(1.5e9, origin = "1970-01-01", tz = "UTC"),
                  bytes = as.raw(0:255), items = list(1L, "two", NULL)),
    numbers = c(0.1, 1e300, -Inf, NaN)
  )
  for (name in names(values)) {
    resp <- post_cbor("/echo", values[[name]])
    expect_identical(httr2::resp_content_type(resp), "application/cbor", info = name)
    expect_identical(resp_body_cbor(resp), values[[name]], info = name)
  }
  # arguments reach cbor_encode() and cbor_decode()
  resp <- post_cbor("/echo", c(1.5, 2.5), typed_arrays = TRUE)
  expect_identical(resp_body_cbor(resp), c(1.5, 2.5))
  expect_identical(resp_body_cbor(resp, simplify = FALSE), list(1.5, 2.5))
  err <- expect_error(resp_body_cbor(post_cbor("/echo", list(1:3)), max_items = 2),
                      class = "cbor_error")
  expect_identical(err$status, "VX_ERR_ITEM_LIMIT")
})

test_that("the plumber parser takes the request's bytes and its options", {
  for (type in c("application/cbor", "application/vnd.vexlin.test+cbor")) {
    got <- resp_body_cbor(post_cbor("/describe", 1:2, type = type))
    expect_identical(got$type, type)
    expect_identical(got$bytes, cbor_encode(1:2))
    # the endpoint asked for simplify = FALSE
    expect_identical(got$mode, "list", info = type)
    expect_identical(got$body, 1:2, info = type)
  }
  got <- resp_body_cbor(post_cbor("/describe", 1:4, typed_arrays = TRUE))
  expect_identical(got$bytes, cbor_encode(1:4, typed_arrays = TRUE))
  expect_identical(got$mode, "integer")
  expect_identical(got$body, 1:4)
})

test_that("bad CBOR in a request is refused and the server goes on", {
  req <- httr2::req_body_raw(httr2::request(paste0(api$url, "/echo")), h("82 01"),
                             type = "application/cbor")
  status <- tryCatch(httr2::resp_status(perform(req)),
                     httr2_http = function(e) e$status)
  expect_true(status >= 400L)
  expect_identical(resp_body_cbor(post_cbor("/echo", "still here")), "still here")
})

# Posts `bytes` as application/cbor from Python's urllib (a client outside
# R) and gives back the HTTP status and, for JSON answers, the fields of the
# body.
python_post <- function(path, bytes) {
  python <- "/usr/bin/python3"
  if (!file.exists(python)) skip("no /usr/bin/python3 for a client outside R")
  body <- tempfile()
  writeBin(bytes, body)
  script <- paste(
    "import json, sys, urllib.request, urllib.error",
    "req = urllib.request.Request(sys.argv[1], data=open(sys.argv[2], 'rb').read(),",
    "                             headers={'Content-Type': 'application/cbor'})",
    "try:",
    "    r = urllib.request.urlopen(req, timeout=60)",
    "    print(r.status); print(r.headers.get('Content-Type')); print(r.read().hex())",
    "except urllib.error.HTTPError as e:",
    "    print(e.code); print(e.headers.get('Content-Type'))",
    "    b = json.loads(e.read().decode())",
    "    print(b.get('status', '')); print(b.get('offset', '')); print(b['error'].replace('\\n', ' | '))",
    sep = "\n")
  out <- system2(python, c("-c", shQuote(script), shQuote(paste0(api$url, path)), shQuote(body)),
                 stdout = TRUE, env = "LD_PRELOAD=")
  unlink(body)
  out
}

test_that("with cbor_error_handler(), bad bytes are answered 400 and too many items 413", {
  # malformed: 400, with the fault's message, status and offset
  res <- python_post("/count", h("82 01"))
  expect_identical(res[1:4], c("400", "application/json", "CborErrorUnexpectedEOF", "2"))
  expect_match(res[5], "CBOR input is not valid at byte 2: data ended in the middle of an item",
               fixed = TRUE)
  # JSON where CBOR was expected: the message says so
  res <- python_post("/count", charToRaw('{"a": [1, 2]}'))
  expect_identical(res[1], "400")
  expect_match(res[5], "looks like JSON text", fixed = TRUE)
  # beyond the parser's max_items: 413
  res <- python_post("/count", cbor_encode(as.list(1:20)))
  expect_identical(res[c(1, 3)], c("413", "VX_ERR_ITEM_LIMIT"))
  expect_match(res[5], "max_items = 8", fixed = TRUE)
  # within it: 200 and the CBOR answer
  res <- python_post("/count", cbor_encode(as.list(1:5)))
  expect_identical(res[1:2], c("200", "application/cbor"))
  expect_identical(res[3], paste(format(cbor_encode(5L)), collapse = ""))
  # the API's own fault stays a 500
  status <- tryCatch(httr2::resp_status(perform(httr2::request(paste0(api$url, "/broken")))),
                     httr2_http = function(e) e$status)
  expect_identical(status, 500L)
})

test_that("the plumber serializer takes its options, +cbor types included", {
  resp <- perform(httr2::request(paste0(api$url, "/typed")))
  expect_identical(httr2::resp_header(resp, "Content-Type"), "application/vnd.vexlin.test+cbor")
  expect_identical(httr2::resp_body_raw(resp), cbor_encode(c(1.5, 2.5), typed_arrays = TRUE))
  expect_identical(resp_body_cbor(resp), c(1.5, 2.5))
})

test_that("resp_body_cbor decodes only CBOR content types unless told otherwise", {
  answer <- function(type, hex = "a1626f6bf5") {
    req <- httr2::req_url_query(httr2::request(paste0(api$url, "/as")), type = type, hex = hex)
    perform(req)
  }
  ok <- list(ok = TRUE)
  for (type in c("application/cbor", "Application/CBOR", "application/cbor; charset=binary",
                 "application/vnd.example+cbor", "text/x.vexlin+CBOR")) {
    expect_identical(resp_body_cbor(answer(type)), ok, info = type)
  }
  for (type in c("application/json", "text/plain", "application/cbor-seq",
                 "application/cborx", "application/octet-stream")) {
    resp <- answer(type)
    err <- expect_error(resp_body_cbor(resp), class = "cbor_error", info = type)
    expect_match(conditionMessage(err), sprintf("got content type \"%s\"", type),
                 fixed = TRUE, info = type)
    expect_identical(err$content_type, type)
    expect_identical(resp_body_cbor(resp, check_type = FALSE), ok, info = type)
  }
  # the API sets no content type when asked for none
  err <- expect_error(resp_body_cbor(answer("")), "got no content type", class = "cbor_error")
  expect_identical(err$content_type, NA_character_)
  # a response that says CBOR but is not gives the decoder's error
  err <- expect_error(resp_body_cbor(answer("application/cbor", "a1626f")), class = "cbor_error")
  expect_identical(err$status, "CborErrorUnexpectedEOF")
})
