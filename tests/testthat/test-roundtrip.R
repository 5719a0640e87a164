# cbor_decode(cbor_encode(x)) over a generated table of R values: every value
# comes back bit for bit as README's mapping table promises (itself, or its
# documented form), or is refused with a cbor_error. Nothing comes back
# silently different.

utc <- function(s) .POSIXct(s, tz = "UTC")
big <- c("7fffffffffffffff", "8000000000000000", "8000000000000001")   # max, NA, min

# One entry per kind of vector: the value (with NA where the type has one) and
# what it comes back as, when that is not the value itself. `back64` is the
# value under big_integers = "integer64", `first` that of the first element
# on its own, `missing` whether the second element is a missing value.
kinds <- list(
  logical = list(x = c(TRUE, NA, FALSE)),
  integer = list(x = c(7L, NA, -2147483647L)),
  double = list(x = c(1.5, NA, -0.25)),
  special = list(x = c(-0, NaN, -Inf), missing = FALSE),
  whole = list(x = c(2, NA, 3e9), first = 2L),
  text = list(x = c("a", NA, "\u00e9\u20ac \u6f22")),
  factor = list(x = factor(c("x", NA, "y")), back = c("x", NA, "y")),
  ordered = list(x = ordered(c("lo", NA, "hi"), levels = c("lo", "hi")),
                 back = c("lo", NA, "hi")),
  date = list(x = as.Date(c("2024-02-29", NA, "1900-01-01"))),
  far_date = list(x = structure(c(2932897, NA, -1e15), class = "Date")),
  time = list(x = utc(c(0.5, NA, 1.7e9))),
  difftime = list(x = as.difftime(c(1.5, NA, 0.25), units = "mins"), back = c(90L, NA, 15L)),
  integer64 = list(x = i64(big), back = cbor_bigint(c("9223372036854775807", NA,
                                                      "-9223372036854775807"))),
  bigint = list(x = cbor_bigint(c("18446744073709551616", NA, "-5"))),
  list = list(x = list(1L, NULL, setNames(list("b", 2.5), c("a", "\u00e9"))), scalar = FALSE)
)
# integer64 values are written from their bits: NA from bit64's NA pattern.
kinds$whole$back64 <- i64("0000000000000002", big[2], "00000000b2d05e00")
kinds$integer64$back64 <- kinds$integer64$x

# Element i of a vector, keeping an integer64 without bit64's `[` method.
slice <- function(x, i) {
  if (inherits(x, "integer64")) return(structure(unclass(x)[i], class = oldClass(x)))
  x[i]
}

# A value inside a map under a non-ASCII name, and nested in arrays.
in_lists <- function(x) setNames(list(x, list(list(x), NULL)), c("\u00fc\u00f1\u00ee", "n"))

# The table: each kind as a vector, its first element, a missing element, a
# one-element array, an empty vector, inside named and nested lists, and all
# kinds together as the columns of a data frame.
cases_for <- function(policy) {
  backs <- lapply(kinds, function(k) {
    if (policy == "integer64" && !is.null(k[["back64"]])) k[["back64"]]
    else if (!is.null(k[["back"]])) k[["back"]] else k[["x"]]
  })
  cases <- list()
  add <- function(label, x, back) cases[[label]] <<- list(x = x, back = back)
  for (name in names(kinds)) {
    k <- kinds[[name]]
    back <- backs[[name]]
    add(name, k$x, back)
    add(paste(name, "empty"), slice(k$x, 0), logical(0))
    add(paste(name, "in lists"), in_lists(k$x), in_lists(back))
    if (isFALSE(k$scalar)) next
    first <- if (!is.null(k[["first"]])) k[["first"]] else slice(back, 1)
    add(paste(name, "first"), slice(k$x, 1), first)
    add(paste(name, "as an array of one"), I(slice(k$x, 1)), I(first))
    if (!isFALSE(k$missing)) add(paste(name, "missing"), slice(k$x, 2), NULL)
  }
  frame <- data.frame(row = 1:3)
  expected <- frame
  for (name in names(kinds)) {
    frame[[name]] <- kinds[[name]]$x
    expected[[name]] <- backs[[name]]
  }
  names(frame)[2] <- names(expected)[2] <- "\u00e9t\u00e9"
  add("data frame", frame, expected)
  add("data frame, no rows", frame[0, c("row", "text")], logical(0))
  add("nested", list(a = list(b = list(c = list())), d = list(list(), list())),
      list(a = list(b = list(c = logical(0))), d = list(logical(0), logical(0))))
  cases
}

test_that("every value comes back as promised, under both integer policies", {
  for (policy in c("bigint", "integer64")) {
    cases <- cases_for(policy)
    expect_gt(length(cases), 70)
    for (label in names(cases)) {
      case <- cases[[label]]
      got <- cbor_decode(cbor_encode(case$x, sort_keys = FALSE), big_integers = policy)
      expect_true(same_bits(got, case$back), label = paste(policy, label))
    }
  }
})

test_that("values with no CBOR form are refused, alone, in lists and in data frames", {
  refused <- list(
    complex = 1i, posixlt = as.POSIXlt(utc(0)), fun = identity, env = globalenv(),
    far_date = structure(c(1, 1e300), class = "Date"),
    units = structure(1, units = "parsecs", class = "difftime"),
    empty_name = list(a = 1L, 2L), repeated = list(a = 1L, a = 2L),
    bad_factor = structure(3L, levels = "a", class = "factor"),
    bad_bigint = structure("01", class = "cbor_bigint")
  )
  for (name in names(refused)) {
    x <- refused[[name]]
    expect_error(cbor_encode(x), class = "cbor_error", label = name)
    expect_error(cbor_encode(list(list(ok = 1L, bad = x))), class = "cbor_error", label = name)
    if (is.atomic(x) && !inherits(x, "POSIXlt")) {
      df <- data.frame(id = seq_along(x))
      df$bad <- x
      expect_error(cbor_encode(df, sequence = TRUE), class = "cbor_error", label = name)
    }
  }
})
