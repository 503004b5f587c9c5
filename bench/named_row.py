#!/usr/bin/env python3
"""The named-300k row of bench/run.py alone: whole runs of the named links
(--edges, the path as names) and of the same graph as numbers (--data),
alternated, medians, with whether the two reports agree.  BENCH_RUNS sets
the rounds as for the whole table (three a run, fifteen at least); the
program is build/release/graph-loops, built beforehand."""
import run

named, numbered, same = run.named_links()
print(f"named-300k: --edges run {named:.4f} s, numbered run {numbered:.4f} s,"
      f" ratio {named / numbered:.2f}, reports agree: {same}")
