# Front door for users: make build | demo | test | bench | dist | install. CMake does the work
# in build/.
MAKEFLAGS += --no-print-directory
.DEFAULT_GOAL := build
BUILD_DIR ?= build
# The checking builds: sanitizers (the compiler's own), and the reader's fuzz target (clang).
SANITIZE_DIR ?= build-sanitize
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
OCTAVE := $(CURDIR)/scripts/octave

.PHONY: build demo test bench bench-publish dist install uninstall deps deps-test deps-bench \
  configure clean sanitize fuzz fuzz-build fuzz-short

# What building needs; testing and benchmarking need more (scripts/setup-deps.sh lists both).
deps:
	@sh scripts/setup-deps.sh build
deps-test:
	@sh scripts/setup-deps.sh test
deps-bench:
	@sh scripts/setup-deps.sh bench

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(TEST_SETTING) > $(BUILD_DIR).configure.log 2>&1 \
	  || { cat $(BUILD_DIR).configure.log; exit 1; }
	@grep -E '^(Tests left out|Left out)' $(BUILD_DIR).configure.log || true

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The demo loads the Octave-native modules: only they are built, not the tests or the rest.
demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target ttmex_oct_modules
	@cd demo && OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 $(OCTAVE) --eval "addpath('../$(BUILD_DIR)/oct'); run_demo"

# The same suite built with the sanitizers, a short fuzz run, then the test suite itself: its
# summary ends the output.
# make test needs the tests in the build, where make build only takes them when GoogleTest is there.
test: TEST_SETTING := -DTTMEX_TESTS=ON
test: deps-test build
	@$(MAKE) sanitize
	@$(MAKE) fuzz-short
	@cd $(BUILD_DIR) && ctest --output-on-failure --no-label-summary -j $(JOBS)

# The kernel and host tests and the sweep, built with AddressSanitizer and UBSan (the full-size
# tests of the format's limits run in the plain build only).
sanitize: deps-test
	@cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTTMEX_SANITIZE=ON \
	  > $(SANITIZE_DIR).configure.log 2>&1 || { cat $(SANITIZE_DIR).configure.log; exit 1; }
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@cd $(SANITIZE_DIR) && ctest --output-on-failure --no-label-summary -j $(JOBS) -LE large

fuzz-build: deps-test
	@cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTTMEX_FUZZ=ON -DTTMEX_TESTS=OFF > $(FUZZ_DIR).configure.log 2>&1 \
	  || { cat $(FUZZ_DIR).configure.log; exit 1; }
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target coreload_fuzz coreload_fuzz_seeds

# A minute of fuzzing from the seeds, where clang is there.
fuzz-short:
	@if command -v clang++ > /dev/null; then \
	  $(MAKE) fuzz-build && cd $(FUZZ_DIR) && ctest --output-on-failure --no-label-summary --verbose; \
	else echo "clang++ not found: the fuzz run of the TT file reader is skipped"; fi

# Fuzzes the TT file reader for FUZZ_SECONDS, going on from the corpus of earlier runs.
fuzz: fuzz-build
	@sh tests/fuzz/run_fuzz.sh $(FUZZ_DIR)/tests/fuzz/coreload_fuzz $(FUZZ_DIR)/tests/fuzz/coreload_fuzz_seeds \
	  $(FUZZ_DIR)/long $(FUZZ_SECONDS)

# The suite at 1 thread and at 4 (or every core, when fewer), each setting in an octave-cli of its
# own, then huge pages and peak memory: build/bench/results.txt and results.png. The clone stays
# as it was; bench-publish copies them into bench/, the figures the README shows.
bench: deps-bench build
	@sh scripts/bench.sh $(BUILD_DIR)

bench-publish:
	@test -f $(BUILD_DIR)/bench/results.txt || { echo "no results: run make bench first" >&2; exit 1; }
	@cp $(BUILD_DIR)/bench/results.txt $(BUILD_DIR)/bench/results.png bench/
	@echo "copied $(BUILD_DIR)/bench/results.txt and results.png into bench/"

# The Octave package ttmex-<version>.tar.gz, for pkg install.
dist: configure
	@cmake --build $(BUILD_DIR) --target dist

# ttinfo and the modules with their help files, under PREFIX (default /usr/local).
install: build
	@cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix "$(PREFIX)")

# Removes what make install put under PREFIX, and nothing else.
uninstall: configure
	@TTMEX_PREFIX="$(PREFIX)" cmake --build $(BUILD_DIR) --target uninstall

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR).configure.log $(SANITIZE_DIR) $(SANITIZE_DIR).configure.log \
	  $(FUZZ_DIR) $(FUZZ_DIR).configure.log
