#' vexlin: fast, strict and deterministic CBOR for R
#'
#' vexlin reads and writes CBOR (RFC 8949), the binary cousin of JSON, through
#' a native library.
#'
#' Three jobs cover most uses:
#'
#' * **Save and load R data**, data frames included: [write_cbor()] and
#'   [read_cbor()] (compressed when the path ends in `.gz`, `.bz2` or `.xz`).
#' * **Exchange bytes with other programs** (Python, JavaScript, devices,
#'   web APIs): [cbor_encode()] and [cbor_decode()]; [req_body_cbor()],
#'   [resp_body_cbor()] and [cbor_plumber] for HTTP.
#' * **Read files larger than memory**, one page of items at a time:
#'   [cbor_stream_in()] and [cbor_stream_out()].
#'
#' Every input is validated in one pass before anything is built from it:
#' malformed or hostile bytes end in an error of class `cbor_error` that
#' names the problem and the byte where it was seen (and what the bytes look
#' like when they are not CBOR at all), never in a crash. To look inside
#' bytes or files, use [cbor_diagnose()] (diagnostic notation),
#' [cbor_annotate()] (an annotated hex dump) and [cbor_validate()].
#'
#' `vignette("vexlin")` walks through the package; `vignette("recipes",
#' package = "vexlin")` has recipes for data frames (column order, row
#' names, factors, dates), for exchanging with Python and JavaScript, and
#' for large files.
#'
#' Global options: `vexlin.sort_keys` (`FALSE` keeps R's order of names in
#' every encoding call) and `vexlin.extended_tags` (`TRUE` reads the
#' extension tags by default).
#'
#' @examples
#' # 1. Save and load a data frame
#' path <- tempfile(fileext = ".cbor.gz")
#' df <- data.frame(id = 1:3, name = c("a", "b", "c"),
#'                  day = as.Date("2026-01-01") + 0:2)
#' write_cbor(df, path, sort_keys = FALSE)
#' read_cbor(path)
#'
#' # 2. Exchange bytes: what another program sends, and what we answer
#' bytes <- as.raw(c(0xa2, 0x62, 0x69, 0x64, 0x07, 0x62, 0x6f, 0x6b, 0xf5))
#' cbor_diagnose(bytes)                # {"id": 7, "ok": true}
#' msg <- cbor_decode(bytes)
#' reply <- cbor_encode(list(id = msg$id, status = "done"))
#' reply
#'
#' # 3. A file larger than memory, page by page
#' stream <- tempfile(fileext = ".cbors")
#' cbor_stream_out(data.frame(x = 1:1000, y = rnorm(1000)), stream)
#' total <- 0
#' cbor_stream_in(stream, pagesize = 250, handler = function(page) {
#'   total <<- total + sum(page$x)
#' })
#' total
#' unlink(c(path, stream))
#' @keywords internal
#' @useDynLib vexlin, .registration = TRUE
"_PACKAGE"
