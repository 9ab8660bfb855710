# A gdb script that plays, step by step, the race in which a one-page scan froze the
# program for good. SANE's test backend reads a page in a thread of its own; once the page's
# bytes are in, sane_read cancels that reader asynchronously (pthread_cancel) while the
# reader ends itself (pthread_exit). The first of those calls in a process loads glibc's
# unwinder (libgcc_s) through the dynamic loader. Here the backend's call loads it first
# and sends the cancel while the reader is inside the loader holding its locks: the reader
# dies with them, and the scan window's next thread (the saving thread) waits for them for
# ever. With the unwinder loaded before SANE starts (platform/Sanescandriver.cpp), neither
# call enters the loader and the scan ends.
#
# Inside scripts/in-netns, with the debug symbols of glibc at hand:
#   SANE_CONFIG_DIR=tests/scanner/sane QT_QPA_PLATFORM=offscreen \
#     gdb -batch -x bench/scan/reader_cancel_race.py \
#     --args build/bench/scan/veltrane-bench-scan --window FOLDER 0 1
import os
import signal
import threading
import time

import gdb


def run(command, text=False):
    return gdb.execute(command, to_string=text)


def stack(thread):
    thread.switch()
    return run("bt 12", True)


def first_frame(thread):
    return stack(thread).splitlines()[0]


def find(test):
    for thread in gdb.selected_inferior().threads():
        if test(stack(thread)):
            return thread
    return None


def ended():
    return not gdb.selected_inferior().pid


run("set pagination off")
run("set confirm off")
run("handle SIG32 nostop noprint pass")
run("handle SIGPIPE nostop noprint pass")
run("set breakpoint pending on")
loader = gdb.Breakpoint("__libc_dlopen_mode")
run("run")

# Wait for a SANE thread on its way into the loader for the unwinder.
while not ended():
    here = stack(gdb.selected_thread())
    if "libsane-test" in here and ("__pthread_exit" in here or "__pthread_cancel" in here):
        break
    if "__pthread_exit" in here:
        print("the unwinder is loaded by:\n" + here)
    try:
        run("continue")
    except gdb.error:
        pass
if ended():
    print("=== the scan ended; no SANE thread entered the dynamic loader ===")
    raise SystemExit

run("set scheduler-locking on")
reader = find(lambda s: "libsane-test" in s and "start_thread" in s)
canceller = find(lambda s: "sane_test_read" in s)
# Both stop where they enter the loader, each having found no unwinder yet.
for thread in (reader, canceller):
    if "__libc_dlopen_mode" not in first_frame(thread):
        thread.switch()
        run("continue")
loader.enabled = False
# The backend's call loads the unwinder and stops before it sends the cancel.
send = gdb.Breakpoint("__pthread_kill_internal")
canceller.switch()
run("continue")
print("backend:", first_frame(canceller))
# The reader goes into the loader and takes its locks.
inside = gdb.Breakpoint("dl_open_worker_begin")
reader.switch()
run("continue")
print("reader:", first_frame(reader))
inside.enabled = False
send.enabled = False
# The cancel is sent now.
canceller.switch()
run("finish")
run("set scheduler-locking off")
pid = gdb.selected_inferior().pid


def interrupt():
    time.sleep(8)
    os.kill(pid, signal.SIGINT)


threading.Thread(target=interrupt, daemon=True).start()
try:
    run("continue")
except gdb.error as error:
    print("continue:", error)
if ended():
    print("=== the scan ended ===")
else:
    print("=== still going 8 s later: ===")
    run("thread apply all bt 14")
    run("kill")
