# The two set-up commands are `make run` and `make test`; both install what is
# missing first.
PACKAGES := g++ make cmake pkg-config libfreetype-dev libfontconfig-dev \
            libpng-dev libgtest-dev libbenchmark-dev fonts-liberation2 \
            clang-16 libclang-rt-16-dev python3
JOBS ?= $(shell nproc)
RELEASE := build/release
SANITIZE := build/sanitize

.PHONY: all deps build bench-build run test bench fuzz fuzz-build clean

all: build

deps:
	@scripts/install-deps $(PACKAGES)

build: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build $(RELEASE) -j $(JOBS)

bench-build: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DGRAPH_LOOPS_BENCH=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build $(RELEASE) -j $(JOBS)

bench:
	bench/run

run: build
	rm -rf build/run && mkdir -p build/run
	cp examples/Data.txt build/run/Data.txt
	cd build/run && ../release/graph-loops
	@echo "The picture is $(CURDIR)/build/run/graph.png"

# The fuzzers' short runs come first, so that the last lines are ctest's.
test: build
	$(MAKE) fuzz FUZZ_SECONDS=30
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DGRAPH_LOOPS_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build $(SANITIZE) -j $(JOBS)
	ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)

# Both fuzzers run FUZZ_SECONDS each; `make test` gives them 30.
FUZZ_SECONDS ?= 600
fuzz-build: deps
	cmake -S tests/fuzz -B build/fuzz -DCMAKE_CXX_COMPILER=clang++-16
	cmake --build build/fuzz -j $(JOBS)

fuzz: fuzz-build
	scripts/run-fuzzers $(FUZZ_SECONDS)

clean:
	rm -rf build
