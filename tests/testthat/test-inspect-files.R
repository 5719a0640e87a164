# cbor_validate(), cbor_diagnose() and cbor_annotate() on files and
# connections, the first items of a sequence, and notation over lines.

kinds <- c(none = ".cbors", gzip = ".cbors.gz", bzip2 = ".cbors.bz2", xz = ".cbors.xz")

test_that("paths and connections are inspected as their bytes, compressed or not", {
  items <- lapply(1:30, function(i) list(id = i, name = strrep("n", i %% 4), v = list(i, NULL)))
  bytes <- cbor_encode(items, sequence = TRUE)
  for (kind in names(kinds)) {
    path <- tempfile(fileext = kinds[[kind]])
    cbor_stream_out(items, path)
    expect_true(cbor_validate(path, sequence = TRUE), info = kind)
    expect_identical(cbor_diagnose(path, sequence = TRUE), cbor_diagnose(bytes, sequence = TRUE))
    expect_identical(cbor_annotate(file(path), sequence = TRUE), cbor_annotate(bytes, sequence = TRUE))
    # the first items only
    first <- cbor_encode(items[1:2], sequence = TRUE)
    expect_identical(cbor_diagnose(path, sequence = TRUE, n_max = 2), cbor_diagnose(first, sequence = TRUE))
    expect_identical(cbor_annotate(path, sequence = TRUE, n_max = 2), cbor_annotate(first, sequence = TRUE))
    unlink(path)
  }
  expect_identical(cbor_diagnose(bytes, sequence = TRUE, n_max = 1), cbor_diagnose(cbor_encode(items[[1]])))
  expect_identical(cbor_diagnose(bytes, sequence = TRUE, n_max = 1e6), cbor_diagnose(bytes, sequence = TRUE))
})

test_that("what follows the first n_max items is not read, and faults name the file", {
  good <- cbor_encode(as.list(1:10), sequence = TRUE)
  path <- tempfile(fileext = ".cbors.gz")
  con <- gzfile(path, "wb")
  writeBin(c(good, as.raw(c(0x61, 0xff))), con)
  close(con)
  expect_true(cbor_validate(path, sequence = TRUE, n_max = 10))
  bad <- cbor_validate(path, sequence = TRUE)
  expect_identical(attr(bad, "fault")$offset, length(good) + 1)
  e <- expect_fault(cbor_diagnose(path, sequence = TRUE), "CborErrorInvalidUtf8TextString",
                    offset = length(good) + 1)
  expect_match(conditionMessage(e), path, fixed = TRUE)
  expect_identical(cbor_diagnose(path, sequence = TRUE, n_max = 3), "1, 2, 3")
  # fewer items than asked for: all of them, checked to the end
  expect_identical(cbor_diagnose(good, sequence = TRUE, n_max = 50), cbor_diagnose(good, sequence = TRUE))
  expect_error(cbor_diagnose("no-file.cbor"), "there is no file \"no-file.cbor\"", fixed = TRUE)
  expect_error(cbor_validate(1), "`x` must be a raw vector of CBOR bytes, a path, a URL or a connection")
  expect_error(cbor_annotate(good, sequence = TRUE, n_max = 0), "`n_max` must be a number of items")
  unlink(path)
})

test_that("pretty notation indents nested containers and reads back", {
  x <- cbor_encode(list(a = 1:2, b = list(c = "x, [y]", d = list()), e = cbor_tag(99, list(1L))))
  expect_identical(cbor_diagnose(x, pretty = TRUE), paste(
    '{', '  "a": [', '    1,', '    2', '  ],', '  "b": {', '    "c": "x, [y]",', '    "d": []',
    '  },', '  "e": 99([', '    1', '  ])', '}', sep = "\n"))
  expect_identical(cbor_parse_diag(cbor_diagnose(x, pretty = TRUE)), x)
  # indefinite lengths, strings in chunks, embedded items, a sequence
  for (hex in c("9f 01 02 9f 03 ff ff", "bf 61 61 f5 ff", "9f ff", "7f 61 61 61 62 ff",
                "d8 18 43 82 01 f5", "a1 a1 01 02 a1 03 04", "82 5f ff 80")) {
    b <- h(hex)
    d <- cbor_diagnose(b, extended_tags = TRUE)
    expect_identical(cbor_parse_diag(cbor_diagnose(b, extended_tags = TRUE, pretty = TRUE)),
                     cbor_parse_diag(d), info = hex)
  }
  s <- cbor_encode(list(list(1L), "a"), sequence = TRUE)
  expect_identical(cbor_diagnose(s, sequence = TRUE, pretty = TRUE), "[\n  1\n],\n\"a\"")
  expect_identical(cbor_parse_diag(cbor_diagnose(s, sequence = TRUE, pretty = TRUE), sequence = TRUE), s)
  # generated items of every kind
  items <- gen_seeded(23, lapply(seq_len(200), function(i) gen_item()))
  for (it in items) {
    d <- cbor_diagnose(it$b, allow_duplicates = TRUE)
    expect_identical(cbor_parse_diag(cbor_diagnose(it$b, allow_duplicates = TRUE, pretty = TRUE)),
                     cbor_parse_diag(d), info = d)
  }
  expect_error(cbor_diagnose(x, pretty = NA), "`pretty` must be TRUE or FALSE")
})
