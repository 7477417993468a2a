"""The server mode runs every service of the operator program: a remote session from the
Python client against `tessaro /Server` (a process of its own) and progsim's programmers,
with a project that carries a serial-number configuration (step generator), reads chip
UIDs and names a security solution whose customer library asks the PC for material during
every Program job. The project loads, both sites take it, the jobs pass (each socket's
security request was answered), the UIDs come back as UIDFetched callbacks, and the
serial-number and security services say so in the log.

With --window the settings say [OCX] WindowEn=1: the same session against the server mode
that shows the main window (offscreen), whose operation window follows the remote jobs.

usage: /usr/bin/python3 ice_services.py <tessaro> <RemoteKestro.ice> <progsim>
                                        <rmt-make-project> <build folder> [--window]
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
exe, slice_file, progsim, make_project, build = sys.argv[1:6]
WINDOW = "--window" in sys.argv[6:]
sys.argv = sys.argv[:3]   # ice_client loads the contract from the first two
from ice_client import Callbacks, Semaphore, check, cstr, failures, free_port, read_str, register_client, stop_server  # noqa: E402
from ice_bench import start_progsim, stop  # noqa: E402
import Ice  # noqa: E402
import RemoteKestro  # noqa: E402

SNS = ["PYSVC0001", "PYSVC0002"]
FEATURES = json.dumps({"UIDSupport": 1, "UIDEn": 1, "UIDMODE": 2, "ENDTYPE": 0, "SwapUnits": 4,
                       "SecuritySolution": "Ostrel"})


def security_request():
    """progsim's "sec164" value: the request the customer library's flow makes during a job
    (sub-command, data, the answer size it expects)."""
    data = b"\x01\x09" + struct.pack("<I", 4) + b"tbs!" + struct.pack("<H", 0)
    return (struct.pack("<II", 0x10000010, len(data)) + data + struct.pack("<I", 64)).hex().upper()


class Session(Callbacks):
    def outputs(self):
        with self.lock:
            return [d for n, d, _ in self.got if n == "Output"]


def prepare_home(home):
    kestro = os.path.join(build, "Kestro")
    with open(os.path.join(home, "TessaroCfg.ini"), "w") as f:
        f.write("[DevScan]\nScanUSB=0\nScanNET=1\nNetBroadcastAddr=127.255.255.255\n[Log]\nReportAutoSave=0\n")
        if WINDOW:
            f.write("[OCX]\nWindowEn=1\n")
    os.makedirs(os.path.join(home, "mes"))
    with open(os.path.join(home, "mes", "StdMes.ini"), "w") as f:
        f.write("[Config]\nKestroPath=%s\n" % kestro)
    shutil.copy(os.path.join(build, "bin", "libvelbin.so"), home)
    if WINDOW:
        # The main window's pictures and log template.
        shutil.copytree(os.path.join(build, "bin", "data"), os.path.join(home, "data"))
    # The step generator and the security solution's customer library (our double).
    os.makedirs(os.path.join(home, "sngen"))
    shutil.copy(os.path.join(build, "bin", "sngen", "libsnstep.so"), os.path.join(home, "sngen"))
    os.makedirs(os.path.join(home, "SecuritySolution"))
    shutil.copy(os.path.join(build, "secdoubles", "libxpb_client_api.so"), os.path.join(home, "SecuritySolution"))
    project = os.path.join(home, "services.kxp")
    check(subprocess.run([make_project, project, kestro, "--sn-step", "--features", FEATURES]).returncode == 0,
          "the project is made")
    return project


def main():
    home = tempfile.mkdtemp(prefix="tessaro-pyservices-")
    project = prepare_home(home)
    extra = "keepalive=200,uidlist=1,sec164=%s" % security_request()
    sim = start_progsim(progsim, ["--site", "ip=127.0.24.22,sockets=8,sn=%s,alias=PYSVC1,%s" % (SNS[0], extra),
                                  "--site", "ip=127.0.24.23,sockets=8,sn=%s,alias=PYSVC2,%s" % (SNS[1], extra)])
    port = free_port()
    env = dict(os.environ, TESSARO_HOME=home, QT_QPA_PLATFORM="offscreen")
    sem = Semaphore("/NVSvc%d" % port)
    time.sleep(0.3)
    proc = subprocess.Popen([exe, "/Server", "Port=%d" % port, "Demo=0", "CharCode=1"], env=env)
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

            reply = cmd("SiteScanAndConnect", cstr("PYSVC1") + cstr("PYSVC2"))
            check(reply.Ret == 2, "scan and connect: both sites (Ret %d)" % reply.Ret)

            check(cmd("LoadProject", cstr(project)).Ret == 0, "LoadProject accepted")
            loads = cb.wait_for("SetLoadResult")
            check(loads[:1] == [cstr("ALL") + struct.pack("<I", 0)],
                  "SetLoadResult: the project with its serial-number configuration loaded (%r)" % loads[:1])
            text = b"\n".join(cb.outputs())
            check(b"Load SNC File Pass" in text, "the serial-number provider took the project's configuration")
            check(b"Run Init, Rtn = 1" in text, "the project's security solution was initialised")

            check(cmd("InitSiteEnv").Ret == 0, "InitSiteEnv accepted")
            inits = cb.wait_for("SetInitResult", seconds=60)
            want = bytes([2]) + b"".join(cstr(sn) + struct.pack("<I", 0) for sn in sorted(SNS))
            got = inits[:1]
            ok = False
            if got:
                # the sites in either order
                data, pos, rows = got[0], 1, []
                for _ in range(data[0]):
                    sn, pos = read_str(data, pos)
                    rows.append((sn, struct.unpack_from("<I", data, pos)[0]))
                    pos += 4
                ok = sorted(rows) == [(sn, 0) for sn in sorted(SNS)] and len(data) == len(want)
            check(ok, "SetInitResult: both sites ready")

            for sn in SNS:
                check(cmd("DoJob", cstr(sn) + cstr("Program")).Ret == 0, "DoJob Program on " + sn)
            results = cb.wait_for("SetJobResultExt", count=2, seconds=60)
            check(len(results) == 2, "both jobs report their result")
            for r in results:
                sn, pos = read_str(r, 0)
                job, pos = read_str(r, pos)
                n, word, passed, failed = struct.unpack_from("<IIII", r, pos)
                check(job == "Program" and n == 8 and word == 0xAAAA and passed == 8 and failed == 0,
                      "%s: every socket passed, its security request answered (word 0x%X)" % (sn, word))

            uids = cb.wait_for("UIDFetched", count=2, seconds=10)
            check(len(uids) >= 2, "UIDFetched: one callback per job (%d)" % len(uids))
            sites = set()
            for u in uids:
                try:
                    root = json.loads(u.rstrip(b"\x00").decode())
                    sites.add(root.get("SiteSN"))
                    check(len(root.get("UIDInfo", [])) == 8, "UIDFetched from %s holds the 8 sockets' UIDs"
                          % root.get("SiteSN"))
                except ValueError as e:
                    check(False, "UIDFetched carries JSON (%s)" % e)
            check(sites == set(SNS), "UIDFetched came from both sites (%s)" % sorted(s or "" for s in sites))

            payload = bytes([2]) + b"".join(cstr(sn) for sn in SNS)
            check(cmd("SiteDisconnect", payload).Ret == 0, "SiteDisconnect releases both")
    finally:
        sem.close()
        stop_server(proc, 10)
        stop(sim, "progsim")
        if failures:
            print("program folder kept for a look: " + home)
        else:
            shutil.rmtree(home, ignore_errors=True)
    return 1 if failures else 0


sys.exit(main())
