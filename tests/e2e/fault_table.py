"""One fault table through the three fronts that run jobs: the console bench
(tessaro-demo-bench, the operation window's site controller with console panels), the
program in server mode (tessaro /Server) driven by the Python client, and the operation
window's panels (fault-table-panels: the operator program's main window and services
offscreen, the K handler double starting the jobs). Every front works the same bench of
three simulated programmers (Single-1: one socket; Gang-2: eight, its socket 6 fails every
chip; Bottom-3: eight) with numbered chips: two Program jobs per site (the panels: two chip
loads per handler module), then, on the console bench and the server, one Verify job.

For every row and every chip the receivers of the settled verdict must agree within a front
(per-socket result, pass/fail counters, the handler's results, the client's callbacks, the
production record, the serial-number server's records, the numbers' fates in the progress
file) and across the fronts.

A row names the receivers a front has no road to, rather than leaving them out silently:
only the operator's dialog in the main window connects the serial-number server, and only
the operator program runs a handler (the console bench's programmers press their own start
buttons; the remote client starts the jobs) and an MES.

The MES is the operator program's Veltra road, installed as the program installs it (the
customer library's double, its FTP server): the operator logs in, scans the first site's
product with the Project button (Gang-2 connects first, so its faulty jobs are the ones
scanned from the start), the project comes from the MES and its first command opens the
Program window; after every job the site's next product is scanned ("<site>-J<n>", n the
job it comes before) and a failed job is reported when the MES asks. What the MES was told
of each scanned job must be that job's settled verdict: a pass only when every enabled
socket passed. A job before which the site's product was not scanned (the other sites'
first jobs) is told nothing.

Every front's production report (the per-socket pass and fail totals of each site, the
adapters' counts, the failures by code) is a receiver too: the console bench saves it as
the operator program does when it closes (its JSON in log/Report), the client reads it with
GetReportJson, and the panels' driver prints the composition root's. It counts every job
the front ran, Verify included.

usage: /usr/bin/python3 fault_table.py <tessaro> <RemoteKestro.ice> <progsim> <rmt-make-project>
                                       <tessaro-demo-bench> <build folder> [row name ...]
"""
import collections
import glob
import json
import os
import re
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "RmtServer", "tests"))
exe, slice_file, progsim, make_project, bench, build = sys.argv[1:7]
only = sys.argv[7:]
sys.argv = sys.argv[:3]   # ice_client loads the contract from the first two
from ice_client import check, failures  # noqa: E402
from ice_bench import cstr, make_home, progress_file, read_str, server_session, start_progsim, stop  # noqa: E402

# The bench of the console bench, site by site (serial number, alias, sockets, progsim keys).
SITES = [
    ("DEMO0001", "Single-1", 1, "ip=127.0.0.2,sockets=1"),
    ("DEMO0002", "Gang-2", 8, "ip=127.0.0.3,sockets=8,model=KX200,codes=0:0:0:0:0:0x2074:0:0"),
    ("DEMO0003", "Bottom-3", 8, "ip=127.0.0.4,sockets=8,model=KX100,btmboard=BtmBoard-QB01"),
]
PROGRAM_JOBS = 2   # the bench's programmers press their start buttons twice
NO_SERVER = "no road on this front: only the operator's dialog connects the serial-number server"
NO_HANDLER = "no road on this front: no handler runs its jobs"
# Receivers a front never has, whatever the row.
NO_ROAD = {front: {"MES": "no road on this front: only the operator program reports jobs to an MES"}
           for front in ("console", "server")}
# The panels front's MES: the customer library's double on the MES FTP server's project.
VELTRA_INI = ("[Main]\nLoopReport=3\nShowProduct=0\n[ProgType]\nTypeNum=1\nTypeName1=Flash\nCurType=Flash\n"
              "[FTP]\nServer=127.0.0.1\nLoginName=mesuser\nPassword=s3cret!\nPort=%d\nSubDir=projects\n")

# The fault table. fault: progsim's --fault on the Program command (site 2 is Gang-2);
# broken: Gang-2's first Program job breaks off, before or after its sockets reported (a
# command whose link broke fails every socket either way, and the site asks for no more
# jobs); gang: that job's chips; server: the serial-number server double's fault (refuse,
# silent, offline), server_fails: its verdict fails every chip the programmer passed;
# repeats: the handler writes each ready frame so often; absent: the receivers that decide
# this row, by front, that the front has no road to.
ROWS = [
    {"name": "socket fails", "what": "a socket the programmer fails (Gang-2 socket 6)",
     "fault": None, "broken": None},
    {"name": "link before report", "what": "the link breaks before the sockets reported",
     "fault": "cmd=66,site=2,drop=1", "broken": "before", "gang": ["F"] * 8},
    {"name": "link after report", "what": "the link breaks after the sockets reported",
     "fault": "cmd=66,site=2,dropmid=1", "broken": "after", "gang": ["F"] * 8},
    {"name": "server refuses", "what": "the serial-number server refuses every chip's record",
     "server": "refuse", "server_fails": True, "gang": ["F"] * 8, "absent": {"console": NO_SERVER, "server": NO_SERVER}},
    {"name": "server silent", "what": "the serial-number server never answers a record",
     "server": "silent", "server_fails": True, "gang": ["F"] * 8, "absent": {"console": NO_SERVER, "server": NO_SERVER}},
    {"name": "server off-line", "what": "the serial-number server is off-line, then back",
     "server": "offline", "absent": {"console": NO_SERVER, "server": NO_SERVER}},
    {"name": "handler repeats", "what": "the handler writes each of its ready frames three times",
     "repeats": 3, "absent": {"console": NO_HANDLER, "server": NO_HANDLER}},
]
FRONTS = ["console", "server", "panels"]
# The handler double's modules: A feeds Single-1, B Gang-2, C Bottom-3; two loads each.
MODULES = {"A": "DEMO0001", "B": "DEMO0002", "C": "DEMO0003"}


def record_rows(home):
    """The ProgramIndex of every row of the production record (None: no record)."""
    db = os.path.join(home, "tools", "sndatafile", "tmp.db")
    if not os.path.exists(db):
        return None
    with sqlite3.connect(db) as con:
        return sorted(row[0] for row in con.execute("SELECT ProgramIndex FROM SNTable"))


def fates(home, snc):
    """The serial numbers' fates: handed out (1..ProgramIndex-1), back for reuse, recorded."""
    if not os.path.exists(snc):
        return None
    program_index, queue = progress_file(snc)
    return {"handed": program_index - 1, "reused": sorted(queue), "recorded": record_rows(home)}


def report_of(text):
    """A production report's JSON by site: its totals, each socket's (pass, fail), the sums
    of each socket's adapters and the failures by socket and code."""
    sites = {}
    for site in json.loads(text)["OverallStatistics"].get("SiteStatistics") or []:
        sockets = site.get("SKTStatistics") or []
        codes = collections.Counter()
        for f in site.get("FailStatus") or []:
            codes[(f["SKTIdx"], int(f["ErrNo"], 16))] += f["Counter"]
        sites[site["SiteSN"]] = {
            "total": (site["Pass"], site["Fail"]),
            "sockets": [(k["Pass"], k["Fail"]) for k in sockets],
            "adapters": [(sum(a["Pass"] for a in k.get("AdpInfo") or []), sum(a["Fail"] for a in k.get("AdpInfo") or []))
                         for k in sockets],
            "codes": codes,
        }
    return sites


def check_report(tag, front):
    """The report counts each socket's chips of every job the front ran, under its adapter,
    and each failure under the code the job left."""
    report = front.get("report")
    check(report is not None, "%s: the production report is there" % tag)
    if report is None:
        return
    for sn, alias, sockets, _ in SITES:
        chips = [[0, 0] for _ in range(sockets)]
        known = collections.Counter()
        for job in ("Program", "Verify"):
            for r in chips_of(front, sn, job):
                for s, cell in enumerate((r["cells"] or [])[:sockets]):
                    if cell in "PF":
                        chips[s]["PF".index(cell)] += 1
                    code = (r.get("codes") or [None] * sockets)[s]
                    if cell == "F" and code is not None:
                        known[(s + 1, code)] += 1
        chips = [tuple(c) for c in chips]
        site = report.get(sn)
        check(site is not None, "%s: the report has %s" % (tag, alias))
        if site is None:
            continue
        check(site["sockets"] == chips, "%s: %s's report, socket by socket %s, agrees with its chips %s"
              % (tag, alias, site["sockets"], chips))
        totals = (sum(c[0] for c in chips), sum(c[1] for c in chips))
        check(site["total"] == totals, "%s: %s's report totals %s agree with its chips %s" % (tag, alias, site["total"], totals))
        check(site["adapters"] == site["sockets"], "%s: %s's report counts every chip under its socket's adapter (%s, %s)"
              % (tag, alias, site["adapters"], site["sockets"]))
        by_socket = [sum(n for (k, _), n in site["codes"].items() if k == s + 1) for s in range(sockets)]
        check(by_socket == [c[1] for c in chips], "%s: %s's report has a code for every failure (%s, failures %s)"
              % (tag, alias, by_socket, [c[1] for c in chips]))
        missing = known - site["codes"]
        check(not missing, "%s: %s's report counts the codes the jobs left (missing %s)" % (tag, alias, dict(missing)))


# --- the console bench --------------------------------------------------------------------

ROW_LINE = re.compile(r"^\s+(DEMO\d{4})\s+(\S+)\s+(Program|Verify)\s+(.*?)\s*$")


def console_front(row):
    home = tempfile.mkdtemp(prefix="tessaro-faults-console-")
    os.makedirs(os.path.join(home, "mes"))
    with open(os.path.join(home, "mes", "StdMes.ini"), "w") as f:
        f.write("[Config]\nKestroPath=%s\n" % os.path.join(build, "Kestro"))
    with open(os.path.join(home, "TessaroCfg.ini"), "w") as f:
        f.write("[Log]\nReportAutoSave=1\nReportSaveAlone=1\nReportSaveFormat=1\n")   # the report's JSON too
    for lib in ("libvelbin.so", "libfrostid.so"):
        shutil.copy(os.path.join(build, "bin", lib), home)
    shutil.copytree(os.path.join(build, "bin", "sngen"), os.path.join(home, "sngen"))
    args = [bench, "--wait", "10", "--sn"]
    if row.get("fault"):
        args += ["--sim-fault", row["fault"]]
    run = subprocess.run(args, env=dict(os.environ, TESSARO_HOME=home), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=240)
    out = run.stdout.decode(errors="replace")
    jobs = {}
    table = out.split("Per-socket results", 1)[-1]
    for line in table.splitlines():
        m = ROW_LINE.match(line)
        if not m:
            continue
        sn, _, job, rest = m.groups()
        words = rest.split()
        counters = words[-1] if words and "/" in words[-1] else None
        cells = words[:-1] if counters else words
        codes = None
        if cells == ["not", "run"]:
            cells = None
        else:
            # A failed socket's code when the job has one ("F2074"), else None.
            codes = [int(c[1:], 16) if c[0] == "F" and len(c) > 1 else None for c in cells]
            cells = [c[0] if c[0] in "PF" else "-" for c in cells]
        p, f = (int(x) for x in counters.split("/")) if counters else (None, None)
        jobs.setdefault((sn, job), []).append({"cells": cells, "pass": p, "fail": f, "codes": codes})
    numbers = {}
    for line in table.splitlines():
        m = ROW_LINE.match(line)
        if m and m.group(3) == "Program":
            numbers.setdefault(m.group(1), []).extend(int(n) for n in re.findall(r"P#(\d+)", m.group(4)))
    saved = sorted(glob.glob(os.path.join(home, "log", "Report", "*_Report[[]*[]].json")))
    check(len(saved) == 1, "%s / console: the bench saved one JSON report (%s)" % (row["name"], saved))
    report = report_of(open(saved[-1]).read()) if saved else None
    return {"home": home, "out": out, "exit": run.returncode, "jobs": jobs, "report": report,
            "fates": fates(home, os.path.join(home, "demo", "bench_sn.snc")), "numbers": numbers}


# --- the server mode and its Python client ------------------------------------------------

def server_front(row):
    home = make_home(build, "tessaro-faults-server-")
    with open(os.path.join(home, "TessaroCfg.ini"), "a") as f:
        f.write("[Project]\nMatchDevTypeEn=0\n")   # the bench mixes families, as the console's does
    os.makedirs(os.path.join(home, "sngen"))
    shutil.copy(os.path.join(build, "bin", "sngen", "libsnstep.so"), os.path.join(home, "sngen"))
    project = os.path.join(home, "numbered.kxp")
    snc = os.path.join(home, "numbered.snc")
    made = subprocess.run([make_project, project, os.path.join(build, "Kestro"), snc],
                          env=dict(os.environ, TESSARO_HOME=home))
    check(made.returncode == 0, "server: the project and its SNC file are made")
    args = []
    for sn, alias, _, keys in SITES:
        args += ["--site", "%s,sn=%s,alias=%s,keepalive=1000" % (keys, sn, alias)]
    if row.get("fault"):
        args += ["--fault", row["fault"]]
    sim = start_progsim(progsim, args)
    jobs, callbacks, report = {}, [], None
    try:
        with server_session(exe, home) as (cb, cmd):
            reply = cmd("SiteScanAndConnect", b"".join(cstr(s[1]) for s in SITES))
            check(reply.Ret == len(SITES), "server: scan and connect, every site (Ret %d)" % reply.Ret)
            check(cmd("LoadProject", cstr(project)).Ret == 0, "server: LoadProject accepted")
            loads = cb.wait_for("SetLoadResult")
            check(loads[:1] == [cstr("ALL") + struct.pack("<I", 0)], "server: SetLoadResult: loaded")
            check(cmd("SetSNStrategy", cstr(json.dumps({"SNCPath": snc}))).Ret == 0, "server: SetSNStrategy")
            check(cmd("InitSiteEnv").Ret == 0, "server: InitSiteEnv accepted")
            inits = cb.wait_for("SetInitResult", seconds=60)
            check(len(inits) == 1 and inits[0][:1] == bytes([len(SITES)]), "server: SetInitResult: every site")
            asked = 0
            for job, count in (("Program", PROGRAM_JOBS), ("Verify", 1)):
                for _ in range(count):
                    for sn, _, _, _ in SITES:
                        # As on the other fronts, a programmer whose link broke asks for no
                        # more jobs: the client asks it for none either.
                        if row.get("broken") and sn == "DEMO0002" and asked >= len(SITES):
                            continue
                        ret = cmd("DoJob", cstr(sn) + cstr(job)).Ret
                        asked += ret == 0
                    cb.wait_for("SetJobResultExt", count=asked, seconds=60)
            callbacks = cb.wait_for("SetJobResultExt", count=asked, seconds=5)
            # The report as a client reads it, before the project goes.
            reply = cmd("GetReportJson")
            check(reply.Ret == 0, "server: GetReportJson answers (Ret %d)" % reply.Ret)
            report = report_of(bytes(reply.Data).rstrip(b"\0").decode()) if reply.Ret == 0 else None
            # The client loads the project again after the lot: the record keeps every chip.
            check(cmd("LoadProject", cstr(project)).Ret == 0, "server: LoadProject again accepted")
            again = cb.wait_for("SetLoadResult", count=2)
            check(again[1:2] == [cstr("ALL") + struct.pack("<I", 0)], "server: SetLoadResult: loaded again")
    finally:
        stop(sim, "progsim")
    for data in callbacks:
        sn, pos = read_str(data, 0)
        job, pos = read_str(data, pos)
        sockets, word, p, f = struct.unpack_from("<IIII", data, pos)
        cells = ["--PF"[(word >> (2 * s)) & 3] for s in range(sockets)]
        jobs.setdefault((sn, job), []).append({"cells": cells, "pass": p, "fail": f})
    return {"home": home, "jobs": jobs, "fates": fates(home, snc), "asked": asked, "report": report}


# --- the operation window's panels -------------------------------------------------------

RESULT_LINE = re.compile(r"khandler-sim: result module ([A-F]) load (\d+): ([PF]+) pass (\d+) fail (\d+)")


def panels_front(row):
    home = tempfile.mkdtemp(prefix="tessaro-faults-panels-")
    shutil.copytree(os.path.join(build, "bin", "data"), os.path.join(home, "data"))
    for lib in ("libvelbin.so", "libfrostid.so"):
        shutil.copy(os.path.join(build, "bin", lib), home)
    os.makedirs(os.path.join(home, "sngen"))
    shutil.copy(os.path.join(build, "bin", "sngen", "libsnstep.so"), os.path.join(home, "sngen"))
    os.makedirs(os.path.join(home, "mes"))
    with open(os.path.join(home, "mes", "StdMes.ini"), "w") as f:
        f.write("[Config]\nKestroPath=%s\n" % os.path.join(build, "Kestro"))
    # The Veltra MES: its library, settings and FTP server (the driver makes the project
    # there, and the record the library answers for every product).
    ftp_root = os.path.join(home, "ftproot")
    os.makedirs(os.path.join(ftp_root, "projects"))
    os.makedirs(os.path.join(home, "thirdparty", "veltra"))
    shutil.copy(os.path.join(build, "mesdoubles", "libprogramveltra.so"), os.path.join(home, "thirdparty", "veltra"))
    ftp = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                             "integration", "mes", "tests", "ftp_server.py"),
                            ftp_root, "mesuser", "s3cret!"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    ftp_port = int(ftp.stdout.readline() or 0)
    with open(os.path.join(home, "mes", "veltra.ini"), "w") as f:
        f.write(VELTRA_INI % ftp_port)
    pty_file, handler_out = os.path.join(home, "khandler.pty"), os.path.join(home, "khandler.out")
    with open(handler_out, "w") as out:
        handler = subprocess.Popen([os.path.join(build, "bin", "khandler-sim"), "--modules", "A:1,B:8,C:8",
                                    "--lot", str(len(MODULES) * PROGRAM_JOBS), "--pty-file", pty_file,
                                    "--ready-repeats", str(row.get("repeats", 1))],
                                   stdout=out, stderr=subprocess.STDOUT)
    end = time.monotonic() + 10
    while not (os.path.exists(pty_file) and open(pty_file).read().strip()) and time.monotonic() < end:
        time.sleep(0.05)
    pty = open(pty_file).read().strip() if os.path.exists(pty_file) else ""
    with open(os.path.join(home, "TessaroCfg.ini"), "w") as f:
        f.write("[DevScan]\nScanUSB=0\nScanNET=1\nAutoConnect=2\nNetBroadcastAddr=127.255.255.255\n"
                "[Log]\nReportAutoSave=0\n[Project]\nMatchDevTypeEn=0\n"
                "[Automatic]\nAutoEn=1\nAutoScanAndConnect=0\nAutoProtocal=KProtocal\n"
                "[KProtocal]\nComm=UART\nCommUartDevice=%s\n"
                "[AutoSiteMap]\nSiteMap=<Single-1,A><Gang-2,B><Bottom-3,C>\n[Sound]\nSoundEn=0\n"
                "[MES]\nMESEn=1\nMESManu=Veltra\nMESFirstBoot=Program\nMESBkEn=0\n" % pty)
    args = []
    for sn, alias, _, keys in SITES:
        args += ["--site", "%s,sn=%s,alias=%s,keepalive=1000,statusword=0,newchips=1" % (keys, sn, alias)]
    if row.get("fault"):
        args += ["--fault", row["fault"]]
    sim = start_progsim(progsim, args)
    lot = os.path.join(home, "lot.done")
    first = [s[0] for s in SITES if s[1] == "Gang-2"]
    cmd = [os.path.join(build, "tests", "fault-table-panels"), "--pty", pty,
           "--sites", ",".join(first + [s[0] for s in SITES if s[0] not in first]),
           "--lot-wait", "15" if row.get("broken") else "60", "--veltra", ftp_root]
    if row.get("server"):
        cmd += ["--sn-server", row["server"]]
    # After the lot the operator loads the project again, the handler still connected.
    cmd += ["--reload", "1"]
    panel = subprocess.Popen(cmd, env=dict(os.environ, TESSARO_HOME=home, QT_QPA_PLATFORM="offscreen",
                                            FAULT_TABLE_LOT=lot),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = []
    reader = threading.Thread(target=lambda: text.append(panel.stdout.read()))
    reader.start()
    end = time.monotonic() + 150
    while panel.poll() is None and time.monotonic() < end:
        if handler.poll() is not None and not os.path.exists(lot):
            open(lot, "w").close()   # the double ended its lot: every result is in
        time.sleep(0.05)
    if panel.poll() is None:
        panel.kill()
    panel.wait()
    reader.join()
    stop(handler, "khandler-sim")
    stop(sim, "progsim")
    ftp.stdin.close()   # the FTP server ends with its input
    try:
        ftp.wait(timeout=10)
    except subprocess.TimeoutExpired:
        ftp.kill()
        ftp.wait()
    out = text[0].decode(errors="replace") if text else ""
    check(panel.returncode == 0, "%s / panels: the operation window ran to its end (exit %s)"
          % (row["name"], panel.returncode))
    check("reloaded 1" in out, "%s / panels: the project loads again after the lot" % row["name"])
    jobs = {}
    handled = open(handler_out).read()
    for module, load, cells, _, _ in RESULT_LINE.findall(handled):
        jobs.setdefault((MODULES[module], "Program"), []).append({"cells": list(cells), "pass": None, "fail": None})
    server = re.search(r"^server records (\d+)$", out, re.M)
    printed = re.search(r"^report begin\n(.*?)^report end$", out, re.M | re.S)
    check(printed is not None, "%s / panels: the driver printed the run's report" % row["name"])
    counters = {m.group(1): (int(m.group(2)), int(m.group(3)))
                for m in re.finditer(r"^panel (\S+) (\d+) (\d+)$", out, re.M)}
    # What the MES was told, by site and job: (result, times told).
    told = collections.defaultdict(dict)
    reports = os.path.join(home, "veltra_reports.log")
    lines = open(reports).read() if os.path.exists(reports) else ""
    for line in lines.splitlines():
        m = re.match(r"(\S+)-J(\d+)\t([01])\top1\tST01$", line)
        if m:
            before = told[m.group(1)].get(int(m.group(2)), ("", 0))
            told[m.group(1)][int(m.group(2))] = ("P" if m.group(3) == "1" else "F", before[1] + 1)
    scanned = set((m.group(1), int(m.group(2))) for m in re.finditer(r"^mes scan (\S+)-J(\d+) 1$", out, re.M))
    mes = {"told": told, "scanned": scanned, "asked": len(re.findall(r"^mes failure reported$", out, re.M))}
    return {"home": home, "out": out + "\n--- handler ---\n" + handled + "\n--- MES ---\n" + lines,
            "jobs": jobs, "counters": counters, "mes": mes,
            "lot": "lot ended" in out, "report": report_of(printed.group(1)) if printed else None, "server": int(server.group(1)) if server else None,
            "back": "sn server back 1" in out, "fates": fates(home, os.path.join(home, "demo", "panels_sn.snc"))}


# --- what each row must show --------------------------------------------------------------

def chips_of(front, sn, job):
    return front["jobs"].get((sn, job), [])


def site_counters(front, sn):
    """The site's Program pass/fail counters after its last job (None: not known)."""
    if "counters" in front:
        return front["counters"].get(sn)
    runs = chips_of(front, sn, "Program")
    return (runs[-1]["pass"], runs[-1]["fail"]) if runs and runs[-1]["pass"] is not None else None


def check_front(name, row, front):
    """Within a front: the chips, their counters, the record and the numbers' fates agree."""
    tag = "%s / %s" % (row["name"], name)
    check_report(tag, front)
    program_pass = program_fail = 0
    for sn, alias, sockets, _ in SITES:
        for job in ("Program", "Verify"):
            runs = chips_of(front, sn, job)
            passes = fails = 0
            for k, r in enumerate(runs):
                if r["cells"] is None:
                    continue
                passes += r["cells"].count("P")
                fails += r["cells"].count("F")
                if r["pass"] is not None:
                    check((r["pass"], r["fail"]) == (passes, fails),
                          "%s: %s %s job %d: counters %s/%s agree with the chips so far (%d/%d)"
                          % (tag, alias, job, k + 1, r["pass"], r["fail"], passes, fails))
            if job == "Program":
                program_pass += passes
                program_fail += fails
                counted = site_counters(front, sn)
                check(counted == (passes, fails), "%s: %s's Program counters %s agree with its chips (%d/%d)"
                      % (tag, alias, counted, passes, fails))
    if "mes" in front:
        check_mes(tag, front)
    if name == "panels" and not row.get("broken"):
        # (A broken link leaves Gang-2's module with chips no job takes: that lot cannot end.)
        check(front["lot"], "%s: the handler's lot ended (every load has its result)" % tag)
    f = front["fates"]
    check(f is not None, "%s: the serial-number progress file is there" % tag)
    if not f:
        return
    check(f["recorded"] is not None, "%s: the production record is there" % tag)
    recorded = f["recorded"] or []
    if row.get("server_fails"):
        # The programmer passed every chip but Gang-2's socket 6: each carries its number and
        # has its record, and the server's verdict failed it.
        gang_jobs = len([r for r in chips_of(front, "DEMO0002", "Program") if r["cells"] is not None])
        check(program_pass == 0, "%s: no chip passes without the server's confirmation (%d passed)" % (tag, program_pass))
        check(len(recorded) == program_fail - gang_jobs,
              "%s: one record per chip the programmer passed (%d records, %d chips)"
              % (tag, len(recorded), program_fail - gang_jobs))
    else:
        check(len(recorded) == program_pass,
              "%s: one record per chip that passed (%d records, %d passed)" % (tag, len(recorded), program_pass))
    check(not set(recorded) & set(f["reused"]), "%s: no recorded number is handed out again" % tag)
    if name == "console":
        # The table's numbers are the record's; the bench fails exactly when a job broke off.
        shown = sorted(n for ns in front["numbers"].values() for n in ns)
        check(shown == sorted(recorded), "%s: the numbers the table shows are the recorded ones (%d, %d)"
              % (tag, len(shown), len(recorded)))
        check((front["exit"] != 0) == bool(row.get("broken")), "%s: the bench's exit code %d" % (tag, front["exit"]))
    if row.get("server"):
        # What the server holds: none refused, every record sent (the ones an off-line server
        # missed once it is back), and only those.
        expected = {"refuse": 0}.get(row["server"], len(recorded))
        check(front.get("server") == expected, "%s: the serial-number server holds %s record(s) (expected %d)"
              % (tag, front.get("server"), expected))
        if row["server"] == "offline":
            check(front.get("back"), "%s: the server came back and the client connected again" % tag)
    spent = f["handed"] - len(f["reused"]) - len(recorded)
    # A broken job's numbers: whether its chips carry them is not known.
    expected_spent = 8 if row.get("broken") else 0
    check(spent == expected_spent, "%s: %d number(s) spent, neither recorded nor reused (expected %d)"
          % (tag, spent, expected_spent))


def check_mes(tag, front):
    """What the MES was told of each job: once, that job's settled verdict (a pass only when
    every enabled socket passed), for every job before which the site's product was scanned;
    nothing for a job without a scan. Every failed job asked the operator, who reported it."""
    mes = front["mes"]
    failed = 0
    for sn, alias, _, _ in SITES:
        runs = [r for r in chips_of(front, sn, "Program") if r["cells"] is not None]
        for k, r in enumerate(runs, 1):
            verdict = "P" if all(c == "P" for c in r["cells"]) else "F"
            failed += verdict == "F"
            told = mes["told"].get(sn, {}).get(k)
            if (sn, k) in mes["scanned"]:
                check(told == (verdict, 1), "%s: %s Program job %d: the MES was told %s (its chips %s: %s, once)"
                      % (tag, alias, k, told, "".join(r["cells"]), verdict))
            else:
                check(told is None, "%s: %s Program job %d had no scan: the MES was told nothing (%s)"
                      % (tag, alias, k, told))
        extra = [k for k in mes["told"].get(sn, {}) if k > len(runs)]
        check(not extra, "%s: %s: the MES was told of jobs that did not run (%s)" % (tag, alias, extra))
    check(("DEMO0002", 1) in mes["scanned"], "%s: Gang-2's first job was scanned at the login" % tag)
    check(mes["asked"] == failed, "%s: every failed job (%d) asked the operator and was reported (%d asked)"
          % (tag, failed, mes["asked"]))


def check_row(row, fronts):
    """The rule for a job that broke off, and the fronts against each other."""
    tag = row["name"]
    for name, front in fronts.items():
        gang = chips_of(front, "DEMO0002", "Program")
        check(len(gang) >= 1, "%s / %s: Gang-2's first Program job has its result" % (tag, name))
        if not gang:
            continue
        first = gang[0]
        expected = row.get("gang", ["P"] * 5 + ["F"] + ["P"] * 2)
        check(first["cells"] == expected, "%s / %s: Gang-2's first Program job, chip by chip: %s (expected %s)"
              % (tag, name, first["cells"], expected))
    # Across the fronts: the jobs both ran, chip by chip, with their counters.
    names = list(fronts)
    for a, b in zip(names, names[1:]):
        for sn, alias, _, _ in SITES:
            for job in ("Program", "Verify"):
                ra, rb = chips_of(fronts[a], sn, job), chips_of(fronts[b], sn, job)
                for k in range(min(len(ra), len(rb))):
                    # The panels' counters are the site's after the lot (checked above).
                    both = ra[k]["pass"] is not None and rb[k]["pass"] is not None
                    # (Only the console bench shows the failed sockets' codes: the reports compare those.)
                    a_, b_ = ({key: v for key, v in r.items() if key != "codes"} for r in (ra[k], rb[k]))
                    same = a_ == b_ if both else a_["cells"] == b_["cells"]
                    check(same, "%s: %s %s job %d agrees across %s and %s (%s, %s)"
                          % (tag, alias, job, k + 1, a, b, ra[k], rb[k]))
        ra_, rb_ = fronts[a].get("report"), fronts[b].get("report")
        ran = lambda f: sorted(k for k, v in f["jobs"].items() if any(r["cells"] for r in v))
        if ra_ and rb_ and ran(fronts[a]) == ran(fronts[b]):
            # Fronts that ran the same jobs: the same reports, failures by code included.
            for sn, alias, _, _ in SITES:
                pa, pb = ra_.get(sn), rb_.get(sn)
                check(pa == pb, "%s: %s's report agrees across %s and %s (%s, %s)" % (tag, alias, a, b, pa, pb))
        fa, fb = fronts[a]["fates"], fronts[b]["fates"]
        if fa and fb:
            # Whether a failed chip's number still waits for reuse or went to a later chip
            # depends on the order the sites asked: the fates compared are recorded and spent.
            def summary(f):
                recorded = len(f["recorded"] or [])
                return {"recorded": recorded, "spent": f["handed"] - len(f["reused"]) - recorded}
            check(summary(fa) == summary(fb), "%s: the numbers' fates agree across %s and %s (%s, %s)"
                  % (tag, a, b, summary(fa), summary(fb)))


def main():
    kept = []
    print("%-20s %-8s %s" % ("row", "front", "receivers"))
    for row in ROWS:
        if only and row["name"] not in only:
            continue
        print("%-20s %s" % (row["name"], row["what"]))
        fronts = {}
        for name in FRONTS:
            if os.environ.get("FAULT_FRONTS") and name not in os.environ["FAULT_FRONTS"].split(","):
                continue
            absent = row.get("absent", {}).get(name)
            if absent:
                print("%-20s %-8s %s" % (row["name"], name, absent))
                continue
            for receiver, why in NO_ROAD.get(name, {}).items():
                print("%-20s %-8s %s: %s" % (row["name"], name, receiver, why))
            front = {"console": console_front, "server": server_front, "panels": panels_front}[name](row)
            fronts[name] = front
            print("%-20s %-8s %s" % (row["name"], name,
                                     {"%s %s" % k: [r["cells"] for r in v] for k, v in sorted(front["jobs"].items())}))
            print("%-20s %-8s fates %s" % ("", "", front["fates"]))
            if "mes" in front:
                print("%-20s %-8s MES %s" % ("", "", {k: dict(v) for k, v in sorted(front["mes"]["told"].items())}))
        before = len(failures)
        for name, front in fronts.items():
            check_front(name, row, front)
        if fronts:
            check_row(row, fronts)
        for front in fronts.values():
            if len(failures) == before:
                shutil.rmtree(front["home"], ignore_errors=True)
            else:
                kept.append(front["home"])
                if "out" in front:
                    print(front["out"])
    for home in kept:
        print("program folder kept: %s" % home)
    return 1 if failures else 0


sys.exit(main())
