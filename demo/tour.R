# A short tour of vexlin.
library(vexlin)

x <- as.raw(c(0xa2, 0x61, 0x61, 0x01, 0x61, 0x62, 0x82, 0x02, 0x03))
cat("Bytes:", format(x), "\n")
cat("Valid CBOR?", cbor_validate(x), "\n")

bad <- cbor_validate(as.raw(c(0xa2, 0x01, 0x00, 0x01, 0x01)))
cat("A map with a repeated key is refused:\n")
print(attr(bad, "fault"))

cat("\nBuild facts:\n")
str(cbor_build_info())
