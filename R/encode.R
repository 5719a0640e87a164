#' Encode R values as CBOR
#'
#' Turns an R value into CBOR bytes (RFC 8949) in preferred serialization:
#' the shortest heads, the shortest float that keeps each double exactly,
#' whole doubles as integers, definite lengths, and map keys in the
#' deterministic bytewise order of RFC 8949 (section 4.2.1). Encoding the same
#' value always gives the same bytes (unless `sort_keys = FALSE`).
#'
#' How R values are written:
#'
#' * `NULL` and `NA` become null; `TRUE`/`FALSE` become true/false.
#' * Integer and double vectors become integers or floats; a double with no
#'   fractional part is written as an integer. A `NaN` that is not `NA`
#'   becomes the float NaN.
#' * Character vectors become UTF-8 text (strings in other encodings are
#'   translated); factors are written as the text of their levels.
#' * Raw vectors become byte strings.
#' * Vectors of length 1 are written as single items when `unbox_scalars` is
#'   `TRUE`, unless they are wrapped in [I()]; longer vectors become arrays.
#' * Named vectors and named lists become maps from their names to their
#'   elements; unnamed lists become arrays. Names must then all be present
#'   and non-empty. Use [cbor_map()] for maps whose keys are not text.
#' * `Date` vectors become RFC 8943 full dates (tag 1004; tag 100 outside
#'   the years 0 to 9999); `POSIXct` date-times become epoch times (tag 1).
#' * `integer64` vectors (package bit64) become exact integers; read them
#'   back with `cbor_decode(big_integers = "integer64")`. bit64 is not needed
#'   for either.
#' * Data frames become arrays of maps, one map per row, keyed by column
#'   name, or take the layout `dataframe` asks for. A frame's own row names
#'   (character ones, as `mtcars` has) are not written, with a warning once
#'   per call, unless `row_names = TRUE` writes them.
#'   With `sequence = TRUE` the rows are written as a sequence of maps (or of
#'   arrays, with `dataframe = "values"`), as [cbor_stream_out()] writes them.
#' * Matrices and arrays become arrays of their elements in R's storage
#'   order, or nested arrays (`matrix`), or RFC 8746 multi-dimensional arrays
#'   (`typed_arrays`). Their dimnames are not written: the encoder warns once
#'   per call when it drops row or column names.
#' * [cbor_tag()], [cbor_simple()] and [cbor_bigint()] objects write tagged
#'   items, simple values and integers of any size.
#' * Any other classed object is first passed to [as_cbor()], whose methods
#'   convert it into something the encoder knows; with no method it is
#'   written by its type (its class is not written).
#'
#' Functions, environments, complex numbers, `POSIXlt` and other R types
#' with no CBOR form are refused with an error of class `cbor_error`, as is a
#' value whose meaning cannot be written (below): the encoder writes a value
#' faithfully or not at all.
#'
#' @section Classes of base R and the recommended packages:
#' Each class is written by the mapping below, or refused with a
#' `cbor_error`. "Back" is what [cbor_decode()] returns for the bytes.
#'
#' | class | written as | back |
#' |---|---|---|
#' | `factor`, `ordered` | the text of each level; an `NA` code, and a level that is itself `NA`, as null | character |
#' | `Date` | tag 1004 full date (tag 100 day count outside the years 0 to 9999); a fractional day is floored, the day R prints | `Date` (double) |
#' | `Date` beyond +-2^64 days, or `Inf` | refused: no CBOR form holds it | |
#' | `Date` or `POSIXct` `NA`, `NaN` | null | `NA` (`NULL` alone) |
#' | `POSIXct` | tag 1 epoch seconds, fractions and +-`Inf` included; the time zone attribute is not written | `POSIXct` in UTC |
#' | `POSIXlt` | refused; use [as.POSIXct()] | |
#' | `difftime`, `hms` | seconds, whatever the units (5 minutes as 300) | numbers |
#' | `difftime` with other units | refused | |
#' | `integer64` | exact integers, `NA` as null; RFC 8746 int64 typed array (tag 79, `NA` as its bits) with `typed_arrays` | integer64 with `big_integers = "integer64"`, integers when all fit R's integer |
#' | `table` | a one-dimensional table as a map from names to counts; more dimensions as a matrix | named list; vector |
#' | matrix, array (no class) | with `typed_arrays`, tag 1040 keeping `dim`; otherwise the elements in column-major order (`dim` is not written), or nested arrays of rows or columns (`matrix`); `dimnames` are not written, with a warning | array with `dim`; vector; list of vectors |
#' | `ts` | its values (the time attributes are not written) | vector |
#' | `AsIs` ([I()]) | an array even of length 1 | vector marked `AsIs` |
#' | `noquote`, `octmode`, `hexmode`, `roman`, `object_size` | the underlying text or number | character, number |
#' | `numeric_version`, `package_version` | version text such as `"1.2.3"` | character |
#' | `data.frame` and subclasses | array of row maps (see above); matrix, data-frame, raw and complex columns refused | data frame |
#' | `complex`, `formula`, `call`, `name`, functions, environments, S4 objects (such as `Matrix`) | refused | |
#'
#' Any other class is offered to [as_cbor()]; without a method it is
#' written by its underlying type.
#'
#' @section Data frames by column:
#' `cbor_decode(cbor_encode(df, dataframe = "columns", typed_arrays = TRUE),
#' data_frames = "columns")` is `identical()` to `df` for columns that are
#' logical, integer, double, character, `Date` and `POSIXct` (in UTC), and
#' factors come back as character vectors, with these exceptions:
#' * columns come back in the deterministic key order (shorter names first,
#'   then bytewise), which is the frame's own order only when its names are
#'   already in that order; `sort_keys = FALSE` keeps the frame's order;
#' * row names are not written (with a warning): the frame comes back with
#'   automatic ones, unless both sides give `row_names = TRUE`;
#' * a column of nothing but `NA` comes back logical; a frame without rows
#'   comes back with logical columns, and one without columns as an empty
#'   named list;
#' * `POSIXct` columns come back in UTC, and `Date` columns stored as
#'   integers come back as doubles;
#' * without `typed_arrays`, double columns holding only whole numbers come
#'   back as integers (typed arrays keep every double, `NA`, `NaN` and `-0`).
#'
#' @section Deterministic profiles:
#' Every profile writes preferred serialization with definite lengths; they
#' differ in the order of map keys and in how numbers are written.
#' [cbor_validate()] checks each of them with `canonical = ` the same name.
#' * `"core"`: RFC 8949's core deterministic encoding (section 4.2.1), map keys
#'   in bytewise order of their encodings, whole doubles written as integers
#'   (between -2^64 and 2^64), `-0` as a float and every `NaN` as `f97e00`.
#' * `"length_first"`: as `"core"`, but map keys shorter in their encoding
#'   first, keys of one length bytewise (RFC 8949, section 4.2.3; the order
#'   of RFC 7049's canonical CBOR, which CTAP2 and older COSE stacks use).
#'   Maps with text keys only are the same in both orders.
#' * `"cde"`: CBOR Common Deterministic Encoding: as `"core"`, but a double is
#'   always written as the shortest float that holds it, even when it is a
#'   whole number (`2` is `f9 40 00`); integers are integers.
#' * `"dcbor"`: dCBOR: numeric reduction, so a whole double in -2^63 to
#'   2^64 is written as an integer (`-0` too, as `0`) and other doubles as the
#'   shortest float; the one NaN `f97e00`; no integers below -2^63; no
#'   simple values but false, true and null (so no [cbor_simple()]). The
#'   draft's text no longer forbids integers below -2^63 but its test vectors
#'   still do: vexlin follows the vectors, in writing and in
#'   `cbor_validate(canonical = "dcbor")`. dCBOR also requires text in Unicode
#'   normalization form C; vexlin neither normalizes nor checks it.
#'
#' @param x The value to encode. With `sequence = TRUE`, a list whose
#'   elements are encoded one after another.
#' @param sequence If `TRUE`, write a CBOR sequence (RFC 8742): each element
#'   of the list `x` becomes one top-level item, and the list itself (its
#'   names and class) is not written. The items of a data frame are its rows,
#'   one map each.
#' @param unbox_scalars If `TRUE`, a vector of length 1 is written as a single
#'   item rather than an array of one element. Wrap a value in [I()] to keep
#'   it an array.
#' @param self_describe If `TRUE`, prefix every top-level item with the
#'   self-described CBOR tag 55799 (bytes `d9 d9 f7`), which lets readers
#'   recognise the data as CBOR.
#' @param typed_arrays If `TRUE`, write plain integer, double and integer64
#'   vectors as RFC 8746 typed arrays (little-endian 32-bit integers, tag 78,
#'   64-bit integers, tag 79, and doubles, tag 86), and matrices and arrays as RFC 8746 multi-dimensional
#'   arrays in column-major order (tag 1040) that keep their dimensions. `NA`
#'   values inside typed arrays keep their R bit patterns. Integer and double
#'   columns of data frames written with `dataframe = "columns"` become typed
#'   arrays too, so that a numeric table is written (and read back) nearly as
#'   a memory copy. With `typed_arrays = TRUE` the `matrix` layout is not
#'   used: matrices keep their dimensions in the typed form.
#' @param dataframe How data frames are written, as in jsonlite: `"rows"`
#'   (the default) an array of maps, one per row, keyed by column name;
#'   `"columns"` a map from column name to an array of the column's values
#'   (keys in the deterministic map order, or in the frame's order with
#'   `sort_keys = FALSE`);
#'   `"values"` an array of rows, each an array of the cells in the frame's
#'   column order, without names. Read `"columns"` back into a data frame with
#'   `cbor_decode(data_frames = "columns")`.
#' @param matrix How matrices and arrays (objects with two or more
#'   dimensions) are written when `typed_arrays` is `FALSE`: `"flat"` (the
#'   default) one array of all elements in R's column-major order, dimensions
#'   dropped; `"rowmajor"` an array of rows, each an array of its elements, as
#'   JSON tools write matrices (higher dimensions nest further, the first
#'   dimension outermost); `"columnmajor"` an array of columns (the last
#'   dimension outermost).
#' @param max_depth Deepest nesting of arrays, maps and tags allowed, from 1
#'   to 1023. The top-level item is at depth 1 (2 with `self_describe`).
#' @param sort_keys If `TRUE`, write map entries in the deterministic order of
#'   their encoded keys. If `FALSE`, keep R's order of names (in named lists
#'   and vectors, `cbor_map()` objects and data-frame rows), so that a data
#'   frame is read back with its columns in their order; the bytes then
#'   depend on that order and are not deterministic CBOR. Repeated keys are
#'   refused either way. The default follows
#'   `getOption("vexlin.sort_keys", TRUE)`: `options(vexlin.sort_keys = FALSE)`
#'   keeps R's order in every call that does not say otherwise (including
#'   [write_cbor()], [cbor_stream_out()] and the plumber serializer).
#' @param row_names If `TRUE`, write the own row names of each data frame
#'   (character ones; automatic row numbers are never written) as a first
#'   column `"_row"`, as jsonlite's `toJSON(rownames = TRUE)` does, and
#'   without a warning. Read them back with `cbor_decode(row_names = TRUE)`.
#'   Frames without own row names are written the same either way.
#' @param deterministic The deterministic profile to write by (see below):
#'   `"core"` (the default), `"length_first"`, `"cde"` or `"dcbor"`.
#' @param string_refs If `TRUE`, write repeated strings as string references
#'   (tags 25 and 256): each top-level item is wrapped in tag 256, a string
#'   long enough for the table of its namespace enters it as a reader meets
#'   it, and a later equal string (same type, same bytes) is written as tag 25
#'   with its index wherever that is shorter. Rows of a data frame then name
#'   their columns in two to four bytes. When nothing repeats, the bytes are
#'   those without the option. Readers must understand the tags
#'   ([cbor_decode()] with `extended_tags = TRUE`); map keys keep the order of
#'   their plain encodings, so the result is not canonical form.
#' @return A raw vector of CBOR bytes.
#' @seealso [cbor_validate()] to check CBOR bytes, [as_cbor()] to teach the
#'   encoder a class.
#' @examples
#' cbor_encode(list(a = 1L, b = c(2L, 3L)))
#' cbor_encode(1.5)
#' cbor_encode(I(5L))                        # an array of one element
#' cbor_encode(as.Date("2024-02-29"))
#' cbor_encode(data.frame(x = c("a", "b"), y = 1:2))
#' cbor_encode(cbor_tag(32, "https://example.org"))
#' cbor_encode(cbor_bigint("18446744073709551616"))
#'
#' # A CBOR sequence of three items
#' cbor_encode(list(1L, "two", TRUE), sequence = TRUE)
#'
#' # Typed and multi-dimensional arrays
#' cbor_encode(c(1.5, 2.5), typed_arrays = TRUE)
#' cbor_encode(matrix(1:6, nrow = 2), typed_arrays = TRUE)
#'
#' # Keep the columns' order, and a 64-bit integer column
#' df <- data.frame(zeta = 1:2, alpha = c("a", "b"))
#' names(cbor_decode(cbor_encode(df)))
#' names(cbor_decode(cbor_encode(df, sort_keys = FALSE)))
#' if (requireNamespace("bit64", quietly = TRUE)) {
#'   ids <- bit64::as.integer64(c("9007199254740993", NA))
#'   cbor_diagnose(cbor_encode(ids))
#' }
#'
#' # Shapes: data frames by column or as bare rows, matrices as rows
#' df <- data.frame(x = c(1.5, 2), n = 1:2)
#' cbor_diagnose(cbor_encode(df, dataframe = "columns"))
#' cbor_diagnose(cbor_encode(df, dataframe = "values"))
#' cbor_decode(cbor_encode(df, dataframe = "columns", typed_arrays = TRUE),
#'             data_frames = "columns")
#' cbor_diagnose(cbor_encode(matrix(1:6, nrow = 2), matrix = "rowmajor"))
#'
#' # The output is canonical CBOR
#' cbor_validate(cbor_encode(list(b = 1, a = "x")), canonical = TRUE)
#' @export
cbor_encode <- function(x, sequence = FALSE, unbox_scalars = TRUE,
                        self_describe = FALSE, typed_arrays = FALSE,
                        dataframe = c("rows", "columns", "values"),
                        matrix = c("flat", "rowmajor", "columnmajor"),
                        max_depth = default_max_depth,
                        sort_keys = getOption("vexlin.sort_keys", TRUE),
                        deterministic = c("core", "length_first", "cde", "dcbor"),
                        string_refs = FALSE, row_names = FALSE) {
  # Only `x`: encode_run() with the packed defaults, written out; its faults
  # find this call's frame only when raised (see fill_context()). as_cbor()
  # is looked up from this frame, where it dispatches from the caller's
  # frame only once a value needs it (see dispatch_from_caller()).
  # The option vexlin.sort_keys unset or TRUE keeps the defaults' sorted keys.
  if (nargs() == 1L && !missing(x) &&
      (is.null(sorted <- getOption("vexlin.sort_keys")) || isTRUE(sorted))) {
    as_cbor <- dispatch_from_caller
    return(.Call(vexlin_encode, x, encode_fast_packed, encode_fast_context, environment()))
  }
  # Errors name the call as matched; it is matched only when one is raised
  # (see vx_resolve_call()), so a call passes its own frame instead.
  call <- environment()
  opts <- encode_opts(sequence, unbox_scalars, self_describe, typed_arrays, dataframe, matrix,
                      max_depth, sort_keys, deterministic, string_refs, row_names, call)
  encode_run(x, opts, call, parent.frame())
}

# The option slots of the encoder's record `opts` (see encode_opts()) for
# the value `x`: a sequence must be a list, and a data frame given as a
# sequence is written as its rows, one item per row (`frame_rows`).
encode_slots <- function(opts, x, call) {
  slots <- opts$slots
  if (slots$sequence && typeof(x) != "list") {
    arg_fail("x", "a list when `sequence = TRUE`", call)
  }
  slots$frame_rows <- slots$sequence && is.data.frame(x)
  # A map of columns has no rows to write one by one.
  if (slots$frame_rows && dataframe_choices[[slots$dataframe + 1L]] == "columns") {
    arg_fail("dataframe", '"rows" or "values" when a data frame is written as a sequence of rows',
             call)
  }
  slots[encode_option_slots]
}

# The encoder run over `x` with the record `opts`. The native code raises
# its faults through vx_raise_fault() with the context passed in place of
# the call, which works out where the fault lies only once there is one;
# as_cbor() methods are looked up from `caller`. `shift` counts the elements
# or rows before `x` when it is a page of the user's value, so that a
# fault's location counts from the user's first.
encode_run <- function(x, opts, call, caller, shift = 0) {
  if (opts$row_names) x <- rows_to_key(x)
  slots <- encode_slots(opts, x, call)
  core <- core_encode(slots)
  packed <- pack_options(encode_option_slots, slots)
  if (core) packed <- packed[seq_along(encode_core_slots)]
  .Call(if (core) vexlin_encode else vexlin_encode_ext, x, packed,
        list(call = call, x = x, opts = slots, env = caller, shift = shift, origin = "encode"),
        dispatch_env(caller))
}

# The environment the encoder evaluates as_cbor(x) from: a child of the
# caller's frame that sees the package's generic, also when the package is
# not attached, and the caller's methods.
dispatch_env <- function(caller) {
  env <- new.env(parent = caller, size = 1L)
  env$as_cbor <- as_cbor
  env
}

# as_cbor(x) as the caller of cbor_encode() would call it, with its own
# methods in view, for the encoder called with cbor_encode()'s frame as the
# environment to evaluate as_cbor(x) from: that frame is found only when a
# value is handed to as_cbor(). `parent.frame()` is the fresh frame the
# encoder made for the call, whose enclosure is cbor_encode()'s frame.
dispatch_from_caller <- function(x) {
  frame <- parent.env(parent.frame())
  n <- match(TRUE, vapply(sys.frames(), identical, NA, frame))
  parent <- if (is.na(n)) 0L else sys.parents()[n]
  env <- dispatch_env(if (parent == 0L) globalenv() else sys.frame(parent))
  env$x <- x
  eval(quote(as_cbor(x)), env)
}

# Rows i of a data frame, cut column by column: `[.data.frame` would make
# repeated column names unique (hiding the duplicate-key error), and an
# integer64 column keeps its class here even when bit64, whose `[` method
# does that, is not loaded.
frame_slice <- function(x, i) {
  cols <- lapply(unclass(x), function(col) {
    if (!is.null(dim(col))) return(col)   # refused by the encoder as it is
    if (inherits(col, "integer64") && is.double(col)) {
      return(structure(unclass(col)[i], class = oldClass(col)))
    }
    col[i]
  })
  structure(cols, names = names(x), row.names = c(NA_integer_, -length(i)),
            class = oldClass(x))
}
