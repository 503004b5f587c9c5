#!/usr/bin/env python3
"""Writes the benchmark data files into a folder, one subfolder each.

The files are made from a fixed seed, so every run measures the same input;
they are never committed.
"""
import random
import sys
from pathlib import Path


def complete(out, n=300):
    lines = [f"{i}:" + ",".join(str(j) for j in range(1, n + 1) if j != i)
             for i in range(1, n + 1)]
    lines.append(",".join(str(i) for i in range(1, n + 1)))
    out.write_text("\n".join(lines) + "\n")


def sparse(out, rng):
    nodes = 3000
    links = {i: rng.sample(range(1, nodes + 1), 3) for i in range(1, nodes + 1)}
    # A walk along the links, so that many consecutive pairs are linked and
    # some runs close into loops; every so often a jump breaks it.
    path = [rng.randint(1, nodes)]
    while len(path) < 600:
        here = path[-1]
        if rng.random() < 0.1:
            path.append(rng.randint(1, nodes))
        elif rng.random() < 0.5 and len(path) > 4:
            # Step back to an id seen a little earlier, closing a loop if
            # the link exists.
            back = path[-rng.randint(2, 5)]
            if back not in links[here]:
                links[here][rng.randrange(3)] = back
            path.append(back)
        else:
            path.append(rng.choice(links[here]))
    lines = [f"{i}:" + ",".join(map(str, links[i])) for i in range(1, nodes + 1)]
    lines.append(",".join(map(str, path)))
    out.write_text("\n".join(lines) + "\n")


def ring(out):
    n = 250
    lines = [f"{i}:{i % n + 1}" for i in range(1, n + 1)]
    lines.append(",".join(str(i % n + 1) for i in range(3 * n)))
    out.write_text("\n".join(lines) + "\n")


def bigfile(out, rng):
    nodes = 200_000
    lines = [f"{i}:" + ",".join(str(rng.randint(1, nodes)) for _ in range(5))
             for i in range(1, nodes + 1)]
    lines.append("1,2,3,4,5")
    out.write_text("\n".join(lines) + "\n")


def nodes_1m(out, rng):
    nodes = 1_000_000
    with out.open("w") as f:
        for i in range(1, nodes + 1):
            f.write(f"{i}:" + ",".join(str(rng.randint(1, nodes))
                                       for _ in range(5)) + "\n")
        f.write(",".join(str(rng.randint(1, nodes)) for _ in range(50)) + "\n")


def one_two_lines(out):
    """10 MiB of "1:2" lines: 2.6 million nodes of one id."""
    out.write_text("1:2\n" * (10 * 1024 * 1024 // 4))


def long_path(out):
    """One path line of 20 million one-digit ids."""
    with out.open("w") as f:
        for _ in range(20):
            f.write(",".join(str(i % 10) for i in range(1_000_000)) + ",")
        f.write("0\n")


def labels(out, rng, nodes, long_ids):
    """Many places and a few good loops on top: `nodes` nodes with 4 random
    links each, ids random 20-digit numbers (long labels) or 0 to nodes - 1,
    and 16 two-node loops between neighbours on the circle cut into a path
    of 64 ids."""
    if long_ids:
        seen = set()
        ids = []
        while len(ids) < nodes:
            candidate = rng.randrange(10**19, 2**64)
            if candidate not in seen:
                seen.add(candidate)
                ids.append(candidate)
    else:
        ids = list(range(nodes))
    links = [[ids[rng.randrange(nodes)] for _ in range(4)] for _ in range(nodes)]
    path = []
    for k in range(16):
        a = k * (nodes // 16) + rng.randrange(nodes // 32)
        links[a][0] = ids[a + 1]
        links[a + 1][0] = ids[a]
        path += [ids[a], ids[a + 1], ids[rng.randrange(nodes)],
                 ids[rng.randrange(nodes)]]
    lines = [f"{ids[v]}:" + ",".join(map(str, links[v])) for v in range(nodes)]
    lines.append(",".join(map(str, path)))
    out.write_text("\n".join(lines) + "\n")


def named(folder, rng, links=300_000, names=65_000):
    """A graph of named links, as from a package archive: `names` names of
    5 to 24 characters, `links` distinct links among them (a few sources
    with many, most with a handful), written as links.txt ("from to" a line)
    and as the same graph numbered as --edges numbers it, Data.txt, whose
    path line is the ids of path.txt's names: a walk of 20 steps."""
    letters = "abcdefghijklmnopqrstuvwxyz0123456789-+."
    seen = set()
    words = []
    while len(words) < names:
        word = "lib" + "".join(rng.choice(letters)
                               for _ in range(rng.randint(2, 21)))
        if word not in seen:
            seen.add(word)
            words.append(word)
    pairs = set()
    order = []
    while len(order) < links:
        a = min(int(rng.expovariate(1 / 8000)), names - 1)
        b = rng.randrange(names)
        if a != b and (a, b) not in pairs:
            pairs.add((a, b))
            order.append((a, b))
    number = {}
    targets = []
    for a, b in order:
        for v in (a, b):
            if v not in number:
                number[v] = len(number) + 1
                targets.append([])
        targets[number[a] - 1].append(number[b])
    out_links = {}
    for a, b in order:
        out_links.setdefault(a, []).append(b)
    here = order[0][0]
    walk = [here]
    while len(walk) < 20:
        here = rng.choice(out_links[here]) if here in out_links else order[
            rng.randrange(len(order))][0]
        walk.append(here)
    (folder / "links.txt").write_text(
        "".join(f"{words[a]} {words[b]}\n" for a, b in order))
    (folder / "path.txt").write_text(" ".join(words[v] for v in walk) + "\n")
    lines = [f"{v + 1}:" + ",".join(map(str, t))
             for v, t in enumerate(targets) if t]
    lines.append(",".join(str(number[v]) for v in walk))
    (folder / "Data.txt").write_text("\n".join(lines) + "\n")


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else "bench/work")
    rng = random.Random(20261216)
    makers = {
        "complete-300": complete,
        "sparse-600": lambda p: sparse(p, rng),
        "ring-750": ring,
        "bigfile": lambda p: bigfile(p, rng),
        "complete-600": lambda p: complete(p, 600),
        "nodes-1m": lambda p: nodes_1m(p, rng),
        "one-two-10mib": one_two_lines,
        "path-20m": long_path,
        "labels-20k-long-loops": lambda p: labels(p, rng, 20_000, True),
        "labels-60k-long-loops": lambda p: labels(p, rng, 60_000, True),
        "labels-60k-short-loops": lambda p: labels(p, rng, 60_000, False),
        "labels-100k-long-loops": lambda p: labels(p, rng, 100_000, True),
        "named-300k": lambda p: named(p.parent, rng),
    }
    wanted = sys.argv[2:] or list(makers)
    for name in wanted:
        folder = root / name
        folder.mkdir(parents=True, exist_ok=True)
        makers[name](folder / "Data.txt")
        print(f"{name}: {(folder / 'Data.txt').stat().st_size} bytes")


if __name__ == "__main__":
    main()
