# The worker: runs every call on every input with one build, saving the
# results chunk by chunk.

capture <- function(expr_text, env) {
  warnings <- list()
  expr <- parse(text = expr_text)[[1L]]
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
  progress <- file.path(dir, paste0(tag, ".progress"))
  chunks <- split(seq_along(inputs), ceiling(seq_along(inputs) / inputs_per_chunk(dir)))
  for (k in seq_along(chunks)) {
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
  if (!is.null(input$bytes)) {
    env <- new.env(parent = globalenv())
    env$x <- input$bytes
    calls <- c(decode_calls, inspect_calls)
    if (isTRUE(input$big)) calls <- calls[!names(calls) %in% input$skip]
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


# Runs the workers of both builds in parallel, from the copy of the scripts
# in `out` (`self` is its entry point); returns TRUE when either failed,
# after printing where.
run_builds <- function(self, out, libs, inputs) {
  t1 <- Sys.time()
  for (tag in names(libs)) {
    cmd <- sprintf("%s --vanilla %s worker lib=%s dir=%s tag=%s > %s 2>&1; echo $? > %s",
                   shQuote(file.path(R.home("bin"), "Rscript")), shQuote(self), shQuote(libs[[tag]]),
                   shQuote(out), tag, shQuote(file.path(out, paste0(tag, ".log"))),
                   shQuote(file.path(out, paste0(tag, ".rc"))))
    system2("sh", c("-c", shQuote(cmd)), wait = FALSE)
  }
  rc_files <- file.path(out, paste0(names(libs), ".rc"))
  while (!all(file.exists(rc_files)) || any(file.size(rc_files) == 0)) Sys.sleep(0.5)
  Sys.sleep(0.2)
  rcs <- setNames(vapply(rc_files, function(f) as.integer(readLines(f)[1]), 1L), names(libs))
  secs <- as.numeric(Sys.time() - t1, units = "secs")
  cat(sprintf("both builds ran in %.0f s (in parallel)\n", secs))
  crashed <- FALSE
  for (tag in names(libs)) {
    progress <- readLines(file.path(out, paste0(tag, ".progress")))[1]
    if (rcs[[tag]] != 0L || progress != "done") {
      crashed <- TRUE
      at <- as.integer(progress)
      cat(sprintf("the %s build's process failed (status %s) at input %s: %s\n  %s\n", tag,
                  rcs[[tag]], at, inputs[[at]]$origin,
                  if (!is.null(inputs[[at]]$bytes)) raw_hex(inputs[[at]]$bytes) else inputs[[at]]$expr))
      cat(tail(readLines(file.path(out, paste0(tag, ".log"))), 20), sep = "\n")
    }
  }
  crashed
}
