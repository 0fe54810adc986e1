# Entry points. `make demo` and `make test` work on a fresh Debian machine:
# they install what is missing, build, and run.
.PHONY: demo test test-quick test-asan test-m32 fuzz build deps clean

JOBS ?= $(shell nproc)

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

demo: build
	bash scripts/demo.sh

# The whole suite, as CI runs it.
test: deps
	bash scripts/test-all.sh

# Only the default build's tests.
test-quick: build
	ctest --preset default

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

test-m32: deps
	cmake --preset m32
	cmake --build --preset m32 -j $(JOBS)
	ctest --preset m32

# The libFuzzer targets, each for FAX_FUZZ_SECONDS (default 60).
fuzz: deps
	bash scripts/test-extra-fuzz.sh

clean:
	rm -rf build
