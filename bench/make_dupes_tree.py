#!/usr/bin/env python3
"""Writes the duplicate-finder benchmark tree: 20,000 files of about 2 GiB in nested folders.

Mix: files of unique size; pairs of equal size with different content (differing at the head,
in the middle or only in the last byte); groups of 2 to 5 identical files; a few large files,
one large duplicate pair among them; plus empty files and links, which no tool should report.
The same seed gives the same tree.
"""
import os
import random
import sys

root = sys.argv[1]
rng = random.Random(20240601)
KB = 1024
MB = 1024 * KB

folders = [os.path.join(root, f"d{a:02}", f"s{b:02}") for a in range(20) for b in range(10)]
for folder in folders:
    os.makedirs(folder, exist_ok=True)
os.makedirs(os.path.join(root, ".hidden", "deep"), exist_ok=True)
folders.append(os.path.join(root, ".hidden", "deep"))

counter = 0


def place(data):
    global counter
    counter += 1
    path = os.path.join(rng.choice(folders), f"f{counter:05}.bin")
    with open(path, "wb") as out:
        out.write(data)
    return path


used_sizes = set()


def fresh_size(low, high):
    while True:
        size = rng.randint(low, high)
        if size not in used_sizes:
            used_sizes.add(size)
            return size


# Groups of 2 to 5 identical files: about 6,000 files.
files_in_groups = 0
while files_in_groups < 6000:
    copies = rng.randint(2, 5)
    data = rng.randbytes(fresh_size(1 * KB, 160 * KB))
    for _ in range(copies):
        place(data)
    files_in_groups += copies

# Pairs of equal size with different content: 2,000 files.
for i in range(1000):
    size = fresh_size(1 * KB, 200 * KB)
    first = bytearray(rng.randbytes(size))
    second = bytearray(first)
    where = [0, size // 2, size - 1][i % 3]
    second[where] ^= 0xFF
    place(bytes(first))
    place(bytes(second))

# A few large files: a duplicate pair, a pair that differs in the middle, one of its own size.
big = rng.randbytes(160 * MB)
place(big)
place(big)
mid = bytearray(rng.randbytes(96 * MB))
place(bytes(mid))
mid[len(mid) // 2] ^= 0xFF
place(bytes(mid))
place(rng.randbytes(fresh_size(200 * MB, 220 * MB)))

# Empty files and links to files.
for _ in range(20):
    place(b"")
first_file = None
for dirpath, _, names in os.walk(os.path.join(root, "d00")):
    if names:
        first_file = os.path.join(dirpath, names[0])
        break
for i in range(10):
    os.symlink(first_file, os.path.join(folders[i], f"link{i}.bin"))

# The rest: files of unique size up to 20,000 in all.
while counter < 20000 - 10:
    place(rng.randbytes(fresh_size(1 * KB, 128 * KB)))

print(counter + 10)
