#!/usr/bin/env python3
"""Opens N idle keep-alive connections to 127.0.0.1:PORT (each has sent one
request), then checks that a fresh client is still served and how fast.
Bounded: stops by itself once the check is done."""
import resource
import socket
import sys
import time

port, n = int(sys.argv[1]), int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
n = min(n, hard - 100)

req = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
socks = []
t0 = time.time()
for i in range(n):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(req)
    s.recv(4096)
    socks.append(s)
opened = time.time() - t0

def fresh():
    t = time.time()
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    return data.startswith(b"HTTP/1.1 200"), (time.time() - t) * 1000

results = [fresh() for _ in range(20)]
ok = all(r[0] for r in results)
worst = max(r[1] for r in results)
print(f"{len(socks)} idle keep-alive connections opened in {opened:.1f}s; "
      f"a fresh client was {'served' if ok else 'NOT served'} 20/20 times, slowest {worst:.1f} ms")
for s in socks:
    s.close()
sys.exit(0 if ok else 1)
