"""Job control as a player meets it: the game run from an interactive shell in tmux, stopped
from outside and brought back with `fg`."""
import os
import shutil
import signal
import subprocess
import time

import pytest

from conftest import stored_session
from harness import data_folder


class Tmux:
    """A private tmux server with one 100x30 window running an interactive bash."""

    def __init__(self, folder, env):
        self.socket = os.path.join(folder, "tmux.sock")
        self.env = env
        rc = os.path.join(folder, "bashrc")
        with open(rc, "w") as f:
            f.write("PS1='invite$ '\n")
        self.run("new-session", "-d", "-x", "100", "-y", "30", "-s", "jeu",
                 f"bash --noprofile --rcfile {rc} -i")

    def run(self, *args):
        done = subprocess.run(["tmux", "-u", "-S", self.socket, *args], env=self.env, check=True,
                              capture_output=True, text=True, timeout=10)
        return done.stdout

    def screen(self):
        return self.run("capture-pane", "-p", "-t", "jeu")

    def pane(self, variable):
        return self.run("display-message", "-p", "-t", "jeu", "#{" + variable + "}").strip()

    def keys(self, *keys):
        self.run("send-keys", "-t", "jeu", *keys)

    def wait(self, condition, what, timeout=15):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError(f"{what} not seen within {timeout}s; screen:\n{self.screen()}")
            time.sleep(0.1)

    def wait_text(self, needle, timeout=15):
        self.wait(lambda: needle in self.screen(), repr(needle), timeout)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], env=self.env, capture_output=True, timeout=10)


def process_state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return None


def child_of(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        children = f.read().split()
    return int(children[0]) if children else None


@pytest.fixture
def shell(tmp_path, server, home, certificate):
    if shutil.which("tmux") is None:
        pytest.fail("tmux is missing (scripts/setup installs it)")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8",
           "TERM": "xterm-256color", "FERROWYN_TEST_SERVER_BASE": server.base,
           "FERROWYN_TEST_CA_FILE": certificate[0]}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    tmux = Tmux(str(tmp_path), env)
    tmux.wait_text("invite$")
    yield tmux
    tmux.close()


def test_stopped_from_outside_then_fg_plays_on(shell, server, home):
    stored_session(server, home, "nora")
    shell.keys(os.environ["FERROWYN_CLIENT_EXE"], "Enter")
    shell.wait_text("● cloud")
    game = child_of(int(shell.pane("pane_pid")))
    assert game is not None

    os.kill(game, signal.SIGTSTP)  # as `kill -TSTP` sends it
    shell.wait(lambda: process_state(game) == "T", "the game stopped")
    # The shell has its screen and its terminal back: normal screen, cursor shown, and it
    # reports the stopped job.
    shell.wait_text("Stopped")
    assert shell.pane("alternate_on") == "0"
    assert shell.pane("cursor_flag") == "1"

    shell.keys("fg", "Enter")
    shell.wait(lambda: shell.pane("alternate_on") == "1", "the game's screen again")
    shell.wait_text("● cloud")
    assert shell.pane("cursor_flag") == "0"
    # Keys act at once again (no Enter needed), and Control+C quits with the final save.
    shell.keys("2")
    shell.wait_text("[v] tout vendre")
    shell.keys("C-c")
    shell.wait_text("À bientôt, nora !")
    shell.wait(lambda: process_state(game) is None, "the end of the game")
    assert shell.pane("alternate_on") == "0"
    assert "✔ sauvegardé sur ton compte" in shell.screen()
    assert os.path.exists(os.path.join(data_folder(home), "sauvegarde-nora.txt"))
    # The shell's line editing works as before the game.
    shell.keys("echo fini-$((40 + 2))", "Enter")
    shell.wait_text("fini-42")
