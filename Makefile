# Entry points. `make demo` and `make test` work on a fresh Debian machine:
# they install what is missing, build, and run.
# js: the JavaScript package (js/, WebAssembly) and the viewer page (web/).
.PHONY: js test-js demo test test-quick test-asan test-m32 test-install fuzz build cli install deps deps-demo clean

JOBS ?= $(shell nproc)

# Everything the build, the tests and the tools need.
deps:
	bash scripts/install-deps.sh

# Only what the command-line tool needs (no GoogleTest, clang or multilib).
deps-demo:
	bash scripts/install-deps.sh demo

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

# The command-line tool, its manual page and the libraries, in build/cli.
cli: deps-demo
	cmake --preset cli
	cmake --build --preset cli -j $(JOBS)

demo: cli
	bash scripts/demo.sh

# Installs the CLI (PREFIX/bin/faxcodec), its manual page, the PDF library it
# opens (PREFIX/lib/faxcodec/faxcodec-pdf.so), the libraries (libfaxcodec.so
# and the static ones), the headers, the CMake package and the pkg-config
# files. From build/cli, built first, or from another configured tree
# (BUILD_DIR=build/release). DESTDIR stages the install under a folder; a
# real install as root refreshes the loader's cache.
PREFIX ?= /usr/local
BUILD_DIR ?= build/cli
DESTDIR ?=
install: $(if $(filter build/cli,$(BUILD_DIR)),cli)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"
	@if [ -z "$(DESTDIR)" ] && [ "$$(id -u)" = 0 ] && command -v ldconfig >/dev/null; then ldconfig; fi

# make install into a temporary DESTDIR, and the installed tree checked.
test-install:
	bash scripts/test-extra-install.sh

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

# The 32-bit build and tests; under qemu-i386 where the kernel cannot run
# 32-bit programs (the script says which route it took).
test-m32: deps
	bash scripts/test-m32.sh

# The libFuzzer targets, each for FAX_FUZZ_SECONDS (default 60).
fuzz: deps
	bash scripts/test-extra-fuzz.sh

# The JavaScript package and the viewer page: installs Emscripten, Chromium
# and the npm development dependencies (scripts/install-deps.sh js), then
# builds the WebAssembly module into js/dist/. web/ uses it as it is.
js:
	bash scripts/install-deps.sh js
	bash scripts/build-js.sh

# The package's Node tests and the viewer's browser test.
test-js:
	bash scripts/test-extra-js.sh

clean:
	rm -rf build
