# Thin wrapper around CMake. `make run` builds the shell alone and starts it; `make test` builds
# everything and runs every test twice: in a normal build and in an AddressSanitizer +
# UndefinedBehaviorSanitizer build. Each target first checks the Debian packages it needs.
#
# A build shows a line per target it had to build (scripts/quiet-build), a test run a summary
# per suite with every skipped test and why (scripts/test-summary). VERBOSE=1 (set on the command
# line or in the environment, which passes it on) shows everything: each command of the build and
# CTest's line per test. CTEST_ARGS goes to CTest: `make test CTEST_ARGS='-R Formatter'`.

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
PREFIX     ?= /usr/local
DESTDIR    ?=
CTEST_ARGS ?=
BUILD_STEP := ./scripts/quiet-build
CTEST      := ./scripts/test-summary
# No test defined means a broken configuration, not a pass.
CTEST_OPTS := -j $(JOBS) --no-tests=error

.PHONY: all deps shell build asan run test test-normal test-asan memcheck fuzz fuzz-smoke bench guard \
        format format-check install uninstall package clean

all: shell

# Everything the tests need.
deps:
	@./scripts/check-deps tests

# The shell alone: needs neither GoogleTest nor anything else of the tests.
shell:
	@./scripts/check-deps
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null
	@$(BUILD_STEP) $(BUILD) -j $(JOBS) --target tarvoline

# The shell and every test program.
build:
	@./scripts/check-deps tests
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null
	@$(BUILD_STEP) $(BUILD) -j $(JOBS)

asan:
	@./scripts/check-deps tests
	@cmake -S . -B $(ASAN_BUILD) -DTQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS) >/dev/null
	@$(BUILD_STEP) $(ASAN_BUILD) -j $(JOBS)

run: shell
	@"$(BUILD)/tarvoline"

test: test-normal test-asan

test-normal: build
	@$(CTEST) $(BUILD) "normal build" $(CTEST_OPTS) --timeout 120 $(CTEST_ARGS)

test-asan: asan
	@$(CTEST) $(ASAN_BUILD) "AddressSanitizer + UBSan" $(CTEST_OPTS) --timeout 300 $(CTEST_ARGS)

# The end-to-end suite again with the shell under Valgrind's memcheck.
memcheck: build
	@./scripts/check-deps valgrind
	@TQ_E2E_VALGRIND=1 $(CTEST) $(BUILD) "end-to-end under Valgrind" $(CTEST_OPTS) -L e2e \
	    --timeout 900 $(CTEST_ARGS)

# libFuzzer targets of the line stages, each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	@./scripts/check-deps clang
	@FUZZ_SECONDS=$(FUZZ_SECONDS) ./scripts/fuzz

fuzz-smoke:
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=30

# Every C++ source the repository tracks, laid out as .clang-format says: `format-check` fails on
# the first difference, `format` rewrites the files.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)

format-check:
	@./scripts/check-deps format
	@test -n "$(FORMAT_FILES)" || { echo "format-check: git lists no sources here" >&2; exit 1; }
	@clang-format --dry-run --Werror $(FORMAT_FILES)

format:
	@./scripts/check-deps format
	@test -n "$(FORMAT_FILES)" || { echo "format: git lists no sources here" >&2; exit 1; }
	@clang-format -i $(FORMAT_FILES)

# Generated scripts through a previous revision's shell and this tree's: no difference allowed.
# GUARD_REV names the revision (default HEAD), GUARD_SCRIPTS how many scripts (default 300).
GUARD_REV     ?= HEAD
GUARD_SCRIPTS ?= 300
guard: build
	@./scripts/guard $(GUARD_REV) $(GUARD_SCRIPTS)

# bench/run builds its own release shell; dash and gnuplot are optional there.
bench:
	@./scripts/check-deps
	@./bench/run

# CMake's manifest leaves DESTDIR out of its paths (and cpack writes one too), so the files this
# install put down are kept, DESTDIR included, in a list of their own for `make uninstall`.
install: shell
	@cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD)
	@while IFS= read -r file || [ -n "$$file" ]; do printf '%s\n' "$(DESTDIR)$$file"; \
	done < $(BUILD)/install_manifest.txt > $(BUILD)/installed_files.txt

# Removes what the last `make install` put down.
uninstall:
	@test -f $(BUILD)/installed_files.txt || { echo "nothing installed from $(BUILD)" >&2; exit 1; }
	@while IFS= read -r file; do \
	    if [ -e "$$file" ] || [ -L "$$file" ]; then rm -f -- "$$file" && echo "removed $$file"; fi; \
	done < $(BUILD)/installed_files.txt
	@rm -f $(BUILD)/installed_files.txt

# $(BUILD)/tarvoline_<version>_<arch>.deb; its Depends field is computed by dpkg-shlibdeps.
package: shell
	@./scripts/check-deps package
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
