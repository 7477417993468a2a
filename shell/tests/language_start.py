"""The shipped tessaro in the language of the settings: with [Language] CurLang=Chinese and
the compiled translation in the program folder's data/ the windows' texts are Chinese;
without CurLang they are English; with the translation missing the start says "Load
Language Resource Dll Failed" and goes on in English. The server mode without a window
logs that failure in its run log. Runs offscreen on a fresh program
folder, reading the start's trace lines (TESSARO_DEBUG_TRACE).

usage: /usr/bin/python3 language_start.py <bin folder>
"""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from programs import Semaphore, free_port  # noqa: E402

bin_dir = sys.argv[1]
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def start(settings, qm):
    """Starts tessaro on a fresh program folder; its stderr lines until the trace of the
    language (and, after a failure, the failure line) or 30 s, then ends it."""
    home = tempfile.mkdtemp(prefix="tessaro-lang-")
    try:
        shutil.copytree(os.path.join(bin_dir, "data"), os.path.join(home, "data"))
        for lib in glob.glob(os.path.join(bin_dir, "lib*.so")):
            shutil.copy(lib, home)
        if not qm:
            os.remove(os.path.join(home, "data", "tessaro_zh_CN.qm"))
        os.makedirs(os.path.join(home, "runtime"), mode=0o700)
        with open(os.path.join(home, "TessaroCfg.ini"), "w") as f:
            f.write(settings + "[Automatic]\nAutoEn=0\n[DevScan]\nAutoConnect=1\nScanNET=0\nScanUSB=0\n")
        env = dict(os.environ, TESSARO_HOME=home, QT_QPA_PLATFORM="offscreen", TESSARO_DEBUG_TRACE="1",
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"))
        proc = subprocess.Popen([os.path.join(bin_dir, "tessaro")], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        lines = []
        until = time.monotonic() + 30
        os.set_blocking(proc.stderr.fileno(), False)
        buf = ""
        while time.monotonic() < until and proc.poll() is None:
            try:
                chunk = os.read(proc.stderr.fileno(), 65536)
            except BlockingIOError:
                chunk = b""
            if chunk:
                buf += chunk.decode("utf-8", "replace")
                # trace lines: "[Tessaro-MSG:<time>]<text>"
                lines = [l.split("]", 1)[-1] for l in buf.splitlines()]
            language = [l for l in lines if l.startswith("Language: ")]
            if language and ("English" not in language[0] or qm or "Load Language Resource Dll Failed" in lines):
                break
            time.sleep(0.05)
        # The failure box waits for an operator: a kill ends the run in every case.
        proc.send_signal(signal.SIGKILL)
        proc.wait(10)
        return lines
    finally:
        shutil.rmtree(home, ignore_errors=True)


cases = [
    # settings, translation present, the language line, the failure told
    ("[Language]\nCurLang=Chinese\n", True, "Language: Chinese (Project = 工程)", False),
    ("", True, "Language: English (Project = Project)", False),
    ("[Language]\nCurLang=english\n", True, "Language: English (Project = Project)", False),
    ("[Language]\nCurLang=Chinese\n", False, "Language: English (Project = Project)", True),
]
for settings, qm, expected, failed in cases:
    lines = start(settings, qm)
    what = f"{settings.strip() or 'no CurLang'}{'' if qm else ', translation missing'}"
    check(expected in lines, f"{what}: {expected!r} (got {[l for l in lines if l.startswith('Language')]})")
    check(("Load Language Resource Dll Failed" in lines) == failed,
          f"{what}: the failure is {'told' if failed else 'not told'}")



def headless_log(settings, qm):
    """Starts `tessaro /Server` without a window on a fresh program folder until it serves
    (its readiness semaphore), ends it and returns its run log's text."""
    home = tempfile.mkdtemp(prefix="tessaro-lang-")
    port = free_port()
    sem = Semaphore("/NVSvc%d" % port)
    try:
        shutil.copytree(os.path.join(bin_dir, "data"), os.path.join(home, "data"))
        if not qm:
            os.remove(os.path.join(home, "data", "tessaro_zh_CN.qm"))
        with open(os.path.join(home, "TessaroCfg.ini"), "w") as f:
            f.write(settings + "[DevScan]\nScanUSB=0\nScanNET=0\nAutoConnect=2\n[Log]\nReportAutoSave=0\n")
        env = dict(os.environ, TESSARO_HOME=home, QT_QPA_PLATFORM="offscreen")
        proc = subprocess.Popen([os.path.join(bin_dir, "tessaro"), "/Server", "Port=%d" % port, "Demo=0"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        until = time.monotonic() + 30
        while time.monotonic() < until and proc.poll() is None and not sem.posted():
            time.sleep(0.05)
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        text = ""
        for log in glob.glob(os.path.join(home, "log", "*", "log_*.html")):
            with open(log, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text
    finally:
        sem.close()
        shutil.rmtree(home, ignore_errors=True)


for settings, qm, failed in [("[Language]\nCurLang=Chinese\n", False, True), ("[Language]\nCurLang=Chinese\n", True, False)]:
    text = headless_log(settings, qm)
    what = "server mode without a window%s" % ("" if qm else ", translation missing")
    check(len(text) > 0, what + ": a run log was written")
    check(("Load&nbspLanguage&nbspResource&nbspDll&nbspFailed" in text) == failed,
          what + ": the failure is %s" % ("logged" if failed else "not logged"))

sys.exit(1 if failures else 0)
