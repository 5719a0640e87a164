# The option vectors of the native routines, in one place. Each routine family
# takes an integer vector whose slots are listed here in the order that
# src/boundary/options.h names them (VX_DEC_OPT_*, VX_ENC_OPT_*,
# VX_TEXT_OPT_*, VX_PARSE_OPT_*) and the decoder's double limits
# (VX_DEC_LIM_*), together with the codes of the decoder's
# modes and choices (VX_MODE_*, VX_MAP_KEYS_*, VX_BIG_*) and of the encoder's
# layouts (VX_DATAFRAME_*, VX_MATRIX_*). A new option is one name in a slot
# list here and one enum entry there; every value is validated before packing.

# Each family's routine of the core interface (vexlin_decode, vexlin_encode,
# vexlin_diagnose, vexlin_annotate) takes the first slots only, its `_ext`
# twin all of them; a call goes to the core routine whenever the later slots
# are at the values that the core routine fills in (see core_decode(),
# core_encode(), core_text()).
decode_core_slots <- c("mode", "canonical", "allow_duplicates", "max_depth",
                       "keep_lists", "map_keys", "raw_tags", "big_integers", "data_frames")
decode_option_slots <- c(decode_core_slots, "column_frames", "extended_tags", "embedded")
encode_core_slots <- c("sequence", "unbox_scalars", "self_describe", "max_depth",
                       "typed_arrays")
encode_option_slots <- c(encode_core_slots, "sort_keys", "frame_rows", "dataframe", "matrix",
                         "deterministic", "string_refs")
text_core_slots <- c("sequence", "canonical", "allow_duplicates", "max_depth")
text_option_slots <- c(text_core_slots, "extended_tags", "max_chars")
parse_option_slots <- c("sequence", "max_depth")
decode_limit_slots <- c("max_items", "max_cells")

decode_modes <- c(single = 0L, sequence = 1L, first_only = 2L, recovering = 3L)
# Choices code as their position from 0 (see check_choice()).
map_keys_choices <- c("auto", "cbor_map", "stringify")
big_integers_choices <- c("bigint", "double", "error", "integer64")
dataframe_choices <- c("rows", "columns", "values")
matrix_choices <- c("flat", "rowmajor", "columnmajor")
embedded_choices <- c("raw", "decode")
# The deterministic profiles: cbor_encode(deterministic =) codes them from 0,
# canonical = from 1 (0 being no check), as vx_profile (src/boundary/options.h)
# says.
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

# Whether packed options reach the core routine: canonical only as a flag
# (no profile), no integer64, no maps of columns or extension tags; the cell
# limit of the core routine has no "automatic" value of its own, its +Inf
# being the automatic budget, so an unlimited table needs the full routine.
core_decode <- function(options, max_cells) {
  o <- options[match(c("canonical", "big_integers", "column_frames", "extended_tags"),
                     decode_option_slots)]
  o[[1L]] <= 1L && o[[2L]] != match("integer64", big_integers_choices) - 1L &&
    o[[3L]] == 0L && o[[4L]] == 0L && !identical(max_cells, Inf)
}

# The options of the core encoder: keys sorted, data frames as rows (not as
# a sequence's items), matrices flat, the core deterministic rules, no
# string references.
core_encode <- function(opts) {
  opts$sort_keys && !opts$frame_rows && opts$dataframe == 0L && opts$matrix == 0L &&
    opts$deterministic == 0L && !opts$string_refs
}

# Rendering without a profile, extension tags or a length limit below the
# longest R string.
core_text <- function(canonical, extended_tags, max_chars) {
  canonical <= 1L && !extended_tags && max_chars >= .Machine$integer.max
}

# What cbor_decode() and cbor_encode() pass natively when every argument but
# `x` is at its default: packed once, when the package is built, by the same
# checks as any other call.
default_args <- function(fun) lapply(formals(fun)[-1L], eval, envir = environment(fun))
decode_defaults <- local({
  args <- default_args(cbor_decode)
  args$extended_tags <- FALSE
  do.call(decode_args, c(list(mode = decode_modes[["single"]]), args, list(call = NULL)))
})
# (cbor_decode() passes them to the core routine, without a handler table
# and keys not stringified.)
stopifnot(is.null(decode_defaults$table), !decode_defaults$stringify, decode_defaults$core)
encode_defaults <- local({
  args <- default_args(cbor_encode)
  args$sort_keys <- TRUE
  opts <- do.call(encode_args, c(list(x = NULL), args, list(call = NULL)))
  stopifnot(core_encode(opts))
  list(opts = opts, packed = pack_options(encode_core_slots, opts[encode_core_slots]))
})

# The contexts (see decode_run() and encode_run()) that the default paths of
# cbor_decode() and cbor_encode() pass: the call, `x` and the caller are
# those of the innermost running call of `frame_of`, found by fill_context()
# only when a fault is raised.
decode_fast_context <- list(call = NULL, x = NULL, stringify = FALSE, origin = "decode",
                            frame_of = "cbor_decode")
encode_fast_context <- list(call = NULL, x = NULL, opts = encode_defaults$opts, env = NULL,
                            shift = 0, origin = "encode", frame_of = "cbor_encode")
