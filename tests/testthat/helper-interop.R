# Independent CBOR decoders used as peers by test-interop.R: Python's cbor2
# and Perl's CBOR::XS, each run once per batch. Every peer reads hex lines and
# answers "ok <model>" or "err <reason>" per line, where a model is a neutral
# text form of the decoded value (see model_of() for the R side).

interop_peers <- list(
  cbor2 = list(cmd = "/usr/bin/python3", script = "peer.py", probe = c("-c", shQuote("import cbor2"))),
  cbor_xs = list(cmd = "perl", script = "peer.pl", probe = c("-MCBOR::XS", "-e", "1"))
)

peer_available <- function(name) {
  p <- interop_peers[[name]]
  nzchar(Sys.which(p$cmd)) &&
    identical(suppressWarnings(system2(p$cmd, p$probe, stdout = FALSE, stderr = FALSE, env = "LD_PRELOAD=")), 0L)
}

skip_without_peer <- function(name) {
  if (!peer_available(name)) {
    skip(sprintf("interop peer %s is not installed (make test installs it with apt-get)", name))
  }
}

# Runs one peer over a batch of raw vectors; one answer per input.
peer_run <- function(name, inputs) {
  p <- interop_peers[[name]]
  hex <- vapply(inputs, function(x) paste(as.character(x), collapse = ""), "")
  script <- test_path("interop", p$script)
  # without the sanitizer runtimes that `make sanitize` preloads into R
  out <- system2(p$cmd, script, input = hex, stdout = TRUE, stderr = FALSE, env = "LD_PRELOAD=")
  if (length(out) != length(inputs)) stop(sprintf("peer %s answered %d of %d inputs", name, length(out), length(inputs)))
  out
}

to_hex <- function(x) paste(as.character(x), collapse = "")
utf8_hex <- function(s) to_hex(charToRaw(enc2utf8(s)))

# ---------------------------------------------------------------- R values

# The model of an R value as cbor_encode() maps it (README's table): whole
# doubles within 64 bits are integers, NA is null, length-1 vectors are
# scalars unless marked with I(), names make maps.
model_of <- function(x) {
  if (is.null(x)) return("null")
  if (inherits(x, "cbor_tag")) return(sprintf("tag%.0f(%s)", x$tag, model_of(x$value)))
  if (inherits(x, "cbor_bigint")) return(paste0("i:", sub("^\\+", "", unclass(x))))
  if (inherits(x, "cbor_simple")) return(paste0("s:", unclass(x)))
  if (is.raw(x)) return(paste0("b:", to_hex(x)))
  elems <- if (is.list(x)) vapply(x, model_of, "") else vapply(seq_along(x), function(i) scalar_model(x[[i]]), "")
  if (!is.null(names(x))) {
    return(paste0("{", paste(sort(paste0("t:", vapply(names(x), utf8_hex, ""), ":", elems)), collapse = ","), "}"))
  }
  if (is.list(x) || length(x) != 1L || inherits(x, "AsIs")) return(paste0("[", paste(elems, collapse = ","), "]"))
  elems
}

scalar_model <- function(v) {
  if (is.na(v) && !is.nan(v)) return("null")
  if (is.logical(v)) return(if (v) "true" else "false")
  if (is.integer(v)) return(sprintf("i:%d", v))
  if (is.character(v)) return(paste0("t:", utf8_hex(v)))
  if (is.nan(v)) return("f:nan")
  if (is.infinite(v)) return(if (v > 0) "f:inf" else "f:-inf")
  if (v == trunc(v) && v >= -2^64 && v < 2^64 && !(v == 0 && 1 / v < 0)) return(sprintf("i:%.0f", v))
  sprintf("f:%.17g", v)
}

interop_texts <- c("", "a", "sensor-7", "caf\u00e9", "\u4e2d\u6587", "\U0001f600 ok", "tab\tquote\"")

ip_scalar <- function(kind = sample(c("lgl", "int", "dbl", "chr"), 1)) {
  switch(kind,
    lgl = sample(c(TRUE, FALSE, NA), 1),
    int = sample(c(0L, 1L, -1L, 23L, 24L, -25L, 255L, 65536L, .Machine$integer.max, -.Machine$integer.max,
                   NA_integer_, sample.int(1e6, 1)), 1),
    dbl = sample(list(0.5, -1.25, 1e300, -5e-324, 2^31, 2^53 + 2, 2^63, -2^63, 1e18, Inf, -Inf, NaN, -0, NA_real_,
                      runif(1, -1e6, 1e6), round(runif(1, -1e9, 1e9))), 1)[[1]],
    chr = sample(c(interop_texts, NA_character_), 1)
  )
}

ip_value <- function(depth = 0L) {
  kinds <- c("null", "scalar", "vector", "raw", "bigint", "simple", if (depth < 3L) c("list", "named", "tag"))
  switch(sample(kinds, 1),
    null = NULL,
    scalar = ip_scalar(),
    vector = {
      k <- sample(c("lgl", "int", "dbl", "chr"), 1)
      v <- unlist(lapply(seq_len(sample(c(0L, 2:4), 1)), function(i) ip_scalar(k)))
      if (is.null(v)) switch(k, lgl = logical(0), int = integer(0), dbl = double(0), chr = character(0)) else v
    },
    raw = as.raw(sample(0:255, sample(0:6, 1), replace = TRUE)),
    bigint = cbor_bigint(paste0(sample(c("", "-"), 1), sample(1:9, 1),
                                paste(sample(0:9, sample(0:30, 1), replace = TRUE), collapse = ""))),
    simple = cbor_simple(sample(c(16, 19, 32, 255), 1)),
    list = lapply(seq_len(sample(0:4, 1)), function(i) ip_value(depth + 1L)),
    named = {
      n <- sample(1:4, 1)
      keys <- unique(c(sample(interop_texts[-1], n, replace = TRUE), paste0("k", seq_len(n))))[seq_len(n)]
      stats::setNames(lapply(seq_len(n), function(i) ip_value(depth + 1L)), keys)
    },
    tag = cbor_tag(sample(c(7, 4242, 65536, 2^32 + 5), 1), ip_value(depth + 1L))
  )
}

# ---------------------------------------------------------------- CBOR bytes

# Random well-formed items written here byte by byte, independently of the
# package's encoder: every major type, all head widths (not always the
# shortest), indefinite lengths, tags with fitting content, and floats of
# every width with random bits.
# A head of the given `width`, or of the shortest one; `vary` widens it now
# and then (never when a width is asked for).
ip_cbor_head <- function(major, n, width = NULL, vary = is.null(width)) {
  if (is.null(width)) width <- if (n < 24) 0L else if (n < 256) 1L else if (n < 65536) 2L else if (n < 2^32) 4L else 8L
  if (vary && runif(1) < 0.1 && width < 8L) width <- c(1L, 2L, 4L, 8L)[c(1L, 2L, 4L, 8L) > width][1]
  if (width == 0L) return(as.raw(major * 32 + n))
  ai <- c(`1` = 24, `2` = 25, `4` = 26, `8` = 27)[[as.character(width)]]
  bytes <- raw(width)
  for (i in width:1) {
    bytes[i] <- as.raw(n %% 256)
    n <- n %/% 256
  }
  c(as.raw(major * 32 + ai), bytes)
}

ip_rand_bytes <- function(n) as.raw(sample(0:255, n, replace = TRUE))
ip_rand_count <- function() sample(c(0:23, 24, 255, 256, 1000, 65535, 65536, 2^32 - 1, 2^32, 2^53), 1)
ip_cbor_text <- function(s) {
  b <- charToRaw(enc2utf8(s))
  c(ip_cbor_head(3, length(b)), b)
}

ip_string <- function(major) {
  piece <- function() {
    if (major == 2) {
      b <- ip_rand_bytes(sample(0:6, 1))
      c(ip_cbor_head(2, length(b)), b)
    } else ip_cbor_text(sample(interop_texts, 1))
  }
  if (runif(1) < 0.25) {
    c(as.raw(major * 32 + 31), unlist(lapply(seq_len(sample(0:3, 1)), function(i) piece())), as.raw(0xff))
  } else piece()
}

ip_container <- function(major, depth) {
  n <- sample(0:3, 1)
  items <- if (major == 4) {
    lapply(seq_len(n), function(i) ip_item(depth + 1L))
  } else {
    keys <- list(function(i) ip_cbor_text(paste0("k", i)), function(i) ip_cbor_head(0, i), function(i) ip_cbor_head(1, i))
    pick <- sample(keys, 1)[[1]]
    same <- runif(1) < 0.1   # now and then a repeated key
    lapply(seq_len(n), function(i) c(pick(if (same) 1 else i), ip_item(depth + 1L)))
  }
  if (runif(1) < 0.25) c(as.raw(major * 32 + 31), unlist(items), as.raw(0xff))
  else c(ip_cbor_head(major, n), unlist(items))
}

# Known tags get fitting content, except now and then: any item, a date that
# is no date, a shape that does not multiply out, a partial typed element.
ip_tagged <- function(depth) {
  t <- sample(c(0, 1, 2, 3, 24, 32, 40, 55799, 4242, 1004, 100, 64, 72, 78, 85, 86), 1)
  odd <- runif(1) < 0.25
  if (odd && runif(1) < 0.5) return(c(ip_cbor_head(6, t), ip_item(depth + 1L)))
  content <- switch(as.character(t),
    `0` = ip_cbor_text(sample(c("2013-03-21T20:04:00Z", "2026-12-16T08:00:00.5+01:00"), 1)),
    `1` = sample(list(ip_cbor_head(0, 1363896240), c(as.raw(0xfb), ip_rand_bytes(8) & as.raw(c(0x3f, rep(0xff, 7))))), 1)[[1]],
    `2` = , `3` = {
      b <- ip_rand_bytes(sample(0:12, 1))
      c(ip_cbor_head(2, length(b)), b)
    },
    `24` = {
      b <- ip_item(depth + 1L)
      c(ip_cbor_head(2, length(b)), b)
    },
    `32` = ip_cbor_text("http://example.com/a"),
    `40` = c(as.raw(0x82), as.raw(0x82), ip_cbor_head(0, 2), ip_cbor_head(0, if (odd) 3 else 2), as.raw(0x84),
             unlist(lapply(1:4, function(i) ip_cbor_head(0, sample(0:100, 1))))),
    `1004` = ip_cbor_text(if (odd) "2026-02-30" else "2026-12-16"),
    `100` = ip_cbor_head(sample(0:1, 1), sample(0:30000, 1)),
    `64` = , `72` = , `78` = , `85` = , `86` = {
      size <- c(`64` = 1, `72` = 1, `78` = 4, `85` = 4, `86` = 8)[[as.character(t)]]
      b <- ip_rand_bytes(size * sample(0:3, 1) + odd)
      c(ip_cbor_head(2, length(b)), b)
    },
    ip_item(depth + 1L)
  )
  c(ip_cbor_head(6, t), content)
}

ip_item <- function(depth = 0L) {
  kinds <- c("uint", "nint", "bytes", "text", "simple", "half", "single", "double",
             if (depth < 4L) c("array", "map", "tag"))
  switch(sample(kinds, 1),
    uint = ip_cbor_head(0, ip_rand_count()),
    nint = ip_cbor_head(1, ip_rand_count()),
    bytes = ip_string(2),
    text = ip_string(3),
    array = ip_container(4, depth),
    map = ip_container(5, depth),
    tag = ip_tagged(depth),
    simple = sample(list(h("f4"), h("f5"), h("f6"), h("f7"), h("f0"), h("f3"), c(as.raw(0xf8), as.raw(sample(32:255, 1)))), 1)[[1]],
    half = c(as.raw(0xf9), ip_rand_bytes(2)),
    single = c(as.raw(0xfa), ip_rand_bytes(4)),
    double = c(as.raw(0xfb), ip_rand_bytes(8))
  )
}

# A broken copy: a byte changed, dropped or inserted, or the tail cut off.
ip_mutate_item <- function(x) {
  n <- length(x)
  i <- sample.int(n, 1)
  switch(sample(c("flip", "drop", "insert", "truncate"), 1),
    flip = replace(x, i, as.raw(sample(0:255, 1))),
    drop = x[-i],
    insert = append(x, as.raw(sample(0:255, 1)), after = i),
    truncate = x[seq_len(i - 1L)]
  )
}
