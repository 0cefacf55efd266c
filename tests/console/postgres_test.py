"""The console on PostgreSQL: the same rules, the history's cursor pages (by the row's ctid) and
the export, on a throw-away cluster."""
import os
import shutil
import subprocess
import tempfile
import unittest

from console_fixture import Client, ConsoleServer

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts/postgres-fixture")


class PostgresConsoleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="velmora-console-pg-")
        cls.url = subprocess.run([FIXTURE, "start", cls.dir, str(os.getpid())], check=True,
                                 capture_output=True, text=True).stdout.strip().splitlines()[-1]
        cls.server = ConsoleServer(cls.url)
        cls.server.add_operator("pat", "pat-secret")
        cls.client = Client(cls.server.port)
        cls.client.enrol("pat", "pat-secret")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        subprocess.run([FIXTURE, "stop", cls.dir], check=False)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def psql(self, statement):
        subprocess.run(["psql", "-q", "-v", "ON_ERROR_STOP=1", self.url, "-c", statement],
                       check=True, capture_output=True)

    def change(self, path, body, status=200):
        response, answer = self.client.post(path, body)
        self.assertEqual(response.status, status, answer)
        return answer

    def test_changes_refusals_and_audit(self):
        self.change("/api/winusers/add", {"name": "w", "password": "pw"})
        self.change("/api/users/add", {"name": "ada", "winUser": "w", "password": "pw"})
        self.change("/api/apps/add", {"code": "np", "name": "记事本"})
        self.change("/api/grants/add", {"user": "ada", "app": "np"})
        self.change("/api/apps/remove", {"code": "np"}, 409)
        self.change("/api/users/lock", {"name": "ada", "reason": "test"})
        _, users = self.client.get("/api/users?q=ad")
        self.assertEqual([(u["name"], u["locked"], u["grants"]) for u in users["users"]],
                         [("ada", True, 1)])
        _, audit = self.client.get("/api/audit")
        self.assertEqual([c["action"] for c in audit["changes"]][:3],
                         ["user lock", "grant", "app add"])

    def test_history_pages_and_export(self):
        self.psql("insert into TSLog (UserId, UserName, AppName, LoginTime, ComputerName) "
                  "select i, 'pg', 'Calc', '2026-05-01 10:' || lpad((i / 60)::text, 2, '0') || "
                  "':00', 'pc' from generate_series(0, 1499) as i")
        seen, path = [], "/api/history?size=200&user=pg"
        while path:
            response, page = self.client.get(path)
            self.assertEqual(response.status, 200, page)
            seen += [int(row["userId"]) for row in page["sessions"]]
            nxt = page["next"]
            path = nxt and "/api/history?size=200&user=pg&afterTime=%s&afterKey=%s" % (
                nxt["afterTime"].replace(" ", "%20"), nxt["afterKey"].replace(",", "%2C"))
        self.assertEqual(sorted(seen), list(range(1500)))
        response, body = self.client.get("/api/history.csv?user=pg")
        ids = [line.split(",")[-1] for line in body.decode().split("\r\n")[1:] if line]
        self.assertEqual(sorted(int(i) for i in ids), list(range(1500)))
        _, overview = self.client.get("/api/overview")
        self.assertIn("perDay", overview)


if __name__ == "__main__":
    unittest.main()
