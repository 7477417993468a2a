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
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
exe, slice_file, progsim, make_project, build = sys.argv[1:6]
sys.argv = sys.argv[:3]   # ice_client loads the contract from the first two
from ice_client import check, failures  # noqa: E402
from ice_bench import cstr, make_home, read_str, server_session, start_progsim, stop  # noqa: E402

SNS = ["PYSIM0001", "PYSIM0002"]


def main():
    home = make_home(build, "tessaro-pysession-")
    project = os.path.join(home, "session.kxp")
    check(subprocess.run([make_project, project, os.path.join(build, "Kestro")]).returncode == 0,
          "the project is made")

    sim = start_progsim(progsim, ["--site", "ip=127.0.24.12,sockets=8,keepalive=200,sn=%s,alias=PYRMT1" % SNS[0],
                                  "--site", "ip=127.0.24.13,sockets=8,keepalive=200,sn=%s,alias=PYRMT2" % SNS[1]])
    try:
        with server_session(exe, home) as (cb, cmd):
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
        stop(sim, "progsim")
        shutil.rmtree(home, ignore_errors=True)
    return 1 if failures else 0


sys.exit(main())
