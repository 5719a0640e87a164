# Python's cbor2 (Debian python3-cbor2) as an independent peer: it writes
# bytes that vexlin must read, and reads bytes that vexlin writes.

cbor2_available <- function() {
  file.exists("/usr/bin/python3") &&
    identical(suppressWarnings(system2("/usr/bin/python3", c("-c", shQuote("import cbor2")),
                                       stdout = FALSE, stderr = FALSE)), 0L)
}

skip_without_cbor2 <- function() {
  if (!cbor2_available()) skip("Python's cbor2 (python3-cbor2) is not installed")
}

# Runs Python lines with cbor2 imported and returns what they print.
py_cbor2 <- function(...) {
  script <- tempfile(fileext = ".py")
  on.exit(unlink(script))
  writeLines(c("import cbor2, sys, decimal, fractions, uuid", ...), script)
  out <- suppressWarnings(system2("/usr/bin/python3", script, stdout = TRUE, stderr = TRUE))
  if (!is.null(attr(out, "status"))) stop(paste(out, collapse = "\n"))
  out
}

# The bytes that cbor2 writes for a Python expression, with dumps() keywords.
py_dumps <- function(expr, ...) {
  kw <- list(...)
  args <- if (length(kw)) paste0(", ", paste0(names(kw), "=", unlist(kw), collapse = ", ")) else ""
  h(py_cbor2(sprintf("print(cbor2.dumps(%s%s).hex())", expr, args)))
}
