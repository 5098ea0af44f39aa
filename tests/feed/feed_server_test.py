#!/usr/bin/python3
"""The phone feed served by kestrin-cli --serve, judged by real clients.

Each table prints its failing rows; the script ends 1 when any row failed.
  judges     gPodder's parser (podcastparser), feedparser and xmllint read a
             300-episode feed
  lighttpd   the Range and conditional table against lighttpd serving the
             same file
  hostile    traversal forms, tokens, Host, methods, a large head, 20-digit
             ranges, canary files, 64 slow clients
  guids      the same GUIDs after a restart, a port change, another Host
             name and a new token
  activation systemd-socket-activate starts --serve on a connection; it ends
             when idle
  gpo        a book followed from the demo site; gPodder's command-line client
             subscribes and downloads; after the site lists one more episode
             and kestrin-cli --update fetches it, gpo fetches exactly that one

usage: feed_server_test.py KESTRIN_CLI_TESTING EPISODES_DIR [TABLE...]
"""
import email.utils
import http.client
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

# Without the judges the tables cannot be judged: skipped (77), never passed.
try:
    import feedparser  # noqa: F401
    import podcastparser  # noqa: F401
except ImportError as e:
    print(f"skipped: {e} (dev.sh installs python3-podcastparser python3-feedparser)")
    sys.exit(77)
for tool in ("xmllint", "lighttpd", "gpo", "systemd-socket-activate"):
    if shutil.which(tool) is None and not os.path.exists(f"/usr/sbin/{tool}"):
        print(f"skipped: no {tool} (dev.sh installs the feed's test packages)")
        sys.exit(77)

CLI = os.path.abspath(sys.argv[1])
# kestrin-cli-testing.exe runs under wine: its paths are Windows paths.
WINE = CLI.endswith(".exe")
if WINE:
    # The prefix cmake/wine-test.sh makes and shares with the suites.
    os.environ.setdefault("WINEPREFIX", os.environ.get("KESTRIN_WINEPREFIX", f"/tmp/kestrin-wine-{os.getuid()}"))
    os.environ.setdefault("WINEDEBUG", "-all")
EPISODES = os.path.abspath(sys.argv[2])
DEMO_SITE = os.path.join(os.path.dirname(CLI), "demo-site")
ONLY = set(sys.argv[3:])
BOOK_ADDRESS = "http://127.0.0.1:8975/book/77.html"
failures = []


def fail(table, row, what):
    failures.append(f"{table}: {row}: {what}")
    print(f"FAIL {table}: {row}: {what}", flush=True)


def native(path):
    """A path as the program under test takes it."""
    return "Z:" + path.replace("/", "\\") if WINE else path


def command(*args):
    return (["/usr/lib/wine/wine64", CLI] if WINE else [CLI]) + list(args)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Book:
    """A settings folder with a follow list of one book of `count` episodes,
    and canary files beside them that must never be served."""

    def __init__(self, root, count):
        self.config = os.path.join(root, "config")
        # Windows names hold no '<' or '>'.
        self.folder = os.path.join(root, "书 & 名" if WINE else "书 & <名>")
        os.makedirs(self.config)
        os.makedirs(self.folder)
        self.count = 0
        for _ in range(count):
            self.grow()
        for name, data in (("书.m4b", b"the growing book"), (f"{count + 1}.m4a.part", b"half"),
                           ("playlist.m3u8", b"#EXTM3U\n")):
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(data)
        self.write_list()

    def grow(self):
        self.count += 1
        source = os.path.join(EPISODES, f"{(self.count - 1) % 3 + 1}.m4a")
        shutil.copyfile(source, os.path.join(self.folder, f"{self.count}.m4a"))

    def write_list(self):
        with open(os.path.join(self.config, "following.ini"), "w", encoding="utf-8") as f:
            f.write(f"[book1]\naddress={BOOK_ADDRESS}\nfolder={native(self.folder)}\n"
                    f"title=书名 & <测试> \"引号\"\nepisodeCount={self.count}\n"
                    f"feedEpoch={int(time.time()) - 86400}\n")

    def env(self, **more):
        env = dict(os.environ, KESTRIN_TEST_SETTINGS_FOLDER=native(self.config))
        if WINE:
            env["WINEDEBUG"] = "-all"
        env.update(more)
        return env

    def cli(self, *args):
        return subprocess.run(command(*args), env=self.env(), capture_output=True, text=True)

    def token(self):
        with open(os.path.join(self.config, "feed-token")) as f:
            return f.read().strip()

    def feed_url(self):
        out = self.cli("--feeds", "--json")
        import json
        return json.loads(out.stdout)[0]["feed"]


class Server:
    def __init__(self, book, port, extra_env=None):
        r = book.cli("--feed-listen", f"127.0.0.1:{port}")
        assert r.returncode == 0, r.stderr
        self.port = port
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command("--serve"), env=book.env(**(extra_env or {})),
                                        stdout=self.log, stderr=self.log)
        for _ in range(600 if WINE else 100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the server did not listen")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)
        self.log.seek(0)
        log = self.log.read().decode("utf-8", "replace")
        # A sanitizer build's report (ASan, UBSan, TSan) fails the run.
        if "Sanitizer" in log or "runtime error" in log:
            fail("server", "sanitizer", log[log.find("Sanitizer") - 200:][:1500])
        return log


def raw(port, data, timeout=5):
    """The bytes of one exchange: sends `data`, reads until the server closes
    or the answer's length is in."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except (socket.timeout, ConnectionResetError):
                break
            if not chunk:
                break
            got += chunk
            head, sep, body = got.partition(b"\r\n\r\n")
            if sep:
                for line in head.split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        if len(body) >= int(line.split(b":")[1]) or b" 304 " in head[:16] \
                                or data.startswith(b"HEAD"):
                            return got
    return got


def status_of(answer):
    try:
        return int(answer.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return None


def get(port, path, headers=None, method="GET", host=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
    c.putheader("Host", host or f"127.0.0.1:{port}")
    for k, v in (headers or {}).items():
        c.putheader(k, v)
    c.endheaders()
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, {k.lower(): v for k, v in r.getheaders()}, body


# ---------------------------------------------------------------------------

def table_judges(root):
    import feedparser
    import podcastparser
    book = Book(root, 300)
    port = free_port()
    server = Server(book, port)
    try:
        url = book.feed_url()
        with urllib.request.urlopen(url) as r:
            xml = r.read()
        lint = subprocess.run(["xmllint", "--noout", "-"], input=xml, capture_output=True)
        if lint.returncode != 0:
            fail("judges", "xmllint", lint.stderr.decode()[:300])
        sizes = {n: os.path.getsize(os.path.join(book.folder, f"{n}.m4a")) for n in range(1, 301)}
        now = time.time()
        import io
        parsed = podcastparser.parse(url, io.BytesIO(xml), max_episodes=0)
        items = parsed["episodes"]
        rows = [("podcastparser items", len(items), 300),
                ("podcastparser type", parsed.get("type"), "serial"),
                ("podcastparser title", parsed.get("title"), "书名 & <测试> \"引号\"")]
        by_n = {}
        for e in items:
            n = int(e["title"][1:-1])
            by_n[n] = e
        rows.append(("podcastparser numbers", sorted(by_n), list(range(1, 301))))
        rows.append(("podcastparser lengths", {n: e["enclosures"][0]["file_size"] for n, e in by_n.items()}, sizes))
        rows.append(("podcastparser unique guids", len({e["guid"] for e in items}), 300))
        dates = [by_n[n]["published"] for n in sorted(by_n)]
        rows.append(("podcastparser dates rise", all(a < b for a, b in zip(dates, dates[1:])), True))
        rows.append(("podcastparser none in the future", max(dates) <= now, True))
        rows.append(("podcastparser durations", min(e["total_time"] for e in items) > 0, True))
        f = feedparser.parse(xml)
        rows.append(("feedparser bozo", f.bozo, 0))
        rows.append(("feedparser items", len(f.entries), 300))
        rows.append(("feedparser lengths", sorted(int(e.enclosures[0]["length"]) for e in f.entries),
                     sorted(sizes.values())))
        rows.append(("feedparser unique guids", len({e.id for e in f.entries}), 300))
        fdates = [time.mktime(e.published_parsed) - time.timezone for e in
                  sorted(f.entries, key=lambda e: int(e.itunes_episode))]
        rows.append(("feedparser dates rise", all(a < b for a, b in zip(fdates, fdates[1:])), True))
        rows.append(("feedparser none in the future", max(fdates) <= now, True))
        rows.append(("no .m4b or .part", (b".m4b" in xml, b".part" in xml), (False, False)))
        for name, got, want in rows:
            if got != want:
                fail("judges", name, f"got {str(got)[:200]} want {str(want)[:200]}")
        print(f"judges: {len(rows)} rows", flush=True)
    finally:
        server.stop()


def table_lighttpd(root):
    book = Book(root, 3)
    port = free_port()
    server = Server(book, port)
    lport = free_port()
    conf = os.path.join(root, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write(f'server.document-root = "{book.folder}"\nserver.port = {lport}\n'
                f'server.bind = "127.0.0.1"\nserver.modules = ()\n'
                f'mimetype.assign = (".m4a" => "audio/x-m4a")\n')
    lighttpd = subprocess.Popen([shutil.which("lighttpd") or "/usr/sbin/lighttpd", "-D", "-f", conf], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", lport), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        ours_path = "/" + "/".join(book.feed_url().split("/")[3:5]) + "/1.m4a"
        theirs_path = "/1.m4a"
        size = os.path.getsize(os.path.join(book.folder, "1.m4a"))
        _, ours_head, _ = get(port, ours_path)
        _, theirs_head, _ = get(lport, theirs_path)
        last_modified = theirs_head["last-modified"]
        # (request headers, where the two differ by design)
        rows = [
            ({}, None),
            ({"Range": "bytes=0-1"}, None),  # Apple's probe
            ({"Range": "bytes=-100"}, None),
            ({"Range": "bytes=10-99999999"}, None),
            ({"Range": "bytes=0-"}, None),
            ({"Range": f"bytes={size - 1}-"}, None),
            ({"Range": "bytes=-99999"}, None),
            ({"Range": "bytes= 0-1"}, None),
            ({"Range": "Bytes=0-1"}, None),
            ({"Range": "bytes=0-1,5-6,9-"}, None),
            ({"Range": "bytes=5-6,0-1"}, None),
            ({"Range": "bytes=0-1,abc"}, None),
            ({"Range": "bytes=0-1,,2-3"}, None),
            ({"Range": "items=0-1"}, None),
            ({"Range": "bytes=99999999-"}, "416 with Content-Range: bytes */size (RFC 9110)"),
            ({"Range": f"bytes={size}-"}, "416 with Content-Range: bytes */size (RFC 9110)"),
            ({"Range": "bytes=abc"}, "416 with Content-Range: bytes */size (RFC 9110)"),
            ({"Range": "bytes=9-5"}, "416 with Content-Range: bytes */size (RFC 9110)"),
            ({"Range": "bytes=0-99999999999999999999"}, "416 with Content-Range: bytes */size (RFC 9110)"),
            ({"Range": "bytes=0-0,500-500"}, "one whole answer (200) where lighttpd sends multipart"),
            ({"Range": "bytes=0-1", "If-Range": "ETAG"}, None),
            ({"Range": "bytes=0-1", "If-Range": '"other"'}, None),
            ({"Range": "bytes=0-1", "If-Range": last_modified}, None),
            ({"Range": "bytes=0-1", "If-Range": "Sun, 06 Nov 1994 08:49:37 GMT"}, None),
            ({"If-None-Match": "ETAG"}, None),
            ({"If-None-Match": '"other", ETAG'}, None),
            ({"If-None-Match": "*"}, None),
            ({"If-Modified-Since": last_modified}, None),
            ({"If-Modified-Since": "Sun, 06 Nov 1994 08:49:37 GMT"}, None),
            ({"If-None-Match": "ETAG", "Range": "bytes=0-1"}, None),
        ]
        compared = 0
        for headers, deviation in rows:
            for method in ("GET", "HEAD"):
                answers = []
                for p, path, head in ((port, ours_path, ours_head), (lport, theirs_path, theirs_head)):
                    h = {k: v.replace("ETAG", head["etag"]) for k, v in headers.items()}
                    status, got, body = get(p, path, h, method)
                    answers.append((status, got.get("content-range"), got.get("content-length"), body))
                ours, theirs = answers
                row = f"{method} {headers}"
                if deviation is None:
                    compared += 1
                    if ours != theirs:
                        fail("lighttpd", row, f"ours {ours[:3]} lighttpd {theirs[:3]} "
                                              f"bytes same: {ours[3] == theirs[3]}")
                elif deviation.startswith("416") and method == "GET":
                    if ours[0] != 416 or theirs[0] != 416 or ours[1] != f"bytes */{size}":
                        fail("lighttpd", row, f"ours {ours[:3]} lighttpd {theirs[:3]}")
                elif method == "HEAD":
                    compared += 1  # a HEAD ignores Range: the same answer as lighttpd's
                    if ours[:3] != theirs[:3]:
                        fail("lighttpd", row, f"ours {ours[:3]} lighttpd {theirs[:3]}")
                else:
                    if ours[0] != 200 or ours[3] != (b"" if method == "HEAD" else open(
                            os.path.join(book.folder, "1.m4a"), "rb").read()):
                        fail("lighttpd", row, f"ours {ours[:3]}")
        print(f"lighttpd: {compared} answers compared, {2 * len(rows) - compared} differ by design", flush=True)
    finally:
        lighttpd.terminate()
        lighttpd.wait()
        server.stop()


def table_hostile(root):
    book = Book(root, 5)
    # A cut-off episode beside the whole ones: not whole, never listed or served.
    with open(os.path.join(book.folder, "3.m4a"), "r+b") as f:
        f.truncate(os.path.getsize(os.path.join(book.folder, "3.m4a")) // 2)
    port = free_port()
    server = Server(book, port)
    try:
        token = book.token()
        book_id = book.feed_url().split("/")[4]
        t = f"/{token}"
        h = f"127.0.0.1:{port}"
        ok = f"GET {t}/{book_id}/1.m4a HTTP/1.1\r\nHost: {h}\r\n\r\n".encode()
        rows = [
            # (what, request bytes, status)
            ("a good request", ok, 200),
            ("dot-dot", f"GET {t}/{book_id}/../../config/following.ini HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("dot-dot to the list", f"GET {t}/../following.ini HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("%2e%2e", f"GET {t}/%2e%2e/%2e%2e/config/kestrin.ini HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("%2E%2E upper", f"GET {t}/{book_id}/%2E%2E/1.m4a HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("%2f", f"GET {t}/{book_id}%2f1.m4a HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("backslash", f"GET {t}/{book_id}\\..\\1.m4a HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("%5c", f"GET {t}/{book_id}/..%5c1.m4a HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("%00", f"GET {t}/{book_id}/1.m4a%00.txt HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("overlong dot", (f"GET {t}/".encode() + b"\xc0\xae\xc0\xae/" +
                              f"feed-token HTTP/1.1\r\nHost: {h}\r\n\r\n".encode()), 404),
            ("raw NUL", f"GET {t}/{book_id}/1.m4a\0 HTTP/1.1\r\nHost: {h}\r\n\r\n", 400),
            ("absolute path", f"GET /etc/passwd HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("the folder itself", f"GET {t}/{book_id}/ HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("the book file", f"GET {t}/{book_id}/书.m4b HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("the book file escaped", f"GET {t}/{book_id}/%E4%B9%A6.m4b HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("a .part", f"GET {t}/{book_id}/6.m4a.part HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("an episode not there", f"GET {t}/{book_id}/6.m4a HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("a cut-off episode", f"GET {t}/{book_id}/3.m4a HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("the playlist", f"GET {t}/{book_id}/playlist.m3u8 HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("the settings", f"GET {t}/kestrin.ini HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("the list", f"GET {t}/following.ini HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("the token file", f"GET {t}/feed-token HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("no token", f"GET /{book_id}/1.m4a HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("a wrong token", f"GET /{'0' * 32}/{book_id}/1.m4a HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("a prefix of the token", f"GET /{token[:31]}/{book_id}/1.m4a HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("the token and more", f"GET /{token}0/{book_id}/1.m4a HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("the token upper case", f"GET /{token.upper()}/ HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("the token after a prefix", f"GET /x{token}/ HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("a wrong Host", ok.replace(h.encode(), f"evil.example:{port}".encode()), 421),
            ("a rebinding Host", ok.replace(h.encode(), b"127.0.0.1.nip.io:%d" % port), 421),
            ("another port in Host", ok.replace(h.encode(), b"127.0.0.1:1"), 421),
            ("no Host", f"GET {t}/ HTTP/1.1\r\n\r\n", 400),
            ("two Hosts", f"GET {t}/ HTTP/1.1\r\nHost: {h}\r\nHost: {h}\r\n\r\n", 400),
            ("localhost", ok.replace(h.encode(), f"localhost:{port}".encode()), 200),
            ("HTTP/1.0 without Host", f"GET {t}/ HTTP/1.0\r\n\r\n", 421),
            ("an absolute URL", f"GET http://{h}{t}/ HTTP/1.1\r\nHost: {h}\r\n\r\n", 404),
            ("POST", f"POST {t}/ HTTP/1.1\r\nHost: {h}\r\nContent-Length: 3\r\n\r\nabc", 405),
            ("PUT", f"PUT {t}/{book_id}/1.m4a HTTP/1.1\r\nHost: {h}\r\nContent-Length: 0\r\n\r\n", 405),
            ("DELETE", f"DELETE {t}/{book_id}/1.m4a HTTP/1.1\r\nHost: {h}\r\n\r\n", 405),
            ("OPTIONS (no CORS)", f"OPTIONS {t}/ HTTP/1.1\r\nHost: {h}\r\nOrigin: http://evil\r\n\r\n", 405),
            ("TRACE", f"TRACE {t}/ HTTP/1.1\r\nHost: {h}\r\n\r\n", 405),
            ("PATCH", f"PATCH {t}/ HTTP/1.1\r\nHost: {h}\r\n\r\n", 405),
            ("CONNECT", f"CONNECT {h} HTTP/1.1\r\nHost: {h}\r\n\r\n", 405),
            ("a head over 8 KiB", f"GET {t}/ HTTP/1.1\r\nHost: {h}\r\nX: {'a' * 9000}\r\n\r\n", 431),
            ("a line over 8 KiB", f"GET {t}/{'a' * 9000} HTTP/1.1\r\nHost: {h}\r\n\r\n", 431),
            ("a 20-digit range end", f"GET {t}/{book_id}/1.m4a HTTP/1.1\r\nHost: {h}\r\n"
                                     f"Range: bytes=0-99999999999999999999\r\n\r\n", 416),
            ("a 20-digit range start", f"GET {t}/{book_id}/1.m4a HTTP/1.1\r\nHost: {h}\r\n"
                                       f"Range: bytes=99999999999999999999-\r\n\r\n", 416),
            ("a 20-digit suffix", f"GET {t}/{book_id}/1.m4a HTTP/1.1\r\nHost: {h}\r\n"
                                  f"Range: bytes=-99999999999999999999\r\n\r\n", 416),
            ("HTTP/2 preface", b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400),
            ("garbage", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400),
        ]
        for what, data, want in rows:
            if isinstance(data, str):
                data = data.encode()
            answer = raw(port, data)
            got = status_of(answer)
            if got != want:
                fail("hostile", what, f"status {got}, want {want}: {answer[:120]!r}")
            if b"Access-Control" in answer.partition(b"\r\n\r\n")[0]:
                fail("hostile", what, "a CORS header")
            # What a canary holds never comes back.
            for canary in (b"the growing book", b"half", b"#EXTM3U", token.encode()[:16] + b"\n"):
                if canary in answer.partition(b"\r\n\r\n")[2]:
                    fail("hostile", what, f"served {canary!r}")
        # 64 slow clients, each sending its head a byte at a time, hold their
        # slots; a good request is answered at once all the same.
        slow = []
        for _ in range(64):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(b"GET ")
            slow.append(s)
        started = time.monotonic()
        for i in range(3):
            for s in slow:
                try:
                    s.sendall(b"/")
                except OSError:
                    pass
            answer = raw(port, ok)
            took = time.monotonic() - started
            if status_of(answer) != 200 or took > 2.0:
                fail("hostile", f"64 slow clients, good request {i + 1}",
                     f"status {status_of(answer)} after {took:.2f} s")
            time.sleep(0.3)
            started = time.monotonic()
        for s in slow:
            s.close()
        rows.append(("64 slow clients", None, None))
        # More idle connections than the cap (256): the oldest make room, and a
        # good request is still answered at once.
        idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(300)]
        started = time.monotonic()
        answer = raw(port, ok)
        took = time.monotonic() - started
        if status_of(answer) != 200 or took > 2.0:
            fail("hostile", "300 idle connections", f"status {status_of(answer)} after {took:.2f} s")
        for s in idle:
            s.close()
        rows.append(("300 idle connections", None, None))
        print(f"hostile: {len(rows)} rows", flush=True)
    finally:
        log = server.stop()
    if book.token() in log:
        fail("hostile", "the log", "holds the token")


def guid_set(port, url_path, host=None):
    import feedparser
    _, _, body = get(port, url_path, host=host)
    return {e.id for e in feedparser.parse(body).entries}


def table_guids(root):
    book = Book(root, 12)
    port = free_port()
    server = Server(book, port)
    path = "/" + "/".join(book.feed_url().split("/")[3:])
    first = guid_set(port, path)
    by_name = guid_set(port, path, host=f"localhost:{port}")
    server.stop()
    rows = [("by localhost", by_name)]
    server = Server(book, port)
    rows.append(("after a restart", guid_set(port, path)))
    server.stop()
    port2 = free_port()
    server = Server(book, port2)
    rows.append(("on another port", guid_set(port2, path)))
    if book.cli("--feed-new-token").returncode != 0:
        fail("guids", "--feed-new-token", "failed")
    new_path = "/" + "/".join(book.feed_url().split("/")[3:])
    status, _, _ = get(port2, path)
    if status != 404:
        fail("guids", "the old token", f"still answered {status}")
    rows.append(("after a new token (same server)", guid_set(port2, new_path)))
    server.stop()
    if len(first) != 12:
        fail("guids", "first", f"{len(first)} guids")
    for what, got in rows:
        if got != first:
            fail("guids", what, f"{sorted(got)[:3]} ... differ")
    print(f"guids: {len(rows)} rows", flush=True)


def table_activation(root):
    book = Book(root, 2)
    port = free_port()
    if book.cli("--feed-listen", f"127.0.0.1:{port}").returncode != 0:
        fail("activation", "--feed-listen", "failed")
    # The socket is systemd's: kestrin-cli gets it as fd 3 on the first
    # connection; the test variant's idle time is short.
    process = subprocess.Popen(["systemd-socket-activate", "-l", f"127.0.0.1:{port}",
                                "-E", f"KESTRIN_TEST_SETTINGS_FOLDER={book.config}",
                                "-E", "KESTRIN_TEST_SERVE_IDLE_MS=1500", CLI, "--serve"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        time.sleep(0.5)
        path = "/" + "/".join(book.feed_url().split("/")[3:])
        status, _, body = get(port, path)
        if status != 200 or b"<rss" not in body:
            fail("activation", "the first request", f"status {status}")
        status, _, _ = get(port, path)
        if status != 200:
            fail("activation", "a second request", f"status {status}")
        try:
            process.wait(timeout=8)
        except subprocess.TimeoutExpired:
            fail("activation", "idle", "still running 8 s after the last request")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    # A socket on a public or wildcard address (a unit edited by hand) is
    # refused: nothing is served, and the program ends with status 1.
    wild = free_port()
    process = subprocess.Popen(["systemd-socket-activate", "-l", f"0.0.0.0:{wild}",
                                "-E", f"KESTRIN_TEST_SETTINGS_FOLDER={book.config}", CLI, "--serve"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        time.sleep(0.5)
        answer = raw(wild, b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", timeout=3)
        code = process.wait(timeout=5)
        if code != 1 or answer:
            fail("activation", "a wildcard socket", f"status {code}, answer {answer[:60]!r}")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    print("activation: 2 rows", flush=True)


def table_gpo(root):
    """A book followed from the demo site, as a listener follows one; the site
    then lists one more episode and kestrin-cli --update fetches it."""
    site_port = free_port()
    count_file = os.path.join(root, "episodes")
    with open(count_file, "w") as f:
        f.write("4\n")
    site = subprocess.Popen([DEMO_SITE, "--port", str(site_port), "--episodes-file", count_file],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    config = os.path.join(root, "config")
    books = os.path.join(root, "books")
    env = dict(os.environ, KESTRIN_TEST_SETTINGS_FOLDER=config,
               KESTRIN_TEST_EPISODE_PREFIX=f"http://127.0.0.1:{site_port}/book/",
               KESTRIN_TEST_FIXED_DELAY_MS="0", KESTRIN_TEST_UNIT_FOLDER=os.path.join(root, "units"))
    home = os.path.join(root, "gpodder")
    downloads = os.path.join(root, "gpodder-downloads")
    gpo_env = dict(os.environ, GPODDER_HOME=home, GPODDER_DOWNLOAD_DIR=downloads)

    def cli(*args):
        return subprocess.run([CLI, *args], env=env, capture_output=True, text=True, timeout=120)

    def gpo(*args):
        r = subprocess.run(["gpo", *args], env=gpo_env, capture_output=True, text=True, timeout=120)
        return r.returncode, r.stdout + r.stderr

    def downloaded():
        found = {}
        for folder, _, names in os.walk(downloads):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    found[name] = f.read()
        return found

    server = None
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", site_port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        r = cli("--follow", "--pause", "0", "--output", books,
                f"http://127.0.0.1:{site_port}/book/975.html")
        if r.returncode != 0:
            fail("gpo", "--follow", r.stdout[-200:] + r.stderr[-200:])
            return
        port = free_port()
        if cli("--feed-listen", f"127.0.0.1:{port}").returncode != 0:
            fail("gpo", "--feed-listen", "failed")
        server_log = tempfile.TemporaryFile()
        server = subprocess.Popen([CLI, "--serve"], env=env, stdout=server_log, stderr=server_log)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        import json
        url = json.loads(cli("--feeds", "--json").stdout)[0]["feed"]
        folder = next(os.path.join(books, d) for d in os.listdir(books))
        code, out = gpo("subscribe", url)
        if code != 0:
            fail("gpo", "subscribe", out[-300:])
        gpo("update")
        code, out = gpo("download")
        first = downloaded()
        episodes = {n: open(os.path.join(folder, f"{n}.m4a"), "rb").read() for n in range(1, 5)}
        if not first:
            fail("gpo", "download", "nothing downloaded: " + out[-300:])
        for name, data in first.items():
            if data not in episodes.values():
                fail("gpo", f"download {name}", "not byte-identical to an episode")
        # The site lists a fifth episode; the check fetches it.
        with open(count_file, "w") as f:
            f.write("5\n")
        r = cli("--update")
        if r.returncode != 0 or not os.path.exists(os.path.join(folder, "5.m4a")):
            fail("gpo", "--update", r.stdout[-200:] + r.stderr[-200:])
        gpo("update")
        gpo("download")
        second = downloaded()
        new = set(second) - set(first)
        if len(new) != 1:
            fail("gpo", "after one new episode", f"{len(new)} new files: {sorted(new)}")
        elif second[new.pop()] != open(os.path.join(folder, "5.m4a"), "rb").read():
            fail("gpo", "the new episode", "not byte-identical")
        print(f"gpo: first download {len(first)} files, after --update {len(second) - len(first)}",
              flush=True)
    finally:
        if server is not None:
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=10)
        site.terminate()
        site.wait()


TABLES = [("judges", table_judges), ("lighttpd", table_lighttpd), ("hostile", table_hostile),
          ("guids", table_guids), ("activation", table_activation), ("gpo", table_gpo)]

for name, run in TABLES:
    if ONLY and name not in ONLY:
        continue
    with tempfile.TemporaryDirectory(prefix="kestrin-feed-") as root:
        try:
            run(root)
        except Exception as e:  # a table that breaks is a failure, and the others still run
            import traceback
            traceback.print_exc()
            fail(name, "the table", repr(e))

print(f"{len(failures)} failed", flush=True)
sys.exit(1 if failures else 0)
