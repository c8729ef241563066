# Front door for users: make build | demo | test | bench. CMake does the work in build/.
MAKEFLAGS += --no-print-directory
.DEFAULT_GOAL := build
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
OCTAVE := octave-cli --no-gui --norc --silent --no-window-system --no-history

.PHONY: build demo test bench deps configure clean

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

bench: build
	@cd bench && OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 $(OCTAVE) --eval "addpath('../$(BUILD_DIR)/mex'); bench"

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR).configure.log
