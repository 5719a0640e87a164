# h("a2 61 61 01") turns hex text into a raw vector, so cases read like the
# byte listings people write.
h <- function(...) {
  s <- gsub("[^0-9a-fA-F]", "", paste(..., collapse = ""))
  if (nchar(s) %% 2L != 0L) stop("odd number of hex digits")
  if (!nzchar(s)) return(raw(0))
  as.raw(strtoi(substring(s, seq(1L, nchar(s), 2L), seq(2L, nchar(s), 2L)), 16L))
}

# Calls the full checking routine directly (profiles, extension tags), so
# contract details can be asserted.
chk <- function(x, sequence = FALSE, canonical = FALSE, allow_duplicates = FALSE,
                max_depth = 1023L, max_items = Inf, extended_tags = FALSE) {
  .Call(vexlin:::vexlin_check_ext, x, sequence, canonical, allow_duplicates,
        max_depth, max_items, extended_tags)
}

# The status and offset of a check fault, or "ok".
chk_fault <- function(x, ...) {
  f <- chk(x, ...)
  if (is.null(f)) "ok" else paste(f$status, f$offset)
}

# Option vectors of the routines, packed by slot name through the package's
# own packers (so a new slot cannot shift them); defaults as the tests use them.
dec_opts <- function(mode = 0L, canonical = 0L, allow_duplicates = 0L, max_depth = 1023L,
                     keep_lists = 0L, map_keys = 0L, raw_tags = 0L, big_integers = 0L,
                     data_frames = 1L, column_frames = 0L, extended_tags = 0L, embedded = 0L) {
  vexlin:::decode_options(mode = mode, canonical = canonical,
                          allow_duplicates = allow_duplicates, max_depth = max_depth,
                          keep_lists = keep_lists, map_keys = map_keys, raw_tags = raw_tags,
                          big_integers = big_integers, data_frames = data_frames,
                          column_frames = column_frames, extended_tags = extended_tags,
                          embedded = embedded)
}
dec_limits <- function(max_items = Inf, max_cells = Inf) {
  vexlin:::decode_limits(max_items = max_items, max_cells = max_cells)
}
enc_opts <- function(sequence = 0L, unbox_scalars = 1L, self_describe = 0L, max_depth = 256L,
                     typed_arrays = 0L, sort_keys = 1L, frame_rows = 0L, dataframe = 0L,
                     matrix = 0L, deterministic = 0L, string_refs = 0L) {
  vexlin:::encode_options(sequence = sequence, unbox_scalars = unbox_scalars,
                          self_describe = self_describe, max_depth = max_depth,
                          typed_arrays = typed_arrays, sort_keys = sort_keys,
                          frame_rows = frame_rows, dataframe = dataframe, matrix = matrix,
                          deterministic = deterministic, string_refs = string_refs)
}
text_opts <- function(sequence = 0L, canonical = 0L, allow_duplicates = 0L, max_depth = 1023L,
                      extended_tags = 0L, max_chars = .Machine$integer.max) {
  vexlin:::text_options(sequence = sequence, canonical = canonical,
                        allow_duplicates = allow_duplicates, max_depth = max_depth,
                        extended_tags = extended_tags, max_chars = max_chars)
}

# Calls the full decoding routine directly (every option slot; a cell limit
# of 0 is the automatic budget, +Inf none).
dec <- function(x, mode = 0L, canonical = 0L, allow_duplicates = 0L, max_depth = 1023L,
                keep_lists = 0L, map_keys = 0L, raw_tags = 0L, big_integers = 0L,
                data_frames = 1L, column_frames = 0L, max_items = Inf, max_cells = Inf,
                handlers = NULL, call = quote(test_call()), extended_tags = 0L, embedded = 0L) {
  .Call(vexlin:::vexlin_decode_ext, x,
        dec_opts(mode = mode, canonical = canonical, allow_duplicates = allow_duplicates,
                 max_depth = max_depth, keep_lists = keep_lists, map_keys = map_keys,
                 raw_tags = raw_tags, big_integers = big_integers, data_frames = data_frames,
                 column_frames = column_frames, extended_tags = extended_tags,
                 embedded = embedded),
        dec_limits(max_items = max_items, max_cells = max_cells), call, handlers)
}
