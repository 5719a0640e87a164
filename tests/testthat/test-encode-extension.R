# Writing the extension tags and undefined: cbor_uuid(), cbor_decimal(),
# cbor_embedded() and cbor_undefined(), read back by vexlin and by cbor2.


test_that("UUIDs and decimal fractions are written as tags 37 and 4", {
  u <- "919108f7-52d1-4320-9bac-f847db4148a8"
  expect_identical(to_hex(cbor_encode(cbor_uuid(toupper(u)))),
                   "d82550919108f752d143209bacf847db4148a8")
  two <- cbor_uuid(c(u, "00000000-0000-0000-0000-000000000001"))
  expect_identical(cbor_decode(cbor_encode(two), extended_tags = TRUE), unclass(two))
  expect_error(cbor_uuid("919108f7-52d1-4320-9bac"), "`x` must be UUID text")
  expect_error(cbor_uuid(NA_character_), "`x` must be UUID text")

  cases <- c("273.15" = "c48221196ab3", "-1.5e-300" = "c48239012c2e",
             "12345678901234567890123.45" = "c48221c24b01056e0f36a6443de2df79",
             "0" = "c4820000", "-0.001" = "c4822220", "5" = "c4820005", "1E+3" = "c4820301",
             ".5" = "c4822005")
  for (d in names(cases)) {
    bytes <- cbor_encode(cbor_decimal(d))
    expect_identical(to_hex(bytes), cases[[d]], info = d)
    # (correct rounding is tested against cbor2; text-to-double is inexact under valgrind)
    expect_equal(cbor_decode(bytes, extended_tags = TRUE), as.numeric(d), info = d)
  }
  # the pair stays two numbers whatever unbox_scalars says
  expect_identical(to_hex(cbor_encode(cbor_decimal("273.15"), unbox_scalars = FALSE)), "c48221196ab3")
  expect_identical(cbor_decode(cbor_encode(cbor_decimal(c(0.1, 1 / 3, -2.5e-300))), extended_tags = TRUE),
                   c(0.1, 1 / 3, -2.5e-300))
  expect_error(cbor_decimal("1,5"), "`x` must be decimal numbers as text")
  expect_error(cbor_decimal(Inf), "`x` must be finite numbers")
  expect_true(cbor_validate(cbor_encode(cbor_decimal("-1.5e-300")), extended_tags = TRUE,
                            canonical = TRUE))
})

test_that("embedded CBOR and undefined are written as they are", {
  e <- cbor_embedded(list(a = 1L))
  expect_identical(to_hex(cbor_encode(e)), "d81844a1616101")
  expect_identical(cbor_decode(cbor_encode(e), extended_tags = TRUE), e)
  expect_identical(cbor_decode(cbor_encode(e), extended_tags = TRUE, embedded = "decode"), list(a = 1L))
  expect_identical(to_hex(cbor_encode(cbor_embedded(as.raw(c(0x82, 0x01, 0x02))))), "d81843820102")
  expect_fault(cbor_encode(structure(1L, class = "cbor_embedded")), status = "VX_ERR_INVALID_VALUE")
  expect_fault(cbor_encode(cbor_embedded(as.raw(1)), max_depth = 1), status = "VX_ERR_DEPTH_LIMIT")

  expect_identical(to_hex(cbor_encode(cbor_undefined())), "f7")
  expect_identical(to_hex(cbor_encode(list(1L, cbor_undefined(2)))), "820182f7f7")
  expect_identical(to_hex(cbor_encode(I(cbor_undefined()))), "81f7")
  expect_null(cbor_decode(cbor_encode(cbor_undefined())))
  expect_identical(cbor_diagnose(cbor_encode(cbor_undefined())), "undefined")
  expect_fault(cbor_encode(cbor_undefined(), deterministic = "dcbor"), status = "VX_ERR_INVALID_VALUE")
  expect_fault(cbor_encode(structure(1L, class = "cbor_undefined")), status = "VX_ERR_INVALID_VALUE")
  expect_error(cbor_undefined(-1), "`n` must be a whole number")
})

test_that("Python's cbor2 reads what the constructors write", {
  skip_without_peer("cbor2")
  x <- list(cbor_uuid("919108f7-52d1-4320-9bac-f847db4148a8"), cbor_decimal("-1.5e-300"),
            cbor_decimal("12345678901234567890123.45"), cbor_embedded(list(a = 1L)),
            cbor_undefined())
  out <- py_cbor2(sprintf("v = cbor2.loads(bytes.fromhex('%s'))", to_hex(cbor_encode(x))),
                  "print(v[0] == uuid.UUID('919108f7-52d1-4320-9bac-f847db4148a8'))",
                  "print(v[1] == decimal.Decimal('-1.5e-300'))",
                  "print(v[2] == decimal.Decimal('12345678901234567890123.45'))",
                  "print(cbor2.loads(v[3].value) == {'a': 1})",
                  "print(v[4] is cbor2.undefined)")
  expect_identical(out, rep("True", 5))
  expect_identical(cbor_encode(cbor_decimal("273.15")), py_dumps("decimal.Decimal('273.15')"))
  expect_identical(cbor_encode(cbor_uuid("919108f7-52d1-4320-9bac-f847db4148a8")),
                   py_dumps("uuid.UUID('919108f7-52d1-4320-9bac-f847db4148a8')"))
})
