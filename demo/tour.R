# A short tour of vexlin: a data set to CBOR and back, and a look inside.
library(vexlin)

cat("== A round trip of a data set ==\n")
cars <- head(mtcars, 5)
cars$model <- rownames(cars)
rownames(cars) <- NULL
bytes <- cbor_encode(cars)
cat(sprintf("%d rows as %d bytes of CBOR (serialize() takes %d)\n",
            nrow(cars), length(bytes), length(serialize(cars, NULL))))
back <- cbor_decode(bytes)
print(back[names(cars)])
cat("Same values after the round trip:",
    isTRUE(all.equal(back[names(cars)], cars, check.attributes = FALSE)), "\n")

cat("\n== Diagnostic notation ==\n")
value <- list(name = "vexlin", version = I(c(0L, 1L, 0L)), released = as.Date("2026-12-16"),
              big = cbor_bigint("18446744073709551616"))
small <- cbor_encode(value)
cat(cbor_diagnose(small), "\n")

cat("\n== Annotated hex dump ==\n")
print(cbor_annotate(small))

cat("\n== Bad input gives a clear error ==\n")
res <- tryCatch(cbor_decode(as.raw(c(0x82, 0x01))), cbor_error = function(e) e)
cat(conditionMessage(res), "\n")

cat("\n== Build facts ==\n")
str(cbor_build_info())
