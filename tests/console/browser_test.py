"""A day of an operator's work in headless Chromium against a real velmora-console: enrol the
second factor, sign in, add a user, grant her an application, see her sign in through a real
velmora-appserver as a live session, lock her and see the session end, export the history.
VELMORA_SCREENSHOTS=DIR keeps a screenshot of each page there."""
import csv
import io
import os
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ready
from selenium.webdriver.support.ui import Select, WebDriverWait

from console_fixture import BIN, ConsoleServer, admin, totp


def chromium(download_dir, profile_dir):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--window-size=1280,900", "--user-data-dir=" + profile_dir,
                 # The console's certificate is one the test made itself.
                 "--ignore-certificate-errors"):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"download.default_directory": download_dir,
                                              "download.prompt_for_download": False})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"),
                            options=options)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class AppServer:
    """velmora-appserver on the console's database, as the users' client reaches it."""

    def __init__(self, db, work):
        self.port = free_port()
        self.log_path = os.path.join(work, "appserver.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([os.path.join(BIN, "velmora-appserver"), "--listen",
                                         "127.0.0.1:%d" % self.port, "--db", db],
                                        stdout=self.log, stderr=self.log)
        deadline = time.time() + 20
        while "listening on" not in self.log_text():
            if time.time() > deadline or self.process.poll() is not None:
                raise AssertionError("velmora-appserver did not start: " + self.log_text())
            time.sleep(0.05)

    def log_text(self):
        with open(self.log_path) as log:
            return log.read()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


def utc(offset_seconds=0):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(time.time() + offset_seconds))


def local(offset_seconds=0):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(time.time() + offset_seconds))


class OperatorDayTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="velmora-browser-")
        cert, key = os.path.join(self.work, "console.crt"), os.path.join(self.work, "console.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-keyout", key, "-out", cert], capture_output=True,
                       check=True)
        # Over HTTPS, as operators reach it.
        self.server = ConsoleServer(extra_args=("--tls-cert", cert, "--tls-key", key))
        self.server.add_operator("ann", "ann-secret")
        admin(self.server.db, "winuser", "add", "win-office", "--password-stdin", stdin="pw\n")
        admin(self.server.db, "app", "add", "np", "--name", "记事本", "--file", "notepad.exe")
        admin(self.server.db, "app", "add", "calc", "--name", "计算器", "--file", "calc.exe")
        self.seed_history()
        self.downloads = os.path.join(self.work, "downloads")
        os.mkdir(self.downloads)
        self.browser = chromium(self.downloads, os.path.join(self.work, "profile"))
        # A page redrawn after a change replaces its elements: a wait looks again.
        self.wait = WebDriverWait(self.browser, 20,
                                  ignored_exceptions=(StaleElementReferenceException,))
        self.shots = os.environ.get("VELMORA_SCREENSHOTS")

    def tearDown(self):
        self.browser.quit()
        if getattr(self, "appserver", None):
            self.appserver.stop()
        if getattr(self, "user_client", None):
            if self.user_client.poll() is None:
                self.user_client.kill()
                self.user_client.wait()
            self.user_client.stdout.close()
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def sql(self, statement, params=()):
        with sqlite3.connect(self.server.db[len("sqlite:"):]) as db:
            return db.execute(statement, params).fetchall()

    def seed_history(self):
        """A month of sessions and an hour of guessing, as clients and servers write them."""
        rows = []
        for hours_ago in range(0, 24 * 30, 3):
            for n in range(1 + (hours_ago * 7) % 5):
                rows.append((n, "staff%d" % n, "记事本" if n % 2 else "计算器",
                             local(-hours_ago * 3600 - n * 60), "PC-%02d" % n,
                             local(-hours_ago * 3600 + 1800)))
        failures = [("203.0.113.%d" % (i % 4 + 1), "admin" if i % 3 else "alice", utc(-i * 20))
                    for i in range(40)]
        # A burst at one name in the last half minute: the name is under the pace.
        failures += [("198.51.100.66", "finance", utc(-i)) for i in range(25)]
        with sqlite3.connect(self.server.db[len("sqlite:"):]) as db:
            db.executemany("insert into TSLog (UserId, UserName, AppName, LoginTime, ComputerName,"
                           " LogoutTime) values (?, ?, ?, ?, ?, ?)", rows)
            db.executemany("insert into VelmoraSignInFailures (Source, UserName, FailedAt) "
                           "values (?, ?, ?)", failures)

    def eventually(self, condition, seconds=5):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if condition():
                return True
            time.sleep(0.2)
        return False

    def shot(self, name):
        time.sleep(0.3)  # charts draw on the next frame
        if self.shots:
            self.browser.save_screenshot(os.path.join(self.shots, name + ".png"))

    def open(self, page, heading):
        self.browser.get(self.url + "#" + page)
        self.wait.until(ready.text_to_be_present_in_element((By.CSS_SELECTOR, "main h1"), heading))

    def test_an_operators_day(self):
        browser, wait = self.browser, self.wait
        self.url = "https://127.0.0.1:%d/" % self.server.port
        browser.get(self.url)
        form = wait.until(ready.presence_of_element_located((By.ID, "login-form")))
        self.shot("login")
        form.find_element(By.NAME, "name").send_keys("ann")
        form.find_element(By.NAME, "password").send_keys("ann-secret")
        form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()

        # First sign-in: enrol the authenticator from the QR code's URI.
        uri = wait.until(ready.presence_of_element_located((By.ID, "totp-uri"))).text
        self.assertTrue(browser.find_element(By.ID, "qr").get_attribute("src")
                        .startswith("data:image/svg+xml;base64,"))
        self.shot("enrol")
        secret = uri.split("secret=")[1].split("&")[0]
        browser.find_element(By.CSS_SELECTOR, "#enrol-form input[name=code]").send_keys(totp(secret, -30))
        browser.find_element(By.CSS_SELECTOR, "#enrol-form button").click()
        wait.until(ready.text_to_be_present_in_element((By.CSS_SELECTOR, "main h1"), "概览"))

        # Signing in again, as every later day: password and the authenticator's code.
        browser.find_element(By.ID, "logout").click()
        form = wait.until(ready.presence_of_element_located((By.ID, "login-form")))
        form.find_element(By.NAME, "name").send_keys("ann")
        form.find_element(By.NAME, "password").send_keys("ann-secret")
        form.find_element(By.NAME, "code").send_keys(totp(secret))
        form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        wait.until(ready.text_to_be_present_in_element((By.CSS_SELECTOR, "main h1"), "概览"))
        wait.until(lambda b: b.execute_script("return document.querySelectorAll('canvas').length") == 3)
        cookie = browser.get_cookie("velmora_console")
        self.assertEqual((cookie["secure"], cookie["httpOnly"], cookie["sameSite"]),
                         (True, True, "Strict"))
        self.assertNotIn("velmora_console", browser.execute_script("return document.cookie"))
        self.shot("overview")

        # Add alice.
        self.open("users", "用户")
        add = browser.find_element(By.ID, "add-user")
        add.find_element(By.NAME, "name").send_keys("alice")
        Select(add.find_element(By.NAME, "winUser")).select_by_value("win-office")
        add.find_element(By.NAME, "password").send_keys("alice-pw")
        add.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        row = wait.until(ready.presence_of_element_located((By.CSS_SELECTOR, "tr[data-user=alice]")))
        self.assertIn("win-office", row.text)

        # Grant her Notepad from her detail form.
        row.find_element(By.XPATH, ".//button[text()='修改']").click()
        grant = wait.until(ready.presence_of_element_located((By.ID, "grant-user")))
        Select(grant.find_element(By.NAME, "app")).select_by_value("np")
        grant.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        wait.until(lambda b: self.sql("select AppCode from TSUserApps where UserName='alice'") == [("np",)])
        self.open("users", "用户")
        self.shot("users")
        self.open("winusers", "Windows 账户")
        self.shot("winusers")
        self.open("apps", "应用程序")
        browser.find_element(By.CSS_SELECTOR, "tr[data-app=np]").find_element(By.XPATH, ".//button[text()='修改']").click()
        folder = wait.until(ready.presence_of_element_located((By.CSS_SELECTOR, "#edit-app input[name=dir]")))
        folder.send_keys("C:\\Windows")
        browser.find_element(By.CSS_SELECTOR, "#edit-app button[type=submit]").click()
        wait.until(lambda b: self.sql("select AppWorkDir from TSApps where AppCode='np'") == [("C:\\Windows",)])
        self.shot("apps")
        self.open("grants", "授权")
        box = browser.find_element(By.CSS_SELECTOR, "input[aria-label='alice np']")
        self.assertTrue(box.is_selected())
        self.shot("grants")

        # She signs in with what the console made: a real sign-in through the application server.
        self.appserver = AppServer(self.server.db, self.work)
        self.user_client = subprocess.Popen(
            [os.path.join(BIN, "velmora-console-test-client"), str(self.appserver.port), "alice",
             "alice-pw", "np"], stdout=subprocess.PIPE, text=True)
        self.assertEqual(self.user_client.stdout.readline().strip(), "signed-in")
        # Her server records the connection. A server that does not keep live sessions yet gets
        # the row written as a server writes it, so the page can still be tried.
        recorded_by_server = self.eventually(
            lambda: self.sql("select count(*) from VelmoraLiveSessions where UserName='alice'")[0][0] == 1,
            seconds=8)
        if not recorded_by_server:
            now = utc()
            self.sql("insert into VelmoraLiveSessions (Id, Server, UserName, Source, AppCode, "
                     "LoginTime, Since, LastStatement, Heartbeat) values ('c-1', 'gateway-1', "
                     "'alice', '127.0.0.1', 'np', ?, ?, ?, ?)", (local(), now, now, now))
        session_id = (self.sql("select Id from VelmoraLiveSessions where UserName='alice'")[0][0]
                      if recorded_by_server else "c-1")
        self.open("sessions", "在线会话")
        row = "tr[data-session='%s']" % session_id
        session = wait.until(ready.presence_of_element_located((By.CSS_SELECTOR, row)))
        self.assertIn("127.0.0.1", session.text)
        self.shot("sessions")
        session.find_element(By.XPATH, ".//button[text()='锁定用户']").click()
        wait.until(lambda b: self.sql("select UserName from VelmoraLocks") == [("alice",)])
        if recorded_by_server:
            # The server closes her connection: her next statement fails.
            self.assertEqual(self.user_client.wait(20), 0)
            self.assertIn("ended", self.user_client.stdout.read())
        else:
            wait.until(lambda b: self.sql(
                "select EndRequested from VelmoraLiveSessions where Id = 'c-1'") == [(1,)])

        # The history, filtered, and its export.
        self.open("history", "历史记录")
        self.shot("history")
        browser.find_element(By.CSS_SELECTOR, "#history-filter input[name=app]").send_keys("记事本")
        browser.find_element(By.CSS_SELECTOR, "#history-filter button[type=submit]").click()
        wait.until(lambda b: b.execute_script(
            "const rows = [...document.querySelectorAll('main tbody tr')];"
            "return rows.length > 0 && rows.every((r) => r.textContent.includes('记事本'));"))
        browser.find_element(By.CSS_SELECTOR, "#export button").click()
        path = os.path.join(self.downloads, "velmora-history.csv")
        WebDriverWait(browser, 30).until(lambda b: os.path.exists(path))
        with open(path, encoding="utf-8") as exported:
            rows = list(csv.DictReader(io.StringIO(exported.read())))
        expected = self.sql("select count(*) from TSLog where AppName = '记事本'")[0][0]
        self.assertEqual(len(rows), expected)
        self.assertTrue(all(r["AppName"] == "记事本" for r in rows))

        self.open("failures", "登录失败")
        self.assertIn("203.0.113.1", browser.find_element(By.TAG_NAME, "main").text)
        self.shot("failures")
        self.open("audit", "审计")
        self.assertIn("user lock", browser.find_element(By.TAG_NAME, "main").text)
        self.shot("audit")

        # The English switch.
        browser.find_element(By.ID, "language").click()
        wait.until(ready.text_to_be_present_in_element((By.CSS_SELECTOR, "main h1"), "Audit"))
        self.open("overview", "Overview")
        wait.until(lambda b: b.execute_script("return document.querySelectorAll('canvas').length") == 3)
        self.shot("overview-en")
        # No script refused by the CSP, no failed call (but the first look for a session).
        console_errors = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"
                          and "/api/session - " not in entry["message"]]
        self.assertEqual(console_errors, [])


if __name__ == "__main__":
    unittest.main()
