"""The fleet for real: two ferrowyn-server instances behind nginx (TLS) on one PostgreSQL, started
by scripts/fleet, with the real client playing through it."""
import http.client
import json
import os
import signal
import ssl
import subprocess
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Game, data_folder  # noqa: E402

REPO = os.environ.get("FERROWYN_REPO", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FLEET = os.path.join(REPO, "scripts", "fleet")


def _exe(name):
    path = os.environ.get(name)
    if not path or not os.path.exists(path):
        pytest.fail(f"{name} must name a built executable (run the tests through ctest)")
    return path


class Fleet:
    def __init__(self, folder):
        self.folder = folder
        self.keys = os.path.join(folder, "keys")
        self.env = dict(os.environ,
                        FERROWYN_FLEET_DIR=os.path.join(folder, "fleet"),
                        FERROWYN_FLEET_PORT="0",
                        FERROWYN_SERVER_EXE=_exe("FERROWYN_SERVER_EXE"),
                        FERROWYN_DEV_DIR=self.keys,
                        FERROWYN_FLEET_SERVER_ARGS="--insecure-test-hash --threads 2",
                        FERROWYN_FLEET_PG_FAST="1")
        self.state = self.env["FERROWYN_FLEET_DIR"]

    def run(self, *args, timeout=180):
        return subprocess.run([FLEET, *args], env=self.env, check=True, capture_output=True, text=True,
                              timeout=timeout).stdout

    @property
    def port(self):
        return int(open(os.path.join(self.state, "port")).read())

    @property
    def base(self):
        return f"https://localhost:{self.port}"

    @property
    def ca(self):
        return os.path.join(self.keys, "ca.pem")

    def instance_pid(self, index):
        return int(open(os.path.join(self.state, f"instance-{index}", "pid")).read())

    def sql(self, query):
        url = open(os.path.join(self.state, "pg", "url")).read().strip().replace("postgresql:", "postgres:", 1)
        return subprocess.run(["psql", url, "-Atc", query], check=True, capture_output=True, text=True).stdout

    def request(self, method, path, body=None, token=None):
        """One request on a new connection: (status, body), or (None, error) without an answer."""
        context = ssl.create_default_context(cafile=self.ca)
        connection = http.client.HTTPSConnection("localhost", self.port, context=context, timeout=30)
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + token
        try:
            connection.request(method, path, body=body, headers=headers)
            reply = connection.getresponse()
            return reply.status, reply.read().decode()
        except OSError as error:
            return None, repr(error)
        finally:
            connection.close()

    def register(self, pseudo):
        status, body = self.request("POST", "/api/inscription", json.dumps({"pseudo": pseudo, "mdp": "motdepasse1"}))
        assert status == 200, body
        return json.loads(body)["jeton"]


@pytest.fixture(scope="module")
def fleet(tmp_path_factory):
    f = Fleet(str(tmp_path_factory.mktemp("fleet")))
    try:
        f.run("start", "2")
        yield f
    finally:
        subprocess.run([FLEET, "stop"], env=f.env, capture_output=True, timeout=120)


# The server keeps an account's last 20 uploads.
UPLOADS_EACH = 19


def upload_body(text, maj):
    return json.dumps({"sauvegarde": text, "maj": maj})


def test_kill_9_of_one_instance_during_play_loses_no_acknowledged_upload(fleet, tmp_path):
    home = str(tmp_path / "home")
    os.makedirs(home)
    game = Game(_exe("FERROWYN_CLIENT_EXE"), home, fleet.base, fleet.ca)
    try:
        # Generous waits: the sanitizer build of CI runs two servers, nginx and the game on
        # two cores.
        game.wait_for("   > ", timeout=40)
        game.send("2\r")
        game.wait_for("Pseudo       : ", timeout=40)
        game.send("Flotte\r")
        for prompt in ("Mot de passe : ", "Confirmation : "):
            game.wait_for(prompt, timeout=40)
            game.send("motdepasse1\r")
        game.wait_for("● cloud", on_screen=True, timeout=40)

        # Beside the player, uploaders on their own accounts, each upload numbered; one fewer
        # than a history's worth each, since nginx may replay the upload in flight on the killed
        # instance to the other one (a PUT is idempotent), which stores it twice. So every one
        # answered 200 must still be there.
        accounts = [(f"charge{i}", fleet.register(f"charge{i}")) for i in range(6)]
        acknowledged, failed = [], []
        lock = threading.Lock()

        def upload(pseudo, token):
            for n in range(UPLOADS_EACH):
                text = f"temps {n}\n{pseudo} envoi {n}"
                status, _ = fleet.request("PUT", "/api/sauvegarde", upload_body(text, n), token)
                with lock:
                    (acknowledged if status == 200 else failed).append((pseudo, text, status))
                time.sleep(0.02)

        threads = [threading.Thread(target=upload, args=account) for account in accounts]
        for t in threads:
            t.start()
        time.sleep(0.15)
        os.kill(fleet.instance_pid(1), signal.SIGKILL)
        for t in threads:
            t.join(60)

        stored = set(fleet.sql("SELECT save_text FROM save_history").splitlines())
        missing = [a for a in acknowledged if a[1].split("\n")[1] not in stored]
        assert not missing, missing
        # Only uploads in flight on the killed instance may fail, and then with an answer (502).
        assert len(failed) <= len(accounts), failed
        assert all(status == 502 for _, _, status in failed), failed
        assert len(acknowledged) >= UPLOADS_EACH * len(accounts) - len(failed)

        # The player goes on: the periodic upload after the kill lands on the other instance.
        path = os.path.join(data_folder(home), "sauvegarde-flotte.txt")
        deadline = time.monotonic() + 45
        while not os.path.exists(path) and time.monotonic() < deadline:
            game._pump(0.5)
        assert os.path.exists(path), "no periodic save within 45 s"
        game.wait_for("● cloud", on_screen=True, timeout=40)
        game.send("q")
        assert game.wait_exit() == 0, game.text()[-2000:]
        local = open(path).read()
        current = fleet.sql("SELECT save_text FROM accounts WHERE pseudo_key = 'flotte'")
        assert current.rstrip("\n") == local.rstrip("\n")
    finally:
        game.kill()


def test_rolling_restart_under_load_fails_no_request(fleet):
    tokens = [fleet.register(f"roulement{i}") for i in range(3)]
    stop = threading.Event()
    outcomes = []
    lock = threading.Lock()

    def load(index, token):
        n = 0
        # Bounded: it ends with the restart, and at the latest after two minutes.
        deadline = time.monotonic() + 120
        while not stop.is_set() and time.monotonic() < deadline:
            n += 1
            for method, path, body, auth in (
                    ("GET", "/version.txt", None, None),
                    ("PUT", "/api/sauvegarde", upload_body(f"temps {n}\nroulement {index} {n}", n), token),
                    ("GET", "/api/sauvegarde", None, token),
                    ("POST", "/api/connexion", json.dumps({"pseudo": f"roulement{index}", "mdp": "motdepasse1"}), None)):
                if method == "POST" and n % 5:
                    continue
                status, reply = fleet.request(method, path, body, auth)
                with lock:
                    outcomes.append((method, path, status, reply[:100]))

    threads = [threading.Thread(target=load, args=(i, token)) for i, token in enumerate(tokens)]
    for t in threads:
        t.start()
    try:
        time.sleep(0.5)
        fleet.run("restart")
        time.sleep(0.5)
    finally:
        stop.set()
        for t in threads:
            t.join(60)

    # No release is published: version.txt answers 404, which is an answer like any other.
    bad = [o for o in outcomes if o[2] is None or o[2] >= 500 or (o[2] != 200 and o[1] != "/version.txt")]
    assert not bad, bad[:10]
    assert len(outcomes) > 50
    # Both instances came back and serve.
    status_lines = fleet.run("status")
    assert status_lines.count(": answering") == 2, status_lines
