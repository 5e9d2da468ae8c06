# Front door: `make run` and `make test` install what is missing, build, then launch or test.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
# Tests that measure wall-clock time run alone, after the parallel run, so load cannot skew them.
TIMING_TESTS := Quickly|Promptly|CancelKills
CTEST = ctest --output-on-failure
# Where the system's Node.js is too old for the page's tools, deps installs a pinned one here.
export PATH := $(CURDIR)/tools/deps/node/node_modules/.bin:$(PATH)

.PHONY: all deps build ui run dev lint format test test-unit test-ui test-e2e test-asan test-fuzz bench clean

all: build

deps:
	@tools/deps/install.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@tools/run-app.sh $(BUILD)

test: lint test-ui test-unit test-e2e test-asan test-fuzz

# The house rules: .clang-format for the C++ of the tree, Prettier and ESLint for the page, the
# page's type check, and the paths that the code's maps name. `make format` rewrites what the
# tools can mend themselves.
CXX_SOURCES = $(shell git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
CLANG_FORMAT ?= clang-format
lint: deps
	@echo "$(CXX_SOURCES)" | xargs -r -n 16 -P $(JOBS) $(CLANG_FORMAT) --dry-run -Werror
	cd ui && npx prettier --check --log-level warn . && npx eslint --max-warnings 0 . && npx tsc --noEmit -p .
	node tools/lint/doc-paths.mjs ARCHITECTURE.md README.md

format: deps
	@echo "$(CXX_SOURCES)" | xargs -r -n 16 -P $(JOBS) $(CLANG_FORMAT) -i
	cd ui && npx prettier --write --log-level warn . && npx eslint --fix .

# The real application under Xvfb, driven through WebKitWebDriver; every case shares one build.
# Each window runs a web process that paints in software, and a player starved of the processor
# can stall for good: the player file was seen to hang beside the playhead file on eight cores,
# so the files run one at a time. A case that hangs fails after ten minutes instead of holding
# the run.
E2E_JOBS ?= 1
test-e2e: build
	cd ui && MORAVEL_QC_BUILD=$(abspath $(BUILD)) node --test --test-concurrency=$(E2E_JOBS) --test-timeout=600000 e2e/

# The page from the Vite development server on port 1422, with the host built to load it.
dev: deps
	cmake -S . -B build-dev -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQC_DEV_SERVER=ON
	cmake --build build-dev -j $(JOBS) --target moravel_qc
	@tools/dev.sh build-dev

# The page: type check, its unit tests, then the built files the host embeds.
ui: deps
	cd ui && npx tsc --noEmit -p . && npx vite build --logLevel warn

test-ui: deps
	cd ui && npx tsc --noEmit -p . && npx vitest run

test-unit: build
	cd $(BUILD) && $(CTEST) -j $(JOBS) -E '$(TIMING_TESTS)' && $(CTEST) -R '$(TIMING_TESTS)'

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQC_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(CTEST) -j $(JOBS) -E '$(TIMING_TESTS)' && $(CTEST) -R '$(TIMING_TESTS)'

test-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQC_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-targets
	tools/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

bench: deps
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS)
	tools/bench/run.sh build-release

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-release build-dev ui/dist
