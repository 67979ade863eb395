# The entry points. Each installs what it needs first (scripts/bootstrap is idempotent).
JOBS ?= $(shell nproc)

.PHONY: all demo test test-quick test-whole test-asan test-tsan build build-asan build-tsan fuzz build-fuzz clean bootstrap

all: build

bootstrap:
	@bash scripts/bootstrap

build: bootstrap
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# Every test (the soak and JVM end-to-end tests included).
test: build
	ctest --preset release

# Everything but the tests labelled slow.
test-quick: build
	ctest --preset quick

# Each test binary run whole, in one process.
test-whole: build
	bash scripts/run-test-binaries build/release

build-asan: bootstrap
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

test-asan: build-asan
	ctest --preset asan

build-fuzz: bootstrap
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# Replays fuzz/regressions/, then fuzzes every target for FUZZ_SECONDS (30) on its corpus.
fuzz: build-fuzz
	bash scripts/fuzz

# The tests labelled threads, under ThreadSanitizer, but two that start no thread of their own:
# the 100-switch growth soak (minutes there) and the 2048-deep rig search (its stack histories
# take 24 GB under the sanitizer; 42 MB in the release build).
build-tsan: bootstrap
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)

test-tsan: build-tsan
	ctest --preset tsan

demo: build
	bash scripts/demo

clean:
	rm -rf build out
