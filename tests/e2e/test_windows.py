"""The Windows client, ferrowyn-windows.exe, under Wine in a pseudo-terminal against the real
Linux server over TLS. Its trust comes from the Windows store of a Wine prefix of its own, where
the test CA is added as a user root; the program itself is not told about it."""
import glob
import json
import os
import re
import shutil
import subprocess
import time

import pytest

from conftest import create_account
from harness import Game, strip_ansi

WINE = os.environ.get("FERROWYN_WINE", "/usr/lib/wine/wine64")
REPO = os.environ.get("FERROWYN_REPO", "")
NEXT_VERSION = os.environ.get("FERROWYN_NEXT_VERSION", "0.1.3")
DOWNLOAD = "ferrowyn-windows.exe"


def _windows_exe(name):
    path = os.environ.get(name)
    if not path or not os.path.exists(path):
        pytest.skip(f"{name} is not set: no Windows build to test")
    return path


@pytest.fixture(scope="session")
def prefix(tmp_path_factory, certificate):
    """A Wine prefix of this run's own that trusts the test CA."""
    folder = str(tmp_path_factory.mktemp("wine"))
    env = wine_env(folder)
    subprocess.run([WINE, "wineboot", "-i"], env=env, check=True, capture_output=True, timeout=300)
    tool = _windows_exe("FERROWYN_WINDOWS_ADD_ROOT_CA")
    subprocess.run([WINE, tool, certificate[0]], env=env, check=True, capture_output=True, timeout=120)
    # The console's size is the pseudo-terminal's, as a console window's would be.
    for name, rows in (("WindowSize", Game.ROWS), ("ScreenBufferSize", Game.ROWS)):
        subprocess.run([WINE, "reg", "add", "HKCU\\Console", "/v", name, "/t", "REG_DWORD",
                        "/d", str(rows << 16 | Game.COLUMNS), "/f"],
                       env=env, check=True, capture_output=True, timeout=120)
    yield folder
    subprocess.run([os.path.join(os.path.dirname(WINE), "wineserver"), "-k"], env=env, capture_output=True)


def wine_env(prefix_folder):
    env = {k: v for k, v in os.environ.items() if k not in ("APPDATA", "NO_COLOR")}
    env.update({"WINEPREFIX": prefix_folder, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="})
    return env


def appdata(prefix_folder):
    found = glob.glob(os.path.join(prefix_folder, "drive_c", "users", "*", "AppData", "Roaming"))
    assert found, "no AppData folder in the Wine prefix"
    return found[0]


def data_folder(prefix_folder):
    return os.path.join(appdata(prefix_folder), "Ferrowyn")


@pytest.fixture
def windows_game(server, prefix):
    """Starts ferrowyn-windows.exe under Wine; games still running at the end are killed."""
    games = []
    shutil.rmtree(data_folder(prefix), ignore_errors=True)

    # Wine checks a certificate's name against its DNS names only, not its IP addresses.
    base = server.base.replace("127.0.0.1", "localhost")

    def start(*args, exe=None):
        env = wine_env(prefix)
        env["FERROWYN_TEST_SERVER_BASE"] = base
        game = Game(WINE, env["HOME"], base, "", args=[exe or _windows_exe("FERROWYN_WINDOWS_EXE"), *args],
                    extra_env=env)
        games.append(game)
        return game

    yield start
    for g in games:
        g.kill()


def register(game, pseudo, password="motdepasse1"):
    """The log-in dialogue, answered as a player would. Wine's console draws the prompts
    itself, without the spaces that end them."""
    game.wait_for("[2] Créer un compte", timeout=60)
    game.wait_for("   >")
    game.send("2\r")
    game.wait_for("Pseudo       :")
    game.send(pseudo + "\r")
    game.wait_for("Mot de passe :")
    game.send(password + "\r")
    game.wait_for("Confirmation :")
    game.send(password + "\r")
    game.wait_for(f"Bienvenue, {pseudo} !")


def flat(text):
    """The text without its white space: Wine's console breaks long lines where its window
    ends and drops the spaces that end a line, which a player's eye joins again."""
    return re.sub(r"\s+", "", strip_ansi(text))


def save_text(temps):
    lines = [f"temps {temps}", "pieces 0", "banque 0", "coffre 0", "interets 0"]
    lines += [f"atelier {i} 1 0 0 0 0" for i in range(5)]
    lines += [f"stock {i} 0" for i in range(21)]
    return "\n".join(lines) + "\n"


def cloud_save(server, token):
    status, body = server.request("GET", "/api/sauvegarde", token=token)
    assert status == 200, body
    return json.loads(body)["sauvegarde"]


def test_registers_plays_sells_and_quits(windows_game, server, prefix):
    game = windows_game()
    register(game, "Wanda")
    game.wait_for("Nouvelle partie ! Tes ateliers se mettent au travail.", on_screen=True, timeout=30)
    game.wait_for("● cloud", on_screen=True)
    game.send("2")
    game.wait_for("[v] tout vendre", on_screen=True)
    game.send("v")
    game.wait_for("Tout vendu : +", on_screen=True)
    game.send("q")
    assert game.wait_exit(timeout=60) == 0, game.text()[-2000:]
    text = flat(game.text())
    assert flat(" Synchronisation avec le cloud... ✔ sauvegardé sur ton compte") in text
    assert flat(" À bientôt, Wanda !") in text

    folder = data_folder(prefix)
    local = open(os.path.join(folder, "sauvegarde-wanda.txt"), encoding="utf-8").read()
    pseudo, token = open(os.path.join(folder, "session.txt"), encoding="utf-8").read().split(" ", 1)
    assert pseudo == "Wanda"
    assert cloud_save(server, token) == local


def test_second_start_uses_the_session_and_reports_time_away(windows_game, server, prefix):
    # An account whose game was last saved two hours ago, remembered on this computer.
    token = create_account(server, "Walter")
    temps = time.time() - 7200
    status, body = server.request("PUT", "/api/sauvegarde",
                                  json.dumps({"sauvegarde": save_text(temps), "maj": temps}), token=token)
    assert status == 200, body
    folder = data_folder(prefix)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "session.txt"), "w", encoding="utf-8") as f:
        f.write(f"Walter {token}")

    game = windows_game()
    game.wait_for("Bon retour ! Pendant tes 2h00 d'absence", timeout=60)
    assert "Créer un compte" not in game.text()
    game.send("q")
    assert game.wait_exit(timeout=60) == 0, game.text()[-2000:]


def publish(server, exe, version=NEXT_VERSION):
    subprocess.run([os.path.join(REPO, "scripts", "release"), exe, server.releases, version, DOWNLOAD],
                   check=True, capture_output=True)


@pytest.fixture
def installed(prefix):
    """A copy of the 0.1.2 Windows client inside the prefix, where an update may replace it."""
    folder = os.path.join(prefix, "drive_c", "ferrowyn-test")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    exe = os.path.join(folder, "ferrowyn-windows.exe")
    shutil.copy2(_windows_exe("FERROWYN_WINDOWS_EXE"), exe)
    return exe


def test_updates_itself_to_the_signed_next_version(windows_game, server, installed):
    next_exe = _windows_exe("FERROWYN_WINDOWS_NEXT_EXE")
    publish(server, next_exe)
    game = windows_game("--version", exe=installed)
    assert game.wait_exit(timeout=120) == 0, game.text()[-2000:]
    text = flat(game.text())
    assert flat(f" ✦ Nouvelle version {NEXT_VERSION} disponible (tu as 0.1.2), téléchargement...") in text
    assert flat(" ✦ Mise à jour installée, redémarrage...") in text
    assert flat(f"ferrowyn {NEXT_VERSION}") in text
    assert open(installed, "rb").read() == open(next_exe, "rb").read()

    # The next start removes what is left of the previous version.
    again = windows_game("--version", exe=installed)
    assert again.wait_exit(timeout=120) == 0
    assert "Nouvelle version" not in again.text()
    assert not os.path.exists(os.path.splitext(installed)[0] + ".old")


def test_a_tampered_update_is_refused(windows_game, server, installed):
    publish(server, _windows_exe("FERROWYN_WINDOWS_NEXT_EXE"))
    with open(os.path.join(server.releases, DOWNLOAD), "ab") as f:
        f.write(b"\0")
    before = open(installed, "rb").read()
    game = windows_game("--version", exe=installed)
    assert game.wait_exit(timeout=120) == 0, game.text()[-2000:]
    text = flat(game.text())
    assert flat("(vérification des mises à jour impossible : mise à jour refusée") in text
    assert flat("ferrowyn 0.1.2") in text
    assert open(installed, "rb").read() == before
