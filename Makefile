# The two set-up commands are `make run` and `make test`; both install what
# is missing first, each only what it needs.
RUN_PACKAGES := g++ make cmake pkg-config libfreetype-dev libfontconfig-dev \
                libpng-dev fonts-liberation2
CLANG_PACKAGES := clang-16 libclang-rt-16-dev
TEST_PACKAGES := $(RUN_PACKAGES) $(CLANG_PACKAGES) libgtest-dev \
                 clang-format-16 groff-base python3
BENCH_PACKAGES := $(RUN_PACKAGES) libbenchmark-dev python3
JOBS ?= $(shell nproc)
RELEASE := build/release
SANITIZE := build/sanitize
PREFIX ?=
SOURCES = $(wildcard src/*.cpp src/*.hpp tests/*.cpp tests/*.hpp \
                     tests/fuzz/*.cpp bench/*.cpp bench/*.c)
CONFIGURE := cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release \
             -DCMAKE_COMPILE_WARNING_AS_ERROR=ON

.PHONY: all build run test check-format format install bench bench-build \
        fuzz fuzz-build clean

all: build

# The program alone.
build:
	@scripts/install-deps $(RUN_PACKAGES)
	$(CONFIGURE) -DBUILD_TESTING=OFF
	cmake --build $(RELEASE) -j $(JOBS) --target graph-loops

run: build
	rm -rf build/run && mkdir -p build/run
	cp examples/Data.txt build/run/Data.txt
	cd build/run && ../release/graph-loops
	@echo "The picture is $(CURDIR)/build/run/graph.png"

# bin/graph-loops, its man page and the example under PREFIX (default
# /usr/local).
install: build
	cmake --install $(RELEASE) $(if $(PREFIX),--prefix $(PREFIX))

# The format check and the fuzzers' short runs come first, so that the last
# lines are ctest's: the optimised build with g++, then the sanitizer build
# with clang.
test:
	@scripts/install-deps $(TEST_PACKAGES)
	$(MAKE) check-format
	$(MAKE) fuzz FUZZ_SECONDS=30
	$(CONFIGURE) -DBUILD_TESTING=ON
	cmake --build $(RELEASE) -j $(JOBS)
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DGRAPH_LOOPS_SANITIZE=ON \
	  -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build $(SANITIZE) -j $(JOBS)
	ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)

check-format:
	@scripts/install-deps clang-format-16
	clang-format-16 --dry-run --Werror $(SOURCES)

format:
	@scripts/install-deps clang-format-16
	clang-format-16 -i $(SOURCES)

bench-build:
	@scripts/install-deps $(BENCH_PACKAGES)
	$(CONFIGURE) -DBUILD_TESTING=OFF -DGRAPH_LOOPS_BENCH=ON
	cmake --build $(RELEASE) -j $(JOBS)

bench:
	bench/run

# Both fuzzers run FUZZ_SECONDS each; `make test` gives them 30.
FUZZ_SECONDS ?= 600
fuzz-build:
	@scripts/install-deps cmake make $(CLANG_PACKAGES)
	cmake -S tests/fuzz -B build/fuzz -DCMAKE_CXX_COMPILER=clang++-16
	cmake --build build/fuzz -j $(JOBS)

fuzz: fuzz-build
	scripts/run-fuzzers $(FUZZ_SECONDS)

clean:
	rm -rf build
