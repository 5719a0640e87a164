// libFuzzer driver for the package's R-facing routines. It embeds R, loads
// vexlin from the library named by VEXLIN_FUZZ_LIB (built by `make fuzz-all`
// with clang's coverage and sanitizer flags), sources the invariants in
// VEXLIN_FUZZ_SCRIPT (tests/testthat/helper-fuzz.R) and hands every input, as
// a raw vector, to the R function named by VEXLIN_FUZZ_TARGET. That function returns NULL when all is well and a
// string naming the broken invariant otherwise; the driver then prints it and
// traps, so libFuzzer keeps the input as a crash.

#include <stddef.h>
#include <stdint.h>

#define CSTACK_DEFNS   // R_CStackLimit
#include <Rembedded.h>
#include <Rinterface.h>
#include <Rinternals.h>
#include <R_ext/Parse.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static SEXP fz_target;   // the R function, preserved for the whole run

static void fz_die(const char *what)
{
    fprintf(stderr, "fuzz_r: %s\n", what);
    exit(2);
}

// Evaluates expr at top level; false if R signalled an error.
static bool fz_eval(SEXP expr, SEXP *out)
{
    int failed = 0;
    SEXP res = R_tryEval(expr, R_GlobalEnv, &failed);
    if (out)
        *out = failed ? R_NilValue : res;
    return !failed;
}

static bool fz_eval_text(const char *text)
{
    ParseStatus status;
    SEXP src = PROTECT(Rf_mkString(text));
    SEXP exprs = PROTECT(R_ParseVector(src, -1, &status, R_NilValue));
    bool ok = status == PARSE_OK;
    for (R_xlen_t i = 0; ok && i < XLENGTH(exprs); ++i)
        ok = fz_eval(VECTOR_ELT(exprs, i), NULL);
    UNPROTECT(2);
    return ok;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
    const char *lib = getenv("VEXLIN_FUZZ_LIB");
    const char *target = getenv("VEXLIN_FUZZ_TARGET");
    const char *script = getenv("VEXLIN_FUZZ_SCRIPT");
    if (!lib || !target || !script || !getenv("R_HOME"))
        fz_die("set R_HOME, VEXLIN_FUZZ_LIB, VEXLIN_FUZZ_SCRIPT and VEXLIN_FUZZ_TARGET (make fuzz-r does)");
    char r_name[] = "R";
    char vanilla[] = "--vanilla";
    char quiet[] = "--slave";
    char *r_argv[] = {r_name, vanilla, quiet};
    R_SignalHandlers = 0;   // leave SIGSEGV and friends to the sanitizers
    Rf_initEmbeddedR(3, r_argv);
    R_CStackLimit = (uintptr_t)-1;

    char buf[4096];
    snprintf(buf, sizeof buf,
             "suppressPackageStartupMessages(library(vexlin, lib.loc = '%s')); source('%s')", lib, script);
    if (!fz_eval_text(buf))
        fz_die("could not load vexlin or the targets script");
    SEXP fn = Rf_findVar(Rf_install(target), R_GlobalEnv);
    if (TYPEOF(fn) != CLOSXP)
        fz_die("VEXLIN_FUZZ_TARGET names no function of the targets script");
    fz_target = fn;
    R_PreserveObject(fz_target);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SEXP x = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t)size));
    if (size)
        memcpy(RAW(x), data, size);
    SEXP call = PROTECT(Rf_lang2(fz_target, x));
    SEXP res;
    if (!fz_eval(call, &res))
        res = Rf_mkString("the target function itself failed");
    if (res != R_NilValue) {
        fprintf(stderr, "fuzz_r: finding: %s\n",
                TYPEOF(res) == STRSXP && XLENGTH(res) > 0 ? CHAR(STRING_ELT(res, 0)) : "(not a string)");
        __builtin_trap();
    }
    UNPROTECT(2);
    return 0;
}
