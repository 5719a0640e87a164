# Speed of integer64 values next to doubles, in the same run: encoding a
# vector of 10^6 values (plain, as a data-frame column, and as a typed array)
# and decoding it back with big_integers = "integer64". The integer64 values
# are spread over the whole 64-bit range, so each takes a 9-byte item; the
# doubles are those of bench/encode.R (runif() * 1000, mostly 9-byte
# floats). The two calls of a row are interleaved. Writes bench/integer64.md;
# run from the repository root:
#   R_LIBS=.rlib Rscript bench/integer64.R
source("bench/common.R")
load0 <- machine_load()

n <- scaled(1e6)
set.seed(1)
doubles <- runif(n) * 1000
# Random 64-bit patterns, as bit64 stores them: the bits of a double.
bits <- as.raw(sample.int(256L, 8 * n, replace = TRUE) - 1L)
ints <- structure(readBin(bits, "double", n = n, size = 8, endian = "little"),
                  class = "integer64")
frame_d <- data.frame(v = doubles)
frame_i <- data.frame(v = seq_len(n))
frame_i$v <- ints

rows <- list()
add_row <- function(what, expr_i, expr_d) {
  t <- eval(bquote(time_row(integer64 = .(substitute(expr_i)), double = .(substitute(expr_d)),
                            rounds = 20)), globalenv())
  t_i <- t[["integer64"]]
  t_d <- t[["double"]]
  rows[[length(rows) + 1L]] <<- data.frame(
    what = what, integer64_ms = round(t_i * 1e3, 1), double_ms = round(t_d * 1e3, 1),
    ratio = round(t_i / t_d, 2))
  cat(what, "done\n")
}

add_row("cbor_encode(), vector of 10^6", cbor_encode(ints), cbor_encode(doubles))
add_row("cbor_encode(), data-frame column of 10^6 rows",
        cbor_encode(frame_i), cbor_encode(frame_d))
add_row("cbor_encode(typed_arrays = TRUE), vector of 10^6",
        cbor_encode(ints, typed_arrays = TRUE), cbor_encode(doubles, typed_arrays = TRUE))
enc_i <- cbor_encode(ints)
enc_d <- cbor_encode(doubles)
add_row("cbor_decode(big_integers = \"integer64\"), array of 10^6",
        cbor_decode(enc_i, big_integers = "integer64"),
        cbor_decode(enc_d, big_integers = "integer64"))
stopifnot(identical(cbor_decode(enc_i, big_integers = "integer64"), ints))

res <- do.call(rbind, rows)
print(res)

write_results("bench/integer64.md", "integer64 next to doubles", res,
              c("`ratio` is the integer64 time over the time of the same call on 10^6",
                "doubles (`runif(1e6) * 1000`), the two interleaved over 20 rounds",
                "(medians); the integer64 values are random 64-bit patterns, so nearly all",
                "take 9 bytes, as do the doubles."), load0)
