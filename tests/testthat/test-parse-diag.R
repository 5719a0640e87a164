# Diagnostic notation back to bytes: cbor_parse_diag().

hex_of <- function(x) paste(format(x), collapse = "")

# The examples of RFC 8949, Appendix A: notation as the RFC writes it, and the
# bytes. `preferred` is FALSE for the rows whose bytes are not the shortest
# form; `exact` is notation with encoding indicators that gives those bytes.
appendix_a <- data.frame(stringsAsFactors = FALSE, rbind(
  c("0", "00"), c("1", "01"), c("10", "0a"), c("23", "17"), c("24", "1818"),
  c("25", "1819"), c("100", "1864"), c("1000", "1903e8"),
  c("1000000", "1a000f4240"), c("1000000000000", "1b000000e8d4a51000"),
  c("18446744073709551615", "1bffffffffffffffff"),
  c("18446744073709551616", "c249010000000000000000"),
  c("-18446744073709551616", "3bffffffffffffffff"),
  c("-18446744073709551617", "c349010000000000000000"),
  c("-1", "20"), c("-10", "29"), c("-100", "3863"), c("-1000", "3903e7"),
  c("0.0", "f90000"), c("-0.0", "f98000"), c("1.0", "f93c00"),
  c("1.1", "fb3ff199999999999a"), c("1.5", "f93e00"), c("65504.0", "f97bff"),
  c("100000.0", "fa47c35000"), c("3.4028234663852886e+38", "fa7f7fffff"),
  c("1.0e+300", "fb7e37e43c8800759c"), c("5.960464477539063e-8", "f90001"),
  c("0.00006103515625", "f90400"), c("-4.0", "f9c400"),
  c("-4.1", "fbc010666666666666"), c("Infinity", "f97c00"), c("NaN", "f97e00"),
  c("-Infinity", "f9fc00"), c("Infinity", "fa7f800000"), c("NaN", "fa7fc00000"),
  c("-Infinity", "faff800000"), c("Infinity", "fb7ff0000000000000"),
  c("NaN", "fb7ff8000000000000"), c("-Infinity", "fbfff0000000000000"),
  c("false", "f4"), c("true", "f5"), c("null", "f6"), c("undefined", "f7"),
  c("simple(16)", "f0"), c("simple(255)", "f8ff"),
  c('0("2013-03-21T20:04:00Z")', "c074323031332d30332d32315432303a30343a30305a"),
  c("1(1363896240)", "c11a514b67b0"), c("1(1363896240.5)", "c1fb41d452d9ec200000"),
  c("23(h'01020304')", "d74401020304"), c("24(h'6449455446')", "d818456449455446"),
  c('32("http://www.example.com")',
    "d82076687474703a2f2f7777772e6578616d706c652e636f6d"),
  c("h''", "40"), c("h'01020304'", "4401020304"), c('""', "60"), c('"a"', "6161"),
  c('"IETF"', "6449455446"), c('"\\"\\\\"', "62225c"), c('"\\u00fc"', "62c3bc"),
  c('"\\u6c34"', "63e6b0b4"), c('"\\ud800\\udd51"', "64f0908591"),
  c("[]", "80"), c("[1, 2, 3]", "83010203"),
  c("[1, [2, 3], [4, 5]]", "8301820203820405"),
  c(paste0("[", paste(1:25, collapse = ", "), "]"),
    "98190102030405060708090a0b0c0d0e0f101112131415161718181819"),
  c("{}", "a0"), c("{1: 2, 3: 4}", "a201020304"),
  c('{"a": 1, "b": [2, 3]}', "a26161016162820203"),
  c('["a", {"b": "c"}]', "826161a161626163"),
  c('{"a": "A", "b": "B", "c": "C", "d": "D", "e": "E"}',
    "a56161614161626142616361436164614461656145"),
  c("(_ h'0102', h'030405')", "5f42010243030405ff"),
  c('(_ "strea", "ming")', "7f657374726561646d696e67ff"),
  c("[_ ]", "9fff"), c("[_ 1, [2, 3], [_ 4, 5]]", "9f018202039f0405ffff"),
  c("[_ 1, [2, 3], [4, 5]]", "9f01820203820405ff"),
  c("[1, [2, 3], [_ 4, 5]]", "83018202039f0405ff"),
  c("[1, [_ 2, 3], [4, 5]]", "83019f0203ff820405"),
  c(paste0("[_ ", paste(1:25, collapse = ", "), "]"),
    "9f0102030405060708090a0b0c0d0e0f101112131415161718181819ff"),
  c('{_ "a": 1, "b": [_ 2, 3]}', "bf61610161629f0203ffff"),
  c('["a", {_ "b": "c"}]', "826161bf61626163ff"),
  c('{_ "Fun": true, "Amt": -2}', "bf6346756ef563416d7421ff")
))
names(appendix_a) <- c("diag", "hex")
appendix_a$preferred <- TRUE
appendix_a$exact <- appendix_a$diag
wide <- c("fa7f800000" = "Infinity_2", "fa7fc00000" = "NaN_2",
          "faff800000" = "-Infinity_2", "fb7ff0000000000000" = "Infinity_3",
          "fb7ff8000000000000" = "NaN_3", "fbfff0000000000000" = "-Infinity_3")
appendix_a$preferred[appendix_a$hex %in% names(wide)] <- FALSE
appendix_a$exact[match(names(wide), appendix_a$hex)] <- wide
# What cbor_diagnose() writes: the RFC's notation without indicators, bignums
# as the tags they are.
appendix_a$shown <- appendix_a$diag
appendix_a$shown[appendix_a$hex == "c249010000000000000000"] <- "2(h'010000000000000000')"
appendix_a$shown[appendix_a$hex == "c349010000000000000000"] <- "3(h'010000000000000000')"

test_that("every example of RFC 8949 Appendix A reads back", {
  for (i in seq_len(nrow(appendix_a))) {
    row <- appendix_a[i, ]
    bytes <- h(row$hex)
    info <- paste(row$diag, row$hex)
    # The RFC's own notation, and the indicators where the bytes are wider.
    expect_identical(hex_of(cbor_parse_diag(row$exact)), row$hex, info = info)
    if (row$preferred) {
      expect_identical(hex_of(cbor_parse_diag(row$diag)), row$hex, info = info)
    }
    # The way back from cbor_diagnose(), which writes the RFC's notation: the
    # same bytes where they were preferred, else bytes of the same value.
    shown <- cbor_diagnose(bytes)
    expect_identical(shown, row$shown, info = info)
    back <- cbor_parse_diag(shown)
    if (row$preferred) {
      expect_identical(back, bytes, info = info)
    } else {
      expect_identical(cbor_decode(back), cbor_decode(bytes), info = info)
      expect_identical(back, cbor_parse_diag(row$diag), info = info)
    }
  }
})

test_that("the benchmark documents come back byte for byte", {
  # The same documents as the benchmarks (bench/common.R).
  files <- shared_data_files(c("twitter.cbor", "citm_catalog.cbor", "canada.cbor"))
  for (f in files) {
    x <- readBin(f, "raw", file.size(f))
    expect_identical(cbor_parse_diag(cbor_diagnose(x)), x, info = basename(f))
  }
})

test_that("generated items round-trip through the notation", {
  # More items with VEXLIN_DIAG_ITEMS=20000 (for instance under the
  # sanitizer or valgrind build).
  n <- as.integer(Sys.getenv("VEXLIN_DIAG_ITEMS", "400"))
  items <- gen_seeded(17, lapply(seq_len(n), function(i) gen_item()))
  written <- lapply(items, `[[`, "b")
  preferred <- lapply(items, `[[`, "p")
  bad_diag <- bad_exact <- character(0)
  for (i in seq_len(n)) {
    d <- cbor_diagnose(written[[i]], allow_duplicates = TRUE)
    if (!identical(cbor_parse_diag(d), preferred[[i]])) bad_diag <- c(bad_diag, d)
    if (!identical(cbor_parse_diag(items[[i]]$e), written[[i]])) {
      bad_exact <- c(bad_exact, items[[i]]$e)
    }
  }
  expect_identical(head(bad_diag, 3), character(0))
  expect_identical(head(bad_exact, 3), character(0))
  # All of them at once, as a CBOR sequence.
  seq_text <- cbor_diagnose(unlist(written), sequence = TRUE, allow_duplicates = TRUE)
  expect_identical(cbor_parse_diag(seq_text, sequence = TRUE), unlist(preferred))
})

test_that("the extended notation reads as RFC 8610 and the EDN draft describe", {
  cases <- c(
    "h'12345678'" = "4412345678", "b64'EjRWeA'" = "4412345678",
    "b64'EjRWeA=='" = "4412345678", "b32'CI2FM6A'" = "4412345678",
    "h32'28Q5CU0'" = "4412345678", "b64'-_8'" = "42fbff", "b64'+/8'" = "42fbff",
    "'hello world'" = "4b68656c6c6f20776f726c64",
    "'it\\'s'" = "44697427 73",
    "h'68 65 6c /doubled l!/ 6c 6f'" = "4568656c6c6f",
    "h'68 65 # to the end of the line\n 6c 6c 6f'" = "4568656c6c6f",
    "<<1>>" = "4101", "<<1, 2>>" = "420102", "<<\"foo\", null>>" = "4563666f6ff6",
    "<<>>" = "40", "<<[1, <<2>>]>>" = "448201 4102",
    '"Hello " "world"' = "6b48656c6c6f20776f726c64",
    '"Hello " + "world"' = "6b48656c6c6f20776f726c64",
    "\"Hello\" + h'20' + \"world\"" = "6b48656c6c6f20776f726c64",
    "'a' h'62'" = "426162",
    "[1, 2, 3,]" = "83010203", "{1: 2,}" = "a10102",
    "0x1267" = "191267", "0o11147" = "191267", "0b1001001100111" = "191267",
    "-0x10" = "2f", "+7" = "07", "0X1F" = "181f", "007" = "07", "-0" = "00",
    "0x1.8p0" = "f93e00", "0x18p-4" = "f93e00", "-0x1p-1" = "f9b800",
    ".5" = "f93800", "2." = "f94000", "1e5" = "fa47c35000", "1E-2" = "fb3f847ae147ae147b",
    "1.5_1" = "f93e00", "1.5_2" = "fa3fc00000", "1.5_3" = "fb3ff8000000000000",
    "NaN_3" = "fb7ff8000000000000", "-0.0_2" = "fa80000000",
    "[_ 1, 2]" = "9f0102ff", "{_ \"a\": 1}" = "bf616101ff", "[_0 false, true]" = "9802f4f5",
    "[_i 1]" = "8101", "{_1 }" = "b90000", "[_3 ]" = "9b0000000000000000",
    "(_ h'0123', h'4567')" = "5f420123424567ff", '(_ "foo", "bar")' = "7f63666f6f63626172ff",
    "(_ 'a' 'b', h'63',)" = "5f42616241 63ff", '(_ "a"_0)' = "7f780161ff",
    "''_" = "5fff", '""_' = "7fff", "(_ )" = "5fff", "(_\n)" = "5fff",
    "1_1(1363896240)" = "d900011a514b67b0", "0x18(h'')" = "d81840",
    "24_0" = "1818", "23_i" = "17", "0_0" = "1800", "500_3" = "1b00000000000001f4",
    "-1_1" = "390000", "h''_2" = "5a00000000", "\"a\"_1" = "79000161",
    "<<1>>_0" = "580101",
    '0("2013-03-21T20:04:00Z")' = "c074323031332d30332d32315432303a30343a30305a",
    "/grasp-message/ [/M_DISCOVERY/ 1, /session-id/ 10584416, /objective/ [/objective-name/ \"opsonize\", /D, N, S/ 7, /loop-count/ 105]]" =
      "83011a00a1816083686f70736f6e697a65071869",
    "4 / HMAC 256//64 /" = "04", "// 4" = "04", "# comment\n4 # another" = "04",
    '"D\\u{6f}mino\'s \\u{1F073} + \\u{2318}"' = hex_of(cbor_encode("Domino's \U0001F073 + \u2318")),
    "\"a\r\nb\"" = "63610a62", '"\\/\\b\\f\\n\\r\\t"' = "662f080c0a0d09",
    "simple(0)" = "e0", "simple( 23 )" = "f7", "simple(32)" = "f820",
    "{[1]: {h'': null}}" = "a18101a140f6",
    "0x10000000000000000" = "c249010000000000000000",
    "-0x10000000000000001" = "c349010000000000000000",
    "0x00000000000000000000ff" = "18ff",
    "123456789012345678901234567890" = "c24d018ee90ff6c373e0ee4e3f0ad2"
  )
  for (text in names(cases)) {
    expect_identical(hex_of(cbor_parse_diag(text)), gsub(" ", "", cases[[text]]),
                     info = text)
  }
  # Strings that are not ASCII, as R holds them.
  expect_identical(cbor_parse_diag("\"\u00e9\u20ac\""), cbor_encode("\u00e9\u20ac"))
  expect_identical(cbor_parse_diag(enc2native("'\u00e9'")), h("42 c3a9"))
  # Several strings are lines of one text; sequences may be empty.
  expect_identical(cbor_parse_diag(c("[1,  # one", " 2]")), h("82 01 02"))
  expect_identical(cbor_parse_diag("1, [2], 3,", sequence = TRUE), h("01 81 02 03"))
  expect_identical(cbor_parse_diag(" / nothing / ", sequence = TRUE), raw(0))
})

test_that("bad notation is a cbor_parse_error that says where and what", {
  cases <- list(
    list("[1, 2}", 1, 6, "expected `,` or `]`, found `}`"),
    list("[1 2]", 1, 4, "expected `,` or `]`, found `2`"),
    list('{"a" 1}', 1, 6, "expected `:` after a map key, found `1`"),
    list("{\n  1: 2,\n  3 }", 3, 5, "expected `:` after a map key, found `}`"),
    list("[1,\n\u00e9]", 2, 1, "expected a data item, found `\u00e9`"),
    list("", 1, 1, "expected a data item, found the end of the text"),
    list("[", 1, 2, "expected a data item, found the end of the text"),
    list("1, 2", 1, 2, "several items need sequence = TRUE"),
    list("1 2", 1, 3, "expected the end of the text, found `2`"),
    list("foo", 1, 1, "expected a data item, found `foo`"),
    list("dt'1969-07-21T02:56:16Z'", 1, 1, "unknown string prefix"),
    list('"abc', 1, 1, "text string that is never closed"),
    list("[1, 'ab", 1, 5, "byte string that is never closed"),
    list("h'0102", 1, 1, "hexadecimal byte string that is never closed"),
    list("/ no end", 1, 1, "comment that is never closed"),
    list("h'123'", 1, 5, "stop in the middle of a byte"),
    list("h'1g'", 1, 4, "expected a hexadecimal digit or `'`"),
    list("b64'A'", 1, 5, "stop in the middle of a byte"),
    list("b64'AB'", 1, 6, "unused bits are not zero"),
    list("b64'AA=A'", 1, 8, "expected a base64 digit"),
    list('"\\q"', 1, 2, "unknown escape"),
    list('"\\u12"', 1, 6, "four hexadecimal digits"),
    list('"\\ud800"', 1, 2, "high surrogate escape without a low one"),
    list('"\\udc00"', 1, 2, "low surrogate escape without a high one"),
    list('"\\u{110000}"', 1, 2, "not a Unicode scalar value"),
    list("h'01' \"a\"", 1, 7, "text string joined onto a byte string"),
    list("\"a\" + h'ff'", 1, 1, "joined text string is not valid UTF-8"),
    list('"a" + 1', 1, 7, "expected a string literal after `+`"),
    list('"a"_0 "b"', 1, 7, "expected the end of the text"),
    list('"ab"_', 1, 5, "only for the empty indefinite strings"),
    list("(_ \"a\", h'01')", 1, 9, "all be text or all be bytes"),
    list("(_ ''_)", 1, 4, "must have a definite length"),
    list("(_ 1)", 1, 4, "expected a string chunk or `)`"),
    list("(1)", 1, 1, "expected a data item"),
    list("24_i", 1, 3, "too large for the encoding indicator _i"),
    list("256_0", 1, 4, "too large for the encoding indicator"),
    list("[_0 0, 1]", 1, 2, NA),  # fits: no error (checked below)
    list("1_4", 1, 2, "expected an encoding indicator"),
    list("1.1_1", 1, 4, "not exactly a half-precision float"),
    list("1.1_2", 1, 4, "not exactly a single-precision float"),
    list("1.5_0", 1, 4, "a float takes the encoding indicators _1, _2 or _3 only"),
    list("1_(0)", 1, 2, "indefinite length) on a tag number"),
    list("1_", 1, 2, "indefinite length) on an integer"),
    list("<<1>>_", 1, 6, "indefinite length) on embedded CBOR"),
    list("0x10000000000000000_3", 1, 20, "beyond 64 bits"),
    list("-1(0)", 1, 1, "tag number with a sign"),
    list("0x10000000000000000(0)", 1, 1, "tag number beyond 18446744073709551615"),
    list("1(0", 1, 4, "expected `)` to close the tag"),
    list("simple(24)", 1, 8, "simple value outside"),
    list("simple(256)", 1, 8, "simple value outside"),
    list("simple 1", 1, 7, "expected `(` after simple"),
    list("1e999", 1, 1, "beyond the range of a double"),
    list("0x", 1, 3, "expected hexadecimal digits"),
    list("0b2", 1, 3, "expected binary digits"),
    list("0x1.8", 1, 6, "`p` and a binary exponent"),
    list("1e", 1, 3, "the digits of an exponent"),
    list("-", 1, 2, "expected a data item"),
    list("NaN_", 1, 4, "a float takes the encoding indicators"),
    list(strrep("1", 10001), 1, 1, "more than 10000 digits")
  )
  for (cs in cases) {
    if (is.na(cs[[4]])) next
    e <- tryCatch(cbor_parse_diag(cs[[1]]), error = identity)
    expect_s3_class(e, "cbor_parse_error")
    expect_s3_class(e, "cbor_error")
    expect_identical(c(e$line, e$column), c(cs[[2]], cs[[3]]), info = cs[[1]])
    expect_match(conditionMessage(e), cs[[4]], fixed = TRUE, info = cs[[1]])
    expect_match(conditionMessage(e),
                 sprintf("line %d, column %d", cs[[2]], cs[[3]]), fixed = TRUE)
  }
  expect_identical(cbor_parse_diag("[_0 0, 1]"), h("98 02 00 01"))
  e <- tryCatch(cbor_parse_diag("[1, 2}"), error = identity)
  expect_identical(e$expected, "`,` or `]`")
  expect_identical(e$found, "`}`")
  expect_identical(e$offset, 5)
  expect_true(is.na(e$status))
})

test_that("hostile notation ends in a clear error within the decoder's limits", {
  depth_error <- function(text, ...) {
    e <- tryCatch(cbor_parse_diag(text, ...), error = identity)
    expect_s3_class(e, "cbor_parse_error")
    expect_identical(e$status, "VX_ERR_DEPTH_LIMIT")
    expect_identical(e$limit, "max_depth")
    e
  }
  # As deep as the decoder allows, and one level more.
  ok <- paste0(strrep("[", 256), strrep("]", 256))
  expect_true(cbor_validate(cbor_parse_diag(ok)))
  e <- depth_error(paste0(strrep("[", 257), strrep("]", 257)))
  expect_identical(e$column, 257)
  expect_match(conditionMessage(e), "max_depth = 256", fixed = TRUE)
  deepest <- paste0(strrep("{1: ", 1022), "1(0)", strrep("}", 1022))
  bytes <- cbor_parse_diag(deepest, max_depth = 1023)
  expect_true(cbor_validate(bytes, max_depth = 1023))
  # Every kind of nesting counts, and bignums are tags.
  for (open in c("[", "{1: ", "1(", "<<")) {
    depth_error(strrep(open, 2000), max_depth = 1023)
  }
  depth_error("[[18446744073709551616]]", max_depth = 2)
  expect_identical(cbor_validate(cbor_parse_diag("[18446744073709551616]", max_depth = 2),
                                 max_depth = 2), TRUE)
  # A depth the decoder accepts is accepted here, and the reverse.
  expect_false(cbor_validate(h("81 81 01"), max_depth = 1))
  depth_error("[[1]]", max_depth = 1)

  # Long or never-ending input ends quickly.
  expect_error(cbor_parse_diag(paste0('"', strrep("a", 1e6))), "never closed")
  expect_error(cbor_parse_diag(paste0("h'", strrep("ab", 1e6))), "never closed")
  expect_error(cbor_parse_diag(paste0("[", strrep("1, ", 1e5))), "found the end of the text")
  expect_error(cbor_parse_diag(strrep("9", 1e6)), "more than 10000 digits")
  big <- cbor_parse_diag(paste0("0x", strrep("f", 1e5)))
  expect_identical(length(big), 4L + 50000L)
  expect_identical(big[1:4], h("c2 59 c350"))
  expect_identical(cbor_parse_diag(paste0("1.", strrep("0", 1e5), "1")), h("f9 3c00"))
})

test_that("escapes and comments follow the grammar", {
  # the value of \u{...} is checked, whatever its leading zeros
  expect_identical(cbor_parse_diag('"\\u{0000041}"'), cbor_encode("A"))
  expect_identical(cbor_parse_diag('"\\u{000000000010FFFF}"'), cbor_encode("\U0010FFFF"))
  for (bad in c('"\\u{110000}"', '"\\u{0000000000110000}"', '"\\u{FFFFFFFFFFFFFFFFFFFF}"', '"\\u{d800}"')) {
    expect_error(cbor_parse_diag(bad), "not a Unicode scalar value", class = "cbor_parse_error")
  }
  # a comment in a literal ends at the end of its line or at the closing quote
  expect_identical(cbor_parse_diag("h'01 # one'"), h("41 01"))
  expect_identical(cbor_parse_diag("[b64'AQ # one', h'02 # two\n 03']"), h("82 41 01 42 02 03"))
  expect_identical(cbor_parse_diag("b32'AE # x'"), h("41 01"))
  # a quote is escaped only in its own kind of string
  e <- expect_error(cbor_parse_diag("\"it\\'s\""), class = "cbor_parse_error")
  expect_identical(c(e$line, e$column), c(1, 4))
  expect_match(conditionMessage(e), "escaped `'` in a text string")
  expect_error(cbor_parse_diag("'say \\\"hi\\\"'"), "escaped `\"` in a single-quoted string")
  expect_identical(cbor_parse_diag("'it\\'s'"), c(as.raw(0x44), charToRaw("it's")))
  expect_identical(cbor_parse_diag('"say \\"hi\\""'), cbor_encode('say "hi"'))
})

test_that("long notation is read in memory in proportion to it", {
  # many items whose heads are written once their length is known: the
  # output is compacted as it grows, also while containers, embedded items
  # and chunked strings are open around it
  n <- 2e5
  expect_identical(cbor_parse_diag(strrep("[],", n), sequence = TRUE), rep(as.raw(0x80), n))
  inner <- strrep("[1, 'a'], ", n)
  want <- c(h("9a"), writeBin(as.integer(n), raw(), endian = "big"), rep(h("82 01 41 61"), n))
  expect_identical(cbor_parse_diag(paste0("[", inner, "]")), want)
  emb <- cbor_parse_diag(paste0("[<<", inner, "(_ 'x', ", strrep("'y' ", 10), "), {\"k\": <<[]>>}>>, 2]"))
  tail <- c(h("5f 41 78 4a"), charToRaw(strrep("y", 10)), h("ff a1 61 6b 41 80"))
  body <- c(rep(h("82 01 41 61"), n), tail)
  expect_identical(emb, c(h("82 5a"), writeBin(length(body), raw(), endian = "big"), body, h("02")))
  expect_identical(cbor_decode(emb, extended_tags = TRUE, embedded = "decode")[[2]], 2L)
  skip_if_not(file.exists("/proc/self/status"), "no /proc to read the peak memory from")
  # the peak of a fresh process, before and after reading 9 MB of `[],`
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf("library(vexlin, lib.loc = %s)", deparse(dirname(system.file(package = "vexlin")))),
    "hwm <- function() as.numeric(gsub('[^0-9]', '', grep('VmHWM', readLines('/proc/self/status'), value = TRUE)))",
    "txt <- strrep('[],', 3e6); invisible(gc()); before <- hwm()",
    "b <- cbor_parse_diag(txt, sequence = TRUE)",
    "cat((hwm() - before) * 1024 / nchar(txt))"), script)
  rise <- as.numeric(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE))
  expect_lt(rise, 3)
})

test_that("reading long decimals can be interrupted", {
  # each 9000-digit decimal takes a while to convert: a time limit, checked
  # where interrupts are, stops the whole well before its end
  txt <- paste(rep(strrep("7", 9000), 3000), collapse = ", ")
  setTimeLimit(elapsed = 0.5, transient = TRUE)
  on.exit(setTimeLimit(elapsed = Inf))
  took <- system.time(e <- tryCatch(cbor_parse_diag(txt, sequence = TRUE), error = identity))
  setTimeLimit(elapsed = Inf)
  expect_s3_class(e, "error")
  expect_match(conditionMessage(e), "time limit")
  expect_lt(took[["elapsed"]], 5)
})

test_that("arguments are checked", {
  expect_error(cbor_parse_diag(1), "`text` must be a character string")
  expect_error(cbor_parse_diag(NA_character_), "`text` must be a character string")
  expect_error(cbor_parse_diag(character(0)), "`text` must be a character string")
  expect_error(cbor_parse_diag("1", sequence = NA), "`sequence` must be TRUE or FALSE")
  expect_error(cbor_parse_diag("1", max_depth = 0), "`max_depth` must be")
  bad <- "\xff"
  Encoding(bad) <- "UTF-8"
  expect_error(cbor_parse_diag(bad), "`text` must be valid UTF-8")
})
