# The nine routines of the library's core interface, called through their
# registered symbols with exactly the shapes the package's R code relies on:
# the registration table, argument refusals in their order, results, and the
# behaviours that the wider `_ext` routines must not change for them.

core <- function(name) getNativeSymbolInfo(name, "vexlin")
# The core option vectors: the first slots of each family.
core_dec_opts <- function(...) dec_opts(...)[seq_along(vexlin:::decode_core_slots)]
core_enc_opts <- function(...) enc_opts(...)[seq_along(vexlin:::encode_core_slots)]
core_text_opts <- function(...) text_opts(...)[seq_along(vexlin:::text_core_slots)]
core_dec <- function(x, options = core_dec_opts(), limits = c(Inf, Inf), handlers = NULL,
                     call = quote(test_call())) {
  .Call(vexlin:::vexlin_decode, x, options, limits, call, handlers)
}
core_enc <- function(x, options = core_enc_opts(), env = globalenv()) {
  .Call(vexlin:::vexlin_encode, x, options, quote(test_call()), env)
}

test_that("the nine routines come first, in their order, with their argument counts", {
  calls <- getDLLRegisteredRoutines("vexlin")$.Call
  first <- head(calls, 9)
  expect_identical(unname(vapply(first, `[[`, "", "name")),
                   c("vexlin_build_info", "vexlin_status_names", "vexlin_check",
                     "vexlin_decode", "vexlin_encode", "vexlin_half_roundtrip",
                     "vexlin_diagnose", "vexlin_annotate", "vexlin_format_roundtrip"))
  expect_identical(unname(vapply(first, `[[`, 0L, "numParameters")),
                   c(0L, 0L, 6L, 5L, 4L, 0L, 3L, 3L, 1L))
  # symbols are forced: a name string finds nothing
  expect_error(.Call("vexlin_build_info"))
  expect_error(.Call("vexlin_decode", h("01"), core_dec_opts(), c(Inf, Inf), NULL, NULL))
})

test_that("the status vocabulary and the build facts", {
  s <- .Call(vexlin:::vexlin_status_names)
  expect_length(s, 52)
  expect_identical(s[c(1, 35, 36, 52)], c("CborUnknownError", "CborErrorInternalError",
                                          "VX_ERR_DEPTH_LIMIT", "VX_ERR_CELL_LIMIT"))
  expect_false("CborNoError" %in% s)
  expect_identical(cbor_status_names(), s)
  info <- .Call(vexlin:::vexlin_build_info)
  expect_identical(info, list(tinycbor_version = "7.0.0", max_depth_cap = 1023L,
                              smoke_ok = TRUE))
  expect_identical(.Call(vexlin:::vexlin_half_roundtrip), 0L)
  expect_identical(.Call(vexlin:::vexlin_format_roundtrip, c(0.1, -0, 5e-324, Inf, NaN)),
                   rep(TRUE, 5))
  expect_error(.Call(vexlin:::vexlin_format_roundtrip, "a"))
})

test_that("vexlin_check takes six arguments and reads its flags as TRUE or not", {
  f <- vexlin:::vexlin_check
  chk6 <- function(x, sequence = FALSE, canonical = FALSE, allow_duplicates = FALSE,
                   max_depth = 1023L, max_items = Inf) {
    .Call(f, x, sequence, canonical, allow_duplicates, max_depth, max_items)
  }
  lim <- "vexlin_check: limits must be validated in R"
  # x is tested before anything else
  expect_error(chk6("01", max_depth = 0L, max_items = NaN), "vexlin_check: x must be a raw vector",
               fixed = TRUE)
  for (d in list(0L, 1024L, NA_integer_)) expect_error(chk6(h("01"), max_depth = d), lim, fixed = TRUE)
  for (n in list(NaN, NA_real_, 0.5)) expect_error(chk6(h("01"), max_items = n), lim, fixed = TRUE)
  expect_null(chk6(h("01"), max_depth = 1L, max_items = Inf))
  expect_null(chk6(h("01"), max_depth = 1023L, max_items = 1))
  expect_identical(chk6(h("01 02"), sequence = NA)$status, "CborErrorGarbageAtEnd")
  expect_null(chk6(h("01 02"), sequence = TRUE))
  # canonical is a flag: any TRUE value asks for the core rules
  for (flag in list(TRUE, 2L, 4)) {
    expect_identical(chk6(h("18 01"), canonical = flag)$status, "CborErrorOverlongEncoding")
  }
  expect_null(chk6(h("18 01"), canonical = NA))
  f1 <- chk6(h("a2 01 00 01 01"))
  expect_s3_class(f1, "vx_fault")
  expect_identical(unclass(f1)[c("status", "offset", "limit", "limit_value")],
                   list(status = "VX_ERR_DUPLICATE_KEY", offset = 3, limit = NA_character_,
                        limit_value = NA_real_))
  expect_identical(chk6(h("81 81 01"), max_depth = 1L)[c("status", "limit", "limit_value")],
                   list(status = "VX_ERR_DEPTH_LIMIT", limit = "max_depth", limit_value = 1))
  expect_error(.Call(f, h("01"), FALSE, FALSE, FALSE, 1L, 1, FALSE))
})

test_that("vexlin_decode takes nine options and two limits, refused in its order", {
  arg <- "vexlin_decode: arguments must be validated in R"
  lim <- "vexlin_decode: limits must be validated in R"
  opts <- core_dec_opts()
  expect_identical(length(opts), 9L)
  bad_args <- list(
    list("01", opts, c(Inf, Inf), NULL),
    list(h("01"), opts[-1], c(Inf, Inf), NULL),
    list(h("01"), dec_opts(), c(Inf, Inf), NULL),                # the wider vector
    list(h("01"), as.double(opts), c(Inf, Inf), NULL),
    list(h("01"), opts, c(Inf, Inf, Inf), NULL),
    list(h("01"), opts, c(1L, 1L), NULL),
    list(h("01"), opts, c(Inf, Inf), list(c(1, 2), list(identity), emptyenv())),
    list(h("01"), opts, c(Inf, Inf), list(1, list(identity), list())),
    list(h("01"), core_dec_opts(mode = 4L), c(Inf, Inf), NULL),
    # arguments are tested before limits
    list(h("01"), core_dec_opts(mode = 4L, max_depth = 0L), c(NaN, 0), NULL)
  )
  for (a in bad_args) {
    expect_error(core_dec(a[[1]], a[[2]], a[[3]], a[[4]]), arg, fixed = TRUE)
  }
  bad_limits <- list(list(core_dec_opts(max_depth = 0L), c(Inf, Inf)),
                     list(core_dec_opts(max_depth = 1024L), c(Inf, Inf)),
                     list(opts, c(NaN, Inf)), list(opts, c(Inf, NaN)), list(opts, c(0.5, Inf)),
                     list(opts, c(Inf, 0.5)), list(opts, c(Inf, 0)))
  for (a in bad_limits) expect_error(core_dec(h("01"), a[[1]], a[[2]]), lim, fixed = TRUE)
  expect_identical(core_dec(h("01"), core_dec_opts(max_depth = 1023L), c(Inf, 1)),
                   list(NULL, 1L, 1, NULL))
  # the worked example
  expect_identical(core_dec(h("a2 61 61 01 61 62 82 02 03")),
                   list(NULL, list(a = 1L, b = 2:3), 9, NULL))
})

test_that("vexlin_decode's four modes and their edge cases", {
  m <- function(x, mode) core_dec(x, core_dec_opts(mode = mode))
  for (mode in c(0L, 2L)) expect_identical(m(raw(0), mode)[[1]]$status, "CborErrorUnexpectedEOF")
  expect_identical(m(raw(0), 1L)[2:4], list(list(), 0, NULL))
  expect_identical(m(raw(0), 3L), list(NULL, list(), 0, NULL))
  expect_identical(m(h("01 02"), 0L)[[1]]$status, "CborErrorGarbageAtEnd")
  expect_identical(m(h("01 02"), 2L), list(NULL, 1L, 1, NULL))
  expect_identical(m(h("01 02 82 01"), 3L), list(NULL, list(1L, 2L), 2, NULL))
  expect_identical(m(h("01 02 ff"), 3L), list(NULL, list(1L, 2L), 2, NULL))
  expect_identical(m(h("ff"), 3L)[[1]]$status, "CborErrorUnexpectedBreak")
  expect_identical(m(h("82 01"), 3L), list(NULL, list(), 0, NULL))
  nul <- m(h("01 62 61 00"), 3L)
  expect_identical(list(nul[[1]]$status, nul[[2]], nul[[3]], nul[[4]]),
                   list("VX_ERR_NUL_IN_TEXT", list(1L), 1, NULL))
  # the handler's own error, reached through vx_run_handler() from the
  # environment the handlers list gives
  boom <- list(1, list(function(value, tag) stop("boom")), asNamespace("vexlin"))
  res <- core_dec(h("c1 01"), core_dec_opts(mode = 3L), handlers = boom)
  expect_identical(res[1:3], list(NULL, list(), 0))
  expect_s3_class(res[[4]], "error")
  expect_match(conditionMessage(res[[4]]), "boom", fixed = TRUE)
})

test_that("vexlin_decode's item limit per recovered item, and handlers beyond 2^53", {
  # recovering restarts the count at each item; a sequence counts them all
  twice <- h("82 01 02 82 01 02")
  expect_identical(core_dec(twice, core_dec_opts(mode = 3L), limits = c(3, Inf)),
                   list(NULL, list(1:2, 1:2), 6, NULL))
  f <- core_dec(twice, core_dec_opts(mode = 1L), limits = c(3, Inf))[[1]]
  expect_identical(unclass(f)[c("status", "offset", "limit", "limit_value")],
                   list(status = "VX_ERR_ITEM_LIMIT", offset = 3, limit = "max_items",
                        limit_value = 3))
  # a handler registered for a tag number beyond 2^53 is never reached; one
  # for 2^53 itself is
  handled <- function(tag) list(tag, list(function(value, tag) "handled"), asNamespace("vexlin"))
  expect_identical(core_dec(h("db 00 20 00 00 00 00 00 00 01"), handlers = handled(2^53))[[2]],
                   "handled")
  res <- tryCatch(core_dec(h("db 00 20 00 00 00 00 00 02 01"), handlers = handled(2^53 + 2)),
                  cbor_error = function(e) e)
  expect_identical(list(res$status, res$offset, res$detail),
                   list("VX_ERR_TAG_TOO_LARGE", 0, "tag number beyond 2^53"))
})

test_that("vexlin_decode's options mean what they say, whatever R's options say", {
  # the extension tags are not read, whatever the option says
  old <- options(vexlin.extended_tags = TRUE)
  on.exit(options(old))
  uuid <- h("d8 25 50 91 91 08 f7 52 d1 43 20 9b ac f8 47 db 41 48 a8")
  expect_s3_class(core_dec(uuid)[[2]], "cbor_tag")
  expect_s3_class(core_dec(h("c4 82 21 19 6a b3"))[[2]], "cbor_tag")
  options(old)
  # choices outside their codes act as the first one
  big <- h("1b 00 20 00 00 00 00 00 01")
  for (code in c(0L, 3L, -1L, NA)) {
    expect_s3_class(core_dec(big, core_dec_opts(big_integers = code))[[2]], "cbor_bigint")
  }
  expect_identical(core_dec(big, core_dec_opts(big_integers = 1L))[[2]], 2^53)
  expect_identical(core_dec(h("a1 01 02"), core_dec_opts(map_keys = 7L))[[2]],
                   cbor_map(list(1L), list(2L)))
  # canonical: any nonzero value asks for the core rules
  expect_identical(core_dec(h("18 01"), core_dec_opts(canonical = 3L))[[1]]$status,
                   "CborErrorOverlongEncoding")
  # the cell limit is a hard limit
  two <- h("82 a2 61 61 01 61 62 02 a1 61 63 03")
  res <- tryCatch(core_dec(two, limits = c(Inf, 5)), cbor_error = function(e) e)
  expect_identical(list(res$status, res$offset, res$limit, res$limit_value),
                   list("VX_ERR_CELL_LIMIT", 0, "max_cells", 5))
  expect_identical(dim(core_dec(two, limits = c(Inf, 6))[[2]]), c(2L, 3L))
  # +Inf keeps tables within the automatic budget: records that each bring a
  # key of their own stay records rather than a table of rows x keys cells
  sparse <- cbor_encode(lapply(seq_len(300), function(i) setNames(list(i), paste0("k", i))))
  expect_false(is.data.frame(core_dec(sparse)[[2]]))
  expect_length(core_dec(sparse)[[2]], 300)
  expect_true(is.data.frame(core_dec(sparse, limits = c(Inf, 1e6))[[2]]))
})

test_that("vexlin_encode takes five options and an environment", {
  arg <- "vexlin_encode: arguments must be validated in R"
  lim <- "vexlin_encode: limits must be validated in R"
  expect_identical(length(core_enc_opts()), 5L)
  expect_error(core_enc(1L, enc_opts()), arg, fixed = TRUE)
  expect_error(core_enc(1L, core_enc_opts()[-1]), arg, fixed = TRUE)
  expect_error(core_enc(1L, as.double(core_enc_opts())), arg, fixed = TRUE)
  # env is tested before max_depth
  expect_error(core_enc(1L, core_enc_opts(max_depth = 0L), env = list()), arg, fixed = TRUE)
  for (d in c(0L, 1024L, NA)) expect_error(core_enc(1L, core_enc_opts(max_depth = d)), lim, fixed = TRUE)
  expect_identical(core_enc(list(a = 1L, b = 2:3)), h("a2 61 61 01 61 62 82 02 03"))
  expect_identical(core_enc(list(1L, "a"), core_enc_opts(sequence = 1L, self_describe = 1L)),
                   h("d9 d9 f7 01 d9 d9 f7 61 61"))
  expect_identical(core_enc(list(), core_enc_opts(sequence = 1L)), raw(0))
})

test_that("cbor_tag content: forced unboxing and content rules by tag number only", {
  boxed <- function(x) core_enc(x, core_enc_opts(unbox_scalars = 0L))
  cases <- list(
    list(cbor_tag(1, 1.5), "c1 f9 3e 00"),                       # forcing tag
    list(cbor_tag(42, 7L), "d8 2a 81 07"),                       # no rule
    list(cbor_tag(4, 1L), "c4 81 01"),                           # array, no forcing
    list(cbor_tag(4, list(-2L, 27315L)), "c4 82 81 21 81 19 6a b3"),
    list(cbor_tag(5, list(-1L, 3L)), "c5 82 81 20 81 03"),
    list(cbor_tag(30, list(1L, 3L)), "d8 1e 82 81 01 81 03"),    # any content
    list(cbor_tag(30, "a"), "d8 1e 81 61 61"),
    list(cbor_tag(2, as.raw(c(0, 0, 1))), "01"),
    list(cbor_tag(100, 5L), "d8 64 05")
  )
  for (cs in cases) expect_identical(boxed(cs[[1]]), h(cs[[2]]), info = cs[[2]])
  for (bad in list(cbor_tag(1, c(1, 2)), cbor_tag(4, "a"), cbor_tag(5, 1L))) {
    e <- expect_error(core_enc(bad), class = "cbor_error")
    expect_identical(e$detail, "a cbor_tag's content is not of the type its tag number requires")
  }
  # the package's own classes still write well-formed content at any setting
  for (unbox in c(TRUE, FALSE)) {
    expect_identical(cbor_encode(cbor_decimal("273.15"), unbox_scalars = unbox),
                     h("c4 82 21 19 6a b3"))
    expect_identical(cbor_encode(cbor_decimal("-1e-400"), unbox_scalars = unbox),
                     h("c4 82 39 01 8f 20"))
  }
})

test_that("an infinite Date is null, a Date beyond tag 100 is refused", {
  date <- function(d) structure(d, class = "Date")
  expect_identical(core_enc(date(c(Inf, -Inf, NaN, 0))),
                   h("84 f6 f6 f6 d9 03 ec 6a 31 39 37 30 2d 30 31 2d 30 31"))
  expect_identical(cbor_encode(date(Inf)), h("f6"))
  expect_error(cbor_encode(date(1e300)), class = "cbor_error")
})

test_that("as_cbor(x) is the one the given environment sees", {
  obj <- structure(list(1), class = "contract_thing")
  mine <- new.env(parent = baseenv())
  mine$as_cbor <- function(x) "mine"
  expect_identical(core_enc(obj, env = mine), h("64 6d 69 6e 65"))
  expect_error(core_enc(obj, env = new.env(parent = baseenv())), "as_cbor")
  # cbor_encode() sees the generic and the caller's own methods, on its
  # default path and with options, attached or not
  local_method <- function(...) {
    as_cbor.contract_thing <- function(x, ...) "local"
    vexlin::cbor_encode(obj, ...)
  }
  expect_identical(local_method(), h("65 6c 6f 63 61 6c"))
  expect_identical(local_method(unbox_scalars = TRUE), h("65 6c 6f 63 61 6c"))
  script <- paste(
    'obj <- structure(list(1), class = "contract_thing")',
    'as_cbor.contract_thing <- function(x, ...) "global"',
    'f <- function() { as_cbor.contract_thing <- function(x, ...) "local"; vexlin::cbor_encode(obj) }',
    'bytes <- vexlin::cbor_encode(obj)',
    'cat(isNamespaceLoaded("vexlin"), "package:vexlin" %in% search(),',
    '    vexlin::cbor_diagnose(bytes),',
    '    vexlin::cbor_diagnose(vexlin::cbor_encode(obj, sort_keys = FALSE)),',
    '    vexlin::cbor_diagnose(f()), sep = "|")', sep = "\n")
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(script)), stdout = TRUE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  expect_identical(out, 'TRUE|FALSE|"global"|"global"|"local"')
})

test_that("vexlin_diagnose and vexlin_annotate take four options", {
  for (name in c("vexlin_diagnose", "vexlin_annotate")) {
    f <- getFromNamespace(name, "vexlin")
    arg <- paste0(name, ": arguments must be validated in R")
    lim <- paste0(name, ": limits must be validated in R")
    expect_error(.Call(f, h("01"), text_opts(), 1), arg, fixed = TRUE)   # the wider vector
    expect_error(.Call(f, h("01"), c(core_text_opts(), 0L), 1), arg, fixed = TRUE)
    expect_error(.Call(f, "01", core_text_opts(), 1), arg, fixed = TRUE)
    expect_error(.Call(f, h("01"), core_text_opts(max_depth = 0L), 1), lim, fixed = TRUE)
    for (n in list(NaN, 0.5)) expect_error(.Call(f, h("01"), core_text_opts(), n), lim, fixed = TRUE)
    # any nonzero flag, NA included, is on
    expect_null(.Call(f, h("01 02"), core_text_opts(sequence = NA), Inf)[[1]])
    res <- .Call(f, h("a2 01 00 01 01"), core_text_opts(), Inf)
    expect_identical(list(res[[1]]$status, res[[2]]), list("VX_ERR_DUPLICATE_KEY", NULL))
  }
  diag <- function(hex) .Call(vexlin:::vexlin_diagnose, h(hex), core_text_opts(), Inf)[[2]]
  cases <- c("9f ff" = "[_ ]", "bf ff" = "{_ }", "5f ff" = "(_ )", "7f ff" = "(_ )",
             "7f 61 61 61 62 ff" = '(_ "a", "b")', "9f 01 9f ff ff" = "[_ 1, [_ ]]",
             "a2 61 61 01 61 62 82 02 03" = '{"a": 1, "b": [2, 3]}')
  for (hex in names(cases)) expect_identical(diag(hex), cases[[hex]], info = hex)
  expect_identical(.Call(vexlin:::vexlin_annotate, h("81 01"), core_text_opts(), Inf)[[2]],
                   list(offset = c(0, 1), hex = c("81", "  01"),
                        desc = c("array(1)", "unsigned(1)")))
  # the notation reads back: (_ ) as the empty indefinite byte string
  expect_identical(cbor_parse_diag("(_ )"), h("5f ff"))
  expect_identical(cbor_parse_diag("[''_, \"\"_, (_ )]"), h("83 5f ff 7f ff 5f ff"))
})

test_that("the R functions reach the core routines with the core options only", {
  d <- function(extended_tags = FALSE, ...) {
    vexlin:::decode_opts_dots("single", NULL, extended_tags = extended_tags, ...)$core
  }
  expect_true(d())
  expect_true(d(canonical = TRUE, max_cells = 10, big_integers = "double", simplify = FALSE))
  for (wider in list(list(canonical = "cde"), list(big_integers = "integer64"),
                     list(data_frames = "columns"), list(extended_tags = TRUE),
                     list(max_cells = Inf))) {
    expect_false(do.call(d, wider), info = names(wider))
  }
  e <- function(x = NULL, sequence = FALSE, ...) {
    opts <- vexlin:::encode_opts_dots(sequence, NULL, ...)
    vexlin:::core_encode(vexlin:::encode_slots(opts, x, NULL))
  }
  expect_true(e())
  expect_true(e(typed_arrays = TRUE, unbox_scalars = FALSE, self_describe = TRUE))
  for (wider in list(list(sort_keys = FALSE), list(dataframe = "columns"),
                     list(matrix = "rowmajor"), list(deterministic = "cde"),
                     list(string_refs = TRUE), list(x = data.frame(a = 1), sequence = TRUE))) {
    expect_false(do.call(e, wider), info = names(wider)[1])
  }
  expect_true(vexlin:::core_text(1L, FALSE, .Machine$integer.max))
  expect_false(vexlin:::core_text(3L, FALSE, .Machine$integer.max))
  expect_false(vexlin:::core_text(0L, TRUE, .Machine$integer.max))
  expect_false(vexlin:::core_text(0L, FALSE, 100L))
})
