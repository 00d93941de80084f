# Thin wrapper over CMake presets. `make run` builds only the suite and the tool (and what they
# link) and runs the suite against the reference tool; `make test` builds everything and runs
# everything CTest knows.
BUILD_DIR ?= build
PRESET ?= linux
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# CTest jobs of `make test`: most of its tests wait (for a tool's pulse, a time-out, a child)
# far more than they compute, so it runs several a core.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 4 )))
ARGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build run test test-windows test-sanitize fuzz bench mutants clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# The targets `make run` needs: the suite and the tool it runs (not the unit tests, the faulty
# builds of the mutation proof or their suites).
RUN_TARGETS ?= handoff_integration zell

run: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target $(RUN_TARGETS)
	@$(BUILD_DIR)/tests/handoff_integration/handoff_integration $(ARGS)

test: build
	@ctest --preset $(PRESET) -j $(TEST_JOBS)

test-windows:
	@scripts/test-windows

# One table of ratios measured side by side (see bench/run-bench).
bench:
	@bench/run-bench

# The unit tests and the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, then
# under ThreadSanitizer (the suite runs its scenarios in parallel there too). SANITIZERS picks the
# lanes; SANITIZE_MUTATION=OFF leaves out the faulty builds and their mutation proof (CI does, as
# its plain lanes run that proof already).
SANITIZERS ?= asan tsan
SANITIZE_MUTATION ?= ON

test-sanitize: deps
	@for p in $(SANITIZERS); do \
	  cmake --preset $$p -DZELL_MUTATION_PROOF=$(SANITIZE_MUTATION) >/dev/null && \
	  cmake --build --preset $$p -j $(JOBS) && \
	  ctest --preset $$p -j $(JOBS) || exit 1; \
	done

# Each libFuzzer target for FUZZ_SECONDS (see scripts/fuzz).
fuzz:
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

# Small faults planted one at a time in the product code, each built and tested in a copy of
# the tree (build-mutants/); the table of what caught each is build-mutants/results.md. Not part
# of CI: it takes hours. MUTANTS_SAMPLE, MUTANTS_SEED, MUTANTS_DIR and the rest: scripts/mutants.
mutants: deps
	@scripts/install-deps python3 ccache
	@scripts/mutants

clean:
	@rm -rf $(BUILD_DIR) build-windows build-asan build-tsan build-fuzz build-mutants
