#!/usr/bin/python3
"""Test FTP server on 127.0.0.1, a free port: ftp_server.py ROOT USER PASSWORD.
Prints the port on a line, serves until its standard input closes."""
import logging
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

logging.basicConfig(level=logging.WARNING)
root, user, password = sys.argv[1:4]
auth = DummyAuthorizer()
auth.add_user(user, password, root, perm="elr")
handler = FTPHandler
handler.authorizer = auth
server = FTPServer(("127.0.0.1", 0), handler)
print(server.socket.getsockname()[1], flush=True)


def watch_stdin():
    sys.stdin.read()
    server.close_all()


threading.Thread(target=watch_stdin, daemon=True).start()
try:
    server.serve_forever(timeout=0.2)
except Exception:
    pass
