"""Under a virtual X server with a window manager: the operator works in the demo client's
window while a remote client drives a windowed server (`tessaro /Server`, [OCX]
WindowEn=1). The server's main window and the operation window of the first remote job
appear without taking the focus and stay below the operator's window, as the window
manager stacks them (_NET_ACTIVE_WINDOW, _NET_CLIENT_LIST_STACKING).

Run it inside xvfb-run; the window manager (openbox, from scripts/setup) is started here.
Without one the properties a window manager honours are checked instead (_NET_WM_USER_TIME 0
on both windows).

usage: /usr/bin/python3 ice_window_stacking.py <tessaro> <RemoteKestro.ice> <progsim>
                                               <rmt-make-project> <build folder>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
exe, slice_file, progsim, make_project, build = sys.argv[1:6]
sys.argv = sys.argv[:3]   # ice_client loads the contract from the first two
from ice_client import Callbacks, Semaphore, check, cstr, failures, free_port, register_client, stop_server  # noqa: E402
from ice_bench import start_progsim, stop  # noqa: E402
import Ice  # noqa: E402
import RemoteKestro  # noqa: E402

SN = "STACK0001"


def out(*args):
    r = subprocess.run(list(args), capture_output=True, text=True, timeout=10)
    return r.stdout.strip() if r.returncode == 0 else ""


def root_windows(atom):
    """The window ids of a root property (a list of WINDOW values)."""
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out("xprop", "-root", atom))]


def window_of(pid, skip=(), name=".", seconds=30, managed=False):
    """A visible window of the process, other than those in skip (managed: one the window
    manager lists, not a pop-up of its own)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        listed = root_windows("_NET_CLIENT_LIST") if managed else []
        for w in out("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", name).split():
            if int(w) in skip or out("xdotool", "getwindowpid", w) != str(pid):
                continue
            if not managed or int(w) in listed:
                return int(w)
        time.sleep(0.1)
    return 0


def start_window_manager():
    """openbox on the virtual display, once it has taken the screen; None without one."""
    if not shutil.which("openbox"):
        return None
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = time.monotonic() + 15
    while time.monotonic() < end and not root_windows("_NET_SUPPORTING_WM_CHECK"):
        time.sleep(0.1)
    check(bool(root_windows("_NET_SUPPORTING_WM_CHECK")), "the window manager runs")
    return wm


def settled():
    """The window manager had its time with a window that was just shown."""
    time.sleep(1.5)


def operator_keeps(demo, other, what, managed):
    if managed:
        active = root_windows("_NET_ACTIVE_WINDOW")
        check(active[:1] == [demo], "%s: the demo client keeps the focus (active %s)" % (what, [hex(w) for w in active]))
        stacking = root_windows("_NET_CLIENT_LIST_STACKING")
        check(demo in stacking and other in stacking and stacking.index(demo) > stacking.index(other),
              "%s: the demo client stays above it (stacking %s)" % (what, [hex(w) for w in stacking]))
    # Qt keeps the time on a window of its own once the window manager supports that.
    holder = re.findall(r"0x[0-9a-f]+", out("xprop", "-id", str(other), "_NET_WM_USER_TIME_WINDOW"))
    time_prop = out("xprop", "-id", holder[0] if holder else str(other), "_NET_WM_USER_TIME")
    check(time_prop == "_NET_WM_USER_TIME(CARDINAL) = 0", "%s: asks for no focus (%s)" % (what, time_prop))


def prepare_home(home):
    kestro = os.path.join(build, "Kestro")
    with open(os.path.join(home, "TessaroCfg.ini"), "w") as f:
        f.write("[OCX]\nWindowEn=1\n[DevScan]\nScanUSB=0\nScanNET=1\nNetBroadcastAddr=127.255.255.255\n"
                "[Log]\nReportAutoSave=0\n[Project]\nMatchDevTypeEn=0\n")
    os.makedirs(os.path.join(home, "mes"))
    with open(os.path.join(home, "mes", "StdMes.ini"), "w") as f:
        f.write("[Config]\nKestroPath=%s\n" % kestro)
    for name in os.listdir(os.path.join(build, "bin")):
        if name.startswith("lib") and name.endswith(".so"):
            shutil.copy(os.path.join(build, "bin", name), home)
    shutil.copytree(os.path.join(build, "bin", "data"), os.path.join(home, "data"))
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    project = os.path.join(home, "stacking.kxp")
    check(subprocess.run([make_project, project, kestro]).returncode == 0, "the project is made")
    return project


def main():
    home = tempfile.mkdtemp(prefix="tessaro-stacking-")
    project = prepare_home(home)
    env = dict(os.environ, TESSARO_HOME=home, XDG_RUNTIME_DIR=os.path.join(home, "runtime"))
    env.pop("QT_QPA_PLATFORM", None)
    wm = start_window_manager()
    managed = wm is not None
    if not managed:
        print("note: no window manager here (scripts/setup installs openbox): only the window properties are checked")
    sim = start_progsim(progsim, ["--site", "ip=127.0.34.2,sockets=8,model=KX200,sn=%s,alias=STACK1" % SN])
    client = subprocess.Popen([os.path.join(build, "bin", "tessaro-demo-client")], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proc = None
    port = free_port()
    sem = Semaphore("/NVSvc%d" % port)
    try:
        demo = window_of(client.pid, name="^NVSvcDemo$", managed=managed)
        check(demo != 0, "the demo client shows its window")
        out("xdotool", "windowactivate", "--sync", str(demo))
        settled()
        proc = subprocess.Popen([exe, "/Server", "Port=%d" % port, "Demo=0", "CharCode=1"], env=env)
        check(sem.wait(30, proc), "the server posts its readiness semaphore")
        frame = window_of(proc.pid, name="Server Mode", managed=managed)
        check(frame != 0, "the server shows its main window")
        settled()
        operator_keeps(demo, frame, "the server's main window", managed)

        init = Ice.InitializationData()
        init.properties = Ice.createProperties()
        init.properties.setProperty("Ice.MessageSizeMax", "65536")
        with Ice.initialize(init) as communicator:
            cb = Callbacks()
            server = register_client(communicator, port, cb, 60000)

            def cmd(name, payload=b""):
                return server.ServerDoCmd(name, RemoteKestro.RmtData(0, len(payload), payload))

            check(cmd("SiteScanAndConnect", cstr("STACK1")).Ret == 1, "scan and connect: the site")
            check(cmd("LoadProject", cstr(project)).Ret == 0, "LoadProject accepted")
            check(bool(cb.wait_for("SetLoadResult")), "the project loaded")
            check(cmd("InitSiteEnv").Ret == 0, "InitSiteEnv accepted")
            check(bool(cb.wait_for("SetInitResult", seconds=60)), "the site is ready")
            check(cmd("DoJob", cstr(SN) + cstr("Program")).Ret == 0, "the first DoJob Program")
            check(bool(cb.wait_for("SetJobResultExt", seconds=60)), "the job reports its result")
            operation = window_of(proc.pid, skip=(frame,), managed=managed)
            check(operation != 0, "the first remote job shows its operation window (%s %s)"
                  % (hex(operation), out("xdotool", "getwindowname", str(operation))))
            settled()
            operator_keeps(demo, operation, "the first remote job's operation window", managed)
            check(cmd("DoJob", cstr(SN) + cstr("Program")).Ret == 0, "a second DoJob Program")
            check(len(cb.wait_for("SetJobResultExt", count=2, seconds=60)) == 2, "the second job reports its result")
            settled()
            operator_keeps(demo, operation, "the operation window at the second job", managed)
            check(cmd("SiteDisconnect", bytes([1]) + cstr(SN)).Ret == 0, "SiteDisconnect releases the site")
    finally:
        sem.close()
        if proc:
            stop_server(proc, 10)
        for p, what in ((client, "the demo client"), (sim, "progsim"), (wm, "the window manager")):
            if p:
                stop(p, what)
        if failures:
            print("program folder kept for a look: " + home)
        else:
            shutil.rmtree(home, ignore_errors=True)
    return 1 if failures else 0


sys.exit(main())
