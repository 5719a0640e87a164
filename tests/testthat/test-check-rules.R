test_that("known tags must carry the right kind of content", {
  cases <- list(
    c("c1 62 31 32", "CborErrorInappropriateTagForType 0"),
    c("c1 fb 41 d4 52 d9 ec 00 00 00", "ok"),
    c("c1 1a 51 4b 67 b0", "ok"),
    c("c0 01", "CborErrorInappropriateTagForType 0"),
    c("c2 01", "CborErrorInappropriateTagForType 0"),
    c("d8 18 41 00", "ok"),
    c("d8 28 01", "CborErrorInappropriateTagForType 0"),
    c("d8 64 f9 3c 00", "CborErrorInappropriateTagForType 0"),
    c("d8 64 20", "ok"),
    c("d8 40 80", "CborErrorInappropriateTagForType 0"),
    c("d8 4c 80", "ok"),             # tag 76 is not a typed array
    c("d9 04 10 41 00", "CborErrorInappropriateTagForType 0"),
    # a known tag directly on a tag fails at the outer tag; unknown tags wrap anything
    c("82 c2 c2 41 00", "CborErrorInappropriateTagForType 1"),
    c("d9 d9 f7 c1 01", "ok"),
    c("d8 63 d8 63 80", "ok")
  )
  for (cs in cases) expect_identical(validate_fault(h(cs[1])), cs[2], info = cs[1])
})

test_that("text must be UTF-8 chunk by chunk", {
  expect_true(cbor_validate(h("63 e2 82 ac")))
  expect_identical(validate_fault(h("82 01 62 c3 28")), "CborErrorInvalidUtf8TextString 3")
  expect_identical(validate_fault(h("63 ed a0 80")), "CborErrorInvalidUtf8TextString 1")
  # a character split over two chunks is refused at the first chunk
  expect_identical(validate_fault(h("7f 61 c2 61 a0 ff")), "CborErrorInvalidUtf8TextString 2")
  expect_identical(validate_fault(h("7f 61 61 61 ff ff")), "CborErrorInvalidUtf8TextString 4")
  # byte strings are never checked, and U+0000 is valid UTF-8
  expect_true(cbor_validate(h("42 ff fe")))
  expect_true(cbor_validate(h("61 00")))
})

test_that("date text under tags 0 and 1004 is checked", {
  fd <- function(s) c(h("d9 03 ec"), txt(s))
  f <- fault_record(fd("1970-02-29"))
  expect_identical(list(f$status, f$detail, f$offset),
                   list("VX_ERR_INVALID_DATE", "tag 1004 content is not an RFC 3339 full-date", 0))
  expect_true(cbor_validate(fd("1970-02-28")))
  f <- fault_record(c(h("c0"), txt("1970-01-01T00:00:00")))
  expect_identical(list(f$status, f$detail, f$offset),
                   list("VX_ERR_INVALID_DATE", "tag 0 content is not an RFC 3339 date/time", 0))
  expect_true(cbor_validate(c(h("c0"), txt("2013-03-21T20:04:00Z"))))
  # the offset is the tag nearest the text; chunks are joined first
  expect_identical(validate_fault(c(h("81 d9 d9 f7 c0"), txt("x"))), "VX_ERR_INVALID_DATE 4")
  expect_true(cbor_validate(h("c0 7f 6a 32 30 31 33 2d 30 33 2d 32 31 6a 54 32 30 3a 30 34 3a 30 30 5a ff")))
})

test_that("bignums must be preferred in canonical mode only", {
  b8 <- h("c2 48 01 02 03 04 05 06 07 08")
  expect_true(cbor_validate(b8))
  expect_identical(validate_fault(b8, canonical = TRUE), "VX_ERR_BIGNUM_NOT_PREFERRED 0")
  expect_identical(validate_fault(h("c3 49 00 01 02 03 04 05 06 07 08"), canonical = TRUE),
                   "VX_ERR_BIGNUM_NOT_PREFERRED 0")
  expect_identical(validate_fault(h("c2 40"), canonical = TRUE), "VX_ERR_BIGNUM_NOT_PREFERRED 0")
  expect_true(cbor_validate(h("c2 49 01 00 00 00 00 00 00 00 00"), canonical = TRUE))
})

test_that("typed arrays hold whole elements", {
  expect_identical(validate_fault(h("d8 41 43 00 00 00")), "VX_ERR_TYPED_ARRAY 0")
  expect_true(cbor_validate(h("d8 41 44 00 00 00 00")))
  # float arrays: tag 0x52 is float32 big-endian (4-byte elements)
  expect_identical(validate_fault(h("81 d8 52 46 00 00 00 00 00 00")), "VX_ERR_TYPED_ARRAY 1")
  expect_true(cbor_validate(h("d8 51 48 00 00 00 00 00 00 00 00")))
  expect_identical(validate_fault(h("d8 53 48 00 00 00 00 00 00 00 00")), "VX_ERR_TYPED_ARRAY 0")
  expect_identical(fault_record(h("d8 41 43 00 00 00"))$detail,
                   "a typed array's length is not a whole number of elements")
})

test_that("multi-dimensional arrays must have a consistent shape", {
  kinds <- "a multi-dimensional array is not [dimensions, elements] of the kinds RFC 8746 allows"
  product <- "the dimensions of a multi-dimensional array do not multiply to its number of elements"
  expect_true(cbor_validate(h("d8 28 82 82 02 03 86 01 02 03 04 05 06")))
  f <- fault_record(h("d8 28 82 82 02 03 85 01 02 03 04 05"))
  expect_identical(list(f$status, f$detail, f$offset), list("VX_ERR_ARRAY_SHAPE", product, 12))
  f <- fault_record(h("d8 28 82 80 80"))
  expect_identical(list(f$detail, f$offset), list("a multi-dimensional array has no dimensions", 4))
  expect_true(cbor_validate(h("d8 28 82 82 01 02 d8 41 44 00 01 00 02")))
  expect_identical(validate_fault(h("d8 28 82 82 01 03 d8 41 44 00 01 00 02")), "VX_ERR_ARRAY_SHAPE 13")
  f <- fault_record(h("d8 28 83 81 01 81 01 81 01"))
  expect_identical(list(f$detail, f$offset), list(kinds, 7))
  # dimensions must be untagged unsigned integers; elements may be anything
  expect_identical(validate_fault(h("d8 28 82 81 20 81 01")), "VX_ERR_ARRAY_SHAPE 4")
  expect_identical(validate_fault(h("d8 28 82 81 c1 01 81 01")), "VX_ERR_ARRAY_SHAPE 4")
  expect_identical(validate_fault(h("d8 28 82 01 81 01")), "VX_ERR_ARRAY_SHAPE 3")
  expect_true(cbor_validate(h("d9 04 10 82 82 01 02 82 a0 81 01")))
  # a huge product saturates instead of wrapping round to the element count
  expect_identical(validate_fault(h("d8 28 82 82 1b 00 00 00 01 00 00 00 00 1b 00 00 00 01 00 00 00 00 80")),
                   "VX_ERR_ARRAY_SHAPE 23")
})

test_that("maps may not repeat a key", {
  cases <- list(
    c("a2 01 00 01 01", "VX_ERR_DUPLICATE_KEY 3"),
    c("a2 01 00 f9 3c 00 00", "ok"),
    c("a2 f9 3c 00 00 fb 3f f0 00 00 00 00 00 00 00", "VX_ERR_DUPLICATE_KEY 5"),
    c("a2 61 61 00 7f 61 61 ff 00", "VX_ERR_DUPLICATE_KEY 4"),
    c("a2 f9 00 00 00 f9 80 00 00", "ok"),
    c("a2 f9 7e 00 00 fb 7f f8 00 00 00 00 00 01 00", "VX_ERR_DUPLICATE_KEY 5"),
    c("a2 00 00 20 00", "ok"),
    c("a2 f4 00 f5 00", "ok"),
    c("a2 f6 00 f6 00", "VX_ERR_DUPLICATE_KEY 3"),
    c("a2 41 61 00 61 61 00", "ok"),
    c("a2 81 01 00 81 01 00", "VX_ERR_DUPLICATE_KEY 4"),
    c("a2 c1 01 00 c1 01 00", "VX_ERR_DUPLICATE_KEY 4"),
    c("a2 c1 01 00 01 00", "ok"),
    # inner maps keep their own keys
    c("a2 01 a1 01 00 02 a1 01 00", "ok"),
    c("bf 01 00 01 00 ff", "VX_ERR_DUPLICATE_KEY 3")
  )
  for (cs in cases) expect_identical(validate_fault(h(cs[1])), cs[2], info = cs[1])
  expect_true(cbor_validate(h("a2 01 00 01 01"), allow_duplicates = TRUE))
})

test_that("duplicates are found in large maps, the first in key order reported", {
  key <- function(i) if (i < 24) as.raw(i) else as.raw(c(0x18, i))
  map_of <- function(ks) c(as.raw(0xb8), as.raw(length(ks)), unlist(lapply(ks, function(k) c(key(k), as.raw(0)))))
  ks <- c(50:40, 3, 60:56, 30, 3, 31)
  m <- map_of(ks)
  # offset of the 19th key: head 2 bytes, then pairs of (key, value)
  off <- 2 + sum(vapply(ks[1:18], function(k) length(key(k)) + 1, 1))
  expect_identical(validate_fault(m), paste("VX_ERR_DUPLICATE_KEY", off))
  ks2 <- c(40:59, 45, 42)
  m2 <- map_of(ks2)
  off2 <- 2 + sum(vapply(ks2[1:21], function(k) length(key(k)) + 1, 1))
  expect_identical(validate_fault(m2), paste("VX_ERR_DUPLICATE_KEY", off2))
  expect_true(cbor_validate(map_of(0:200)))
})

test_that("keys and values of a map fail where their bytes go wrong", {
  cases <- list(
    c("a1 61 ff 00", "CborErrorInvalidUtf8TextString 2"),
    c("a1 61 61 62 ff fe", "CborErrorInvalidUtf8TextString 4"),
    c("a1 62 61", "CborErrorUnexpectedEOF 2"),
    c("a1 61 61 62 61", "CborErrorUnexpectedEOF 4"),
    c("a1 61 61 7a 00", "CborErrorUnexpectedEOF 3"),
    c("a2 61 61 00 61", "CborErrorUnexpectedEOF 5"),
    c("a2 61 61 00 61 61 1c", "CborErrorIllegalNumber 6"),
    c("bf 61 61 ff", "CborErrorUnexpectedBreak 3"),
    c("a1 61 61 f8 10", "CborErrorIllegalSimpleType 3"),
    c("a2 41 61 00 61 61 00", "ok"),
    c("bf 61 61 62 61 62 ff", "ok"),
    c("a2 60 00 40 00", "ok"),
    c("a2 60 00 60 00", "VX_ERR_DUPLICATE_KEY 3"),
    # a key is its content, however long its head
    c("a2 78 01 61 00 61 61 00", "VX_ERR_DUPLICATE_KEY 5"),
    c("a2 61 61 00 78 01 61 00", "VX_ERR_DUPLICATE_KEY 4")
  )
  for (cs in cases) expect_identical(validate_fault(h(cs[1])), cs[2], info = cs[1])
  four <- h("a2 61 61 61 62 61 63 61 64")
  expect_identical(validate_fault(four, max_items = 4), "VX_ERR_ITEM_LIMIT 7")
  expect_true(cbor_validate(four, max_items = 5))
  expect_identical(validate_fault(four, allow_duplicates = TRUE, max_items = 3), "VX_ERR_ITEM_LIMIT 5")
})

test_that("the duplicate reported does not depend on the order or number of keys", {
  # Of the keys that repeat, the first in key order is reported at its second
  # place: integers before text, non-negative before negative, each by value;
  # text by its bytes, a prefix first.
  rank <- function(k) {
    if (is.character(k)) return(paste0("2", paste(charToRaw(k), collapse = "")))
    if (k >= 0) sprintf("0%012.0f", k) else sprintf("1%012.0f", -1 - k)
  }
  expected <- function(keys) {
    enc <- lapply(keys, cbor_encode)
    at <- 3 + cumsum(c(0, vapply(enc, length, 1) + 1))[seq_along(keys)]
    id <- vapply(keys, rank, "")
    dup <- unique(id[duplicated(id)])
    if (!length(dup)) return(list(bytes = enc, fault = "ok"))
    first <- sort(dup, method = "radix")[1]
    list(bytes = enc, fault = paste("VX_ERR_DUPLICATE_KEY", at[which(id == first)[2]]))
  }
  map_of <- function(enc) {
    n <- length(enc)
    c(as.raw(c(0xb9, n %/% 256, n %% 256)), unlist(lapply(enc, function(e) c(e, as.raw(0)))))
  }
  set.seed(16)
  # canonical order puts "b" before "aa"; key order puts "aa" first
  words <- c("b", "aa", "zz", "ab", "ba", "abc")
  for (n in c(12, 40, 300)) {
    text <- sprintf("k%d", seq_len(n))
    canonical <- text[order(nchar(text), text, method = "radix")]
    orders <- list(canonical = canonical, bytes = sort(text, method = "radix"),
                   reversed = rev(canonical), shuffled = sample(text))
    for (o in names(orders)) {
      keys <- as.list(orders[[o]])
      mixed <- c(keys[1:4], as.list(c(7L, -3L, 500L)), keys[-(1:4)])
      variants <- list(
        keys,
        c(keys[1], keys),                                 # at the start
        append(keys, keys[n %/% 2], n %/% 2 + 3),         # in the middle
        c(keys, keys[n]),                                 # at the end
        c(as.list(words), keys, as.list(rev(words))),     # several repeat
        c(mixed, list(-3L, 7L)),                          # integers among text
        c(mixed, list(keys[[n]], "b", -3L))
      )
      for (v in variants) {
        e <- expected(v)
        expect_identical(validate_fault(map_of(e$bytes)), e$fault, info = paste(n, o))
      }
    }
  }
})

test_that("a dimension product that overflowed stays saturated", {
  big <- "1b 00 00 00 02 00 00 00 00"   # 2^33
  product <- "the dimensions of a multi-dimensional array do not multiply to its number of elements"
  cases <- list(
    # hex, expected "status offset"
    # 2^33 * 2^33 overflows; a later 0 must not bring the product back to 0
    c(paste("d8 28 82 83", big, big, "00 80"), "VX_ERR_ARRAY_SHAPE 24"),
    c(paste("d9 04 10 82 83", big, big, "00 80"), "VX_ERR_ARRAY_SHAPE 25"),
    c(paste("d8 28 82 83", big, big, "00 d8 41 40"), "VX_ERR_ARRAY_SHAPE 26"),
    # without an overflow a 0 dimension gives an empty array
    c(paste("d8 28 82 82 00", big, "80"), "ok"),
    c(paste("d8 28 82 83 00", big, big, "80"), "ok")
  )
  for (cs in cases) expect_identical(validate_fault(h(cs[1])), cs[2], info = cs[1])
  expect_identical(fault_record(h(paste("d8 28 82 83", big, big, "00 80")))$detail, product)
})

test_that("chunked strings are joined only when a rule reads them whole", {
  # Two chunks of 4 MB each. Joining them would take another 8 MB of
  # transient memory; strings whose content no rule reads must not.
  n <- 4 * 2^20
  chunk <- c(h("5a"), as.raw(c(n %/% 2^24, (n %/% 2^16) %% 256, (n %/% 256) %% 256, n %% 256)),
             raw(n))
  peak_mb <- function(x, ...) {
    invisible(gc(reset = TRUE))
    base <- gc()[2, 6]
    res <- cbor_validate(x, ...)
    list(res = res, grew = gc()[2, 6] - base)
  }
  no_join <- list(
    list(tag = "d8 63", canonical = FALSE),   # an unknown tag reads nothing
    list(tag = "d8 40", canonical = FALSE),   # a typed array reads only the length
    list(tag = "c2", canonical = FALSE),      # bignum form is checked only in canonical mode
    list(tag = "", canonical = FALSE)
  )
  for (cs in no_join) {
    x <- c(h(cs$tag), h("5f"), chunk, chunk, h("ff"))
    r <- peak_mb(x, canonical = cs$canonical)
    expect_true(r$res)
    expect_lt(r$grew, 4)
  }
  # where the bignum rule does read the content, it is joined and checked:
  # the leading zero sits in the first chunk
  x <- c(h("c2 5f"), chunk, chunk, h("ff"))
  expect_identical(validate_fault(x, canonical = TRUE), "VX_ERR_BIGNUM_NOT_PREFERRED 0")
})

test_that("rules that read chunked content whole still see it joined", {
  cases <- list(
    # date text in chunks, valid only once joined
    list(c(h("c0 7f"), txt("2013-03-21"), txt("T20:04:00Z"), h("ff")), "ok"),
    list(c(h("d9 03 ec 7f"), txt("1970-"), txt("02-29"), h("ff")), "VX_ERR_INVALID_DATE 0"),
    # bignum form is not checked outside canonical mode
    list(h("c2 5f 41 01 48 00 00 00 00 00 00 00 00 ff"), "ok"),
    list(h("c2 5f 40 41 00 48 01 00 00 00 00 00 00 00 ff"), "ok"),
    # untagged chunked keys are joined before they are compared
    list(h("a2 5f 41 61 41 62 ff 00 42 61 62 00"), "VX_ERR_DUPLICATE_KEY 8"),
    list(h("a2 7f 61 61 61 62 ff 00 62 61 63 00"), "ok"),
    # tagged keys compare by their encoding, chunk structure included
    list(h("a2 d8 63 7f 61 61 61 62 ff 00 d8 63 62 61 62 00"), "ok"),
    list(h("a2 d8 63 7f 61 61 ff 00 d8 63 7f 61 61 ff 00"), "VX_ERR_DUPLICATE_KEY 8")
  )
  for (cs in cases) {
    expect_identical(validate_fault(cs[[1]]), cs[[2]],
                     info = paste(cs[[1]], collapse = " "))
  }
  expect_identical(validate_fault(h("c2 5f 41 01 48 00 00 00 00 00 00 00 00 ff"), canonical = TRUE),
                   "CborErrorUnknownLength NA")
  expect_identical(validate_fault(h("c2 5f 40 41 00 48 01 00 00 00 00 00 00 00 ff"), canonical = TRUE),
                   "VX_ERR_BIGNUM_NOT_PREFERRED 0")
})
