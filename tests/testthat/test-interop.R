# Differential tests against two independent CBOR implementations (see
# helper-interop.R). Every disagreement must be explained by a row of the
# policy tables below; anything else fails with the input.

# Where a peer reads vexlin's output differently, and why that is the peer's
# limit rather than our fault. Each row: peer, test on the expected model,
# reason.
encode_policies <- list(
  list(peer = "cbor_xs", applies = function(m) grepl("s:", m, fixed = TRUE),
       why = "CBOR::XS refuses simple values other than false, true, null and undefined"),
  list(peer = "cbor_xs", applies = function(m) any(int_between(m, "9223372036854775809", "18446744073709551616")),
       why = "CBOR::XS wraps integers from -2^64 to -2^63 - 1 (major type 1, argument of 2^63 or more) to wrong values"),
  list(peer = "cbor_xs", applies = function(m) any(int_between(m, "18446744073709551617", strrep("9", 400))),
       why = "CBOR::XS reads a negative bignum (tag 3 around n) as -n, where RFC 8949 says -1 - n")
)

# For the negative integers of a model: is the magnitude within [lo, hi]?
# (decimal strings, compared by length first)
int_between <- function(m, lo, hi) {
  mag <- sub("i:-", "", regmatches(m, gregexpr("i:-[0-9]+", m))[[1]])
  ge <- function(a, b) nchar(a) > nchar(b) | (nchar(a) == nchar(b) & a >= b)
  ge(mag, lo) & ge(hi, mag)
}

# Where both peers accept bytes that vexlin's walk refuses: the package's own
# stricter rules, by the status of the fault.
stricter_rules <- c(
  VX_ERR_DUPLICATE_KEY =
    "a map with a repeated key has no single meaning; the peers keep the last value, we refuse unless allow_duplicates",
  CborErrorInappropriateTagForType =
    "a known tag around content of the wrong kind (a bignum that is not a byte string ...) is invalid; peers pass unknown pairings through",
  VX_ERR_INVALID_DATE = "tag 0 and 1004 text must be a valid date; peers read some invalid ones",
  VX_ERR_ARRAY_SHAPE = "a tag 40 or 1040 array must be [dimensions, elements] with matching counts; peers do not check",
  VX_ERR_TYPED_ARRAY = "a typed array must hold whole elements; peers do not check"
)

test_that("cbor_encode() output reads back in both peers as the value written", {
  values <- gen_seeded(8949, lapply(1:150, function(i) ip_value()))
  bytes <- lapply(values, cbor_encode)
  expected <- vapply(values, model_of, "")
  for (peer in names(interop_peers)) {
    if (!peer_available(peer)) {
      skip_without_peer(peer)
    }
    got <- peer_run(peer, bytes)
    for (i in which(got != paste("ok", expected))) {
      why <- Filter(function(p) p$peer == peer && p$applies(expected[i]), encode_policies)
      expect(length(why) > 0, sprintf("%s read %s as %s, expected %s", peer, to_hex(bytes[[i]]), got[i], expected[i]))
    }
  }
})

test_that("what both peers accept as well-formed, the walk accepts, or a listed rule refuses", {
  for (peer in names(interop_peers)) skip_without_peer(peer)
  inputs <- gen_seeded(8742, {
    items <- lapply(1:300, function(i) ip_item())
    c(items, lapply(items, ip_mutate_item), lapply(sample(items, 100), function(x) x[seq_len(sample.int(length(x), 1) - 1L)]))
  })
  # one well-formed item per rule of ours, besides what the generator hits
  crafted <- list(h("a2 61 61 01 61 61 02"), h("d9 03 ec 6a 32 30 32 36 2d 30 32 2d 33 30"),
                  h("d8 28 82 82 02 03 84 01 02 03 04"), h("d8 4e 43 01 02 03"), h("d8 64 61 61"))
  inputs <- c(crafted, Filter(length, inputs))
  verdicts <- lapply(names(interop_peers), function(p) startsWith(peer_run(p, inputs), "ok "))
  both <- Reduce(`&`, verdicts)
  ours <- lapply(inputs, cbor_validate)
  refused <- which(both & !vapply(ours, isTRUE, TRUE))
  seen <- character(0)
  for (i in refused) {
    status <- attr(ours[[i]], "fault")$status
    seen <- c(seen, status)
    expect(status %in% names(stricter_rules),
           sprintf("both peers accept %s, the walk refuses it with %s", to_hex(inputs[[i]]), status))
  }
  # every listed rule shows up in the corpus, so the table stays current
  expect_setequal(unique(seen), names(stricter_rules))
  # the corpus is not trivially one-sided
  expect_gt(sum(both), 300)
  expect_gt(sum(!both), 100)
})
