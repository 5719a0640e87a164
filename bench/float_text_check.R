# Compares the float text of two builds of the package, value by value: the
# diagnostic notation of CBOR arrays of doubles, made by each build in its own
# processes, must be byte-identical. Inputs: `n` random doubles in chunks of a
# million (random signs and mantissas over every one of the 2048 exponent
# fields, so subnormals, infinities and NaNs are included), then one chunk of
# special values (zeros, infinities, NaNs, the extremes of each range, every
# power of two and ten with its neighbours, every half-precision value,
# single-precision values, decimals of 1 to 17 digits, and well-known hard
# cases).
#
#   Rscript bench/float_text_check.R before=LIB after=LIB [n=1e8] [workers=4]
#
# Prints one line per build and a verdict; on a mismatch, the chunks whose
# texts differ (`chunks=A:B` with R_LIBS set runs one build on them).

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[[1L]]) else default
}
chunk_size <- 1e6

# Little-endian bytes with the sign and exponent field set, mantissa random.
random_doubles <- function(chunk) {
  set.seed(20261217 + chunk)
  n <- chunk_size
  bytes <- matrix(as.raw(sample.int(256L, 8L * n, replace = TRUE) - 1L), nrow = 8L)
  expo <- sample(0:2047, n, replace = TRUE)
  sign <- sample(0:1, n, replace = TRUE)
  bytes[8L, ] <- as.raw(sign * 128L + expo %/% 16L)
  bytes[7L, ] <- as.raw((expo %% 16L) * 16L + as.integer(bytes[7L, ]) %% 16L)
  readBin(as.vector(bytes), "double", n, size = 8L, endian = "little")
}

# The double one unit in the last place above (+1) or below (-1) each of x
# (finite, nonzero), by stepping the bit pattern's magnitude.
ulp_step <- function(x, dir) {
  b <- matrix(writeBin(abs(x), raw(), size = 8L, endian = "little"), nrow = 8L)
  for (j in seq_len(ncol(b))) {
    v <- as.integer(b[, j])
    i <- 1L
    repeat {
      nv <- v[i] + dir
      if (nv >= 0L && nv <= 255L) { v[i] <- nv; break }
      v[i] <- if (dir > 0) 0L else 255L
      i <- i + 1L
      if (i > 8L) break
    }
    b[, j] <- as.raw(v)
  }
  sign(x) * readBin(as.vector(b), "double", ncol(b), size = 8L, endian = "little")
}

special_doubles <- function() {
  halves <- vapply(0:65535, function(h) {
    s <- if (h >= 32768) -1 else 1
    e <- (h %/% 1024) %% 32
    m <- h %% 1024
    if (e == 0) s * m * 2^-24 else if (e == 31) (if (m == 0) s * Inf else NaN)
    else s * (1 + m / 1024) * 2^(e - 15)
  }, 0)
  set.seed(20261218)
  singles <- readBin(writeBin(sample.int(2^31 - 1, 1e6, replace = TRUE) - 2^30,
                              raw(), size = 4L), "double", 1e6, size = 4L)
  powers <- c(2^(-1074:1023), 10^(-323:308))
  powers <- powers[is.finite(powers) & powers > 0]
  hard <- c(0.1, 0.2, 0.3, 1 / 3, 2 / 3, 5e-324, 1e-323, 2.2250738585072009e-308,
            2.2250738585072014e-308, 1.7976931348623157e308, 9007199254740992,
            9007199254740993, 9007199254740994, 1e21, 1e22, 1e23, 123456789012345678,
            5e-7, 1e-6, 1e-7, 1e20, 1e21 - 65536, 0.30000000000000004, 2^63, 2^64,
            4.9406564584124654e-324, 1.5, 100, 1e15, 1e16, 1e17, 299792458,
            6.02214076e23, 1.602176634e-19, pi, exp(1), sqrt(2))
  # Decimals as data holds them: 1 to 17 significant digits, 10^-30 to 10^40.
  digits <- sample(1:17, 2e5, replace = TRUE)
  mant <- vapply(digits, function(k) paste(c(sample(1:9, 1L), sample(0:9, k - 1L, replace = TRUE)),
                                           collapse = ""), "")
  decimals <- as.numeric(sprintf("%se%d", mant, sample(-30:40, 2e5, replace = TRUE) - digits))
  base <- c(powers, hard, decimals)
  c(0, -0, Inf, -Inf, NaN, NA, -NaN, halves, singles, base, -base,
    ulp_step(base, 1), ulp_step(base, -1), -ulp_step(base, 1), -ulp_step(base, -1))
}

doubles_of <- function(chunk) if (chunk == 0L) special_doubles() else random_doubles(chunk)

# A definite-length CBOR array of 64-bit floats.
cbor_doubles <- function(x) {
  n <- length(x)
  head <- c(as.raw(0x9b), as.raw((n %/% 256^(7:0)) %% 256))
  body <- rbind(as.raw(0xfb), matrix(writeBin(x, raw(), size = 8L, endian = "big"), nrow = 8L))
  c(head, as.vector(body))
}

texts_of <- function(x) {
  d <- vexlin::cbor_diagnose(cbor_doubles(x), max_items = Inf)
  d <- sub("^\\[", "", sub("\\]$", "", d))
  strsplit(d, ", ", fixed = TRUE)[[1L]]
}

worker <- function(chunks) {
  for (chunk in chunks) {
    f <- tempfile()
    writeLines(texts_of(doubles_of(chunk)), f)
    cat(chunk, unname(tools::md5sum(f)), "\n")
    unlink(f)
  }
}

chunks_arg <- opt("chunks", "")
if (nzchar(chunks_arg)) {
  r <- as.integer(strsplit(chunks_arg, ":")[[1L]])
  worker(seq(r[1L], r[2L]))
  quit(save = "no")
}

n <- as.numeric(opt("n", "1e8"))
workers <- as.integer(opt("workers", "4"))
libs <- c(before = opt("before", ""), after = opt("after", ""))
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
n_chunks <- ceiling(n / chunk_size)
ranges <- split(0:n_chunks, cut(0:n_chunks, workers, labels = FALSE))
jobs <- expand.grid(range = seq_along(ranges), build = names(libs), stringsAsFactors = FALSE)
run <- function(j) {
  r <- ranges[[jobs$range[j]]]
  t0 <- proc.time()[["elapsed"]]
  out <- system2("Rscript", c(script, sprintf("chunks=%d:%d", min(r), max(r))),
                 stdout = TRUE, env = paste0("R_LIBS=", libs[[jobs$build[j]]]))
  list(lines = out, seconds = proc.time()[["elapsed"]] - t0)
}
t0 <- proc.time()[["elapsed"]]
res <- parallel::mclapply(seq_len(nrow(jobs)), run, mc.cores = 2L * workers)
digests <- list()
for (b in names(libs)) {
  lines <- unlist(lapply(res[jobs$build == b], `[[`, "lines"))
  parts <- do.call(rbind, strsplit(trimws(lines), " "))
  digests[[b]] <- setNames(parts[, 2L], parts[, 1L])
  cat(sprintf("%s: %d chunks, %.0f s of worker time\n", b, length(lines),
              sum(vapply(res[jobs$build == b], `[[`, 0, "seconds"))))
}
keys <- as.character(0:n_chunks)
bad <- keys[digests$before[keys] != digests$after[keys] | is.na(digests$after[keys]) |
              is.na(digests$before[keys])]
n_values <- length(special_doubles()) + n_chunks * chunk_size
if (!length(bad)) {
  cat(sprintf("identical texts for %.0f doubles (%.0f random, %d special) in %.0f s\n",
              n_values, n_chunks * chunk_size, length(special_doubles()),
              proc.time()[["elapsed"]] - t0))
} else {
  cat("texts differ in chunks:", bad, "\n")
  quit(status = 1L)
}
