"""A whole remote session from the Python client (Debian's Ice bindings) against the
program in server mode and the simulated programmers of progsim: start, scan and connect
both sites, load a project, initialise, Program on both, read the report JSON, disconnect,
stop.

usage: /usr/bin/python3 ice_session.py <tessaro> <RemoteKestro.ice> <progsim>
                                       <rmt-make-project> <build folder>
"""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
exe, slice_file, progsim, make_project, build = sys.argv[1:6]
sys.argv = sys.argv[:3]   # ice_client loads the contract from the first two
from ice_client import Callbacks, Semaphore, check, cstr, failures, free_port, read_str  # noqa: E402
import Ice  # noqa: E402
import RemoteKestro  # noqa: E402

SNS = ["PYSIM0001", "PYSIM0002"]


Session = Callbacks


def main():
    home = tempfile.mkdtemp(prefix="tessaro-pysession-")
    kestro = os.path.join(build, "Kestro")
    with open(os.path.join(home, "TessaroCfg.ini"), "w") as f:
        f.write("[DevScan]\nScanUSB=0\nScanNET=1\nNetBroadcastAddr=127.255.255.255\n[Log]\nReportAutoSave=0\n")
    os.makedirs(os.path.join(home, "mes"))
    with open(os.path.join(home, "mes", "StdMes.ini"), "w") as f:
        f.write("[Config]\nKestroPath=%s\n" % kestro)
    shutil.copy(os.path.join(build, "bin", "libvelbin.so"), home)
    project = os.path.join(home, "session.kxp")
    check(subprocess.run([make_project, project, kestro]).returncode == 0, "the project is made")

    sim = subprocess.Popen([progsim,
                            "--site", "ip=127.0.24.12,sockets=8,keepalive=200,sn=%s,alias=PYRMT1" % SNS[0],
                            "--site", "ip=127.0.24.13,sockets=8,keepalive=200,sn=%s,alias=PYRMT2" % SNS[1]],
                           stdout=subprocess.DEVNULL)
    port = free_port()
    env = dict(os.environ, TESSARO_HOME=home)
    sem = Semaphore("/NVSvc%d" % port)
    time.sleep(0.3)
    proc = subprocess.Popen([exe, "/Server", "Port=%d" % port, "Demo=0", "CharCode=1"], env=env)
    try:
        check(sem.wait(15, proc), "the server posts its readiness semaphore")
        init = Ice.InitializationData()
        init.properties = Ice.createProperties()
        init.properties.setProperty("Ice.MessageSizeMax", "65536")
        with Ice.initialize(init) as communicator:
            adapter = communicator.createObjectAdapterWithEndpoints("", "tcp -h 127.0.0.1")
            cb = Session()
            me = RemoteKestro.ClientPrx.uncheckedCast(adapter.addWithUUID(cb))
            adapter.activate()
            server = RemoteKestro.ServerPrx.uncheckedCast(
                communicator.stringToProxy("TessaroServer:tcp -h 127.0.0.1 -p %d" % port)
            ).ice_invocationTimeout(60000)
            check(server.SetupCallback(me) == 0, "SetupCallback returns 0")

            def cmd(name, payload=b""):
                return server.ServerDoCmd(name, RemoteKestro.RmtData(0, len(payload), payload))

            # By alias: other simulated benches on this machine may answer the scan too.
            reply = cmd("SiteScanAndConnect", cstr("PYRMT1") + cstr("PYRMT2"))
            check(reply.Ret == 2, "scan and connect: both sites (Ret %d)" % reply.Ret)
            data, pos, found = bytes(reply.Data), 0, []
            for _ in range(max(reply.Ret, 0)):
                sn, pos = read_str(data, pos)
                _, pos = read_str(data, pos)
                _, pos = read_str(data, pos)
                found.append(sn)
            check(sorted(found) == SNS, "the reply lists their serial numbers")

            check(cmd("LoadProject", cstr(project)).Ret == 0, "LoadProject accepted")
            loads = cb.wait_for("SetLoadResult")
            check(loads[:1] == [cstr("ALL") + struct.pack("<I", 0)], "SetLoadResult: loaded")

            check(cmd("InitSiteEnv").Ret == 0, "InitSiteEnv accepted")
            inits = cb.wait_for("SetInitResult", seconds=60)
            want = bytes([2]) + b"".join(cstr(sn) + struct.pack("<I", 0) for sn in found)
            check(inits[:1] == [want], "SetInitResult: both sites ready")

            for sn in SNS:
                check(cmd("DoJob", cstr(sn) + cstr("Program")).Ret == 0, "DoJob Program on " + sn)
            results = cb.wait_for("SetJobResultExt", count=2, seconds=60)
            check(len(results) == 2, "both jobs report their result")
            for r in results:
                sn, pos = read_str(r, 0)
                job, pos = read_str(r, pos)
                n, word, passed, failed = struct.unpack_from("<IIII", r, pos)
                check(job == "Program" and n == 8 and word == 0xAAAA and passed == 8 and failed == 0,
                      "%s: every socket passed" % sn)

            reply = cmd("GetReportJson")
            data = bytes(reply.Data)
            check(reply.Ret == 0 and reply.DataLen == len(data) and data.endswith(b"\x00"),
                  "GetReportJson: text and its terminator")
            try:
                report = json.loads(data[:-1].decode())
                text = json.dumps(report)
                check(all(sn in text for sn in SNS), "the report names both sites")
            except ValueError as e:
                check(False, "the report is JSON (%s)" % e)

            payload = bytes([2]) + b"".join(cstr(sn) for sn in SNS)
            check(cmd("SiteDisconnect", payload).Ret == 0, "SiteDisconnect releases both")
            check(cmd("GetAdapterEn", cstr(SNS[0])).Ret == -38, "a released site is gone")
    finally:
        sem.close()
        proc.send_signal(signal.SIGTERM)
        try:
            code = proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            code = "killed"
        check(code == 0, "SIGTERM ends the server with exit code 0 (got %s)" % code)
        sim.send_signal(signal.SIGTERM)
        try:
            sim.wait(5)
        except subprocess.TimeoutExpired:
            sim.kill()
        shutil.rmtree(home, ignore_errors=True)
    return 1 if failures else 0


sys.exit(main())
