# Thin wrapper around CMake. `make run` starts the shell, `make test` runs every test twice:
# in a normal build and in an AddressSanitizer + UndefinedBehaviorSanitizer build.

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
PREFIX     ?= /usr/local
DESTDIR    ?=

.PHONY: all build asan deps run test test-normal test-asan memcheck fuzz fuzz-smoke bench install uninstall package clean

all: build

deps:
	@./scripts/check-deps

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DTQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	@./$(BUILD)/tarvoline

test: test-normal test-asan

test-normal: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 120

test-asan: asan
	@ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure --timeout 300

# The end-to-end suite again with the shell under Valgrind's memcheck.
memcheck: build
	@./scripts/check-deps valgrind
	@TQ_E2E_VALGRIND=1 ctest --test-dir $(BUILD) -L e2e -j $(JOBS) --output-on-failure --timeout 900

# libFuzzer targets of the line stages, each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	@./scripts/check-deps clang
	@FUZZ_SECONDS=$(FUZZ_SECONDS) ./scripts/fuzz

fuzz-smoke:
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=30

bench:
	@./scripts/check-deps
	@./bench/run

install: build
	@cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

# Removes what the last `make install` recorded in its manifest (paths include its DESTDIR).
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing installed from $(BUILD)" >&2; exit 1; }
	@while IFS= read -r file; do rm -f -- "$$file" && echo "removed $$file"; done < $(BUILD)/install_manifest.txt

package: build
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
