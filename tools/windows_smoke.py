#!/usr/bin/env python3
"""The Windows program under Wine, from installer to uninstaller.

    tools/windows_smoke.py --installer build/windows/Vantrel-<version>-setup.exe \\
        --test-hooks-exe build/windows/test-hooks/vantrel.exe \\
        --qrz-standin build/test/qrz_standin

In a fresh WINEPREFIX on an Xvfb display of its own (the first free
number from :90 on), with Wine's fonts, as a Windows user whose name has a
non-ASCII letter ("josé": Wine names the profile folder after $USER):

 1. the installer runs silently, per user: the program, its uninstaller and
    the Start-menu entry are where a per-user install puts them; the
    country file assets\\cty.csv (with its own date, not the install time)
    and its licence text are in the program folder; the installer's and
    vantrel.exe's version information, the "Apps & features" entry and
    `vantrel.exe --version` all carry the project's version (project() in
    CMakeLists.txt);
 2. the installed vantrel.exe shows its window (titled with that version),
    answers a WSJT-X heartbeat
    on 127.0.0.1, stores a logged QSO in %USERPROFILE%\\.vantrel\\qsos.db,
    and ends with status 0 when its window is closed (WM_CLOSE); while it
    runs, the uninstaller refuses to run (status 2, nothing removed); a
    start whose data folder cannot be made (a file in its place) shows a
    message box naming the folder and ends with status 1 once it is closed;
 3. the same program built with the test hooks, beside the installed DLLs,
    uploads a logged QSO to the HTTPS QRZ stand-in (its URL through the
    endpoint override, its test CA in the prefix's root store) and marks it
    OK with the stand-in's LOGID; the QSO of step 2, stored while there was
    no key, goes out too, each exactly once; it saves its settings as the
    settings dialog does: the file is rewritten in %USERPROFILE%\\.vantrel
    and the key moves into the Credential Manager; screenshots of the main
    window and of the settings dialog (opened from the menu) show text in a
    status label and in the host field (their pixels are not all background);
 4. the uninstaller removes exactly the installed files and the Start-menu
    entry and leaves the operator's data and a file of the operator's own
    in the program folder.

Each wait has a limit; any failure ends the run with status 1 and says what
failed. Wine's server and the X server are ended at the end in every case.
"""
import argparse
import datetime
import json
import os
import pathlib
import re
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

MAGIC = 0xADBCCBDA
SCHEMA = 2
TYPE_HEARTBEAT = 0
TYPE_QSO_LOGGED = 5
WINDOW_TITLE = "Vantrel - WSJT-X to QRZ ({version})"
SOURCE_DIR = pathlib.Path(__file__).resolve().parent.parent
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel"
USER_NAME = "josé"
FIRST_DISPLAY = 90


class SmokeFailure(Exception):
    pass


def say(text):
    print(f"[windows-smoke] {text}", file=sys.stderr, flush=True)


# --------------------------------------------------------------- datagrams
# WSJT-X's wire format: QDataStream, big-endian.

def utf8(text):
    if text is None:
        return struct.pack(">I", 0xFFFFFFFF)
    data = text.encode("utf-8")
    return struct.pack(">I", len(data)) + data


def qdatetime_utc(dt):
    julian_day = dt.date().toordinal() + 1721425
    ms = ((dt.hour * 60 + dt.minute) * 60 + dt.second) * 1000 + dt.microsecond // 1000
    return struct.pack(">qIB", julian_day, ms, 1)


def header(kind, client_id="WSJT-X"):
    return struct.pack(">III", MAGIC, SCHEMA, kind) + utf8(client_id)


def heartbeat():
    return header(TYPE_HEARTBEAT) + struct.pack(">I", 3) + utf8("2.6.1") + utf8("")


def qso_logged(dx_call):
    off = datetime.datetime(2026, 12, 15, 1, 54, 10)
    on = datetime.datetime(2026, 12, 15, 1, 53, 10)
    return (header(TYPE_QSO_LOGGED) + qdatetime_utc(off) + utf8(dx_call) + utf8("FN31")
            + struct.pack(">Q", 14_075_500) + utf8("FT8") + utf8("-12") + utf8("-08") + utf8("100")
            + utf8("") + utf8("Tester") + qdatetime_utc(on) + utf8("K1ABC") + utf8("K1ABC")
            + utf8("FN42") + utf8("") + utf8("") + utf8(None))


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --------------------------------------------------------------- versions

def project_version(source_dir):
    """The version that project() declares in the source's CMakeLists.txt."""
    text = (source_dir / "CMakeLists.txt").read_text()
    m = re.search(r"^\s*project\(\s*Vantrel\s+VERSION\s+(\d+\.\d+\.\d+)[\s)]", text, re.M)
    if not m:
        raise SmokeFailure(f"no project(Vantrel VERSION x.y.z) in {source_dir / 'CMakeLists.txt'}")
    return m.group(1)


def version_resource(path):
    """The version information of a Windows executable: its fixed file and
    product versions (four numbers each) and its string table, read from the
    VS_VERSIONINFO block in the file's resources."""
    data = path.read_bytes()
    start = data.find("VS_VERSION_INFO\0".encode("utf-16-le"))
    if start < 6:
        raise SmokeFailure(f"{path.name} has no version information")
    base = start - 6

    def align(offset):
        return base + (offset - base + 3) // 4 * 4

    def node(offset):
        length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
        end = offset + length
        key_end = offset + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[offset + 6:key_end].decode("utf-16-le")
        value_at = align(key_end + 2)
        value_size = value_length * 2 if value_type == 1 else value_length
        value = data[value_at:value_at + value_size]
        children = []
        at = align(value_at + value_size)
        while at < end:
            child, at = node(at)
            children.append(child)
            at = align(at)
        return (key, value_type, value, children), end

    (key, _, fixed, children), _ = node(base)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        raise SmokeFailure(f"{path.name}: no fixed version information")
    numbers = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for child_key, _, _, tables in children:
        if child_key == "StringFileInfo":
            for _, _, _, entries in tables:
                for name, _, value, _ in entries:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    return numbers(file_ms, file_ls), numbers(product_ms, product_ls), strings


def check_version_resource(path, version):
    """path's file and product versions are `version` (and .0), in numbers
    and in text."""
    file_version, product_version, strings = version_resource(path)
    expected = tuple(int(n) for n in version.split(".")) + (0,)
    for what, got in (("file version", file_version), ("product version", product_version)):
        if got != expected:
            raise SmokeFailure(f"{path.name}: {what} {'.'.join(map(str, got))}, not {version}")
    for name in ("FileVersion", "ProductVersion"):
        if strings.get(name) not in (version, version + ".0"):
            raise SmokeFailure(f"{path.name}: {name} is {strings.get(name)!r}, not {version!r}")


def wait_until(what, predicate, timeout_s, every_s=0.5):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(every_s)
    raise SmokeFailure(f"{what}: not within {timeout_s} s")


# --------------------------------------------------------------- screenshots

def read_ppm(data):
    """(width, height, rows of (r, g, b)) of a binary PPM (P6, 8 bits)."""
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise SmokeFailure("the screenshot is no 8-bit PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:]
    return width, height, pixels


def text_pixels(shot, x, y, w, h):
    """How many pixels of the rectangle are text: clearly darker than the
    rectangle's most common colour (its background), inside a margin that
    leaves the field's frame out."""
    width, height, pixels = shot
    margin = 3
    counts = {}
    inside = []
    for row in range(max(0, y + margin), min(height, y + h - margin)):
        for col in range(max(0, x + margin), min(width, x + w - margin)):
            i = (row * width + col) * 3
            rgb = pixels[i:i + 3]
            counts[rgb] = counts.get(rgb, 0) + 1
            inside.append(rgb)
    if not inside:
        return 0
    background = max(counts, key=counts.get)
    luminance = lambda rgb: 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]
    return sum(1 for rgb in inside if luminance(background) - luminance(rgb) > 80)


# --------------------------------------------------------------- the run

class Smoke:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.prefix = work / "prefix"
        self.xvfb = None
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": str(self.prefix),
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            # No Mono or Gecko download prompt in a fresh prefix.
            "WINEDLLOVERRIDES": "mscoree=;mshtml=",
            # The Windows user, and so %USERPROFILE%: C:\\users\\josé.
            "USER": USER_NAME,
            "LOGNAME": USER_NAME,
        })
        for name in ("VANTREL_TEST_QRZ_URL", "VANTREL_TEST_QRZ_CA_FILE", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)

    # ---- X server and Wine

    def start_display(self):
        """Xvfb on the first display number from :90 on that no X server
        holds (its lock file and socket absent); a server that loses the race
        for a number to another one moves on to the next."""
        for number in range(FIRST_DISPLAY, FIRST_DISPLAY + 100):
            if (pathlib.Path(f"/tmp/.X{number}-lock").exists()
                    or pathlib.Path(f"/tmp/.X11-unix/X{number}").exists()):
                continue
            xvfb = subprocess.Popen(
                ["Xvfb", f":{number}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and xvfb.poll() is None:
                if pathlib.Path(f"/tmp/.X11-unix/X{number}").exists():
                    break
                time.sleep(0.1)
            if xvfb.poll() is None and pathlib.Path(f"/tmp/.X11-unix/X{number}").exists():
                self.xvfb = xvfb
                self.env["DISPLAY"] = f":{number}"
                say(f"Xvfb on :{number}")
                return
            if xvfb.poll() is None:
                xvfb.kill()
            xvfb.wait()
        raise SmokeFailure(f"Xvfb did not start on any display from :{FIRST_DISPLAY}")

    def wine(self, *argv, timeout_s=120):
        try:
            return subprocess.run(["wine", *argv], env=self.env, timeout=timeout_s,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  errors="replace")
        except subprocess.TimeoutExpired:
            raise SmokeFailure(f"wine {' '.join(argv)}: still running after {timeout_s} s")

    def stop(self):
        if (self.prefix / "system.reg").exists():
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()

    def windows_home(self):
        users = [p for p in (self.prefix / "drive_c" / "users").iterdir()
                 if p.is_dir() and p.name not in ("Public", "public")]
        if len(users) != 1:
            raise SmokeFailure(f"no single Windows user in the prefix: {users}")
        if users[0].name != USER_NAME:
            raise SmokeFailure(f"the Windows user is {users[0].name!r}, not {USER_NAME!r}")
        return users[0]

    # ---- steps

    def prepare_prefix(self):
        t = time.monotonic()
        self.wine("wineboot", "-i", timeout_s=300)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=300)
        # A fault prints its backtrace into the program's log instead of
        # opening Wine's crash dialog, which would keep the process waiting.
        self.wine("reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog",
                  "/t", "REG_DWORD", "/d", "0", "/f", timeout_s=60)
        say(f"fresh WINEPREFIX ready in {time.monotonic() - t:.0f} s")

    def install(self):
        check_version_resource(self.args.installer, self.args.version)
        result = self.wine(str(self.args.installer), "/S", timeout_s=180)
        if result.returncode != 0:
            raise SmokeFailure(f"the installer ended with status {result.returncode}: {result.stdout}")
        home = self.windows_home()
        self.install_dir = home / "AppData" / "Local" / "Programs" / "Vantrel"
        start_menu = home / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs"
        self.shortcut = start_menu / "Vantrel.lnk"
        for path in (self.install_dir / "vantrel.exe", self.install_dir / "uninstall.exe",
                     self.install_dir / "platforms" / "qwindows.dll",
                     self.install_dir / "tls" / "qschannelbackend.dll", self.shortcut):
            if not path.exists():
                raise SmokeFailure(f"not installed: {path}")
        self.home = home
        self.data_dir = home / ".vantrel"
        say(f"installed per user into {self.install_dir.relative_to(self.prefix)}")
        self.check_versions()
        self.check_country_file()
        self.check_licences()

    def check_versions(self):
        """The installed program, its "Apps & features" entry and its
        --version say the project's version."""
        version = self.args.version
        check_version_resource(self.install_dir / "vantrel.exe", version)
        entry = self.wine("reg", "query", UNINSTALL_KEY, "/v", "DisplayVersion", timeout_s=60).stdout
        if not re.search(rf"DisplayVersion\s+REG_SZ\s+{re.escape(version)}\s*$", entry, re.M):
            raise SmokeFailure(f"the uninstall entry's DisplayVersion is not {version}: {entry.strip()!r}")
        out = self.wine(str(self.install_dir / "vantrel.exe"), "--version", timeout_s=60).stdout
        m = re.search(r"^Vantrel (\S+) \(commit (\S+)\)\r?$", out, re.M)
        if not m or m.group(1) != version:
            raise SmokeFailure(f"vantrel.exe --version printed {out.strip()!r}, not Vantrel {version} (commit ...)")
        say(f"version {version} in the installer, vantrel.exe, the uninstall entry and --version "
            f"(commit {m.group(2)})")

    def check_country_file(self):
        """The installed folder carries cty.csv (Debian's hamradio-files) in
        assets/ with the date the file had in the package, not the install
        time (an operator's newer %USERPROFILE%\\.vantrel\\cty.csv wins by
        date), and its licence text in licences/."""
        cty = self.install_dir / "assets" / "cty.csv"
        licence = self.install_dir / "licences" / "hamradio-files-copyright.txt"
        for path in (cty, licence):
            if not path.exists():
                raise SmokeFailure(f"not installed: {path}")
        lines = cty.read_text(encoding="ascii", errors="replace").splitlines()
        bad = [l for l in lines if l.count(",") < 9 or not l.rstrip().endswith(";")]
        if len(lines) < 300 or bad:
            raise SmokeFailure(f"{cty} is no country file: {len(lines)} lines, "
                               f"{len(bad)} not in its form (first: {bad[:1]!r})")
        if not any(l.startswith("K,United States,291,") for l in lines):
            raise SmokeFailure(f"{cty} has no entity K (United States, 291)")
        # The file's own date is older than the program built beside it and
        # than the installer: neither the gathering of the folder nor the
        # install gave it a date of their own.
        dated = cty.stat().st_mtime
        for other in (self.install_dir / "vantrel.exe", self.args.installer):
            if dated >= other.stat().st_mtime:
                raise SmokeFailure(f"{cty} is dated {time.ctime(dated)}, not before {other.name} "
                                   f"({time.ctime(other.stat().st_mtime)}): the file lost its own date")
        text = licence.read_text(encoding="utf-8", errors="replace")
        if "country-files" not in text or "License: MIT" not in text:
            raise SmokeFailure(f"{licence} is not hamradio-files' copyright text: {text[:200]!r}")
        say(f"assets\\cty.csv installed ({len(lines)} entities, dated "
            f"{time.strftime('%Y-%m-%d', time.gmtime(dated))}) with its licence text")

    # Every licence text the program folder must carry: the program and what
    # is compiled into it or shipped in assets/, and each bundled library.
    LICENCES = ("Vantrel-copyright.txt", "flags-LICENSE.txt", "flag-icons-LICENSE.txt",
                "nlohmann-json-copyright.txt", "Qt-copyright.txt", "LGPL-3.txt", "GPL-3.txt",
                "gcc-runtime-copyright.txt", "mingw-w64-copyright.txt", "SQLite.txt",
                "hamradio-files-copyright.txt")

    def check_licences(self):
        """The installed licences/ folder holds every licence text, the
        program's copyright file naming the flags, the HTML entity data,
        nlohmann/json and the country file."""
        folder = self.install_dir / "licences"
        missing = [name for name in self.LICENCES if not (folder / name).is_file()]
        if missing:
            raise SmokeFailure(f"licence texts not installed in {folder}: {', '.join(missing)}")
        text = (folder / "Vantrel-copyright.txt").read_text(encoding="utf-8", errors="replace")
        for work in ("assets/flags/*.svg", "html_entities_table.cpp", "nlohmann/json.hpp", "assets/cty.csv"):
            if work not in text:
                raise SmokeFailure(f"Vantrel-copyright.txt does not name {work}")
        say(f"licences\\ holds {len(self.LICENCES)} licence texts")

    def write_config(self, port, api_key=""):
        self.data_dir.mkdir(parents=True, exist_ok=True)
        config = {"qrz_api_key": api_key, "wsjtx_host": "127.0.0.1", "wsjtx_port": port}
        (self.data_dir / "config.json").write_text(json.dumps(config, indent=2))

    def window_shown(self):
        out = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, errors="replace", timeout=30).stdout
        title = WINDOW_TITLE.format(version=self.args.version)
        return any(f'"{title}"' in line and "1x1+" not in line for line in out.splitlines())

    def screenshot(self, name):
        """The whole screen: kept as <name>.png beside the logs (and in
        --screenshots), answered as PPM pixels."""
        png = self.work / f"{name}.png"
        for target in (f"png:{png}",):
            subprocess.run(["import", "-window", "root", target], env=self.env, timeout=60, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.args.screenshots:
            self.args.screenshots.mkdir(parents=True, exist_ok=True)
            shutil.copy(png, self.args.screenshots / png.name)
        ppm = subprocess.run(["convert", str(png), "ppm:-"], timeout=60, check=True,
                             stdout=subprocess.PIPE).stdout
        return read_ppm(ppm)

    def check_text_in(self, shot, log_text, widget, shot_name):
        m = re.search(rf"^VANTREL_WIDGET {widget} (-?\d+) (-?\d+) (\d+) (\d+)\r?$", log_text, re.M)
        if not m:
            raise SmokeFailure(f"the program did not say where {widget} is")
        x, y, w, h = (int(v) for v in m.groups())
        n = text_pixels(shot, x, y, w, h)
        if n < 15:
            raise SmokeFailure(f"{widget} shows no text in {shot_name}.png ({n} text pixels in "
                               f"{w}x{h}+{x}+{y}): are Wine's fonts installed?")
        say(f"{shot_name}.png: {widget} shows text ({n} text pixels)")

    def box_shown(self):
        out = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, errors="replace", timeout=30).stdout
        return any(re.search(r'"Vantrel": \(', line) and "1x1+" not in line for line in out.splitlines())

    def exchange_heartbeat(self, sock, port, proc):
        def answered():
            if proc.poll() is not None:
                raise SmokeFailure(f"the program ended early with status {proc.returncode}")
            sock.sendto(heartbeat(), ("127.0.0.1", port))
            try:
                data, _ = sock.recvfrom(65536)
            except socket.timeout:
                return None
            if len(data) >= 12:
                magic, _, kind = struct.unpack(">III", data[:12])
                if magic == MAGIC and kind == TYPE_HEARTBEAT:
                    return data
            return None
        sock.settimeout(0.5)
        wait_until("the heartbeat answer", answered, 90, every_s=0)

    def rows(self):
        db = self.data_dir / "qsos.db"
        if not db.exists():
            return []
        try:
            con = sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=2)
            try:
                return con.execute("SELECT dx_call, band, qrz_status, qrz_logid FROM qsos ORDER BY id").fetchall()
            finally:
                con.close()
        except sqlite3.Error:
            return []

    def run_program(self, exe, port, log_name, qso_call, extra_env=None, want_status=None, while_running=None):
        """Starts exe, checks window, heartbeat and the stored QSO, closes the
        window; returns the QSO's row."""
        env = dict(self.env)
        env.update(extra_env or {})
        log = open(self.work / log_name, "w")
        proc = subprocess.Popen(["wine", str(exe)], env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            def shown():
                if proc.poll() is not None:
                    raise SmokeFailure(f"{exe.name} ended early with status {proc.returncode}")
                return self.window_shown()
            t = time.monotonic()
            wait_until("the program's window", shown, 120)
            say(f"{exe.name}: window shown after {time.monotonic() - t:.1f} s")
            if while_running:
                while_running(proc)
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
                sock.bind(("127.0.0.1", 0))
                self.exchange_heartbeat(sock, port, proc)
                say(f"{exe.name}: heartbeat answered on 127.0.0.1:{port}")
                sock.sendto(qso_logged(qso_call), ("127.0.0.1", port))

            def stored():
                for row in self.rows():
                    if row[0] == qso_call and (want_status is None or row[2] != "PENDING"):
                        return row
                return None
            row = wait_until(f"the QSO with {qso_call} in the database", stored, 90)
            say(f"{exe.name}: stored in %USERPROFILE%\\.vantrel\\qsos.db: {row[:3]}")
            if want_status is not None and row[2] != want_status:
                raise SmokeFailure(f"the QSO's upload state is {row[2]}, not {want_status}: "
                                   f"see {self.work / log_name}")
            # WM_CLOSE to the program's windows, as the close box sends it.
            self.wine("taskkill", "/im", exe.name, timeout_s=60)
            try:
                status = proc.wait(60)
            except subprocess.TimeoutExpired:
                raise SmokeFailure(f"{exe.name} still runs 60 s after its window was closed")
            if status != 0:
                raise SmokeFailure(f"{exe.name} ended with status {status} after the close")
            say(f"{exe.name}: closed, status 0")
            return row
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait(10)
            log.close()

    def installed_program(self):
        port = free_udp_port()
        self.write_config(port)
        self.run_program(self.install_dir / "vantrel.exe", port, "installed.log", "W1AW",
                         while_running=self.refused_while_running)
        if not (self.data_dir / "config.json").exists():
            raise SmokeFailure("no settings file in %USERPROFILE%\\.vantrel")

    def refused_while_running(self, proc):
        """The uninstaller, started while the program runs, ends with status
        2 and removes nothing; the main window is on the screenshot."""
        self.screenshot("main-window-installed")
        # _?= keeps the uninstaller in place (not run on from a copy of
        # itself), so that its exit status is seen.
        windows_dir = "C:\\" + str(self.install_dir.relative_to(self.prefix / "drive_c")).replace("/", "\\")
        result = self.wine(str(self.install_dir / "uninstall.exe"), "/S", f"_?={windows_dir}", timeout_s=120)
        if not (self.install_dir / "vantrel.exe").exists() or not (self.install_dir / "uninstall.exe").exists():
            raise SmokeFailure("the uninstaller removed files while Vantrel was running")
        if result.returncode != 2:
            raise SmokeFailure(f"the uninstaller, run while Vantrel runs, ended with status {result.returncode}, "
                               f"not 2")
        if proc.poll() is not None:
            raise SmokeFailure(f"vantrel.exe ended (status {proc.returncode}) during the uninstaller's refusal")
        say("the uninstaller refused to run while Vantrel runs (status 2, nothing removed)")

    def startup_failure(self):
        """A data folder that cannot be made (a file in its place): a message
        box titled "Vantrel" naming the folder, and status 1 once it is
        closed."""
        self.data_dir.parent.mkdir(parents=True, exist_ok=True)
        self.data_dir.write_text("not a folder")
        log = open(self.work / "startup-failure.log", "w")
        proc = subprocess.Popen(["wine", str(self.install_dir / "vantrel.exe")], env=self.env, stdout=log,
                                stderr=subprocess.STDOUT)
        try:
            def shown():
                if proc.poll() is not None:
                    raise SmokeFailure(f"vantrel.exe ended with status {proc.returncode} without a message box")
                return self.box_shown()
            wait_until("the start-up failure's message box", shown, 120)
            time.sleep(1)
            self.screenshot("startup-failure-box")
            # The box's OK, as the operator presses it.
            self.wine("taskkill", "/im", "vantrel.exe", timeout_s=60)
            try:
                status = proc.wait(60)
            except subprocess.TimeoutExpired:
                raise SmokeFailure("vantrel.exe still runs 60 s after its start-up failure box was closed")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait(10)
            log.close()
        if status != 1:
            raise SmokeFailure(f"vantrel.exe ended with status {status} after its start-up failure, not 1")
        raw = (self.work / "startup-failure.log").read_bytes()
        # Standard error is in the ANSI code page (Wine's: 1252 here).
        text = raw.decode("utf-8", errors="replace") + raw.decode("cp1252", errors="replace")
        if "Data folder: C:\\users\\" + USER_NAME + "\\.vantrel" not in text:
            raise SmokeFailure(f"the failure's text does not name the data folder: {text[-600:]!r}")
        self.data_dir.unlink()
        say("a start-up failure showed its message box naming the data folder; status 1")

    def trust_ca(self, ca_pem):
        """Puts the stand-in's test CA into the Windows user's root store of
        the prefix (the registry form Wine reads: the certificate as its
        serialized CERT_CERT_PROP_ID element)."""
        import base64
        import hashlib
        text = ca_pem.read_text()
        body = text.split("-----BEGIN CERTIFICATE-----")[1].split("-----END CERTIFICATE-----")[0]
        der = base64.b64decode("".join(body.split()))
        thumb = hashlib.sha1(der).hexdigest().upper()
        blob = struct.pack("<III", 32, 1, len(der)) + der
        reg = self.work / "ca.reg"
        reg.write_text("Windows Registry Editor Version 5.00\r\n\r\n"
                       f"[HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\{thumb}]\r\n"
                       f"\"Blob\"=hex:{','.join(f'{b:02x}' for b in blob)}\r\n", encoding="utf-16")
        result = self.wine("regedit", "/S", "Z:" + str(reg), timeout_s=60)
        if result.returncode != 0:
            raise SmokeFailure(f"regedit could not import the test CA: {result.stdout}")

    def upload(self):
        key = "SMOKE-TEST-KEY"
        ca = self.work / "ca.pem"
        requests = self.work / "requests.log"
        standin = subprocess.Popen(
            [str(self.args.qrz_standin), "--ca-out", str(ca), "--key", key, "--request-log", str(requests),
             "--exit-on-stdin-eof"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            line = standin.stdout.readline().strip()
            if not line.startswith("PORT "):
                raise SmokeFailure(f"the QRZ stand-in did not start: {line!r}")
            url = f"https://127.0.0.1:{line.split()[1]}/api"
            self.trust_ca(ca)
            exe = self.install_dir / "vantrel-test-hooks.exe"
            shutil.copy(self.args.test_hooks_exe, exe)
            port = free_udp_port()
            self.write_config(port, key)
            row = self.run_program(exe, port, "test-hooks.log", "K9XYZ",
                                   {"VANTREL_TEST_QRZ_URL": url, "VANTREL_TEST_SAVE_SETTINGS": "1",
                                    "VANTREL_TEST_SHOW_SETTINGS": "1"},
                                   want_status="OK", while_running=self.check_screenshots)
            if not row[3]:
                raise SmokeFailure("the uploaded QSO has no LOGID")
            self.check_saved_settings(key, port)
            exe.unlink()
        finally:
            standin.stdin.close()
            try:
                standin.wait(30)
            except subprocess.TimeoutExpired:
                standin.kill()
        # The QSO the installed program stored without a key waits for one
        # and goes out now too; each QSO exactly once.
        inserts = [l for l in requests.read_text().splitlines() if l.startswith("INSERT\t")]
        for call in ("K9XYZ", "W1AW"):
            sent = sum(f"%3E{call}%3C" in l for l in inserts)
            if sent != 1:
                raise SmokeFailure(f"the stand-in saw {sent} INSERTs of {call}, not one")
        if len(inserts) != 2:
            raise SmokeFailure(f"the stand-in saw {len(inserts)} INSERTs, not two")
        # The logbook fetch at start-up goes out through the same transport.
        if not any(l.startswith("FETCH\t") for l in requests.read_text().splitlines()):
            raise SmokeFailure("the stand-in saw no logbook FETCH")
        say(f"uploaded over HTTPS (Schannel) to the stand-in, LOGID {row[3]}")

    def check_screenshots(self, proc):
        """Screenshots of the main window and of the settings dialog: a
        status label and the host field show their text."""
        log = self.work / "test-hooks.log"
        wait_until("the settings dialog", lambda: "VANTREL_SETTINGS_SHOWN" in log.read_text(errors="replace"), 60)
        time.sleep(1)  # painted
        shot = self.screenshot("settings-dialog")
        text = log.read_text(errors="replace")
        self.check_text_in(shot, text, "lbl_wsjtx_status", "settings-dialog")
        self.check_text_in(shot, text, "ent_host", "settings-dialog")
        wait_until("the settings dialog closed", lambda: "VANTREL_SETTINGS_CLOSED" in log.read_text(errors="replace"),
                   60)

    def check_saved_settings(self, key, port):
        """The test build saved its settings as the dialog's Save does: the
        file in %USERPROFILE%\\.vantrel is the program's own, and the key
        went to the Credential Manager instead of the file."""
        log = (self.work / "test-hooks.log").read_text(errors="replace")
        if "VANTREL_SETTINGS_SAVED" not in log:
            failed = [l for l in log.splitlines() if "VANTREL_SETTINGS_SAVE_FAILED" in l]
            raise SmokeFailure(f"the settings were not saved: {failed or 'no answer'}")
        path = self.data_dir / "config.json"
        text = path.read_text(encoding="utf-8")
        try:
            saved = json.loads(text)
        except ValueError as e:
            raise SmokeFailure(f"the saved settings file is not JSON ({e}): {text[:200]!r}")
        if saved.get("wsjtx_port") != port or "wsjtx_host" not in saved or "wsjtx_port\": " not in text:
            raise SmokeFailure(f"the saved settings file is not the program's: {text[:200]!r}")
        if key in text:
            raise SmokeFailure("the QRZ API key is still in the settings file after the save")
        leftovers = [p.name for p in self.data_dir.iterdir() if p.name not in ("config.json", "qsos.db", "vantrel.lock")
                     and not p.name.startswith("qsos.db-")]
        if leftovers:
            raise SmokeFailure(f"files left beside the settings: {leftovers}")
        # Wine keeps the Credential Manager's entries in the registry.
        entries = self.wine("reg", "query", r"HKCU\Software\Wine\Credential Manager", "/s", timeout_s=60).stdout
        if "Vantrel/qrz_api_key" not in entries:
            raise SmokeFailure("the Credential Manager holds no Vantrel/qrz_api_key entry after the save")
        say("settings saved by the program; the key went to the Credential Manager, not the file")

    def uninstall(self):
        entry = self.wine("reg", "query", UNINSTALL_KEY, "/v", "EstimatedSize", timeout_s=60).stdout
        m = re.search(r"EstimatedSize\s+REG_DWORD\s+0x([0-9a-fA-F]+)", entry)
        if not m or int(m.group(1), 16) < 1000:
            raise SmokeFailure(f"the uninstall entry has no EstimatedSize: {entry.strip()!r}")
        # A file of the operator's own in the program folder.
        notes = self.install_dir / "notes.txt"
        notes.write_bytes(b"my own notes\r\n")
        self.wine(str(self.install_dir / "uninstall.exe"), "/S", timeout_s=120)
        # The uninstaller runs on from a copy of itself in the temporary folder.
        wait_until("the uninstall", lambda: not (self.install_dir / "vantrel.exe").exists()
                   and not self.shortcut.exists() and not (self.install_dir / "uninstall.exe").exists(), 120)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=120)
        if not (self.data_dir / "qsos.db").exists():
            raise SmokeFailure("the uninstaller removed the operator's data")
        left = sorted(str(p.relative_to(self.install_dir)) for p in self.install_dir.rglob("*"))
        if left != ["notes.txt"] or notes.read_bytes() != b"my own notes\r\n":
            raise SmokeFailure(f"the program folder holds {left} after the uninstall, not just notes.txt")
        say(f"uninstalled (EstimatedSize {int(m.group(1), 16)} KB); notes.txt in the program folder and "
            "%USERPROFILE%\\.vantrel kept")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--installer", type=pathlib.Path, required=True)
    parser.add_argument("--test-hooks-exe", type=pathlib.Path, required=True)
    parser.add_argument("--qrz-standin", type=pathlib.Path, required=True)
    parser.add_argument("--source-dir", type=pathlib.Path, default=SOURCE_DIR,
                        help="the source whose project() version the build must carry")
    parser.add_argument("--keep", action="store_true", help="keep the WINEPREFIX and logs")
    parser.add_argument("--screenshots", type=pathlib.Path,
                        help="a folder to copy the screenshots (PNG) into")
    parser.add_argument("--without-upload", action="store_true",
                        help="skip the HTTPS upload step")
    args = parser.parse_args()
    for path in (args.installer, args.test_hooks_exe, args.qrz_standin):
        if not path.exists():
            say(f"missing: {path}")
            return 1
    args.installer = args.installer.resolve()
    args.test_hooks_exe = args.test_hooks_exe.resolve()
    args.qrz_standin = args.qrz_standin.resolve()
    try:
        args.version = project_version(args.source_dir)
    except (SmokeFailure, OSError) as e:
        say(f"FAILED: {e}")
        return 1

    work = pathlib.Path(tempfile.mkdtemp(prefix="vantrel-wine-"))
    smoke = Smoke(args, work)
    started = time.monotonic()
    stages = [smoke.install, smoke.startup_failure, smoke.installed_program, smoke.upload, smoke.uninstall]
    if args.without_upload:
        stages.remove(smoke.upload)
        say("the HTTPS upload is skipped (--without-upload)")
    passed = 0
    try:
        smoke.start_display()
        smoke.prepare_prefix()
        for stage in stages:
            stage()
            passed += 1
    except (SmokeFailure, subprocess.SubprocessError, OSError) as e:
        say(f"FAILED: {e}")
        print(f"windows-smoke: {passed} passed, 1 failed", flush=True)
        for log in sorted(work.glob("*.log")):
            say(f"--- {log.name}")
            print(log.read_text(errors="replace")[-4000:], file=sys.stderr)
        say(f"the prefix and logs are kept in {work}")
        smoke.stop()
        return 1
    smoke.stop()
    if args.keep:
        say(f"kept in {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    say(f"passed in {time.monotonic() - started:.0f} s")
    print(f"windows-smoke: {passed} passed, 0 failed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
