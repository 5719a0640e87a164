# The worker: runs every call on every input with one build, saving the
# results chunk by chunk.

parsed <- new.env(hash = TRUE)
capture <- function(expr_text, env) {
  warnings <- list()
  expr <- parsed[[expr_text]]
  if (is.null(expr)) expr <- parsed[[expr_text]] <- parse(text = expr_text)[[1L]]
  res <- tryCatch(
    withCallingHandlers(
      list(ok = TRUE, value = eval(expr, env)),
      warning = function(w) {
        warnings[[length(warnings) + 1L]] <<- list(
          class = class(w), message = conditionMessage(w),
          call = paste(deparse(conditionCall(w)), collapse = "\n"))
        invokeRestart("muffleWarning")
      }),
    error = function(e) {
      fields <- unclass(e)
      fields$message <- NULL
      fields$call <- NULL
      if (inherits(e$parent, "condition")) {
        fields$parent <- list(class = class(e$parent), message = conditionMessage(e$parent))
      }
      list(ok = FALSE, class = class(e), message = conditionMessage(e),
           call = paste(deparse(conditionCall(e)), collapse = "\n"), fields = fields)
    })
  if (length(warnings)) res$warnings <- warnings
  res
}

run_worker <- function() {
  lib <- arg_value("lib")
  dir <- arg_value("dir")
  tag <- arg_value("tag")
  suppressPackageStartupMessages(library(vexlin, lib.loc = lib))
  where <- normalizePath(dirname(getNamespaceInfo("vexlin", "path")))
  if (where != normalizePath(lib)) stop("vexlin was loaded from ", where, ", not ", lib)
  # as_cbor() methods of the generated values: one converts, one raises a
  # plain error, one raises a cbor_error of its own.
  registerS3method("as_cbor", "diff_ok", function(x, ...) unclass(x), envir = asNamespace("vexlin"))
  registerS3method("as_cbor", "diff_plain", function(x, ...) stop("method refuses"),
                   envir = asNamespace("vexlin"))
  registerS3method("as_cbor", "diff_own", function(x, ...) {
    stop(structure(class = c("cbor_error", "error", "condition"),
                   list(message = "own fault", call = NULL, status = "MINE", offset = 2)))
  }, envir = asNamespace("vexlin"))
  inputs <- readRDS(file.path(dir, "inputs.rds"))
  # Several workers of a build share its chunks: each claims the next free
  # one (a folder made once, atomically). Each runs in a folder of its own,
  # and names the sequence files by the same relative path as the others.
  worker <- arg_value("worker", "1")
  home <- file.path(dir, sprintf("cwd-%s-%s", tag, worker))
  dir.create(home, showWarnings = FALSE)
  setwd(home)
  progress <- file.path(dir, sprintf("%s-%s.progress", tag, worker))
  chunks <- split(seq_along(inputs), ceiling(seq_along(inputs) / inputs_per_chunk(dir)))
  for (k in seq_along(chunks)) {
    if (!dir.create(file.path(dir, sprintf("claim-%s-%04d", tag, k)), showWarnings = FALSE)) next
    out <- vector("list", length(chunks[[k]]))
    for (j in seq_along(chunks[[k]])) {
      i <- chunks[[k]][j]
      writeLines(as.character(i), progress)
      out[[j]] <- run_input(inputs[[i]])
    }
    saveRDS(out, file.path(dir, sprintf("%s-%04d.rds", tag, k)), compress = FALSE)
  }
  writeLines("done", progress)
}

inputs_per_chunk <- function(dir) readRDS(file.path(dir, "chunk.rds"))

run_input <- function(input) {
  res <- list()
  if (!is.null(input$len)) input$bytes <- readBin(input$file, "raw", input$len)
  if (!is.null(input$stream)) {
    env <- new.env(parent = globalenv())
    env$f <- file.path("..", input$stream)
    for (nm in names(stream_calls)) res[[nm]] <- capture(stream_calls[[nm]], env)
  } else if (!is.null(input$text)) {
    env <- new.env(parent = globalenv())
    env$x <- input$text
    for (nm in names(notation_calls)) res[[nm]] <- capture(notation_calls[[nm]], env)
  } else if (!is.null(input$bytes)) {
    env <- new.env(parent = globalenv())
    env$x <- input$bytes
    calls <- c(decode_calls, inspect_calls)
    calls <- calls[!names(calls) %in% input$skip]
    if (!is.null(input$from)) calls <- calls[names(calls) %in% mutant_calls]
    for (nm in names(calls)) res[[nm]] <- capture(calls[[nm]], env)
    seen <- list()
    for (d in decoded_by) {
      r <- res[[d]]
      if (is.null(r) || !r$ok) next
      if (any(vapply(seen, identical, logical(1), r$value))) next
      seen[[length(seen) + 1L]] <- r$value
      venv <- new.env(parent = globalenv())
      venv$v <- r$value
      for (e in names(encode_calls)) {
        res[[paste(d, e, sep = "/")]] <- capture(encode_calls[[e]], venv)
      }
    }
  } else {
    venv <- new.env(parent = globalenv())
    made <- capture(input$expr, venv)
    # (closures and formulas hold environments of their process)
    res$make <- if (made$ok) list(ok = TRUE, value = class(made$value)) else made
    if (made$ok) {
      venv$v <- made$value
      for (e in names(encode_calls)) {
        r <- capture(encode_calls[[e]], venv)
        res[[e]] <- r
        # and back: what the decoder makes of the bytes
        if (r$ok && is.raw(r$value)) {
          env <- new.env(parent = globalenv())
          env$x <- r$value
          res[[paste(e, "d_i64cols", sep = "/")]] <- capture(decode_calls[["d_i64cols"]], env)
        }
      }
    }
  }
  res
}


# Runs the workers of both builds in parallel (`workers` processes each),
# from the copy of the scripts in `out` (`self` is its entry point); returns
# TRUE when any failed, after printing where.
run_builds <- function(self, out, libs, inputs, workers) {
  t1 <- Sys.time()
  unlink(list.files(out, pattern = "^(claim-|cwd-|old|new)", full.names = TRUE), recursive = TRUE)
  runs <- expand.grid(worker = seq_len(workers), tag = names(libs), stringsAsFactors = FALSE)
  runs$name <- sprintf("%s-%d", runs$tag, runs$worker)
  for (r in seq_len(nrow(runs))) {
    name <- runs$name[r]
    cmd <- sprintf("%s --vanilla %s worker lib=%s dir=%s tag=%s worker=%d > %s 2>&1; echo $? > %s",
                   shQuote(file.path(R.home("bin"), "Rscript")), shQuote(self), shQuote(libs[[runs$tag[r]]]),
                   shQuote(out), runs$tag[r], runs$worker[r], shQuote(file.path(out, paste0(name, ".log"))),
                   shQuote(file.path(out, paste0(name, ".rc"))))
    system2("sh", c("-c", shQuote(cmd)), wait = FALSE)
  }
  rc_files <- file.path(out, paste0(runs$name, ".rc"))
  while (!all(file.exists(rc_files)) || any(file.size(rc_files) == 0)) Sys.sleep(0.5)
  Sys.sleep(0.2)
  rcs <- setNames(vapply(rc_files, function(f) as.integer(readLines(f)[1]), 1L), runs$name)
  secs <- as.numeric(Sys.time() - t1, units = "secs")
  cat(sprintf("both builds ran in %.0f s (%d processes each, all in parallel)\n", secs, workers))
  crashed <- FALSE
  for (name in runs$name) {
    pf <- file.path(out, paste0(name, ".progress"))
    progress <- if (file.exists(pf)) readLines(pf)[1] else "not started"
    if (rcs[[name]] != 0L || progress != "done") {
      crashed <- TRUE
      at <- suppressWarnings(as.integer(progress))
      cat(sprintf("the process %s failed (status %s) at input %s: %s\n  %s\n", name, rcs[[name]], progress,
                  if (!is.na(at)) inputs[[at]]$origin else "", if (!is.na(at)) describe_input(inputs[[at]]) else ""))
      cat(tail(readLines(file.path(out, paste0(name, ".log"))), 20), sep = "\n")
    }
  }
  crashed
}

# An input in one line: its hex, its file or its expression.
describe_input <- function(input) {
  if (!is.null(input$stream)) return(paste("sequence file", input$stream))
  if (!is.null(input$text)) return(paste("notation", encodeString(input$text, quote = '"')))
  if (!is.null(input$len)) return(sprintf("first %d bytes of %s", input$len, input$file))
  if (!is.null(input$bytes)) return(raw_hex(input$bytes))
  input$expr
}
