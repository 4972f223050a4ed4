#!/usr/bin/env python3
"""Opens N connections to PORT from 127.0.0.1 that never send a byte (as a
client holding half-open connections does), then times GET /health from
another address (127.0.0.2) while they are held. Bounded: stops by itself once
the check is done.

    bench/http/half_open.py PORT [N]   (default N: 20000, capped by the descriptor limit)
"""
import resource
import socket
import sys
import time

port = int(sys.argv[1])
n = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
n = min(n, hard - 100)

socks = []
t0 = time.time()
for _ in range(n):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(10)
    try:
        s.connect(("127.0.0.1", port))
    except OSError:
        s.close()
        continue
    socks.append(s)
opened = time.time() - t0


def health(source):
    t = time.time()
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(30)
    data = b""
    try:
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    s.close()
    return data.startswith(b"HTTP/1.1 200"), (time.time() - t) * 1000


other = [health("127.0.0.2") for _ in range(20)]
same = health("127.0.0.1")
ok = all(r[0] for r in other)
times = sorted(r[1] for r in other)
print(f"{len(socks)} silent connections from 127.0.0.1 opened in {opened:.1f}s; /health from 127.0.0.2 "
      f"{'served' if ok else 'NOT served'} 20/20 times, median {times[len(times) // 2]:.1f} ms, "
      f"slowest {times[-1]:.1f} ms; from 127.0.0.1 itself: {'served' if same[0] else 'refused'} "
      f"in {same[1]:.1f} ms")
for s in socks:
    s.close()
sys.exit(0 if ok else 1)
