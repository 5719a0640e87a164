# cbor_encode(string_refs = TRUE): the stringref examples, namespaces,
# sequences, and a large data frame read back by vexlin and by cbor2.

sr <- function(x, ...) to_hex(cbor_encode(x, string_refs = TRUE, ...))

test_that("repeated strings become references as the stringref examples show", {
  expect_identical(sr(c("abc", "abc", "ab", "ab")), "d901008463616263d81900626162626162")
  expect_identical(sr(list("xyz", charToRaw("xyz"), "xyz", charToRaw("xyz"))),
                   "d90100846378797a4378797ad81900d81901")
  strs <- c("1", "222", "333", "4", "555", "666", "777", "888", "999", "aaa", "bbb", "ccc",
            "ddd", "eee", "fff", "ggg", "hhh", "iii", "jjj", "kkk", "lll", "mmm", "nnn", "ooo",
            "ppp", "qqq", "rrr", "333", "ssss", "qqq", "rrr", "ssss")
  expect_identical(sr(lapply(strs, charToRaw)), paste0(
    "d9010098204131433232324333333341344335353543363636433737374338383843393939",
    "436161614362626243636363436464644365656543666666436767674368686843696969",
    "436a6a6a436b6b6b436c6c6c436d6d6d436e6e6e436f6f6f437070704371717143727272",
    "d819014473737373d8191743727272d8191818"))
  recs <- list(list(name = "Cocktail", count = 417L, rank = 4L),
               list(rank = 4L, count = 312L, name = "Bath"),
               list(count = 691L, name = "Food", rank = 4L))
  want <- paste0("d9010083a3646e616d6568436f636b7461696c6472616e6b0465636f756e741901a1",
                 "a3d819006442617468d8190204d81903190138a3d8190064466f6f64d8190204d819031902b3")
  expect_identical(sr(recs), want)
  df <- data.frame(name = c("Cocktail", "Bath", "Food"), count = c(417L, 312L, 691L),
                   rank = 4L)
  expect_identical(sr(df), want)
  expect_identical(cbor_decode(h(want), extended_tags = TRUE), df[c("name", "rank", "count")])
})

test_that("without repeats the bytes are plain; namespaces, sequences and prefixes", {
  for (x in list(1:3, c("ab", "ab"), list(a = "abc", b = "abd"), NULL, raw(0))) {
    expect_identical(cbor_encode(x, string_refs = TRUE), cbor_encode(x))
  }
  expect_identical(sr(list(c("abc", "abc"), c("abc", "abc")), sequence = TRUE, self_describe = TRUE),
                   "d9d9f7d901008263616263d81900d9d9f7d901008263616263d81900")
  # a tag 256 in the value opens its own namespace, as for the reader
  nested <- list("aaa", "aaa", cbor_tag(256, c("bbb", "aaa", "aaa")), cbor_tag(256, c("ccc", "ccc")), "aaa")
  expect_identical(sr(nested),
                   "d901008563616161d81900d90100836362626263616161d81901d901008263636363d81900d81900")
  # keys, bignums and dates take part; a tag's own string stays a string
  expect_identical(sr(list(cbor_tag(1000, "abcd"), "abcd", cbor_tag(1000, "abcd"))),
                   "d9010083d903e86461626364d81900d903e86461626364")
  x <- list(list(recorded_on = as.Date("2024-02-29"), amount = cbor_bigint("18446744073709551616")),
            list(recorded_on = as.Date("2024-02-29"), amount = cbor_bigint("18446744073709551616")))
  bytes <- cbor_encode(x, string_refs = TRUE)
  expect_lt(length(bytes), length(cbor_encode(x)))
  expect_identical(cbor_decode(bytes, extended_tags = TRUE), cbor_decode(cbor_encode(x)))
  expect_error(cbor_encode(1, string_refs = NA), "`string_refs` must be TRUE or FALSE")
  # rows written as items of a sequence each have a namespace of their own
  rows <- data.frame(station = c("north_ridge", "south_valley"), note = "north_ridge")
  expect_identical(sr(rows, sequence = TRUE), paste0(
    "d90100a2646e6f74656b6e6f7274685f72696467656773746174696f6ed81901",
    "d90100a2646e6f74656b6e6f7274685f72696467656773746174696f6e6c736f7574685f76616c6c6579"))
  path <- tempfile()
  plain <- tempfile()
  on.exit(unlink(c(path, plain)))
  cbor_stream_out(rows, path, string_refs = TRUE)
  cbor_stream_out(rows, plain)
  expect_identical(cbor_stream_in(path, extended_tags = TRUE), cbor_stream_in(plain))
  cbor_stream_out(list(c("abc", "abc"), "x"), path, string_refs = TRUE)
  expect_identical(cbor_stream_in(path, extended_tags = TRUE), list(c("abc", "abc"), "x"))
})

test_that("a large data frame written row-wise shrinks, and cbor2 reads it alike", {
  n <- 100000L
  df <- data.frame(identifier = seq_len(n), temperature = round(seq_len(n) / 7, 2),
                   station_name = rep(c("north_ridge", "south_valley", "east_harbour"), length.out = n),
                   measurement_ok = rep(c(TRUE, FALSE), length.out = n))
  plain <- cbor_encode(df)
  refs <- cbor_encode(df, string_refs = TRUE)
  expect_lt(length(refs) / length(plain), 0.5)
  expect_identical(cbor_decode(refs, extended_tags = TRUE), cbor_decode(plain))
  skip_without_peer("cbor2")
  a <- tempfile()
  b <- tempfile()
  on.exit(unlink(c(a, b)))
  writeBin(plain, a)
  writeBin(refs, b)
  out <- py_cbor2(sprintf("x = cbor2.loads(open('%s', 'rb').read())", a),
                  sprintf("y = cbor2.loads(open('%s', 'rb').read())", b),
                  "print(len(x), x == y)")
  expect_identical(out, paste(n, "True"))
})
