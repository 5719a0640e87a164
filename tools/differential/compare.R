# Comparison of the two builds' results: kinds of difference, reproducers
# and the report.

fmt_cond <- function(r) {
  if (is.null(r)) return("(not run)")
  w <- if (length(r$warnings)) paste0("\n      warnings: ", paste(vapply(r$warnings, function(w)
    sprintf("%s [call %s]", w$message, w$call), ""), collapse = " | ")) else ""
  if (r$ok) {
    v <- r$value
    txt <- paste(utils::capture.output(utils::str(v, max.level = 2, list.len = 4, vec.len = 3, nchar.max = 80)), collapse = "\n        ")
    if (is.raw(v)) txt <- paste("raw", raw_hex(utils::head(v, 64)), if (length(v) > 64) "...")
    return(paste0("value: ", substr(txt, 1, 600), w))
  }
  f <- r$fields
  paste0(sprintf("error <%s>: %s\n      call: %s; status %s, offset %s", paste(r$class, collapse = "/"),
                 r$message, r$call, format(f$status), format(f$offset)), w)
}

# What kind of difference two results show (for grouping).
diff_kind <- function(a, b) {
  if (is.null(a) || is.null(b)) return("run in one build only")
  if (a$ok != b$ok) return(if (a$ok) "value became an error" else "error became a value")
  if (!identical(a$warnings, b$warnings)) {
    same_but_calls <- length(a$warnings) == length(b$warnings) &&
      identical(lapply(a$warnings, `[[`, "message"), lapply(b$warnings, `[[`, "message"))
    rest_a <- a; rest_a$warnings <- NULL
    rest_b <- b; rest_b$warnings <- NULL
    if (identical(rest_a, rest_b, num.eq = FALSE, single.NA = FALSE, attrib.as.set = FALSE)) {
      return(if (same_but_calls) "warning names another call" else "warnings differ")
    }
  }
  if (a$ok) {
    if (identical(a$value, b$value)) return("value differs in bits or attribute order only")
    return("value differs")
  }
  if (!identical(a$class, b$class)) return("error class differs")
  if (!identical(a$fields$status, b$fields$status)) return("error status differs")
  if (!identical(a$fields$offset, b$fields$offset)) return("error offset differs")
  if (!identical(a$message, b$message)) return("error message differs")
  if (!identical(a$call, b$call)) return("error call differs")
  "error fields differ"
}

same <- function(a, b) {
  identical(a, b, num.eq = FALSE, single.NA = FALSE, attrib.as.set = FALSE) &&
    (is.null(a) || !a$ok || identical(serialize(a$value, NULL, xdr = FALSE), serialize(b$value, NULL, xdr = FALSE)))
}

reproducer <- function(input, key) {
  parts <- strsplit(key, "/", fixed = TRUE)[[1L]]
  if (!is.null(input$stream)) {
    return(sprintf('f <- "%s"; %s', input$stream, stream_calls[[key]]))
  }
  if (!is.null(input$text)) {
    return(sprintf("x <- %s; %s", encodeString(input$text, quote = '"'), notation_calls[[key]]))
  }
  setup <- if (!is.null(input$len)) sprintf('x <- readBin("%s", "raw", %d)', input$file, input$len)
           else if (!is.null(input$bytes) && isTRUE(input$big)) sprintf('x <- readBin("%s", "raw", %d)', input$file, length(input$bytes))
           else if (!is.null(input$bytes)) sprintf('x <- h("%s")', raw_hex(input$bytes))
           else sprintf("v <- %s", input$expr)
  all_calls <- c(decode_calls, inspect_calls, encode_calls)
  steps <- if (is.null(input$bytes) && is.null(input$len)) {
    if (key == "make") input$expr
    else if (length(parts) == 1L) all_calls[[parts[1]]]
    else c(sprintf("x <- %s", all_calls[[parts[1]]]), all_calls[[parts[2]]])
  } else if (length(parts) == 1L) all_calls[[parts[1]]]
  else c(sprintf("v <- %s", all_calls[[parts[1]]]), all_calls[[parts[2]]])
  paste(c(setup, steps), collapse = "; ")
}

# Compares the saved results of the builds, writes every mismatch to
# report.txt in `out` and prints a summary; returns the number of mismatches.
compare_results <- function(out, inputs, libs, chunk, show, t0) {
  report <- file.path(out, "report.txt")
  con <- file(report, "w")
  on.exit(close(con))
  writeLines(c(sprintf("old: %s", libs[["old"]]), sprintf("new: %s", libs[["new"]]),
               'h <- function(s) { s <- gsub("[^0-9a-fA-F]", "", s); as.raw(strtoi(substring(s, seq(1, nchar(s), 2), seq(2, nchar(s), 2)), 16L)) }',
               ""), con)
  nchunks <- ceiling(length(inputs) / chunk)
  ncalls <- 0
  ncompared <- 0L
  groups <- list()
  statuses <- character(0)
  for (k in seq_len(nchunks)) {
    fo <- file.path(out, sprintf("old-%04d.rds", k))
    fn <- file.path(out, sprintf("new-%04d.rds", k))
    if (!file.exists(fo) || !file.exists(fn)) next
    ro <- readRDS(fo)
    rn <- readRDS(fn)
    idx <- (k - 1L) * chunk + seq_along(ro)
    if (length(ro) != length(rn)) stop("chunk ", k, " holds results of other inputs in the two builds")
    ncompared <- ncompared + length(ro)
    for (j in seq_along(ro)) {
      a <- ro[[j]]
      b <- rn[[j]]
      keys <- union(names(a), names(b))
      ncalls <- ncalls + length(keys)
      statuses <- union(statuses, unlist(lapply(a, function(r) if (!r$ok) r$fields$status)))
      input <- inputs[[idx[j]]]
      for (key in keys) {
        if (same(a[[key]], b[[key]])) next
        kind <- diff_kind(a[[key]], b[[key]])
        call_name <- sub("^.*/", "", key)
        g <- paste0(call_name, ": ", kind)
        rec <- sprintf("[%s] %s\n  input: %s\n  repro: %s\n    old %s\n    new %s\n",
                       g, key, input$origin, reproducer(input, key),
                       fmt_cond(a[[key]]), fmt_cond(b[[key]]))
        writeLines(rec, con)
        groups[[g]] <- c(groups[[g]], rec)
      }
      # the encoder's calls on decoded values depend on which decodes agree
    }
  }
  total <- sum(lengths(groups))
  if (ncompared < length(inputs)) {
    cat(sprintf("only %d of %d inputs have results of both builds\n", ncompared, length(inputs)))
  }
  cat(sprintf("compared %d inputs, %d results (calls x option sets x inputs); %d mismatches in %d groups; %.0f s in all\n",
              ncompared, ncalls, total, length(groups), as.numeric(Sys.time() - t0, units = "secs")))
  cat(sprintf("fault statuses reached (old build): %d: %s\n", length(statuses), paste(sort(statuses), collapse = " ")))
  for (g in names(groups)) {
    cat(sprintf("\n== %s: %d\n", g, length(groups[[g]])))
    cat(head(groups[[g]], show), sep = "\n")
  }
  cat(sprintf("\nfull report: %s\n", report))
  cat(sprintf("RESULT: %d inputs compared, %d differences\n", ncompared, total))
  structure(total, compared = ncompared)
}
