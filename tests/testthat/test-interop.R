# Differential tests against two independent CBOR implementations (see
# helper-interop.R). Every disagreement must be explained by a row of the
# policy tables below; anything else fails with the input.

# Where a peer reads vexlin's output differently, and why that is the peer's
# limit rather than our fault. Each row: peer, test on one element of the R
# value (a length-1 cbor_simple or cbor_bigint), reason, an element the peer
# reads wrongly today (so the row is still needed) and one beside it, just
# outside the row, that the peer reads right (so the row is no wider than it
# must be).
encode_policies <- list(
  list(peer = "cbor_xs", applies = function(el) inherits(el, "cbor_simple") && !is.na(el) && !(unclass(el) %in% 20:23),
       why = "CBOR::XS refuses simple values other than false, true, null and undefined",
       example = cbor_simple(16), beside = NULL),
  list(peer = "cbor_xs", applies = function(el) negative_between(el, "9223372036854775809", "18446744073709551616"),
       why = "CBOR::XS wraps integers from -2^64 to -2^63 - 1 (major type 1, argument of 2^63 or more) to wrong values",
       example = cbor_bigint("-9223372036854775809"), beside = cbor_bigint("-9223372036854775808")),
  list(peer = "cbor_xs", applies = function(el) negative_between(el, "18446744073709551617", strrep("9", 400)),
       why = "CBOR::XS reads a negative bignum (tag 3 around n) as -n, where RFC 8949 says -1 - n",
       example = cbor_bigint("-18446744073709551617"), beside = cbor_bigint("18446744073709551617"))
)

# Is `el` a negative cbor_bigint whose magnitude is within [lo, hi]? (decimal
# strings without leading zeros, compared by length first)
negative_between <- function(el, lo, hi) {
  if (!inherits(el, "cbor_bigint") || is.na(el) || !startsWith(unclass(el), "-")) return(FALSE)
  mag <- substring(unclass(el), 2L)
  ge <- function(a, b) nchar(a) > nchar(b) || (nchar(a) == nchar(b) && a >= b)
  ge(mag, lo) && ge(hi, mag)
}

# `x` with each element that `hit` excuses replaced by NULL, everything else
# where it was: what is left must still read back right.
excuse <- function(x, hit) {
  if (inherits(x, c("cbor_simple", "cbor_bigint"))) {
    els <- lapply(seq_along(x), function(i) structure(unclass(x)[i], class = class(x)))
    hits <- vapply(els, hit, TRUE)
    if (!any(hits)) return(x)
    if (length(x) == 1L) return(NULL)
    els[hits] <- list(NULL)
    return(els)
  }
  if (inherits(x, "cbor_tag")) {
    x["value"] <- list(excuse(x$value, hit))
  } else if (is.list(x)) {
    for (i in seq_along(x)) x[i] <- list(excuse(x[[i]], hit))
  }
  x
}

excused_by <- function(peer) {
  mine <- Filter(function(p) p$peer == peer, encode_policies)
  function(el) any(vapply(mine, function(p) p$applies(el), TRUE))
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
    differ <- which(got != paste("ok", expected))
    # Each difference must go once the elements the peer's rows excuse are
    # taken out; the rest of the value is still read back.
    rest <- lapply(values[differ], excuse, hit = excused_by(peer))
    again <- peer_run(peer, lapply(rest, cbor_encode))
    for (k in seq_along(differ)) {
      i <- differ[k]
      expect(!identical(rest[[k]], values[[i]]) && again[k] == paste("ok", model_of(rest[[k]])),
             sprintf("%s read %s as %s, expected %s", peer, to_hex(bytes[[i]]), got[i], expected[i]))
    }
  }
})

test_that("every excuse for a peer is still needed, and covers only its own elements", {
  for (p in encode_policies) {
    skip_without_peer(p$peer)
    hit <- excused_by(p$peer)
    expect_true(p$applies(p$example), label = p$why)
    # the peer still reads the example wrongly, alone and inside a value
    inside <- list(a = list(1L, p$example), b = "x")
    got <- peer_run(p$peer, list(cbor_encode(p$example), cbor_encode(inside)))
    expect(got[1] != paste("ok", model_of(p$example)),
           sprintf("%s now reads %s right: drop the row \"%s\"", p$peer, model_of(p$example), p$why))
    expect(got[2] != paste("ok", model_of(inside)), sprintf("%s reads %s right", p$peer, model_of(inside)))
    # taking the element out leaves the rest of the value, read back right
    rest <- excuse(inside, hit)
    expect_identical(rest, list(a = list(1L, NULL), b = "x"))
    expect_identical(peer_run(p$peer, list(cbor_encode(rest))), paste("ok", model_of(rest)))
    # the element just outside the row is not excused, and needs no excuse
    if (!is.null(p$beside)) {
      expect_false(hit(p$beside), label = model_of(p$beside))
      expect_identical(peer_run(p$peer, list(cbor_encode(p$beside))), paste("ok", model_of(p$beside)))
    }
  }
  # excused elements of a vector go one by one
  many <- cbor_bigint(c("1", "-18446744073709551617", "2"))
  expect_identical(excuse(list(many), excused_by("cbor_xs")),
                   list(list(cbor_bigint("1"), NULL, cbor_bigint("2"))))
  expect_identical(excuse(list(many), excused_by("cbor2")), list(many))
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
