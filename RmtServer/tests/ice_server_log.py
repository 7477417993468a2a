"""The server's log and a damaged settings file, from the Python client against the
`tessaro /Server` process. The program folder holds no data/LogTemplet.html (as a bare
program folder does not) and a TessaroCfg.ini that cannot be read: the server still keeps
its log (on the template installed beside the executable when there is one, else a plain
document that says the template is missing), writes there what it made of the settings,
and tells a client that registers the same thing as an Output callback.

usage: /usr/bin/python3 ice_server_log.py <tessaro executable> <RemoteKestro.ice>
"""
import glob
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ice_client import Callbacks, Semaphore, check, failures, free_port, register_client, stop_server  # noqa: E402
import Ice  # noqa: E402

TAIL = b"<hr/>\r\n</div>\r\n</body>\r\n</html>"


def main():
    port = free_port()
    home = tempfile.mkdtemp(prefix="tessaro-pylog-")
    cfg = os.path.join(home, "TessaroCfg.ini")
    with open(cfg, "w") as f:
        f.write("[DevScan]\nScanUSB=0\n[Log\nLogSize=5\n")   # the third line opens no section
    said = "Settings: %s is malformed (line 3); using the defaults, the file will not be saved over" % cfg
    env = dict(os.environ, TESSARO_HOME=home)
    sem = Semaphore("/NVSvc%d" % port)
    proc = subprocess.Popen([sys.argv[1], "/Server", "Port=%d" % port, "Demo=0", "CharCode=1"], env=env)
    try:
        check(sem.wait(15, proc), "the server posts its readiness semaphore")
        init = Ice.InitializationData()
        init.properties = Ice.createProperties()
        init.properties.setProperty("Ice.MessageSizeMax", "65536")
        with Ice.initialize(init) as communicator:
            callbacks = Callbacks()
            register_client(communicator, port, callbacks, 10000)
            data = callbacks.wait_output("is malformed")
            check(data == b"\x02ALL\x00" + said.encode() + b"\x00",
                  "the client that registers is told of the damaged settings (Output %r)" % data)
    finally:
        sem.close()
        stop_server(proc, 30)
    logs = glob.glob(os.path.join(home, "log", "*", "log_*.html"))
    check(len(logs) == 1, "the server kept its log without a log template (%s)" % logs)
    text = b""
    if logs:
        with open(logs[0], "rb") as f:
            text = f.read()
    check(said.replace(" ", "&nbsp").encode() in text, "the log names the damaged settings file")
    says_missing = b"Log&nbsptemplate&nbsp" in text and b"is&nbspmissing&nbspor&nbspdamaged" in text
    installed = os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])), "data", "LogTemplet.html")
    if os.path.exists(installed):
        check(not says_missing, "the log is written on the template beside the executable")
    else:
        check(says_missing, "the log says it is written without its template")
    check(text.endswith(TAIL), "the log is a whole document")
    with open(cfg) as f:
        check(f.read() == "[DevScan]\nScanUSB=0\n[Log\nLogSize=5\n", "the damaged file is not saved over")
    if not failures:
        subprocess.run(["rm", "-rf", home])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
