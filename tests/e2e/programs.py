"""What the end-to-end scripts share: the server mode's readiness semaphore as a client
makes it, a free loopback port, and a process's output collected on a thread."""
import ctypes
import os
import socket
import threading


class Semaphore:
    """The server mode's readiness semaphore, made with a count of 0 as a client does."""

    def __init__(self, name):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.libc.sem_open.restype = ctypes.c_void_p
        self.libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
        self.libc.sem_trywait.argtypes = [ctypes.c_void_p]
        self.libc.sem_close.argtypes = [ctypes.c_void_p]
        self.name = name.encode()
        self.libc.sem_unlink(self.name)
        self.sem = self.libc.sem_open(self.name, os.O_CREAT | os.O_EXCL, 0o600, 0)

    def posted(self):
        return self.libc.sem_trywait(self.sem) == 0

    def close(self):
        self.libc.sem_close(self.sem)
        self.libc.sem_unlink(self.name)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Output:
    """A process's output, collected on a thread."""

    def __init__(self, proc):
        self.text = ""
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(proc,), daemon=True)
        self.thread.start()

    def _read(self, proc):
        for raw in iter(proc.stdout.readline, b""):
            with self.lock:
                self.text += raw.decode("utf-8", "replace")

    def has(self, what):
        with self.lock:
            return what in self.text

    def get(self):
        with self.lock:
            return self.text
