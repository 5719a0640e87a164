# Deterministic profiles: cbor_encode(deterministic =) against the published
# vectors of CDE and dCBOR and RFC 8949's key orders, and
# cbor_validate(canonical =) on the same bytes.

profiles <- c("core", "length_first", "cde", "dcbor")
# Each value (named by its text, made into R by `make` from the text and the
# hex) is written as its hex under the profile, and the profile accepts the
# hex.
expect_vectors <- function(table, profile, make) {
  for (v in names(table)) {
    expect_identical(to_hex(cbor_encode(make(v, table[[v]]), deterministic = profile)),
                     table[[v]], info = v)
    expect_true(cbor_validate(h(table[[v]]), canonical = profile), info = v)
  }
}
bigint_of <- function(v, hex) cbor_bigint(v)
# The double of a vector: read from its bytes, where reading text into a
# double may be inexact (valgrind's arithmetic is); zeros keep the text's sign.
double_of <- function(v, hex) {
  x <- as.double(cbor_decode(h(hex), big_integers = "double"))
  if (is.finite(y <- as.numeric(v))) expect_equal(x, y, info = v)
  if (is.na(x) || x == 0) as.numeric(v) else x
}
valid_under <- function(x) vapply(profiles, function(p) isTRUE(cbor_validate(h(x), canonical = p)), TRUE)

test_that("CDE writes and accepts its table of valid encodings", {
  ints <- c("0" = "00", "-1" = "20", "23" = "17", "-24" = "37", "24" = "1818", "-25" = "3818",
            "255" = "18ff", "-256" = "38ff", "256" = "190100", "-257" = "390100",
            "65535" = "19ffff", "-65536" = "39ffff", "65536" = "1a00010000",
            "-65537" = "3a00010000", "4294967295" = "1affffffff", "-4294967296" = "3affffffff",
            "4294967296" = "1b0000000100000000", "-4294967297" = "3b0000000100000000",
            "18446744073709551615" = "1bffffffffffffffff",
            "-18446744073709551616" = "3bffffffffffffffff",
            "18446744073709551616" = "c249010000000000000000",
            "-18446744073709551617" = "c349010000000000000000",
            "100000000000000000000" = "c249056bc75e2d63100000")
  expect_vectors(ints, "cde", bigint_of)
  floats <- c("0.0" = "f90000", "-0.0" = "f98000", "Inf" = "f97c00", "-Inf" = "f9fc00",
              "NaN" = "f97e00", "5.960464477539063e-8" = "f90001",
              "0.00006097555160522461" = "f903ff", "0.00006103515625" = "f90400",
              "65504.0" = "f97bff", "1.401298464324817e-45" = "fa00000001",
              "1.1754942106924411e-38" = "fa007fffff", "1.1754943508222875e-38" = "fa00800000",
              "3.4028234663852886e+38" = "fa7f7fffff", "5.0e-324" = "fb0000000000000001",
              "2.225073858507201e-308" = "fb000fffffffffffff",
              "2.2250738585072014e-308" = "fb0010000000000000",
              "1.7976931348623157e+308" = "fb7fefffffffffffff",
              "-0.0000033333333333333333" = "fbbecbf647612f3696",
              "10.559998512268066" = "fa4128f5c1", "10.559998512268068" = "fb40251eb820000001",
              "295147905179352830000.0" = "fa61800000", "2.0" = "f94000",
              "-5.960464477539063e-8" = "f98001", "-5.960464477539062e-8" = "fbbe6fffffffffffff",
              "-5.960464477539064e-8" = "fbbe70000000000001",
              "-5.960465188081798e-8" = "fab3800001", "0.0000609755516052246" = "fb3f0ff7ffffffffff",
              "0.000060975551605224616" = "fb3f0ff80000000001",
              "0.000060975555243203416" = "fa387fc001",
              "0.00006103515624999999" = "fb3f0fffffffffffff",
              "0.00006103515625000001" = "fb3f10000000000001",
              "0.00006103516352595761" = "fa38800001", "65503.99999999999" = "fb40effbffffffffff",
              "65504.00000000001" = "fb40effc0000000001", "65504.00390625" = "fa477fe001",
              "1.4012984643248169e-45" = "fb369fffffffffffff",
              "1.4012984643248174e-45" = "fb36a0000000000001",
              "1.175494210692441e-38" = "fb380fffffbfffffff",
              "1.1754942106924412e-38" = "fb380fffffc0000001",
              "1.1754943508222874e-38" = "fb380fffffffffffff",
              "1.1754943508222878e-38" = "fb3810000000000001",
              "3.4028234663852882e+38" = "fb47efffffdfffffff",
              "3.402823466385289e+38" = "fb47efffffe0000001")
  expect_vectors(floats, "cde", double_of)
  # a NaN that keeps a payload R cannot make: accepted only as CDE
  expect_identical(valid_under("f97e01"), c(core = FALSE, length_first = FALSE, cde = TRUE, dcbor = FALSE))
  expect_identical(valid_under("fa7fc00001"), valid_under("f97e01"))
  expect_identical(valid_under("fb7ff8000000000001"), valid_under("f97e01"))
})

test_that("CDE's invalid encodings are refused", {
  bad <- c("a2616200616101", "98020405", "1900ff", "c34a00010000000000000000", "fa41280000",
           "fa7fc00000", "c243010000", "5f4101420203ff", "f818", "fc", "1801", "190001",
           "1a00000001", "1b0000000000000001", "c24101", "c2420001", "c243000001",
           "c25f41004101ff")
  for (x in bad) expect_false(cbor_validate(h(x), canonical = "cde"), info = x)
})

test_that("dCBOR reduces numbers and writes and accepts its vectors", {
  ints <- c("0" = "00", "1" = "01", "23" = "17", "24" = "1818", "255" = "18ff",
            "65535" = "19ffff", "65536" = "1a00010000", "4294967295" = "1affffffff",
            "4294967296" = "1b0000000100000000", "18446744073709551615" = "1bffffffffffffffff",
            "-1" = "20", "-2" = "21", "-127" = "387e", "-128" = "387f", "-32768" = "397fff",
            "-2147483648" = "3a7fffffff", "-9223372036854775808" = "3b7fffffffffffffff")
  expect_vectors(ints, "dcbor", bigint_of)
  floats <- c("1.5" = "f93e00", "2345678.25" = "fa4a0f2b39", "1.2" = "fb3ff3333333333333",
              "42.0" = "182a", "2345678.0" = "1a0023cace", "-2345678.0" = "3a0023cacd",
              "-0.0" = "00", "5.960464477539063e-08" = "f90001",
              "1.401298464324817e-45" = "fa00000001", "5e-324" = "fb0000000000000001",
              "2.2250738585072014e-308" = "fb0010000000000000", "6.103515625e-05" = "f90400",
              "65504.0" = "19ffe0", "33554430.0" = "1a01fffffe",
              "-9223372036854774784.0" = "3b7ffffffffffffbff",
              "-9223372036854775808.0" = "3b7fffffffffffffff",
              "18446744073709550000.0" = "1bfffffffffffff800",
              "18446744073709552000.0" = "fa5f800000", "-18446742974197924000.0" = "fadf7fffff",
              "3.4028234663852886e+38" = "fa7f7fffff", "3.402823466385289e+38" = "fb47efffffe0000001",
              "1.7976931348623157e+308" = "fb7fefffffffffffff", "Inf" = "f97c00",
              "-Inf" = "f9fc00", "NaN" = "f97e00")
  expect_vectors(floats, "dcbor", double_of)
  reject <- c("f94a00", "fb3ff8000000000000", "3b8000000000000000", "3bffffffffffffffff",
              "fb7ff0000000000000", "fa7f800000", "fbfff0000000000000", "faff800000",
              "fb7ff9100000000001", "faffc00001", "f97e01", "f7", "e0", "f820", "f98000",
              "f93c00")
  for (x in reject) expect_false(cbor_validate(h(x), canonical = "dcbor"), info = x)
  # the draft's text no longer forbids integers below -2^63; its vectors do
  expect_true(cbor_validate(h("3b8000000000000000"), canonical = TRUE))
  expect_fault(cbor_decode(h("f94a00"), canonical = "dcbor"), status = "CborErrorExcludedValue")
  expect_fault(cbor_decode(h("f7"), canonical = "dcbor"), status = "CborErrorExcludedType")
  # what dCBOR cannot hold is refused when writing
  expect_fault(cbor_encode(cbor_bigint("-9223372036854775809"), deterministic = "dcbor"),
               status = "VX_ERR_INVALID_VALUE")
  expect_fault(cbor_encode(cbor_simple(16), deterministic = "dcbor"), status = "VX_ERR_INVALID_VALUE")
  expect_fault(cbor_encode(cbor_map(list(10L, 10), list("ten", "x")), deterministic = "dcbor"),
               status = "VX_ERR_DUPLICATE_KEY")
  expect_identical(to_hex(cbor_encode(cbor_map(list(10L, 10), list("ten", "x")), deterministic = "cde")),
                   "a20a6374656ef949006178")
})

test_that("length_first orders keys by encoded length, core bytewise", {
  keys <- list(10L, 100L, -1L, "z", "aa", I(100L), I(-1L), FALSE)
  enc <- c("0a", "1864", "20", "617a", "626161", "811864", "8120", "f4")
  m <- cbor_map(keys, as.list(seq_along(keys)))
  want <- function(order) paste0("a8", paste0(enc[order], sprintf("%02x", order), collapse = ""))
  expect_identical(to_hex(cbor_encode(m)), want(1:8))
  expect_identical(to_hex(cbor_encode(m, deterministic = "length_first")), want(c(1, 3, 8, 2, 4, 7, 5, 6)))
  two <- cbor_map(list(100L, -1L), list("a", "b"))
  expect_identical(to_hex(cbor_encode(two, deterministic = "length_first")), "a220616218646161")
  expect_identical(to_hex(cbor_encode(two, deterministic = "core")), "a218646161206162")
  expect_identical(valid_under("a220616218646161"),
                   c(core = FALSE, length_first = TRUE, cde = FALSE, dcbor = FALSE))
  expect_identical(valid_under("a218646161206162"),
                   c(core = TRUE, length_first = FALSE, cde = TRUE, dcbor = TRUE))
  # text keys alone sort alike in both orders
  x <- list(bb = 1L, a = 2L, ccc = 3L)
  expect_identical(cbor_encode(x, deterministic = "length_first"), cbor_encode(x))
})

test_that("cbor_validate(canonical = p) accepts what cbor_encode(deterministic = p) writes", {
  value <- list(a = c(2, -0, 1.5, NaN, Inf, 2^64, -2^63, -2^64, 1e300), b = 1:3,
                c = cbor_map(list(100L, -1L, "z", 2.5, FALSE), list(1, 2, 3, 4, 5)),
                d = list(x = "text", y = as.raw(1:3), z = NULL), e = as.Date("2024-02-29"),
                f = as.POSIXct(1363896240.5, origin = "1970-01-01", tz = "UTC"),
                g = cbor_bigint(c("18446744073709551616", "-5")))
  for (p in profiles) {
    bytes <- cbor_encode(value, deterministic = p)
    expect_identical(valid_under(to_hex(bytes))[[p]], TRUE, info = p)
  }
  expect_identical(cbor_encode(value, deterministic = "core"), cbor_encode(value))
  # numbers differ between the profiles as their rules say
  expect_identical(to_hex(cbor_encode(c(2, -0), deterministic = "core")), "8202f98000")
  expect_identical(to_hex(cbor_encode(c(2, -0), deterministic = "cde")), "82f94000f98000")
  expect_identical(to_hex(cbor_encode(c(2, -0), deterministic = "dcbor")), "820200")
  expect_identical(to_hex(cbor_encode(-2^64, deterministic = "core")), "3bffffffffffffffff")
  expect_identical(to_hex(cbor_encode(-2^64, deterministic = "dcbor")), "fadf800000")
  expect_error(cbor_encode(1, deterministic = "canonical"), "`deterministic` must be one of")
  expect_error(cbor_validate(h("01"), canonical = "cbor"), "`canonical` must be TRUE, FALSE or one of")
  expect_error(cbor_validate(h("01"), canonical = NA), "`canonical`")
  expect_identical(cbor_diagnose(h("f94a00"), canonical = "cde"), "12.0")
  expect_error(cbor_diagnose(h("f94a00"), canonical = "dcbor"), class = "cbor_error")
})
