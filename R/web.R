# CBOR over HTTP: request and response bodies for httr2, a parser and a
# serializer for plumber. Neither package is imported: the httr2 functions
# check for it when called, and the plumber parts are registered when plumber
# is loaded (see on_package_load() in zzz.R).

cbor_media_type <- "application/cbor"
# Structured media types with the +cbor suffix (RFC 6839), lower case and
# without parameters; plumber leaves blanks before a ";" in place.
cbor_suffix_pattern <- "^[^/]+/[^/]+\\+cbor\\s*$"

# TRUE for application/cbor and for structured types with the +cbor suffix
# (RFC 6839), whatever their case; parameters after ";" are ignored.
is_cbor_media_type <- function(type) {
  type <- tolower(trimws(sub(";.*$", "", type)))
  !is.na(type) & (type == cbor_media_type | grepl(cbor_suffix_pattern, type))
}

need_package <- function(pkg, fun, call) {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    stop(simpleError(sprintf("`%s()` needs the %s package: install it with install.packages(\"%s\").",
                             fun, pkg, pkg), vx_resolve_call(call)))
  }
}

check_media_type <- function(type, call) {
  if (!is.character(type) || length(type) != 1L || is.na(type) ||
      !is_cbor_media_type(type)) {
    arg_fail("type", "\"application/cbor\" or a media type ending in \"+cbor\"", call)
  }
  type
}

#' Send and receive CBOR with httr2
#'
#' `req_body_cbor()` sets the body of an httr2 request to the CBOR encoding of
#' `data`, with content type `application/cbor`. `resp_body_cbor()` decodes
#' the CBOR body of an httr2 response, after checking that the response says
#' it is CBOR: its content type must be `application/cbor` or a structured
#' type with the `+cbor` suffix (such as `application/vnd.example+cbor`), as
#' httr2's own `resp_body_json()` accepts `+json` types.
#'
#' Both need the httr2 package, which vexlin does not load by itself.
#'
#' @param req An httr2 request.
#' @param data The R value to send; it is encoded with [cbor_encode()].
#' @param ... For `req_body_cbor()`, further arguments of [cbor_encode()]
#'   (for example `typed_arrays = TRUE`); for `resp_body_cbor()`, further
#'   arguments of [cbor_decode()] (for example `max_items` when the server is
#'   not trusted).
#' @param type The content type to send: `"application/cbor"` or a type with
#'   the `+cbor` suffix.
#' @param resp An httr2 response.
#' @param check_type If `TRUE`, a response whose content type is not CBOR is an
#'   error of class `cbor_error` that names the type it has; if `FALSE`, the
#'   body is decoded whatever its type.
#' @return `req_body_cbor()`: the modified request. `resp_body_cbor()`: the
#'   decoded value.
#' @seealso [cbor_plumber] for the server side.
#' @examples
#' if (requireNamespace("httr2", quietly = TRUE)) {
#'   req <- httr2::request("http://127.0.0.1:8000/echo")
#'   req <- req_body_cbor(req, data.frame(x = 1:3, y = c("a", "b", "c")))
#'   req$body$type
#'
#'   # A response as a server that speaks CBOR sends it (see ?cbor_plumber
#'   # for such a server; httr2::req_perform(req) would fetch it):
#'   resp <- httr2::response(headers = list(`Content-Type` = "application/cbor"),
#'                           body = cbor_encode(list(ok = TRUE, n = 3L)))
#'   resp_body_cbor(resp)
#'
#'   # Other content types are refused unless asked for
#'   resp <- httr2::response(headers = list(`Content-Type` = "text/plain"),
#'                           body = cbor_encode("hello"))
#'   try(resp_body_cbor(resp))
#'   resp_body_cbor(resp, check_type = FALSE)
#' }
#' @export
req_body_cbor <- function(req, data, ..., type = "application/cbor") {
  call <- environment()
  need_package("httr2", "req_body_cbor", call)
  if (!inherits(req, "httr2_request")) arg_fail("req", "an httr2 request", call)
  if (!identical(type, cbor_media_type)) check_media_type(type, call)
  httr2::req_body_raw(req, cbor_encode(data, ...), type = type)
}

#' @rdname req_body_cbor
#' @export
resp_body_cbor <- function(resp, ..., check_type = TRUE) {
  call <- environment()
  need_package("httr2", "resp_body_cbor", call)
  if (!inherits(resp, "httr2_response")) arg_fail("resp", "an httr2 response", call)
  if (check_flag(check_type, "check_type", call)) {
    type <- httr2::resp_content_type(resp)
    if (!is_cbor_media_type(type)) {
      got <- if (is.na(type)) "no content type" else sprintf("content type \"%s\"", type)
      msg <- sprintf(paste0("the response is not CBOR: expected content type ",
                            "\"application/cbor\" or a \"+cbor\" type, got %s ",
                            "(use `check_type = FALSE` to decode it anyway)"), got)
      stop(structure(class = c("cbor_content_type_error", "cbor_error", "error", "condition"),
                     list(message = msg, call = vx_resolve_call(call), content_type = type)))
    }
  }
  body <- httr2::resp_body_raw(resp)
  value_or_fault(decode_dots(body, "single", call, ...), call, body)
}

#' CBOR request bodies and responses in plumber
#'
#' When vexlin is loaded, it registers a parser and a serializer named `cbor`
#' with plumber (as soon as plumber is loaded too; vexlin does not load it),
#' so that an API can take and give CBOR as it does JSON:
#'
#' ```
#' #* @post /echo
#' #* @parser cbor
#' #* @serializer cbor
#' function(req) req$body
#' ```
#'
#' The parser reads request bodies whose content type is `application/cbor`
#' or a type with the `+cbor` suffix, with [cbor_decode()]; the decoded value
#' is `req$body` (and, when it is a named list, its elements are also the
#' endpoint's arguments, as plumber does for JSON). The serializer writes the
#' endpoint's value with [cbor_encode()] and content type `application/cbor`.
#' Arguments of `cbor_decode()` and `cbor_encode()` can be given in the
#' annotations, as for plumber's own parsers and serializers, for example
#' `#* @parser cbor list(max_items = 1e6)` or
#' `#* @serializer cbor list(typed_arrays = TRUE)`; the serializer also takes
#' `type`, the content type to send.
#'
#' `parser_cbor()` and `serializer_cbor()` are the functions that are
#' registered; they can also be given directly where plumber takes a parser or
#' a serializer, such as `plumber::pr_post(..., serializer = serializer_cbor())`.
#'
#' @section Answering bad requests:
#' A request body that is not valid CBOR, or that is beyond the limits given
#' to the parser (`max_items`, `max_depth`, `max_cells`), is the client's
#' mistake, but plumber answers every error of a parser with 500 (Internal
#' Server Error). Set `cbor_error_handler()` as the API's error handler to
#' answer such requests with 400 (Bad Request), or 413 (Content Too Large)
#' for input beyond a limit, and a JSON body that tells the client what was
#' wrong: `{"error": <the message>, "status": <the fault's status>,
#' "offset": <the byte>}`. Other errors are answered as plumber answers them,
#' with 500. In an API file:
#'
#' ```
#' #* @plumber
#' function(pr) plumber::pr_set_error(pr, vexlin::cbor_error_handler())
#'
#' #* @post /items
#' #* @parser cbor list(max_items = 10000)
#' #* @serializer cbor
#' function(req) length(req$body)
#' ```
#'
#' or `plumber::pr() |> plumber::pr_set_error(cbor_error_handler())`. The
#' parser marks its errors with the class `cbor_request_error` (besides
#' `cbor_error`), so that a handler of one's own can tell them apart from the
#' API's own faults.
#'
#' @param ... Arguments of [cbor_decode()] (for the parser) or
#'   [cbor_encode()] (for the serializer).
#' @param type The content type of the responses: `"application/cbor"` or a
#'   type with the `+cbor` suffix.
#' @return `parser_cbor()`: a function that plumber calls with the raw body.
#'   `serializer_cbor()`: a plumber serializer. `cbor_error_handler()`: a
#'   function for `plumber::pr_set_error()`.
#' @name cbor_plumber
#' @seealso [req_body_cbor()] and [resp_body_cbor()] for the client side.
#' @examples
#' # The parser decodes a raw body as plumber hands it over:
#' parse <- parser_cbor()
#' parse(cbor_encode(list(a = 1L, b = "x")))
#'
#' \donttest{
#' if (requireNamespace("plumber", quietly = TRUE)) {
#'   api <- plumber::pr()
#'   api <- plumber::pr_post(api, "/echo", function(req) req$body,
#'                           parsers = "cbor", serializer = serializer_cbor())
#'   # plumber::pr_run(api, port = 8000) serves it; a client then posts CBOR:
#'   # httr2::request("http://127.0.0.1:8000/echo") |>
#'   #   req_body_cbor(head(mtcars)) |>
#'   #   httr2::req_perform() |>
#'   #   resp_body_cbor()
#' }
#' }
NULL

#' @rdname cbor_plumber
#' @export
parser_cbor <- function(...) {
  options <- list(...)
  # Errors name the parser with its options, as the API's annotation gave them.
  call <- as.call(c(as.name("parser_cbor"), options))
  # plumber also passes the content type, the parsers and more: only the
  # body is ours to decode.
  function(value, ...) {
    withCallingHandlers({
      res <- do.call(decode_dots, c(list(value, "single", call), options))
      value_or_fault(res, call, value)
    }, cbor_error = function(e) {
      # The client's bytes are at fault: cbor_error_handler() answers 400 or 413.
      class(e) <- c("cbor_request_error", class(e))
      stop(e)
    })
  }
}

# The HTTP status that answers a request whose body the parser refused: 413
# (Content Too Large) when it is beyond a limit the API set, 400 otherwise.
request_error_status <- function(err) {
  limit <- err$limit
  if ((!is.null(limit) && !is.na(limit)) ||
      err$status %in% c("VX_ERR_DEPTH_LIMIT", "VX_ERR_ITEM_LIMIT", "VX_ERR_CELL_LIMIT",
                        "VX_ERR_STRING_TOO_LONG")) 413L else 400L
}

#' @rdname cbor_plumber
#' @param debug For the error handler: if `TRUE`, other errors (the API's
#'   own, answered with 500) also show their message, as plumber's debug mode
#'   does; the default follows the API's debug setting.
#' @export
cbor_error_handler <- function(debug = NULL) {
  function(req, res, err) {
    res$serializer <- plumber::serializer_unboxed_json()
    if (inherits(err, "cbor_request_error")) {
      res$status <- request_error_status(err)
      return(list(error = conditionMessage(err), status = err$status,
                  offset = if (is.na(err$offset)) NULL else err$offset))
    }
    show <- if (is.null(debug)) is.function(req$pr$getDebug) && isTRUE(req$pr$getDebug()) else debug
    out <- list()
    if (res$status == 200L) {
      res$status <- 500L
      out$error <- "500 - Internal server error"
    } else {
      out$error <- "Internal error"
    }
    if (isTRUE(show)) out$message <- conditionMessage(err)
    out
  }
}

#' @rdname cbor_plumber
#' @export
serializer_cbor <- function(..., type = "application/cbor") {
  call <- environment()
  need_package("plumber", "serializer_cbor", call)
  if (!identical(type, cbor_media_type)) check_media_type(type, call)
  options <- list(...)
  plumber::serializer_content_type(type, function(val) {
    do.call(cbor_encode, c(list(val), options))
  })
}

# Called once plumber is loaded. Registering again replaces our own entries,
# so it is quiet about it.
register_plumber <- function(...) {
  plumber::register_parser("cbor", parser_cbor, fixed = cbor_media_type,
                           regex = cbor_suffix_pattern, verbose = FALSE)
  plumber::register_serializer("cbor", serializer_cbor, verbose = FALSE)
}
