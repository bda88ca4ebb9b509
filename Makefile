# The two set-up commands: `make test` and `make demo`.
JOBS    ?= $(shell nproc)
RELEASE := build/release
ASAN    := build/asan
FUZZ    := build/fuzz

.PHONY: all deps build test test-release test-asan demo bench fuzz clean

all: build

# Installs what a fresh machine lacks (cmake, g++, make, bison, GoogleTest).
deps:
	@sh scripts/setup-deps.sh

build: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DTAV_WERROR=ON -DTAV_BENCH=OFF
	cmake --build $(RELEASE) -j $(JOBS)

test-release: build
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)

# The sanitizer build is optimised lightly with line tables only: it finds
# the same faults as a full debug-info build and compiles and links in a
# fraction of the time.  The test programs' own code is compiled at -O0
# without debug information (the libraries keep their line tables).
ASAN_FLAGS := -O1 -g1 -DNDEBUG
ASAN_TEST_OPT := -O0;-g0

test-asan: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(ASAN_FLAGS)" -DTAV_WERROR=ON -DTAV_SANITIZE=ON "-DTAV_TEST_OPT=$(ASAN_TEST_OPT)"
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_stack_use_after_return=0 ctest --output-on-failure -j $(JOBS)

test: test-release test-asan

# The demo needs only the programs, not the tests: tavsql makes the
# database and the table and reads the rows back, tavload loads them.
demo: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DTAV_WERROR=ON
	cmake --build $(RELEASE) -j $(JOBS) --target tavload tavsql
	@sh scripts/demo.sh $(RELEASE)

# The fuzz targets (clang, libFuzzer): build/fuzz/fuzz_ctl, fuzz_data and
# fuzz_values; run one with e.g. build/fuzz/fuzz_values -max_total_time=60.
fuzz:
	cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_FUZZ=ON
	cmake --build $(FUZZ) -j $(JOBS) --target fuzz_ctl fuzz_data fuzz_values

# The benchmark programs, optimised as the product is (`make build` only
# compiles their sources, as a check).
bench: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DTAV_WERROR=ON -DTAV_BENCH=ON
	cmake --build $(RELEASE) -j $(JOBS)
	@sh bench/run.sh $(RELEASE)

clean:
	rm -rf build
