"""What clients' connections together make the server hold is bounded: twelve connections
that each send the first 30 MiB of a 60 MiB request and then stop (each within Ice's 64 MiB
cap) do not make the `tessaro /Server` process hold twelve times 30 MiB; once they are gone
a client is served as before.

usage: /usr/bin/python3 ice_connection_budget.py <tessaro executable> <RemoteKestro.ice>
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ice_client import Callbacks, Semaphore, check, failures, free_port, register_client, stop_server  # noqa: E402
import Ice  # noqa: E402
import RemoteKestro  # noqa: E402

MIB = 1 << 20
STALLED = 12
SENT = 30 * MIB


def rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def stalled_request(port):
    """A connection that sends the first SENT bytes of a 60 MiB request and stops."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    try:
        s.recv(14)   # the server's validate-connection message
        header = b"IceP" + bytes([1, 0, 1, 0, 0, 0]) + struct.pack("<i", 60 * MIB)
        s.sendall(header + bytes(SENT - len(header)))
    except OSError:
        pass         # shut down by the server
    return s


def main():
    port = free_port()
    home = tempfile.mkdtemp(prefix="tessaro-pybudget-")
    env = dict(os.environ, TESSARO_HOME=home)
    sem = Semaphore("/NVSvc%d" % port)
    proc = subprocess.Popen([sys.argv[1], "/Server", "Port=%d" % port, "Demo=0", "CharCode=1"], env=env)
    held = []
    try:
        check(sem.wait(15, proc), "the server posts its readiness semaphore")
        before = rss(proc.pid)
        held = [stalled_request(port) for _ in range(STALLED)]
        # The server reads what was sent: until its size stays put (at most 10 s).
        last, until = -1, time.monotonic() + 10
        while time.monotonic() < until:
            now = rss(proc.pid)
            if now == last:
                break
            last = now
            time.sleep(0.5)
        grown = rss(proc.pid) - before
        check(grown < 6 * SENT, "%d stalled requests of %d MiB each made the server hold %d MiB (at most %d MiB)"
              % (STALLED, SENT // MIB, grown // MIB, 6 * SENT // MIB))
        for s in held:
            s.close()
        held = []
        init = Ice.InitializationData()
        init.properties = Ice.createProperties()
        init.properties.setProperty("Ice.MessageSizeMax", "65536")
        with Ice.initialize(init) as communicator:
            # The closed connections leave the server as Ice notices them.
            served = False
            until = time.monotonic() + 20
            while not served and time.monotonic() < until:
                try:
                    server = register_client(communicator, port, Callbacks(), 5000)
                    reply = server.ServerDoCmd("GetVersion", RemoteKestro.RmtData(0, 0, b""))
                    served = reply.Ret == 0
                except Ice.Exception:
                    time.sleep(0.2)
            check(served, "a client is served once the stalled connections are gone")
    finally:
        for s in held:
            s.close()
        sem.close()
        stop_server(proc, 30)
        subprocess.run(["rm", "-rf", home])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
