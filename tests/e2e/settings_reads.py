"""A start of a program people run reads the settings file once: the composition root
reads TessaroCfg.ini and every front uses that record. Counts the reads (the settings
record's trace line under TESSARO_DEBUG_TRACE) of the start of `tessaro /Server`
(offscreen: until its readiness semaphore is posted and it is told to end), of `tessaro`
with its main window (until its run log is open and it is told to end) and of a whole run
of the console bench.

usage: /usr/bin/python3 settings_reads.py <tessaro> <tessaro-demo-bench>
"""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from programs import Semaphore, free_port

tessaro, bench = sys.argv[1:3]
failures = []
READ = b"Settings: read "


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def wait_until(cond, seconds, proc):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if cond():
            return True
        if proc.poll() is not None:
            return False
        time.sleep(0.05)
    return False


def run_logs(home):
    return glob.glob(os.path.join(home, "log", "*", "log_*.html"))


def count_reads(name, argv, settings, ready=None):
    """Runs the program to its end and checks that its start read the settings file once:
    the reads before SIGTERM once ready() holds, when given, else the whole run's."""
    home = tempfile.mkdtemp(prefix="tessaro-reads-")
    with open(os.path.join(home, "TessaroCfg.ini"), "w") as f:
        f.write(settings)
    shutil.copytree(os.path.join(os.path.dirname(tessaro), "data"), os.path.join(home, "data"))
    env = dict(os.environ, TESSARO_HOME=home, QT_QPA_PLATFORM="offscreen", TESSARO_DEBUG_TRACE="1")
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    lines = []
    lock = threading.Lock()

    def collect():
        for line in proc.stderr:
            with lock:
                lines.append(line)

    reader = threading.Thread(target=collect, daemon=True)
    reader.start()
    try:
        if ready is not None:
            up = wait_until(lambda: ready(home), 30, proc)
            check(up, "%s: started" % name)
            if not up:
                return
            # The trace is written unbuffered: what the start read is in by now.
            time.sleep(0.5)
            with lock:
                start = list(lines)
            proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            check(False, "%s: ends" % name)
            return
        reader.join(10)
        if ready is None:
            start = lines
        reads = [line for line in start if READ in line]
        check(len(reads) == 1, "%s: one read of the settings per start (%d: %s)" % (name, len(reads), reads))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if not failures:
            shutil.rmtree(home, ignore_errors=True)
        else:
            print("program folder kept for a look: " + home)


def main():
    quiet = "[DevScan]\nScanUSB=0\nScanNET=0\nAutoConnect=2\n[Log]\nReportAutoSave=0\n"
    port = free_port()
    sem = Semaphore("/NVSvc%d" % port)
    try:
        count_reads("tessaro /Server", [tessaro, "/Server", "Port=%d" % port, "Demo=0"], quiet,
                    lambda home: sem.posted())
    finally:
        sem.close()

    count_reads("tessaro", [tessaro], quiet, lambda home: bool(run_logs(home)))

    # The bench scans the loopback network (about 2 s), finds nothing and ends on its own.
    scan = "[DevScan]\nScanUSB=0\nScanNET=1\nNetBroadcastAddr=127.255.255.255\n[Log]\nReportAutoSave=0\n"
    count_reads("tessaro-demo-bench", [bench, "--no-sim"], scan)
    return 1 if failures else 0


sys.exit(main())
