#!/usr/bin/env python3
"""velomere-companion under attack on loopback.

Prints how fast one address can guess PINs, and how long a normal client's /ping takes on an
idle server, while 100 clients (each from its own address) guess PINs, and while 50 slow
connections sit on half-sent request heads. Every connection goes to 127.0.0.1, from addresses
of 127.0.0.0/8; every loop that sends is bounded. The attackers are coroutines of one process,
so that the figures are the server's and not the cost of starting programs.

    bench/companion_attack.py            (COMPANION=path to test another build,
                                          BENCH_PINGS=normal pings per case, default 10)
"""
import asyncio
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PIN = "246810"
PINGS = int(os.environ.get("BENCH_PINGS", "10"))


def companion_program():
    if os.environ.get("COMPANION"):
        return os.environ["COMPANION"]
    build = os.path.join(ROOT, "build", "bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVELOMERE_BUILD_TESTS=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j2", "--target", "velomere-companion"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "tools", "companion", "velomere-companion")


async def ping(port, pin, source=None):
    reader, writer = await asyncio.open_connection(
        "127.0.0.1", port, local_addr=(source, 0) if source else None)
    writer.write(f"GET /ping? HTTP/1.1\r\nHost: phone\r\nx-pin: {pin}\r\n"
                 "Connection: close\r\n\r\n".encode())
    data = await reader.read()
    writer.close()
    return int(data[9:12]) if data.startswith(b"HTTP/1.1 ") else 0


async def normal_client(port):
    times = []
    for _ in range(PINGS):
        start = time.perf_counter()
        status = await ping(port, PIN)
        times.append(time.perf_counter() - start)
        if status != 200:
            return f"failed with status {status}"
    return (f"median {statistics.median(times) * 1000:.1f} ms, "
            f"worst {max(times) * 1000:.1f} ms ({PINGS} pings)")


async def guesser(port, source, count):
    for i in range(count):
        try:
            await ping(port, f"x{i}", source)
        except OSError:
            pass


async def attack(port):
    print(f"idle server: normal client {await normal_client(port)}")

    start = time.perf_counter()
    await asyncio.gather(*(guesser(port, "127.0.5.1", 3) for _ in range(20)))
    print(f"one address, 20 connections: {60 / (time.perf_counter() - start):.1f} guesses/s")

    guessers = [asyncio.create_task(guesser(port, f"127.0.6.{i}", 50)) for i in range(1, 101)]
    await asyncio.sleep(1)
    print(f"100 guessing clients: normal client {await normal_client(port)}")
    for task in guessers:
        task.cancel()
    await asyncio.gather(*guessers, return_exceptions=True)

    slow = []
    for _ in range(50):
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(b"GET /ping? HTTP/1.1\r\nx-pin: 24")
        await writer.drain()
        slow.append(writer)
    await asyncio.sleep(1)
    print(f"50 slow connections: normal client {await normal_client(port)}")
    for writer in slow:
        writer.close()


def main():
    program = companion_program()
    with tempfile.TemporaryDirectory() as work:
        server = subprocess.Popen([program, "--root", work, "--host", "127.0.0.1", "--port", "0",
                                   "--pin", PIN, "--beacon-to", "127.0.0.1"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            match = re.match(r"serving http://\S+:(\d+) pin", server.stdout.readline())
            if not match:
                sys.exit("the companion did not start")
            asyncio.run(attack(int(match.group(1))))
        finally:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    main()
