"""A programmer whose site information holds SD-card JSON nested 1,100 deep, beside a plain
one: the operator program (offscreen, connecting at start) and the console bench stay up,
log a line naming that site, and connect the plain one. The console bench stops cleanly on
SIGTERM (the sites released, the serial-number progress exact: the next run goes on right
after the numbers handed out), and neither SIGTERM nor kill -9 leaves its simulated
programmers behind: the next start works at once.

usage: /usr/bin/python3 hostile_peer_and_stops.py <tessaro> <tessaro-demo-bench> <progsim> <build dir>
"""
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from programs import Output  # noqa: E402

tessaro, bench, progsim, build = sys.argv[1:5]
failures = []
DEEP = "[" * 1100 + "]" * 1100
NOT_READABLE = "its SD information is not readable JSON"


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def wait_until(cond, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


def program_folder(settings):
    home = tempfile.mkdtemp(prefix="tessaro-hostile-")
    with open(os.path.join(home, "TessaroCfg.ini"), "w") as f:
        f.write(settings)
    shutil.copytree(os.path.join(build, "bin", "data"), os.path.join(home, "data"))
    os.makedirs(os.path.join(home, "mes"))
    with open(os.path.join(home, "mes", "StdMes.ini"), "w") as f:
        f.write("[Config]\nKestroPath=%s\n" % os.path.join(build, "Kestro"))
    shutil.copy(os.path.join(build, "bin", "libvelbin.so"), home)
    os.makedirs(os.path.join(home, "sngen"))
    shutil.copy(os.path.join(build, "bin", "sngen", "libsnstep.so"), os.path.join(home, "sngen"))
    return home


def start(argv, home):
    env = dict(os.environ, TESSARO_HOME=home, QT_QPA_PLATFORM="offscreen")
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return proc, Output(proc)


def end(proc, sig=signal.SIGKILL):
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def port_free(ip, port=61808):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((ip, port))
            return True
        except OSError:
            return False


def run_logs_text(home):
    text = ""
    for path in glob.glob(os.path.join(home, "log", "**", "*.html"), recursive=True):
        with open(path, "rb") as f:
            text += f.read().decode("utf-8", "replace")
    return text.replace("&nbsp;", " ").replace("&nbsp", " ")


def hostile_programmers():
    """progsim with a deep-JSON site (127.0.0.2) and a plain one (127.0.0.3)."""
    proc = subprocess.Popen(
        [progsim, "--site", "ip=127.0.0.2,sockets=8,model=KX200,sn=DEEP0001,alias=Deep-1,sdjson=" + DEEP,
         "--site", "ip=127.0.0.3,sockets=8,model=KX200,sn=PLAIN0002,alias=Plain-2,"
         "sdjson={\"SDCardStatus\":\"Ready\"}"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = Output(proc)
    up = wait_until(lambda: out.get().count("progsim: site ") == 2, 10)
    check(up, "progsim serves a deep-JSON site and a plain one")
    return proc


SCAN = ("[DevScan]\nScanUSB=0\nScanNET=1\nNetBroadcastAddr=127.255.255.255\n%s"
        "[Log]\nReportAutoSave=0\n")


def deep_json_operator_program():
    sim = hostile_programmers()
    # Connect at start without the automatic handler (which would connect on its own).
    home = program_folder(SCAN % "AutoConnect=1\n[Automatic]\nAutoEn=0\n")
    proc, out = start([tessaro], home)
    try:
        both = wait_until(lambda: proc.poll() is not None or (
            "SN:PLAIN0002" in run_logs_text(home) and NOT_READABLE in run_logs_text(home)), 40)
        logs = run_logs_text(home)
        check(proc.poll() is None, "tessaro: up after connecting at start (%s)" % proc.returncode)
        check(re.search(r"Deep-1\] SN:DEEP0001, " + NOT_READABLE, logs) is not None,
              "tessaro: the log names the site with the unreadable SD information")
        check("Connect, SN:PLAIN0002" in logs, "tessaro: the plain site connects")
        if not both:
            print(out.get()[-3000:])
    finally:
        end(proc, signal.SIGTERM)
        end(sim, signal.SIGTERM)
    if not failures:
        shutil.rmtree(home, ignore_errors=True)


def deep_json_console_bench():
    sim = hostile_programmers()
    home = program_folder(SCAN % "")
    proc, out = start([bench, "--no-sim", "--wait", "60"], home)
    try:
        connected = wait_until(lambda: proc.poll() is not None or out.has("site(s) connected"), 40)
        check(connected and proc.poll() is None, "bench: up after connecting (%s)" % proc.returncode)
        check("2 site(s) connected" in out.get(), "bench: both sites connected")
        check(re.search(r"Deep-1\] SN:DEEP0001, " + NOT_READABLE, out.get()) is not None,
              "bench: the log names the site with the unreadable SD information")
        # SIGTERM in the middle of the run: a clean stop.
        wait_until(lambda: out.has("== Program"), 30)
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=90)
        except subprocess.TimeoutExpired:
            pass
        check(proc.returncode == 128 + signal.SIGTERM, "bench: SIGTERM ends it (%s)" % proc.returncode)
        check(out.has("Stopped: releasing the sites"), "bench: SIGTERM releases the sites")
        if failures:
            print(out.get()[-4000:])
    finally:
        end(proc)
        end(sim, signal.SIGTERM)
    if not failures:
        shutil.rmtree(home, ignore_errors=True)


def sn_numbers(text):
    return [int(n) for n in re.findall(r" P#(\d+)", text)]


def stops_of_the_console_bench():
    home = program_folder("[Log]\nReportAutoSave=0\n")
    sims = ["127.0.0.2", "127.0.0.3", "127.0.0.4"]
    sn = ["--sn", "--sn-start", "500"]

    # SIGTERM while the Program window runs jobs.
    proc, out = start([bench, "--wait", "60"] + sn, home)
    try:
        running = wait_until(lambda: proc.poll() is not None or out.has("progress 100%"), 120)
        check(running and proc.poll() is None, "bench: Program jobs run")
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=90)
        except subprocess.TimeoutExpired:
            pass
        check(proc.returncode == 128 + signal.SIGTERM, "bench: SIGTERM stops it (%s)" % proc.returncode)
        check(out.has("Stopped: releasing the sites"), "bench: the stop releases the sites")
        check(wait_until(lambda: all(port_free(ip) for ip in sims), 10),
              "bench: after SIGTERM no simulated programmer holds its address")
    finally:
        end(proc)
        if failures:
            print(out.get()[-4000:])

    # The next run starts at once and goes on right after the stopped run's numbers (the
    # progress file had a block of 256 reserved ahead while the run lived).
    proc, out = start([bench, "--wait", "60"] + sn, home)
    try:
        proc.wait(timeout=240)
    except subprocess.TimeoutExpired:
        pass
    end(proc)
    check(proc.returncode == 0, "bench: the next run works (%s)" % proc.returncode)
    numbers = sn_numbers(out.get())
    check(len(numbers) > 0 and 500 <= min(numbers) < 600,
          "bench: the next run's numbers follow the stopped run's (%s)" % (min(numbers) if numbers else None))
    if failures:
        print(out.get()[-4000:])

    # kill -9: the simulated programmers end with the bench.
    proc, out = start([bench, "--wait", "60"], home)
    try:
        up = wait_until(lambda: proc.poll() is not None or out.has("== Scanning"), 30)
        check(up and proc.poll() is None, "bench: started its simulated programmers")
        proc.kill()
        proc.wait()
        check(wait_until(lambda: all(port_free(ip) for ip in sims), 10),
              "bench: after kill -9 no simulated programmer holds its address")
    finally:
        end(proc)
    proc, out = start([bench, "--wait", "60"], home)
    try:
        connected = wait_until(lambda: proc.poll() is not None or out.has("site(s) connected"), 60)
        check(connected and "3 site(s) connected" in out.get(), "bench: the start after kill -9 works at once")
        if failures:
            print(out.get()[-4000:])
    finally:
        end(proc, signal.SIGINT)
    check(proc.returncode == 128 + signal.SIGINT, "bench: Ctrl-C stops it (%s)" % proc.returncode)
    if not failures:
        shutil.rmtree(home, ignore_errors=True)


def main():
    deep_json_operator_program()
    deep_json_console_bench()
    stops_of_the_console_bench()
    return 1 if failures else 0


sys.exit(main())
