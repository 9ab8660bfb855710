# Set-up, build and test in one command each; see README.md.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build test demo run bench fuzz fuzz-long asan tsan tsan-threads clean

all: build

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test runs inside a fresh private network namespace.
test: build
	@scripts/in-netns ctest --test-dir $(BUILD) --output-on-failure --no-label-summary -j $(JOBS) --timeout 300

# The program on a private lab network with three simulated LAN boards (scripts/demo).
# Without a display it runs under Xvfb and writes pictures of its window to demo-out/.
demo: build
	@BUILD=$(BUILD) scripts/demo/run-demo

# The program on this machine's real network: for your own machine only.
run: build
	@$(BUILD)/app/veltrane

# Google Benchmark runs, then the program's memory and idle CPU with 250 boards listed
# beside a bare Qt window (bench/boards_lab), a firmware upload (bench/upload), then the
# time from the close request to the process's end with 10 and 250 boards beside the bare
# window's (bench/close_lab), then 10 scanned feeder pages to PDF and JPG beside scanimage
# (bench/scan).
bench: build
	@scripts/in-netns $(BUILD)/bench/veltrane_bench
	@scripts/in-netns $(BUILD)/bench/boards_lab/veltrane-bench-boards
	@scripts/in-netns $(BUILD)/bench/upload/veltrane-bench-upload
	@scripts/in-netns $(BUILD)/bench/close_lab/veltrane-bench-close
	@scripts/in-netns $(BUILD)/bench/scan/veltrane-bench-scan

# libFuzzer targets, built with clang in a build folder of their own.
fuzz:
	@scripts/setup
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELTRANE_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

# Every fuzz target for 10 million executions (FUZZ_RUNS), one after another, with a
# line per target: executions, seconds, and whether it found anything.
fuzz-long: fuzz
	@scripts/fuzz-long build-fuzz

# The whole test run under AddressSanitizer and UndefinedBehaviorSanitizer, in a build
# folder of its own: any finding fails the test that met it.
asan:
	@$(MAKE) test BUILD=build-asan CMAKE_FLAGS=-DVELTRANE_SANITIZE=address

# The whole test run under ThreadSanitizer.
# Qt's own threads, which ThreadSanitizer cannot see into, are left out (tests/tsan.supp).
TSAN_ENV = TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp
tsan:
	@$(TSAN_ENV) $(MAKE) test BUILD=build-tsan CMAKE_FLAGS=-DVELTRANE_SANITIZE=thread

# Only the thread tests under ThreadSanitizer: the worker-thread helpers, the address
# watch, the discovery thread, the address-change watcher, the adapter tables it
# rewrites while others read them, the restart wait's dialog and threads, the pop-up
# notices' slots shown and closed from other threads, the firmware upload thread, the main
# window's shutdown in the lab (both threads stopped while the GUI thread serves them), and
# their lab tests. Quicker than the whole run, and free of other units' noise.
TSAN_THREAD_TESTS = WorkerThreadTest|SyncTest|PauseTest|NetlinkAddressWatchTest|FakeAddressWatchTest|FindTarvelThreadTest|ReadThreadTest|DiscoveryLab|AdapterTablesTest|RestartWaitTest|MsgBoxTest|MaintainTest|MaintainLabTest|FirmwareFile|ShutdownLab
tsan-threads: setup
	@cmake -S . -B build-tsan -G Ninja -DVELTRANE_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target test_platform test_link test_e2e test_config test_console veltrane-simboard
	@$(TSAN_ENV) scripts/in-netns ctest --test-dir build-tsan --output-on-failure -j $(JOBS) --timeout 300 -R '$(TSAN_THREAD_TESTS)'

clean:
	rm -rf $(BUILD) build-asan build-fuzz build-tsan
