#!/usr/bin/env python3
"""Regenerates the fuzz seeds in corpus/: small archives made by Debian's arc
(methods 2, 3, 4, 8, 9), their packed streams, and hand-built crushed and
distilled streams. Run from this folder: python3 make_corpus.py"""
import os, random, shutil, struct, subprocess, tempfile

here = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(1991)

def members(arc):
    pos, out = 0, []
    while pos + 2 <= len(arc) and arc[pos] == 0x1A and arc[pos + 1]:
        method = arc[pos + 1]
        head = 25 if method == 1 else 29
        csize = struct.unpack_from('<I', arc, pos + 15)[0]
        out.append((method, arc[pos + head:pos + head + csize]))
        pos += head + csize
    return out

def seed(name, index, data):
    d = os.path.join(here, 'corpus', name)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, 'seed%d' % index), 'wb') as f:
        f.write(data)

inputs = {
    'RANDOM.BIN': bytes(rng.randrange(256) for _ in range(300)),
    'RUNS.BIN': b''.join(bytes([rng.randrange(256)]) * rng.randrange(20, 90) for _ in range(20)),
    'SKEW.TXT': bytes(rng.choice(b'eeeeeeetttttaaoinshrdlu') for _ in range(600)),
    'TEXT.TXT': b' '.join(rng.choice([b'old', b'archive', b'files', b'\x90', b'board']) for _ in range(900)),
}
work = tempfile.mkdtemp()
try:
    for name, data in inputs.items():
        with open(os.path.join(work, name), 'wb') as f:
            f.write(data)
    count = {}
    for i, cmd in enumerate(['a', 'aq']):
        subprocess.run(['arc', cmd, 'S%d.ARC' % i] + list(inputs), cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        arc = open(os.path.join(work, 'S%d.ARC' % i), 'rb').read()
        seed('fuzz_arc_archive', i, arc)
        for method, packed in members(arc):
            if method >= 3:
                n = count.get(method, 0)
                count[method] = n + 1
                seed('fuzz_arc_method%d' % method, n, packed)
finally:
    shutil.rmtree(work)

class Bits:
    def __init__(self):
        self.out, self.n = bytearray(), 0
    def put(self, v, count):
        for i in range(count):
            if self.n % 8 == 0:
                self.out.append(0)
            if (v >> i) & 1:
                self.out[-1] |= 1 << (self.n % 8)
            self.n += 1

# Crushed "ABAB": flag-bit literals, a string, the end.
b = Bits()
for v, c in [(0, 1), (65, 8), (0, 1), (66, 8), (1, 1), (1, 1), (1, 1), (0, 2)]:
    b.put(v, c)
seed('fuzz_arc_method10', 0, bytes(b.out))

# Distilled "AAAA": a four-value tree, a literal, a match of 3 at distance 1, the end.
b = Bits()
for v in [260, 261, 0, 69]:
    b.put(v, 9)
for v, c in [(1, 1), (0, 1), (1, 1), (0, 3), (0, 1), (0, 1)]:
    b.put(v, c)
seed('fuzz_arc_method11', 0, struct.pack('<HB', 4, 9) + bytes(b.out))
