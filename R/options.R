# The option vectors of the native routines, in one place. Each routine family
# takes an integer vector whose slots are listed here in the order that
# src/boundary/options.h names them (VX_DEC_OPT_*, VX_ENC_OPT_*,
# VX_TEXT_OPT_*, VX_PARSE_OPT_*) and the decoder's double limits
# (VX_DEC_LIM_*), together with the codes of the decoder's
# modes and choices (VX_MODE_*, VX_MAP_KEYS_*, VX_BIG_*) and of the encoder's
# layouts (VX_DATAFRAME_*, VX_MATRIX_*). A new option is one name in a slot
# list here and one enum entry there; every value is validated before packing.

decode_option_slots <- c("mode", "canonical", "allow_duplicates", "max_depth",
                         "keep_lists", "map_keys", "raw_tags", "big_integers",
                         "data_frames", "column_frames", "extended_tags", "embedded")
encode_option_slots <- c("sequence", "unbox_scalars", "self_describe", "max_depth",
                         "typed_arrays", "sort_keys", "frame_rows", "dataframe", "matrix",
                         "deterministic", "string_refs")
text_option_slots <- c("sequence", "canonical", "allow_duplicates", "max_depth",
                       "extended_tags", "max_chars")
parse_option_slots <- c("sequence", "max_depth")
decode_limit_slots <- c("max_items", "max_cells")

decode_modes <- c(single = 0L, sequence = 1L, first_only = 2L, recovering = 3L)
# Choices code as their position from 0 (see check_choice()).
map_keys_choices <- c("auto", "cbor_map", "stringify")
big_integers_choices <- c("bigint", "double", "error", "integer64")
dataframe_choices <- c("rows", "columns", "values")
matrix_choices <- c("flat", "rowmajor", "columnmajor")
embedded_choices <- c("raw", "decode")
# The deterministic profiles: cbor_encode(deterministic =) codes them from 0
# (VX_PROFILE_*), canonical = from 1 (VX_CANONICAL_*, 0 being no check).
deterministic_choices <- c("core", "length_first", "cde", "dcbor")

# The values, named by slot, as an integer (or, with `type = as.double`, a
# double) vector in slot order.
pack_options <- function(slots, values, type = as.integer) {
  if (!setequal(names(values), slots) || length(values) != length(slots)) {
    stop("vexlin: option vector does not match its slots", call. = FALSE)
  }
  type(unlist(values[slots], use.names = FALSE))
}

decode_options <- function(...) pack_options(decode_option_slots, list(...))
encode_options <- function(...) pack_options(encode_option_slots, list(...))
text_options <- function(...) pack_options(text_option_slots, list(...))
parse_options <- function(...) pack_options(parse_option_slots, list(...))
decode_limits <- function(...) pack_options(decode_limit_slots, list(...), as.double)

# What cbor_decode() and cbor_encode() pass natively when every argument but
# `x` is at its default: packed once, when the package is built, by the same
# checks as any other call.
default_args <- function(fun) lapply(formals(fun)[-1L], eval, envir = environment(fun))
# (row names are moved in R, before encoding and after decoding.)
without_row_names <- function(a) a[names(a) != "row_names"]
decode_defaults <- do.call(decode_args, c(list(mode = decode_modes[["single"]]),
                                          without_row_names(default_args(cbor_decode)),
                                          list(call = NULL)))
# (cbor_decode() passes them without a handler table and keys not stringified.)
stopifnot(is.null(decode_defaults$table), !decode_defaults$stringify)
# extended_tags: NA, which the native routine reads as "what the option says".
decode_defaults$options[match("extended_tags", decode_option_slots)] <- NA_integer_
encode_defaults <- local({
  opts <- do.call(encode_args, c(list(x = NULL), without_row_names(default_args(cbor_encode)),
                                 list(call = NULL)))
  packed <- pack_options(encode_option_slots, opts)
  # sort_keys: NA, which the native routine reads as what the option
  # vexlin.sort_keys says.
  packed[match("sort_keys", encode_option_slots)] <- NA_integer_
  list(opts = opts, packed = packed)
})

# The contexts (see decode_run() and encode_run()) that the default paths of
# cbor_decode() and cbor_encode() pass: the call, `x` and the caller are
# those of the innermost running call of `frame_of`, found by fill_context()
# only when a fault is raised.
decode_fast_context <- list(call = NULL, x = NULL, stringify = FALSE, frame_of = "cbor_decode")
encode_fast_context <- list(call = NULL, x = NULL, opts = encode_defaults$opts, env = NULL,
                            shift = 0, frame_of = "cbor_encode")
