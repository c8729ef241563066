# Front door for users: make build | demo | test | bench | dist | install. CMake does the work
# in build/.
MAKEFLAGS += --no-print-directory
.DEFAULT_GOAL := build
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
OCTAVE := octave-cli --no-gui --norc --silent --no-window-system --no-history

.PHONY: build demo test bench dist install deps configure clean

deps:
	@sh scripts/setup-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release > $(BUILD_DIR).configure.log 2>&1 \
	  || { cat $(BUILD_DIR).configure.log; exit 1; }

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	@cd demo && OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 $(OCTAVE) --eval "addpath('../$(BUILD_DIR)/mex'); run_demo"

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --no-label-summary -j $(JOBS)

# The run's output is kept in bench/results.txt and drawn as bench/results.png, the figures the
# README shows; the shell has no pipefail, so the driver's status travels through a file.
bench: build
	@cd bench && { OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 $(OCTAVE) --eval "addpath('../$(BUILD_DIR)/mex'); bench" 2>&1; \
	  echo $$? > ../$(BUILD_DIR)/bench.status; } | tee ../$(BUILD_DIR)/bench.txt
	@test "$$(cat $(BUILD_DIR)/bench.status)" = 0
	@cp $(BUILD_DIR)/bench.txt bench/results.txt
	@sh scripts/bench-chart.sh bench/results.txt bench/results.png

# The Octave package ttmex-<version>.tar.gz, for pkg install.
dist: configure
	@cmake --build $(BUILD_DIR) --target dist

# ttinfo and the modules with their help files, under PREFIX (default /usr/local).
install: build
	@cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix "$(PREFIX)")

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR).configure.log
