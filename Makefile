# The two entry points. Both install what they need first (scripts/bootstrap is idempotent).
JOBS ?= $(shell nproc)

.PHONY: all demo test test-asan build build-asan fuzz build-fuzz clean bootstrap

all: build

bootstrap:
	@bash scripts/bootstrap

build: bootstrap
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

test: build
	ctest --preset release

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

demo: build
	bash scripts/demo

clean:
	rm -rf build out
