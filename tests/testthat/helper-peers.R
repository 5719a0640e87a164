# Python's cbor2 (Debian python3-cbor2) as a peer that writes bytes vexlin
# must read and reads bytes vexlin writes; skip_without_peer("cbor2") in
# helper-interop.R tells whether it is there.

# Runs Python lines with cbor2 imported and returns what they print.
py_cbor2 <- function(...) {
  script <- tempfile(fileext = ".py")
  on.exit(unlink(script))
  writeLines(c("import cbor2, sys, decimal, fractions, uuid", ...), script)
  # without the sanitizer runtimes that `make sanitize` preloads into R
  out <- suppressWarnings(system2("/usr/bin/python3", script, stdout = TRUE, stderr = TRUE,
                                  env = "LD_PRELOAD="))
  if (!is.null(attr(out, "status"))) stop(paste(out, collapse = "\n"))
  out
}

# The bytes that cbor2 writes for a Python expression, with dumps() keywords.
py_dumps <- function(expr, ...) {
  kw <- list(...)
  args <- if (length(kw)) paste0(", ", paste0(names(kw), "=", unlist(kw), collapse = ", ")) else ""
  h(py_cbor2(sprintf("print(cbor2.dumps(%s%s).hex())", expr, args)))
}
