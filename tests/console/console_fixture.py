"""A velmora-console on a throw-away SQLite database, and a small HTTP client for its API."""
import http.client
import json
import os
import re
import shutil
import subprocess
import tempfile
import time

BIN = os.environ.get("VELMORA_BIN", os.path.join(os.path.dirname(__file__), "../../build/bin"))
WEB_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../console/web")


def admin(db, *args, stdin=None, check=True):
    result = subprocess.run([os.path.join(BIN, "velmora-admin"), *args, "--db", db],
                            input=stdin, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"velmora-admin {args}: {result.stderr}")
    return result


def totp(secret, offset_seconds=0):
    """The code of the secret at now + offset, as an authenticator app shows it."""
    when = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(time.time() + offset_seconds))
    return subprocess.run(["oathtool", "--totp", "-b", "-N", when, secret],
                          capture_output=True, text=True, check=True).stdout.strip()


class ConsoleServer:
    def __init__(self, db_url=None, extra_args=()):
        self.dir = tempfile.mkdtemp(prefix="velmora-console-test-")
        self.db = db_url or "sqlite:" + os.path.join(self.dir, "velmora.db")
        admin(self.db, "init")
        self.log_path = os.path.join(self.dir, "console.log")
        self.log = open(self.log_path, "w+")
        self.process = subprocess.Popen(
            [os.path.join(BIN, "velmora-console"), "--listen", "127.0.0.1:0", "--db", self.db,
             "--web-root", WEB_ROOT, *extra_args],
            stderr=self.log, stdout=self.log)
        self.port = self._wait_for_port()

    def _wait_for_port(self):
        deadline = time.time() + 20
        while time.time() < deadline:
            with open(self.log_path) as log:
                found = re.search(r"console listening on https?://[0-9.]+:(\d+)", log.read())
            if found:
                return int(found.group(1))
            if self.process.poll() is not None:
                raise AssertionError("velmora-console ended: " + open(self.log_path).read())
            time.sleep(0.05)
        raise AssertionError("velmora-console did not start")

    def log_text(self):
        with open(self.log_path) as log:
            return log.read()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def add_operator(self, name, password):
        admin(self.db, "operator", "add", name, "--password-stdin", stdin=password + "\n")


class Client:
    """One browser: keeps the session cookie and the CSRF token."""

    def __init__(self, port):
        self.port = port
        self.cookie = None
        self.csrf = None

    def request(self, method, path, body=None, headers=None, raw=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        sent = dict(headers or {})
        if self.cookie:
            sent.setdefault("Cookie", "velmora_console=" + self.cookie)
        data = raw
        if body is not None:
            data = json.dumps(body)
            sent.setdefault("Content-Type", "application/json")
            if self.csrf:
                sent.setdefault("X-CSRF-Token", self.csrf)
        connection.request(method, path, body=data, headers=sent)
        response = connection.getresponse()
        payload = response.read()
        connection.close()
        for name, value in response.getheaders():
            if name.lower() == "set-cookie":
                self.set_cookie = value
                token = value.split(";", 1)[0].split("=", 1)[1]
                self.cookie = token or None
        try:
            parsed = json.loads(payload) if payload else None
        except ValueError:
            parsed = payload
        return response, parsed

    def post(self, path, body):
        return self.request("POST", path, body)

    def get(self, path):
        return self.request("GET", path)

    def sign_in(self, name, password, code=""):
        response, body = self.post("/api/login", {"name": name, "password": password, "code": code})
        if response.status == 200:
            self.csrf = body["csrf"]
        return response, body

    def enrol(self, name, password):
        """Signs in for the first time and enrols; returns the secret."""
        response, body = self.sign_in(name, password)
        assert response.status == 200 and body["stage"] == "enrol", body
        response, confirmed = self.post("/api/enrol", {"code": totp(body["secret"], -30)})
        assert response.status == 200, confirmed
        self.csrf = confirmed["csrf"]
        return body["secret"]
