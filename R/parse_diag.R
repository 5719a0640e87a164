# Diagnostic notation back to CBOR bytes.

#' Turn diagnostic notation into CBOR bytes
#'
#' The way back from [cbor_diagnose()]: reads CBOR diagnostic notation (RFC
#' 8949, section 8, with the extensions of RFC 8610, appendix G) and returns
#' the bytes it describes. Text written by [cbor_diagnose()] comes back as the
#' same data, and as the very same bytes when they used preferred
#' serialization (shortest heads, shortest exact floats, definite lengths
#' unless the notation says `_`).
#'
#' @section What the notation may hold:
#' * Integers in decimal, hexadecimal (`0x1267`), octal (`0o11147`) or binary
#'   (`0b1001`), with an optional sign. Integers beyond 64 bits become bignums
#'   (tags 2 and 3). Decimal literals may have up to 10000 digits (their
#'   conversion takes time quadratic in the digits); hexadecimal ones have no
#'   limit.
#' * Floats: `1.5`, `-4.1`, `1.0e+300`, `.5`, hexadecimal floats such as
#'   `0x1.8p0`, `Infinity`, `-Infinity` and `NaN`. A float takes the shortest
#'   of half, single and double precision that holds its value exactly, as
#'   [cbor_encode()] does; `NaN` is the quiet NaN `f9 7e00`. A decimal that
#'   rounds beyond the largest double is an error, not `Infinity`.
#' * Text strings in double quotes with the escapes of JSON (`\"`, `\\`,
#'   `\/`, `\b`, `\f`, `\n`, `\r`, `\t`, `\uXXXX` with surrogate pairs) and
#'   `\u{1F600}` (leading zeros allowed, the value at most `10FFFF`); byte
#'   strings as `h'0102'`, `b64'AQI'` (either alphabet, padding optional),
#'   `b32'...'`, `h32'...'`, or `'text'` (the UTF-8 bytes of the text, with
#'   the same escapes, `\'` in place of `\"`). Blank space and comments may
#'   stand between the digits of `h''`, `b32''` and `h32''`; in `b64''`, where
#'   `/` is a digit, only `#` comments. A `#` comment there ends at the end of
#'   the line or at the closing quote, whichever comes first.
#' * Strings written side by side or joined by `+` form one string:
#'   `"Hello " "world"` and `"Hello " + "world"` are both `"Hello world"`. The
#'   first piece decides the type; byte pieces may join a text string (the
#'   result must be valid UTF-8), text may not join a byte string.
#' * `<<1, 2>>`: a byte string holding the encoding of the items (embedded
#'   CBOR).
#' * Arrays `[1, 2]`, maps `{"a": 1}` with any item as a key, tags `1(0)`,
#'   `simple(16)`, `true`, `false`, `null`, `undefined`. Commas separate the
#'   elements, and one may follow the last.
#' * Encoding indicators after an item fix the width of its head: `_i` in the
#'   initial byte, `_0`, `_1`, `_2`, `_3` in 1, 2, 4 or 8 more bytes
#'   (`1_1` is `19 0001`, `[_0 1]` is `98 01 01`, `1_2(0)` is `da 00000001 00`,
#'   `"a"_0` is `78 01 61`). On floats `_1`, `_2` and `_3` ask for half,
#'   single and double precision (`1.5_3`). An indicator too small for the
#'   value, or a float width that does not hold it exactly, is an error.
#' * `_` for indefinite length: `[_ 1, 2]`, `{_ "a": 1}`, `(_ "ab", "c")`
#'   (chunks of one kind, each of definite length); `(_ )`, as
#'   [cbor_diagnose()] shows an empty indefinite-length string of either
#'   kind, reads as the byte string, and `''_`, `""_` name the kind.
#' * Comments: `/ any text without a slash /` and `#` up to the end of the
#'   line; both count as blank space.
#'
#' The bytes are well-formed CBOR with valid UTF-8 text; they are not
#' checked for duplicate map keys or for the content rules of tags, which
#' [cbor_validate()] checks.
#'
#' Where the older and newer descriptions of the notation disagree, the
#' older one (RFC 8610) holds: `//` is an empty comment rather than the start
#' of a comment to the end of the line, a `/* ... */` comment ends at the
#' first `/`, and commas between elements are required. Application
#' literals such as `dt'...'` and `ip'...'` are not supported.
#'
#' @param text Diagnostic notation: a character string. Several strings are
#'   read as the lines of one text.
#' @param sequence If `TRUE`, `text` holds a CBOR sequence (RFC 8742): zero or
#'   more items separated by commas, as [cbor_diagnose()] writes one with
#'   `sequence = TRUE`. Otherwise it must hold exactly one item.
#' @param max_depth Deepest nesting of arrays, maps, tags and embedded CBOR
#'   allowed, 1 to 1023; deeper notation is an error, as it is for
#'   [cbor_decode()].
#' @return A raw vector of CBOR bytes.
#' @section Errors:
#' Notation that cannot be read is an error of class
#' `c("cbor_parse_error", "cbor_error")` whose message gives the line and
#' column (counted in characters from 1) and what was expected there. The
#' condition carries `line`, `column`, `offset` (in bytes of the UTF-8 text,
#' from 0), `expected`, `found` and `detail`; a nesting deeper than
#' `max_depth` has `status` `"VX_ERR_DEPTH_LIMIT"` and `limit` `"max_depth"`.
#' @seealso [cbor_diagnose()] for the way from bytes to notation.
#' @examples
#' cbor_parse_diag('[1, [2, 3], {"a": -1}]')
#' cbor_parse_diag("1.5")                    # half precision: f9 3e00
#' cbor_parse_diag("1.5_3")                  # asked for double precision
#' cbor_parse_diag("18446744073709551616")   # a bignum, tag 2
#' cbor_parse_diag("(_ h'0102', h'030405')") # indefinite-length byte string
#' cbor_parse_diag("<<1, 2>>")               # embedded CBOR
#' cbor_parse_diag("1, 2, 3", sequence = TRUE)
#'
#' # The way back from cbor_diagnose()
#' x <- cbor_encode(list(a = 1.5, b = c("x", "y")))
#' identical(cbor_parse_diag(cbor_diagnose(x)), x)
#'
#' # Comments, and errors that say where
#' cbor_parse_diag(c("{ / first / 1: 2,  # a comment", "  3: 4 }"))
#' try(cbor_parse_diag("[1, 2}"))
#' @export
cbor_parse_diag <- function(text, sequence = FALSE, max_depth = default_max_depth) {
  call <- sys.call()
  if (!is.character(text) || length(text) == 0L || anyNA(text)) {
    arg_fail("text", "a character string without NA", call)
  }
  if (length(text) > 1L) text <- paste(text, collapse = "\n")
  text <- enc2utf8(text)
  if (!validUTF8(text)) arg_fail("text", "valid UTF-8 text", call)
  sequence <- check_flag(sequence, "sequence", call)
  if (!identical(max_depth, default_max_depth)) {
    max_depth <- check_depth(max_depth, "max_depth", call)
  }
  .Call(vexlin_parse_diag, text, parse_options(sequence = sequence, max_depth = max_depth),
        call)
}

# Signals a fault in diagnostic notation as a cbor_parse_error. Called from
# native code; never returns.
vx_raise_parse_error <- function(info, call) {
  what <- if (!is.na(info$detail)) info$detail else
    sprintf("expected %s, found %s", info$expected, info$found)
  if (!is.na(info$limit)) {
    what <- sprintf("%s (%s = %s)", what, info$limit,
                    format(info$limit_value, scientific = FALSE))
  }
  msg <- sprintf("CBOR diagnostic notation is not valid at line %s, column %s: %s",
                 format(info$line, scientific = FALSE),
                 format(info$column, scientific = FALSE), what)
  cond <- structure(
    class = c("cbor_parse_error", "cbor_error", "error", "condition"),
    c(list(message = msg, call = call), info)
  )
  stop(cond)
}
