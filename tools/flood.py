#!/usr/bin/env python3
"""Flood run of the real `vantrel` program (scripts/bench flood).

Sends valid WSJT-X Decode datagrams to the program on loopback as fast as
one sender can for --seconds, with one QSOLogged datagram every second in
between (the recorded WSJT-X datagrams of tests/fixtures/wsjtx-real), then
sends SIGTERM 0.2 s later. Reports:

  flood_rss_peak_mb            peak resident memory of the program
  flood_gui_stall_max_ms       the longest time the GUI thread did not run
                               its event loop during the flood (the test
                               build's probe timer, VANTREL_TEST_STALL_PROBE)
  flood_sigterm_to_exit_s      from SIGTERM right after the flood to the end
                               of the process
  flood_qsos_sent / _stored    QSOLogged sent, and rows in the store after
                               the program ended
  flood_udp_rcvbuf_errors      datagrams the system itself dropped because the
                               receive buffer was full (all UDP sockets)
  flood_socket_drops           the same for the program's own socket (the
                               drops column of /proc/net/udp)
  flood_socket_rcvbuf          the receive buffer the system granted the
                               socket (ss's skmem rb)

The program runs offscreen in a temporary HOME without an API key (nothing
goes to QRZ), with the clock check off and notifications on.

  tools/flood.py --build build/bench [--seconds 10]

With --rates the paced sender (build/bench/vantrel_udp_flood, sendmmsg)
sends at each given rate in turn, a fresh program each time, and every
second a different QSO as WSJT-X reports it (QSOLogged and LoggedADIF);
the results go to flood_rates.json and a table to standard output:

  tools/flood.py --build build/bench --rates 100000,300000,500000
"""
import argparse
import json
import os
import pathlib
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import measure_app  # noqa: E402  (shares the process helpers)

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "tests" / "fixtures" / "wsjtx-real"
STALL = b"VANTREL_STALL_MS "


class StdoutLines(threading.Thread):
    """Reads the program's standard output; keeps (time, line) pairs."""

    def __init__(self, proc):
        super().__init__(daemon=True)
        self.proc = proc
        self.lines = []
        self.lock = threading.Lock()

    def run(self):
        for line in iter(self.proc.stdout.readline, b""):
            with self.lock:
                self.lines.append((time.time(), line.strip()))

    def wait_for(self, prefix, timeout_s):
        end = time.time() + timeout_s
        while time.time() < end:
            with self.lock:
                if any(line.startswith(prefix) for _, line in self.lines):
                    return
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise RuntimeError(f"the program did not print {prefix!r}")

    def stalls_between(self, t0, t1):
        with self.lock:
            return [int(line[len(STALL):]) for t, line in self.lines if line.startswith(STALL) and t0 <= t <= t1]


class RssSampler(threading.Thread):
    def __init__(self, pid, period_s=0.05):
        super().__init__(daemon=True)
        self.pid, self.period_s = pid, period_s
        self.peak_kb = 0
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            try:
                self.peak_kb = max(self.peak_kb, measure_app.proc_rss_kb(self.pid))
            except OSError:
                return
            time.sleep(self.period_s)


def udp_rcvbuf_errors():
    """Datagrams the system dropped for full receive buffers (all sockets)."""
    with open("/proc/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Udp:")]
    return int(rows[1][rows[0].index("RcvbufErrors")])


def socket_drops(port):
    """The drops column of /proc/net/udp for the socket bound to the port."""
    with open("/proc/net/udp") as f:
        for line in f.readlines()[1:]:
            cols = line.split()
            if cols[1].endswith(f":{port:04X}"):
                return int(cols[-1])
    return None


def socket_rcvbuf(port):
    """The receive buffer the system granted the socket (ss -m: skmem rb)."""
    try:
        out = subprocess.run(["ss", "-uanm", f"sport = :{port}"], capture_output=True, text=True,
                             timeout=5).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    for part in out.replace("(", ",").replace(")", ",").split(","):
        if part.startswith("rb") and part[2:].isdigit():
            return int(part[2:])
    return None


def qso_groups(seconds):
    """One QSO a second, each with its own call (W1A0, W1A1, ...): its
    QSOLogged and its LoggedADIF, from the recorded pair with the call's
    bytes replaced (same length)."""
    logged = (FIXTURES / "real-s1-034-qsologged-schema3.bin").read_bytes()
    adif = (FIXTURES / "real-s1-035-loggedadif-schema3.bin").read_bytes()
    groups = []
    for i in range(int(seconds)):
        call = f"W1{chr(ord('A') + i // 10)}{i % 10}".encode()
        groups.append([logged.replace(b"\x00\x00\x00\x04W1AW", b"\x00\x00\x00\x04" + call, 1),
                       adif.replace(b"<call:4>W1AW", b"<call:4>" + call, 1)])
    return groups


def count_qsos(db):
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    try:
        return con.execute("SELECT COUNT(*) FROM qsos").fetchone()[0]
    finally:
        con.close()


def run_once(args, out, rate=None):
    err_file = out.parent / (out.stem + ("" if rate is None else f"_{rate}") + "_vantrel.stderr")

    decode = (FIXTURES / "real-s2-015-decode-schema2.bin").read_bytes()
    qso = (FIXTURES / "real-s1-034-qsologged-schema3.bin").read_bytes()
    heartbeat = (FIXTURES / "real-s1-001-heartbeat-schema2.bin").read_bytes()

    with tempfile.TemporaryDirectory(prefix="vantrel-flood-") as root:
        home = pathlib.Path(root) / "home"
        cfg_dir = home / ".vantrel"
        cfg_dir.mkdir(parents=True)
        os.chmod(cfg_dir, 0o700)
        port = measure_app.free_udp_port()
        cfg = json.loads(measure_app.settings(port, 100))
        (cfg_dir / "config.json").write_text(json.dumps(cfg, indent=2))
        env = measure_app.program_env(home, {"VANTREL_TEST_WINDOW_MARKER": "1", "VANTREL_TEST_STALL_PROBE": "1"})
        app = subprocess.Popen([str(args.build / "vantrel")], env=env, stdout=subprocess.PIPE,
                               stderr=open(err_file, "wb"), stdin=subprocess.DEVNULL)
        try:
            lines = StdoutLines(app)
            lines.start()
            lines.wait_for(measure_app.MARKER, 60)

            tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            tx.bind(("127.0.0.1", 0))
            tx.settimeout(0.5)
            target = ("127.0.0.1", port)
            for _ in range(60):  # the receiver is up once it answers
                tx.sendto(heartbeat, target)
                try:
                    tx.recvfrom(2048)
                    break
                except socket.timeout:
                    continue
            else:
                raise RuntimeError("the receiver never answered a heartbeat")
            time.sleep(2)  # let the start-up settle
            tx.setblocking(True)

            rcvbuf0 = udp_rcvbuf_errors()
            drops0 = socket_drops(port) or 0
            rcvbuf_granted = socket_rcvbuf(port)
            rss = RssSampler(app.pid)
            rss.start()
            sent = qsos_sent = 0
            t0 = time.time()
            if rate is not None:
                # The paced sender; one QSO a second as both its reports.
                groups = qso_groups(args.seconds)
                qso_path = out.parent / "flood_qsos.bin"
                with open(qso_path, "wb") as f:
                    for g in groups:
                        f.write(len(g).to_bytes(4, "big"))
                        for d in g:
                            f.write(len(d).to_bytes(4, "big") + d)
                decode_path = out.parent / "flood_decode.bin"
                decode_path.write_bytes(decode)
                res = subprocess.run([str(args.build / "vantrel_udp_flood"), str(port), str(rate),
                                      str(args.seconds), str(decode_path), str(qso_path)],
                                     capture_output=True, text=True, check=True)
                report = json.loads(res.stdout)
                sent = report["decodes_sent"]
                qsos_sent = len(groups)
            else:
                end = t0 + args.seconds
                next_qso = t0 + 0.5  # in between: 0.5 s, 1.5 s, ... 9.5 s
                send = tx.sendto
                while True:
                    for _ in range(500):
                        try:
                            send(decode, target)
                            sent += 1
                        except OSError:  # ENOBUFS under load: go on
                            pass
                    now = time.time()
                    if now >= next_qso and now < end:
                        send(qso, target)
                        qsos_sent += 1
                        next_qso += 1.0
                    if now >= end:
                        break
            t1 = time.time()
            time.sleep(0.2)  # what is in flight reaches the socket
            rcvbuf_errors = udp_rcvbuf_errors() - rcvbuf0
            drops = (socket_drops(port) or 0) - drops0
            t_term = time.time()
            # Right after the flood: SIGTERM, and the time until the process
            # is gone.
            app.send_signal(signal.SIGTERM)
            try:
                rc = app.wait(timeout=300)
            except subprocess.TimeoutExpired:
                app.kill()
                rc = app.wait()
            exit_s = time.time() - t_term
            rss.stop.set()
            rss.join()
            lines.join(timeout=5)
            stalls = lines.stalls_between(t0, t_term)
            stored = count_qsos(cfg_dir / "qsos.db")
        finally:
            if app.poll() is None:
                app.kill()
                app.wait()

    result = {
        "flood_rate_asked": rate,
        "flood_seconds": round(t1 - t0, 2),
        "flood_decodes_sent": sent,
        "flood_decodes_per_second": round(sent / (t1 - t0)),
        "flood_rss_peak_mb": round(rss.peak_kb / 1024, 1),
        "flood_gui_stall_max_ms": max(stalls) if stalls else None,
        "flood_sigterm_to_exit_s": round(exit_s, 3),
        "flood_exit_status": rc,
        "flood_gui_stalls_ms": stalls,
        "flood_udp_rcvbuf_errors": rcvbuf_errors,
        "flood_socket_drops": drops,
        "flood_socket_rcvbuf": rcvbuf_granted,
        "flood_qsos_sent": qsos_sent,
        "flood_qsos_stored": stored,
    }
    if rate is None:
        del result["flood_rate_asked"]
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/bench", type=pathlib.Path)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--rates", help="comma-separated datagrams per second for the paced sender")
    ap.add_argument("--out", type=pathlib.Path)
    args = ap.parse_args()
    if args.rates:
        out = args.out or args.build / "results" / "flood_rates.json"
        out.parent.mkdir(parents=True, exist_ok=True)
        results = [run_once(args, out, int(r)) for r in args.rates.split(",")]
        out.write_text(json.dumps(results, indent=2) + "\n")
        print("| asked /s | sent /s | kernel drops (socket) | drops % | QSOs sent | QSOs stored | "
              "RSS peak MB | GUI stall max ms | SIGTERM to exit s |")
        print("|---|---|---|---|---|---|---|---|---|")
        for r in results:
            pct = 100.0 * r["flood_socket_drops"] / max(1, r["flood_decodes_sent"])
            print(f"| {r['flood_rate_asked']:,} | {r['flood_decodes_per_second']:,} | "
                  f"{r['flood_socket_drops']:,} | {pct:.1f} | {r['flood_qsos_sent']} | "
                  f"{r['flood_qsos_stored']} | {r['flood_rss_peak_mb']} | {r['flood_gui_stall_max_ms']} | "
                  f"{r['flood_sigterm_to_exit_s']} |")
        print(f"socket receive buffer granted: {results[0]['flood_socket_rcvbuf']} bytes", file=sys.stderr)
        ok = all(r["flood_exit_status"] == 0 and r["flood_qsos_stored"] == r["flood_qsos_sent"] for r in results)
        return 0 if ok else 1
    out = args.out or args.build / "results" / "flood.json"
    out.parent.mkdir(parents=True, exist_ok=True)
    result = run_once(args, out)
    text = json.dumps(result, indent=2)
    print(text)
    out.write_text(text + "\n")
    ok = result["flood_exit_status"] == 0 and result["flood_qsos_stored"] == result["flood_qsos_sent"]
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
