"""The whole game, played for real: the client in a pseudo-terminal against the server."""
import json
import os
import signal
import time

import pytest

from conftest import register, stored_session, write_session
from harness import data_folder

YELLOW = "\x1b[38;5;11m"
RED = "\x1b[38;5;9m"
GREEN = "\x1b[38;5;10m"


def save_text(temps, wallet=0.0):
    lines = [f"temps {temps}", f"pieces {wallet}", "banque 0", "coffre 0", "interets 0"]
    lines += [f"atelier {i} 1 0 0 0 0" for i in range(5)]
    lines += [f"stock {i} {7 if i == 4 else 0}" for i in range(21)]
    return "\n".join(lines) + "\n"


def local_save(home, pseudo):
    return os.path.join(data_folder(home), f"sauvegarde-{pseudo.lower()}.txt")


def test_version_prints_and_exits(play):
    game = play("--version")
    assert game.wait_exit() == 0, game.text()[-2000:]
    assert "ferrowyn 0.1.2" in game.text()
    assert "MMO idle en terminal" not in game.text()


def test_first_start_registers_plays_and_quits(play, server, home):
    game = play()
    register(game, "Alice")
    game.wait_for("Nouvelle partie ! Tes ateliers se mettent au travail.", on_screen=True)
    game.wait_for("● cloud", on_screen=True)
    # The market, then selling everything (an empty stock), then the shop.
    game.send("2")
    game.wait_for("[v] tout vendre", on_screen=True)
    game.send("v")
    game.wait_for("Tout vendu : +", on_screen=True)
    game.send("4")
    game.wait_for("acheter (payé avec le porte-monnaie)", on_screen=True)
    game.send("\r")
    game.wait_for("Pas assez dans le porte-monnaie : il faut 30 po", on_screen=True)
    game.send("q")
    assert game.wait_exit() == 0, game.text()[-2000:]
    text = game.text()
    assert " Synchronisation avec le cloud... ✔ sauvegardé sur ton compte" in text
    assert " À bientôt, Alice !" in text
    assert GREEN + "✔ sauvegardé sur ton compte" in game.raw
    assert os.path.exists(local_save(home, "Alice"))
    session = open(os.path.join(data_folder(home), "session.txt")).read()
    assert session.startswith("Alice ")

    # The next start uses the stored session and the cloud copy: no dialogue.
    second = play()
    second.wait_for("Partie chargée. Au boulot !", on_screen=True)
    assert "Créer un compte" not in second.text()
    second.send("\x1b")
    assert second.wait_exit() == 0, second.text()[-2000:]


def test_first_frame_shows_the_cloud_status_found_at_start(play, server, home):
    stored_session(server, home, "amir")
    game = play()
    game.wait_for("Nouvelle partie !", on_screen=True)
    frame = game.first_frame()
    assert "● cloud" in frame and "hors-ligne" not in frame, frame
    game.send("q")
    assert game.wait_exit() == 0, game.text()[-2000:]


def test_offline_with_a_local_file_plays_from_it(play, server, home):
    stored_session(server, home, "bob")
    with open(local_save(home, "bob"), "w") as f:
        f.write(save_text(time.time()))
    server.stop()
    game = play()
    game.wait_for("Pas de réseau : tu joues hors-ligne")
    assert YELLOW + "   Pas de réseau : tu joues hors-ligne, tout sera synchronisé au retour du wifi." in game.raw
    game.wait_for("● hors-ligne", on_screen=True)
    assert "● hors-ligne" in game.first_frame()
    assert "● cloud" not in game.text()
    game.send("q")
    assert game.wait_exit() == 0, game.text()[-2000:]
    assert "hors-ligne : sauvegardé sur ce PC, envoi au prochain lancement" in game.text()


def test_offline_without_a_local_file_ends_with_status_0(play, server, home):
    stored_session(server, home, "carol")
    server.stop()
    game = play()
    assert game.wait_exit() == 0, game.text()[-2000:]
    assert (RED + "   Aucune sauvegarde sur ce PC : connecte-toi à internet pour récupérer ta partie.") in game.raw


def test_time_away_is_reported(play, server, home):
    stored_session(server, home, "dora")
    with open(local_save(home, "dora"), "w") as f:
        f.write(save_text(time.time() - (2 * 3600 + 5 * 60 + 20)))
    # What a save cut short by kill -9 leaves (its process long gone), and a file of the player's.
    with open("/proc/sys/kernel/pid_max") as f:
        gone = int(f.read()) + 1
    stale = os.path.join(data_folder(home), f".ferrowyn-{gone}-0.tmp")
    mine = os.path.join(data_folder(home), "notes.tmp")
    for path in (stale, mine):
        with open(path, "w") as f:
            f.write("temps")
    game = play()
    game.wait_for("Bon retour ! Pendant tes 2h05 d'absence, l'empire a gagné", on_screen=True)
    assert not os.path.exists(stale) and os.path.exists(mine)
    game.send("q")
    assert game.wait_exit() == 0, game.text()[-2000:]


def test_logout_forgets_the_session(play, server, home):
    stored_session(server, home, "eve")
    game = play()
    game.wait_for("Nouvelle partie !", on_screen=True)
    game.send("x")
    assert game.wait_exit() == 0, game.text()[-2000:]
    text = game.text()
    assert " Déconnecté. À la prochaine relance, tu pourras changer de compte." in text
    assert " À bientôt, eve !" in text
    assert not os.path.exists(os.path.join(data_folder(home), "session.txt"))
    assert os.path.exists(local_save(home, "eve"))

    again = play()
    again.wait_for("[1] Se connecter")
    again.wait_for("   > ")
    again.send("q\r")
    assert again.wait_exit() == 0, again.text()[-2000:]


def test_unknown_session_asks_to_log_in_again(play, server, home):
    write_session(home, "fred", "jeton-inconnu")
    game = play()
    game.wait_for("Session expirée, reconnecte-toi.")
    assert YELLOW + "   Session expirée, reconnecte-toi." in game.raw
    game.wait_for("[1] Se connecter")
    game.wait_for("   > ")
    game.send("q\r")
    assert game.wait_exit() == 0, game.text()[-2000:]
    assert os.path.exists(os.path.join(data_folder(home), "session.txt"))


def test_periodic_save_reaches_the_disk_and_the_server(play, server, home):
    token = stored_session(server, home, "gina")
    game = play()
    game.wait_for("Nouvelle partie !", on_screen=True)
    path = local_save(home, "gina")
    deadline = time.monotonic() + 45
    while not os.path.exists(path) and time.monotonic() < deadline:
        game._pump(0.5)
    assert os.path.exists(path), "no local save within 45 s"
    local = open(path).read()
    assert local.startswith("temps ") and len(local.splitlines()) == 31
    status, body = server.request("GET", "/api/sauvegarde", token=token)
    assert status == 200
    cloud = json.loads(body)["sauvegarde"]
    assert cloud.startswith("temps ") and len(cloud.splitlines()) == 31
    game.send("q")
    assert game.wait_exit() == 0, game.text()[-2000:]


def test_password_entry_is_masked_and_editable(play, server, home):
    game = play()
    game.wait_for("   > ")
    game.send("2\r")
    game.wait_for("Pseudo       : ")
    game.send("hugo\r")
    game.wait_for("Mot de passe : ")
    game.send("motdepasse1XY\x7f\x7f\r")
    game.wait_for("Confirmation : ")
    game.send("motdepasse1\r")
    game.wait_for("Bienvenue, hugo !")
    entry = game.raw.split("Mot de passe : ", 1)[1].split("Confirmation", 1)[0]
    assert strip_bullets(entry).count("•") == 13
    assert entry.count("\b \b") == 2
    assert "motdepasse" not in game.raw
    game.wait_for("Nouvelle partie !", on_screen=True)
    game.send("q")
    assert game.wait_exit() == 0, game.text()[-2000:]
    # The password that reached the server is the one left after the two erasures.
    status, _ = server.request("POST", "/api/connexion", json.dumps({"pseudo": "hugo", "mdp": "motdepasse1"}))
    assert status == 200


def strip_bullets(text):
    return text.replace("\x1b[38;5;3m", "").replace("\x1b[39m", "")


def test_mismatched_confirmation_and_control_c(play, server, home):
    game = play()
    game.wait_for("   > ")
    game.send("2\r")
    game.wait_for("Pseudo       : ")
    game.send("ines\r")
    game.wait_for("Mot de passe : ")
    game.send("motdepasse1\r")
    game.wait_for("Confirmation : ")
    game.send("motdepasse2\r")
    game.wait_for("Les mots de passe ne correspondent pas.")
    assert RED + "   ✗ Les mots de passe ne correspondent pas." in game.raw
    game.wait_for("[1] Se connecter", timeout=5)
    game.send("1\r")
    game.wait_for("Pseudo       : ")
    game.send("ines\r")
    game.wait_for("Mot de passe : ")
    game.send("abc\x03")
    assert game.wait_exit() == 0, game.text()[-2000:]
    assert not os.path.exists(os.path.join(data_folder(home), "session.txt"))


@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGINT, signal.SIGQUIT])
def test_stop_signal_during_play_saves_and_uploads(play, server, home, signal_number):
    token = stored_session(server, home, "jade")
    game = play()
    game.wait_for("Nouvelle partie !", on_screen=True)
    game.send("2")
    game.wait_for("[v] tout vendre", on_screen=True)
    game.child.kill(signal_number)
    assert game.wait_exit() == 0, game.text()[-2000:]
    assert "\x1b[?1049l" in game.raw.rsplit("\x1b[?1049h", 1)[1]  # back on the main screen
    assert " Synchronisation avec le cloud... ✔ sauvegardé sur ton compte" in game.text()
    assert os.path.exists(local_save(home, "jade"))
    status, body = server.request("GET", "/api/sauvegarde", token=token)
    assert status == 200 and json.loads(body)["sauvegarde"].startswith("temps ")


def test_unwritable_local_save_still_reaches_the_cloud(play, server, home):
    token = stored_session(server, home, "kira")
    os.makedirs(local_save(home, "kira"))  # a folder where the file should be: every write fails
    server.request("PUT", "/api/sauvegarde", json.dumps({"sauvegarde": "", "maj": 0}), token=token)
    game = play()
    game.wait_for("Nouvelle partie !", on_screen=True)
    game.send("d")
    game.send("q")
    assert game.wait_exit() == 1
    text = game.text()
    # The line says where the game is, and only there; the error names its kind.
    assert " Synchronisation avec le cloud... ✔ sauvegardé sur ton compte, mais pas sur ce PC\n" in text.replace("\r", "")
    assert "Error: IsADirectory: Is a directory (os error 21)" in text
    assert "À bientôt" not in text
    status, body = server.request("GET", "/api/sauvegarde", token=token)
    assert json.loads(body)["sauvegarde"].startswith("temps ")


def test_game_saved_nowhere_is_not_called_saved(play, server, home):
    stored_session(server, home, "lena")
    os.makedirs(local_save(home, "lena"))
    game = play()
    game.wait_for("Nouvelle partie !", on_screen=True)
    server.stop()
    game.send("q")
    assert game.wait_exit() == 1
    text = game.text()
    assert RED + "✗ partie non sauvegardée : ni sur ce PC, ni sur ton compte" in game.raw
    assert "sauvegardé sur ce PC" not in text
    assert "Error: IsADirectory: " in text


def test_tls_that_cannot_be_set_up_stops_the_program(play):
    game = play(env={"FERROWYN_TEST_CA_FILE": "/nonexistent/ca.pem"})
    assert game.wait_exit() == 1
    assert "TLS indisponible" in game.text()
