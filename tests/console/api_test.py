"""The console's API against a real velmora-console: sign-in with its second factor, the cookie
and CSRF rules, pacing, and each change with its refusals and audit rows."""
import json
import sqlite3
import time
import unittest

from console_fixture import Client, ConsoleServer, admin, totp


class ConsoleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ConsoleServer()
        cls.server.add_operator("ann", "ann-secret")
        cls.client = Client(cls.server.port)
        cls.secret = cls.client.enrol("ann", "ann-secret")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def sql(self, statement, params=()):
        with sqlite3.connect(self.server.db[len("sqlite:"):]) as db:
            return db.execute(statement, params).fetchall()

    def change(self, path, body, status=200):
        response, answer = self.client.post(path, body)
        self.assertEqual(response.status, status, answer)
        return answer


class SignInTest(ConsoleTest):
    def test_cookie_is_http_only_strict_and_expiring(self):
        cookie = self.client.set_cookie
        for attribute in ("HttpOnly", "SameSite=Strict", "Max-Age=43200", "Path=/"):
            self.assertIn(attribute, cookie)
        self.assertNotIn("Secure", cookie)  # plain HTTP on loopback

    def test_enrolment_gives_a_qr_code_and_only_enrolment_until_confirmed(self):
        self.server.add_operator("bo", "bo-secret")
        browser = Client(self.server.port)
        response, body = browser.sign_in("bo", "bo-secret")
        self.assertEqual(body["stage"], "enrol")
        self.assertTrue(body["qrSvg"].startswith("<svg"))
        self.assertIn("otpauth://totp/Velmora:bo?secret=" + body["secret"], body["uri"])
        self.assertEqual(browser.get("/api/users")[0].status, 401)
        self.assertEqual(browser.post("/api/enrol", {"code": "000000"})[0].status, 401)
        listed = admin(self.server.db, "operator", "list").stdout
        self.assertIn("bo\tpending", listed)
        enrolling_cookie = browser.cookie
        response, confirmed = browser.post("/api/enrol", {"code": totp(body["secret"])})
        self.assertEqual(response.status, 200, confirmed)
        self.assertNotEqual(browser.cookie, enrolling_cookie)  # a new session once enrolled
        browser.csrf = confirmed["csrf"]
        self.assertEqual(browser.get("/api/users")[0].status, 200)
        self.assertIn("bo\tenrolled", admin(self.server.db, "operator", "list").stdout)

    def test_sign_in_needs_password_and_a_fresh_code(self):
        self.server.add_operator("cy", "cy-secret")
        secret = Client(self.server.port).enrol("cy", "cy-secret")  # took the step before now
        code = totp(secret)
        cases = [("wrong password", "nope", code, 401),
                 ("no code", "cy-secret", "", 401),
                 ("wrong code", "cy-secret", "123456" if code != "123456" else "654321", 401),
                 ("right", "cy-secret", code, 200),
                 ("replayed code", "cy-secret", code, 401)]
        for what, password, given, status in cases:
            with self.subTest(what):
                response, body = Client(self.server.port).sign_in("cy", password, given)
                self.assertEqual(response.status, status, body)
                if status == 401:
                    self.assertEqual(body, {"error": "sign-in failed"})

    def test_unknown_operator_fails_like_a_wrong_password_and_is_logged(self):
        response, body = Client(self.server.port).sign_in("nobody", "x", "123456")
        self.assertEqual((response.status, body), (401, {"error": "sign-in failed"}))
        self.assertIn('operator sign-in failed from 127.0.0.1 for user "nobody"',
                      self.server.log_text())

    def test_failures_for_one_name_are_paced(self):
        self.server.add_operator("dee", "dee-secret")
        browser = Client(self.server.port)
        timings = []
        for _ in range(12):
            started = time.monotonic()
            browser.sign_in("dee", "wrong")
            timings.append(time.monotonic() - started)
        self.assertLess(max(timings[:9]), 0.9)
        self.assertGreater(timings[-1], 0.9)  # past the name's threshold, replies are held

    def test_shell_changes_to_an_operator_sign_its_sessions_out(self):
        for action, extra in (("passwd", ["--password-stdin"]), ("reset-totp", []),
                              ("remove", [])):
            with self.subTest(action):
                name = "eve-" + action
                self.server.add_operator(name, "eve-secret")
                browser = Client(self.server.port)
                browser.enrol(name, "eve-secret")
                self.assertEqual(browser.get("/api/users")[0].status, 200)
                admin(self.server.db, "operator", action, name, *extra, stdin="new-secret\n")
                self.assertEqual(browser.get("/api/users")[0].status, 401)


class RequestRulesTest(ConsoleTest):
    def test_changes_need_the_csrf_token_and_json(self):
        body = {"name": "w-csrf", "password": "pw"}
        cases = [("no token", {"X-CSRF-Token": ""}, 403),
                 ("wrong token", {"X-CSRF-Token": "0" * 64}, 403),
                 ("form post", {"Content-Type": "application/x-www-form-urlencoded"}, 415)]
        for what, headers, status in cases:
            with self.subTest(what):
                response, _ = self.client.request("POST", "/api/winusers/add", body, headers)
                self.assertEqual(response.status, status)
        self.assertEqual(self.sql("select count(*) from TSWinUsers"), [(0,)])
        self.change("/api/winusers/add", body)

    def test_no_cookie_no_data(self):
        for path in ("/api/users", "/api/history", "/api/overview", "/api/history.csv"):
            with self.subTest(path):
                self.assertEqual(Client(self.server.port).get(path)[0].status, 401)

    def test_security_headers_and_static_files(self):
        response, _ = Client(self.server.port).get("/")
        self.assertEqual(response.status, 200)
        csp = response.getheader("Content-Security-Policy")
        self.assertIn("script-src 'self'", csp)
        self.assertNotIn("unsafe-inline", csp)
        self.assertIn("frame-ancestors 'none'", csp)
        self.assertEqual(response.getheader("X-Frame-Options"), "DENY")
        self.assertEqual(response.getheader("X-Content-Type-Options"), "nosniff")
        chart, _ = Client(self.server.port).get("/chart.js/chart.min.js")
        self.assertEqual(chart.status, 200)
        for path in ("/static/../../etc/passwd", "/static/%2e%2e%2fetc%2fpasswd",
                     "/chart.js/../chart.js/chart.min.js", "/static/.hidden"):
            with self.subTest(path):
                self.assertEqual(Client(self.server.port).get(path)[0].status, 404)

    def test_oversized_body_is_refused(self):
        response, _ = self.client.request("POST", "/api/winusers/add",
                                          headers={"Content-Type": "application/json"},
                                          raw="x" * 100000)
        self.assertEqual(response.status, 413)


class ChangesTest(ConsoleTest):
    def last_audit(self):
        rows = json.loads(admin(self.server.db, "audit", "list", "--limit", "1",
                                "--format", "json").stdout)
        return rows[0]

    def test_accounts_catalogue_and_grants_with_audit(self):
        self.change("/api/winusers/add", {"name": "w1", "password": "win-pw"})
        self.change("/api/winusers/add", {"name": "w2", "password": "win-pw"})
        self.change("/api/users/add", {"name": "alice", "winUser": "w1", "password": "a-pw"})
        audit = self.last_audit()
        self.assertEqual((audit["Operator"], audit["Action"], audit["Target"], audit["Before"]),
                         ("ann", "user add", "alice", "null"))
        self.assertEqual(json.loads(audit["After"])["winUser"], "w1")

        self.change("/api/users/edit", {"name": "alice", "winUser": "w2", "password": "new"})
        audit = self.last_audit()
        self.assertEqual(json.loads(audit["Before"])["winUser"], "w1")
        self.assertEqual(json.loads(audit["After"])["password"], "(changed)")
        self.assertNotIn("new", audit["After"].replace("(changed)", ""))

        self.change("/api/apps/add", {"code": "np", "name": "Notepad", "file": "notepad.exe"})
        self.change("/api/apps/set", {"code": "np", "dir": "C:\\Temp"})
        self.change("/api/grants/add", {"user": "alice", "app": "np", "order": 2})
        self.assertEqual(self.sql("select UserName, AppCode, IsDefault from TSUserApps"),
                         [("alice", "np", 2)])
        _, matrix = self.client.get("/api/grants?q=ali")
        self.assertEqual(matrix["users"], [{"name": "alice", "grants": {"np": 2}}])
        self.assertEqual(matrix["apps"][0]["dir"], "C:\\Temp")

        refusals = [
            ("/api/users/add", {"name": "alice", "winUser": "w1", "password": "x"}, 409),
            ("/api/users/add", {"name": "bob", "winUser": "nope", "password": "x"}, 404),
            ("/api/users/add", {"name": "bob", "winUser": "w1", "password": ""}, 400),
            ("/api/users/add", {"name": "bob", "winUser": "w1"}, 400),
            ("/api/users/add", {"name": "", "winUser": "w1", "password": "x"}, 400),
            ("/api/winusers/remove", {"name": "w2"}, 409),
            ("/api/apps/remove", {"code": "np"}, 409),
            ("/api/apps/set", {"code": "np"}, 400),
            ("/api/grants/add", {"user": "alice", "app": "nope"}, 404),
            ("/api/grants/add", {"user": "alice", "app": "np", "order": "x"}, 400),
            ("/api/grants/revoke", {"user": "alice", "app": "other"}, 409),
            ("/api/users/unlock", {"name": "alice"}, 409),
            ("/api/users/remove", {"name": "nobody"}, 404),
        ]
        audit_rows = self.sql("select count(*) from VelmoraAudit")
        for path, body, status in refusals:
            with self.subTest(path=path, body=body):
                self.change(path, body, status)
        self.assertEqual(self.sql("select count(*) from VelmoraAudit"), audit_rows)
        self.assertEqual(self.sql("select count(*) from TSUsers"), [(1,)])

        removed = self.change("/api/apps/remove", {"code": "np", "cascade": True})
        self.assertEqual(removed["removedGrants"], ["alice"])
        self.assertEqual(self.sql("select count(*) from TSUserApps"), [(0,)])
        self.change("/api/users/remove", {"name": "alice"})
        self.change("/api/winusers/remove", {"name": "w2"})
        self.assertEqual(self.sql("select count(*) from TSUsers"), [(0,)])
        actions = [row["Action"] for row in json.loads(
            admin(self.server.db, "audit", "list", "--operator", "ann", "--format", "json").stdout)]
        self.assertEqual(actions[:5], ["winuser remove", "user remove", "app remove", "grant",
                                       "app set"])

    def test_lock_asks_the_servers_to_end_the_users_sessions(self):
        self.change("/api/winusers/add", {"name": "w-lock", "password": "x"})
        self.change("/api/users/add", {"name": "lee", "winUser": "w-lock", "password": "x"})
        now = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime())
        # One row as a signed-in connection's server writes it.
        self.sql("insert into VelmoraLiveSessions (Id, Server, UserName, Source, AppCode, "
                 "LoginTime, Since, LastStatement, Heartbeat) values "
                 "('s1', 'host-a', 'lee', '192.0.2.7', 'np', ?, ?, ?, ?)", (now, now, now, now))
        _, live = self.client.get("/api/sessions")
        self.assertEqual([(s["user"], s["source"], s["ending"]) for s in live["sessions"]],
                         [("lee", "192.0.2.7", False)])
        self.change("/api/users/lock", {"name": "lee", "reason": "left the company"})
        self.assertEqual(self.sql("select Reason from VelmoraLocks where UserName = 'lee'"),
                         [("left the company",)])
        self.assertEqual(self.sql("select EndRequested from VelmoraLiveSessions"), [(1,)])
        _, users = self.client.get("/api/users?q=lee")
        self.assertTrue(users["users"][0]["locked"])
        self.change("/api/users/unlock", {"name": "lee"})
        self.assertEqual(self.sql("select count(*) from VelmoraLocks"), [(0,)])
        self.change("/api/sessions/end", {"id": "gone"}, 404)
        self.change("/api/sessions/end", {"id": "s1"})

    def test_users_search_and_paging(self):
        self.change("/api/winusers/add", {"name": "w-page", "password": "x"})
        for i in range(7):
            self.change("/api/users/add", {"name": f"pg{i}", "winUser": "w-page",
                                           "password": "x"})
        _, page = self.client.get("/api/users?q=pg&size=3&page=3")
        self.assertEqual((page["total"], [u["name"] for u in page["users"]]), (7, ["pg6"]))
        _, none = self.client.get("/api/users?q=p%25")  # a literal % matches nothing
        self.assertEqual(none["total"], 0)
        self.assertEqual(self.client.get("/api/users?size=100000")[0].status, 400)


class FailuresTest(ConsoleTest):
    def test_names_and_addresses_with_the_pace_they_are_under(self):
        def ago(seconds):
            return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(time.time() - seconds))
        rows = [("198.51.100.9", "burst", ago(i)) for i in range(25)]          # 25 in 25 s
        rows += [("192.0.2.%d" % i, "slow", ago(60 * i)) for i in range(20)]  # 1 a minute
        rows += [("203.0.113.1", "old", ago(7200))]                            # over an hour ago
        self.sql("delete from VelmoraSignInFailures")
        with sqlite3.connect(self.server.db[len("sqlite:"):]) as db:
            db.executemany("insert into VelmoraSignInFailures (Source, UserName, FailedAt) "
                           "values (?, ?, ?)", rows)
        _, failures = self.client.get("/api/failures")
        by_name = {e["key"]: (e["failures"], e["paceMs"]) for e in failures["byName"]}
        self.assertEqual(by_name["burst"], (25, 16000))  # past the threshold: the longest pace
        self.assertEqual(by_name["slow"], (20, 0))       # forgotten as fast as they come
        self.assertNotIn("old", by_name)
        by_source = {e["key"]: e["paceMs"] for e in failures["bySource"]}
        self.assertEqual(by_source["198.51.100.9"], 0)   # under the address threshold of 30
        _, overview = self.client.get("/api/overview")
        self.assertEqual(overview["failuresBySource"][0], {"at": "198.51.100.9", "count": 25})


class HistoryTest(ConsoleTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with sqlite3.connect(cls.server.db[len("sqlite:"):]) as db:
            db.executemany(
                "insert into TSLog (UserId, UserName, AppName, LoginTime, ComputerName, "
                "LogoutTime) values (?, ?, ?, ?, ?, ?)",
                [(i, "u%d" % (i % 3), "Notepad" if i % 2 else "Calc",
                  "2026-03-%02d 10:00:00" % (1 + i // 10), "=cmd|' /C calc'!A0" if i == 5
                  else "pc,%d" % i, None) for i in range(120)])

    def test_pages_follow_the_cursor_without_gaps(self):
        seen, path = [], "/api/history?size=25&user=u1"
        while path:
            response, page = self.client.get(path)
            self.assertEqual(response.status, 200, page)
            seen += [row["userId"] for row in page["sessions"]]
            nxt = page["next"]
            path = nxt and "/api/history?size=25&user=u1&afterTime=%s&afterKey=%s" % (
                nxt["afterTime"].replace(" ", "%20"), nxt["afterKey"])
        self.assertEqual(sorted(int(i) for i in seen), [i for i in range(120) if i % 3 == 1])

    def test_filters(self):
        _, page = self.client.get("/api/history?app=Calc&since=2026-03-12&until=2026-03-12&size=500")
        self.assertEqual(sorted(int(r["userId"]) for r in page["sessions"]),
                         [110, 112, 114, 116, 118])
        self.assertEqual(self.client.get("/api/history?since=yesterday")[0].status, 400)

    def test_export_crosses_its_pieces_without_losing_or_repeating_a_row(self):
        with sqlite3.connect(self.server.db[len("sqlite:"):]) as db:
            # Many rows share a login time, so pieces end inside a run of equal times.
            db.executemany("insert into TSLog (UserId, UserName, AppName, LoginTime, "
                           "ComputerName) values (?, 'bulk', 'Calc', ?, 'pc')",
                           [(i, "2026-04-01 08:%02d:00" % (i // 100)) for i in range(2500)])
        response, body = self.client.get("/api/history.csv?user=bulk")
        ids = [line.split(",")[-1] for line in body.decode().split("\r\n")[1:] if line]
        self.assertEqual(sorted(int(i) for i in ids), list(range(2500)))

    def test_csv_export_streams_every_row_safely(self):
        response, body = self.client.get("/api/history.csv")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Transfer-Encoding"), "chunked")
        lines = body.decode().split("\r\n")
        self.assertEqual(lines[0], "LoginTime,LogoutTime,UserName,AppName,ComputerName,UserId")
        self.assertEqual(len([line for line in lines[1:] if line]), 120)
        self.assertIn("'=cmd|' /C calc'!A0", body.decode())  # no formula for a spreadsheet
        self.assertIn('"pc,7"', body.decode())


if __name__ == "__main__":
    unittest.main()


class TransportTest(unittest.TestCase):
    def test_plain_http_only_on_loopback(self):
        import subprocess
        from console_fixture import BIN
        result = subprocess.run([BIN + "/velmora-console", "--listen", "0.0.0.0:0", "--db",
                                 "sqlite:/nonexistent"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn("plain HTTP only on a loopback address", result.stderr)

    def test_https_cookie_is_secure(self):
        import http.client
        import os
        import ssl
        import subprocess
        import tempfile
        keys = tempfile.mkdtemp(prefix="velmora-console-tls-")
        cert, key = os.path.join(keys, "c.pem"), os.path.join(keys, "k.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                        "-keyout", key, "-out", cert], capture_output=True, check=True)
        server = ConsoleServer(extra_args=("--tls-cert", cert, "--tls-key", key))
        try:
            server.add_operator("tia", "tia-secret")
            context = ssl.create_default_context(cafile=cert)
            context.check_hostname = False
            connection = http.client.HTTPSConnection("127.0.0.1", server.port, context=context,
                                                     timeout=30)
            connection.request("POST", "/api/login",
                               body=json.dumps({"name": "tia", "password": "tia-secret"}),
                               headers={"Content-Type": "application/json"})
            response = connection.getresponse()
            response.read()
            self.assertEqual(response.status, 200)
            self.assertIn("; Secure", response.getheader("Set-Cookie"))
            self.assertIn("max-age=", response.getheader("Strict-Transport-Security"))
        finally:
            server.stop()
