# Thin wrapper over CMake presets. `make run` runs the suite against the reference tool;
# `make test` runs everything CTest knows.
BUILD_DIR ?= build
PRESET ?= linux
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?=

.PHONY: all deps configure build run test test-windows bench clean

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

clean:
	@rm -rf $(BUILD_DIR) build-windows
