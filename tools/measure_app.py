#!/usr/bin/env python3
"""Measures the real `vantrel` program of a build with VANTREL_TEST_HOOKS:

  startup_to_window_s  from the start of the process to its main window on
                       the screen (exposed and painted), with a logbook cache
                       of --records records (median of --runs starts);
  idle_cpu_percent     CPU time of the running program over --idle-seconds,
                       as a percentage of one core, after start-up settled;
  rss_mb               resident memory of the running program with the cache
                       loaded.

The first two runs use the default settings (table display limit 100); the
*_limit0 figures come from a start with the display limit 0 (every record in
the table). The program runs offscreen in a temporary HOME, without an API
key (no QRZ traffic), with the clock check off, listening for WSJT-X on a
free port, and without a D-Bus session (no credential store).

  tools/measure_app.py --build build/bench --out build/bench/results/app.json
"""
import argparse
import json
import os
import pathlib
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

MARKER = b"VANTREL_WINDOW_SHOWN"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def settings(port, display_limit):
    # The program's own format (two-space indent, keys in their order).
    cfg = {
        "qrz_api_key": "",
        "wsjtx_host": "127.0.0.1",
        "wsjtx_port": port,
        "reply_heartbeat": True,
        "qrz_logbook_refresh_minutes": 60,
        "qso_sort": {"col": "date", "desc": True},
        "logbook_sort": {"col": "date", "desc": True},
        "clock_autosync_enabled": False,
        "qso_notifications_enabled": True,
        "qrz_logbook_display_limit": display_limit,
        "ntp_server": "127.0.0.1",
    }
    return json.dumps(cfg, indent=2)


def program_env(home, extra=None):
    runtime = pathlib.Path(home) / ".runtime"
    runtime.mkdir(mode=0o700, exist_ok=True)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("VANTREL_TEST_", "DBUS_", "STUB_")) and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update({
        "HOME": str(home),
        "QT_QPA_PLATFORM": "offscreen",
        "XDG_RUNTIME_DIR": str(runtime),
        "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        # Nothing is reached outside: QRZ would be a closed local port.
        "VANTREL_TEST_QRZ_URL": "https://127.0.0.1:9/api",
        "VANTREL_TEST_NTP_PORT": "9",
    })
    env.update(extra or {})
    return env


def proc_rss_kb(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def proc_cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        data = f.read()
    fields = data[data.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def start(binary, home, timeout_s=60):
    """Starts the program; answers (process, seconds to the shown window)."""
    env = program_env(home, {"VANTREL_TEST_WINDOW_MARKER": "1"})
    t0 = time.perf_counter()
    proc = subprocess.Popen([str(binary)], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)
    buf = b""
    deadline = t0 + timeout_s
    fd = proc.stdout.fileno()
    while MARKER not in buf:
        left = deadline - time.perf_counter()
        if left <= 0 or proc.poll() is not None:
            stop(proc)
            raise RuntimeError("the program showed no window (exit %s)" % proc.returncode)
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                continue
            buf += chunk
    return proc, time.perf_counter() - t0


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return proc.returncode


def prepare_home(build, root, name, records, display_limit):
    home = pathlib.Path(root) / name
    cfg_dir = home / ".vantrel"
    cfg_dir.mkdir(parents=True)
    os.chmod(cfg_dir, 0o700)
    (cfg_dir / "config.json").write_text(settings(free_udp_port(), display_limit))
    db = cfg_dir / "qsos.db"
    out = subprocess.run([str(build / "prepare_logbook_cache"), str(db), str(records)],
                         check=True, capture_output=True, text=True)
    if int(out.stdout.strip() or 0) != records:
        raise RuntimeError("the cache holds %s records, not %d" % (out.stdout.strip(), records))
    return home


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/bench", type=pathlib.Path)
    ap.add_argument("--out", type=pathlib.Path)
    ap.add_argument("--records", type=int, default=100000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--settle-seconds", type=float, default=5)
    ap.add_argument("--idle-seconds", type=float, default=30)
    args = ap.parse_args()

    binary = args.build / "vantrel"
    result = {}
    with tempfile.TemporaryDirectory(prefix="vantrel-measure-") as root:
        home = prepare_home(args.build, root, "limit100", args.records, 100)
        times = []
        proc = None
        for i in range(args.runs):
            proc, t = start(binary, home)
            times.append(t)
            print(f"start-up {i + 1}: {t:.3f} s", file=sys.stderr)
            if i + 1 < args.runs:
                stop(proc)
        result["startup_to_window_s"] = round(statistics.median(times), 3)

        # The last start stays up: settle, then memory and idle CPU.
        time.sleep(args.settle_seconds)
        result["rss_mb"] = round(proc_rss_kb(proc.pid) / 1024, 1)
        c0, t0 = proc_cpu_ticks(proc.pid), time.perf_counter()
        time.sleep(args.idle_seconds)
        c1, t1 = proc_cpu_ticks(proc.pid), time.perf_counter()
        result["idle_cpu_percent"] = round((c1 - c0) / CLK_TCK / (t1 - t0) * 100, 2)
        result["rss_peak_mb"] = round(proc_rss_kb(proc.pid, "VmHWM") / 1024, 1)
        rc = stop(proc)
        if rc != 0:
            print(f"the program ended with status {rc}", file=sys.stderr)

        # Every record in the table.
        home0 = prepare_home(args.build, root, "limit0", args.records, 0)
        times0 = []
        for i in range(args.runs):
            proc, t = start(binary, home0)
            times0.append(t)
            print(f"start-up with display limit 0, {i + 1}: {t:.3f} s", file=sys.stderr)
            if i + 1 < args.runs:
                stop(proc)
        result["startup_to_window_s_limit0"] = round(statistics.median(times0), 3)
        time.sleep(args.settle_seconds)
        result["rss_mb_limit0"] = round(proc_rss_kb(proc.pid) / 1024, 1)
        stop(proc)

    text = json.dumps(result, indent=2)
    print(text)
    if args.out:
        args.out.parent.mkdir(parents=True, exist_ok=True)
        args.out.write_text(text + "\n")


if __name__ == "__main__":
    main()
