# The two set-up commands are `make run` and `make test`; both install what
# is missing first (`make deps`), each only what it needs.  The build
# configurations are the presets in CMakePresets.json.
RUN_PACKAGES := g++ make cmake pkg-config libfreetype-dev libfontconfig-dev \
                libisal-dev fonts-liberation2
CLANG_PACKAGES := clang-16 libclang-rt-16-dev
# libpng reads the pictures back in the tests and is the bench's baseline;
# bindfs gives the fault table a FUSE folder; rsvg-convert (librsvg2-bin)
# renders the loop view in the tests.
TEST_PACKAGES := $(RUN_PACKAGES) $(CLANG_PACKAGES) libgtest-dev libpng-dev \
                 clang-format-16 groff-base python3 bindfs librsvg2-bin
BENCH_PACKAGES := $(RUN_PACKAGES) libbenchmark-dev libpng-dev python3
FUZZ_PACKAGES := $(RUN_PACKAGES) $(CLANG_PACKAGES)
# The Debian package's build (debian/control's Build-Depends), its checks
# and its tests as installed.
DEB_PACKAGES := $(RUN_PACKAGES) build-essential debhelper dpkg-dev lintian \
                autopkgtest
JOBS ?= $(shell nproc)
RELEASE := build/release
PREFIX ?=
SOURCES = $(wildcard src/*.cpp src/*.hpp tests/*.cpp tests/*.hpp \
                     tests/fuzz/*.cpp bench/*.cpp bench/*.hpp bench/*.c)

.PHONY: all deps build run test check-format format install deb bench \
        bench-build fuzz fuzz-build clean

all: build

# Installs the Debian packages that `make run` needs (PACKAGES overrides the
# list): as root with apt-get, otherwise it prints the line to run.
PACKAGES ?= $(RUN_PACKAGES)
deps:
	@scripts/install-deps $(PACKAGES)

# The program alone; it installs nothing.
build:
	cmake --preset release -DBUILD_TESTING=OFF
	cmake --build $(RELEASE) -j $(JOBS) --target graph-loops

run:
	@$(MAKE) --no-print-directory deps
	$(MAKE) build
	rm -rf build/run && mkdir -p build/run
	cp examples/Data.txt build/run/Data.txt
	cd build/run && ../release/graph-loops
	@echo "The picture is $(CURDIR)/build/run/graph.png"

# bin/graph-loops, its man page, the license, the notes and the example under
# PREFIX (default /usr/local); DESTDIR is honoured.
install: build
	cmake --install $(RELEASE) $(if $(PREFIX),--prefix $(PREFIX))

# The Debian package, built from a clean copy of the committed tree (what a
# clone holds) under build/deb, then checked by lintian and by its tests as
# installed (debian/tests, autopkgtest on this machine: it installs the
# package).  Not part of `make test`.
DEB_VERSION = $(shell dpkg-parsechangelog -l debian/changelog -S Version)
DEB_ARCH = $(shell dpkg-architecture -q DEB_HOST_ARCH)
DEB_FILE = build/deb/graph-loops_$(DEB_VERSION)_$(DEB_ARCH).deb
deb:
	@$(MAKE) --no-print-directory deps PACKAGES="$(DEB_PACKAGES)"
	rm -rf build/deb && mkdir -p build/deb
	git archive --prefix=graph-loops/ HEAD | tar -x -C build/deb
	cd build/deb/graph-loops && dpkg-buildpackage -us -uc -b
	lintian --fail-on error,warning $(DEB_FILE) \
	  build/deb/graph-loops_$(DEB_VERSION)_$(DEB_ARCH).changes
	autopkgtest $(DEB_FILE) build/deb/graph-loops -- null
	@echo "The package is $(CURDIR)/$(DEB_FILE)"
	@echo "(autopkgtest left it installed here; dpkg -r graph-loops removes it)"

# The format check and the fuzzers' short runs come first, so that the last
# lines are ctest's: the optimised build with g++, then the sanitizer builds
# with clang (ASan and UBSan, then TSan).
test:
	@$(MAKE) --no-print-directory deps PACKAGES="$(TEST_PACKAGES)"
	$(MAKE) check-format
	$(MAKE) fuzz-build
	scripts/run-fuzzers 30
	cmake --preset release -DBUILD_TESTING=ON -DGRAPH_LOOPS_BENCH=OFF
	cmake --build --preset release -j $(JOBS)
	ctest --preset release -j $(JOBS)
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)
	cmake --preset thread
	cmake --build --preset thread -j $(JOBS)
	ctest --preset thread -j $(JOBS)

check-format:
	@$(MAKE) --no-print-directory deps PACKAGES=clang-format-16
	clang-format-16 --dry-run --Werror $(SOURCES)

format:
	@$(MAKE) --no-print-directory deps PACKAGES=clang-format-16
	clang-format-16 -i $(SOURCES)

bench-build:
	@$(MAKE) --no-print-directory deps PACKAGES="$(BENCH_PACKAGES)"
	cmake --preset release -DBUILD_TESTING=OFF -DGRAPH_LOOPS_BENCH=ON
	cmake --build $(RELEASE) -j $(JOBS)

bench:
	bench/run

# The fuzzers run FUZZ_SECONDS each; `make test` gives them 30.
FUZZ_SECONDS ?= 600
fuzz-build:
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

fuzz:
	@$(MAKE) --no-print-directory deps PACKAGES="$(FUZZ_PACKAGES)"
	$(MAKE) fuzz-build
	scripts/run-fuzzers $(FUZZ_SECONDS)

clean:
	rm -rf build
