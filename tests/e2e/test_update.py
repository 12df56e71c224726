"""The signed self-update, end to end: real releases published with the release script."""
import os
import shutil
import socket
import ssl
import subprocess
import threading
import time

import pytest

from harness import strip_ansi

REPO = os.environ.get("FERROWYN_REPO", "")
NEXT_VERSION = os.environ.get("FERROWYN_NEXT_VERSION", "0.1.3")
DOWNLOAD = "ferrowyn-linux-x86_64"
REFUSED = "(vérification des mises à jour impossible : mise à jour refusée"


@pytest.fixture
def installed(tmp_path):
    """A copy of the client, version 0.1.2, that an update may replace."""
    folder = tmp_path / "bin"
    folder.mkdir()
    exe = folder / "ferrowyn"
    shutil.copy2(os.environ["FERROWYN_CLIENT_EXE"], exe)
    return exe


def run_client(exe, base, ca, home, *args):
    env = {k: v for k, v in os.environ.items() if k != "APPDATA"}
    env.update({"HOME": str(home), "FERROWYN_TEST_SERVER_BASE": base, "FERROWYN_TEST_CA_FILE": ca,
                "NO_COLOR": ""})
    done = subprocess.run([str(exe), *args], env=env, capture_output=True, timeout=120,
                          stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def publish(server, version=NEXT_VERSION, env=None):
    subprocess.run([os.path.join(REPO, "scripts", "release"), os.environ["FERROWYN_NEXT_EXE"],
                    server.releases, version, DOWNLOAD],
                   check=True, capture_output=True, env={**os.environ, **(env or {})})


def same_file(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        return x.read() == y.read()


def test_update_installs_and_runs_the_new_version(server, installed, certificate, home):
    publish(server)
    status, out, _ = run_client(installed, server.base, certificate[0], home, "--version", "--autre")
    text = strip_ansi(out)
    assert status == 0
    assert f" ✦ Nouvelle version {NEXT_VERSION} disponible (tu as 0.1.2), téléchargement..." in text
    assert " ✦ Mise à jour installée, redémarrage..." in text
    assert text.rstrip().endswith(f"ferrowyn {NEXT_VERSION}")
    assert "\x1b[38;5;11m\x1b[1m ✦ Nouvelle version" in out
    assert same_file(installed, os.environ["FERROWYN_NEXT_EXE"])
    assert not os.path.exists(str(installed) + ".new")
    # A later start removes what is left of the previous version.
    status, out, _ = run_client(installed, server.base, certificate[0], home, "--version")
    assert status == 0 and "Nouvelle version" not in out
    assert not os.path.exists(installed.with_suffix(".old"))


def _tamper(server):
    with open(os.path.join(server.releases, DOWNLOAD), "ab") as f:
        f.write(b"\0")


def _other_key(server, tmp_path):
    pub, key = tmp_path / "other.pub", tmp_path / "other.key"
    subprocess.run(["minisign", "-G", "-W", "-p", str(pub), "-s", str(key)], check=True, capture_output=True)
    publish(server, env={"FERROWYN_SIGNING_KEY": str(key)})


def _other_version(server):
    publish(server, version="9.9.9")
    with open(os.path.join(server.releases, "version.txt"), "w") as f:
        f.write(NEXT_VERSION + "\n")


def _no_signature(server):
    os.remove(os.path.join(server.releases, DOWNLOAD + ".minisig"))


@pytest.mark.parametrize("forgery", ["tampered", "other key", "other version", "no signature"])
def test_forged_updates_are_refused(server, installed, certificate, home, tmp_path, forgery):
    if forgery == "other key":
        _other_key(server, tmp_path)
    elif forgery == "other version":
        _other_version(server)
    else:
        publish(server)
        _tamper(server) if forgery == "tampered" else _no_signature(server)
    before = open(installed, "rb").read()
    status, out, _ = run_client(installed, server.base, certificate[0], home, "--version")
    assert status == 0
    assert REFUSED in strip_ansi(out)
    assert strip_ansi(out).rstrip().endswith("ferrowyn 0.1.2")
    assert open(installed, "rb").read() == before
    assert not os.path.exists(installed.with_suffix(".new"))
    assert not os.path.exists(installed.with_suffix(".old"))
    if forgery == "no signature":
        # The signature is asked for first: without one, nothing is downloaded.
        log = server_log_with(server, f'"GET /telechargements/{DOWNLOAD}.minisig"')
        assert f'"GET /telechargements/{DOWNLOAD}"' not in log


def server_log_with(server, needle, timeout=10):
    """The server's access log once it holds `needle` (the log is written in batches)."""
    deadline = time.monotonic() + timeout
    while True:
        with open(server.log_path, errors="replace") as f:
            log = f.read()
        if needle in log or time.monotonic() > deadline:
            assert needle in log, log[-2000:]
            return log
        time.sleep(0.1)


def test_missing_download_is_reported_and_the_game_goes_on(server, installed, certificate, home):
    publish(server)
    os.remove(os.path.join(server.releases, DOWNLOAD))  # the signature stays, the file is gone
    status, out, _ = run_client(installed, server.base, certificate[0], home, "--version")
    assert status == 0
    expected = (f" (vérification des mises à jour impossible : {server.base}/telechargements/{DOWNLOAD}: "
                "status code 404)")
    assert "\x1b[38;5;8m" + expected in out
    assert out.rstrip().endswith("ferrowyn 0.1.2")


def signature_file(tmp_path):
    """A well-formed signature by the development key, for a peer that serves no release."""
    signed = tmp_path / "signed"
    signed.write_bytes(b"x" * 1000)
    subprocess.run(["minisign", "-S", "-s", os.path.join(REPO, ".dev", "minisign.key"), "-m", str(signed),
                    "-x", str(signed) + ".minisig", "-t", f"ferrowyn {NEXT_VERSION} {DOWNLOAD}"],
                   check=True, capture_output=True)
    return (tmp_path / "signed.minisig").read_bytes()


class ShortBodyPeer:
    """Announces 1000 bytes and sends 600: what a correct server never does."""

    def __init__(self, cert, key, signature):
        self.signature = signature
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                raw, _ = self.listener.accept()
                with self.context.wrap_socket(raw, server_side=True) as conn:
                    request = conn.recv(65536).decode()
                    if request.startswith("GET /version.txt"):
                        body = (NEXT_VERSION + "\n").encode()
                        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                                     % len(body) + body)
                    elif request.startswith(f"GET /telechargements/{DOWNLOAD}.minisig"):
                        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                                     % len(self.signature) + self.signature)
                    else:
                        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n"
                                     + b"x" * 600)
            except OSError:
                return


def test_short_download_is_removed(installed, certificate, home, tmp_path):
    peer = ShortBodyPeer(*certificate, signature_file(tmp_path))
    status, out, _ = run_client(installed, f"https://127.0.0.1:{peer.port}", certificate[0], home, "--version")
    peer.listener.close()
    assert status == 0
    assert "téléchargement incomplet (600/1000 octets)" in out
    assert not os.path.exists(installed.with_suffix(".new"))
    assert out.rstrip().endswith("ferrowyn 0.1.2")
