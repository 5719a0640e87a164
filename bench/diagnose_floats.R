# cbor_diagnose() on float-heavy input next to cbor_validate() of the same
# bytes: canada (nearly all floats) and 10^6 random doubles, the two
# interleaved. One round; run alone it writes bench/diagnose_floats.md, and
# bench/rounds.R alternates rounds between two builds:
#
#   R_LIBS=.rlib Rscript bench/diagnose_floats.R
#   Rscript bench/rounds.R script=bench/diagnose_floats.R before=LIB after=LIB

source("bench/common.R")
load0 <- machine_load()
canada <- read_bytes(file.path(data_dir, "canada.cbor"))
set.seed(1)
n <- scaled(1e6)
items <- matrix(as.raw(sample.int(256L, 9L * n, replace = TRUE) - 1L), nrow = 9L)
items[1L, ] <- as.raw(0xfb)
items[2L, ] <- as.raw(sample(c(0x3f, 0x40, 0xbf, 0xc0), n, replace = TRUE))
doubles <- c(cbor_head(4, n), as.vector(items))
tc <- time_row(validate = cbor_validate(canada), diagnose = cbor_diagnose(canada), rounds = 5)
td <- time_row(validate = cbor_validate(doubles, max_items = Inf),
               diagnose = cbor_diagnose(doubles, max_items = Inf), rounds = 5)
report_figures(c(canada_diagnose_ms = tc[["diagnose"]] * 1e3,
                 canada_vs_validate_ratio = tc[["diagnose"]] / tc[["validate"]],
                 doubles_diagnose_ms = td[["diagnose"]] * 1e3,
                 doubles_vs_validate_ratio = td[["diagnose"]] / td[["validate"]],
                 doubles_MBps = mbps(length(doubles), td[["diagnose"]])),
               "bench/diagnose_floats.md", "cbor_diagnose() on floats",
               c("Median times of cbor_diagnose(), and its time over cbor_validate() of the",
                 "same bytes, the two interleaved over 5 rounds."), load0)
