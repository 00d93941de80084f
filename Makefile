# Thin wrapper over CMake presets. `make run` runs the suite against the reference tool;
# `make test` runs everything CTest knows.
BUILD_DIR ?= build
PRESET ?= linux
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build run test test-windows test-sanitize fuzz bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	@$(BUILD_DIR)/tests/handoff_integration/handoff_integration $(ARGS)

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

test-windows:
	@scripts/test-windows

# One table of ratios measured side by side (see bench/run-bench).
bench:
	@bench/run-bench

# The unit tests and the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, then
# under ThreadSanitizer (the suite runs its scenarios in parallel there too).
test-sanitize: deps
	@for p in asan tsan; do \
	  cmake --preset $$p >/dev/null && cmake --build --preset $$p -j $(JOBS) && \
	  ctest --preset $$p -j $(JOBS) || exit 1; \
	done

# Each libFuzzer target for FUZZ_SECONDS (see scripts/fuzz).
fuzz:
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

clean:
	@rm -rf $(BUILD_DIR) build-windows build-asan build-tsan build-fuzz
