# Set-up, build and test in one command each; see README.md.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build test cups-table demo run bench bench-quick fuzz fuzz-long asan tsan tsan-threads clean

all: build

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The whole run is inside a fresh private network namespace, and every GoogleTest case
# inside one of its own besides (tests/CMakeLists.txt starts the test programs through
# scripts/in-netns --each); the other checks, which open no sockets, share the first.
# Two more tests run at a time than there are CPUs (twice as many on two): most tests
# spend most of their time waiting for the protocol's and the simulated boards' timers,
# not computing.
# The long tables' cases beyond those that cover them (label "long") have targets of their own.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 2 )))
test: build
	@scripts/in-netns ctest --test-dir $(BUILD) --output-on-failure --no-label-summary -j $(TEST_JOBS) --timeout 300 -LE long

# The whole table of auto-connect's hold on CUPS (tests/autoconnect/cups_hold_table_test.cpp):
# every policy, user action, moment and runs, each case on a private scheduler of its own.
# Its cases mostly wait for the scheduler and the print threads: TABLE_JOBS of them at a
# time (three times JOBS by default).
TABLE_JOBS ?= $(shell echo $$(( $(JOBS) * 3 )))
cups-table: configure
	@cmake --build $(BUILD) -j $(JOBS) --target test_autoconnect
	@scripts/in-netns ctest --test-dir $(BUILD) --output-on-failure --no-label-summary -j $(TABLE_JOBS) --timeout 600 -R 'CupsHoldTable'

# The program on a private lab network with three simulated LAN boards (scripts/demo).
# Without a display it runs under Xvfb and writes pictures of its window to demo-out/.
# Only what the demo runs is built: the program, the lab, the simulated boards and the
# picture programs, not the tests, benchmarks and fuzz replays.
DEMO_TARGETS = veltrane veltrane-netlab veltrane-simboard veltrane-demoshots veltrane-configshots veltrane-scanshots veltrane-scanactionshots
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@BUILD=$(BUILD) scripts/demo/run-demo

# The program on this machine's real network: for your own machine only. Builds only the
# program (with the modules it opens), not the tests.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target veltrane
	@$(BUILD)/app/veltrane

# Google Benchmark runs, then the program's memory and idle CPU with 10 and 250 boards
# listed beside the protocol's floor and a bare Qt window (bench/boards_lab), a firmware
# upload beside its floor (bench/upload), then the time from the close request to the
# process's end with 10 and 250 boards beside the bare window's (bench/close_lab), then 10
# scanned feeder pages to PDF and JPG through the scan window and to JPG through the
# WIA-style path and an A3 page to JPG, BMP and PDF, beside scanimage (bench/scan), the
# window's longest pause while a slow scanner scans beside the idle window (bench/scan
# --pause), and ten idle print threads' CPU (and the CUPS scheduler's) and share of the
# close beside none (bench/printthread).
bench: build
	@scripts/in-netns $(BUILD)/bench/veltrane_bench
	@scripts/in-netns $(BUILD)/bench/boards_lab/veltrane-bench-boards
	@scripts/in-netns $(BUILD)/bench/upload/veltrane-bench-upload
	@scripts/in-netns $(BUILD)/bench/close_lab/veltrane-bench-close
	@scripts/in-netns $(BUILD)/bench/scan/veltrane-bench-scan
	@scripts/in-netns $(BUILD)/bench/scan/veltrane-bench-scan --pause
	@scripts/in-netns $(BUILD)/bench/printthread/veltrane-bench-printthread

# Every benchmark once, briefly, so that none can break unseen (CI runs it after the tests):
# each Google Benchmark for a moment but the minute-long idle one (the boards lab measures
# idle CPU), idle CPU in three 5-s slots with 10 boards, one round of the upload, one close with 10
# and 250 boards, two scanned pages and an A3 page at 150 dpi in one round, one round of
# the pause case with calls of 0.3 s, print threads idle for 2 s. A few minutes; its
# figures are too short to compare.
bench-quick: build
	@scripts/in-netns $(BUILD)/bench/veltrane_bench --benchmark_min_time=0.01 --benchmark_filter=-IdleCpu
	@scripts/in-netns $(BUILD)/bench/boards_lab/veltrane-bench-boards 10 5 3
	@scripts/in-netns $(BUILD)/bench/upload/veltrane-bench-upload 1
	@scripts/in-netns $(BUILD)/bench/close_lab/veltrane-bench-close 1
	@scripts/in-netns $(BUILD)/bench/scan/veltrane-bench-scan 2 1 150
	@scripts/in-netns $(BUILD)/bench/scan/veltrane-bench-scan --pause 300 1
	@scripts/in-netns $(BUILD)/bench/printthread/veltrane-bench-printthread 2

# libFuzzer targets, built with clang in a build folder of their own (only the fuzzers).
fuzz:
	@scripts/setup
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELTRANE_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target veltrane_fuzzers

# Every fuzz target for 10 million executions (FUZZ_RUNS), FUZZ_JOBS at once (one by
# default), with a line per target: executions, seconds, and whether it found anything.
fuzz-long: fuzz
	@scripts/fuzz-long build-fuzz

# The whole test run under AddressSanitizer and UndefinedBehaviorSanitizer, in a build
# folder of its own: any finding fails the test that met it.
# Leaks inside the scanner libraries are theirs (tests/lsan.supp).
asan:
	@LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp $(MAKE) test BUILD=build-asan CMAKE_FLAGS=-DVELTRANE_SANITIZE=address

# The whole test run under ThreadSanitizer. Races wholly inside glibc are left out
# (tests/tsan.supp); the test programs whose windows Qt paints on its pool threads, which
# ThreadSanitizer cannot see into, leave Qt's own calls out too (tests/tsan-qtpool.supp,
# chosen per program in tests/CMakeLists.txt).
TSAN_ENV = TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp
tsan:
	@$(TSAN_ENV) $(MAKE) test BUILD=build-tsan CMAKE_FLAGS=-DVELTRANE_SANITIZE=thread

# Only the thread tests under ThreadSanitizer: the worker-thread helpers, the address
# watch, the discovery thread, the address-change watcher, the adapter tables it
# rewrites while others read them, the restart wait's dialog and threads, the pop-up
# notices' slots shown and closed from other threads, the firmware upload thread, the main
# window's shutdown in the lab (both threads stopped while the GUI thread serves them), the
# print threads' scenarios against the simulated spooler and bus (their lookups and the
# window's closing served by the GUI thread), their lab tests, and the scan window's
# transfer thread (its pages handed to the GUI thread, its failures, Stop and the window's
# close during a scan) and saving thread (JPG, BMP and PDF groups, their faults); the CUPS
# spooler's own threads (the requests' deadlines, which a thread's stop also cuts, and the
# one poll of the change waits that wakes the others) under its tests against a private and
# a hostile scheduler, the print threads over CUPS and their stops, the printer lists read,
# the queues the question may offer, the queue just bound checked and Set Port to Printer
# run away from the GUI thread; the scanners' calls on their device threads. Quicker than
# the whole run, and free of other units' noise.
TSAN_THREAD_TESTS = WorkerThreadTest|SyncTest|PauseTest|NetlinkAddressWatchTest|FakeAddressWatchTest|FindTarvelThreadTest|ReadThreadTest|DiscoveryLab|AdapterTablesTest|RestartWaitTest|MsgBoxTest|MaintainTest|MaintainLabTest|FirmwareFile|ShutdownLab|PrintThreadScenario|PrintThreadEmptyQueue|PrintThreadRefusedPort|PrintThreadClaimWait|AutoConnectUnguardedQueue|AutoConnectWindowTest|TwainComponentTest|ScanWindowTest|ScanSourceTest|ScanGroupTest|ScanFaultTest|ScanLimitsTest|ScanSavingTest|ScanDeviceThreadTest|CupsSpoolerTest|CupsHoldTest|CupsHostileSchedulerTest|CupsGarbageAnswer|CupsUnfinishedAnswer|PrintThreadCups|PrintThreadSilentScheduler|PrinterListsScheduler|AutoConnectSilentScheduler|PortSetupScheduler|PrintThreadStopTest|AutoConnectOfferedQueue
tsan-threads: setup
	@cmake -S . -B build-tsan -G Ninja -DVELTRANE_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target test_platform test_link test_e2e test_config test_console test_autoconnect test_scanner veltrane_sane_oversize veltrane_sane_faulty veltrane-simboard
	@$(TSAN_ENV) scripts/in-netns ctest --test-dir build-tsan --output-on-failure -j $(JOBS) --timeout 300 -R '$(TSAN_THREAD_TESTS)'

clean:
	rm -rf $(BUILD) build-asan build-ci build-fuzz build-tsan
