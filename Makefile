# Thin wrapper over CMake presets. `make run` builds only the suite and the tool (and what they
# link) and runs the suite against the reference tool; `make test` builds everything and runs
# everything CTest knows. `make run ZELL_CLI=/path/to/zell` builds only the suite, in a build
# directory of its own (CLI_BUILD_DIR), and runs it against that executable instead.
BUILD_DIR ?= build
PRESET ?= linux
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# CTest jobs of `make test`: most of its tests wait (for a tool's pulse, a time-out, a child)
# far more than they compute, so it runs several a core.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 4 )))
ARGS ?=
FUZZ_SECONDS ?= 60
ZELL_CLI ?=
# Other builds of the tool (paths separated by ';') for the cross-version scenarios.
ZELL_PEER_CLI ?=
CLI_BUILD_DIR ?= build-cli
# To the recipes' shells through the environment, so a path with blanks or quotes stays whole.
export ZELL_CLI ZELL_PEER_CLI

# ZELL_PEER_CLI with every relative path made absolute against this directory.
peers = $$(printf '%s' "$$ZELL_PEER_CLI" | awk -v RS=';' -v ORS=';' -v d="$$(pwd)" \
          '{ if ($$0 != "" && substr($$0, 1, 1) != "/") $$0 = d "/" $$0; print }' | sed 's/;$$//')

.PHONY: all deps configure build run test test-windows test-sanitize fuzz bench perch-race mutants clean

all: build

deps:
	@scripts/install-deps

# The tree of `make build`, `make run` and `make test` always tests the reference tool, whatever an
# earlier `cmake -DZELL_CLI_UNDER_TEST=...` left in its cache.
configure: deps
	@cmake --preset $(PRESET) -DZELL_CLI_UNDER_TEST= -DZELL_PEER_CLI="$(peers)" >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# The targets `make run` needs: the suite and the tool it runs (not the unit tests, the faulty
# builds of the mutation proof or their suites).
RUN_TARGETS ?= handoff_integration zell

# The build's progress goes to standard error, so standard output is the suite's report alone
# (`make run ARGS="--format json" >report.json`).
ifeq ($(ZELL_CLI),)
run: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target $(RUN_TARGETS) >&2
	@$(BUILD_DIR)/suite/handoff_integration $(ARGS)
else
# Another build of the tool: the suite alone (no reference tool, no faulty builds), its path
# made absolute against this directory.
run: deps
	@case "$$ZELL_CLI" in /*) cli="$$ZELL_CLI" ;; *) cli="$$(pwd)/$$ZELL_CLI" ;; esac && \
	  cmake --preset $(PRESET) -B $(CLI_BUILD_DIR) -DZELL_CLI_UNDER_TEST="$$cli" \
	        -DZELL_PEER_CLI="$(peers)" -DZELL_MUTATION_PROOF=OFF -DZELL_MISBEHAVING_TESTS=OFF \
	        >/dev/null && \
	  cmake --build $(CLI_BUILD_DIR) -j $(JOBS) --target handoff_integration >&2 && \
	  $(CLI_BUILD_DIR)/suite/handoff_integration $(ARGS)
endif

test: build
	@ctest --preset $(PRESET) -j $(TEST_JOBS)

test-windows:
	@scripts/test-windows

# One table of ratios measured side by side (see bench/run-bench).
bench:
	@bench/run-bench

# Two commands of one perch id at the same moment, PERCH_RACE_ROUNDS times per pair,
# PERCH_RACE_JOBS rounds at once: how often both succeeded, and how often a perch had two owners
# (bench/perch_race.cpp; docs/build.md). ZELL=/path/to/zell races another build of the tool.
PERCH_RACE_ROUNDS ?= 300
PERCH_RACE_JOBS ?= 4
ZELL ?=
perch-race: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target perch_race zell >&2
	@$(BUILD_DIR)/perch_race "$(or $(ZELL),$(BUILD_DIR)/src/zell/zell)" $(PERCH_RACE_ROUNDS) $(PERCH_RACE_JOBS)

# The unit tests and the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, then
# under ThreadSanitizer (the suite runs its scenarios in parallel there too). SANITIZERS picks the
# lanes; SANITIZE_MUTATION=OFF leaves out the faulty builds and their mutation proof, and the
# misbehaving stand-in (CI does, as its plain lanes run them already).
SANITIZERS ?= asan tsan
SANITIZE_MUTATION ?= ON

test-sanitize: deps
	@for p in $(SANITIZERS); do \
	  cmake --preset $$p -DZELL_MUTATION_PROOF=$(SANITIZE_MUTATION) \
	        -DZELL_MISBEHAVING_TESTS=$(SANITIZE_MUTATION) >/dev/null && \
	  cmake --build --preset $$p -j $(JOBS) && \
	  ctest --preset $$p -j $(JOBS) || exit 1; \
	done

# Each libFuzzer target for FUZZ_SECONDS (see scripts/fuzz).
fuzz:
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

# Small faults planted one at a time in the product code, each built and tested in a copy of
# the tree (build-mutants/), MUTANTS_LANES at once; the table of what caught each is
# build-mutants/results.md. Not part of CI: it takes hours. MUTANTS_DIFF=REV runs the mutants of
# the lines changed since REV. MUTANTS_SAMPLE, MUTANTS_DIR and the rest: scripts/mutants.
mutants: deps
	@scripts/install-deps python3 ccache
	@scripts/mutants

clean:
	@rm -rf $(BUILD_DIR) $(CLI_BUILD_DIR) build-windows build-asan build-tsan build-fuzz build-mutants
