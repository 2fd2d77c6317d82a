#!/usr/bin/env python3
"""A folder download of many small files through `velomere-cli wifi ... getdir`, beside `unzip`
unpacking the same archive from disk: seconds and the time ratio per entry count.

The archive (stored entries, as the companion sends them) is served from 127.0.0.1 by this
script, so that the figures are the client's. Every request goes to loopback; one request per
run.

    bench/wifi_zip.py            (BENCH_ENTRIES="20000 100000 200000" entry counts,
                                  BENCH_CLI=path to test another build)
"""
import http.server
import io
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COUNTS = [int(n) for n in os.environ.get("BENCH_ENTRIES", "20000 100000 200000").split()]


def cli_program():
    if os.environ.get("BENCH_CLI"):
        return os.environ["BENCH_CLI"]
    build = os.path.join(ROOT, "build", "bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVELOMERE_BUILD_TESTS=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j2", "--target", "velomere-cli"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "tools", "cli", "velomere-cli")


def archive_of(count):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
        for i in range(count):
            archive.writestr(f"d{i // 1000:04d}/IMG_{i:07d}.txt", b"x")
    return out.getvalue()


def serve(body):
    class Answer(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    cli = cli_program()
    with tempfile.TemporaryDirectory(dir=os.path.join(ROOT, "build")) as work:
        for count in COUNTS:
            body = archive_of(count)
            path = os.path.join(work, "a.zip")
            with open(path, "wb") as file:
                file.write(body)
            server = serve(body)
            address = f"127.0.0.1:{server.server_address[1]}"
            ours = timed([cli, "wifi", address, "0", "getdir", "/sdcard/many",
                          os.path.join(work, "ours")])
            server.shutdown()
            theirs = timed(["unzip", "-q", path, "-d", os.path.join(work, "unzip")])
            for made in ("ours", "unzip"):
                shutil.rmtree(os.path.join(work, made))
            print(f"{count:>7} entries: velomere-cli {ours:6.2f} s, unzip {theirs:6.2f} s, "
                  f"ratio {ours / theirs:5.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
