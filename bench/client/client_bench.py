#!/usr/bin/python3
"""Client benchmarks with the real binaries on loopback (bounded in time):

  startup   launch to first frame, with an 8-hour time-away replay on a mid-game save
  idle      CPU used by a running game left idle for 20 s
  download  the update download beside the curl command on the same file, and the client's
            peak memory for a small and a 200 MB download

Usage: bench/client/client_bench.py BUILD_DIR [startup|idle|download ...]
BUILD_DIR is a Release build with tests on (it has ferrowyn, ferrowyn-next-version and
ferrowyn-server, built with FERROWYN_TEST_HOOKS=ON).
"""
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

from harness import Game, Server, data_folder, make_certificate  # noqa: E402


def mid_game_save(temps):
    lines = [f"temps {temps}", "pieces 5000", "banque 20000", "coffre 2", "interets 3"]
    lines += [f"atelier {i} 20 0 3 3 0.5" for i in range(5)]
    lines += [f"stock {i} 500" for i in range(21)]
    return "\n".join(lines) + "\n"


def prepare_player(server, home, pseudo, save):
    status, body = server.request("POST", "/api/inscription", json.dumps({"pseudo": pseudo, "mdp": "motdepasse1"}))
    assert status == 200, body
    token = json.loads(body)["jeton"]
    folder = data_folder(home)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "session.txt"), "w") as f:
        f.write(f"{pseudo} {token}")
    with open(os.path.join(folder, f"sauvegarde-{pseudo}.txt"), "w") as f:
        f.write(save)


def bench_startup(build, server, cert, work):
    times = []
    for run in range(7):
        home = os.path.join(work, f"home-startup-{run}")
        os.makedirs(home)
        prepare_player(server, home, f"bench{run}", mid_game_save(time.time() - 10 * 3600))
        start = time.monotonic()
        game = Game(os.path.join(build, "client/src/ferrowyn"), home, server.base, cert)
        game.wait_for("⚔ FERROWYN", timeout=30, on_screen=True)
        times.append((time.monotonic() - start) * 1000)
        game.send("q")
        game.wait_exit()
    print(f"startup to first frame with 8 h replay: median {statistics.median(times):.1f} ms "
          f"(min {min(times):.1f}, max {max(times):.1f}, {len(times)} runs)")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    return ticks / os.sysconf("SC_CLK_TCK")


def bench_idle(build, server, cert, work):
    home = os.path.join(work, "home-idle")
    os.makedirs(home)
    prepare_player(server, home, "idle", mid_game_save(time.time()))
    game = Game(os.path.join(build, "client/src/ferrowyn"), home, server.base, cert)
    game.wait_for("⚔ FERROWYN", timeout=30, on_screen=True)
    before, start = cpu_seconds(game.child.pid), time.monotonic()
    while time.monotonic() - start < 20:
        game._pump(0.5)
    used, elapsed = cpu_seconds(game.child.pid) - before, time.monotonic() - start
    game.send("q")
    game.wait_exit()
    print(f"idle game: {100 * used / elapsed:.2f} % of one core over {elapsed:.0f} s")




def bench_download(build, server, cert, work):
    home = os.path.join(work, "home-download")
    os.makedirs(home)
    next_exe = os.path.join(build, "client/src/ferrowyn-next-version")
    results = {}
    for label, padding in (("small", 0), ("200 MB", 200 * 1024 * 1024)):
        # The published file is the next version followed by padding: still signed, still runs.
        payload = os.path.join(work, f"payload-{padding}")
        with open(next_exe, "rb") as src, open(payload, "wb") as dst:
            dst.write(src.read())
            remaining = padding
            chunk = os.urandom(1 << 20)
            while remaining > 0:
                dst.write(chunk[: min(remaining, len(chunk))])
                remaining -= len(chunk)
        os.chmod(payload, 0o755)
        subprocess.run([os.path.join(REPO, "scripts/release"), payload, server.releases, "0.1.3"], check=True,
                       capture_output=True)
        size = os.path.getsize(payload)
        exe_dir = os.path.join(work, f"bin-{padding}")
        os.makedirs(exe_dir)
        # Separate processes so the children's peak memory is measured per run.
        script = ("import resource,subprocess,sys,os,json;"
                  "r=subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL);"
                  "print(json.dumps(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))")
        subprocess.run(["cp", os.path.join(build, "client/src/ferrowyn"), os.path.join(exe_dir, "ferrowyn")],
                       check=True)
        env = {**os.environ, "HOME": home, "FERROWYN_TEST_SERVER_BASE": server.base, "FERROWYN_TEST_CA_FILE": cert}
        start = time.monotonic()
        out = subprocess.run([sys.executable, "-c", script, os.path.join(exe_dir, "ferrowyn"), "--version"],
                             env=env, check=True, capture_output=True, text=True).stdout
        client_seconds = time.monotonic() - start
        peak_kib = json.loads(out.strip().splitlines()[-1])
        start = time.monotonic()
        subprocess.run(["curl", "-sS", "--cacert", cert, "-o", os.path.join(work, "curl.out"),
                        f"{server.base}/telechargements/ferrowyn-linux-x86_64"], check=True)
        curl_seconds = time.monotonic() - start
        results[label] = (size, client_seconds, curl_seconds, peak_kib)
        print(f"download {label} ({size / 1e6:.1f} MB): client {size / client_seconds / 1e6:.0f} MB/s "
              f"(whole update: download, signature check, install, restart), curl {size / curl_seconds / 1e6:.0f} "
              f"MB/s, ratio {curl_seconds / client_seconds:.2f}; client peak RSS {peak_kib / 1024:.1f} MiB")
    small, big = results["small"], results["200 MB"]
    # The fixed costs of an update (start, version check, signature, restart of the new
    # version) cancel out between the two runs: what is left is the streaming itself.
    streamed = (big[0] - small[0]) / (big[1] - small[1])
    curl_rate = (big[0] - small[0]) / (big[2] - small[2])
    print(f"streaming throughput (200 MB run minus small run): client {streamed / 1e6:.0f} MB/s "
          f"(download + BLAKE2b digest + write), curl {curl_rate / 1e6:.0f} MB/s, ratio {streamed / curl_rate:.2f}")
    print(f"peak RSS growth from the small to the 200 MB download: {(big[3] - small[3]) / 1024:.1f} MiB")


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    which = sys.argv[2:] or ["startup", "idle", "download"]
    with tempfile.TemporaryDirectory(prefix="ferrowyn-bench-") as work:
        cert, key = make_certificate(work)
        server = Server(os.path.join(build, "server/ferrowyn-server"), os.path.join(work, "server"), cert, key)
        os.makedirs(server.folder, exist_ok=True)
        server.start()
        try:
            for name in which:
                {"startup": bench_startup, "idle": bench_idle, "download": bench_download}[name](
                    build, server, cert, work)
        finally:
            server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
