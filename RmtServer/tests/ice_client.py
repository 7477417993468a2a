"""A second remote client, in Python with the Debian Ice bindings: starts the program in
server mode as a test line would (readiness semaphore, then the process), registers its
callback object, calls GetVersion and an unknown command, and checks the replies and the
Output callback. Extra arguments (e.g. --Ice.Default.EncodingVersion=1.0) go to Ice.

usage: /usr/bin/python3 ice_client.py <tessaro executable> <RemoteKestro.ice> [--Ice.*=...]
"""
import ctypes
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import Ice

exe, slice_file = sys.argv[1], sys.argv[2]
Ice.loadSlice(slice_file)
import RemoteKestro  # noqa: E402  (made by loadSlice)

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def stop_server(proc, timeout):
    """SIGTERM to the server process; it must end with exit code 0 within timeout seconds."""
    proc.send_signal(signal.SIGTERM)
    try:
        code = proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        code = "killed"
    check(code == 0, "SIGTERM ends the server with exit code 0 (got %s)" % code)


def cstr(text):
    return text.encode() + b"\x00"


def read_str(data, pos):
    end = data.index(b"\x00", pos)
    return data[pos:end].decode(), end + 1


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Semaphore:
    """The readiness semaphore, made with a count of 0 as the controlling client does."""

    def __init__(self, name):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.libc.sem_open.restype = ctypes.c_void_p
        self.libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
        self.libc.sem_trywait.argtypes = [ctypes.c_void_p]
        self.libc.sem_close.argtypes = [ctypes.c_void_p]
        self.name = name.encode()
        self.libc.sem_unlink(self.name)
        self.sem = self.libc.sem_open(self.name, os.O_CREAT | os.O_EXCL, 0o600, 0)
        if not self.sem or self.sem == ctypes.c_void_p(-1).value:
            raise OSError(ctypes.get_errno(), "sem_open")

    def wait(self, seconds, proc):
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            if self.libc.sem_trywait(self.sem) == 0:
                return True
            if proc.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def close(self):
        self.libc.sem_close(self.sem)
        self.libc.sem_unlink(self.name)


def register_client(communicator, port, servant, timeout_ms):
    """The server object on 127.0.0.1:port with servant registered as its client for the
    callbacks (SetupCallback checked): the server's proxy, each call bounded by timeout_ms."""
    adapter = communicator.createObjectAdapterWithEndpoints("", "tcp -h 127.0.0.1")
    me = RemoteKestro.ClientPrx.uncheckedCast(adapter.addWithUUID(servant))
    adapter.activate()
    server = RemoteKestro.ServerPrx.uncheckedCast(
        communicator.stringToProxy("TessaroServer:tcp -h 127.0.0.1 -p %d" % port)
    ).ice_invocationTimeout(timeout_ms)
    check(server.SetupCallback(me) == 0, "SetupCallback returns 0")
    return server


class Callbacks(RemoteKestro.Client):
    def __init__(self):
        self.lock = threading.Condition()
        self.got = []

    def ClientDoCmd(self, name, data, current=None):
        with self.lock:
            self.got.append((name, bytes(data.Data), data.DataLen))
            self.lock.notify_all()
        return RemoteKestro.RmtData(0, 0, b"")

    def wait_for(self, name, count=1, seconds=30):
        """The payloads of the first count callbacks of that name (fewer after seconds)."""
        until = time.monotonic() + seconds
        with self.lock:
            while True:
                found = [d for n, d, _ in self.got if n == name]
                if len(found) >= count:
                    return found
                left = until - time.monotonic()
                if left <= 0:
                    return found
                self.lock.wait(left)

    def wait_output(self, text, seconds=5):
        until = time.monotonic() + seconds
        with self.lock:
            while True:
                for name, data, _ in self.got:
                    if name == "Output" and text.encode() in data:
                        return data
                left = until - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)


def main():
    port = free_port()
    home = tempfile.mkdtemp(prefix="tessaro-pyclient-")
    env = dict(os.environ, TESSARO_HOME=home)
    sem = Semaphore("/NVSvc%d" % port)
    proc = subprocess.Popen([exe, "/Server", "Port=%d" % port, "Demo=0", "CharCode=0"], env=env)
    try:
        check(sem.wait(15, proc), "the server posts its readiness semaphore")
        init = Ice.InitializationData()
        init.properties = Ice.createProperties(sys.argv[3:])
        init.properties.setProperty("Ice.Override.CloseTimeout", "2000")
        init.properties.setProperty("Ice.MessageSizeMax", "65536")
        with Ice.initialize(init) as communicator:
            encoding = init.properties.getPropertyWithDefault("Ice.Default.EncodingVersion", "1.1")
            print("encoding " + encoding)
            adapter = communicator.createObjectAdapterWithEndpoints("", "tcp -h 127.0.0.1")
            callbacks = Callbacks()
            me = RemoteKestro.ClientPrx.uncheckedCast(adapter.addWithUUID(callbacks))
            adapter.activate()
            server = RemoteKestro.ServerPrx.uncheckedCast(
                communicator.stringToProxy("TessaroServer:tcp -h 127.0.0.1 -p %d" % port)
            ).ice_invocationTimeout(10000)
            check(server.ice_getEncodingVersion() == Ice.stringToEncodingVersion(encoding),
                  "requests go out in encoding " + encoding)
            check(server.ice_isA("::RemoteKestro::Server"), "the object is a ::RemoteKestro::Server")
            check(server.SetupCallback(me) == 0, "SetupCallback returns 0")

            reply = server.ServerDoCmd("GetVersion", RemoteKestro.RmtData(0, 0, b""))
            check(reply.Ret == 0, "GetVersion: Ret 0")
            check(reply.DataLen == 4 and bytes(reply.Data) == struct.pack("<I", 35), "GetVersion: uint32 35")

            # An alias without its terminator is a malformed payload: -15 at once, and the
            # server goes on serving (one such byte used to pin a dispatch thread for ever).
            for payload in (b"A", b"Site01\x00A"):
                reply = server.ServerDoCmd("SiteScanAndConnect", RemoteKestro.RmtData(0, len(payload), payload))
                check(reply.Ret == -15 and reply.DataLen == 0,
                      "SiteScanAndConnect with an unterminated alias %r: Ret -15 (got %d)" % (payload, reply.Ret))

            reply = server.ServerDoCmd("NoSuchCommand", RemoteKestro.RmtData(0, 0, b""))
            check(reply.Ret == -1 and reply.DataLen == 0 and len(reply.Data) == 0,
                  "an unknown command: Ret -1, no payload")
            text = 'Server Not Support Command="NoSuchCommand" yet'
            data = callbacks.wait_output(text)
            check(data == b"\x02" + b"ALL\x00" + text.encode() + b"\x00",
                  "its Output callback: level 2, source ALL, the text")
    finally:
        sem.close()
        stop_server(proc, 5)
        subprocess.run(["rm", "-rf", home])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
