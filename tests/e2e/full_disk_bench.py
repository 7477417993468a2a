"""The console bench numbering chips while the disk that holds its serial-number progress
file fills up: the jobs that can get no number say so (no serial number handed out, the
progress file could not be written, "No space left on device" in the log), never that the
link broke off, and the progress file stays whole. The progress folder (demo/ of the
program folder) is a 16 MiB tmpfs in a private mount namespace; the script starts itself
again under `unshare -m` and is skipped (exit 77) where that is not allowed.

usage: /usr/bin/python3 full_disk_bench.py <tessaro-demo-bench> <build dir>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from programs import Output  # noqa: E402

SKIP = 77


def outside():
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "mount", "-t", "tmpfs", "-o", "size=4k",
                            "tmpfs", tempfile.gettempdir()], capture_output=True, text=True)
    if probe.returncode != 0:
        print("SKIP: a tmpfs in a private mount namespace is not allowed here (%s)" % probe.stderr.strip())
        return SKIP
    return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                           os.path.abspath(__file__), "--inside"] + sys.argv[1:]).returncode


failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def fill(path):
    """Writes a file until the disk has no room left."""
    block = b"f" * 4096
    with open(path, "wb", buffering=0) as f:
        try:
            while True:
                f.write(block)
        except OSError:
            pass


def inside(bench, build):
    home = tempfile.mkdtemp(prefix="tessaro-fulldisk-")
    with open(os.path.join(home, "TessaroCfg.ini"), "w") as f:
        # Every number handed out is written to the progress file at once.
        f.write("[Log]\nReportAutoSave=0\n[SNCfg]\nSNReserveBlock=1\n")
    shutil.copytree(os.path.join(build, "bin", "data"), os.path.join(home, "data"))
    os.makedirs(os.path.join(home, "mes"))
    with open(os.path.join(home, "mes", "StdMes.ini"), "w") as f:
        f.write("[Config]\nKestroPath=%s\n" % os.path.join(build, "Kestro"))
    shutil.copy(os.path.join(build, "bin", "libvelbin.so"), home)
    os.makedirs(os.path.join(home, "sngen"))
    shutil.copy(os.path.join(build, "bin", "sngen", "libsnstep.so"), os.path.join(home, "sngen"))
    disk = os.path.join(home, "demo")
    os.makedirs(disk)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", disk], check=True)
    progress = os.path.join(disk, "bench_sn.snc")
    env = dict(os.environ, TESSARO_HOME=home, QT_QPA_PLATFORM="offscreen")
    proc = subprocess.Popen([bench, "--wait", "60", "--sn", "--sn-start", "500"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = Output(proc)
    try:
        # The progress file is made before the sites are scanned; the disk fills right after.
        until = time.monotonic() + 60
        while time.monotonic() < until and proc.poll() is None and not out.has("progress in " + progress):
            time.sleep(0.05)
        if not out.has("progress in " + progress):
            check(False, "the bench made its progress file")
            print(out.get()[-6000:])
            return 1
        with open(progress, "rb") as f:
            before = f.read()
        fill(os.path.join(disk, "filler"))
        check(os.statvfs(disk).f_bavail == 0, "the progress file's disk is full")
        try:
            proc.wait(timeout=240)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        out.thread.join(5)
        text = out.get()
        check(proc.returncode == 1, "the bench ends with failures (exit %s)" % proc.returncode)
        check("no serial number was handed out, the job did not start" in text,
              "the jobs that got no number say so")
        check("the link broke off" not in text, "no job is reported as a broken link")
        check("No space left on device" in text, "the log says the disk is full")
        with open(progress, "rb") as f:
            check(f.read() == before, "the progress file is whole, as it was before the disk filled")
        if failures:
            print(text[-6000:])
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        subprocess.run(["umount", disk])
        if not failures:
            shutil.rmtree(home, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--inside"]:
        sys.exit(inside(*sys.argv[2:4]))
    sys.exit(outside())
