# Row names of data frames as a "_row" key, as jsonlite writes them: with
# `row_names = TRUE` the encoder writes a data frame's own (character) row
# names as the first column "_row", and the decoder turns such a column
# back into row names. Without it, row names are not written and the
# encoder warns once per call that they were dropped.

row_names_key <- "_row"

# `x` with the own row names of every data frame (at its top or inside plain
# lists) moved into a first column "_row".
rows_to_key <- function(x) {
  if (is.data.frame(x)) {
    rn <- attr(x, "row.names")
    if (!is.character(rn)) return(x)
    cols <- c(list(rn), unclass(x))
    attributes(cols) <- NULL
    return(structure(cols, names = c(row_names_key, names(x)),
                     row.names = .set_row_names(length(rn)), class = oldClass(x)))
  }
  if (is.list(x) && !is.object(x) && length(x)) x[] <- lapply(x, rows_to_key)
  x
}

# `x` with every data frame's "_row" column (character, complete, without
# repeats) made its row names again.
key_to_rows <- function(x) {
  if (is.data.frame(x)) {
    rn <- x[[row_names_key]]
    if (is.character(rn) && !anyNA(rn) && !anyDuplicated(rn)) {
      x[[row_names_key]] <- NULL
      attr(x, "row.names") <- rn
    }
    return(x)
  }
  if (is.list(x) && !is.object(x) && length(x)) x[] <- lapply(x, key_to_rows)
  x
}
