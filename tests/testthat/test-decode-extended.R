# The extension tags read with extended_tags = TRUE: decoder, checker and both
# renderers on each, the same bytes untouched with it off, raw_tags and
# handlers, and bytes written by Python's cbor2.

ext <- function(x, ...) cbor_decode(h(x), extended_tags = TRUE, ...)

test_that("a rational of terms beyond the double range is their quotient, not NaN", {
  big <- function(k, neg = FALSE) {   # 2^k as tag 2, or -2^k = -1 - (2^k - 1) as tag 3
    top <- bitwShiftL(1L, k %% 8)
    bytes <- if (neg) c(as.raw(top - 1L), rep(as.raw(255), k %/% 8)) else c(as.raw(top), raw(k %/% 8))
    n <- length(bytes)
    c(h(if (neg) "c3" else "c2"), as.raw(0x59), as.raw(n %/% 256), as.raw(n %% 256), bytes)
  }
  rat <- function(a, b) cbor_decode(c(h("d81e 82"), a, b), extended_tags = TRUE)
  expect_identical(rat(big(2000), big(2000)), 1)
  expect_identical(rat(big(2000, neg = TRUE), big(2000)), -1)
  expect_identical(rat(big(1100), big(1099)), 2)
  expect_identical(rat(big(1100), h("03")), Inf)
  expect_identical(rat(h("01"), big(1100)), 0)
  expect_identical(rat(big(1030), big(70)), 2^960)
})

test_that("each extension tag gives its value with extended_tags", {
  uuid <- "d82550919108f752d143209bacf847db4148a8"
  cases <- list(
    list("c48221196ab3", 273.15),                       # 4([-2, 27315])
    list("c4820001", 1),                                # 4([0, 1])
    list("c482200a", 1),                                # 4([-1, 10])
    list("c48221c24b01056e0f36a6443de2df79", 12345678901234567890123.45),
    list("c4822238ff", -0.256),                         # 4([-3, -256])
    list("c5822003", 1.5),                              # 5([-1, 3])
    list("c58201c349010000000000000000", -2^65 - 2),    # 5([1, -2^64 - 1])
    list("d81e820103", 1 / 3),                          # 30([1, 3])
    list("d81e8220c24a01000000000000000000", -2^-72),   # 30([-1, 2^72])
    list(uuid, "919108f7-52d1-4320-9bac-f847db4148a8"),
    list("d9010283010203", 1:3),                        # 258([1, 2, 3])
    list("d82076687474703a2f2f7777772e6578616d706c652e636f6d", "http://www.example.com"),
    list("d823645e612e2a", "^a.*"),                     # 35("^a.*")
    list("d82463613a62", "a:b"),                        # 36("a:b")
    list("d74401020304", as.raw(1:4)),                  # 23(h'01020304')
    list("d5824101a1616141ff", list(as.raw(1), list(a = as.raw(255)))),  # 21([..])
    list("d6f6", NULL)                                  # 22(null)
  )
  for (case in cases) {
    expect_identical(ext(case[[1]]), case[[2]], info = case[[1]])
    # off, every one of them stays a cbor_tag as before
    expect_s3_class(cbor_decode(h(case[[1]])), "cbor_tag")
    expect_true(cbor_validate(h(case[[1]]), extended_tags = TRUE))
  }
  emb <- ext("d818456449455446")                        # 24(<<"IETF">>)
  expect_identical(emb, structure(h("6449455446"), class = "cbor_embedded"))
  expect_identical(ext("d818456449455446", embedded = "decode"), "IETF")
  # inside arrays, the values simplify like their plain forms
  expect_identical(ext("82 c5822003 d81e820103"), c(1.5, 1 / 3))
  expect_identical(ext(paste0("82", uuid, uuid)), rep("919108f7-52d1-4320-9bac-f847db4148a8", 2))
})

test_that("options(vexlin.extended_tags) sets the default everywhere", {
  x <- h("d82550919108f752d143209bacf847db4148a8")
  bad <- h("d8254100")
  old <- options(vexlin.extended_tags = TRUE)
  on.exit(options(old))
  expect_identical(cbor_decode(x), "919108f7-52d1-4320-9bac-f847db4148a8")
  expect_identical(cbor_decode_seq(c(x, x))[[2]], "919108f7-52d1-4320-9bac-f847db4148a8")
  expect_false(cbor_validate(bad))
  expect_error(cbor_diagnose(bad), class = "cbor_error")
  expect_s3_class(cbor_decode(x, extended_tags = FALSE), "cbor_tag")
  path <- tempfile()
  on.exit(unlink(path), add = TRUE)
  writeBin(c(x, x), path)
  expect_identical(read_cbor(path, sequence = TRUE)[[1]], "919108f7-52d1-4320-9bac-f847db4148a8")
  expect_identical(cbor_stream_in(path)[[2]], "919108f7-52d1-4320-9bac-f847db4148a8")
  expect_s3_class(read_cbor(path, sequence = TRUE, extended_tags = FALSE)[[1]], "cbor_tag")
  writeBin(c(x, h("82 43303030 d81900")), path)
  expect_identical(expect_error(cbor_stream_in(path), class = "cbor_error")$status,
                   "CborErrorImproperValue")
  expect_length(cbor_stream_in(path, extended_tags = FALSE), 2)
  expect_error(cbor_decode(x, extended_tags = NA), "`extended_tags` must be TRUE or FALSE")
  expect_error(cbor_decode(x, embedded = "yes"), "`embedded` must be one of")
  # With `x` alone the option is read before the fast path: FALSE is the default, any
  # other value is checked as the argument would be.
  for (value in list(FALSE, structure(FALSE, note = 1))) {
    options(vexlin.extended_tags = value)
    expect_s3_class(cbor_decode(x), "cbor_tag")
  }
  for (value in list(NA, "yes", c(TRUE, FALSE))) {
    options(vexlin.extended_tags = value)
    e <- expect_error(cbor_decode(x), "`extended_tags` must be TRUE or FALSE")
    expect_identical(conditionCall(e), quote(cbor_decode(x = x)))
  }
})

test_that("malformed contents are faults of the checker, seen alike by every reader", {
  inappropriate <- "CborErrorInappropriateTagForType"
  cases <- list(
    c("c483010203", inappropriate, 0),           # 4 of three elements
    c("c481 01", inappropriate, 0),              # 4 of one element
    c("c482f93c0001", inappropriate, 0),         # float exponent
    c("c482c2410101", inappropriate, 0),         # bignum exponent
    c("c482016161", inappropriate, 0),           # text mantissa
    c("c5820181 01", inappropriate, 0),          # array mantissa
    c("82 00 d81e820100", inappropriate, 2),     # denominator 0
    c("d81e820120", inappropriate, 0),           # negative denominator
    c("d81e8201c24100", inappropriate, 0),       # bignum denominator 0
    c("d81e8201c34101", inappropriate, 0),       # negative bignum denominator
    c("d81e8201c1 00", inappropriate, 0),        # another tag as denominator
    c("d8254f000102030405060708090a0b0c0d0e", inappropriate, 0),  # 15-byte UUID
    c("d82561 61", inappropriate, 0),            # text UUID
    c("d90102a0", inappropriate, 0),             # set of a map
    c("d90100 82 43303030 d81920", inappropriate, 8),             # 25(-1)
    c("d90100 82 43303030 d81901", "CborErrorImproperValue", 8),        # beyond its namespace
    c("82 43303030 d81900", "CborErrorImproperValue", 5),               # no namespace
    c("83 d81d00 d81c80 80", "CborErrorImproperValue", 1),              # reference before its mark
    c("82 d81c80 d81d01", "CborErrorImproperValue", 4),                 # index beyond the marks
    c("83 d81c80 d81d20 80", inappropriate, 4),                   # 29(-1)
    c("83 d81c80 d81d60 80", inappropriate, 4)                    # 29("")
  )
  for (case in cases) {
    x <- h(case[[1]])
    want <- paste(case[[2]], case[[3]])
    expect_identical(validate_fault(x, extended_tags = TRUE), want, info = case[[1]])
    e <- expect_error(ext(case[[1]]), class = "cbor_error")
    expect_identical(paste(e$status, e$offset), want, info = case[[1]])
    expect_identical(expect_error(cbor_diagnose(x, extended_tags = TRUE),
                                  class = "cbor_error")$status, case[[2]])
    expect_identical(expect_error(cbor_annotate(x, extended_tags = TRUE),
                                  class = "cbor_error")$status, case[[2]])
    # off, only the rules that always held apply
    if (!startsWith(case[[1]], "d90102") && !startsWith(case[[1]], "d8256")) {
      expect_identical(validate_fault(x), "ok", info = case[[1]])
    }
  }
  # a fault inside the bytes is reported where it is, not as a bad tag
  expect_identical(validate_fault(h("c48201"), extended_tags = TRUE), "CborErrorUnexpectedEOF 3")
  expect_identical(validate_fault(h("d81e8201c25f"), extended_tags = TRUE),
                   "CborErrorUnexpectedEOF 6")
  e <- expect_error(ext("d90100 82 43303030 d81901"), class = "cbor_error")
  expect_match(conditionMessage(e), "names string 1, beyond the 1 of its namespace")
})

test_that("raw_tags keeps every extension tag, and handlers take precedence", {
  x <- h("84 c5822003 d90100 82 63616161 d81900 d82550919108f752d143209bacf847db4148a8 d81c81 01")
  raw <- cbor_decode(x, extended_tags = TRUE, raw_tags = TRUE)
  expect_identical(raw, cbor_decode(x, raw_tags = TRUE))
  expect_identical(vapply(raw, function(t) t$tag, 1), c(5, 256, 37, 28))
  expect_identical(raw[[2]]$value, list("aaa", cbor_tag(25, 0L)))

  seen <- new.env()
  got <- cbor_decode(x, extended_tags = TRUE, handlers = list(
    "5" = function(value, tag) paste(value, collapse = "/"),
    "25" = function(value, tag) { seen$ref <- value; "REF" },
    "37" = function(value, tag) length(value)))
  expect_identical(got[[1]], "-1/3")
  expect_identical(got[[2]], list("aaa", "REF"))
  expect_identical(seen$ref, 0L)
  expect_identical(got[[3]], 16L)
  expect_identical(got[[4]], I(1L))
  # a shared value taken by a handler leaves its references as tags
  y <- h("82 d81c 63616263 d81d00")
  expect_identical(cbor_decode(y, extended_tags = TRUE, handlers = list("28" = function(value, tag) 0)),
                   list(0, cbor_tag(29, 0L)))
})

test_that("string references give back the strings, in every namespace", {
  # examples of the stringref rules: the index-24 threshold, nested
  # namespaces, indefinite strings that never enter the table
  threshold <- paste0(
    "d9010098204131433232324333333341344335353543363636433737374338383843393939",
    "436161614362626243636363436464644365656543666666436767674368686843696969",
    "436a6a6a436b6b6b436c6c6c436d6d6d436e6e6e436f6f6f437070704371717143727272",
    "d819014473737373d8191743727272d8191818")
  strs <- c("1", "222", "333", "4", "555", "666", "777", "888", "999", "aaa", "bbb", "ccc",
            "ddd", "eee", "fff", "ggg", "hhh", "iii", "jjj", "kkk", "lll", "mmm", "nnn", "ooo",
            "ppp", "qqq", "rrr", "333", "ssss", "qqq", "rrr", "ssss")
  expect_identical(ext(threshold), lapply(strs, charToRaw))
  # the page's own bytes, with 'ssss' before '333'
  page <- sub("d819014473737373d8191743727272d8191818$",
              "4473737373d81901d8191743727272d8191818", threshold)
  expect_identical(ext(page), lapply(strs[c(1:27, 29, 28, 30:32)], charToRaw))
  nested <- "d901008563616161d81900d90100836362626263616161d81901d901008263636363d81900d81900"
  expect_identical(ext(nested), list("aaa", "aaa", c("bbb", "aaa", "aaa"), c("ccc", "ccc"), "aaa"))
  indef <- "d901009f433030305f43404040ff43313131d81900d819019fd81900d81901ffff"
  b <- lapply(c("000", "@@@", "111", "000", "111"), charToRaw)
  expect_identical(ext(indef), c(b, list(b[c(1, 3)])))
  # text and bytes are separate entries; short strings never enter
  expect_identical(ext("d90100846378797a4378797ad81900d81901"),
                   list("xyz", charToRaw("xyz"), "xyz", charToRaw("xyz")))
  expect_identical(ext("d901008463616263d81900626162626162"), c("abc", "abc", "ab", "ab"))
  # records whose keys are references make the same data frame
  recs <- paste0("d9010083a3646e616d6568436f636b7461696c6472616e6b0465636f756e741901a1",
                 "a3d819006442617468d8190204d81903190138a3d8190064466f6f64d8190204d819031902b3")
  plain <- paste0("83a3646e616d6568436f636b7461696c6472616e6b0465636f756e741901a1a3646e616d65",
                  "64426174686472616e6b0465636f756e74190138a3646e616d6564466f6f646472616e6b04",
                  "65636f756e741902b3")
  expect_identical(ext(recs), cbor_decode(h(plain)))
  expect_identical(ext(recs, data_frames = FALSE), cbor_decode(h(plain), data_frames = FALSE))
  # a reference is the same map key as its string
  dup <- h("d90100 82 6472616e6b a2 d81900 01 6472616e6b 02")
  expect_identical(validate_fault(dup, extended_tags = TRUE), "VX_ERR_DUPLICATE_KEY 14")
  expect_identical(validate_fault(dup), "ok")
  # one long string referenced many times is one R string
  long <- strrep("x", 1000)
  many <- c(h("d90100 98 c8 79 03 e8"), charToRaw(long), rep(h("d81900"), 199))
  expect_identical(ext(paste(many, collapse = "")), rep(long, 200))
})

test_that("shared values come back as copies; cycles are errors", {
  expect_identical(ext("83d81c80d81d0080"), cbor_decode(h("83808080")))
  counting <- "84d81c8101d81c82d81c816161d81d02d81d00d81d01"
  inner <- list(I("a"), I("a"))
  expect_identical(ext(counting), list(I(1L), inner, I(1L), inner))
  expect_identical(ext("83 d81c 01 d81d00 d81d00"), c(1L, 1L, 1L))
  expect_identical(ext("a2 d81c 6161 01 6162 d81d00"), list(a = 1L, b = "a"))
  # a cycle is refused by the walk, so the validator, the decoder and the
  # renderers all see it at the reference, with one status
  cycles <- list(c("d81ca14140d81d00", 5), c("d81c81d81d00", 3), c("d81cd81d00", 2),
                 c("82 d81c81 d81c81 d81d00 00", 7), c("81 d81c82 d81c80 d81d00", 7))
  for (cyc in cycles) {
    want <- paste("CborErrorImproperValue", cyc[[2]])
    expect_identical(validate_fault(h(cyc[[1]]), extended_tags = TRUE), want, info = cyc[[1]])
    e <- expect_error(ext(cyc[[1]]), class = "cbor_error")
    expect_identical(paste(e$status, e$offset), want, info = cyc[[1]])
    expect_match(e$detail, "names value \\d, which contains it")
    expect_error(cbor_diagnose(h(cyc[[1]]), extended_tags = TRUE), class = "cbor_error")
  }
  # a mark closed before the reference is no cycle, nor is a sibling's
  expect_identical(ext("82 d81c81 d81c80 d81d01"), list(list(logical(0)), logical(0)))
  expect_identical(ext("81 d81c82 d81c80 d81d01"), list(list(logical(0), logical(0))))
  expect_identical(cbor_diagnose(h("d81c81d81d00")), "28([29(0)])")
  # each level repeats the one before twice: 2^60 items in 360 bytes
  levels <- c(h("d81c 81 01"), unlist(lapply(0:58, function(i) {
    ref <- if (i < 24) as.raw(i) else as.raw(c(0x18, i))
    c(h("d81c 82 d81d"), ref, h("d81d"), ref)
  })))
  doubling <- c(as.raw(0x98), as.raw(60), levels)
  expect_true(cbor_validate(doubling, extended_tags = TRUE))
  expect_fault(cbor_decode(doubling, extended_tags = TRUE), status = "CborErrorDataTooLarge")
  # in a sequence, marks count within each item
  expect_identical(cbor_decode_seq(h("d81c 01 82 d81c 02 d81d00"), extended_tags = TRUE),
                   list(1L, c(2L, 2L)))
  expect_identical(validate_fault(h("d81c 01 d81d00"), sequence = TRUE, extended_tags = TRUE),
                   "CborErrorImproperValue 3")
})

test_that("records reached through shared values make the same data frame", {
  plain <- cbor_encode(list(list(a = 1L, b = "x"), list(a = 1L, b = "x"), list(a = 2L, b = "y")))
  shared <- h("83 d81c a2 6161 01 6162 6178 d81d00 a2 6161 02 6162 6179")
  expect_identical(cbor_decode(shared, extended_tags = TRUE), cbor_decode(plain))
  expect_s3_class(cbor_decode(h("82 d81c a2 6161 01 6162 6178 d81d00"), extended_tags = TRUE),
                  "data.frame")
  # a record inside embedded CBOR decoded in place, shared
  emb <- h("83 d81c d818 48 a2 6161 01 6162 6178 d81d00 a2 6161 02 6162 6179")
  expect_identical(cbor_decode(emb, extended_tags = TRUE, embedded = "decode"), cbor_decode(plain))
  expect_identical(cbor_decode(shared, extended_tags = TRUE, data_frames = FALSE),
                   cbor_decode(plain, data_frames = FALSE))
})

test_that("references and embedded items share one budget for the whole call", {
  # about 2^(k + 2) items from k levels of 28([29(i), 29(i)]), in about 7k bytes
  chain <- function(k) c(as.raw(0x80 + k + 1), h("d81c 81 01"), unlist(lapply(0:(k - 1), function(i) {
    ref <- if (i < 24) as.raw(i) else as.raw(c(0x18, i))
    c(h("d81c 82 d81d"), ref, h("d81d"), ref)
  })))
  embed <- function(x) c(h("d818 59"), writeBin(as.integer(length(x)), raw(), size = 2, endian = "big"), x)
  inner <- chain(20)   # about 2^23 items: half of the budget of a small input
  expect_length(cbor_decode(embed(inner), extended_tags = TRUE, embedded = "decode"), 21)
  three <- c(h("83"), embed(inner), embed(inner), embed(inner))
  e <- expect_error(cbor_decode(three, extended_tags = TRUE, embedded = "decode"), class = "cbor_error")
  expect_identical(e$status, "CborErrorDataTooLarge")
  expect_match(e$detail, "stand for more than \\d+ items")
  # embedded in embedded counts too
  nested <- c(h("83"), embed(embed(inner)), embed(embed(inner)), embed(embed(inner)))
  expect_fault(cbor_decode(nested, extended_tags = TRUE, embedded = "decode"),
               status = "CborErrorDataTooLarge")
  # an embedded item shared: each copy stands for the items decoded in it
  items <- c(h("99 03 e8"), as.raw(rep(0:23, length.out = 1000)))
  copies <- function(k) c(h("9a"), writeBin(as.integer(k + 1), raw(), endian = "big"),
                          h("d81c"), embed(items), rep(h("d81d00"), k))
  expect_length(cbor_decode(copies(100), extended_tags = TRUE, embedded = "decode"), 101)
  expect_fault(cbor_decode(copies(20000), extended_tags = TRUE, embedded = "decode"),
               status = "CborErrorDataTooLarge")
  # a long key referenced by many records: one R string, and what the
  # copies stand for is bounded
  key <- strrep("k", 1000)
  refs <- function(n, key) c(h("d90100 99"), writeBin(as.integer(n), raw(), size = 2, endian = "big"),
                             h("a1 7a"), writeBin(nchar(key), raw(), endian = "big"), charToRaw(key),
                             h("01"), rep(h("a1 d81900 02"), n - 1))
  df <- cbor_decode(refs(2000, key), extended_tags = TRUE)
  expect_identical(dim(df), c(2000L, 1L))
  expect_identical(names(df), key)
  # keys are compared by their bytes: the walk bounds them as the decoder does
  long <- refs(2000, strrep("k", 100000))
  e <- expect_error(cbor_decode(long, extended_tags = TRUE), class = "cbor_error")
  expect_identical(e$status, "CborErrorDataTooLarge")
  expect_identical(validate_fault(long, extended_tags = TRUE), paste(e$status, e$offset))
  expect_true(cbor_validate(long))
})

test_that("decimal fractions and bigfloats are correctly rounded", {
  # ties at the edge of the subnormals and at 2^53
  expect_identical(ext("c5 82 3a00000432 01"), 0)                # 2^-1075
  expect_identical(ext("c5 82 3a00000432 03"), 2 * 2^-1074)      # 1.5 x 2^-1074
  expect_identical(ext("c5 82 3a00000432 05"), 2 * 2^-1074)      # 2.5 x 2^-1074
  expect_identical(ext("c5 82 00 1b0020000000000001"), 2^53)     # 2^53 + 1
  expect_identical(ext("c5 82 00 1b0020000000000003"), 2^53 + 4) # 2^53 + 3
  expect_identical(ext("c5 82 1903ff 01"), 2^1023)
  expect_identical(ext("c5 82 190400 01"), Inf)
  expect_identical(ext("c5 82 3b7fffffffffffffff 1bffffffffffffffff"), 0)
  expect_identical(ext("c4 82 1b7fffffffffffffff 20"), -Inf)
  expect_identical(ext("c4 82 3bffffffffffffffff 01"), 0)
  expect_identical(ext("c4 82 00 c2 41 00"), 0)
  # a mantissa of more than 128 bytes keeps the tag
  big <- ext(paste0("c4 82 00 c2 5881 01", strrep("00", 128)))
  expect_s3_class(big, "cbor_tag")
})

test_that("embedded CBOR is raw until asked, and decoded with the same options", {
  x <- h("82 d818 43 820102 d818 45 a1616101ff")
  expect_identical(ext("d818 43 820102", embedded = "decode"), 1:2)
  expect_identical(ext("d818 44 a1616101", embedded = "decode"), list(a = 1L))
  # a fault inside counts its offset from the outer input
  expect_fault(ext("82 00 d818 43 820161", embedded = "decode"),
               status = "CborErrorUnexpectedEOF", offset = 8)
  expect_fault(ext("d818 42 0102", embedded = "decode"), status = "CborErrorGarbageAtEnd",
               offset = 4)
  expect_identical(class(cbor_decode(x, extended_tags = TRUE)[[2]]), "cbor_embedded")
  expect_fault(ext("d818 45 a1616101ff", embedded = "decode"), status = "CborErrorGarbageAtEnd")
  # options reach the embedded item
  expect_fault(ext("d818 43 d82501", embedded = "decode"),
               status = "CborErrorInappropriateTagForType", offset = 3)
  expect_identical(cbor_decode(h("d818 43 d82501"), embedded = "decode"), cbor_tag(24, h("d82501")))
  expect_fault(ext("d818 49 1bffffffffffffffff", embedded = "decode", big_integers = "error"),
               status = "VX_ERR_BIG_INTEGER", offset = 3)
  # each level nests half as deep as the one around it
  deep <- h("81 81 81 01")
  wrap <- function(b) {
    head <- if (length(b) < 24) as.raw(0x40 + length(b)) else as.raw(c(0x58, length(b)))
    c(h("d818"), head, b)
  }
  expect_identical(cbor_decode(wrap(deep), extended_tags = TRUE, embedded = "decode",
                               max_depth = 6), cbor_decode(deep))
  expect_fault(cbor_decode(wrap(deep), extended_tags = TRUE, embedded = "decode", max_depth = 5),
               status = "VX_ERR_DEPTH_LIMIT")
  many <- deep
  for (i in 1:12) many <- wrap(many)
  expect_fault(cbor_decode(many, extended_tags = TRUE, embedded = "decode", max_depth = 1023),
               status = "VX_ERR_DEPTH_LIMIT")
})

test_that("diagnostic notation shows embedded items and expected encodings", {
  dg <- function(x) cbor_diagnose(h(x), extended_tags = TRUE)
  expect_identical(dg("d818456449455446"), '24(<<"IETF">>)')
  expect_identical(cbor_diagnose(h("d818456449455446")), "24(h'6449455446')")
  expect_identical(dg("d81841ff"), "24(h'ff')")            # not well-formed
  expect_identical(dg("d81840"), "24(h'')")                # no item
  expect_identical(dg("d818420102"), "24(h'0102')")        # two items
  expect_identical(dg("d818 45 d8184201ff"), "24(<<24(h'01ff')>>)")
  expect_identical(dg("d818 44 d8184101"), "24(<<24(<<1>>)>>)")
  expect_identical(dg("d74401020304"), "23(h'01020304')")
  expect_identical(dg("d54401020304"), "21(b64'AQIDBA')")
  expect_identical(dg("d641fb"), "22(b64'+w')")
  expect_identical(dg("d541fb"), "21(b64'-w')")
  expect_identical(dg("d6 82 43010203 a1 41fb d7 41fb"), "22([b64'AQID', {b64'+w': 23(h'fb')}])")
  expect_identical(dg("d5 5f 41fb 4101 ff"), "21((_ b64'-w', b64'AQ'))")
  expect_identical(cbor_diagnose(h("d641fb")), "22(h'fb')")
  # the other tags render as they are
  expect_identical(dg("d90100 82 63616161 d81900"), '256(["aaa", 25(0)])')
  ann <- cbor_annotate(h("d90100 82 63616161 d81900"), extended_tags = TRUE)
  expect_identical(ann$desc[c(1, 5)], c("tag(256) string reference namespace",
                                        "tag(25) string reference"))
  expect_identical(cbor_annotate(h("d90100 82 63616161 d81900"))$desc[1], "tag(256)")
  # the notation parses back to the same bytes
  for (x in c("d818456449455446", "d54401020304", "d6824301020341fb", "d818 44 d8184101",
              "d90100 82 63616161 d81900")) {
    expect_identical(cbor_parse_diag(cbor_diagnose(h(x), extended_tags = TRUE)), h(x), info = x)
  }
})

test_that("bytes written by Python's cbor2 read back as cbor2 reads them", {
  skip_without_peer("cbor2")
  expect_identical(cbor_decode(py_dumps("decimal.Decimal('273.15')"), extended_tags = TRUE),
                   273.15)
  dec <- py_cbor2(
    "import random",
    "random.seed(17)",
    "for i in range(200):",
    "    e = random.randint(-340, 270); m = random.randint(-10**30, 10**30)",
    "    if i % 3 == 0: m = random.randint(-2**70, 2**70)",
    "    d = decimal.Decimal(m).scaleb(e)",
    "    b = cbor2.dumps(d)",
    "    f = fractions.Fraction(m) * fractions.Fraction(10) ** e",
    "    g = fractions.Fraction(m) * fractions.Fraction(2) ** (e * 3)",
    "    print(b.hex(), float(f).hex(), cbor2.dumps(cbor2.CBORTag(5, [e * 3, m])).hex(), float(g).hex())")
  parts <- strsplit(dec, " ", fixed = TRUE)
  hexfloat <- function(s) as.numeric(sub("^(-?)0x", "\\10x", s))
  for (p in parts) {
    expect_identical(cbor_decode(h(p[1]), extended_tags = TRUE), hexfloat(p[2]), info = p[1])
    expect_identical(cbor_decode(h(p[3]), extended_tags = TRUE), hexfloat(p[4]), info = p[3])
  }
  expect_identical(cbor_decode(py_dumps("fractions.Fraction(-7, 3)"), extended_tags = TRUE), -7 / 3)
  expect_identical(cbor_decode(py_dumps("uuid.UUID('919108f7-52d1-4320-9bac-f847db4148a8')"),
                               extended_tags = TRUE), "919108f7-52d1-4320-9bac-f847db4148a8")
  expect_identical(cbor_decode(py_dumps("{3, 1, 2}"), extended_tags = TRUE), 1:3)
  expect_identical(cbor_decode(py_dumps("cbor2.CBORTag(24, cbor2.dumps([1, 'a']))"),
                               extended_tags = TRUE, embedded = "decode"), list(1L, "a"))

  value <- "[{'name': 'Cocktail', 'count': 417, 'rank': 4, 'tags': ['aaa', 'bbb', b'ccc']}] * 30"
  plain <- py_dumps(value)
  refs <- py_dumps(value, string_referencing = "True")
  expect_lt(length(refs), length(plain))
  expect_identical(cbor_decode(refs, extended_tags = TRUE), cbor_decode(plain))
  shared <- py_cbor2("a = [1, 'x']",
                     "print(cbor2.dumps([a, a, {'k': a}, [a]], value_sharing=True).hex())")
  expect_identical(cbor_decode(h(shared), extended_tags = TRUE),
                   cbor_decode(py_dumps("[[1, 'x'], [1, 'x'], {'k': [1, 'x']}, [[1, 'x']]]")))
  cyc <- py_cbor2("a = []", "a.append(a)", "print(cbor2.dumps(a, value_sharing=True).hex())")
  expect_fault(cbor_decode(h(cyc), extended_tags = TRUE), status = "CborErrorImproperValue")
  expect_identical(validate_fault(h(cyc), extended_tags = TRUE), "CborErrorImproperValue 3")
  # records shared by value make the data frame the same records make unshared
  recs <- "[r, r, {'a': 2, 'b': 'y'}, r]"
  shared <- py_cbor2("r = {'a': 1, 'b': 'x'}", sprintf("print(cbor2.dumps(%s, value_sharing=True).hex())", recs))
  plain <- py_dumps(gsub("r", "{'a': 1, 'b': 'x'}", recs, fixed = TRUE))
  expect_s3_class(cbor_decode(plain), "data.frame")
  expect_identical(cbor_decode(h(shared), extended_tags = TRUE), cbor_decode(plain))
})
