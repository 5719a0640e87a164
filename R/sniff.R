# Recognising inputs that are not CBOR at all. When bytes fail to decode,
# the fault alone ("data ended in the middle of an item") describes the
# bytes as damaged CBOR; most often they are something else: JSON or other
# text, compressed data, R's own serialization, or several items where one
# was expected. These functions look at the first bytes, only once a fault
# is being reported, and say what the input looks like and what to call.

# Magic numbers that vexlin does not read itself (gzip, bzip2 and xz are
# recognised by sniff_compression(), which the file readers use).
zstd_magic <- as.raw(c(0x28, 0xb5, 0x2f, 0xfd))
# A zlib stream (what memCompress(type = "gzip") writes) starts with 0x78 and
# a second byte that makes the pair a multiple of 31.
zlib_seconds <- as.raw(c(0x01, 0x5e, 0x9c, 0xda))

starts_with <- function(x, magic) {
  length(x) >= length(magic) && all(x[seq_along(magic)] == magic)
}

# Which form of R's serialization `x` starts with: "rds" (serialize(),
# saveRDS() once decompressed), "rdata" (save()) or NULL.
sniff_r_serialization <- function(x) {
  nl <- as.raw(0x0a)
  if (length(x) >= 6L && x[2L] == nl) {
    if (x[1L] == charToRaw("X") && all(x[3:5] == as.raw(0)) && x[6L] %in% as.raw(2:3)) return("rds")
    if (x[1L] == charToRaw("B") && x[3L] %in% as.raw(2:3) && all(x[4:6] == as.raw(0))) return("rds")
    if (x[1L] == charToRaw("A") && x[3L] %in% charToRaw("23") && x[4L] == nl) return("rds")
  }
  if (length(x) >= 5L && grepl("^RD[XAB][23]\n$", rawToChar(x[1:5]))) return("rdata")
  NULL
}

# The leading bytes of `x` as text when they read as text (UTF-8 without
# control characters but tab, line feed and carriage return), else NULL.
sniff_text <- function(x, n = 512L) {
  head <- x[seq_len(min(length(x), n))]
  if (any(head < as.raw(0x20) & !(head %in% as.raw(c(0x09, 0x0a, 0x0d)))) ||
      any(head == as.raw(0x7f))) return(NULL)
  if (length(x) > n) {
    # A character cut at the end of the window is not a fault.
    keep <- length(head)
    while (keep > 0L && (head[keep] & as.raw(0xc0)) == as.raw(0x80)) keep <- keep - 1L
    if (keep > 0L && head[keep] >= as.raw(0xc0)) keep <- keep - 1L
    head <- head[seq_len(keep)]
  }
  text <- rawToChar(head)
  Encoding(text) <- "UTF-8"
  if (!validUTF8(text)) return(NULL)
  text
}

# Up to `n` decompressed bytes from the start of compressed bytes `x`.
peek_decompressed <- function(x, n = 64L) {
  tryCatch({
    src <- open_input(x[seq_len(min(length(x), 65536L))], "x", NULL)
    on.exit(src$close())
    src$read(n)
  }, error = function(e) raw(0))
}

# What to call to read a sequence, for the function that was given one.
sequence_advice <- function(fun) {
  switch(fun %||% "",
    cbor_decode = "read it with cbor_decode_seq(), which gives a list of the items",
    read_cbor = paste("read it with read_cbor(sequence = TRUE), or with cbor_stream_in()",
                      "page by page when it is larger than memory"),
    cbor_diagnose = , cbor_annotate = , cbor_validate = "give `sequence = TRUE`",
    "read it with cbor_decode_seq(), read_cbor(sequence = TRUE) or cbor_stream_in()")
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# A sentence that says what the bytes `x` look like when they are not the one
# CBOR item that was expected, and what to call instead; NULL when they look
# like CBOR that is damaged. `fun` names the function given them and
# `fault` is what decoding them found.
sniff_hint <- function(x, fault, fun = NULL) {
  if (!is.raw(x) || !length(x)) return(NULL)
  head <- x[seq_len(min(length(x), 16L))]
  kind <- sniff_compression(head)
  if (kind != "none") {
    inner <- peek_decompressed(x)
    if (identical(sniff_r_serialization(inner), "rds")) {
      return(sprintf(paste("It looks like an R object saved by saveRDS() (R's serialization,",
                           "%s-compressed), not CBOR: read it with readRDS()."), kind))
    }
    return(sprintf(paste("It looks like %s-compressed data, not CBOR: read_cbor() decompresses",
                         "gzip, bzip2 and xz (it takes a path, a connection or a raw vector),",
                         "and cbor_stream_in() reads compressed sequences."), kind))
  }
  if (starts_with(head, zstd_magic)) {
    return(paste("It looks like zstd-compressed data, not CBOR: vexlin reads gzip, bzip2 and",
                 "xz; decompress it first (for example with the zstd command)."))
  }
  if (length(head) >= 2L && head[1L] == as.raw(0x78) && head[2L] %in% zlib_seconds) {
    return(paste("It looks like zlib-compressed data (as memCompress(type = \"gzip\") writes",
                 "it), not CBOR: memDecompress(x, \"gzip\") gives the bytes it holds."))
  }
  r <- sniff_r_serialization(head)
  if (identical(r, "rds")) {
    return(paste("It looks like R's serialization (as serialize() and saveRDS() write it),",
                 "not CBOR: read it with unserialize() or readRDS()."))
  }
  if (identical(r, "rdata")) {
    return("It looks like an R data file written by save(), not CBOR: read it with load().")
  }
  text <- sniff_text(x)
  if (!is.null(text)) {
    body <- trimws(text, "left")
    shown <- encodeString(substr(gsub("\\s+", " ", body), 1L, 24L), quote = "\"")
    if (nchar(body) > 24L) shown <- sub("\"$", "...\"", shown)
    if (grepl("^[[{]", body)) {
      return(sprintf(paste("It looks like JSON text (%s), not CBOR, which is binary: read JSON",
                           "with jsonlite::fromJSON(), or turn diagnostic notation into CBOR",
                           "with cbor_parse_diag()."), shown))
    }
    return(sprintf("It looks like text (%s), not CBOR, which is binary.", shown))
  }
  if (identical(fault$status, "CborErrorGarbageAtEnd") &&
      isTRUE(tryCatch(cbor_validate(x, sequence = TRUE), error = function(e) FALSE))) {
    return(sprintf("It holds several CBOR items one after another (a CBOR sequence): %s.",
                   sequence_advice(fun)))
  }
  NULL
}

# The message of a fault with what the input looks like added, when the
# input was decoded (not encoded) and its bytes are at hand.
with_input_hint <- function(fault, x, fun = NULL) {
  if (!is.null(fault$hint) || !is.na(fault$limit) ||
      !grepl("^Cbor|^VX_ERR_(ODD_MAP|NUL_IN_TEXT)$", fault$status)) return(fault)
  hint <- tryCatch(sniff_hint(x, fault, fun), error = function(e) NULL)
  if (!is.null(hint)) fault$hint <- hint
  fault
}

# The name of the function a call (or a frame standing for it, see
# vx_resolve_call()) calls, without its namespace, or NULL.
called_function <- function(call) {
  if (!is.call(call) && !is.null(call)) call <- vx_resolve_call(call)
  fun <- if (is.call(call)) call[[1L]]
  if (is.call(fun) && length(fun) == 3L && as.character(fun[[1L]]) %in% c("::", ":::")) {
    fun <- fun[[3L]]
  }
  if (is.name(fun)) as.character(fun)
}

# Why a character string is not bytes, for the message of an argument that
# must be a raw vector of CBOR bytes.
string_not_bytes <- function(x) {
  if (!is.character(x) || length(x) != 1L || is.na(x)) return(NULL)
  if (grepl("^[[:space:]]*[[{]", x)) {
    return("it is text, and looks like JSON: jsonlite::fromJSON() reads JSON, and cbor_parse_diag() turns diagnostic notation into CBOR bytes")
  }
  if (file.exists(x) || is_url(x) || grepl("\\.(cbor|cbors|cborseq|gz|bz2|xz)$", x, ignore.case = TRUE)) {
    return(sprintf(paste("it is a string that names a %s: read_cbor(%s) reads it (and",
                         "cbor_stream_in() reads a large sequence page by page)"),
                   if (is_url(x)) "URL" else "file", encodeString(x, quote = "\"")))
  }
  NULL
}
