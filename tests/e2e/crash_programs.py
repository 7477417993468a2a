"""Every program people run installs the crash dump at start: `kill -SEGV` on the operator
program, its server mode, the demo client and the console bench leaves CreateMiniDump.dmp
in the program folder, a line in the run's HTML log (programs that keep one) and a
non-zero exit.

usage: /usr/bin/python3 crash_programs.py <tessaro> <tessaro-demo-client> <tessaro-demo-bench>
"""
import glob
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from programs import Semaphore, free_port

tessaro, demo_client, bench = sys.argv[1:4]
failures = []
DUMP = "CreateMiniDump.dmp"
MESSAGE = b"Unhandled Exception had occured. The software should be restarted"


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def catches_segv(pid):
    """The process has a handler of its own for SIGSEGV (bit 11 of SigCgt)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return int(line.split()[1], 16) & (1 << (signal.SIGSEGV - 1)) != 0
    except OSError:
        pass
    return False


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


def crash(name, argv, settings, ready, has_log):
    home = tempfile.mkdtemp(prefix="tessaro-crash-")
    with open(os.path.join(home, "TessaroCfg.ini"), "w") as f:
        f.write(settings)
    # The program folder's data (log templates) beside the programs of the build.
    shutil.copytree(os.path.join(os.path.dirname(tessaro), "data"), os.path.join(home, "data"))
    env = dict(os.environ, TESSARO_HOME=home, QT_QPA_PLATFORM="offscreen")
    # In a sanitizer build the runtime's own SIGSEGV handler is there from the first
    # instruction: it would look like the program's handler and take the signal first.
    for opts in ("ASAN_OPTIONS", "TSAN_OPTIONS"):
        env[opts] = (env[opts] + ":" if env.get(opts) else "") + "handle_segv=0"
    # the dump is the program's own; no core file
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
    try:
        up = wait_until(lambda: catches_segv(proc.pid) and ready(home), 20, proc)
        check(up, "%s: started with its crash handler" % name)
        if not up:
            return
        proc.send_signal(signal.SIGSEGV)
        try:
            _, err = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            check(False, "%s: ends after SIGSEGV" % name)
            return
        check(proc.returncode != 0, "%s: exits non-zero (%s)" % (name, proc.returncode))
        dump = os.path.join(home, DUMP)
        text = open(dump, "rb").read() if os.path.exists(dump) else b""
        check(text.startswith(MESSAGE) and b"SIGSEGV" in text and b"--- end ---" in text,
              "%s: %s written in the program folder" % (name, DUMP))
        check(MESSAGE in err, "%s: tells the operator to restart" % name)
        if has_log:
            logs = run_logs(home)
            found = any(MESSAGE in open(p, "rb").read() for p in logs)
            check(found, "%s: the run's log has the crash line (%s)" % (name, logs))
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
    crash("tessaro", [tessaro], quiet, lambda home: bool(run_logs(home)), True)

    port = free_port()
    sem = Semaphore("/NVSvc%d" % port)
    try:
        crash("tessaro /Server", [tessaro, "/Server", "Port=%d" % port, "Demo=0"], quiet,
              lambda home: sem.posted(), True)
    finally:
        sem.close()

    crash("tessaro-demo-client", [demo_client], quiet, lambda home: True, False)

    # The bench scans the loopback network (about 2 s) before it finds nothing and ends.
    scan = "[DevScan]\nScanUSB=0\nScanNET=1\nNetBroadcastAddr=127.255.255.255\n[Log]\nReportAutoSave=0\n"
    crash("tessaro-demo-bench", [bench, "--no-sim"], scan, lambda home: bool(run_logs(home)), True)
    return 1 if failures else 0


sys.exit(main())
