# The package under R's gctorture: a garbage collection at (nearly) every
# allocation, so that an R object the native code holds without protecting
# it is collected and reused, and shows as a crash or a wrong value.
#
#   R_LIBS=LIB Rscript tools/gctorture.R [step=400] [files=REGEX] [cases=TRUE]
#
# Two parts, from the package's root (`make gctorture`):
# 1. Cases: small inputs of each route (decode to vectors, data frames,
#    columns, dates, integer64, tags, maps, sequences, faults; encode of
#    vectors, frames, classes; notation both ways; a stream read), each call
#    run once plainly and once under gctorture(TRUE); both must give the
#    same value, or the same error (class, message, fields).
# 2. Test files: the testthat files whose names match `files` (default: the
#    decode, stream, encode-vectors and integer64 tests) under
#    gctorture2(step), a collection every `step` allocations, armed again at
#    the start of each test. The step trades time for reach: 400 takes about
#    eight minutes for both parts on a busy 8-core machine.
# Prints "gctorture: clean" at the end, or what failed (exit status 1).

args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(name, default) {
  hit <- grep(paste0("^", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[length(hit)]) else default
}
step <- as.integer(arg_value("step", "400"))
files <- arg_value("files", "^test-(decode-.*|stream|encode-vectors|integer64)\\.R$")
run_cases <- as.logical(arg_value("cases", "TRUE"))
suppressPackageStartupMessages(library(vexlin))
h <- function(s) {
  s <- gsub("[^0-9a-fA-F]", "", s)
  if (!nzchar(s)) return(raw(0))
  as.raw(strtoi(substring(s, seq(1L, nchar(s), 2L), seq(2L, nchar(s), 2L)), 16L))
}
problems <- character(0)

# ---------------------------------------------------------------------------
# 1. Cases under full torture.

seq_file <- tempfile(fileext = ".cbors")
writeBin(h(paste(rep("a3 62 69 64 01 61 76 fb 3f f8 00 00 00 00 00 00 61 73 d9 03 ec 6a 32 30 32 30 2d 30 31 2d 30 32", 5),
                 collapse = " ")), seq_file)
records <- "83 a3 61 61 01 61 62 f9 3e 00 61 63 63 78 79 7a a3 61 61 02 61 62 f6 61 63 f6 a3 61 61 18 64 61 62 fb 40 09 21 fb 54 44 2d 18 61 63 60"
cases <- c(
  dec_ints = sprintf('cbor_decode(h("%s"))', "8a 00 01 02 03 17 18 18 18 ff 19 01 00 20 38 63"),
  dec_doubles = 'cbor_decode(h("84 fb 3f f8 00 00 00 00 00 00 fa 3f c0 00 00 f9 3c 00 f6"))',
  dec_mixed = 'cbor_decode(h("85 01 fb 3f f8 00 00 00 00 00 00 63 61 62 63 f5 f6"))',
  dec_text = 'cbor_decode(h("83 63 61 62 63 62 c3 a9 7f 61 61 61 62 ff"))',
  dec_bytes = 'cbor_decode(h("82 43 01 02 03 5f 41 01 41 02 ff"))',
  dec_records = sprintf('cbor_decode(h("%s"))', records),
  dec_records_lists = sprintf('cbor_decode(h("%s"), simplify = FALSE)', records),
  dec_records_cols = sprintf('cbor_decode(h("%s"), data_frames = c("rows", "columns"))', records),
  dec_columns = 'cbor_decode(h("a2 61 61 83 01 02 03 61 62 83 63 78 79 7a 60 f6"), data_frames = "columns")',
  dec_dates = 'cbor_decode(h("83 d9 03 ec 6a 32 30 32 30 2d 30 31 2d 30 32 d8 64 19 01 00 c1 1a 51 4b 67 b0"))',
  dec_date_rows = 'cbor_decode(h("82 a2 61 64 d9 03 ec 6a 32 30 32 30 2d 30 31 2d 30 32 61 74 c1 01 a2 61 64 d8 64 00 61 74 c0 74 32 30 31 33 2d 30 33 2d 32 31 54 32 30 3a 30 34 3a 30 30 5a"))',
  dec_i64 = 'cbor_decode(h("83 1b 00 00 00 01 00 00 00 00 3b 7f ff ff ff ff ff ff ff 01"), big_integers = "integer64")',
  dec_bignum = 'cbor_decode(h("82 c2 49 01 00 00 00 00 00 00 00 00 c3 49 01 00 00 00 00 00 00 00 00"))',
  dec_bigdouble = 'cbor_decode(h("82 1b ff ff ff ff ff ff ff ff 3b ff ff ff ff ff ff ff ff"), big_integers = "double")',
  dec_maps = 'cbor_decode(h("a3 01 02 61 61 f5 82 01 02 a0"), map_keys = "cbor_map")',
  dec_stringify = 'cbor_decode(h("a2 01 02 f5 f6"), map_keys = "stringify")',
  dec_tags = 'cbor_decode(h("84 d8 20 63 61 62 63 c6 01 d9 01 00 80 d8 25 50 12 3e 45 67 e8 9b 12 d3 a4 56 42 66 14 17 40 00"), extended_tags = TRUE)',
  dec_rawtags = 'cbor_decode(h("82 c6 01 d9 ff ff 02"), raw_tags = TRUE)',
  dec_typed = 'cbor_decode(h("82 d8 45 44 00 01 00 02 d8 56 50 00 00 00 00 00 00 f0 3f 00 00 00 00 00 00 00 40"))',
  dec_handler = 'cbor_decode(h("82 c6 01 c7 02"), handlers = list("6" = function(value, tag) value + 1, "7" = function(value, tag) list(tag, value)))',
  dec_nested = 'cbor_decode(h("a2 61 61 a1 61 62 82 01 a1 61 63 80 61 64 9f 01 02 ff"))',
  dec_seq = 'cbor_decode_seq(h("01 a1 61 61 02 63 61 62 63"))',
  dec_prefix = 'cbor_decode_prefix(h("01 02 03"), all = TRUE)',
  fault_eof = 'cbor_decode(h("83 01 02"))',
  fault_utf8 = 'cbor_decode(h("82 61 61 62 c3 28"))',
  fault_dup = 'cbor_decode(h("a2 61 61 01 61 61 02"))',
  fault_date = 'cbor_decode(h("d9 03 ec 6a 32 30 32 30 2d 30 32 2d 33 30"))',
  fault_canon = 'cbor_decode(h("a2 61 62 01 61 61 02"), canonical = TRUE)',
  fault_depth = 'cbor_decode(h("81 81 81 81 81 01"), max_depth = 3)',
  fault_late = sprintf('cbor_decode(h("%s ff"))', records),
  fault_handler = 'cbor_decode(h("c6 01"), handlers = list("6" = function(value, tag) stop("refused")))',
  validate = sprintf('cbor_validate(h("%s"))', records),
  diagnose = sprintf('cbor_diagnose(h("%s 82 f9 7e 00 fb 3f b9 99 99 99 99 99 9a"), sequence = TRUE)', records),
  annotate = sprintf('cbor_annotate(h("%s"))', records),
  parse_diag = 'cbor_parse_diag("[1, 1.5, \\"a\\", h\'0102\', {\\"k\\": [_ true, null]}, 1(0), -18446744073709551616]")',
  enc_doubles = 'cbor_encode(c(1.5, NA, NaN, -0, Inf, 1e300, 65504, 0.1))',
  enc_ints = 'cbor_encode(c(0L, 23L, 24L, NA, -1L, 100000L, .Machine$integer.max))',
  enc_text = 'cbor_encode(c("a", NA, "\\u00e9t\\u00e9", ""), string_refs = TRUE)',
  enc_list = 'cbor_encode(list(a = 1, b = list(c = "x", d = NULL), e = TRUE))',
  enc_frame = 'cbor_encode(data.frame(a = 1:3, b = c(1.5, NA, 3), c = c("x", NA, "z"), d = c(TRUE, FALSE, NA), e = as.Date(c("2020-01-01", NA, "1970-01-01"))))',
  enc_frame_cols = 'cbor_encode(data.frame(a = 1:3, b = c("x", "y", "z")), dataframe = "columns", typed_arrays = TRUE)',
  enc_classes = 'cbor_encode(list(factor(c("u", "v")), as.POSIXct(1.5, origin = "1970-01-01", tz = "UTC"), matrix(1:4, 2), cbor_tag(1000, 1), cbor_simple(16)))',
  enc_map = 'cbor_encode(cbor_map(list(1L, "a", 2.5), list(1, 2, 3)), deterministic = "dcbor")',
  enc_i64 = 'cbor_encode(structure(c(0, 1, 2^-1074), class = "integer64"))',
  enc_seq = 'cbor_encode(list(1, "a", list(2)), sequence = TRUE)',
  stream_in = sprintf('cbor_stream_in("%s", pagesize = 2, verbose = FALSE)', seq_file),
  stream_pages = sprintf('{ n <- 0; cbor_stream_in("%s", handler = function(p) n <<- n + NROW(p), pagesize = 2, verbose = FALSE); n }', seq_file),
  read_seq = sprintf('read_cbor("%s", sequence = TRUE)', seq_file)
)

outcome <- function(expr) {
  tryCatch(list(value = eval(expr, globalenv())),
           error = function(e) list(class = class(e), message = conditionMessage(e),
                                    fields = unclass(e)[setdiff(names(unclass(e)), c("message", "call"))]))
}
same <- function(a, b) {
  identical(serialize(a, NULL, xdr = FALSE), serialize(b, NULL, xdr = FALSE))
}

if (run_cases) {
  t0 <- Sys.time()
  for (nm in names(cases)) {
    expr <- parse(text = cases[[nm]])[[1L]]
    plain <- outcome(expr)
    gctorture(TRUE)
    tortured <- outcome(expr)
    gctorture(FALSE)
    if (!same(plain, tortured)) {
      problems <- c(problems, sprintf("case %s gives another result under gctorture: %s", nm, cases[[nm]]))
    }
  }
  cat(sprintf("%d cases under gctorture(TRUE) in %.0f s: %s\n", length(cases),
              as.numeric(Sys.time() - t0, units = "secs"),
              if (length(problems)) paste(length(problems), "differ") else "all identical"))
}

# ---------------------------------------------------------------------------
# 2. Test files under gctorture2(step).

test_files <- list.files("tests/testthat", pattern = files)
if (length(test_files) && step > 0L) {
  suppressPackageStartupMessages(library(testthat))
  # Arms the torture at the start of each test (a test may end it itself).
  ArmReporter <- R6::R6Class("ArmReporter", inherit = testthat::Reporter, public = list(
    step = NULL,
    initialize = function(step) {
      super$initialize()
      self$step <- step
    },
    start_test = function(context, test) gctorture2(self$step),
    end_test = function(context, test) gctorture2(0)))
  for (f in test_files) {
    t0 <- Sys.time()
    res <- local({
      on.exit(gctorture2(0))
      testthat::test_file(file.path("tests/testthat", f), package = "vexlin",
                          load_package = "installed", reporter = ArmReporter$new(step),
                          stop_on_failure = FALSE)
    })
    df <- as.data.frame(res)
    failed <- sum(df$failed) + sum(df$error)
    cat(sprintf("%s under gctorture2(step = %d): %d passed, %d failed, %.0f s\n", f, step, sum(df$passed),
                failed, as.numeric(Sys.time() - t0, units = "secs")))
    if (failed) {
      bad <- df[df$failed > 0 | df$error, "test"]
      problems <- c(problems, sprintf("%s: %s", f, paste(bad, collapse = "; ")))
    }
  }
}

unlink(seq_file)
if (length(problems)) {
  cat("gctorture: NOT clean\n", paste0("  ", problems, "\n"), sep = "")
  quit(save = "no", status = 1L)
}
cat("gctorture: clean\n")
