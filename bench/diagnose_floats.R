# cbor_diagnose() on float-heavy input next to cbor_validate() of the same
# bytes: canada (nearly all floats) and 10^6 random doubles. One round;
# bench/rounds.R alternates rounds between two builds:
#
#   Rscript bench/rounds.R script=bench/diagnose_floats.R before=LIB after=LIB

source("bench/common.R")
canada <- read_bytes(file.path(data_dir, "canada.cbor"))
set.seed(1)
n <- 1e6
items <- matrix(as.raw(sample.int(256L, 9L * n, replace = TRUE) - 1L), nrow = 9L)
items[1L, ] <- as.raw(0xfb)
items[2L, ] <- as.raw(sample(c(0x3f, 0x40, 0xbf, 0xc0), n, replace = TRUE))
doubles <- c(cbor_head(4, n), as.vector(items))
tv_c <- median_time(cbor_validate(canada))
td_c <- median_time(cbor_diagnose(canada))
tv_d <- median_time(cbor_validate(doubles, max_items = Inf))
td_d <- median_time(cbor_diagnose(doubles, max_items = Inf))
cat(sprintf("canada_diagnose_ms=%.1f,canada_vs_validate_ratio=%.1f,doubles_diagnose_ms=%.1f,doubles_MBps=%.1f\n",
            td_c * 1e3, td_c / tv_c, td_d * 1e3, mbps(length(doubles), td_d)))
