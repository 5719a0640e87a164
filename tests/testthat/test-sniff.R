# Inputs that are not the CBOR item expected are named for what they are.

gzip_bytes <- function(bytes) {
  path <- tempfile(fileext = ".gz")
  con <- gzfile(path, "wb")
  writeBin(bytes, con)
  close(con)
  readBin(path, "raw", file.size(path) + 1)
}

test_that("wrong inputs say what they look like, with status, offset and class kept", {
  item <- cbor_encode(list(a = 1L))
  rds <- tempfile(fileext = ".rds")
  saveRDS(mtcars, rds)
  rds_bytes <- readBin(rds, "raw", file.size(rds))
  seq3 <- cbor_encode(list(1L, "a", TRUE), sequence = TRUE)
  seq_file <- tempfile(fileext = ".cbors")
  writeBin(seq3, seq_file)
  # input, call, status, offset and what the message must add
  cases <- list(
    list(charToRaw('{"name": "x", "n": [1, 2]}'), cbor_decode,
         "CborErrorUnexpectedEOF", 9, "looks like JSON text .*jsonlite::fromJSON"),
    list(charToRaw("hello world, this is text\n"), cbor_decode,
         "CborErrorGarbageAtEnd", 9, "looks like text \\(\"hello world"),
    list(gzip_bytes(item), cbor_decode, "CborErrorIllegalNumber", 0,
         "gzip-compressed data.*read_cbor\\(\\) decompresses"),
    list(memCompress(item, "bzip2"), cbor_decode, "CborErrorGarbageAtEnd", 3,
         "bzip2-compressed data"),
    list(memCompress(item, "xz"), cbor_decode, "CborErrorUnknownType", 0,
         "xz-compressed data"),
    list(memCompress(item, "gzip"), cbor_decode, "CborErrorUnexpectedEOF", 2,
         "zlib-compressed data.*memDecompress"),
    list(as.raw(c(0x28, 0xb5, 0x2f, 0xfd, 0x04, 0x58, 0x11, 0, 0)), cbor_decode,
         "CborErrorGarbageAtEnd", 1, "zstd-compressed data"),
    list(rds_bytes, cbor_decode, "CborErrorIllegalNumber", 0,
         "saved by saveRDS\\(\\).*gzip-compressed.*readRDS\\(\\)"),
    list(serialize(1:3, NULL), cbor_decode, "CborErrorGarbageAtEnd", 12,
         "R's serialization.*unserialize\\(\\)"),
    list(seq3, cbor_decode, "CborErrorGarbageAtEnd", 1,
         "CBOR sequence\\): read it with cbor_decode_seq\\(\\)"),
    list(seq3, cbor_diagnose, "CborErrorGarbageAtEnd", 1, "give `sequence = TRUE`"),
    list(charToRaw("[1, 2, 3]"), cbor_annotate, "CborErrorUnexpectedEOF", 9, "JSON text"),
    list(seq_file, read_cbor, "CborErrorGarbageAtEnd", 1,
         "read_cbor\\(sequence = TRUE\\), or with cbor_stream_in\\(\\)"),
    list(rds, read_cbor, "CborErrorGarbageAtEnd", 12, "R's serialization")
  )
  for (cs in cases) {
    e <- expect_fault(cs[[2]](cs[[1]]), status = cs[[3]], offset = cs[[4]])
    expect_match(conditionMessage(e), cs[[5]])
    expect_identical(class(e), c("cbor_error", "error", "condition"))
    # the fault's own sentence stays the first line
    expect_match(conditionMessage(e), "^CBOR input.* is not valid at byte [0-9]+: .*\\[Cbor[A-Za-z]+\\]\n")
  }
  # reached through the namespace, lapply() and do.call() alike
  e1 <- tryCatch(vexlin::cbor_decode(seq3), error = identity)
  e2 <- tryCatch(lapply(list(seq3), cbor_decode), error = identity)
  e3 <- tryCatch(do.call(cbor_decode, list(seq3, simplify = FALSE)), error = identity)
  for (e in list(e1, e2, e3)) expect_match(conditionMessage(e), "cbor_decode_seq\\(\\)")
})

test_that("damaged CBOR is still reported as damaged CBOR", {
  for (x in list(as.raw(c(0x82, 0x01)), as.raw(c(0xa1, 0x01)), as.raw(0x1c),
                 c(cbor_encode(1:3), as.raw(0xff)))) {
    e <- expect_error(cbor_decode(x), class = "cbor_error")
    expect_false(grepl("\n", conditionMessage(e)), info = conditionMessage(e))
  }
  # limits are not a wrong kind of input
  e <- expect_error(cbor_decode(cbor_encode(list(list(1L))), max_depth = 1), class = "cbor_error")
  expect_false(grepl("\n", conditionMessage(e)))
})

test_that("a string given for bytes points to the function that reads it", {
  path <- tempfile(fileext = ".cbor")
  writeBin(cbor_encode(1L), path)
  expect_error(cbor_decode(path), sprintf("read_cbor(\"%s\")", path), fixed = TRUE)
  expect_error(cbor_decode_seq("data.cbors"), "read_cbor(\"data.cbors\")", fixed = TRUE)
  expect_error(cbor_decode('{"a": 1}'), "looks like JSON: jsonlite::fromJSON()", fixed = TRUE)
  expect_error(cbor_decode("just words"), "`x` must be a raw vector of CBOR bytes.", fixed = TRUE)
})
