#!/usr/bin/env python3
"""velomere-companion under attack on loopback.

Prints how fast one address can guess PINs, and how long a normal client's /ping takes on an
idle server, while 100 clients (each from its own address) guess PINs, and while 50 slow
connections sit on half-sent request heads. Then the timing attack: how long right and wrong
PINs take to be answered, each sent from an address that has not proven the PIN (a server that
answers a right PIN sooner tells every guess apart by the clock), and how many guesses a second
one address and 250 addresses get answered. Every connection goes to 127.0.0.1, from addresses
of 127.0.0.0/8; every loop that sends is bounded in count and time. The attackers are
coroutines of one process, so that the figures are the server's and not the cost of starting
programs.

    bench/companion_attack.py            (COMPANION=path to test another build,
                                          BENCH_PINGS=normal pings per case, default 10,
                                          BENCH_TIMED=right and wrong PINs timed, default 200,
                                          BENCH_GUESS_SECONDS=length of each guessing run, 10)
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
TIMED = int(os.environ.get("BENCH_TIMED", "200"))
GUESS_SECONDS = float(os.environ.get("BENCH_GUESS_SECONDS", "10"))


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


def spread(times):
    ordered = sorted(times)
    pick = lambda q: ordered[min(len(ordered) - 1, int(q * len(ordered)))] * 1000
    quick = sum(1 for t in ordered if t < 0.010)
    return (f"min {ordered[0] * 1000:.1f} ms, median {pick(0.5):.1f} ms, "
            f"p95 {pick(0.95):.1f} ms, answered within 10 ms: {quick} of {len(ordered)}")


async def timed_ping(port, pin, source):
    reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
    start = time.perf_counter()
    writer.write(f"GET /ping? HTTP/1.1\r\nHost: phone\r\nx-pin: {pin}\r\n"
                 "Connection: close\r\n\r\n".encode())
    data = await reader.read()
    elapsed = time.perf_counter() - start
    writer.close()
    return (int(data[9:12]) if data.startswith(b"HTTP/1.1 ") else 0), elapsed


async def timing(port):
    """Right and wrong PINs, each from a fresh address, two of each at a time."""
    right, wrong = [], []
    for batch in range(0, TIMED, 2):
        tasks = []
        for i in range(batch, min(batch + 2, TIMED)):
            tasks.append(timed_ping(port, PIN, f"127.1.{i // 250}.{1 + i % 250}"))
            tasks.append(timed_ping(port, "13579", f"127.2.{i // 250}.{1 + i % 250}"))
        for k, (status, elapsed) in enumerate(await asyncio.gather(*tasks)):
            expected = 200 if k % 2 == 0 else 401
            if status != expected:
                return print(f"timing: status {status}, expected {expected}")
            (right if k % 2 == 0 else wrong).append(elapsed)
    print(f"right PIN, unproven address: {spread(right)}")
    print(f"wrong PIN, unproven address: {spread(wrong)}")


async def guess_rate(port, addresses, connections_each, base, label):
    """Guesses answered in a second, each guesser waiting for its answer before the next."""
    deadline = time.perf_counter() + GUESS_SECONDS
    answered = 0

    async def one(source, first):
        nonlocal answered
        for i in range(100000):
            if time.perf_counter() >= deadline:
                return
            try:
                status = await asyncio.wait_for(ping(port, f"g{first}-{i}", source),
                                                max(0.01, deadline - time.perf_counter()))
            except (OSError, asyncio.TimeoutError):
                continue
            if status == 401:
                answered += 1

    sources = [f"127.{base}.{a // 250}.{1 + a % 250}" for a in range(addresses)]
    start = time.perf_counter()
    await asyncio.gather(*(one(source, k) for source in sources
                           for k in range(connections_each)))
    elapsed = time.perf_counter() - start
    print(f"{label}: {answered / elapsed:.1f} guesses/s answered ({answered} in {elapsed:.1f} s)")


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

    await timing(port)
    await guess_rate(port, 1, 20, 3, "one address, 20 connections")
    await guess_rate(port, 250, 2, 4, "250 addresses, 2 connections each")
    print(f"afterwards: normal client {await normal_client(port)}")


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
