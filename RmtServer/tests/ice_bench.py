"""What the Python remote sessions share: a program folder for the server, the server
process started as a controlling client starts it (readiness semaphore first), the
callback object that keeps what the server calls back, and the stop at the end.

Import ice_client first: it loads the contract from the command line.
"""
import contextlib
import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time

import Ice
import RemoteKestro
from ice_client import Callbacks, Semaphore, check, cstr, free_port, read_str, register_client  # noqa: F401 (callers take them from here)


# The callbacks of a session: the client library's own (wait_for, wait_output).
Session = Callbacks


def make_home(build, prefix):
    """A program folder for the server: network scan on loopback, no report saving, the
    programmer-software folder of the build, the checksum library."""
    home = tempfile.mkdtemp(prefix=prefix)
    with open(os.path.join(home, "TessaroCfg.ini"), "w") as f:
        f.write("[DevScan]\nScanUSB=0\nScanNET=1\nNetBroadcastAddr=127.255.255.255\n[Log]\nReportAutoSave=0\n")
    os.makedirs(os.path.join(home, "mes"))
    with open(os.path.join(home, "mes", "StdMes.ini"), "w") as f:
        f.write("[Config]\nKestroPath=%s\n" % os.path.join(build, "Kestro"))
    shutil.copy(os.path.join(build, "bin", "libvelbin.so"), home)
    return home


def progress_file(path):
    """ProgramIndex and reuse queue of an SNC file's break-point part."""
    data = open(path, "rb").read()
    pos = 12
    for _ in range(2):
        pos = data.index(b"\x00", pos) + 1
    (length,) = struct.unpack_from("<I", data, pos)
    pos += 4 + length
    _, program_index, count = struct.unpack_from("<III", data, pos)
    return program_index, list(struct.unpack_from("<%dI" % count, data, pos + 12))


def start_progsim(progsim, args, seconds=30):
    """progsim with args, once it says it serves every site given with --site (its site
    lines come in one flush after the sockets and the network discovery are up)."""
    sim = subprocess.Popen([progsim] + list(args), stdout=subprocess.PIPE)
    sites, seen, text = args.count("--site"), 0, b""
    end = time.monotonic() + seconds
    while seen < sites and time.monotonic() < end:
        if not select.select([sim.stdout], [], [], 0.1)[0]:
            continue
        chunk = os.read(sim.stdout.fileno(), 4096)
        if not chunk:
            break
        text += chunk
        *lines, text = text.split(b"\n")
        seen += sum(line.startswith(b"progsim: site ") for line in lines)
    check(seen == sites, "progsim serves its %d sites" % sites)
    return sim


def stop(proc, what, seconds=5):
    """SIGTERM, then the exit code (a process that does not end is killed)."""
    proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return "killed (%s)" % what


@contextlib.contextmanager
def server_session(exe, home):
    """The server process on a free port with its callback registered: yields (callbacks,
    cmd), cmd(name, payload) sending one ServerDoCmd. The server is stopped at the end and
    must exit with code 0."""
    port = free_port()
    sem = Semaphore("/NVSvc%d" % port)
    time.sleep(0.3)
    proc = subprocess.Popen([exe, "/Server", "Port=%d" % port, "Demo=0", "CharCode=1"],
                            env=dict(os.environ, TESSARO_HOME=home))
    try:
        check(sem.wait(15, proc), "the server posts its readiness semaphore")
        init = Ice.InitializationData()
        init.properties = Ice.createProperties()
        init.properties.setProperty("Ice.MessageSizeMax", "65536")
        with Ice.initialize(init) as communicator:
            cb = Session()
            server = register_client(communicator, port, cb, 60000)

            def cmd(name, payload=b""):
                return server.ServerDoCmd(name, RemoteKestro.RmtData(0, len(payload), payload))

            yield cb, cmd
    finally:
        sem.close()
        code = stop(proc, "server", 10)
        check(code == 0, "SIGTERM ends the server with exit code 0 (got %s)" % code)
