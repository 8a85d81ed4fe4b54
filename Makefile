# Thin wrapper over CMake. `make test` is the one command CI runs.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test unit e2e bench demo install uninstall deb asan fuzz format clean

all: build

# The first configure installs the Debian packages that are missing (a fresh machine has none).
$(BUILD)/CMakeCache.txt:
	./scripts/install-deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

e2e: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L e2e

bench: build
	$(BUILD)/bin/quorvine_bench

demo:
	./demo/run-demo $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what the last `make install` put in place (DESTDIR as for that install).
uninstall:
	cmake --build $(BUILD) --target uninstall

# A Debian package of the door, its adapters, man pages and examples.
deb: build
	cd $(BUILD) && cpack -G DEB

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DQUORVINE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# clang and its fuzzer run-time are needed here only, so they are installed here only.
fuzz:
	./scripts/install-deps --fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUORVINE_FUZZ=ON -DQUORVINE_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	./tests/fuzz/run-fuzzers build-fuzz $${FUZZ_SECONDS:-30}

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h' '*.c')

clean:
	rm -rf build build-asan build-fuzz
