# Shared by the stages of the differential check: the command line and the
# calls compared, and the hex helpers of generation and report.

arg_value <- function(name, default = NULL) {
  hit <- grep(paste0("^", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[length(hit)]) else default
}

# ---------------------------------------------------------------------------
# The calls compared. Each is R source run with `x` bound to the input bytes;
# the encoder's calls run with `v` bound to a value decoded by one of
# `decoded_by` (or to a generated R value). Keep them as text: the text is
# the reproducer.

decode_calls <- c(
  d_default = 'cbor_decode(x)',
  d_checked = 'cbor_decode(x, simplify = TRUE)',
  d_lists = 'cbor_decode(x, simplify = FALSE)',
  d_noframes = 'cbor_decode(x, data_frames = FALSE)',
  d_columns = 'cbor_decode(x, data_frames = c("rows", "columns"))',
  d_colonly = 'cbor_decode(x, data_frames = "columns", simplify = FALSE)',
  d_cbormap = 'cbor_decode(x, map_keys = "cbor_map")',
  d_stringify = 'cbor_decode(x, map_keys = "stringify")',
  d_bigdouble = 'cbor_decode(x, big_integers = "double")',
  d_bigerror = 'cbor_decode(x, big_integers = "error")',
  d_i64 = 'cbor_decode(x, big_integers = "integer64")',
  d_i64cols = 'cbor_decode(x, big_integers = "integer64", data_frames = c("rows", "columns"))',
  d_rawtags = 'cbor_decode(x, raw_tags = TRUE)',
  d_dups = 'cbor_decode(x, allow_duplicates = TRUE)',
  d_dupsmap = 'cbor_decode(x, allow_duplicates = TRUE, map_keys = "cbor_map", simplify = FALSE)',
  d_canon = 'cbor_decode(x, canonical = TRUE)',
  d_lenfirst = 'cbor_decode(x, canonical = "length_first")',
  d_cde = 'cbor_decode(x, canonical = "cde")',
  d_dcbor = 'cbor_decode(x, canonical = "dcbor")',
  d_items = 'cbor_decode(x, max_items = 20)',
  d_depth = 'cbor_decode(x, max_depth = 4)',
  d_cells = 'cbor_decode(x, max_cells = 10)',
  d_cellsinf = 'cbor_decode(x, max_cells = Inf)',
  d_ext = 'cbor_decode(x, extended_tags = TRUE)',
  d_extdecode = 'cbor_decode(x, extended_tags = TRUE, embedded = "decode", big_integers = "integer64")',
  d_extoption = '{ op <- options(vexlin.extended_tags = TRUE); on.exit(options(op)); cbor_decode(x) }',
  d_handlers = paste0('cbor_decode(x, handlers = list(',
                      '"1" = function(value, tag) list(tag, value), ',
                      '"6" = function(value, tag) stop("handler refuses"), ',
                      '"1000" = function(value, tag) value, ',
                      '"7" = function(value, tag) stop(structure(class = c("cbor_error", "error", "condition"), ',
                      'list(message = "own fault", call = NULL, status = "MINE", offset = 1))), ',
                      '"8" = function(value, tag) stop(structure(class = c("cbor_error", "error", "condition"), ',
                      'list(message = "bare fault", call = NULL)))))'),
  d_seq = 'cbor_decode_seq(x)',
  d_prefix = 'cbor_decode_prefix(x, all = TRUE)',
  d_prefix1 = 'cbor_decode_prefix(x, big_integers = "integer64")',
  # the elements of a short array (head 0x80 to 0x97) read as a stream
  s_stream = paste0('cbor_stream_in(if (length(x) > 1L && x[1L] >= as.raw(0x80) && ',
                    'x[1L] <= as.raw(0x97)) x[-1L] else x, verbose = FALSE, bufsize = 16)'),
  s_options = paste0('cbor_stream_in(if (length(x) > 1L && x[1L] >= as.raw(0x80) && ',
                     'x[1L] <= as.raw(0x97)) x[-1L] else x, verbose = FALSE, simplify = FALSE, ',
                     'big_integers = "integer64", skip = 1, max_cells = 40)')
)

inspect_calls <- c(
  v_default = 'cbor_validate(x)',
  v_seq = 'cbor_validate(x, sequence = TRUE)',
  v_canon = 'cbor_validate(x, canonical = TRUE)',
  v_lenfirst = 'cbor_validate(x, canonical = "length_first")',
  v_cde = 'cbor_validate(x, canonical = "cde")',
  v_dcbor = 'cbor_validate(x, canonical = "dcbor")',
  v_dups = 'cbor_validate(x, allow_duplicates = TRUE)',
  v_limits = 'cbor_validate(x, max_depth = 4, max_items = 20)',
  v_ext = 'cbor_validate(x, extended_tags = TRUE)',
  g_default = 'cbor_diagnose(x)',
  g_seq = 'cbor_diagnose(x, sequence = TRUE)',
  g_ext = 'cbor_diagnose(x, extended_tags = TRUE, allow_duplicates = TRUE)',
  g_chars = 'cbor_diagnose(x, max_chars = 40)',
  g_canon = 'cbor_diagnose(x, canonical = "dcbor", max_items = 50)',
  a_default = 'cbor_annotate(x)',
  a_seq = 'cbor_annotate(x, sequence = TRUE)',
  a_ext = 'cbor_annotate(x, extended_tags = TRUE, max_depth = 4)',
  a_chars = 'cbor_annotate(x, max_chars = 100)',
  p_roundtrip = 'cbor_parse_diag(cbor_diagnose(x, sequence = TRUE), sequence = TRUE)'
)

# Calls on a sequence file `f` (a path relative to the worker's folder, the
# same for both builds, as it shows in messages).
stream_calls <- c(
  s_in = 'cbor_stream_in(f, verbose = FALSE)',
  s_page = 'cbor_stream_in(f, pagesize = 3, verbose = FALSE)',
  s_handler = paste0('{ pages <- list(); n <- cbor_stream_in(f, handler = function(p) pages[[length(pages) + 1L]] <<- p, ',
                     'pagesize = 7, verbose = FALSE); list(n, pages) }'),
  s_skip = 'cbor_stream_in(f, skip = 2, n_max = 5, pagesize = 2, verbose = FALSE)',
  s_lists = 'cbor_stream_in(f, verbose = FALSE, simplify = FALSE, big_integers = "double", data_frames = FALSE)',
  s_i64 = 'cbor_stream_in(f, verbose = FALSE, big_integers = "integer64", extended_tags = TRUE)',
  s_limits = 'cbor_stream_in(f, verbose = FALSE, max_depth = 3, max_items = 200)',
  s_strict = 'cbor_stream_in(f, verbose = FALSE, canonical = TRUE, allow_duplicates = FALSE)',
  s_proto = 'cbor_stream_in(f, verbose = FALSE, prototype = data.frame(a = double(), id = character()))',
  s_out = paste0('{ v <- cbor_stream_in(f, verbose = FALSE); cbor_stream_out(v, "rt.cbors", pagesize = 4); ',
                 'on.exit(unlink("rt.cbors")); readBin("rt.cbors", "raw", file.size("rt.cbors")) }'),
  r_seq = 'read_cbor(f, sequence = TRUE)',
  r_opts = 'read_cbor(f, sequence = TRUE, simplify = FALSE, map_keys = "cbor_map", big_integers = "error")',
  r_single = 'read_cbor(f)',
  q_seq = 'cbor_decode_seq(readBin(f, "raw", file.size(f)))',
  q_frames = 'cbor_decode_seq(readBin(f, "raw", file.size(f)), data_frames = c("rows", "columns"), big_integers = "integer64")',
  q_cells = 'cbor_decode_seq(readBin(f, "raw", file.size(f)), max_cells = 50, simplify = FALSE)',
  q_validate = 'cbor_validate(readBin(f, "raw", file.size(f)), sequence = TRUE)'
)

# Calls on a notation text `x`.
notation_calls <- c(
  n_parse = 'cbor_parse_diag(x)',
  n_seq = 'cbor_parse_diag(x, sequence = TRUE)',
  n_depth = 'cbor_parse_diag(x, max_depth = 2)',
  n_round = 'cbor_diagnose(cbor_parse_diag(x, sequence = TRUE), sequence = TRUE)',
  n_decode = 'cbor_decode_seq(cbor_parse_diag(x, sequence = TRUE), extended_tags = TRUE)'
)

# The calls run on mutants (a spread of the options; the inputs they come
# from get every call).
mutant_calls <- c("d_default", "d_lists", "d_cbormap", "d_bigdouble", "d_i64cols", "d_rawtags",
                  "d_dupsmap", "d_canon", "d_dcbor", "d_items", "d_cells", "d_ext", "d_handlers",
                  "d_seq", "d_prefix", "v_default", "v_seq", "v_lenfirst", "v_ext", "g_default",
                  "a_default", "p_roundtrip")

# Values decoded by these calls are encoded by every call of encode_calls.
decoded_by <- c("d_default", "d_lists", "d_cbormap", "d_i64cols", "d_ext", "d_rawtags",
                "d_dupsmap")

encode_calls <- c(
  e_default = 'cbor_encode(v)',
  e_unsorted = 'cbor_encode(v, sort_keys = FALSE)',
  e_typed = 'cbor_encode(v, typed_arrays = TRUE)',
  e_lenfirst = 'cbor_encode(v, deterministic = "length_first")',
  e_cde = 'cbor_encode(v, deterministic = "cde")',
  e_dcbor = 'cbor_encode(v, deterministic = "dcbor")',
  e_refs = 'cbor_encode(v, string_refs = TRUE)',
  e_columns = 'cbor_encode(v, dataframe = "columns")',
  e_coltyped = 'cbor_encode(v, dataframe = "columns", typed_arrays = TRUE, sort_keys = FALSE)',
  e_values = 'cbor_encode(v, dataframe = "values")',
  e_rowmajor = 'cbor_encode(v, matrix = "rowmajor")',
  e_colmajor = 'cbor_encode(v, matrix = "columnmajor", unbox_scalars = FALSE)',
  e_selfdesc = 'cbor_encode(v, self_describe = TRUE, max_depth = 4)',
  e_seq = 'cbor_encode(v, sequence = TRUE)',
  e_mixed = 'cbor_encode(v, string_refs = TRUE, deterministic = "dcbor", typed_arrays = TRUE)'
)



int_bytes <- function(n, k) {
  if (k == 0L) return(raw(0))
  as.raw(vapply(rev(seq_len(k) - 1L), function(i) (n %/% 256^i) %% 256, numeric(1)))
}
hex_raw <- function(s) {
  s <- gsub("[^0-9a-fA-F]", "", s)
  if (!nzchar(s)) return(raw(0))
  as.raw(strtoi(substring(s, seq(1L, nchar(s), 2L), seq(2L, nchar(s), 2L)), 16L))
}
raw_hex <- function(b) paste(sprintf("%02x", as.integer(b)), collapse = "")
