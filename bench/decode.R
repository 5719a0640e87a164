# cbor_decode() next to same-run baselines: unserialize() of the same R
# vector and jsonlite::fromJSON() of its JSON text. Results go to
# bench/decode.md.
source("bench/common.R")

cbor_doubles <- function(x) {
  b <- matrix(writeBin(x, raw(), size = 8, endian = "big"), nrow = 8)
  c(cbor_head(4, length(x)), as.vector(rbind(as.raw(0xfb), b)))
}

peak_mb <- function(expr) {
  e <- substitute(expr)
  env <- parent.frame()
  invisible(gc(reset = TRUE))
  force(eval(e, env))
  sum(gc()[, 6])  # "max used" in MB, Ncells and Vcells
}

rows <- list()
add_row <- function(name, cbor, robj) {
  stopifnot(identical(cbor_decode(cbor), robj))
  ser <- serialize(robj, NULL)
  json <- jsonlite::toJSON(robj, digits = NA)
  td <- median_time(cbor_decode(cbor))
  tu <- median_time(unserialize(ser))
  tj <- median_time(jsonlite::fromJSON(json), min_iterations = 1)
  rows[[length(rows) + 1L]] <<- data.frame(
    input = name, cbor_MB = round(length(cbor) / 1e6, 1),
    decode_ms = round(td * 1e3, 1), unserialize_ms = round(tu * 1e3, 1),
    fromJSON_ms = round(tj * 1e3, 1),
    vs_unserialize = round(td / tu, 2), fromJSON_speedup = round(tj / td, 1),
    peak_MB = round(peak_mb(cbor_decode(cbor))))
}

set.seed(1)
x <- runif(1e7) * 1e6
add_row("10M doubles", cbor_doubles(x), x)
ints <- rep_len(0:23, 1e7)
add_row("10M small ints", c(cbor_head(4, 1e7), as.raw(ints)), ints)

res <- do.call(rbind, rows)
print(res, row.names = FALSE)
writeLines(c("# cbor_decode on large arrays",
             "",
             sprintf("Measured %s on %s. `vs_unserialize` is cbor_decode time / unserialize time (lower is better); `fromJSON_speedup` is jsonlite::fromJSON time / cbor_decode time; `peak_MB` is R's peak heap use while decoding (after a gc reset; the input itself is about 90 MB and 10 MB).",
                     format(Sys.Date()), R.version.string),
             "",
             paste("|", paste(names(res), collapse = " | "), "|"),
             paste("|", paste(rep("---", ncol(res)), collapse = " | "), "|"),
             apply(res, 1, function(r) paste("|", paste(r, collapse = " | "), "|"))),
           "bench/decode.md")
