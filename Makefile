# Set-up, build, run and test on a Debian machine.
BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_CLANG ?= build-clang
# Warnings fail the build here and in CI; WERROR=OFF for a build that only reports them.
WERROR     ?= ON
JOBS       ?= $(shell nproc)
PACKAGES   := cmake g++ make pkg-config liballegro4-dev libgtest-dev libgmock-dev libbenchmark-dev \
              xvfb xauth xdotool x11-utils z80asm libz80ex-dev console-setup-linux kbd gzip clang
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps build run test test-sanitize test-clang bench clean

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTROOP_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cmake --build $(BUILD) --target run_folder
	cd run && ../$(BUILD)/src/machine/kelvane

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DVANTROOP_SANITIZE=ON -DVANTROOP_WERROR=$(WERROR)
	cmake --build $(BUILD_SAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS) -LE xvfb
	# The X and ALSA libraries keep memory of their own to the end: no leak check under X.
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS) -L xvfb

# The second compiler: its own warnings, then the tests that need no X server.
test-clang: deps
	cmake -S . -B $(BUILD_CLANG) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DVANTROOP_WERROR=$(WERROR)
	cmake --build $(BUILD_CLANG) -j $(JOBS)
	ctest --test-dir $(BUILD_CLANG) --output-on-failure -j $(JOBS) -LE xvfb

bench: build
	cmake --build $(BUILD) --target benchmarks
	for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_CLANG)
