# Invariants of the R-facing routines on arbitrary bytes. The libFuzzer
# driver fuzz/fuzz_r.cpp calls them on every input (`make fuzz-all`), and
# test-fuzz-regressions.R replays the inputs it found. Each takes the input as
# a raw vector and returns NULL when every invariant holds, or a string that
# names the broken one. An error of class cbor_error is an accepted outcome for
# hostile bytes; any other error or a warning is a finding.

# Runs expr: list(value =) on success, list(fault =) for a cbor_error, and a
# finding string for anything else.
fz_try <- function(expr, what) {
  tryCatch(
    list(value = expr),
    cbor_error = function(e) list(fault = e),
    warning = function(w) sprintf("%s warned: %s", what, conditionMessage(w)),
    error = function(e) sprintf("%s failed with a non-cbor error: %s", what, conditionMessage(e))
  )
}
fz_failed <- function(r) is.character(r)
fz_args <- function(args) {
  if (!length(args)) return("defaults")
  paste(names(args), vapply(args, function(a) paste(deparse(a), collapse = ""), ""),
        sep = " = ", collapse = ", ")
}
# Faults that a budget, not the bytes' well-formedness, explains.
fz_limit_fault <- function(f) {
  !is.null(f) && f$status %in% c("VX_ERR_ITEM_LIMIT", "VX_ERR_DEPTH_LIMIT", "VX_ERR_STRING_TOO_LONG",
                                 "VX_ERR_CELL_LIMIT")
}
fz_valid <- function(x, ...) isTRUE(cbor_validate(x, ...))

# ---------------------------------------------------------------- the walk

fz_walk_sets <- expand.grid(sequence = c(FALSE, TRUE), canonical = c(FALSE, TRUE),
                            allow_duplicates = c(FALSE, TRUE))

# Every option set answers TRUE, or FALSE with a fault inside the input; a
# stricter set never accepts what a laxer one refuses.
fz_walk <- function(x) {
  sets <- fz_walk_sets
  ok <- logical(nrow(sets))
  for (i in seq_len(nrow(sets))) {
    args <- as.list(sets[i, ])
    what <- sprintf("cbor_validate(%s)", fz_args(args))
    r <- fz_try(do.call(cbor_validate, c(list(x), args)), what)
    if (fz_failed(r)) return(r)
    if (!is.null(r$fault)) return(paste(what, "raised", conditionMessage(r$fault)))
    v <- r$value
    if (!is.logical(v) || length(v) != 1L || is.na(v)) return(paste(what, "returned no flag"))
    if (!v) {
      f <- attr(v, "fault")
      # canonical-form faults carry no position
      if (!inherits(f, "vx_fault") || !is.numeric(f$offset) ||
          !is.na(f$offset) && (f$offset < 0 || f$offset > length(x))) {
        return(paste(what, "returned FALSE without a fault or with one outside the input"))
      }
    }
    ok[i] <- v
  }
  for (i in which(ok)) for (j in which(!ok)) {
    laxer <- sets$canonical[j] <= sets$canonical[i] && sets$sequence[j] >= sets$sequence[i] &&
      sets$allow_duplicates[j] >= sets$allow_duplicates[i]
    if (laxer) {
      return(sprintf("cbor_validate(%s) accepts what the laxer cbor_validate(%s) refuses",
                     fz_args(as.list(sets[i, ])), fz_args(as.list(sets[j, ]))))
    }
  }
  NULL
}

# ---------------------------------------------------------------- the decoder

fz_decode_sets <- list(
  list(),
  list(simplify = FALSE, data_frames = FALSE),
  list(map_keys = "cbor_map", raw_tags = TRUE),
  list(map_keys = "stringify", big_integers = "double"),
  list(big_integers = "error", data_frames = FALSE),
  list(canonical = TRUE),
  list(allow_duplicates = TRUE),
  list(handlers = list("1" = function(value, tag) list(tag, value),
                       "24" = function(value, tag) length(value),
                       "55799" = function(value, tag) value))
)

# Each option set decodes or raises a cbor_error; what decodes is valid under
# the same rules; the sequence and prefix readers agree with it.
fz_decode <- function(x) {
  for (args in fz_decode_sets) {
    what <- sprintf("cbor_decode(%s)", fz_args(args))
    r <- fz_try(do.call(cbor_decode, c(list(x), args)), what)
    if (fz_failed(r)) return(r)
    if (is.null(r$fault) &&
        !fz_valid(x, canonical = isTRUE(args$canonical), allow_duplicates = isTRUE(args$allow_duplicates))) {
      return(paste(what, "decoded what cbor_validate refuses"))
    }
  }
  one <- fz_try(cbor_decode(x), "cbor_decode()")
  s <- fz_try(cbor_decode_seq(x), "cbor_decode_seq()")
  if (fz_failed(s)) return(s)
  if (is.null(s$fault) && !fz_valid(x, sequence = TRUE)) return("cbor_decode_seq decoded what cbor_validate refuses")
  if (is.null(one$fault) && (!is.null(s$fault) || length(s$value) != 1L || !identical(s$value[[1L]], one$value))) {
    return("cbor_decode_seq disagrees with cbor_decode on a single item")
  }
  p <- fz_try(cbor_decode_prefix(x), "cbor_decode_prefix()")
  if (fz_failed(p)) return(p)
  if (is.null(p$fault)) {
    n <- p$value$consumed
    if (!is.numeric(n) || n < 1 || n > length(x)) return("cbor_decode_prefix consumed a count outside the input")
    if (!fz_valid(x[seq_len(n)])) return("cbor_decode_prefix took a prefix that is not one valid item")
    if (n == length(x) && !is.null(one$fault)) return("cbor_decode_prefix read all of what cbor_decode refuses")
  }
  a <- fz_try(cbor_decode_prefix(x, all = TRUE), "cbor_decode_prefix(all = TRUE)")
  if (fz_failed(a)) return(a)
  NULL
}

# ---------------------------------------------------------------- the renderers

# A renderer, as one item and as a sequence, renders exactly what the walk
# accepts (limits aside); check(value) names what is wrong with a result.
fz_render <- function(x, name, render, check) {
  for (sequence in c(FALSE, TRUE)) {
    what <- sprintf("%s(sequence = %s)", name, sequence)
    r <- fz_try(render(x, sequence = sequence), what)
    if (fz_failed(r)) return(r)
    valid <- fz_valid(x, sequence = sequence)
    if (is.null(r$fault) != valid && !fz_limit_fault(r$fault)) {
      return(paste(what, if (valid) "refused what cbor_validate accepts" else "rendered what cbor_validate refuses"))
    }
    problem <- if (is.null(r$fault)) check(r$value)
    if (!is.null(problem)) return(paste(what, problem))
  }
  NULL
}

# Diagnostic notation is one string of valid UTF-8.
fz_diagnose <- function(x) {
  fz_render(x, "cbor_diagnose", cbor_diagnose, function(v) {
    if (!is.character(v) || length(v) != 1L || is.na(v) || !validUTF8(v)) {
      "returned something other than one UTF-8 string"
    }
  })
}

# The rows of an annotation cover the input byte by byte, in order.
fz_annotate <- function(x) {
  fz_render(x, "cbor_annotate", cbor_annotate, function(a) {
    hex <- gsub(" ", "", a$hex, fixed = TRUE)
    sizes <- nchar(hex) / 2
    if (!identical(paste(hex, collapse = ""), paste(as.character(x), collapse = ""))) {
      "rows do not spell the input"
    } else if (!isTRUE(all.equal(as.numeric(a$offset), c(0, cumsum(sizes))[seq_along(sizes)]))) {
      "offsets do not follow the rows"
    } else if (anyNA(a$desc) || !all(validUTF8(a$desc))) {
      "has a missing or invalid description"
    }
  })
}

# ---------------------------------------------------------------- round trips

fz_has_dim <- function(v) {
  !is.null(attr(v, "dim", exact = TRUE)) ||
    is.list(v) && any(vapply(unclass(v), fz_has_dim, TRUE))
}
fz_array_tags <- c(4, 5, 16, 17, 18, 40, 96, 97, 98, 1040)
fz_has_far_date <- function(v) {
  inherits(v, "Date") && any(abs(unclass(v)) >= 2^64, na.rm = TRUE) ||
    is.list(v) && any(vapply(unclass(v), fz_has_far_date, TRUE))
}
fz_has_array_tag <- function(v) {
  inherits(v, "cbor_tag") && v$tag %in% fz_array_tags ||
    is.list(v) && any(vapply(unclass(v), fz_has_array_tag, TRUE))
}

# Decoding option sets with the matching encoder options. The faithful set
# keeps every tag and key as read, the arrays set writes dimensioned values
# back as tags 40 and 1040; the default set loses some of both by design.
fz_roundtrip_sets <- list(
  defaults = list(decode = list(), encode = list()),
  faithful = list(decode = list(map_keys = "cbor_map", raw_tags = TRUE, data_frames = FALSE),
                  encode = list()),
  arrays = list(decode = list(map_keys = "cbor_map", data_frames = FALSE),
                encode = list(typed_arrays = TRUE))
)

# What decodes encodes; encoding the decoded encoding gives the same bytes,
# and those bytes are valid, canonical CBOR. Known losses of the default
# mapping, where the second encoding may differ:
# - distinct keys can meet in R (0 and 0.0 are both the number 0); the
#   encoder refuses to write such a map rather than drop a key;
# - a dimensioned value (tag 40) is written as a plain array unless
#   typed_arrays = TRUE, so an array of records under it comes back as a data
#   frame the second time. The arrays set checks dimensioned values;
# - with typed_arrays = TRUE, a cbor_tag whose number requires an array
#   (decimal fractions, tag 40 ...) around an integer or double vector is
#   refused, as the vector would be written as a typed array;
# - a tag 100 day count near 2^64 becomes a Date of 2^64 days in R (a double),
#   which has no day count to write: the encoder refuses it.
fz_roundtrip <- function(x) {
  for (set in names(fz_roundtrip_sets)) {
    o <- fz_roundtrip_sets[[set]]
    dec <- function(b, what) fz_try(do.call(cbor_decode, c(list(b), o$decode)), what)
    enc <- function(v, what) fz_try(do.call(cbor_encode, c(list(v), o$encode)), what)
    d <- dec(x, sprintf("cbor_decode(%s)", fz_args(o$decode)))
    if (fz_failed(d)) return(d)
    if (!is.null(d$fault)) next
    e1 <- enc(d$value, sprintf("cbor_encode(decoded, %s)", fz_args(o$encode)))
    if (fz_failed(e1)) return(e1)
    if (!is.null(e1$fault)) {
      if (identical(e1$fault$status, "VX_ERR_DUPLICATE_KEY")) next
      if (identical(e1$fault$status, "VX_ERR_INVALID_VALUE") &&
          (isTRUE(o$encode$typed_arrays) && fz_has_array_tag(d$value) || fz_has_far_date(d$value))) next
      return(paste("cbor_encode refused a decoded value:", conditionMessage(e1$fault)))
    }
    e1 <- e1$value
    if (!fz_valid(e1)) return("cbor_encode wrote bytes that cbor_validate refuses")
    if (!fz_valid(e1, canonical = TRUE)) return("cbor_encode wrote bytes that are not canonical")
    d2 <- dec(e1, "cbor_decode(encoded)")
    if (fz_failed(d2)) return(d2)
    if (!is.null(d2$fault)) return(paste("cbor_decode refused cbor_encode's output:", conditionMessage(d2$fault)))
    e2 <- enc(d2$value, "cbor_encode(decoded again)")
    if (fz_failed(e2)) return(e2)
    if (!is.null(e2$fault)) return(paste("cbor_encode refused what it decoded from its own output:",
                                         conditionMessage(e2$fault)))
    if (set == "defaults" && fz_has_dim(d$value)) next
    if (!identical(e1, e2$value)) {
      return(sprintf("encode(decode(x)) is not stable with the %s options: %s then %s", set,
                     paste(as.character(e1), collapse = ""), paste(as.character(e2$value), collapse = "")))
    }
  }
  NULL
}

# ---------------------------------------------------------------- extension tags

# Faults of the decoder alone: a bound on its work, or a value R cannot
# hold, not the bytes' validity.
fz_conversion_fault <- function(f) {
  fz_limit_fault(f) ||
    f$status %in% c("CborErrorDataTooLarge", "VX_ERR_NUL_IN_TEXT", "VX_ERR_KEY_COLLISION",
                    "VX_ERR_DIMENSION", "VX_ERR_TAG_TOO_LARGE", "VX_ERR_BIG_INTEGER")
}
fz_fault_of <- function(v) attr(v, "fault")

fz_extended_sets <- list(
  list(),
  list(simplify = FALSE, data_frames = FALSE),
  list(map_keys = "cbor_map"),
  list(embedded = "decode"),
  list(embedded = "decode", data_frames = "columns", max_items = 5000)
)

# With extended_tags = TRUE, each option set decodes or raises a cbor_error;
# the validator and the decoder agree: what decodes is valid, and what the
# validator refuses the decoder refuses with the same status and offset (the
# bytes of embedded items, which only embedded = "decode" reads, and the
# bounds on expansions aside). Encoding a decoded value gives bytes that
# decode again.
fz_extended <- function(x) {
  v <- fz_try(cbor_validate(x, extended_tags = TRUE), "cbor_validate(extended_tags = TRUE)")
  if (fz_failed(v)) return(v)
  valid <- isTRUE(v$value)
  vf <- fz_fault_of(v$value)
  for (args in fz_extended_sets) {
    args$extended_tags <- TRUE
    what <- sprintf("cbor_decode(%s)", fz_args(args))
    r <- fz_try(do.call(cbor_decode, c(list(x), args)), what)
    if (fz_failed(r)) return(r)
    f <- r$fault
    if (is.null(f)) {
      if (!valid) return(paste(what, "decoded what cbor_validate(extended_tags = TRUE) refuses"))
      e <- fz_try(cbor_encode(r$value), "cbor_encode(decoded)")
      if (fz_failed(e)) return(e)
      if (is.null(e$fault) && !fz_valid(e$value)) return("cbor_encode wrote bytes that cbor_validate refuses")
      next
    }
    if (!valid && !is.null(args$max_items)) next
    if (!valid && !(identical(f$status, vf$status) && identical(f$offset, vf$offset))) {
      return(sprintf("%s refused with %s at %s, cbor_validate(extended_tags = TRUE) with %s at %s",
                     what, f$status, format(f$offset), vf$status, format(vf$offset)))
    }
    if (valid && is.null(args$embedded) && !fz_conversion_fault(f)) {
      return(sprintf("%s refused with %s at %s what cbor_validate(extended_tags = TRUE) accepts",
                     what, f$status, format(f$offset)))
    }
  }
  s <- fz_try(cbor_decode_seq(x, extended_tags = TRUE), "cbor_decode_seq(extended_tags = TRUE)")
  if (fz_failed(s)) return(s)
  if (is.null(s$fault) && !fz_valid(x, sequence = TRUE, extended_tags = TRUE)) {
    return("cbor_decode_seq(extended_tags = TRUE) decoded what cbor_validate refuses")
  }
  NULL
}

# ---------------------------------------------------------------- notation

# Statuses of bytes that are not well formed: the parser never writes them.
fz_malformed <- c("CborErrorUnexpectedEOF", "CborErrorIllegalType", "CborErrorIllegalNumber",
                  "CborErrorIllegalSimpleType", "CborErrorGarbageAtEnd", "CborErrorUnknownType",
                  "CborErrorUnexpectedBreak", "CborErrorInvalidUtf8TextString",
                  "CborErrorUnknownSimpleType")

# The input read as notation: bytes or a cbor_parse_error. The bytes are
# well formed (one item, or a sequence with sequence = TRUE); when they are
# also valid, their notation reads back as the same data.
fz_parse_diag <- function(x) {
  x[x == as.raw(0)] <- as.raw(32)
  text <- rawToChar(x)
  Encoding(text) <- "UTF-8"
  # text that is not UTF-8 is refused as an argument
  if (!validUTF8(text)) {
    ok <- tryCatch({cbor_parse_diag(text); FALSE}, error = function(e) TRUE)
    return(if (!ok) "cbor_parse_diag read text that is not UTF-8")
  }
  for (sequence in c(FALSE, TRUE)) {
    what <- sprintf("cbor_parse_diag(sequence = %s)", sequence)
    r <- fz_try(cbor_parse_diag(text, sequence = sequence), what)
    if (fz_failed(r)) return(r)
    if (!is.null(r$fault)) {
      if (!inherits(r$fault, "cbor_parse_error")) {
        return(paste(what, "raised an error that is not a cbor_parse_error"))
      }
      next
    }
    b <- r$value
    if (!is.raw(b)) return(paste(what, "returned something other than bytes"))
    v <- cbor_validate(b, sequence = sequence, allow_duplicates = TRUE)
    if (!isTRUE(v)) {
      if (fz_fault_of(v)$status %in% fz_malformed) {
        return(paste(what, "wrote bytes that are not well formed:", fz_fault_of(v)$status))
      }
      next
    }
    # the notation keeps the data, not the encoding indicators, so that
    # distinct keys may become the same
    diag <- function(b) cbor_diagnose(b, sequence = sequence, allow_duplicates = TRUE)
    d <- fz_try(diag(b), "cbor_diagnose(parsed)")
    if (fz_failed(d)) return(d)
    if (!is.null(d$fault)) next
    b2 <- fz_try(cbor_parse_diag(d$value, sequence = sequence), "cbor_parse_diag(diagnosed)")
    if (fz_failed(b2)) return(b2)
    if (!is.null(b2$fault)) return(paste("cbor_parse_diag refused what cbor_diagnose wrote:",
                                         conditionMessage(b2$fault)))
    d2 <- fz_try(diag(b2$value), "cbor_diagnose(parsed again)")
    if (fz_failed(d2)) return(d2)
    if (!is.null(d2$fault)) return(paste("cbor_diagnose refused bytes read from its own notation:",
                                         conditionMessage(d2$fault)))
    if (!identical(d2$value, d$value)) return("the notation of the parsed bytes does not read back as the same data")
  }
  NULL
}
