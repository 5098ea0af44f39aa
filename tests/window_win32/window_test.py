#!/usr/bin/env python3
"""The window tests: kestrin.exe (and its test variant) under wine (wine64,
or the 32-bit loader --wine names for the i686 build) on a virtual X server
of their own, read back from the live window by window-probe.exe, typed into
and clicked through X with xdotool.

Each case starts the program afresh from a copy in a temporary folder, so
that its Downloads folder beside the program is new. Prints gtest-like lines
and a closing summary; exits 1 when a case failed.
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request
import xml.etree.ElementTree as ET

WINE = "/usr/lib/wine/wine64"  # --wine
WINEARCH = "win64"
WINESERVER = "/usr/lib/wine/wineserver"

# Control ids: 100 + the control's place in the window's design.
BUTTON, URL_BOX, PAUSE_BOX, ADDRESS_BOX = 100, 101, 102, 103
LABEL1, LABEL2, LABEL3, LABEL4, LABEL5, LABEL6 = 104, 105, 106, 107, 108, 109
PROGRESS = 110

WS_MAXIMIZEBOX, WS_MINIMIZEBOX, WS_THICKFRAME = 0x10000, 0x20000, 0x40000
WS_SYSMENU, WS_CAPTION, WS_TABSTOP = 0x80000, 0xC00000, 0x10000
WS_CLIPCHILDREN, WS_VSCROLL, WS_HSCROLL, WS_VISIBLE = 0x2000000, 0x200000, 0x100000, 0x10000000
WS_EX_CLIENTEDGE, WS_EX_TOPMOST = 0x200, 0x8
SS_LEFT, SS_CENTER, SS_TYPEMASK, SS_NOPREFIX, SS_CENTERIMAGE = 0, 1, 0x1F, 0x80, 0x200
ES_CENTER, ES_RIGHT, ES_MULTILINE, ES_AUTOVSCROLL, ES_AUTOHSCROLL = 1, 2, 4, 0x40, 0x80
ES_WANTRETURN, ES_NUMBER, ES_READONLY = 0x1000, 0x2000, 0x800
BS_DEFPUSHBUTTON, BS_CENTER, BS_VCENTER, BS_MULTILINE = 1, 0x300, 0xC00, 0x2000
BS_TYPEMASK = 0xF

LABEL = SS_CENTERIMAGE | SS_NOPREFIX
SINGLE = ES_AUTOHSCROLL | WS_TABSTOP
# One row per control in child order: class, id, client rectangle, style bits
# that must be set, bits that must not be, extended style, initial text.
# Each edit box's caption label comes just before it.
LAYOUT = [
    ("Static", LABEL1, [8, 40, 48, 32], LABEL, SS_CENTER, 0, "网址："),
    ("Edit", URL_BOX, [56, 40, 248, 40], SINGLE, ES_MULTILINE | ES_CENTER | ES_RIGHT | ES_NUMBER | ES_READONLY,
     WS_EX_CLIENTEDGE, "http://127.0.0.1:8975/book/975.html"),
    ("Button", BUTTON, [312, 40, 112, 40], BS_CENTER | BS_VCENTER | WS_TABSTOP, BS_DEFPUSHBUTTON | BS_MULTILINE, 0,
     "开始下载"),
    ("Static", LABEL2, [8, 88, 424, 32], LABEL | SS_CENTER, 0, 0, ""),
    ("Static", LABEL3, [8, 144, 424, 32], LABEL | SS_CENTER, 0, 0, ""),
    ("Static", LABEL4, [8, 200, 136, 32], LABEL, SS_CENTER, 0, "每集下载间隔时间："),
    # The typed-character filter is the program's own: ES_NUMBER would refuse "-".
    ("Edit", PAUSE_BOX, [168, 200, 128, 32], SINGLE, ES_MULTILINE | ES_CENTER | ES_RIGHT | ES_NUMBER | ES_READONLY,
     WS_EX_CLIENTEDGE, "3"),
    ("Static", LABEL5, [312, 200, 96, 32], LABEL, SS_CENTER, 0, "秒"),
    ("Static", LABEL6, [8, 256, 56, 64], LABEL, SS_CENTER, 0, "当前\r\n网址："),
    # Wraps at its width: no ES_AUTOHSCROLL; no scroll bars.
    ("Edit", ADDRESS_BOX, [64, 264, 368, 48], ES_MULTILINE | ES_WANTRETURN | WS_TABSTOP,
     ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL | ES_CENTER | ES_RIGHT | ES_READONLY, WS_EX_CLIENTEDGE, ""),
    # Beyond the design: the download's bar, hidden until a download runs.
    ("msctls_progress32", PROGRESS, [8, 178, 424, 16], 0, WS_VISIBLE | WS_TABSTOP, 0, ""),
]

BOOK_TITLE = "演示有声书：星河夜话"
# The lock file every writer of a book folder holds (host/folder_lock.h); it stays in the folder.
FOLDER_LOCK = ".kestrin-lock"

# The window at each display scale it is read back at (wine's LogPixels: 100 %, 125 %, 150 %,
# 200 %), written out: the client size, the outer size under wine's frame and title bar of that
# DPI (as measured), each control's client rectangle in LAYOUT's order (LAYOUT's own are the
# design's, at 96), and how many rows a caption's ink stays under.
AT_DPI = {
    96: {"client": [433, 330], "outer": [439, 355], "line": 20,
         "rects": [[8, 40, 48, 32], [56, 40, 248, 40], [312, 40, 112, 40], [8, 88, 424, 32],
                   [8, 144, 424, 32], [8, 200, 136, 32], [168, 200, 128, 32], [312, 200, 96, 32],
                   [8, 256, 56, 64], [64, 264, 368, 48], [8, 178, 424, 16]]},
    120: {"client": [541, 413], "outer": [547, 443], "line": 25,
          "rects": [[10, 50, 60, 40], [70, 50, 310, 50], [390, 50, 140, 50], [10, 110, 530, 40],
                    [10, 180, 530, 40], [10, 250, 170, 40], [210, 250, 160, 40], [390, 250, 120, 40],
                    [10, 320, 70, 80], [80, 330, 460, 60], [10, 223, 530, 20]]},
    144: {"client": [650, 495], "outer": [656, 529], "line": 30,
          "rects": [[12, 60, 72, 48], [84, 60, 372, 60], [468, 60, 168, 60], [12, 132, 636, 48],
                    [12, 216, 636, 48], [12, 300, 204, 48], [252, 300, 192, 48], [468, 300, 144, 48],
                    [12, 384, 84, 96], [96, 396, 552, 72], [12, 267, 636, 24]]},
    192: {"client": [866, 660], "outer": [872, 703], "line": 40,
          "rects": [[16, 80, 96, 64], [112, 80, 496, 80], [624, 80, 224, 80], [16, 176, 848, 64],
                    [16, 288, 848, 64], [16, 400, 272, 64], [336, 400, 256, 64], [624, 400, 192, 64],
                    [16, 512, 112, 128], [128, 528, 736, 96], [16, 356, 848, 32]]},
}

# What the test variant's --system-log records of a run: the power request
# (what `powercfg /requests` lists under SYSTEM while a run is under way),
# the task-bar button's progress, and its flashing.
AWAKE = ["PowerCreateRequest(正在下载有声书)", "PowerSetRequest(request, SystemRequired)"]
ASLEEP = ["PowerClearRequest(request, SystemRequired)", "CloseHandle(request)", "SetProgressState(NOPROGRESS)"]
BOOK_PAGE = ["SetProgressState(INDETERMINATE)"]


def episodes(first, last, count):
    return [f"SetProgressValue({n}/{count})" for n in range(first, last + 1)]


class CaseFailed(Exception):
    pass


class Case:
    """Collects failed expectations of one case, as gtest's EXPECT does."""

    def __init__(self, name):
        self.name = name
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
        return condition

    def equal(self, actual, expected, what):
        return self.expect(actual == expected, f"{what}: got {actual!r}, expected {expected!r}")

    def require(self, condition, what):
        if not condition:
            self.failures.append(what)
            raise CaseFailed(what)


def wait_until(predicate, timeout, step=0.1):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


# The port of the site host the programs are built for (the address 编辑框1 opens with).
SITE_PORT = 8975


def listening(port):
    """Whether anything accepts connections on the loopback port."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return True
    except OSError:
        return False


def free_port():
    """A free loopback port, never the site host's: a test's site there would make a run
    that never got the typed address look like one that did."""
    while True:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port != SITE_PORT:
            return port


class Desktop:
    """A virtual X server and a fresh wine prefix, both this run's own."""

    def __init__(self, work):
        self.work = work
        self.xvfb = None
        self.env = None
        # The programs and sites started since the last clean-up, each with stop() and ended().
        self.started = []
        self.dpi = 96

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        # -displayfd: the server picks a free display number and says which.
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            display = r.readline().strip()
        if not display:
            raise RuntimeError("Xvfb did not start")
        prefix = os.path.join(self.work, "prefix")
        # The prefix links the user's folders (Downloads among them) into HOME:
        # a home of its own keeps the tests out of the real one.
        home = os.path.join(self.work, "home")
        os.mkdir(home)
        self.env = dict(os.environ, HOME=home, DISPLAY=":" + display, WINEPREFIX=prefix, WINEARCH=WINEARCH,
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        # Wine stores Chinese file names only under a UTF-8 locale.
                        LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("WINESERVER", None)
        reg = os.path.join(self.work, "setup.reg")
        with open(reg, "w", encoding="utf-8") as f:
            f.write("REGEDIT4\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n\"Managed\"=\"N\"\n\n"
                    "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\n"
                    "\"MS Shell Dlg\"=\"WenQuanYi Micro Hei\"\n")
        # No pipe of ours attached: the wine server and the desktop process
        # started here live on and would hold it open.
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        try:
            subprocess.run([WINESERVER, "-p"], **quiet, timeout=60)
            subprocess.run([WINE, "wineboot", "-i"], **quiet, timeout=300)
            subprocess.run([WINE, "regedit", "/S", self.windows_path(reg)], **quiet, timeout=120)
            # Wine's Task Scheduler service never answers in the session that set the prefix up
            # (cmake/wine-test.sh), and the window registers the daily check's task when a book is
            # followed: a new session, as after a restart, kept alive between programs.
            for flag in ("-k", "-w", "-p"):
                subprocess.run([WINESERVER, flag], **quiet, timeout=60)
        except BaseException:
            # A setup that failed (a wineboot that never ends) leaves no wine server
            # or X server behind: __exit__ does not run for it.
            self.__exit__(None, None, None)
            raise
        return self

    def set_dpi(self, dpi):
        """Wine's display scale for the programs started from now on."""
        reg = os.path.join(self.work, "dpi.reg")
        with open(reg, "w", encoding="utf-8") as f:
            f.write(f"REGEDIT4\n\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n\"LogPixels\"=dword:{dpi:08x}\n")
        subprocess.run([WINE, "regedit", "/S", self.windows_path(reg)], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env, timeout=120)
        self.dpi = dpi

    def clean_up(self):
        """Ends what the last case started and left running (a case that failed half-way leaves its
        window, its message and its site up): newest first, each for good. Back at 96 DPI. Returns
        what was still running."""
        left = [thing for thing in self.started if not thing.ended()]
        for thing in reversed(self.started):
            thing.stop()
        self.started = []
        if self.dpi != 96:
            self.set_dpi(96)
        return left

    def start_desktop(self, probe_exe):
        """Has the desktop process started, again with no pipe of ours attached."""
        with tempfile.TemporaryFile() as commands:
            commands.write(b"window 1\n")
            commands.seek(0)
            subprocess.run([WINE, probe_exe], stdin=commands, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           env=self.env, timeout=120)

    def __exit__(self, *exc):
        if self.env:
            subprocess.run([WINESERVER, "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run([WINESERVER, "-w"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=60)
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()

    @staticmethod
    def windows_path(path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def unix_path(self, windows):
        assert windows[1:3] == ":\\", windows
        drive = os.path.join(self.env["WINEPREFIX"], "dosdevices", windows[0].lower() + ":")
        return os.path.realpath(os.path.join(drive, *windows[3:].split("\\")))

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True, timeout=30)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True, timeout=60)


class Probe:
    """window-probe.exe: one command a line, one JSON answer a line."""

    def __init__(self, desktop, exe):
        self.process = subprocess.Popen([WINE, exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=desktop.env)

    def ask(self, command):
        self.process.stdin.write((command + "\n").encode("utf-8"))
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("the probe ended")
        return json.loads(line.decode("utf-8"))

    def text(self, control):
        return self.ask(f"text {control}")["text"]

    def wait_text(self, control, expected, timeout=10):
        """The control's text once it reads `expected`, or its last text after `timeout`."""
        wait_until(lambda: self.text(control) == expected, timeout)
        return self.text(control)

    def wait_focus(self, control, timeout=5):
        wait_until(lambda: self.ask("focus")["id"] == control, timeout)
        return self.ask("focus")["id"]

    def bar_moving(self):
        """The progress bar while it shows a download under way, else None."""
        bar = self.ask(f"progress {PROGRESS}")
        return bar if bar["visible"] and (bar["pos"] > 0 or bar["marquee"]) else None

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


class Program:
    """A copy of a program in a folder of its own, started from elsewhere."""

    def __init__(self, desktop, probe, exe, args=(), before_start=None):
        self.desktop = desktop
        self.probe = probe
        self.folder = tempfile.mkdtemp(dir=desktop.work, prefix="app-")
        self.exe = os.path.join(self.folder, os.path.basename(exe))
        shutil.copy(exe, self.exe)
        if before_start:
            before_start(self.folder)
        # Started with another current folder: the program finds its own.
        self.process = subprocess.Popen([WINE, self.exe, *args], cwd=desktop.work, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=desktop.env)
        desktop.started.append(self)
        self.window = probe.ask("window 60000")
        if not self.window["ok"]:
            raise RuntimeError("the window did not appear")
        self.controls = {c["id"]: c for c in probe.ask("children")["children"]}

    def click(self, control):
        x, y, w, h = self.controls[control]["screen"]
        self.desktop.xdotool("mousemove", x + w // 2, y + h // 2, "click", "1")

    def texts(self):
        return {c: self.probe.text(c) for c in (BUTTON, URL_BOX, PAUSE_BOX, ADDRESS_BOX, LABEL2, LABEL3)}

    def ended(self):
        return self.process.poll() is not None

    def finish(self):
        if not self.ended():
            self.probe.ask("close 5000")
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()

    def stop(self):
        """Ends the program whatever it shows (a message, a list, a run under way): its windows go with it."""
        if not self.ended():
            self.process.kill()
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            pass

    def files(self, downloads=None):
        """Relative paths of every file under the Downloads folder, less the book folders' lock files."""
        root = downloads or os.path.join(self.folder, "Downloads")
        found = []
        for base, _, names in os.walk(root):
            found += [os.path.relpath(os.path.join(base, n), root) for n in names if n != FOLDER_LOCK]
        return sorted(found)


class DemoSite:
    """The demo site (its Windows build, under wine) on a port of its own."""

    # How long a site may take to answer, or a port held by a site stopped a moment ago to be
    # released: an upper bound for a machine slowed by other work, each wait ends as soon as it can.
    START_SECONDS = 180

    def __init__(self, desktop, exe, *options, port=None):
        self.desktop = desktop
        self.exe = exe
        self.port = port or free_port()
        self.log = os.path.join(desktop.work, f"demo-site-{self.port}.log")
        self.base = f"http://127.0.0.1:{self.port}"
        self.book = self.base + "/book/975.html"
        self.process = None
        self.start(*options)

    def start(self, *options):
        """Starts the site and waits until it answers. A site that could not listen (the port still
        held by the one stopped before it: wine's server lets go of a killed program's socket only
        after it saw the program end) is started again until the port is released."""
        end = time.monotonic() + self.START_SECONDS
        while True:
            with open(self.log, "wb") as out:
                self.process = subprocess.Popen([WINE, self.exe, "--port", str(self.port), *options],
                                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                                env=self.desktop.env)
            if self not in self.desktop.started:
                self.desktop.started.append(self)
            wait_until(lambda: self.ended() or self.answers(), max(end - time.monotonic(), 0), 0.2)
            if not self.ended() and self.answers():
                return
            if self.ended() and time.monotonic() < end:
                time.sleep(0.5)
                continue
            self.stop()
            raise RuntimeError(f"the demo site did not start on port {self.port} within {self.START_SECONDS} s: "
                               f"{read_file(self.log)!r}")

    def restart(self, *options):
        """The site with other options on the same port (a book's address names the port)."""
        self.stop()
        self.start(*options)

    def ended(self):
        return self.process.poll() is not None

    def answers(self):
        try:
            with urllib.request.urlopen(self.base + "/", timeout=2):
                return True
        except OSError:
            return False

    def audio_url(self, n):
        return f"{self.base}/audio/975/{n}.m4a?from=demo&n={n}"

    def audio(self, n):
        with urllib.request.urlopen(self.audio_url(n), timeout=30) as r:
            return r.read()

    def stop(self):
        """Ends the site and waits until nothing listens on its port any more."""
        if not self.ended():
            self.process.kill()
        self.process.wait()
        wait_until(lambda: not listening(self.port), self.START_SECONDS, 0.2)


class Suite:
    def __init__(self, args):
        self.args = args
        self.desktop = None
        self.probe = None

    def clean_up(self):
        """The user's Downloads folder emptied: the next case finds no book of this one's there."""
        downloads = os.path.join(self.desktop.env["HOME"], "Downloads")
        answer = self.probe.ask("user-downloads")
        folders = {downloads}
        if answer.get("path"):
            folders.add(self.desktop.unix_path(answer["path"]))
        for folder in folders:
            if folder.startswith(self.desktop.work) and os.path.isdir(folder):
                for name in os.listdir(folder):
                    path = os.path.join(folder, name)
                    if os.path.isdir(path) and not os.path.islink(path):
                        shutil.rmtree(path, ignore_errors=True)
                    else:
                        os.remove(path)

    def variant(self, site, *extra, **kwargs):
        """The test variant, its episode pages on `site`, the fixed delay short, its
        calls to the system recorded in program.system_log."""
        log = tempfile.mktemp(dir=self.desktop.work, prefix="system-", suffix=".log")
        p = Program(self.desktop, self.probe, self.args.variant,
                    ["--episode-prefix", site.base + "/book/", "--fixed-delay-ms", "200",
                     "--system-log", Desktop.windows_path(log), *extra], **kwargs)
        p.system_log = log
        return p

    @staticmethod
    def system_calls(program, ending=None, timeout=5):
        """The lines of the program's system log; with `ending`, once they end so."""
        def read():
            try:
                with open(program.system_log, encoding="utf-8") as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []
        if ending:
            wait_until(lambda: read()[-len(ending):] == ending, timeout)
        return read()

    def type_address(self, address, pause="0"):
        """Puts the book's address and the pause into their boxes and reads both back: a run
        that started from the window's initial address would fetch from whatever happens to
        listen on the site host's port."""
        for box, text in ((URL_BOX, address), (PAUSE_BOX, pause)):
            self.probe.ask(f"set-text {box} {text}")
            got = self.probe.wait_text(box, text, 5)
            if got != text:
                raise CaseFailed(f"control {box} reads {got!r} after typing {text!r}")

    def start_run(self, program, site, pause="0"):
        self.type_address(site.book, pause)
        program.click(BUTTON)

    # --- cases ---------------------------------------------------------

    def case_layout(self, c):
        """Window and controls as designed, read back from the live window, at every DPI of the table."""
        for dpi in AT_DPI:
            # Wine's own display scale; each program reads it as it starts.
            self.desktop.set_dpi(dpi)
            probe = Probe(self.desktop, self.args.probe)
            try:
                self.layout_at(c, probe, dpi)
            finally:
                probe.close()
                self.desktop.set_dpi(96)

    def layout_at(self, c, probe, dpi):
        p = Program(self.desktop, probe, self.args.kestrin)
        at = f"at {dpi} DPI: "
        w = p.window
        c.equal(w["dpi"], dpi, at + "the system's DPI")
        c.equal(w["title"], "Kestrin小说下载", at + "title")
        x, y, width, height = w["rect"]
        client = w["client"][2:]
        expected = AT_DPI[dpi]
        c.equal(client, expected["client"], at + "client size")
        # The design's outer size at 96; elsewhere wine's frame of the DPI around the client.
        c.equal([width, height], expected["outer"], at + "outer size")
        sw, sh = w["screen"]
        c.equal([x, y], [(sw - width) // 2, (sh - height) // 2], at + "centred position")
        style = w["style"]
        for bit, name in ((WS_CAPTION, "title bar"), (WS_SYSMENU, "system menu"), (WS_MINIMIZEBOX, "minimize box")):
            c.expect(style & bit, f"{at}window lacks its {name}")
        for bit, name in ((WS_MAXIMIZEBOX, "maximize box"), (WS_THICKFRAME, "sizing frame"),
                          (WS_CLIPCHILDREN, "WS_CLIPCHILDREN (labels need the window to paint beneath them)")):
            c.expect(not style & bit, f"{at}window has a {name}")
        c.expect(not w["exstyle"] & WS_EX_TOPMOST, at + "window is kept on top")
        children = probe.ask("children")["children"]
        c.equal([ch["id"] for ch in children], [row[1] for row in LAYOUT], at + "child order")
        for ch, (cls, cid, _, must, must_not, ex, text), rect in zip(children, LAYOUT, expected["rects"]):
            name = f"{at}control {cid}"
            c.equal(ch["class"], cls, name + " class")
            c.equal(ch["rect"], rect, name + " rectangle")
            c.expect(ch["style"] & must == must, f"{name} style {ch['style']:#x} lacks {must & ~ch['style']:#x}")
            c.expect(not ch["style"] & must_not, f"{name} style {ch['style']:#x} has {ch['style'] & must_not:#x}")
            c.equal(ch["exstyle"] & WS_EX_CLIENTEDGE, ex, name + " sunken border")
            c.equal(ch["text"], text, name + " initial text")
            if cls == "Static":
                align = SS_CENTER if cid in (LABEL2, LABEL3) else SS_LEFT
                c.equal(ch["style"] & SS_TYPEMASK, align, name + " alignment")
            if cls == "Edit":
                c.expect(ch["limit"] >= 0x7FFFFFFE, f"{name} limits its text to {ch['limit']}")
        c.expect(os.path.isdir(os.path.join(p.folder, "Downloads")), "no Downloads folder beside the program")
        # The window's background shows between the labels and inside them.
        shot = os.path.join(self.desktop.work, "layout.png")
        self.desktop.screenshot(shot)
        # The window as it looks at this DPI, kept beside the run's screenshot.
        subprocess.run(["convert", shot, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                        os.path.join(os.path.dirname(os.path.abspath(self.args.screenshot)), f"window-{dpi}dpi.png")],
                       check=True, timeout=60)
        face = w["face"]
        face_rgb = (face & 0xFF, (face >> 8) & 0xFF, (face >> 16) & 0xFF)
        left, top = x + border(w), y + caption(w)
        for cx, cy, where in ((200, 130, "between the labels"), (12, 92, "inside empty 透明标签2"),
                              (300, 104, "inside empty 透明标签2, centre")):
            c.equal(pixel(shot, left + at_dpi(cx, dpi), top + at_dpi(cy, dpi)), face_rgb, f"{at}colour {where}")
        # Each caption shows whole, on one line, vertically centred: no ink at the box's
        # edges (a clipped text runs into them), ink no taller than a line.
        for label in (LABEL1, LABEL4, LABEL5, LABEL6):
            lx, ly, lw, lh = p.controls[label]["rect"]
            rows, cols = ink(shot, left + lx, top + ly, lw, lh, face_rgb)
            if not c.expect(rows, f"{at}control {label} shows nothing"):
                continue
            c.expect(cols[-1] < lw - 1, f"{at}control {label} is clipped: ink up to column {cols[-1]} of {lw}")
            c.expect(rows[-1] - rows[0] < expected["line"] and abs((rows[0] + rows[-1]) / 2 - lh / 2) < at_dpi(6, dpi),
                     f"{at}control {label} is not one centred line: ink on rows {rows[0]}..{rows[-1]} of {lh}")
        # A label's old text does not stay visible beneath a new one.
        probe.ask(f"set-text {LABEL2} 这是一段很长的旧文字这是一段很长的旧文字")
        probe.ask(f"set-text {LABEL2} 新")
        self.desktop.screenshot(shot)
        lx, ly, lw, lh = p.controls[LABEL2]["rect"]
        half = lw // 2 - at_dpi(20, dpi)  # the left part, beyond the new centred text
        c.expect(not ink(shot, left + lx, top + ly, half, lh, face_rgb)[0],
                 at + "the old text of 透明标签2 stays visible")
        c.expect(ink(shot, left + lx + half, top + ly, at_dpi(40, dpi), lh, face_rgb)[0],
                 at + "the new text of 透明标签2 is missing")
        p.finish()

    def case_dpi_change(self, c):
        """Moved to a screen of another scale (WM_DPICHANGED): the suggested rectangle, the controls and
        their font at the new DPI, and back."""
        p = Program(self.desktop, self.probe, self.args.kestrin)
        x, y = p.window["rect"][:2]
        shot = os.path.join(self.desktop.work, "dpi-change.png")
        face = p.window["face"]
        face_rgb = (face & 0xFF, (face >> 8) & 0xFF, (face >> 16) & 0xFF)
        spans = {}
        for dpi, size in ((144, [656, 529]), (96, [439, 355])):
            at = f"after a change to {dpi} DPI: "
            suggested = [x + 20, y + 10, *size]
            c.require(self.probe.ask(f"dpi-changed {dpi} {' '.join(map(str, suggested))}")["ok"], "WM_DPICHANGED")
            w = self.probe.ask("window 1000")
            c.equal(w["rect"], suggested, at + "window rectangle")
            children = self.probe.ask("children")["children"]
            for ch, row, rect in zip(children, LAYOUT, AT_DPI[dpi]["rects"]):
                c.equal(ch["rect"], rect, f"{at}control {row[1]} rectangle")
            # The captions in the font of the new DPI: taller ink, still whole.
            time.sleep(0.5)
            self.desktop.screenshot(shot)
            lx, ly, lw, lh = next(ch["rect"] for ch in children if ch["id"] == LABEL4)
            rows, cols = ink(shot, w["rect"][0] + border(w) + lx, w["rect"][1] + caption(w) + ly, lw, lh, face_rgb)
            c.require(rows, at + "透明标签4 shows nothing")
            c.expect(cols[-1] < lw - 1, f"{at}透明标签4 is clipped: ink up to column {cols[-1]} of {lw}")
            spans[dpi] = rows[-1] - rows[0] + 1
        c.expect(spans[144] >= spans[96] * 5 // 4, f"the font did not follow the DPI: ink {spans[96]} rows high "
                                                   f"at 96, {spans[144]} at 144")
        p.finish()

    def case_resources(self, c):
        """Both programs carry the icon, the manifest and the version."""
        for exe in (self.args.kestrin, os.path.join(os.path.dirname(self.args.demo_site), "kestrin-cli.exe")):
            r = self.probe.ask("resources " + Desktop.windows_path(exe))
            name = os.path.basename(exe)
            c.require(r["ok"], f"{name}: {r.get('error')}")
            c.expect(r["icon"], f"{name} has no icon")
            c.equal(r["product"], "Kestrin", f"{name} product name")
            c.expect(r["version"].count(".") == 2, f"{name} version {r['version']!r}")
            m = r["manifest"]
            c.expect('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' in m, f"{name}: no comctl32 v6")
            c.expect('level="asInvoker"' in m, f"{name}: not asInvoker")
            # Per-monitor v2, and what older Windows reads instead: per-monitor (8.1), system-aware (Vista to 8).
            c.expect(">PerMonitorV2, PerMonitor</dpiAwareness>" in m, f"{name}: not per-monitor v2 DPI aware")
            c.expect(">true/pm</dpiAware>" in m, f"{name}: no dpiAware fallback for older Windows")

    def case_typing(self, c):
        """Real keys through X: the pause box's filter, Backspace, paste, Tab, Enter."""
        p = Program(self.desktop, self.probe, self.args.kestrin)
        p.click(PAUSE_BOX)
        self.desktop.xdotool("key", "End")
        # Letters and other printable characters are ignored; digits and "-" kept.
        self.desktop.xdotool("type", "--delay", "80", "a7b-x.9 ")
        c.equal(self.probe.wait_text(PAUSE_BOX, "37-9"), "37-9", "typed into 编辑框2")
        self.desktop.xdotool("key", "BackSpace", "BackSpace")
        c.equal(self.probe.wait_text(PAUSE_BOX, "37"), "37", "after two Backspaces")
        # Pasted text is not filtered.
        c.require(self.probe.ask("clipboard x5y")["ok"], "clipboard")
        self.desktop.xdotool("key", "ctrl+v")
        c.equal(self.probe.wait_text(PAUSE_BOX, "37x5y"), "37x5y", "pasted into 编辑框2")
        # Tab visits the controls; labels and the hidden bar are skipped.
        p.click(URL_BOX)
        c.equal(self.probe.wait_focus(URL_BOX), URL_BOX, "focus after a click")
        order = []
        for _ in range(4):
            self.desktop.xdotool("key", "Tab")
            time.sleep(0.3)
            order.append(self.probe.ask("focus")["id"])
        c.equal(order, [BUTTON, PAUSE_BOX, ADDRESS_BOX, URL_BOX], "Tab order")
        # Enter: a new line in 编辑框3, nothing in the window (no default button).
        p.click(ADDRESS_BOX)
        self.desktop.xdotool("type", "--delay", "80", "ab")
        self.desktop.xdotool("key", "Return")
        self.desktop.xdotool("type", "--delay", "80", "cd")
        c.equal(self.probe.wait_text(ADDRESS_BOX, "ab\r\ncd"), "ab\r\ncd", "Enter in 编辑框3")
        p.click(URL_BOX)
        self.probe.wait_focus(URL_BOX)
        self.desktop.xdotool("key", "Return")
        time.sleep(0.5)
        c.expect(not p.ended(), "Enter closed the window")
        c.equal(self.probe.text(BUTTON), "开始下载", "caption after Enter")
        c.expect(not p.files(), "Enter started a run")
        p.finish()

    def case_escape(self, c):
        """Esc closes the window from each edit box, the multi-line one too."""
        for box in (URL_BOX, PAUSE_BOX, ADDRESS_BOX):
            p = Program(self.desktop, self.probe, self.args.kestrin)
            p.click(box)
            c.equal(self.probe.wait_focus(box), box, "focus before Esc")
            self.desktop.xdotool("key", "Escape")
            ended = self.probe.ask("wait-exit 5000")
            c.expect(ended["ended"], f"Esc in control {box} did not close the window")
            p.finish()

    def case_run(self, c):
        """A whole run started by a click, its closing message, the caption cycle."""
        site = DemoSite(self.desktop, self.args.demo_site, "--episodes", "3")
        try:
            p = self.variant(site)
            self.start_run(p, site)
            c.equal(self.probe.wait_text(BUTTON, "停止下载"), "停止下载", "caption once running")
            box = self.probe.ask("message-box 60000")
            c.require(box["open"], "no closing message")
            c.equal([box["title"], box["text"], box["buttons"], box["owner"]], ["信息：", "全部下载完成", ["OK"], 0],
                    "closing message")
            c.equal(self.probe.text(LABEL2), BOOK_TITLE + "  共3集", "透明标签2")
            c.equal(self.probe.text(LABEL3), "下载成功  第3集", "透明标签3")
            c.equal(self.probe.text(ADDRESS_BOX), site.audio_url(3), "编辑框3")
            folder = os.path.join(p.folder, "Downloads", BOOK_TITLE)
            c.equal(p.files(), [os.path.join(BOOK_TITLE, f"{n}.m4a") for n in (1, 2, 3)], "files")
            for n in (1, 2, 3):
                with open(os.path.join(folder, f"{n}.m4a"), "rb") as f:
                    c.expect(f.read() == site.audio(n), f"{n}.m4a differs from the site's audio")
            c.equal(self.probe.ask(f"progress {PROGRESS}")["visible"], False, "bar after the run")
            self.probe.ask("press-ok")
            c.expect(self.probe.ask("no-message-box 5000")["gone"], "OK left the message open")
            # Awake until the message was answered; the window was in front: no flash.
            c.equal(self.system_calls(p, ASLEEP),
                    AWAKE + BOOK_PAGE + ["SetProgressState(NORMAL)"] + episodes(0, 3, 3) + ASLEEP,
                    "system calls of a finished run")
            # Finished: the first click only returns the caption ...
            c.equal(self.probe.text(BUTTON), "停止下载", "caption after the run")
            p.click(BUTTON)
            c.equal(self.probe.wait_text(BUTTON, "开始下载"), "开始下载", "caption after the first click")
            time.sleep(0.5)
            c.equal(self.probe.text(LABEL3), "下载成功  第3集", "the first click started nothing")
            # ... the second starts a new run from episode 1.
            p.click(BUTTON)
            c.equal(self.probe.wait_text(BUTTON, "停止下载"), "停止下载", "caption after the second click")
            c.expect(wait_until(lambda: self.probe.text(LABEL3) != "下载成功  第3集", 30), "no new run")
            # A click while its closing message is open: the box goes, the caption returns.
            c.require(self.probe.ask("message-box 60000")["open"], "no closing message of the second run")
            p.click(BUTTON)
            c.equal(self.probe.wait_text(BUTTON, "开始下载"), "开始下载", "caption after a click during the message")
            c.expect(self.probe.ask("no-message-box 5000")["gone"], "the message stayed open")
            calls = self.system_calls(p, ASLEEP)
            c.equal(calls[-len(ASLEEP):], ASLEEP, "system calls after a stop at the message")
            c.equal([calls.count(AWAKE[0]), calls.count(ASLEEP[0])], [2, 2], "power requests made and cleared")
            # Nothing followed and neither item used: no list of followed books, read or written.
            c.expect(not os.path.exists(os.path.join(p.folder, "settings", "following.ini")), "following.ini written")
            c.expect(not self.probe.ask(f"dialog {FOLLOWING_CLASS} 0")["open"], "a list of followed books opened")
            p.finish()
        finally:
            site.stop()

    def case_stop(self, c):
        """A stop mid-download: no .part, no later change; a restart; a close during a run."""
        # Episode 2: 6 MiB at about 1 MiB/s.
        site = DemoSite(self.desktop, self.args.demo_site, "--episodes", "3", "--big", "2:6", "--fault", "2:slow")
        try:
            p = self.variant(site)
            self.start_run(p, site)
            folder = os.path.join(p.folder, "Downloads", BOOK_TITLE)
            c.require(wait_until(lambda: self.probe.text(LABEL3) == "正在下载 第2集", 60), "episode 2 never began")
            bar = wait_until(self.probe.bar_moving, 10)
            c.require(bar, "no progress bar during the download")
            c.expect(not bar["marquee"], "marquee although the size is known")
            time.sleep(1)
            self.desktop.screenshot(self.args.screenshot)
            c.expect(os.path.exists(os.path.join(folder, "2.m4a.part")), "no .part while downloading")
            p.click(BUTTON)
            c.equal(self.probe.wait_text(BUTTON, "开始下载", 1), "开始下载", "caption right after the stop")
            c.expect(wait_until(lambda: not os.path.exists(os.path.join(folder, "2.m4a.part")), 2),
                     ".part left after the stop")
            c.equal(self.probe.ask(f"progress {PROGRESS}")["visible"], False, "bar after the stop")
            before = p.texts()
            time.sleep(2)
            c.equal(p.texts(), before, "controls after the stop")
            c.equal(p.files(), [os.path.join(BOOK_TITLE, "1.m4a")], "files after the stop")
            one_episode_in = AWAKE + BOOK_PAGE + ["SetProgressState(NORMAL)"] + episodes(0, 1, 3)
            c.equal(self.system_calls(p, ASLEEP), one_episode_in + ASLEEP, "system calls of a stopped run")
            # A new run starts from episode 1; closing the window mid-download ends it all.
            p.click(BUTTON)
            c.require(wait_until(lambda: self.probe.text(LABEL3) == "正在下载 第2集", 60),
                      "the restarted run never reached episode 2")
            wait_until(lambda: os.path.exists(os.path.join(folder, "2.m4a.part")), 10)
            closed = self.probe.ask("close 3000")
            c.expect(closed["ended"] and closed["ms"] <= 1000, f"close during a run took {closed['ms']} ms")
            c.equal(p.files(), [os.path.join(BOOK_TITLE, "1.m4a")], "files after closing")
            c.equal(self.system_calls(p), (one_episode_in + ASLEEP) * 2, "system calls of a run closed midway")
            p.finish()
        finally:
            site.stop()

    def case_close_during_message(self, c):
        """Closing the window while the closing message is open ends the program."""
        site = DemoSite(self.desktop, self.args.demo_site, "--episodes", "1")
        try:
            p = self.variant(site)
            self.start_run(p, site)
            c.require(self.probe.ask("message-box 60000")["open"], "no closing message")
            closed = self.probe.ask("close 3000")
            c.expect(closed["ended"] and closed["ms"] <= 1000, f"close took {closed['ms']} ms")
            p.finish()
        finally:
            site.stop()

    def case_end_behind_other_windows(self, c):
        """A failed episode turns the task-bar button red; a run that ends out of sight flashes it."""
        site = DemoSite(self.desktop, self.args.demo_site, "--episodes", "3", "--fault", "2:missing")
        try:
            p = self.variant(site)
            self.start_run(p, site, pause="1")
            # Another window comes to the front while the run goes on.
            c.equal(self.probe.ask("away")["foreground"], False, "foreground behind the other window")
            box = self.probe.ask("message-box 60000")
            c.require(box["open"], "no closing message")
            c.equal(box["text"], "下载结束，有 1 集未能下载：第 2 集", "closing message")
            c.equal(self.system_calls(p, ["FlashWindowEx(ALL|TIMERNOFG)"]),
                    AWAKE + BOOK_PAGE + ["SetProgressState(NORMAL)"] + episodes(0, 1, 3) +
                    ["SetProgressState(ERROR)"] + episodes(2, 2, 3) + ["SetProgressState(NORMAL)"] +
                    episodes(3, 3, 3) + ["FlashWindowEx(ALL|TIMERNOFG)"],
                    "system calls up to the closing message")
            self.probe.ask("press-ok")
            c.equal(self.system_calls(p, ASLEEP)[-len(ASLEEP) - 1:], ["FlashWindowEx(ALL|TIMERNOFG)"] + ASLEEP,
                    "system calls once the message was answered")
            p.finish()
        finally:
            self.probe.ask("away-end")
            site.stop()

    def case_downloads_fallback(self, c):
        """Downloads beside the program cannot be made: the user's Downloads folder."""
        site = DemoSite(self.desktop, self.args.demo_site, "--episodes", "1")
        try:
            def block(folder):  # a file where the folder would go
                with open(os.path.join(folder, "Downloads"), "w") as f:
                    f.write("not a folder")
            user = self.desktop.unix_path(self.probe.ask("user-downloads")["path"])
            c.require(user.startswith(self.desktop.work), f"the user's Downloads {user} is outside the test's home")
            p = self.variant(site, before_start=block)
            self.start_run(p, site)
            box = self.probe.ask("message-box 60000")
            c.require(box["open"], "no closing message")
            c.equal(box["text"], "全部下载完成", "closing message")
            c.equal(p.files(user), [os.path.join(BOOK_TITLE, "1.m4a")], "files in the user's Downloads")
            p.finish()
        finally:
            site.stop()


OPTION_ITEMS = ["跳过已下载的集（只下载缺少的）", "失败时自动重试", "完成后合并为一本有声书（.m4b）", "完成后打开文件夹",
                "关注此书（有新集时自动下载）", "关注的书…", "打开下载文件夹", "关于 Kestrin"]
CHECK_ITEMS = 4
SEPARATORS = 3  # before 关注此书, 打开下载文件夹 and 关于 Kestrin
# The system menu's command of the options' first item, 跳过已下载的集 (one each 16 from 0x1000).
SKIP_COMMAND = 0x1000


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def options_cases(suite):
    """The options menu's cases, added to the Suite below."""

    def case_options_menu(self, c):
        """The options menu: a right-click on the background, Shift+F10 outside the boxes, none in a box;
        an item chosen with the keys is written to the settings file, read at the next start, and the
        run then fetches only the missing episodes; the system menu carries the same commands."""
        site = DemoSite(self.desktop, self.args.demo_site, "--episodes", "3", "--log")
        settings = os.path.join(self.desktop.work, "settings")
        ini = os.path.join(settings, "kestrin.ini")
        opened = os.path.join(self.desktop.work, "opened.log")
        options = ["--settings-folder", Desktop.windows_path(settings), "--open-log", Desktop.windows_path(opened)]
        try:
            p = self.variant(site, *options)
            x, y, w, h = p.controls[LABEL2]["screen"]  # a label: the window's background
            self.desktop.xdotool("mousemove", x + w // 2, y + h // 2, "click", "3")
            menu = self.probe.ask("menu 5000")
            c.require(menu["open"], "no menu on a right-click on the background")
            if menu["count"] < 0:
                print("note: the open menu's items cannot be read from another process here", flush=True)
            if menu["count"] >= 0:
                c.equal([i["text"] for i in menu["items"] if i["text"]], OPTION_ITEMS, "the menu's items")
                c.equal([i["checked"] for i in menu["items"]][:CHECK_ITEMS], [False] * CHECK_ITEMS, "every item off at first")
            self.desktop.xdotool("key", "Escape")
            c.expect(wait_until(lambda: not self.probe.ask("menu 0")["open"], 5), "Escape left the menu open")

            # In an edit box the keys are the box's own.
            p.click(URL_BOX)
            self.desktop.xdotool("key", "shift+F10")
            time.sleep(0.5)
            box_menu = self.probe.ask("menu 0")
            c.expect(not box_menu["open"] or box_menu["count"] != len(OPTION_ITEMS) + SEPARATORS, "the options menu came up in an edit box")
            self.desktop.xdotool("key", "Escape")
            time.sleep(0.3)
            c.equal(self.probe.text(URL_BOX), "http://127.0.0.1:8975/book/975.html", "the box is as it was")

            # Tab from the address box is the button: Shift+F10 there is the window's.
            self.desktop.xdotool("key", "Tab")
            c.equal(self.probe.wait_focus(BUTTON), BUTTON, "focus on the button")
            self.desktop.xdotool("key", "shift+F10")
            c.require(self.probe.ask("menu 5000")["open"], "no menu on Shift+F10 on the button")
            self.desktop.xdotool("key", "Down", "Return")  # the first item: 跳过已下载的集
            c.expect(wait_until(lambda: read_file(ini) == b"[options]\nskip_existing=1\n", 5),
                     f"settings file after the item: {read_file(ini)!r}")
            c.equal(self.probe.text(BUTTON), "开始下载", "the keys did not press the button")
            # The system menu's command of 完成后打开文件夹 (fourth item).
            self.probe.ask(f"syscommand {SKIP_COMMAND + 3 * 16}")
            c.expect(wait_until(lambda: read_file(ini) == b"[options]\nskip_existing=1\nopen_folder=1\n", 5),
                     f"settings file after the system menu: {read_file(ini)!r}")
            p.finish()

            def half_a_book(folder):
                book = os.path.join(folder, "Downloads", BOOK_TITLE)
                os.makedirs(book)
                for n in (1, 2):
                    with open(os.path.join(book, f"{n}.m4a"), "wb") as f:
                        f.write(b"kept")

            p = self.variant(site, *options, before_start=half_a_book)
            p.click(URL_BOX)
            self.desktop.xdotool("key", "Tab", "Menu")
            menu = self.probe.ask("menu 5000")
            c.require(menu["open"], "no menu on the menu key")
            if menu["count"] >= 0:
                c.equal([i["checked"] for i in menu["items"]][:CHECK_ITEMS], [True, False, False, True],
                        "read at the next start")
            self.desktop.xdotool("key", "Escape")
            wait_until(lambda: not self.probe.ask("menu 0")["open"], 5)
            self.start_run(p, site)
            box = self.probe.ask("message-box 60000")
            c.require(box["open"], "no closing message")
            c.equal(box["text"], "全部下载完成\n跳过已下载的 2 集", "closing message")
            with open(site.log, encoding="utf-8", errors="replace") as f:
                log = f.read()
            c.expect("/audio/975/1.m4a" not in log and "/audio/975/2.m4a" not in log,
                     "episodes 1 and 2 were asked for")
            c.expect("/audio/975/3.m4a" in log, f"episode 3 was not asked for: {log[-400:]}")
            c.equal(read_file(os.path.join(p.folder, "Downloads", BOOK_TITLE, "1.m4a")), b"kept", "1.m4a kept")
            c.equal(read_file(opened), None, "the folder opens after the message, not before")
            self.probe.ask("press-ok")
            c.expect(wait_until(lambda: read_file(opened) is not None, 5), "the book folder was not opened")
            p.finish()
        finally:
            site.stop()

    def case_options_join(self, c):
        """完成后合并为一本有声书 turned on from the background's menu with the keys: a run of the demo
        site's real AAC episodes ends with <title>.m4b in the book folder and its line in the message."""
        site = DemoSite(self.desktop, self.args.demo_site, "--episodes", "3")  # the sample episodes
        settings = tempfile.mkdtemp(dir=self.desktop.work, prefix="settings-")
        ini = os.path.join(settings, "kestrin.ini")
        try:
            p = self.variant(site, "--settings-folder", Desktop.windows_path(settings))
            x, y, w, h = p.controls[LABEL2]["screen"]
            self.desktop.xdotool("mousemove", x + w // 2, y + h // 2, "click", "3")
            c.require(self.probe.ask("menu 5000")["open"], "no menu on a right-click on the background")
            self.desktop.xdotool("key", "Down", "Down", "Down", "Return")  # the third item
            c.expect(wait_until(lambda: read_file(ini) == b"[options]\nm4b=1\n", 5),
                     f"settings file after the item: {read_file(ini)!r}")
            self.start_run(p, site)
            box = self.probe.ask("message-box 60000")
            c.require(box["open"], "no closing message")
            name = BOOK_TITLE + ".m4b"
            c.equal(box["text"], "全部下载完成\n已合并为 " + name, "closing message")
            c.equal(self.probe.text(LABEL3), "下载成功  第3集", "透明标签3 after the join")
            c.equal(p.files(), [os.path.join(BOOK_TITLE, f) for f in ("1.m4a", "2.m4a", "3.m4a", name)], "files")
            book = read_file(os.path.join(p.folder, "Downloads", BOOK_TITLE, name)) or b""
            c.equal(book[4:12], b"ftypM4B ", "the book file's brand")
            c.expect(len(book) > sum(len(site.audio(n)) for n in (1, 2, 3)) // 2, f"book file of {len(book)} bytes")
            self.probe.ask("press-ok")
            p.finish()
        finally:
            site.stop()

    def case_options_corrupt_settings(self, c):
        """Broken settings files start the window with every item off and stay as they are."""
        site = DemoSite(self.desktop, self.args.demo_site, "--episodes", "1")
        try:
            rows = [("binary garbage", b"\x89PNG\r\n\x1a\n\x00\xff\xfeskip_existing=1\n"),
                    ("a line of 10 MB", b"[options]\nskip_existing=1\nx=" + b"x" * (10 << 20) + b"\n"),
                    ("an unknown key", b"[options]\nfuture_item=1\nretry=yes\n")]
            for what, data in rows:
                settings = tempfile.mkdtemp(dir=self.desktop.work, prefix="settings-")
                ini = os.path.join(settings, "kestrin.ini")
                with open(ini, "wb") as f:
                    f.write(data)
                p = self.variant(site, "--settings-folder", Desktop.windows_path(settings))
                x, y, w, h = p.controls[LABEL2]["screen"]
                self.desktop.xdotool("mousemove", x + w // 2, y + h // 2, "click", "3")
                menu = self.probe.ask("menu 5000")
                c.expect(menu["open"], f"{what}: no menu")
                if menu["count"] >= 0:
                    c.equal([i["checked"] for i in menu["items"]], [False] * menu["count"], f"{what}: items")
                self.desktop.xdotool("key", "Escape")
                p.finish()
                c.expect(read_file(ini) == data, f"{what}: the file changed")
                c.expect(not os.path.exists(ini + ".broken"), f"{what}: set aside without a change")
        finally:
            site.stop()

    def case_options_menu_at_scales(self, c):
        """The menu open at 100 % and 150 %, kept as screenshots beside the run's."""
        site = DemoSite(self.desktop, self.args.demo_site, "--episodes", "1")
        settings = tempfile.mkdtemp(dir=self.desktop.work, prefix="settings-")
        with open(os.path.join(settings, "kestrin.ini"), "wb") as f:
            f.write(b"[options]\nretry=1\n")  # one item checked, to see its mark
        try:
            for dpi in (96, 144):
                self.desktop.set_dpi(dpi)
                p = self.variant(site, "--settings-folder", Desktop.windows_path(settings))
                x, y, w, h = p.controls[LABEL2]["screen"]
                self.desktop.xdotool("mousemove", x + 8, y + h // 2, "click", "3")
                menu = self.probe.ask("menu 5000")
                c.expect(menu["open"], f"{dpi} DPI: no menu")
                if menu["open"]:
                    c.expect(menu["screen"][2] > 0 and menu["screen"][3] > 0, f"{dpi} DPI: menu box {menu['screen']}")
                shot = os.path.join(os.path.dirname(os.path.abspath(self.args.screenshot)),
                                    f"options-menu-{dpi}dpi.png")
                self.desktop.screenshot(shot)
                self.desktop.xdotool("key", "Escape")
                p.finish()
        finally:
            self.desktop.set_dpi(96)
            site.stop()

    suite.case_options_menu = case_options_menu
    suite.case_options_menu_at_scales = case_options_menu_at_scales
    suite.case_options_corrupt_settings = case_options_corrupt_settings
    suite.case_options_join = case_options_join


# The list of followed books: its window class, its list view, its buttons (ids 102 on, as they read).
FOLLOWING_CLASS = "KestrinFollowingWindow"
FOLLOWING_LIST, FOLLOWING_PROBLEM, CHECK_NOW, UNFOLLOW, OPEN_FOLDER = 100, 101, 102, 103, 104
FOLLOWING_SCHEDULE, FOLLOWING_TIME = 90, 92
TASK = "Kestrin 更新关注的书"  # the daily check's task (desktop/user_schedule.h)
FOLLOWING_COLUMNS = ["书名", "已下载", "上次检查", "上次错误"]
# The system menu's commands of 关注此书 and 关注的书… (the fifth and sixth items).
FOLLOW_COMMAND, FOLLOWING_COMMAND = SKIP_COMMAND + 4 * 16, SKIP_COMMAND + 5 * 16
WS_DISABLED = 0x8000000
A_TIME = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d$")


def following_cases(suite):
    """The cases of the followed books, added to the Suite below."""

    def requests(site, since=0):
        """The requests the site logged (--log) from line `since` on, less the test's own look at "/"."""
        with open(site.log, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()[since:]
        # "12:04:35 GET /book/975.html": the time of day first.
        found = [m.group(1) for m in map(re.compile(r"^(?:\d\d:\d\d:\d\d )?(GET .*)$").match, lines) if m]
        return [r for r in found if r != "GET /"]

    def log_length(site):
        with open(site.log, encoding="utf-8", errors="replace") as f:
            return len(f.read().splitlines())

    def open_list(self, c):
        """关注的书… by its system menu command; the list's window, read back."""
        self.probe.ask(f"syscommand {FOLLOWING_COMMAND}")
        dialog = self.probe.ask(f"dialog {FOLLOWING_CLASS} 10000")
        c.require(dialog["open"], "关注的书… opened no list")
        buttons = {ch["id"]: ch for ch in self.probe.ask("dialog-children")["children"]}
        return dialog, buttons

    def rows(self):
        return self.probe.ask(f"list {FOLLOWING_LIST}")["rows"]

    def enabled(self):
        """Which of the three buttons can be pressed."""
        children = self.probe.ask("dialog-children")["children"]
        return {ch["id"]: not ch["style"] & WS_DISABLED for ch in children if ch["id"] >= CHECK_NOW}

    def click_in_list(self, buttons, which):
        x, y, w, h = buttons[which]["screen"]
        self.desktop.xdotool("mousemove", x + w // 2, y + h // 2, "click", "1")

    def follow_from_menu(self, c, p, site):
        """关注此书 from the background's menu with the keys, for the address typed into 网址;
        its run ends with the closing message, answered."""
        self.type_address(site.book)
        x, y, w, h = p.controls[LABEL2]["screen"]
        self.desktop.xdotool("mousemove", x + w // 2, y + h // 2, "click", "3")
        c.require(self.probe.ask("menu 5000")["open"], "no menu on a right-click on the background")
        self.desktop.xdotool("key", "Down", "Down", "Down", "Down", "Down", "Return")  # the fifth item
        c.equal(self.probe.wait_text(BUTTON, "停止下载"), "停止下载", "caption while the followed book is fetched")
        box = self.probe.ask("message-box 60000")
        c.require(box["open"], "no closing message after 关注此书")
        self.probe.ask("press-ok")
        c.expect(self.probe.ask("no-message-box 5000")["gone"], "OK left the message open")
        return box["text"]

    def case_following(self, c):
        """关注此书 follows the book in 网址 and fetches it; 关注的书… lists it; 立即检查 fetches exactly
        the episodes the site gained, and a second check sends one request; 打开文件夹 opens the book's
        folder; 取消关注 removes its row and keeps its files; Esc closes the list."""
        count = os.path.join(self.desktop.work, "episodes-following.txt")
        with open(count, "w") as f:
            f.write("2\n")
        site = DemoSite(self.desktop, self.args.demo_site, "--episodes-file", Desktop.windows_path(count), "--log")
        settings = tempfile.mkdtemp(dir=self.desktop.work, prefix="settings-")
        following = os.path.join(settings, "following.ini")
        opened = os.path.join(self.desktop.work, "opened-following.log")
        try:
            p = self.variant(site, "--settings-folder", Desktop.windows_path(settings),
                             "--open-log", Desktop.windows_path(opened))
            c.equal(read_file(following), None, "a list before any item was used")
            text = follow_from_menu(self, c, p, site)
            c.equal(text, f"全部下载完成\n已关注：{BOOK_TITLE}（共 2 集）", "closing message of 关注此书")
            folder = os.path.join(p.folder, "Downloads", BOOK_TITLE)
            c.equal(p.files(), [os.path.join(BOOK_TITLE, f"{n}.m4a") for n in (1, 2)], "files after 关注此书")
            saved = (read_file(following) or b"").decode("utf-8")
            c.expect(f"address={site.book}\n" in saved and f"title={BOOK_TITLE}\n" in saved,
                     f"following.ini after 关注此书: {saved!r}")

            dialog, buttons = open_list(self, c)
            c.equal([dialog["title"], dialog["owned"]], ["关注的书", True], "the list's window")
            view = self.probe.ask(f"list {FOLLOWING_LIST}")
            c.equal([col["text"] for col in view["columns"]], FOLLOWING_COLUMNS, "the list's columns")
            # The fetch that came with the follow was its first check.
            first = lambda: rows(self) and A_TIME.match(rows(self)[0][2])  # noqa: E731
            c.expect(wait_until(first, 5), f"no time of the first check: {rows(self)}")
            c.equal([r[:2] + r[3:] for r in rows(self)], [[BOOK_TITLE, "已下载 2/2 集", ""]],
                    "the row of the followed book")
            c.equal(enabled(self), {CHECK_NOW: True, UNFOLLOW: False, OPEN_FOLDER: False}, "buttons, no row selected")

            # The daily check's line and its hour; the hour typed and kept with Enter.
            def child(which):
                return {ch["id"]: ch for ch in self.probe.ask("dialog-children")["children"]}[which]
            c.equal(child(FOLLOWING_TIME)["text"], "08:00", "the hour's field")
            line = child(FOLLOWING_SCHEDULE)
            c.expect(line["visible"] and line["text"], f"no line on the daily check: {line}")
            x, y, w, h = child(FOLLOWING_TIME)["screen"]
            self.desktop.xdotool("mousemove", x + w // 2, y + h // 2, "click", "1")
            self.desktop.xdotool("key", "End", *["BackSpace"] * 5)
            self.desktop.xdotool("type", "21:30")
            self.desktop.xdotool("key", "Return")
            ini = os.path.join(settings, "kestrin.ini")
            c.expect(wait_until(lambda: b"[follow]\ntime=21:30\n" in (read_file(ini) or b""), 5),
                     f"kestrin.ini after the hour was typed: {read_file(ini)!r}")
            c.expect(wait_until(lambda: "21:30" in child(FOLLOWING_SCHEDULE)["text"]
                                or "不可用" in child(FOLLOWING_SCHEDULE)["text"], 5),
                     f"the line after the hour was typed: {child(FOLLOWING_SCHEDULE)}")

            # The book grows by two episodes.
            with open(count, "w") as f:
                f.write("4\n")
            since = log_length(site)
            click_in_list(self, buttons, CHECK_NOW)
            c.equal(self.probe.wait_text(BUTTON, "停止下载"), "停止下载", "caption while 立即检查 runs")
            box = self.probe.ask("message-box 60000")
            c.require(box["open"], "no closing message after 立即检查")
            c.equal(box["text"], f"{BOOK_TITLE}：新增 2 集（第 3–4 集）", "closing message of 立即检查")
            audio = [r for r in requests(site, since) if "/audio/" in r]
            c.equal([r.split("?")[0] for r in audio], ["GET /audio/975/3.m4a", "GET /audio/975/4.m4a"],
                    f"audio asked for by the check, of {requests(site)}")
            self.probe.ask("press-ok")
            c.equal(p.files(), [os.path.join(BOOK_TITLE, f"{n}.m4a") for n in (1, 2, 3, 4)], "files after 立即检查")
            for n in (3, 4):
                c.expect(read_file(os.path.join(folder, f"{n}.m4a")) == site.audio(n), f"{n}.m4a differs")
            c.expect(wait_until(lambda: rows(self) and rows(self)[0][1] == "已下载 4/4 集", 5),
                     f"the row after 立即检查: {rows(self)}")
            row = rows(self)[0]
            c.expect(A_TIME.match(row[2]), f"last check {row[2]!r}")
            c.equal(row[3], "", "last error")

            # Nothing new: one request, the book page.
            since = log_length(site)
            c.expect(wait_until(lambda: enabled(self)[CHECK_NOW], 5), "立即检查 stays grey after the run")
            click_in_list(self, buttons, CHECK_NOW)
            box = self.probe.ask("message-box 60000")
            c.require(box["open"], "no closing message after the second check")
            c.equal(box["text"], f"{BOOK_TITLE}：没有新集", "closing message of a check with nothing new")
            c.equal(requests(site, since), ["GET /book/975.html"], "requests of a check with nothing new")
            self.probe.ask("press-ok")

            # A row selected with the mouse: 打开文件夹, then 取消关注.
            view = self.probe.ask(f"list {FOLLOWING_LIST}")
            x, y, w, h = view["boxes"][0]
            self.desktop.xdotool("mousemove", x + 20, y + h // 2, "click", "1")
            c.expect(wait_until(lambda: self.probe.ask(f"list {FOLLOWING_LIST}")["selected"] == 0, 5), "no row selected")
            c.equal(enabled(self), {CHECK_NOW: True, UNFOLLOW: True, OPEN_FOLDER: True}, "buttons, a row selected")
            click_in_list(self, buttons, OPEN_FOLDER)
            c.expect(wait_until(lambda: read_file(opened) is not None, 5), "打开文件夹 opened nothing")
            lines = (read_file(opened) or b"").decode("utf-8").splitlines()
            c.equal([self.desktop.unix_path(line) for line in lines], [os.path.realpath(folder)], "the folder opened")
            click_in_list(self, buttons, UNFOLLOW)
            c.expect(wait_until(lambda: rows(self) == [], 5), f"the row after 取消关注: {rows(self)}")
            c.expect(site.book not in (read_file(following) or b"").decode("utf-8"), "still in following.ini")
            c.equal(len(p.files()), 4, "files after 取消关注")
            c.equal(enabled(self), {CHECK_NOW: False, UNFOLLOW: False, OPEN_FOLDER: False}, "buttons, no book")

            # Esc with no check under way closes the list; the window stays.
            self.desktop.xdotool("key", "Escape")
            c.expect(self.probe.ask("dialog-gone 5000")["gone"], "Esc left the list open")
            c.expect(not p.ended(), "Esc in the list closed the window")
            p.finish()
        finally:
            site.stop()

    def case_following_stop(self, c):
        """A 立即检查 under way stops by Esc in the list and by 停止下载: no .part, no episode more,
        the list stays open; the window's close takes the list along."""
        site = DemoSite(self.desktop, self.args.demo_site, "--episodes", "1")
        settings = tempfile.mkdtemp(dir=self.desktop.work, prefix="settings-")
        try:
            p = self.variant(site, "--settings-folder", Desktop.windows_path(settings))
            follow_from_menu(self, c, p, site)
            # Grown by two; episode 2 is 6 MiB at about 1 MiB/s.
            site.restart("--episodes", "3", "--big", "2:6", "--fault", "2:slow")
            folder = os.path.join(p.folder, "Downloads", BOOK_TITLE)
            _, buttons = open_list(self, c)
            for how in ("Esc in the list", "停止下载"):
                c.expect(wait_until(lambda: enabled(self)[CHECK_NOW], 5), f"{how}: 立即检查 is grey")
                click_in_list(self, buttons, CHECK_NOW)
                c.require(wait_until(lambda: self.probe.text(LABEL3) == "正在下载 第2集", 60),
                          f"{how}: episode 2 never began")
                wait_until(lambda: os.path.exists(os.path.join(folder, "2.m4a.part")), 10)
                if how == "停止下载":
                    p.click(BUTTON)
                else:
                    self.desktop.xdotool("key", "Escape")
                c.equal(self.probe.wait_text(BUTTON, "开始下载", 2), "开始下载", f"{how}: caption after the stop")
                c.expect(self.probe.ask(f"dialog {FOLLOWING_CLASS} 0")["open"], f"{how}: the list closed")
                # Stopped: nothing more is written (a .part may stay for the next check to resume).
                time.sleep(0.5)
                after = {f: os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder)}
                c.expect(not self.probe.ask("message-box 1000")["open"], f"{how}: a message after the stop")
                c.equal({f: os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder)}, after,
                        f"{how}: files changed after the stop")
                c.equal([f for f in p.files() if f.endswith(".m4a")], [os.path.join(BOOK_TITLE, "1.m4a")],
                        f"{how}: whole episodes after the stop")
            closed = self.probe.ask("close 3000")
            c.expect(closed["ended"], "the window with its list open did not close")
            p.finish()
        finally:
            site.stop()

    def case_following_at_scales(self, c):
        """The list at 100 % and 150 %: the window, the list, its columns and the buttons at the design's
        boxes scaled, each caption whole; kept as screenshots beside the run's."""
        site = DemoSite(self.desktop, self.args.demo_site, "--episodes", "3")
        settings = tempfile.mkdtemp(dir=self.desktop.work, prefix="settings-")
        other = "一本书名很长很长的有声书，长到一列放不下"
        row_heights, column_widths = {}, {}
        try:
            for dpi in (96, 144):
                at = f"at {dpi} DPI: "
                self.desktop.set_dpi(dpi)

                def two_books(folder):
                    # One book with two of its three episodes, one whose checks fail.
                    book = os.path.join(folder, "Downloads", BOOK_TITLE)
                    os.makedirs(book)
                    for n in (1, 2):
                        with open(os.path.join(book, f"{n}.m4a"), "wb") as f:
                            f.write(site.audio(n))
                    with open(os.path.join(settings, "following.ini"), "w", encoding="utf-8") as f:
                        f.write(f"[book1]\naddress={site.book}\nfolder={Desktop.windows_path(book)}\n"
                                f"title={BOOK_TITLE}\nepisodeCount=3\nlastCheck=1796000000\n"
                                f"lastSuccess=1796000000\n\n"
                                f"[book2]\naddress=http://127.0.0.1:1/book/1.html\n"
                                f"folder={Desktop.windows_path(os.path.join(folder, 'Downloads', other))}\n"
                                f"title={other}\nepisodeCount=120\nlastCheck=1796086400\nlastSuccess=1796000000\n"
                                f"failingSince=1796086400\nlastError=无法读取书页：连接被拒绝\n")

                p = self.variant(site, "--settings-folder", Desktop.windows_path(settings), before_start=two_books)
                dialog, by_id = open_list(self, c)
                children = list(by_id.values())
                scale = lambda v: (v * dpi * 2 + 96) // (96 * 2)  # noqa: E731 - ScaleForDpi of the design
                c.equal(dialog["client"][2:], [scale(640), scale(300)], at + "the list's client size")
                boxes = {ch["id"]: ch["rect"] for ch in children}
                # Under the list, the line on the daily check; at the bottom left, the hour.
                c.equal(boxes[FOLLOWING_LIST], [scale(8), scale(8), scale(624), scale(220)], at + "the list view's box")
                c.equal(boxes[FOLLOWING_SCHEDULE], [scale(8), scale(236), scale(624), scale(20)],
                        at + "the schedule line's box")
                c.equal([by_id[FOLLOWING_SCHEDULE]["visible"], bool(by_id[FOLLOWING_SCHEDULE]["text"])], [True, True],
                        at + "the schedule line shown")
                c.equal(boxes[FOLLOWING_TIME], [scale(92), scale(267), scale(56), scale(22)], at + "the hour's box")
                for i, which in enumerate((CHECK_NOW, UNFOLLOW, OPEN_FOLDER)):
                    c.equal(boxes[which], [scale(328 + i * 104), scale(264), scale(96), scale(28)],
                            f"{at}button {which}'s box")
                view = self.probe.ask(f"list {FOLLOWING_LIST}")
                widths = [col["width"] for col in view["columns"]]
                column_widths[dpi] = widths
                # The last column takes the rest: no sideways scrolling.
                c.equal(sum(widths), view["client"][2], f"{at}column widths {widths}")
                c.equal([r[:2] for r in view["rows"]], [[BOOK_TITLE, "已下载 2/3 集"], [other, "已下载 0/120 集"]],
                        at + "rows")
                c.expect(view["rows"][1][3].startswith("无法读取书页：连接被拒绝（上次成功 "), f"{at}error cell {view['rows'][1][3]!r}")
                row_heights[dpi] = view["boxes"][0][3]
                # A row selected, to show the selection in the picture.
                x, y, w, h = view["boxes"][0]
                self.desktop.xdotool("mousemove", x + 20, y + h // 2, "click", "1")
                time.sleep(0.5)
                shot = os.path.join(self.desktop.work, "following.png")
                self.desktop.screenshot(shot)
                x, y, w, h = dialog["rect"]
                subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                                os.path.join(os.path.dirname(os.path.abspath(self.args.screenshot)),
                                             f"following-{dpi}dpi.png")], check=True, timeout=60)
                # Each button's caption whole: ink inside the button, clear of its edges.
                for which in (UNFOLLOW, OPEN_FOLDER):
                    bx, by, bw, bh = by_id[which]["screen"]
                    inset = scale(4)
                    ground = pixel(shot, bx + inset, by + bh // 2)  # the button's own face
                    _, cols = ink(shot, bx + inset, by + inset, bw - 2 * inset, bh - 2 * inset, ground)
                    c.expect(cols and cols[0] > 0 and cols[-1] < bw - 2 * inset - 1,
                             f"{at}caption of button {which} is clipped: ink on columns {cols[:1]}..{cols[-1:]}")
                if dpi == 96:
                    # Moved to a screen of 150 %: the boxes and columns of 144 DPI.
                    x, y = dialog["rect"][:2]
                    c.require(self.probe.ask(f"dialog-dpi-changed 144 {x} {y} 966 485")["ok"], "WM_DPICHANGED")
                    moved = {ch["id"]: ch["rect"] for ch in self.probe.ask("dialog-children")["children"]}
                    big = lambda v: (v * 3 + 1) // 2  # noqa: E731 - ScaleForDpi(v, 144)
                    c.equal(self.probe.ask(f"dialog {FOLLOWING_CLASS} 0")["rect"], [x, y, 966, 485],
                            "the list's rectangle after a change of DPI")
                    c.equal([moved[FOLLOWING_LIST], moved[OPEN_FOLDER]],
                            [[big(8), big(8), big(624), big(220)], [big(536), big(264), big(96), big(28)]],
                            "boxes after a change to 144 DPI")
                    c.equal([col["width"] for col in self.probe.ask(f"list {FOLLOWING_LIST}")["columns"]][:3],
                            [big(w) for w in column_widths[96][:3]], "column widths after a change to 144 DPI")
                self.desktop.xdotool("key", "Escape")
                self.probe.ask("dialog-gone 5000")
                p.finish()
            # Taller rows at the higher DPI: the list's font follows it.
            c.expect(row_heights[144] >= row_heights[96] * 5 // 4, f"rows {row_heights} pixels high")
            c.equal(column_widths[144][:3], [(w * 3 + 1) // 2 for w in column_widths[96][:3]], "column widths at 144 DPI")
        finally:
            self.desktop.set_dpi(96)
            site.stop()

    def case_following_task_repaired(self, c):
        """A book is followed but the daily check's task was deleted by hand: the window's start
        registers it again."""
        settings = tempfile.mkdtemp(dir=self.desktop.work, prefix="settings-")
        with open(os.path.join(settings, "following.ini"), "w", encoding="utf-8") as f:
            f.write("[book1]\naddress=http://127.0.0.1:1/book/1.html\nfolder=C:\\books\\x\n")
        task_file = self.desktop.unix_path("C:\\windows\\system32\\tasks\\" + TASK)
        subprocess.run([WINE, "schtasks", "/delete", "/tn", TASK, "/f"], env=self.desktop.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        c.require(not os.path.exists(task_file), f"the task is still there: {task_file}")

        class NoSite:
            base = "http://127.0.0.1:1"
        p = self.variant(NoSite, "--settings-folder", Desktop.windows_path(settings))
        c.expect(wait_until(lambda: os.path.isfile(task_file), 30), "no task after the window's start")
        p.finish()

    def case_following_broken_list(self, c):
        """A following.ini that cannot be understood is set aside when the list opens, and the list
        says so on a line of its own above the buttons, the rows giving it room."""
        site = DemoSite(self.desktop, self.args.demo_site, "--episodes", "1")
        settings = tempfile.mkdtemp(dir=self.desktop.work, prefix="settings-")
        following = os.path.join(settings, "following.ini")
        garbage = b"\x89PNG\r\n\x1a\n\x00\xff[book1]\naddress=x\n"
        with open(following, "wb") as f:
            f.write(garbage)
        try:
            p = self.variant(site, "--settings-folder", Desktop.windows_path(settings))
            c.equal(read_file(following), garbage, "the list before the list was opened")
            _, by_id = open_list(self, c)
            c.equal(rows(self), [], "rows of a broken list")
            c.equal(read_file(following + ".broken"), garbage, "following.ini.broken")
            problem = by_id[FOLLOWING_PROBLEM]
            c.expect(problem["visible"] and problem["text"].startswith("关注列表已损坏，已另存为 "),
                     f"the problem line: {problem}")
            c.equal(by_id[FOLLOWING_LIST]["rect"][3], 220, "the list's height above the problem line")
            c.expect(problem["rect"][1] >= sum(by_id[FOLLOWING_LIST]["rect"][1::2]), "the problem line overlaps the list")
            p.finish()
        finally:
            site.stop()

    suite.case_following = case_following
    suite.case_following_broken_list = case_following_broken_list
    suite.case_following_at_scales = case_following_at_scales
    suite.case_following_stop = case_following_stop
    suite.case_following_task_repaired = case_following_task_repaired


def border(w):
    return (w["rect"][2] - w["client"][2]) // 2


def caption(w):
    return w["rect"][3] - w["client"][3] - border(w)


def pixel(png, x, y):
    out = subprocess.run(["convert", png, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"], capture_output=True,
                         text=True, check=True).stdout
    # "0,0: (240,240,240)  #F0F0F0  srgb(240,240,240)"
    values = out.splitlines()[1].split("(")[1].split(")")[0].split(",")
    return tuple(int(float(v)) for v in values[:3])


def ink(png, x, y, w, h, background):
    """Rows and columns (from the area's top left) holding a pixel not of the background colour."""
    out = subprocess.run(["convert", png, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    rows, cols = set(), set()
    for line in out.splitlines()[1:]:
        where, colour = line.split(": (", 1)
        rgb = tuple(int(float(v)) for v in colour.split(")")[0].split(",")[:3])
        if rgb != background:
            col, row = where.split(",")
            rows.add(int(row))
            cols.add(int(col))
    return sorted(rows), sorted(cols)


def at_dpi(value, dpi):
    """Where to look at `dpi` for a spot `value` design pixels in: a place to sample, not a size to expect."""
    return value * dpi // 96


def write_xml(path, results, label="Window"):
    """The cases that ran, in the form of GoogleTest's XML report."""
    failures = sum(1 for _, _, f in results if f)
    total_ms = sum(ms for _, ms, _ in results)
    root = ET.Element("testsuites", tests=str(len(results)), failures=str(failures), disabled="0", errors="0",
                      time=f"{total_ms / 1000:.3f}", name="AllTests")
    suite = ET.SubElement(root, "testsuite", name=label, tests=str(len(results)), failures=str(failures),
                          disabled="0", errors="0", time=f"{total_ms / 1000:.3f}")
    for name, ms, fails in results:
        case = ET.SubElement(suite, "testcase", name=name.split(".", 1)[1], classname=label, status="run",
                             time=f"{ms / 1000:.3f}")
        for f in fails:
            ET.SubElement(case, "failure", message=f.splitlines()[0] if f else "").text = f
    ET.indent(root)  # one element a line: dev.sh reads the first line
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)


def clean_up(suite, desktop, probe_exe):
    """After each case, whether it passed or failed: its programs and sites ended, the desktop at
    96 DPI, no main window left for the next case's probe to find, a live probe, and the suite's
    own clean-up (suite.clean_up, if it has one). The next case starts as the first did."""
    left = desktop.clean_up()
    if left:
        print(f"clean-up: ended {len(left)} program(s) and site(s) the case left running", flush=True)
    if suite.probe.process.poll() is not None:
        suite.probe = Probe(desktop, probe_exe)
    if hasattr(suite, "clean_up"):
        suite.clean_up()
    gone = lambda: not suite.probe.ask("window 0")["ok"]  # noqa: E731
    if wait_until(gone, 10, 0.5):
        return
    # A window of a program the case did not start itself (the installed one, from its shortcut):
    # closed as the user closes it.
    suite.probe.ask("close 10000")
    if not wait_until(gone, 60, 0.5):
        raise CaseFailed("a main window is still open after the case")


def run_cases(suite, cases, label, probe_exe, xml=None):
    """Runs the suite's cases in order on one desktop with one probe; the suite
    gets both as .desktop and .probe (and its setup() called, if it has one).
    Prints gtest-like lines, writes the XML report when asked; 1 when a case
    failed, else 0."""
    failed = []
    results = []  # (name, ms, failures)
    work = tempfile.mkdtemp(prefix=f"kestrin-{label.lower()}-test-")
    try:
        with Desktop(work) as desktop:
            suite.desktop = desktop
            desktop.start_desktop(probe_exe)
            suite.probe = Probe(desktop, probe_exe)
            if hasattr(suite, "setup"):
                suite.setup()
            print(f"[==========] Running {len(cases)} tests from {label}")
            for name in cases:
                c = Case(f"{label}.{name[5:]}")
                print(f"[ RUN      ] {c.name}", flush=True)
                start = time.monotonic()
                try:
                    getattr(suite, name)(c)
                except CaseFailed as e:
                    # Raised by a helper outside Case.require too: the case fails with it.
                    if str(e) not in c.failures:
                        c.failures.append(str(e))
                except Exception:  # noqa: BLE001 - a broken case is a failed case
                    c.failures.append(traceback.format_exc())
                try:
                    clean_up(suite, desktop, probe_exe)
                except Exception:  # noqa: BLE001 - the next case would start on the leftovers
                    c.failures.append("the clean-up after the case failed:\n" + traceback.format_exc())
                ms = int((time.monotonic() - start) * 1000)
                results.append((c.name, ms, list(c.failures)))
                for f in c.failures:
                    print(f"Failure: {f}")
                if c.failures:
                    failed.append(c.name)
                    print(f"[  FAILED  ] {c.name} ({ms} ms)", flush=True)
                else:
                    print(f"[       OK ] {c.name} ({ms} ms)", flush=True)
            suite.probe.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if xml:
        write_xml(xml, results, label)
    print(f"[==========] {len(cases)} tests ran.")
    print(f"[  PASSED  ] {len(cases) - len(failed)} tests.")
    if failed:
        print(f"[  FAILED  ] {len(failed)} tests, listed below:")
        for name in failed:
            print(f"[  FAILED  ] {name}")
    return 1 if failed else 0


options_cases(Suite)
following_cases(Suite)


def main():
    global WINE, WINEARCH
    parser = argparse.ArgumentParser()
    for name in ("kestrin", "variant", "probe", "demo-site", "screenshot"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--only", help="run only the cases whose name holds this")
    parser.add_argument("--xml", help="also write the results here, as GoogleTest's XML does (dev.sh counts them)")
    parser.add_argument("--wine", default=WINE, help="the wine loader: 32-bit for the i686 build")
    args = parser.parse_args()
    WINE = args.wine
    WINEARCH = "win64" if WINE.endswith("64") else "win32"
    suite = Suite(args)
    cases = [n for n in dir(Suite) if n.startswith("case_") and (not args.only or args.only in n)]
    cases.sort(key=lambda n: Suite.__dict__[n].__code__.co_firstlineno)
    return run_cases(suite, cases, "Window", args.probe, args.xml)

if __name__ == "__main__":
    sys.exit(main())
