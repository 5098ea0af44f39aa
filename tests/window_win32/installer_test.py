#!/usr/bin/env python3
"""The Windows installer under wine, as a user would meet it: a silent
install, the Start-menu shortcut and the uninstall entry, the installed
kestrin.exe started from the shortcut downloading the demo book into the
user's Downloads folder, and a silent uninstall that leaves nothing behind.

The cases run in order on one wine prefix and build on each other. Uses the
window tests' desktop, probe and demo site (window_test.py). The shipped
kestrin.exe reads its episode pages from the built-in site, 127.0.0.1:8975,
so the demo site listens there. Prints gtest-like lines; exits 1 when a case
failed, 77 when the 32-bit wine asked for cannot run here by itself.
"""
import argparse
import os
import socket
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as wt  # noqa: E402

UNINSTALL_KEY = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin"
SHORTCUT = "Kestrin小说下载.lnk"
INSTALLED = ["LICENSE.txt", "kestrin-cli.exe", "kestrin.exe", "read-me.txt", "uninstall.exe"]
SITE_PORT = wt.SITE_PORT  # the site the shipped program is built for
TASK = "Kestrin 更新关注的书"  # the daily check's task (desktop/user_schedule.h)
# A task of that name as the program registers it, for schtasks /create.
TASK_XML = """<?xml version="1.0" encoding="UTF-8"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <Settings><StartWhenAvailable>true</StartWhenAvailable></Settings>
  <Actions><Exec><Command>kestrin.exe</Command><Arguments>--update</Arguments></Exec></Actions>
</Task>
"""


def read_key(desktop, key):
    """The values of a registry key ({} when it is missing), read from regedit's export."""
    out = os.path.join(desktop.work, "key.reg")
    if os.path.exists(out):
        os.remove(out)
    subprocess.run([wt.WINE, "regedit", "/E", wt.Desktop.windows_path(out), key], env=desktop.env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    if not os.path.exists(out):
        return {}
    with open(out, "rb") as f:
        data = f.read()
    text = data.decode("utf-16") if data[:2] == b"\xff\xfe" else data.decode("utf-8", "replace")
    values, inside = {}, False
    for line in text.splitlines():
        if line.startswith("["):
            inside = line.strip("[]") == key
        elif inside and line.startswith('"') and "=" in line:
            name, value = line.split("=", 1)
            if value.startswith('"'):
                value = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
            values[name.strip('"')] = value
    return values


def windows_variable(desktop, name):
    out = subprocess.run([wt.WINE, "cmd", "/c", f"echo %{name}%"], env=desktop.env, stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=120).stdout
    return out.decode("utf-8", "replace").strip()


def port_free(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


def names_under(folder):
    found = []
    for base, _, names in os.walk(folder):
        found += [os.path.relpath(os.path.join(base, n), folder) for n in names]
    return sorted(found)


class Suite:
    def __init__(self, args):
        self.args = args
        self.desktop = None
        self.probe = None
        self.folder = None  # %LOCALAPPDATA%\Programs\Kestrin, as a Unix path
        self.shortcut = None
        self.downloads = None

    def setup(self):
        d = self.desktop
        self.folder = d.unix_path(windows_variable(d, "LOCALAPPDATA") + "\\Programs\\Kestrin")
        self.shortcut = os.path.join(d.unix_path(windows_variable(d, "APPDATA") + "\\Microsoft\\Windows\\Start Menu"),
                                     "Programs", SHORTCUT)
        self.downloads = d.unix_path(self.probe.ask("user-downloads")["path"])

    def case_silent_install(self, c):
        """/S installs without a question into the user's own program folder, asking no elevation."""
        with open(self.args.installer, "rb") as f:
            c.expect(b'level="asInvoker"' in f.read(), "the installer asks for more than the user's rights")
        done = subprocess.run([wt.WINE, self.args.installer, "/S"], env=self.desktop.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        c.equal(done.returncode, 0, "installer's exit status")
        c.equal(names_under(self.folder) if os.path.isdir(self.folder) else None, INSTALLED, "installed files")
        for program in ("kestrin", "kestrin-cli"):
            built = getattr(self.args, program.replace("-", "_"))
            with open(built, "rb") as a, open(os.path.join(self.folder, program + ".exe"), "rb") as b:
                c.expect(a.read() == b.read(), f"the installed {program}.exe is not the one built")

    def case_shortcut_and_uninstall_entry(self, c):
        """The Start-menu shortcut and the entry in the user's list of installed programs."""
        c.expect(os.path.isfile(self.shortcut), f"no shortcut {self.shortcut}")
        values = read_key(self.desktop, UNINSTALL_KEY)
        folder = windows_variable(self.desktop, "LOCALAPPDATA") + "\\Programs\\Kestrin"
        expected = {
            "DisplayName": "Kestrin小说下载",
            "DisplayVersion": self.args.version,
            "Publisher": "Kestrin developers",
            "DisplayIcon": folder + "\\kestrin.exe,0",
            "UninstallString": f'"{folder}\\uninstall.exe"',
            "QuietUninstallString": f'"{folder}\\uninstall.exe" /S',
            "InstallLocation": folder,
        }
        for name, value in expected.items():
            c.equal(values.get(name), value, name)

    def case_window_from_shortcut(self, c):
        """Started from its shortcut, the installed window downloads the demo book into the user's Downloads."""
        c.require(os.path.isfile(self.shortcut), "no shortcut to start")
        c.require(port_free(SITE_PORT), f"port {SITE_PORT} is taken by another program")
        site = wt.DemoSite(self.desktop, self.args.demo_site, "--episodes", "2", port=SITE_PORT)
        try:
            subprocess.run([wt.WINE, "start", "/unix", self.shortcut], env=self.desktop.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
            window = self.probe.ask("window 60000")
            c.require(window["ok"], "the window did not appear")
            c.equal(window["title"], "Kestrin小说下载", "title")
            c.equal(self.probe.text(wt.URL_BOX), site.book, "the address it opens with")
            self.probe.ask(f"set-text {wt.PAUSE_BOX} 0")
            controls = {k["id"]: k for k in self.probe.ask("children")["children"]}
            x, y, w, h = controls[wt.BUTTON]["screen"]
            self.desktop.xdotool("mousemove", x + w // 2, y + h // 2, "click", "1")
            c.equal(self.probe.wait_text(wt.BUTTON, "停止下载"), "停止下载", "caption once running")
            box = self.probe.ask("message-box 60000")
            c.require(box["open"], "no closing message")
            if self.args.screenshot:
                self.desktop.screenshot(self.args.screenshot)
            c.equal(box["text"], "全部下载完成", "closing message")
            book = os.path.join(self.downloads, wt.BOOK_TITLE)
            c.equal(names_under(book) if os.path.isdir(book) else None, ["1.m4a", "2.m4a"],
                    "files in the user's Downloads")
            for n in (1, 2):
                if os.path.isfile(os.path.join(book, f"{n}.m4a")):
                    with open(os.path.join(book, f"{n}.m4a"), "rb") as f:
                        c.expect(f.read() == site.audio(n), f"{n}.m4a differs from the site's audio")
            c.equal(names_under(self.folder), INSTALLED, "the program's folder after the run")
            self.probe.ask("press-ok")
            closed = self.probe.ask("close 5000")
            c.expect(closed.get("ended"), "the window did not close")
        finally:
            site.stop()

    def case_silent_uninstall(self, c):
        """The quiet uninstall command removes every file, the shortcut, the entry and the daily check's
        task; the books and the user's settings (%APPDATA%\\Kestrin) stay."""
        command = read_key(self.desktop, UNINSTALL_KEY).get("QuietUninstallString", "")
        c.require(command.endswith(" /S") and command.startswith('"'), f"quiet uninstall command {command!r}")
        program = command[1:command.index('"', 1)]
        # The task a followed book leaves registered. Wine's Task Scheduler service never answers in
        # the session that set the prefix up (cmake/wine-test.sh): a new session, as after a restart,
        # kept alive between programs as the desktop's was, its services started by a program with
        # no pipe of ours (they live on and would hold it open).
        quiet = dict(env=self.desktop.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, timeout=120)
        for flag in ("-k", "-w", "-p"):
            subprocess.run([wt.WINESERVER, flag], **quiet)
        subprocess.run([wt.WINE, "cmd", "/c", "exit"], **quiet)
        task_file = self.desktop.unix_path("C:\\windows\\system32\\tasks\\" + TASK)
        xml = os.path.join(self.desktop.work, "task.xml")
        with open(xml, "w", encoding="utf-8") as f:
            f.write(TASK_XML)
        made = subprocess.run([wt.WINE, "schtasks", "/create", "/tn", TASK, "/xml", wt.Desktop.windows_path(xml), "/f"],
                              env=self.desktop.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        c.require(os.path.isfile(task_file), f"schtasks registered no task {task_file}: {made.returncode} "
                  f"{made.stdout.decode('utf-8', 'replace')} {made.stderr.decode('utf-8', 'replace')}")
        # The window's options, as it keeps them for its user.
        settings = self.desktop.unix_path(windows_variable(self.desktop, "APPDATA") + "\\Kestrin")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "kestrin.ini"), "wb") as f:
            f.write(b"[options]\nskip_existing=1\n")
        subprocess.run([wt.WINE, program, "/S"], env=self.desktop.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        # The uninstaller runs on from a copy of itself, so that it can remove
        # its own file: its end is when the folder is gone.
        gone = wt.wait_until(lambda: not os.path.exists(self.folder), 120, 0.5)
        c.expect(gone, f"left behind: {names_under(self.folder)}")
        # The copy it ran from in %TEMP% cannot delete its own file; it leaves
        # that to the next start of Windows, as uninstallers do: after one
        # (wineboot -r) no file may be left there.
        subprocess.run([wt.WINE, "wineboot", "-r"], env=self.desktop.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        temp = self.desktop.unix_path(windows_variable(self.desktop, "TEMP"))
        copies = [n for e in os.listdir(temp) if e.startswith("~nsu") for n in names_under(os.path.join(temp, e))]
        c.equal(copies, [], f"files left in {temp} after a restart")
        c.expect(not os.path.exists(self.shortcut), "the shortcut is left")
        c.expect(not os.path.exists(task_file), "the daily check's task is left")
        c.equal(read_key(self.desktop, UNINSTALL_KEY), {}, "the uninstall entry after the uninstall")
        c.equal(names_under(os.path.join(self.downloads, wt.BOOK_TITLE)), ["1.m4a", "2.m4a"],
                "the downloaded books after the uninstall")
        with open(os.path.join(settings, "kestrin.ini"), "rb") as f:
            c.equal(f.read(), b"[options]\nskip_existing=1\n", "the user's settings after the uninstall")


def runs_here(wine):
    """A 32-bit wine runs only where the kernel runs 32-bit programs itself;
    through qemu the window and the installer would not be judged fairly."""
    if wine.endswith("64"):
        return True
    try:
        return subprocess.run([wine, "--version"], capture_output=True, timeout=60).returncode == 0 and not any(
            open(os.path.join("/proc/sys/fs/binfmt_misc", e)).readline().strip() == "enabled"
            for e in os.listdir("/proc/sys/fs/binfmt_misc") if e.startswith("qemu-i386"))
    except (OSError, subprocess.SubprocessError):
        return False


def main():
    parser = argparse.ArgumentParser()
    for name in ("installer", "version", "kestrin", "kestrin-cli", "probe", "demo-site"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--wine", default=wt.WINE, help="the wine loader: 32-bit for the i686 build")
    parser.add_argument("--screenshot", help="a picture of the installed window at the end of its run")
    parser.add_argument("--xml", help="also write the results here, as GoogleTest's XML does (dev.sh counts them)")
    args = parser.parse_args()
    if not runs_here(args.wine):
        print(f"{args.wine} does not run 32-bit programs here by itself: installer test skipped")
        return 77
    wt.WINE = args.wine
    wt.WINEARCH = "win64" if args.wine.endswith("64") else "win32"
    suite = Suite(args)
    cases = [n for n in Suite.__dict__ if n.startswith("case_")]  # in the order written
    return wt.run_cases(suite, cases, "Installer", args.probe, args.xml)

if __name__ == "__main__":
    sys.exit(main())
