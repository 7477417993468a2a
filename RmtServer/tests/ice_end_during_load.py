"""The end of `tessaro /Server` while a remote project load still runs: a client's
LoadProject of a project on an FTP server that holds the transfer (the load stays inside
the project's reader for as long as the test likes), then SIGTERM.

1. The transfer goes on a moment after SIGTERM: the end waits for the load, the project
   loads completely before the program's services end (the sites released, the project
   cleared), and the process exits 0.
2. The transfer never ends (a byte every half second, enough to keep the reader going): the
   end waits [RemoteServer] EndWaitSec and then ends the process, non-zero, without freeing
   the project or the sites under the load, and says so in the log.

Under the sanitizer build this also shows that nothing is used after it was freed.

usage: /usr/bin/python3 ice_end_during_load.py <tessaro> <RemoteKestro.ice> <rmt-make-project>
                                               <build folder>
"""
import logging
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
exe, slice_file, make_project, build = sys.argv[1:5]
sys.argv = sys.argv[:3]   # ice_client loads the contract from the first two
from ice_client import Callbacks, Semaphore, check, cstr, failures, free_port, register_client  # noqa: E402
import Ice  # noqa: E402
import RemoteKestro  # noqa: E402
from pyftpdlib.authorizers import DummyAuthorizer  # noqa: E402
from pyftpdlib.filesystems import AbstractedFS  # noqa: E402
from pyftpdlib.handlers import FTPHandler  # noqa: E402
from pyftpdlib.servers import FTPServer  # noqa: E402

END_WAIT_SEC = 3
logging.basicConfig(level=logging.WARNING)


class HeldFile:
    """The project file as the FTP server reads it: the first bytes at once, then nothing
    more until released (trickle: a byte every half second instead)."""

    started = threading.Event()    # the transfer has begun
    release = threading.Event()    # the rest may go
    stop = threading.Event()       # the test is over: end whatever is held
    trickle = False

    def __init__(self, path):
        self.f = open(path, "rb")
        self.name = path
        self.closed = False

    def read(self, n):
        if not HeldFile.started.is_set():
            HeldFile.started.set()
            return self.f.read(min(n, 512))
        while not HeldFile.release.is_set() and not HeldFile.stop.is_set():
            if HeldFile.trickle:
                time.sleep(0.5)
                return self.f.read(1) or b""
            HeldFile.release.wait(0.1)
        return self.f.read(n)

    def close(self):
        self.closed = True
        self.f.close()


class HeldFS(AbstractedFS):
    def open(self, filename, mode):
        if "r" in mode and filename.endswith(".kxp"):
            return HeldFile(filename)
        return super().open(filename, mode)


def ftp_server(root):
    auth = DummyAuthorizer()
    auth.add_user("line", "secret", root, perm="elr")
    handler = type("HeldHandler", (FTPHandler,), {})
    handler.authorizer = auth
    handler.abstracted_fs = HeldFS
    server = FTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=lambda: server.serve_forever(timeout=0.1, handle_exit=False), daemon=True).start()
    return server


def log_text(home):
    text = []
    for folder, _, files in os.walk(os.path.join(home, "log")):
        for name in sorted(files):
            if name.endswith((".txt", ".html")):
                with open(os.path.join(folder, name), "rb") as f:
                    text.append(f.read().decode("utf-8", "replace"))
    # The lines without their markup.
    html = "\n".join(text)
    return re.sub(r"<[^>]*>", "", html).replace("&nbsp;", " ").replace("&nbsp", " ")


def run_case(name, trickle):
    print("== " + name)
    HeldFile.started.clear()
    HeldFile.release.clear()
    HeldFile.stop.clear()
    HeldFile.trickle = trickle
    home = tempfile.mkdtemp(prefix="tessaro-endload-")
    with open(os.path.join(home, "TessaroCfg.ini"), "w") as f:
        f.write("[DevScan]\nScanUSB=0\nScanNET=0\n[Log]\nReportAutoSave=0\n"
                "[RemoteServer]\nEndWaitSec=%d\n" % END_WAIT_SEC)
    os.makedirs(os.path.join(home, "mes"))
    kestro = os.path.join(build, "Kestro")
    with open(os.path.join(home, "mes", "StdMes.ini"), "w") as f:
        f.write("[Config]\nKestroPath=%s\n" % kestro)
    shutil.copy(os.path.join(build, "bin", "libvelbin.so"), home)
    # The log template: the log of the run is read back below.
    shutil.copytree(os.path.join(build, "bin", "data"), os.path.join(home, "data"))
    served = os.path.join(home, "served")
    os.makedirs(served)
    check(subprocess.run([make_project, os.path.join(served, "held.kxp"), kestro]).returncode == 0,
          "the project is made")
    ftp = ftp_server(served)
    ftp_port = ftp.socket.getsockname()[1]
    port = free_port()
    env = dict(os.environ, TESSARO_HOME=home)
    sem = Semaphore("/NVSvc%d" % port)
    proc = subprocess.Popen([exe, "/Server", "Port=%d" % port, "Demo=0", "CharCode=0"], env=env)
    code = None
    ended_in = None
    try:
        check(sem.wait(15, proc), "the server posts its readiness semaphore")
        init = Ice.InitializationData()
        init.properties = Ice.createProperties()
        init.properties.setProperty("Ice.Override.CloseTimeout", "2000")
        with Ice.initialize(init) as communicator:
            cb = Callbacks()
            server = register_client(communicator, port, cb, 20000)
            url = "ftp://line:secret@127.0.0.1:%d/held.kxp" % ftp_port
            payload = cstr(url)
            reply = server.ServerDoCmd("LoadProject", RemoteKestro.RmtData(0, len(payload), payload))
            check(reply.Ret == 0, "LoadProject accepted")
            check(HeldFile.started.wait(30), "the load reads the project from the FTP server")
            time.sleep(0.3)
            check(cb.wait_for("SetLoadResult", seconds=0) == [], "the load still runs")
        # The client is gone; the program is asked to quit while the load runs.
        t0 = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        if not trickle:
            # The end waits for the load (the process is still there), which then finishes.
            time.sleep(1.0)
            check(proc.poll() is None, "the end waits for the running load")
            HeldFile.release.set()
        try:
            code = proc.wait(END_WAIT_SEC + 45)
            ended_in = time.monotonic() - t0
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            code = "killed: it did not end"
    finally:
        sem.close()
        HeldFile.stop.set()
        ftp.close_all()
    log = log_text(home)
    print("ended after %s s with %s" % (None if ended_in is None else round(ended_in, 1), code))
    if not trickle:
        check(code == 0, "SIGTERM ends the server with exit code 0 (got %s)" % code)
        check("Load Project Successfully" in log, "the project loaded completely")
        check("gave up waiting" not in log, "the end did not give up on the load")
    else:
        check(code == 1, "the process ends non-zero while the load still runs (got %s)" % code)
        check(ended_in is not None and ended_in < END_WAIT_SEC + 30,
              "it ends in bounded time (%s s)" % (None if ended_in is None else round(ended_in, 1)))
        check("gave up waiting for LoadProject" in log, "the log names the load the end gave up on")
        check("The program ends without ending its services" in log,
              "the log says the services were left as they were")
        check("Load Project Successfully" not in log, "the load never finished")
    if failures:
        print("program folder kept for a look: " + home)
        print(log[-4000:])
    else:
        shutil.rmtree(home, ignore_errors=True)


def main():
    run_case("the load finishes during the end", trickle=False)
    run_case("the load never finishes", trickle=True)
    return 1 if failures else 0


sys.exit(main())
