# The text of a double, seen through the diagnostic notation of a float64 item.
float_text <- function(x) {
  vapply(x, function(v) {
    cbor_diagnose(c(as.raw(0xfb), writeBin(v, raw(), size = 8, endian = "big")))
  }, "")
}

# A double from its IEEE 754 bits in hex, independent of how R reads numbers.
from_bits <- function(hex) readBin(h(hex), "double", size = 8L, endian = "big")

# R reads numbers with long double arithmetic; where that is emulated with
# less precision (as under valgrind) its readings are not correctly rounded,
# so tests that compare with R's own reading cannot hold there.
r_reads_exactly <- function() {
  identical(as.numeric("123456789012345678"), from_bits("437b69b4ba630f35"))
}

# Random doubles with every bit pattern equally likely, so every exponent
# (subnormals, NaNs and infinities included) turns up.
random_doubles <- function(n) {
  readBin(as.raw(sample.int(256L, 8L * n, replace = TRUE) - 1L), "double", n,
          size = 8L, endian = "little")
}

# The significant digits of a text, and the fewest correctly rounded digits
# of a double that read back.
sig <- function(s) {
  m <- sub("e.*$", "", sub("^-", "", s))
  nchar(sub("0+$", "", sub("^0+", "", gsub(".", "", m, fixed = TRUE))))
}
naive <- function(v) {
  for (p in 1:17) if (as.numeric(sprintf("%.*e", p - 1L, v)) == v) return(p)
  17L
}

test_that("doubles get the shortest text in the fixed layout", {
  cases <- list(
    list(NaN, "NaN"),
    list(-NaN, "NaN"),
    list(NA_real_, "NaN"),
    list(Inf, "Infinity"),
    list(-Inf, "-Infinity"),
    list(0, "0.0"),
    list(-0, "-0.0"),
    list(5e-324, "5.0e-324"),
    list(.Machine$double.xmax, "1.7976931348623157e+308"),
    list(0.1, "0.1"),
    list(0.1 + 0.2, "0.30000000000000004"),
    list(1 / 3, "0.3333333333333333"),
    list(100, "100.0"),
    list(-2.5, "-2.5"),
    list(12345.678, "12345.678"),
    list(2^53, "9007199254740992.0"),
    list(1e20, "100000000000000000000.0"),
    list(1e21, "1.0e+21"),
    list(from_bits("7e41eb2d66005835"), "1.5e+300"),
    list(from_bits("437b69b4ba630f35"), "123456789012345680.0"),
    list(0.5, "0.5"),
    list(0.000123, "0.000123"),
    list(0.000001, "0.000001"),
    list(1e-7, "1.0e-7"),
    list(1.5e-7, "1.5e-7"),
    list(-0.0000012345678901234567, "-0.0000012345678901234567"),
    list(2^-24, "5.960464477539063e-8"),
    list(0.125, "0.125"),
    list(9.5, "9.5"),
    list(4.35, "4.35"),
    list(2^63, "9223372036854776000.0"),
    list(from_bits("44b52d02c7e14af6"), "1.0e+23"),
    list(3 * 2^-1074, "1.5e-323"),
    # no correctly rounded 16-digit text reads back; the one above it does
    list(2^-1017, "7.120236347223045e-307")
  )
  x <- vapply(cases, `[[`, 0, 1)
  expect_identical(unname(float_text(x)), vapply(cases, `[[`, "", 2))
})

test_that("texts read back exactly and use no more digits than needed", {
  skip_if_not(r_reads_exactly(), "R does not read numbers correctly rounded here")
  set.seed(20240611)
  x <- random_doubles(3000)
  x <- x[is.finite(x) & x != 0]
  txt <- float_text(x)
  expect_identical(as.numeric(txt), x)
  expect_true(all(nchar(txt) <= 25L))
  # Significant digits of the text against the fewest correctly rounded
  # digits that read back; the search may only do better, never worse.
  expect_true(all(sig(txt) <= vapply(x, naive, 0L)))
  # where the neighbour above wins, the text is shorter than rounding gives
  expect_identical(c(sig(float_text(2^-1017)), naive(2^-1017)), c(16L, 17L))
})

test_that("the self-test holds on edge values and random doubles of every exponent", {
  rt <- function(x) .Call(vexlin:::vexlin_format_roundtrip, x)
  expect_identical(rt(c(0, -0, NaN, -NaN, NA, Inf, -Inf, 1e-320, 2^-1017,
                        .Machine$double.xmin, .Machine$double.xmax)),
                   rep(TRUE, 11))
  expect_identical(rt(numeric(0)), logical(0))
  set.seed(7)
  expect_true(all(rt(random_doubles(20000))))
  expect_error(rt(1L))
  expect_error(rt("1"))
})

test_that("doubles of ordinary magnitudes keep the same shortest texts", {
  # from about 1e-9 to 1e15 the digits come from an exact integer search;
  # its edges: ties, powers of two, digits rounding up to a power of ten
  cases <- list(
    list(1 + 2^-16, "1.0000152587890625"),
    list(2^-20, "9.5367431640625e-7"),
    list(2^40, "1099511627776.0"),
    list(2^-27, "7.450580596923828e-9"),
    list(2^-26, "1.4901161193847656e-8"),
    list(1e15 - 0.125, "999999999999999.9"),
    list(1e15, "1000000000000000.0"),
    list(2^52 - 0.5, "4503599627370495.5"),
    list(10 - 2^-49, "9.999999999999998"),
    list(1 - 2^-53, "0.9999999999999999"),
    list(1 + 2^-52, "1.0000000000000002"),
    list(0.001 + 2^-60, "0.0010000000000000009"),
    list(3, "3.0"),
    list(1e-9, "1.0e-9"),
    list(-65.61361699999998, "-65.61361699999998"),
    list(43.420273000000009, "43.42027300000001")
  )
  x <- vapply(cases, `[[`, 0, 1)
  expect_identical(unname(float_text(x)), vapply(cases, `[[`, "", 2))

  skip_if_not(r_reads_exactly(), "R does not read numbers correctly rounded here")
  set.seed(20261217)
  # decimals of 1 to 17 digits, as data holds them, and their neighbours
  k <- sample(1:17, 1500, replace = TRUE)
  mant <- vapply(k, function(n) paste(sample(0:9, n, replace = TRUE), collapse = ""), "")
  dec <- as.numeric(sprintf("1%se%d", mant, sample(-25:0, 1500, replace = TRUE) - k))
  # random mantissas at every binary exponent of that range
  bits <- matrix(as.raw(sample.int(256L, 8L * 1500, replace = TRUE) - 1L), nrow = 8L)
  expo <- sample(990:1075, 1500, replace = TRUE)
  bits[8L, ] <- as.raw(expo %/% 16L)
  bits[7L, ] <- as.raw((expo %% 16L) * 16L + as.integer(bits[7L, ]) %% 16L)
  x <- c(dec, dec * (1 + 2^-52), readBin(as.vector(bits), "double", 1500, size = 8L, endian = "little"))
  txt <- float_text(x)
  expect_identical(as.numeric(txt), x)
  expect_true(all(sig(txt) <= vapply(x, naive, 0L)))
})
