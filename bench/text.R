# Throughput of the text renderings, diagnostic notation (cbor_diagnose) and
# the annotated dump (cbor_annotate), next to the same run's cbor_validate:
# the validating walk that both renderings run first. Results go to
# bench/text.md (the three interleaved in rounds). Run from the repository
# root with the package installed:
#   R_LIBS=.rlib Rscript bench/text.R
source("bench/common.R")
load0 <- machine_load()

rows <- list()
add_row <- function(name, cbor) {
  t <- time_row(validate = cbor_validate(cbor, max_items = Inf),
                diagnose = cbor_diagnose(cbor, max_items = Inf),
                annotate = cbor_annotate(cbor, max_items = Inf), rounds = 3)
  tv <- t[["validate"]]; td <- t[["diagnose"]]; ta <- t[["annotate"]]
  rows[[length(rows) + 1L]] <<- data.frame(
    input = name, cbor_MB = round(length(cbor) / 1e6, 2),
    validate_MBps = round(mbps(length(cbor), tv), 1),
    diagnose_MBps = round(mbps(length(cbor), td), 1),
    annotate_MBps = round(mbps(length(cbor), ta), 1),
    diagnose_ratio = round(tv / td, 3),
    annotate_ratio = round(tv / ta, 3))
}

for (doc in c("twitter", "citm_catalog", "canada")) {
  add_row(doc, read_bytes(file.path(data_dir, paste0(doc, ".cbor"))))
}

# 10 MB: an array of 10,000,000 small integers, one byte and one dump row each.
n <- scaled(1e7)
add_row(sprintf("%gM small ints", n / 1e6), c(cbor_head(4, n), as.raw(rep_len(0:23, n))))

# 10 MB: one byte string (content rows of 16 bytes, one hex literal).
n <- scaled(1e7)
add_row(sprintf("%g MB byte string", n / 1e6), c(cbor_head(2, n), as.raw(rep_len(0:255, n))))

# 9 MB: an array of 1,000,000 float64 items of magnitudes around 1 with random
# mantissas, so most need 16 or 17 digits: the float text dominates.
set.seed(1)
n <- scaled(1e6)
items <- matrix(as.raw(sample.int(256L, 9L * n, replace = TRUE) - 1L), nrow = 9L)
items[1L, ] <- as.raw(0xfb)
items[2L, ] <- as.raw(sample(c(0x3f, 0x40, 0xbf, 0xc0), n, replace = TRUE))
add_row(sprintf("%gM random doubles", n / 1e6), c(cbor_head(4, n), as.vector(items)))
rm(items); invisible(gc())

res <- do.call(rbind, rows)
print(res, row.names = FALSE)

notes <- c(
  "",
  "Where the time goes:",
  "",
  paste("- Floats: every float is written as its shortest text that reads back,",
        "found with the C library's correctly rounded formatting and conversion back",
        "(about 1 to 2 microseconds a float). canada and the random doubles are",
        "nearly all floats, so their renderings run at a few MB/s."),
  paste("- The dump makes one row per head and per 16 bytes of string content,",
        "and each row becomes two R strings; inputs of one-byte items (10M small",
        "ints) make one row per byte and are bound by building R strings and by",
        "the memory of the doubling row and text blocks.")
)
write_results("bench/text.md", "Text renderings: throughput", res,
              c(paste("MB/s counts input bytes; `*_ratio` is cbor_validate() time / rendering",
                      "time in the same run, the three interleaved over 3 rounds (the share of a",
                      "rendering's time that validation would take alone; 1 would mean",
                      "rendering is free)."), notes),
              load0)
