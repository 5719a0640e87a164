# cbor_decode() of arrays of records (the frame of bench/goals.R: integers,
# doubles, short texts, logicals and Dates; and the same without its Date
# column) at 10^5 and 10^6 rows, and of that frame nested in a map (read
# through the walk), against unserialize() of the same object in the same
# process. Prints one line of figures for bench/rounds.R:
#
#   Rscript bench/rounds.R script=bench/frame_rows.R before=LIB after=LIB rounds=3

source("bench/common.R")
set.seed(1)
fig <- c()
for (n in c(scaled(1e5), scaled(1e6))) {
  df <- data.frame(id = seq_len(n), score = round(runif(n) * 100, 2),
                   name = sample(c("alpha", "beta", "gamma", "delta"), n, TRUE),
                   ok = sample(c(TRUE, FALSE), n, TRUE),
                   day = as.Date("2020-01-01") + sample.int(1000, n, TRUE))
  cases <- list(dates = df, nodates = df[1:4], nested = list(t = df))
  for (v in names(cases)) {
    if (v == "nested" && n > 1e5) next
    x <- cases[[v]]
    cb <- cbor_encode(x)
    sr <- serialize(x, NULL, xdr = FALSE)
    t <- time_row(decode = cbor_decode(cb), unserialize = unserialize(sr), rounds = 5)
    fig[sprintf("%s_%g_ms", v, n)] <- t[["decode"]] * 1e3
    fig[sprintf("%s_%g_ratio", v, n)] <- t[["decode"]] / t[["unserialize"]]
  }
}
cat(paste0(names(fig), "=", signif(fig, 4), collapse = ","), "\n")
