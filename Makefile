# Developer and CI entry points (GNU make). The R package itself builds with
# src/Makevars alone; nothing here is part of the built package.

R       ?= R
RSCRIPT ?= Rscript
CXX     ?= g++
LIB     ?= $(CURDIR)/.rlib

NATIVE_FLAGS = -std=c++14 -g -O1 -Wall -Wextra -Werror \
               -fsanitize=address,undefined -fno-sanitize-recover=undefined \
               -fno-omit-frame-pointer -Isrc
R_CPPFLAGS   = $(shell $(R) CMD config --cppflags)

CBOR_SRC   = src/cbor/parser.cpp src/cbor/validate.cpp src/cbor/errors.cpp
CODECS_SRC = src/codecs/date.cpp src/codecs/utf8.cpp src/codecs/half.cpp src/codecs/bigint.cpp

.PHONY: all deps vignette-deps dev-deps install demo test rtest native-test reader-test codec-test fuzz-deps fuzz check clean valgrind sanitize sanitize-install fuzz-all fuzz-r-install fuzz-seeds interop-deps differential gctorture

all: install

# Packages the tests and benchmarks need, installed only when missing, from
# the repositories R is configured with; a failed install stops make.
NEED = $(RSCRIPT) .ci/need.R

deps:
	$(NEED) testthat jsonlite

# What building the vignette takes.
vignette-deps: deps
	$(NEED) knitr markdown litedown

dev-deps: vignette-deps
	$(NEED) bench roxygen2

$(LIB):
	mkdir -p $(LIB)

# R's build recompiles a source only when the source itself changed, not when
# a header it includes did: objects older than any header are dropped first.
install: deps | $(LIB)
	@if [ -n "$$(find src -name '*.h' -newer $(LIB)/.vexlin-headers 2>/dev/null | head -n 1)" ] || \
	    [ ! -f $(LIB)/.vexlin-headers ]; then rm -f src/*.o src/*/*.o src/*.so; fi
	R_MAKEVARS_USER=$(CURDIR)/tools/dev.mk $(R) CMD INSTALL --no-multiarch -l $(LIB) .
	touch $(LIB)/.vexlin-headers

# Installs the package built with its vignette, so that vignette("vexlin")
# works, then runs the demo.
BUILD_DIR ?= $(CURDIR)/.build
demo: vignette-deps | $(LIB)
	rm -rf $(BUILD_DIR) && mkdir -p $(BUILD_DIR)
	cd $(BUILD_DIR) && $(R) CMD build --no-manual $(CURDIR)
	$(R) CMD INSTALL --no-multiarch -l $(LIB) $(BUILD_DIR)/vexlin_*.tar.gz
	R_LIBS=$(LIB) $(RSCRIPT) -e 'if (!nrow(vignette(package = "vexlin")$$results)) stop("the vignette was not installed", call. = FALSE)'
	R_LIBS=$(LIB) $(RSCRIPT) -e 'demo("tour", package = "vexlin", ask = FALSE)'

native-test: reader-test codec-test

native-tests/reader_test: native-tests/reader_test.cpp $(CBOR_SRC) src/cbor/cbor.h src/cbor/facts.h src/codecs/codecs.h
	$(CXX) $(NATIVE_FLAGS) -o $@ native-tests/reader_test.cpp $(CBOR_SRC)

reader-test: native-tests/reader_test
	ASAN_OPTIONS=detect_leaks=1 ./native-tests/reader_test

native-tests/codec_test: native-tests/codec_test.cpp native-tests/ralloc_shim.cpp $(CODECS_SRC) src/codecs/codecs.h src/cbor/facts.h
	$(CXX) $(NATIVE_FLAGS) $(R_CPPFLAGS) -o $@ native-tests/codec_test.cpp native-tests/ralloc_shim.cpp $(CODECS_SRC)

codec-test: native-tests/codec_test
	ASAN_OPTIONS=detect_leaks=0 ./native-tests/codec_test

# httr2 and plumber for the web tests, when missing: Debian's builds where
# apt-get is there, else from the repositories R is configured with.
.PHONY: web-deps
web-deps:
	@if ! $(RSCRIPT) -e 'quit(status = !all(vapply(c("httr2", "plumber"), requireNamespace, TRUE, quietly = TRUE)))'; then \
	  if command -v apt-get >/dev/null 2>&1; then \
	    apt-get update && apt-get install -y --no-install-recommends r-cran-httr2 r-cran-plumber; \
	  else $(NEED) httr2 plumber; fi; \
	fi

# bit64 for the integer64 tests, when missing, the same way.
.PHONY: bit64-deps
bit64-deps:
	@if ! $(RSCRIPT) -e 'quit(status = !requireNamespace("bit64", quietly = TRUE))'; then \
	  if command -v apt-get >/dev/null 2>&1; then \
	    apt-get update && apt-get install -y --no-install-recommends r-cran-bit64; \
	  else $(NEED) bit64; fi; \
	fi

# The R tests run last so that their totals close the output.
rtest: install web-deps bit64-deps
	R_LIBS=$(LIB) $(RSCRIPT) .ci/run-tests.R

test: interop-deps native-test rtest

# The independent CBOR decoders that tests/testthat/test-interop.R compares
# against, installed from Debian's packages when missing.
interop-deps:
	@/usr/bin/python3 -c 'import cbor2' 2>/dev/null || \
	  { apt-get update && apt-get install -y --no-install-recommends python3-cbor2; }
	@perl -MCBOR::XS -e 1 2>/dev/null || \
	  { apt-get update && apt-get install -y --no-install-recommends libcbor-xs-perl; }

fuzz-deps:
	@if ! echo 'int LLVMFuzzerTestOneInput(const unsigned char *d, unsigned long n) { (void) d; (void) n; return 0; }' \
	   | clang++-14 -x c++ -fsanitize=fuzzer,address -o /tmp/vexlin-fuzz-probe - >/dev/null 2>&1; then \
	   apt-get update && apt-get install -y clang-14 libclang-rt-14-dev; fi

FUZZ_SECONDS ?= 60
fuzz/fuzz_reader: fuzz/fuzz_reader.cpp $(CBOR_SRC) src/cbor/cbor.h src/cbor/facts.h | fuzz-deps
	clang++-14 -std=c++14 -g -O1 -Wall -Wextra -Werror -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc -o $@ fuzz/fuzz_reader.cpp $(CBOR_SRC)

fuzz: fuzz/fuzz_reader
	mkdir -p fuzz/corpus
	./fuzz/fuzz_reader -max_total_time=$(FUZZ_SECONDS) -max_len=4096 fuzz/corpus fuzz/seeds

# R CMD check of the built tarball, vignette included (needs dev-deps).
check: dev-deps install
	rm -rf /tmp/vexlin-check && mkdir -p /tmp/vexlin-check
	cd /tmp/vexlin-check && R_LIBS=$(LIB) $(R) CMD build $(CURDIR) && R_LIBS=$(LIB) $(R) CMD check --no-manual vexlin_*.tar.gz

clean:
	rm -f native-tests/reader_test native-tests/codec_test fuzz/fuzz_reader
	rm -rf $(SAN_LIB) $(FUZZ_LIB) .build-san .build-fuzz fuzz/fuzz_r
	cd src && rm -f *.o */*.o *.so

# The R tests under valgrind (slow). FILTER is a regular expression matched
# against the test files' names without "test-" and ".R" (testthat's
# filter): FILTER=decode takes the four decode files, FILTER='^stream$' one.
FILTER ?=
valgrind: install
	R_LIBS=$(LIB) $(R) -d "valgrind -q --error-exitcode=3" --vanilla --slave \
	  -e 'res <- testthat::test_dir("tests/testthat", package = "vexlin", load_package = "installed", filter = if (nzchar("$(FILTER)")) "$(FILTER)", stop_on_failure = TRUE)'

# Every output and fault of two builds compared over about 25,000 inputs
# (tools/differential.R): BEFORE and AFTER are R libraries each holding an
# installed vexlin; AFTER defaults to this checkout's build. E.g.
#   make differential BEFORE=../lib-main
#   make differential BEFORE=../lib-main AFTER=../lib-branch DIFF_ARGS="n=200 workers=2"
BEFORE    ?=
AFTER     ?= $(LIB)
DIFF_ARGS ?=
differential: $(if $(filter $(LIB),$(AFTER)),install)
	@test -n "$(BEFORE)" || { echo "make differential: give BEFORE=<R library of the build to compare with>"; exit 2; }
	$(RSCRIPT) tools/differential.R before=$(BEFORE) after=$(AFTER) $(DIFF_ARGS)

# Curated calls under gctorture(TRUE), then the decode, stream and
# integer64 tests under gctorture2(GCTORTURE_STEP) (tools/gctorture.R).
GCTORTURE_STEP ?= 400
gctorture: install bit64-deps
	R_LIBS=$(LIB) $(RSCRIPT) tools/gctorture.R step=$(GCTORTURE_STEP)

# The whole package built with AddressSanitizer and UBSan into its own library,
# then the R tests in an R process with the runtimes preloaded. Leak detection
# is on: vexlin's allocations are reported whatever their stack, and
# tools/lsan.supp names only leaks of code outside vexlin (R's launcher
# script runs sed under the same preload; R processes that tests start load
# the sanitized package too, so they keep it). Any report ends R with an
# error status, so it fails the target.
SAN_LIB      ?= $(CURDIR)/.rlib-san
SAN_PRELOAD   = $(shell gcc -print-file-name=libasan.so):$(shell gcc -print-file-name=libubsan.so)
SAN_ENV       = LD_PRELOAD=$(SAN_PRELOAD) \
                ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:allocator_may_return_null=1 \
                LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp:print_suppressions=0 \
                UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

$(SAN_LIB):
	mkdir -p $(SAN_LIB)

# Builds of other flavours compile a private copy of the sources in
# .build-<flavour>/, so their objects never mix with those of `make install`,
# even when both run at once.
copy_sources = rm -rf $(1) && mkdir -p $(1) && \
  tar -cf - --exclude=./.git --exclude='./.rlib*' --exclude='./.build*' --exclude=./fuzz \
    --exclude='*.o' --exclude='*.so' . | tar -xf - -C $(1)

sanitize-install: deps | $(SAN_LIB)
	$(call copy_sources,.build-san)
	R_MAKEVARS_USER=$(CURDIR)/tools/sanitize.mk $(R) CMD INSTALL --no-test-load --no-multiarch -l $(SAN_LIB) .build-san

sanitize: sanitize-install web-deps bit64-deps interop-deps
	$(SAN_ENV) R_LIBS=$(SAN_LIB) $(R) --vanilla --slave -f .ci/run-tests.R --args sanitize

# Fuzzing of the R-facing routines: the package built with clang's coverage
# hooks and sanitizers into its own library, loaded by fuzz/fuzz_r (a libFuzzer
# program that embeds R) and checked by the invariants in
# tests/testthat/helper-fuzz.R. `make fuzz-all` runs the reader target and
# each of these for FUZZ_SECONDS (make -j runs them side by side); crashing
# inputs land in fuzz/artifacts/.
FUZZ_LIB     ?= $(CURDIR)/.rlib-fuzz
FUZZ_TARGETS  = walk decode diagnose annotate roundtrip extended parse_diag
SHARED_DATA  ?= $(firstword $(wildcard ../shared/data ../../shared/data))

fuzz-r-install: fuzz-deps
	mkdir -p $(FUZZ_LIB)
	$(call copy_sources,.build-fuzz)
	R_MAKEVARS_USER=$(CURDIR)/tools/fuzz.mk $(R) CMD INSTALL --no-test-load --no-multiarch -l $(FUZZ_LIB) .build-fuzz

fuzz/fuzz_r: fuzz/fuzz_r.cpp | fuzz-deps
	clang++-14 -std=c++14 -g -O1 -Wall -Wextra -Werror -fsanitize=fuzzer,address,undefined $(R_CPPFLAGS) -o $@ fuzz/fuzz_r.cpp -L$(shell $(R) RHOME)/lib -lR

fuzz-seeds: install
	rm -rf fuzz/corpus-r/seeds
	R_LIBS=$(LIB) $(RSCRIPT) fuzz/make-seeds.R fuzz/corpus-r/seeds $(SHARED_DATA)

fuzz-r-%: fuzz-r-install fuzz/fuzz_r fuzz-seeds
	mkdir -p fuzz/corpus-r/$* fuzz/artifacts
	R_HOME=$(shell $(R) RHOME) VEXLIN_FUZZ_LIB=$(FUZZ_LIB) VEXLIN_FUZZ_TARGET=fz_$* \
	  VEXLIN_FUZZ_SCRIPT=$(CURDIR)/tests/testthat/helper-fuzz.R ASAN_OPTIONS=detect_leaks=0 \
	  ./fuzz/fuzz_r -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=30 -print_final_stats=1 \
	  -artifact_prefix=fuzz/artifacts/$*- fuzz/corpus-r/$* fuzz/corpus-r/seeds

fuzz-all: fuzz $(addprefix fuzz-r-,$(FUZZ_TARGETS))
