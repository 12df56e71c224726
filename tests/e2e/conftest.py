import json
import os
import shutil
import tempfile

import pytest

from harness import Game, Server, data_folder, make_certificate


def _exe(name):
    path = os.environ.get(name)
    if not path or not os.path.exists(path):
        pytest.fail(f"{name} must name a built executable (run the tests through ctest)")
    return path


@pytest.fixture(scope="session")
def certificate(tmp_path_factory):
    return make_certificate(str(tmp_path_factory.mktemp("ca")))


@pytest.fixture
def server(tmp_path, certificate):
    cert, key = certificate
    folder = tmp_path / "server"
    folder.mkdir()
    s = Server(_exe("FERROWYN_SERVER_EXE"), str(folder), cert, key).start()
    yield s
    s.stop()


@pytest.fixture
def home(tmp_path):
    h = tmp_path / "home"
    h.mkdir()
    return str(h)


@pytest.fixture
def play(server, home, certificate):
    """Starts the client; every game started is killed at the end of the test if still alive."""
    games = []

    def start(*args, target=None, env=None):
        base = (target or server).base
        game = Game(_exe("FERROWYN_CLIENT_EXE"), home, base, certificate[0], args=args, extra_env=env)
        games.append(game)
        return game

    yield start
    for g in games:
        g.kill()


def register(game, pseudo, password="motdepasse1"):
    game.wait_for("[2] Créer un compte")
    game.wait_for("   > ")
    game.send("2\r")
    game.wait_for("Pseudo       : ")
    game.send(pseudo + "\r")
    game.wait_for("Mot de passe : ")
    game.send(password + "\r")
    game.wait_for("Confirmation : ")
    game.send(password + "\r")
    game.wait_for(f"Bienvenue, {pseudo} !")


def create_account(server, pseudo, password="motdepasse1"):
    status, body = server.request("POST", "/api/inscription", json.dumps({"pseudo": pseudo, "mdp": password}))
    assert status == 200, body
    return json.loads(body)["jeton"]


def write_session(home, pseudo, token):
    folder = data_folder(home)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "session.txt"), "w") as f:
        f.write(f"{pseudo} {token}")


def stored_session(server, home, pseudo):
    """An account on the server and its session remembered on this computer; returns the token."""
    token = create_account(server, pseudo)
    write_session(home, pseudo, token)
    return token
