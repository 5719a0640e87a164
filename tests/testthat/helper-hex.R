# h("a2 61 61 01") turns hex text into a raw vector, so cases read like the
# byte listings people write.
h <- function(...) {
  s <- gsub("[^0-9a-fA-F]", "", paste(..., collapse = ""))
  if (nchar(s) %% 2L != 0L) stop("odd number of hex digits")
  if (!nzchar(s)) return(raw(0))
  as.raw(strtoi(substring(s, seq(1L, nchar(s), 2L), seq(2L, nchar(s), 2L)), 16L))
}

# Calls the checking routine directly, so contract details can be asserted.
chk <- function(x, sequence = FALSE, canonical = FALSE, allow_duplicates = FALSE,
                max_depth = 1023L, max_items = Inf, extended_tags = FALSE) {
  .Call(vexlin:::vexlin_check, x, sequence, canonical, allow_duplicates,
        max_depth, max_items, extended_tags)
}

# The status and offset of a check fault, or "ok".
chk_fault <- function(x, ...) {
  f <- chk(x, ...)
  if (is.null(f)) "ok" else paste(f$status, f$offset)
}

# Calls the decoding routine directly. Options in their native order.
dec <- function(x, mode = 0L, canonical = 0L, allow_duplicates = 0L, max_depth = 1023L,
                keep_lists = 0L, map_keys = 0L, raw_tags = 0L, big_integers = 0L,
                data_frames = 1L, column_frames = 0L, max_items = Inf, max_cells = Inf,
                handlers = NULL, call = quote(test_call()), extended_tags = 0L, embedded = 0L) {
  .Call(vexlin:::vexlin_decode, x,
        vexlin:::decode_options(mode = mode, canonical = canonical,
                                allow_duplicates = allow_duplicates, max_depth = max_depth,
                                keep_lists = keep_lists, map_keys = map_keys,
                                raw_tags = raw_tags, big_integers = big_integers,
                                data_frames = data_frames, column_frames = column_frames,
                                extended_tags = extended_tags, embedded = embedded),
        c(max_items, max_cells), call, handlers)
}
