#!/usr/bin/env python3
"""Holds many idle keep-alive TLS connections to ferrowyn-server and checks that the server
keeps them all without a thread each: every connection still answers a second request after
the idle wait, and the server's thread count stays what it was.

usage: idle_connections.py PORT CA_FILE SERVER_PID [COUNT]"""
import socket
import ssl
import sys
import time


def threads_of(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return -1


def get(conn):
    conn.sendall(b"GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data or not data.endswith(b"ok\n"):
        chunk = conn.recv(4096)
        if not chunk:
            return False
        data += chunk
    return data.startswith(b"HTTP/1.1 200")


def main():
    port, ca, pid = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    context = ssl.create_default_context(cafile=ca)
    before = threads_of(pid)
    connections = []
    for _ in range(count):
        raw = socket.create_connection(("127.0.0.1", port))
        conn = context.wrap_socket(raw, server_hostname="localhost")
        if not get(conn):
            print("a first request failed")
            return 1
        connections.append(conn)
    held = threads_of(pid)
    time.sleep(5)
    answered = sum(1 for conn in connections if get(conn))
    for conn in connections:
        conn.close()
    print(f"idle connections: {count} held 5 s, {answered} answered again; "
          f"server threads {before} before, {held} while holding them")
    return 0 if answered == count and held == before else 1


if __name__ == "__main__":
    sys.exit(main())
