#!/usr/bin/env python3
"""Soak run of the real `vantrel` program (scripts/bench soak).

Plays the end-to-end evening (tests/e2e) at --speed times WSJT-X's pace for
--minutes: the WSJT-X simulator (heartbeats, a Status every second, 40 new
decodes per 15 s cycle, a logged QSO every 3 cycles, one logged twice) and
the QRZ stand-in over HTTPS with a 20,000-record logbook. Samples the
program's resident memory every few seconds and reports it at the start of
the traffic, after 1 minute and at the end, the CPU it used under traffic,
and its idle CPU over --idle-seconds once the traffic stopped.

Memory counts as flat when it grew by less than --flat-mb from minute 1 to
the end (the WSJT-X Log and Band Activity caps hold; the start-up fetch and
the first fill of the tables are done by minute 1). Also reports the
longest time the GUI thread did not run its event loop under traffic (the
test build's probe timer). Exit status 1 when memory did not stay flat or
the program did not end cleanly.

  tools/soak.py --build build/bench [--minutes 10] [--speed 10]
"""
import argparse
import json
import os
import pathlib
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import measure_app  # noqa: E402  (shares the process helpers)
import flood  # noqa: E402  (its reader of the program's output)

API_KEY = "SOAK-1234-ABCD-5678"


def read_line_with(proc, prefix, timeout_s):
    deadline = time.time() + timeout_s
    fd = proc.stdout.fileno()
    buf = b""
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.time()))
        if not ready:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        buf += chunk
        for line in buf.split(b"\n"):
            if line.startswith(prefix):
                return line.decode()
    raise RuntimeError(f"{proc.args[0]} did not print {prefix!r}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/bench", type=pathlib.Path)
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--speed", type=float, default=10)
    ap.add_argument("--records", type=int, default=20000)
    ap.add_argument("--sample-seconds", type=float, default=5)
    ap.add_argument("--idle-seconds", type=float, default=30)
    ap.add_argument("--flat-mb", type=float, default=10)
    ap.add_argument("--out", type=pathlib.Path)
    args = ap.parse_args()
    out = args.out or args.build / "results" / "soak.json"
    out.parent.mkdir(parents=True, exist_ok=True)
    # The program's standard error is kept beside the figures.
    err_file = out.parent / (out.stem + "_vantrel.stderr")

    with tempfile.TemporaryDirectory(prefix="vantrel-soak-") as root:
        root = pathlib.Path(root)
        home = root / "home"
        cfg_dir = home / ".vantrel"
        cfg_dir.mkdir(parents=True)
        os.chmod(cfg_dir, 0o700)
        port = measure_app.free_udp_port()
        cfg = json.loads(measure_app.settings(port, 100))
        cfg["qrz_api_key"] = API_KEY
        (cfg_dir / "config.json").write_text(json.dumps(cfg, indent=2))

        ca = root / "qrz-ca.pem"
        qrz = subprocess.Popen([str(args.build / "qrz_standin"), "--ca-out", str(ca), "--key", API_KEY,
                                "--records", str(args.records), "--exit-on-stdin-eof"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        procs = [qrz]
        try:
            qrz_port = int(read_line_with(qrz, b"PORT ", 120).split()[1])
            env = measure_app.program_env(home, {
                "VANTREL_TEST_WINDOW_MARKER": "1",
                "VANTREL_TEST_STALL_PROBE": "1",
                "VANTREL_TEST_QRZ_URL": f"https://127.0.0.1:{qrz_port}/api",
                "VANTREL_TEST_QRZ_CA_FILE": str(ca),
            })
            app = subprocess.Popen([str(args.build / "vantrel")], env=env, stdout=subprocess.PIPE,
                                   stderr=open(err_file, "wb"), stdin=subprocess.DEVNULL)
            procs.append(app)
            read_line_with(app, measure_app.MARKER, 60)
            out_lines = flood.StdoutLines(app)
            out_lines.start()
            sim = subprocess.Popen([str(args.build / "wsjtx_simulator"), "--port", str(port),
                                    "--speed", str(args.speed)],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            procs.append(sim)
            read_line_with(sim, b"LOCAL_PORT", 30)

            samples = []  # (seconds since the traffic began, rss MB)
            t0 = time.time()
            cpu0 = measure_app.proc_cpu_ticks(app.pid)
            end = t0 + args.minutes * 60
            while True:
                now = time.time()
                if app.poll() is not None:
                    raise RuntimeError(f"vantrel ended during the soak (status {app.returncode})")
                samples.append((round(now - t0, 1), measure_app.proc_rss_kb(app.pid) / 1024))
                if now >= end:
                    break
                time.sleep(min(args.sample_seconds, max(0.0, end - now)))
            busy_s = time.time() - t0
            stalls = out_lines.stalls_between(t0, time.time())
            cpu_busy = (measure_app.proc_cpu_ticks(app.pid) - cpu0) / measure_app.CLK_TCK / busy_s * 100

            sim.send_signal(signal.SIGTERM)
            sim_out, _ = sim.communicate(timeout=30)
            sim_stats = {}
            for line in sim_out.decode().splitlines():
                if line.startswith("{"):
                    sim_stats = json.loads(line)

            time.sleep(2)
            c0, i0 = measure_app.proc_cpu_ticks(app.pid), time.time()
            time.sleep(args.idle_seconds)
            idle = (measure_app.proc_cpu_ticks(app.pid) - c0) / measure_app.CLK_TCK / (time.time() - i0) * 100
            rss_end = measure_app.proc_rss_kb(app.pid) / 1024
            peak = measure_app.proc_rss_kb(app.pid, "VmHWM") / 1024
            rc = measure_app.stop(app)
        finally:
            for p in procs:
                if p.poll() is None:
                    if p is qrz:
                        p.stdin.close()
                    else:
                        p.send_signal(signal.SIGTERM)
                    try:
                        p.wait(timeout=30)
                    except subprocess.TimeoutExpired:
                        p.kill()

    def rss_at(t):
        return min(samples, key=lambda s: abs(s[0] - t))[1]

    one_min = min(60.0, args.minutes * 60)
    result = {
        "soak_minutes": args.minutes,
        "soak_speed": args.speed,
        "soak_rss_start_mb": round(samples[0][1], 1),
        "soak_rss_1min_mb": round(rss_at(one_min), 1),
        "soak_rss_end_mb": round(samples[-1][1], 1),
        "soak_rss_after_idle_mb": round(rss_end, 1),
        "soak_rss_peak_mb": round(peak, 1),
        "soak_rss_growth_1min_to_end_mb": round(samples[-1][1] - rss_at(one_min), 1),
        "soak_cpu_under_traffic_percent": round(cpu_busy, 2),
        "soak_gui_stall_max_ms": max(stalls) if stalls else None,
        "soak_idle_cpu_percent": round(idle, 2),
        "soak_exit_status": rc,
        "soak_decodes_sent": sim_stats.get("decodes_sent"),
        "soak_qsos_sent": sim_stats.get("qsos_sent"),
        "soak_heartbeat_replies": sim_stats.get("heartbeat_replies"),
    }
    flat = result["soak_rss_growth_1min_to_end_mb"] < args.flat_mb
    result["soak_memory_flat"] = flat
    print(json.dumps(result, indent=2))
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps(result, indent=2) + "\n")
    (out.parent / (out.stem + "_rss_samples.csv")).write_text(
        "seconds,rss_mb\n" + "".join(f"{t},{m:.1f}\n" for t, m in samples))
    if rc != 0:
        print(f"vantrel ended with status {rc}; its standard error: {err_file}", file=sys.stderr)
    return 0 if flat and rc == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
