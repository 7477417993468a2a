"""Serial numbers through the program in server mode, from the Python client: two simulated
8-socket programmers, a project whose chip takes serial numbers, the step generator's
configuration applied with SetSNStrategy, then fifty Program jobs on each site. Socket 6
of the first site fails every chip; the second site's last job breaks the link after its
sockets reported (their chips carry their numbers, the PC never hears the job end).

Afterwards: no number was programmed on two chips (progsim's record), every number handed
out was programmed once or waits in the reuse queue of the progress file (numbers of
failed chips go back; the broken job's numbers are spent, never again), and the local
production record (tools/sndatafile/tmp.db) holds every chip the server counted passed.

usage: /usr/bin/python3 ice_serial_numbers.py <tessaro> <RemoteKestro.ice> <progsim>
                                              <rmt-make-project> <build folder>
"""
import json
import os
import shutil
import sqlite3
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
exe, slice_file, progsim, make_project, build = sys.argv[1:6]
sys.argv = sys.argv[:3]   # ice_client loads the contract from the first two
from ice_client import check, failures  # noqa: E402
from ice_bench import cstr, make_home, progress_file, read_str, server_session, start_progsim, stop  # noqa: E402

SNS = ["PYSN0001", "PYSN0002"]
ROUNDS = 50



def main():
    home = make_home(build, "tessaro-pysn-")
    kestro = os.path.join(build, "Kestro")
    os.makedirs(os.path.join(home, "sngen"))
    shutil.copy(os.path.join(build, "bin", "sngen", "libsnstep.so"), os.path.join(home, "sngen"))
    project = os.path.join(home, "numbered.kxp")
    snc = os.path.join(home, "numbered.snc")
    made = subprocess.run([make_project, project, kestro, snc], env=dict(os.environ, TESSARO_HOME=home))
    check(made.returncode == 0, "the project and its SNC file are made")
    programmed_log = os.path.join(home, "programmed.txt")

    sim = start_progsim(progsim, ["--site", "ip=127.0.24.22,sockets=8,keepalive=200,sn=%s,alias=PYSN1,"
                                  "codes=0:0:0:0:0:0x2074:0:0,snlog=%s" % (SNS[0], programmed_log),
                                  "--site", "ip=127.0.24.23,sockets=8,keepalive=200,sn=%s,alias=PYSN2,"
                                  "dropafterreport=%d,snlog=%s" % (SNS[1], ROUNDS, programmed_log)])
    results = []
    try:
        with server_session(exe, home) as (cb, cmd):
            reply = cmd("SiteScanAndConnect", cstr("PYSN1") + cstr("PYSN2"))
            check(reply.Ret == 2, "scan and connect: both sites (Ret %d)" % reply.Ret)
            check(cmd("LoadProject", cstr(project)).Ret == 0, "LoadProject accepted")
            loads = cb.wait_for("SetLoadResult")
            check(loads[:1] == [cstr("ALL") + struct.pack("<I", 0)], "SetLoadResult: loaded")
            strategy = cmd("SetSNStrategy", cstr(json.dumps({"SNCPath": snc})))
            check(strategy.Ret == 0, "SetSNStrategy applies the step configuration (Ret %d)" % strategy.Ret)
            check(cmd("InitSiteEnv").Ret == 0, "InitSiteEnv accepted")
            inits = cb.wait_for("SetInitResult", seconds=60)
            check(len(inits) == 1 and inits[0][:1] == bytes([2]), "SetInitResult: both sites")

            for r in range(ROUNDS):
                for sn in SNS:
                    check(cmd("DoJob", cstr(sn) + cstr("Program")).Ret == 0, "DoJob Program on %s (%d)" % (sn, r))
                got = cb.wait_for("SetJobResultExt", count=2 * (r + 1), seconds=60)
                if len(got) < 2 * (r + 1):
                    check(False, "round %d: both jobs report their result" % r)
                    break
            results = cb.wait_for("SetJobResultExt", count=2 * ROUNDS, seconds=5)
    finally:
        stop(sim, "progsim")

    try:
        check(len(results) == 2 * ROUNDS, "%d job results (got %d)" % (2 * ROUNDS, len(results)))
        passed = {}
        for r in results:
            sn, pos = read_str(r, 0)
            job, pos = read_str(r, pos)
            n, word, p, f = struct.unpack_from("<IIII", r, pos)
            passed[sn] = p   # the site's pass counter after the job
        # progsim's record of what each chip was programmed with.
        lines = [l.split() for l in open(programmed_log).read().splitlines() if l.strip()]
        numbers = [int(l[2]) for l in lines]
        check(len(numbers) == len(set(numbers)), "no number on two chips (%d programmed, %d distinct)"
              % (len(numbers), len(set(numbers))))
        check(len([l for l in lines if l[0] == SNS[0]]) == 7 * ROUNDS, "site 1: seven chips a job")
        check(all(l[1] != "6" for l in lines if l[0] == SNS[0]), "site 1's failing socket wrote no number")
        site2 = [int(l[2]) for l in lines if l[0] == SNS[1]]
        check(len(site2) == 8 * ROUNDS, "site 2: eight chips a job, the broken job's too")
        broken = set(site2[-8:])
        program_index, queue = progress_file(snc)
        handed = set(range(1, program_index))
        check(not (set(queue) & set(numbers)), "a number in the reuse queue was never programmed")
        check(not (set(queue) & broken), "the broken job's numbers are spent, not queued")
        check(set(numbers) | set(queue) == handed,
              "every number handed out (1..%d) was programmed once or waits for reuse" % (program_index - 1))
        # The local production record: every chip the server counted passed.
        db = os.path.join(home, "tools", "sndatafile", "tmp.db")
        check(os.path.exists(db), "the production record exists")
        if os.path.exists(db):
            with sqlite3.connect(db) as con:
                recorded = [row[0] for row in con.execute("SELECT ProgramIndex FROM SNTable")]
            check(len(recorded) == len(set(recorded)), "one record per chip")
            check(set(recorded) == set(numbers) - broken,
                  "the record holds every passed chip (%d recorded, %d expected)"
                  % (len(recorded), len(set(numbers) - broken)))
            check(len(recorded) == sum(passed.values()),
                  "the record agrees with the pass counters (%d, %s)" % (len(recorded), passed))
    except (OSError, ValueError, struct.error) as e:
        check(False, "the run's files are readable (%s)" % e)
    if not failures:
        shutil.rmtree(home, ignore_errors=True)
    else:
        print("program folder kept: %s" % home)
    return 1 if failures else 0


sys.exit(main())
