#!/usr/bin/env python3
"""The BT download page in headless Chromium against a real aria2c.

Everything runs on loopback: a small HTTP server hands out two files (one
slowly, so it stays running), aria2c listens with its JSON-RPC interface on
127.0.0.1, and Chromium is driven over its DevTools protocol on a pipe.
Checks: a link added on the page is downloaded with its progress shown and
completes with the right bytes; another is paused, shows as paused, is
resumed and removed; a torrent file chosen on the page is added and listed
under its name; with aria2c stopped the page says that the service does not answer.

    aria2_page_test.py PAGE_DIR [--shot PNG]   (exit 0 on success)
"""
import base64
import hashlib
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

DEADLINE = time.monotonic() + 90


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, seconds=20):
    end = min(time.monotonic() + seconds, DEADLINE)
    last = None
    while time.monotonic() < end:
        last = check()
        if last:
            return last
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}; last: {last!r}")


class Files(http.server.BaseHTTPRequestHandler):
    quick = os.urandom(3 * 1024 * 1024)
    slow_size = 16 * 1024 * 1024

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/quick.bin":
            body = self.quick
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            # In pieces, so the page has a running download to show.
            for at in range(0, len(body), 256 * 1024):
                self.wfile.write(body[at:at + 256 * 1024])
                self.wfile.flush()
                time.sleep(0.05)
        elif self.path == "/slow.bin":
            # Ranges answered, as a resumed download asks for the rest.
            start = 0
            rng = self.headers.get("Range", "")
            if rng.startswith("bytes=") and rng[6:].split("-")[0].isdigit():
                start = min(int(rng[6:].split("-")[0]), self.slow_size)
            if start:
                self.send_response(206)
                self.send_header("Content-Range", f"bytes {start}-{self.slow_size - 1}/{self.slow_size}")
            else:
                self.send_response(200)
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Content-Length", str(self.slow_size - start))
            self.end_headers()
            try:
                for _ in range((self.slow_size - start) // 4096):
                    self.wfile.write(b"\0" * 4096)
                    time.sleep(0.05)
            except (BrokenPipeError, ConnectionResetError):
                pass
        else:
            self.send_error(404)


class Browser:
    """Chromium with --remote-debugging-pipe: commands on fd 3, answers on fd 4."""

    def __init__(self, profile):
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()
        args = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
                "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                # Nothing but the page's own requests: no updates, pings or reports.
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-pings", "--disable-domain-reliability", "--disable-breakpad",
                "--user-data-dir=" + profile, "--window-size=1000,760", "--lang=en-US", "about:blank"]

        def fds():
            os.dup2(to_child_r, 3)
            os.dup2(from_child_w, 4)

        self.proc = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=fds, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(to_child_r)
        os.close(from_child_w)
        self.buf = b""
        self.next_id = 0
        self.session = None

    def send(self, method, params=None, session=True):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            msg["sessionId"] = self.session
        os.write(self.to_child, json.dumps(msg).encode() + b"\0")
        while True:
            while b"\0" not in self.buf:
                if time.monotonic() > DEADLINE:
                    raise AssertionError("browser did not answer " + method)
                chunk = os.read(self.from_child, 65536)
                if not chunk:
                    raise AssertionError("browser closed the pipe")
                self.buf += chunk
            raw, self.buf = self.buf.split(b"\0", 1)
            answer = json.loads(raw)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise AssertionError(f"{method}: {answer['error']}")
                return answer.get("result", {})

    def open(self, url):
        targets = self.send("Target.getTargets", session=False)["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.send("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True},
                                 session=False)["sessionId"]
        self.send("Page.enable")
        self.send("Page.navigate", {"url": url})

    def eval(self, expr):
        r = self.send("Runtime.evaluate", {"expression": expr, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in r:
            raise AssertionError(f"page script failed: {r['exceptionDetails']}")
        return r["result"].get("value")

    def shot(self, path):
        data = self.send("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        self.proc.kill()
        self.proc.wait(10)


ROWS = """JSON.stringify(Array.from(document.querySelectorAll('li.item')).map(li => ({
  gid: li.dataset.gid, status: li.dataset.status, percent: +li.dataset.percent,
  list: li.parentElement.id, name: li.querySelector('.name').textContent,
  meta: li.querySelector('.meta').textContent})))"""


def rows(browser):
    return json.loads(browser.eval(ROWS) or "[]")


def bencode(v):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, str):
        v = v.encode()
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    if isinstance(v, dict):
        return b"d" + b"".join(bencode(k) + bencode(v[k]) for k in sorted(v)) + b"e"
    raise TypeError(v)


def torrent_file(path, name, data):
    """A single-file torrent without trackers: it is only added and listed."""
    piece = 16384
    pieces = b"".join(hashlib.sha1(data[i:i + piece]).digest() for i in range(0, len(data), piece))
    with open(path, "wb") as f:
        f.write(bencode({"info": {"name": name, "piece length": piece, "pieces": pieces, "length": len(data)}}))


def add_torrent(browser, path):
    doc = browser.send("DOM.getDocument")["root"]["nodeId"]
    node = browser.send("DOM.querySelector", {"nodeId": doc, "selector": "#torrent"})["nodeId"]
    browser.send("DOM.setFileInputFiles", {"nodeId": node, "files": [path]})
    browser.eval("document.getElementById('add-torrent').requestSubmit(); true")


def add_link(browser, url):
    browser.eval(f"document.getElementById('link').value = {json.dumps(url)};"
                 "document.getElementById('add-link').requestSubmit(); true")


def main():
    page_src = sys.argv[1]
    shot = sys.argv[sys.argv.index("--shot") + 1] if "--shot" in sys.argv else None
    work = tempfile.mkdtemp(prefix="aria2-page-")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Files)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    files = f"http://127.0.0.1:{server.server_address[1]}"
    rpc_port = free_port()
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    aria = subprocess.Popen(["aria2c", "--enable-rpc", "--rpc-listen-all=false", f"--rpc-listen-port={rpc_port}",
                             "--rpc-allow-origin-all=true", "--no-conf", "--quiet", f"--dir={downloads}",
                             "--allow-overwrite=true", "--auto-file-renaming=false", "--file-allocation=none",
                             "--max-connection-per-server=1", "--split=1",
                             # Torrents stay on loopback: no DHT, no local peer discovery, no exchange.
                             "--interface=127.0.0.1", "--enable-dht=false", "--enable-dht6=false",
                             "--bt-enable-lpd=false", "--enable-peer-exchange=false"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    browser = None
    try:
        wait_for("aria2c to listen", lambda: socket.socket().connect_ex(("127.0.0.1", rpc_port)) == 0)
        page = os.path.join(work, "page")
        shutil.copytree(page_src, page)
        with open(os.path.join(page, "config.js"), "w") as f:
            f.write(f'var tq_aria_ip = "127.0.0.1";\nvar tq_aria_port =  {rpc_port};')
        browser = Browser(os.path.join(work, "profile"))
        browser.open("file://" + os.path.join(page, "index.html"))
        wait_for("the page to reach the service",
                 lambda: browser.eval("document.body && document.body.dataset.state") == "ok")

        # The one that completes: seen in a list, then complete with its bytes.
        add_link(browser, files + "/quick.bin")
        wait_for("the quick download's row", lambda: any(r["name"] == "quick.bin" for r in rows(browser)))
        done = wait_for("the quick download to complete", lambda: next(
            (r for r in rows(browser) if r["name"] == "quick.bin" and r["status"] == "complete"), None))
        assert done["percent"] == 100 and done["list"] == "list-stopped", done
        assert "3.00 MB / 3.00 MB" in done["meta"], done
        with open(os.path.join(downloads, "quick.bin"), "rb") as f:
            assert hashlib.sha256(f.read()).digest() == hashlib.sha256(Files.quick).digest()

        # The one that is paused and removed.
        add_link(browser, files + "/slow.bin")
        slow = wait_for("the slow download to run", lambda: next(
            (r for r in rows(browser) if r["name"] == "slow.bin" and r["status"] == "active"
             and r["percent"] < 100 and "/s" in r["meta"] and " 0 B /" not in r["meta"]), None))
        assert slow["list"] == "list-active", slow
        if shot:
            browser.shot(shot)
        browser.eval(f"document.querySelector('li[data-gid=\"{slow['gid']}\"] button[data-action=pause]').click(); 1")
        wait_for("the slow download to show as paused", lambda: any(
            r["gid"] == slow["gid"] and r["status"] == "paused" and "Paused" in r["meta"] for r in rows(browser)))
        browser.eval(f"document.querySelector('li[data-gid=\"{slow['gid']}\"] button[data-action=resume]').click(); 1")
        wait_for("the slow download to run again", lambda: any(
            r["gid"] == slow["gid"] and r["status"] == "active" for r in rows(browser)))
        browser.eval(f"document.querySelector('li[data-gid=\"{slow['gid']}\"] button[data-action=remove]').click(); 1")
        wait_for("the slow download to leave the running lists", lambda: all(
            r["gid"] != slow["gid"] or r["status"] == "removed" for r in rows(browser)))

        # A torrent file: added and listed under the name it carries.
        torrent = os.path.join(work, "box-demo.torrent")
        torrent_file(torrent, "box-demo-archive.bin", os.urandom(40000))
        add_torrent(browser, torrent)
        listed = wait_for("the torrent's row", lambda: next(
            (r for r in rows(browser) if r["name"] == "box-demo-archive.bin"), None))
        assert listed["list"] in ("list-active", "list-waiting"), listed

        # The service gone: the page says so.
        aria.kill()
        aria.wait(10)
        wait_for("the no-answer state", lambda: browser.eval(
            "document.body.dataset.state === 'noanswer' && !document.getElementById('noanswer').hidden && "
            "document.getElementById('noanswer').textContent"))
        text = browser.eval("document.getElementById('noanswer').innerText")
        assert "does not answer" in text and f"127.0.0.1:{rpc_port}" in text, text
        print("aria2 page: link, progress, complete, pause, resume, remove, torrent and no-answer all seen")
        return 0
    finally:
        if browser:
            browser.close()
        if aria.poll() is None:
            aria.kill()
            aria.wait(10)
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
