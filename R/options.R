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

# The options records: each verb family's arguments checked once, in one
# list that the run of the family's routine takes. The defaults live in the
# user functions' formals only; a user function that passes a family's
# options on in `...` matches them against that verb's own formals (see
# decode_opts_dots() and encode_opts_dots()).

# The options of the validating walk (cbor_validate(), cbor_diagnose(),
# cbor_annotate(), and the walks of the readers), checked.
walk_opts <- function(sequence, canonical, allow_duplicates, max_depth, max_items,
                      extended_tags, call) {
  list(sequence = check_flag(sequence, "sequence", call),
       canonical = check_canonical(canonical, "canonical", call),
       allow_duplicates = check_flag(allow_duplicates, "allow_duplicates", call),
       max_depth = check_depth(max_depth, "max_depth", call),
       max_items = check_limit(max_items, "max_items", call),
       extended_tags = check_flag(extended_tags, "extended_tags", call))
}

# The rendering functions' record: the walk's options and the length limit
# of the text, packed for the core routine where it does (see core_text()).
text_opts <- function(sequence, canonical, allow_duplicates, max_depth, max_items,
                      extended_tags, max_chars, call) {
  walk <- walk_opts(sequence, canonical, allow_duplicates, max_depth, max_items,
                    extended_tags, call)
  max_chars <- check_max_chars(max_chars, call)
  options <- text_options(sequence = walk$sequence, canonical = walk$canonical,
                          allow_duplicates = walk$allow_duplicates, max_depth = walk$max_depth,
                          extended_tags = walk$extended_tags, max_chars = max_chars)
  core <- core_text(walk$canonical, walk$extended_tags, max_chars)
  if (core) options <- options[seq_along(text_core_slots)]
  list(walk = walk, options = options, core = core)
}

# The decoder's record, for `mode` (a name of decode_modes): its checked
# arguments, packed as the native routine takes them (`options`, `limits`,
# the handler table, whether the core routine takes them), whether map keys
# are stringified, whether a "_row" column becomes row names, and the
# options of the validating walk among them (`walk`).
decode_opts <- function(mode, simplify, data_frames, map_keys, big_integers, raw_tags,
                        handlers, canonical, allow_duplicates, max_depth, max_items,
                        max_cells, extended_tags, embedded, row_names, call) {
  keep_lists <- !check_flag(simplify, "simplify", call)
  frames <- check_frames(data_frames, call)
  map_keys <- check_choice(map_keys, map_keys_choices, "map_keys", call)
  big_integers <- check_choice(big_integers, big_integers_choices, "big_integers", call)
  # integer64 values print and compute as numbers once bit64 is loaded.
  if (big_integers == match("integer64", big_integers_choices) - 1L) load_bit64()
  raw_tags <- check_flag(raw_tags, "raw_tags", call)
  extended_tags <- check_flag(extended_tags, "extended_tags", call)
  embedded <- check_choice(embedded, embedded_choices, "embedded", call)
  walk <- list(canonical = check_canonical(canonical, "canonical", call),
               allow_duplicates = check_flag(allow_duplicates, "allow_duplicates", call),
               max_depth = check_depth(max_depth, "max_depth", call),
               max_items = check_limit(max_items, "max_items", call),
               extended_tags = extended_tags)
  # NULL: the automatic budget.
  if (!is.null(max_cells)) max_cells <- check_limit(max_cells, "max_cells", call)
  table <- handler_table(handlers, call)
  row_names <- check_flag(row_names, "row_names", call)
  slots <- list(mode = decode_modes[[mode]], canonical = walk$canonical,
                allow_duplicates = walk$allow_duplicates, max_depth = walk$max_depth,
                keep_lists = keep_lists, map_keys = map_keys, raw_tags = raw_tags,
                big_integers = big_integers, data_frames = frames[["rows"]],
                column_frames = frames[["columns"]], extended_tags = extended_tags,
                embedded = embedded)
  decode_pack(list(slots = slots, max_cells = max_cells, walk = walk, table = table,
                   stringify = map_keys == match("stringify", map_keys_choices) - 1L,
                   row_names = row_names))
}

# A decoder's record `opts` (see decode_opts()) for another mode, or a
# deeper nesting limit (the items of a stream wrapped in one array).
decode_opts_with <- function(opts, mode = NULL, max_depth = NULL) {
  if (!is.null(mode)) opts$slots$mode <- decode_modes[[mode]]
  if (!is.null(max_depth)) opts$slots$max_depth <- opts$walk$max_depth <- max_depth
  decode_pack(opts)
}

# The record with its slots packed: the core routine knows the automatic
# cell budget as +Inf, the full one as 0.
decode_pack <- function(opts) {
  options <- pack_options(decode_option_slots, opts$slots)
  opts$core <- core_decode(options, opts$max_cells)
  if (opts$core) options <- options[seq_along(decode_core_slots)]
  opts$options <- options
  cells <- if (!is.null(opts$max_cells)) opts$max_cells else if (opts$core) Inf else 0
  opts$limits <- decode_limits(max_items = opts$walk$max_items, max_cells = cells)
  opts
}

# The encoder's record: its checked arguments as the option slots that do
# not depend on the value (see encode_run(), which adds `frame_rows`), and
# whether row names are written as a "_row" column.
encode_opts <- function(sequence, unbox_scalars, self_describe, typed_arrays, dataframe,
                        matrix, max_depth, sort_keys, deterministic, string_refs,
                        row_names, call) {
  row_names <- check_flag(row_names, "row_names", call)
  slots <- list(sequence = check_flag(sequence, "sequence", call),
                unbox_scalars = check_flag(unbox_scalars, "unbox_scalars", call),
                self_describe = check_flag(self_describe, "self_describe", call),
                typed_arrays = check_flag(typed_arrays, "typed_arrays", call),
                dataframe = check_choice(dataframe, dataframe_choices, "dataframe", call),
                matrix = check_choice(matrix, matrix_choices, "matrix", call),
                max_depth = check_depth(max_depth, "max_depth", call),
                sort_keys = check_flag(sort_keys, "sort_keys", call),
                deterministic = check_choice(deterministic, deterministic_choices,
                                             "deterministic", call),
                string_refs = check_flag(string_refs, "string_refs", call))
  list(slots = slots, row_names = row_names)
}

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

# The records of the decoder's and the encoder's options as another user
# function passes them on in `...`: matched, positions included, and
# defaulted as cbor_decode() and cbor_encode() match them, whose formals
# (after `x`, and `sequence`, which the encoding functions give themselves)
# these functions take.
# The call of `to` that passes every argument of `fun` on by name.
forward_call <- function(to, fun) {
  args <- lapply(names(formals(fun)), as.name)
  names(args) <- names(formals(fun))
  as.call(c(as.name(to), args))
}
decode_opts_dots <- function(mode, call) NULL
formals(decode_opts_dots) <- c(alist(mode = , call = ), formals(cbor_decode)[-1L])
body(decode_opts_dots) <- forward_call("decode_opts", decode_opts_dots)
encode_opts_dots <- function(sequence, call) NULL
formals(encode_opts_dots) <- c(alist(sequence = , call = ), formals(cbor_encode)[-(1:2)])
body(encode_opts_dots) <- forward_call("encode_opts", encode_opts_dots)

# What cbor_decode() and cbor_encode() pass natively when every argument but
# `x` is at its default: packed once, when the package is built, by the same
# checks as any other call.
decode_defaults <- local({
  opts <- decode_opts_dots("single", NULL, extended_tags = FALSE)
  # (cbor_decode() passes them to the core routine, without a handler table
  # and keys not stringified.)
  stopifnot(is.null(opts$table), !opts$stringify, opts$core, !opts$row_names)
  opts
})
encode_defaults <- local({
  opts <- encode_opts_dots(FALSE, NULL, sort_keys = TRUE)
  slots <- encode_slots(opts, NULL, NULL)
  stopifnot(core_encode(slots), !opts$row_names)
  list(slots = slots, packed = pack_options(encode_core_slots, slots[encode_core_slots]))
})

# (Held in variables of their own: `$` on the records, which matches names
# as text, is a measurable part of a small call.)
decode_fast_options <- decode_defaults$options
decode_fast_limits <- decode_defaults$limits
encode_fast_packed <- encode_defaults$packed

# The contexts (see decode_run() and encode_run()) that the default paths of
# cbor_decode() and cbor_encode() pass: the call, `x` and the caller are
# those of the innermost running call of `frame_of`, found by fill_context()
# only when a fault is raised.
decode_fast_context <- list(call = NULL, x = NULL, stringify = FALSE, origin = "decode",
                            frame_of = "cbor_decode")
encode_fast_context <- list(call = NULL, x = NULL, opts = encode_defaults$slots, env = NULL,
                            shift = 0, origin = "encode", frame_of = "cbor_encode")
