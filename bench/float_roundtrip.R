# The shortest float text must read back exactly: runs the library's
# self-test on a million doubles spread over every exponent (each of the 2048
# exponent fields, with random signs and mantissas, so subnormals, infinities
# and NaNs are included) and reports failures and time per double.
#
#   Rscript bench/float_roundtrip.R [count]

suppressPackageStartupMessages(library(vexlin))

args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.integer(args[[1L]]) else 1000000L
set.seed(20240611)

bytes <- matrix(as.raw(sample.int(256L, 8L * n, replace = TRUE) - 1L), nrow = 8L)
# Little-endian doubles: byte 8 holds the sign and the high 7 exponent bits,
# the high half of byte 7 the low 4 exponent bits.
expo <- rep_len(0:2047, n)
sign <- sample(0:1, n, replace = TRUE)
bytes[8L, ] <- as.raw(sign * 128L + expo %/% 16L)
bytes[7L, ] <- as.raw((expo %% 16L) * 16L + as.integer(bytes[7L, ]) %% 16L)
x <- readBin(as.vector(bytes), "double", n, size = 8L, endian = "little")

elapsed <- system.time(ok <- .Call(vexlin:::vexlin_format_roundtrip, x))[["elapsed"]]
cat(sprintf("%d doubles, %d exponent fields, %d failures, %.2f s (%.2f us per double)\n",
            n, length(unique(expo)), sum(!ok), elapsed, 1e6 * elapsed / n))
if (any(!ok)) {
  print(utils::head(sprintf("%a", x[!ok])))
  quit(status = 1L)
}
