#!/usr/bin/env python3
"""Measures graph-loops on the generated workloads and prints one table.

For every workload the program runs several times in a fresh folder, into a
pipe and into a file.  Each program run is paired with a run of cat pushing
the same report bytes into the same kind of sink, so that the two share the
machine's state; the ratio compares the search duration the program prints
("Algorithm took ...", which covers the search with its report) with cat's
wall time, as the median of the pairs' ratios.  The pipe's reader discards
what it reads in 1 MiB reads (the runner itself), the same reader for the
program and for cat.
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "release"
PROGRAM = BUILD / "graph-loops"
PLAIN = BUILD / "bench" / "plain-report"
PHASES = BUILD / "bench" / "phases_bench"
FLOOR = BUILD / "bench" / "floor"
PAINT_CHECK = BUILD / "bench" / "paint_check"
PNG_SIZES = BUILD / "bench" / "png_sizes"
# The build that whole runs are held against: main before the program had
# a PNG writer of its own.
BASELINE_COMMIT = os.environ.get("BENCH_BASELINE_COMMIT", "1a5c237")
BASELINE_SOURCE = ROOT / "build" / "baseline-source"
BASELINE = ROOT / "build" / "baseline" / "graph-loops"
EXAMPLE = ROOT / "examples" / "Data.txt"
WORK = ROOT / "bench" / "work"
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
# The workloads whose search is held against cat, and the pairs each of
# their sinks takes.  For one build on complete-300 into a pipe, five pairs
# gave 0.68 to 0.85 within one stretch of 84 pairs, 21 pairs 0.75 to 0.81;
# tries minutes apart still move with the machine's load (0.69 to 0.91 at
# load averages of 3 to 7).
AGAINST_CAT = ("complete-300", "sparse-600", "ring-750")
CAT_PAIRS = max(21, 4 * RUNS)
LABELS = ["labels-20k-long-loops", "labels-60k-long-loops",
          "labels-60k-short-loops", "labels-100k-long-loops"]
WORKLOADS = ["complete-300", "sparse-600", "ring-750", "bigfile",
             "complete-600", "nodes-1m", "one-two-10mib"] + LABELS
TOOK = re.compile(rb"Algorithm took ([0-9.]+)(ns|\xc2\xb5s|ms|s)\.\n$")
UNIT = {b"ns": 1e-9, "µs".encode(): 1e-6, b"ms": 1e-3, b"s": 1.0}


def run_into(command, cwd, sink, out_path):
    """Runs command with stdout into a pipe (read and dropped here) or a
    file; gives wall seconds, peak resident KiB, bytes, and the tail."""
    start = time.perf_counter()
    if sink == "pipe":
        proc = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE)
        fd = proc.stdout.fileno()
        total = 0
        tail = b""
        # One reused buffer, as cat has: fresh memory per read would make
        # the reader, not the writer, the bottleneck.
        buffer = bytearray(1 << 20)
        while True:
            got = os.readv(fd, [buffer])
            if got == 0:
                break
            total += got
            tail = (tail + bytes(buffer[max(0, got - 256):got]))[-256:]
        proc.stdout.close()
    else:
        with open(out_path, "wb") as out:
            proc = subprocess.Popen(command, cwd=cwd, stdout=out)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{command[0]} exited with {proc.returncode}")
    if sink == "file":
        total = os.path.getsize(out_path)
        with open(out_path, "rb") as f:
            f.seek(max(0, total - 256))
            tail = f.read()
    return wall, usage.ru_maxrss, total, tail


def search_seconds(tail):
    match = TOOK.search(tail)
    if not match:
        sys.exit("no timing line in the report")
    return float(match.group(1)) * UNIT[match.group(2)]


def measure(name):
    folder = Path(tempfile.mkdtemp(prefix=f"bench-{name}-"))
    shutil.copy(WORK / name / "Data.txt", folder / "Data.txt")
    report = folder / "report.txt"
    # The bytes cat pushes: the report of one run.
    subprocess.run([str(PROGRAM)], cwd=folder, stdout=open(report, "wb"),
                   check=True)
    row = {"workload": name}
    # The plain run, where it is compared, alternates with the program's
    # runs into a file, so that both meet the same state of the machine.
    with_plain = name in ("sparse-600", "ring-750", "bigfile",
                          "nodes-1m") or name in LABELS
    plain_walls = []
    pairs = CAT_PAIRS if name in AGAINST_CAT else RUNS
    for sink in ("pipe", "file"):
        walls, searches, cats, peaks = [], [], [], []
        size = 0
        for turn in range(pairs):
            # Which of the pair goes first alternates, so that neither
            # always meets the machine as the other left it.
            for program_turn in ((True, False) if turn % 2 == 0 else
                                 (False, True)):
                if program_turn:
                    wall, peak, size, tail = run_into(
                        [str(PROGRAM)], folder, sink, folder / "out.txt")
                    walls.append(wall)
                    peaks.append(peak)
                    searches.append(search_seconds(tail))
                else:
                    cat_wall, _, _, _ = run_into(
                        ["cat", str(report)], folder, sink,
                        folder / "cat.txt")
                    cats.append(cat_wall)
            # The plain run takes seconds on the long reports; its share is
            # far from its target, so RUNS of it are enough.
            if with_plain and sink == "file" and turn < RUNS:
                start = time.perf_counter()
                subprocess.run([str(PLAIN)], cwd=folder,
                               stdout=open(folder / "plain.txt", "wb"),
                               check=True)
                plain_walls.append(time.perf_counter() - start)
        row[sink] = {
            "wall_median": statistics.median(walls),
            "wall_min": min(walls),
            "wall_max": max(walls),
            "bytes": size,
            "mb_per_s": size / statistics.median(walls) / 1e6,
            "peak_kib": max(peaks),
            "search_median": statistics.median(searches),
            "cat_median": statistics.median(cats),
            "ratio": statistics.median(s / c for s, c in zip(searches, cats)),
        }
    row["file_bytes"] = (folder / "Data.txt").stat().st_size
    # The picture's size beside libpng's level 1 of the same pixels.
    sizes = subprocess.run([str(PNG_SIZES), str(folder / "graph.png"),
                            str(folder / "baseline.png")],
                           capture_output=True, text=True, check=True).stdout
    row["png_bytes"], row["png_baseline_bytes"] = map(int, sizes.split())
    if with_plain:
        row["plain_wall"] = statistics.median(plain_walls)
        row["plain_same_report"] = same_report(report, folder / "plain.txt")
    # The fast painter against the in-order one, once per bench run.
    check = subprocess.run([str(PAINT_CHECK), str(folder / "Data.txt")],
                           capture_output=True, text=True)
    row["paint_same"] = check.returncode == 0
    shutil.rmtree(folder)
    return row


def measure_long_path():
    """Peak memory of a run whose reader leaves after 1000 bytes."""
    folder = Path(tempfile.mkdtemp(prefix="bench-path-"))
    shutil.copy(WORK / "path-20m" / "Data.txt", folder / "Data.txt")
    peaks = []
    for _ in range(max(1, RUNS // 2)):
        proc = subprocess.Popen([str(PROGRAM)], cwd=folder,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        proc.stdout.read(1000)
        proc.stdout.close()
        _, _, usage = os.wait4(proc.pid, 0)
        peaks.append(usage.ru_maxrss)
    size = (folder / "Data.txt").stat().st_size
    shutil.rmtree(folder)
    return {"peak_kib": max(peaks), "file_bytes": size, "ids": 20_000_001}


def baseline_program():
    """Builds the program of BASELINE_COMMIT once, in a worktree of its own
    under build/."""
    if BASELINE.exists():
        return BASELINE
    if not BASELINE_SOURCE.exists():
        subprocess.run(["git", "-C", str(ROOT), "worktree", "add", "--detach",
                        str(BASELINE_SOURCE), BASELINE_COMMIT], check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "-S", str(BASELINE_SOURCE), "-B",
                    str(BASELINE.parent), "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(BASELINE.parent), "-j",
                    str(os.cpu_count() or 2), "--target", "graph-loops"],
                   check=True, stdout=subprocess.DEVNULL)
    return BASELINE


def against_baseline(name):
    """Whole runs into a file of the program and of the baseline build,
    alternated with the first of each pair alternating too, medians; 31
    runs at least, since five gave 0.64 to 0.72 for the same two builds on
    complete-600, and 15 gave 0.60 to 0.70 in six tries within minutes.
    The program's picture takes a second core where there is one free and
    the baseline's does not, so the ratio rises with the machine's load:
    complete-600 gave 0.61 on six cores and 0.73 on two."""
    folder = Path(tempfile.mkdtemp(prefix=f"bench-base-{name}-"))
    shutil.copy(WORK / name / "Data.txt", folder / "Data.txt")
    ours, theirs = [], []
    pair = (([str(PROGRAM)], ours), ([str(baseline_program())], theirs))
    for turn in range(max(31, 6 * RUNS)):
        for command, times in pair if turn % 2 == 0 else pair[::-1]:
            wall, _, _, _ = run_into(command, folder, "file", folder / "out.txt")
            times.append(wall)
    shutil.rmtree(folder)
    return statistics.median(ours), statistics.median(theirs)


def named_links():
    """Whole runs, picture and all, of the 300,000 named links of named-300k
    (--edges, the path as names) and of the same graph as numbers (--data),
    alternated, medians; and whether the two reports agree once the
    numbered one's ids are its names."""
    source = WORK / "named-300k"
    folder = Path(tempfile.mkdtemp(prefix="bench-named-"))
    for name in ("links.txt", "Data.txt", "path.txt"):
        shutil.copy(source / name, folder / name)
    path = (folder / "path.txt").read_text().split()
    named = [str(PROGRAM), "--edges", "links.txt", "--path", " ".join(path)]
    numbered = [str(PROGRAM), "--data", "Data.txt"]
    ours, theirs = [], []
    for _ in range(max(15, 3 * RUNS)):
        for command, times, out in ((named, ours, "named.txt"),
                                    (numbered, theirs, "numbered.txt")):
            wall, _, _, _ = run_into(command, folder, "file", folder / out)
            times.append(wall)
    # The path's ids are its names' numbers: the numbered report with each
    # id of the path put back as its name is the named one.
    ids = (folder / "Data.txt").read_text().rstrip("\n").rsplit("\n", 1)[1]
    name_of = dict(zip(ids.split(","), path))
    def body(text):
        return text[:text.rindex("Algorithm took ")]
    mapped = []
    for line in body((folder / "numbered.txt").read_text()).split("\n"):
        if line.startswith("Testing Path: "):
            line = "Testing Path: " + "".join(
                name_of[i] + " " for i in line[14:].split())
        mapped.append(line)
    same = "\n".join(mapped) == body((folder / "named.txt").read_text())
    shutil.rmtree(folder)
    return statistics.median(ours), statistics.median(theirs), same


def floor_ratio():
    """The bundled example's whole run against the floor program, runs
    alternated, medians."""
    folder = Path(tempfile.mkdtemp(prefix="bench-floor-"))
    shutil.copy(EXAMPLE, folder / "Data.txt")
    ours, floor = [], []
    for _ in range(max(20, RUNS * 4)):
        for command, times in (([str(PROGRAM)], ours), ([str(FLOOR)], floor)):
            start = time.perf_counter()
            subprocess.run(command, cwd=folder, stdout=subprocess.DEVNULL,
                           check=True)
            times.append(time.perf_counter() - start)
    shutil.rmtree(folder)
    return statistics.median(ours), statistics.median(floor)


def same_report(ours, plain):
    """Whether the two reports agree up to their closing lines: ours has
    "Graph saved to graph.png" there, the plain one has no picture, and the
    timing lines differ.  Read in chunks: this process stays small, since a
    child's peak memory as the kernel reports it includes what its parent
    held when it forked."""
    def body_size(path, graph_line):
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            f.seek(max(0, size - 4096))
            tail = f.read()
        cut = tail.rindex(b"Job done...\n")
        if graph_line:
            cut = tail.rindex(b"Graph saved to graph.png\n", 0, cut)
        return size - len(tail) + cut
    size = body_size(ours, True)
    if size != body_size(plain, False):
        return False
    with open(ours, "rb") as a, open(plain, "rb") as b:
        while size > 0:
            n = min(size, 1 << 20)
            if a.read(n) != b.read(n):
                return False
            size -= n
    return True


def phases():
    out = subprocess.run(
        [str(PHASES), "--benchmark_format=json", "--benchmark_min_time=0.5"],
        env={**os.environ, "GRAPH_LOOPS_WORK": str(WORK)},
        capture_output=True, check=True, text=True).stdout
    result = {}
    for b in json.loads(out)["benchmarks"]:
        result[b["name"]] = b
    return result


def main():
    subprocess.run(["make", "-C", str(ROOT), "bench-build"], check=True)
    subprocess.run([sys.executable, str(ROOT / "bench" / "make_workloads.py"),
                    str(WORK)], check=True, stdout=subprocess.DEVNULL)
    names = sys.argv[1:] or WORKLOADS
    rows = [measure(name) for name in names]
    if names != WORKLOADS:
        for row in rows:
            print(row)
        return
    long_path = measure_long_path()
    example, floor = floor_ratio()
    named_wall, numbered_wall, named_same = named_links()
    baseline = {name: against_baseline(name)
                for name in ("complete-300", "complete-600")}
    phase = phases()

    print(f"\nruns per sink: {RUNS}")
    print(f"{'workload':13} {'sink':4} {'wall med':>9} {'min':>7} {'max':>7} "
          f"{'bytes':>11} {'MB/s':>7} {'peak MiB':>8} {'search':>8} "
          f"{'cat':>7} {'ratio':>6}")
    for row in rows:
        for sink in ("pipe", "file"):
            r = row[sink]
            print(f"{row['workload']:13} {sink:4} {r['wall_median']:9.3f} "
                  f"{r['wall_min']:7.3f} {r['wall_max']:7.3f} {r['bytes']:11d} "
                  f"{r['mb_per_s']:7.0f} {r['peak_kib'] / 1024:8.1f} "
                  f"{r['search_median']:8.4f} {r['cat_median']:7.4f} "
                  f"{r['ratio']:6.2f}")
    print("\nphases (Google Benchmark, median of its repetitions):")
    for name, b in phase.items():
        extra = ""
        if "bytes_per_second" in b:
            extra = f"  {b['bytes_per_second'] / 1e6:.0f} MB/s"
        print(f"  {name:42} {b['real_time']:9.2f} {b['time_unit']}{extra}")

    by = {row["workload"]: row for row in rows}
    missed = []
    print("\ntarget                                            figure     target   met")
    def line(text, figure, target, met):
        print(f"  {text:46} {figure:>9} {target:>9}   {'yes' if met else 'NO'}")
        if not met:
            missed.append(text)
    for name in ("complete-300", "sparse-600", "ring-750"):
        for sink, limit in (("pipe", 1.0), ("file", 1.2)):
            ratio = by[name][sink]["ratio"]
            line(f"{name}: search / cat into {sink}", f"{ratio:.2f}",
                 f"<= {limit}", ratio <= limit)
    for name in ("sparse-600", "ring-750"):
        share = by[name]["pipe"]["search_median"] / by[name]["plain_wall"]
        line(f"{name}: search / plain run", f"{share:.3f}", "<= 0.1",
             share <= 0.1)
        line(f"{name}: plain report identical", str(by[name]["plain_same_report"]),
             "True", by[name]["plain_same_report"])
    peak = max(by["complete-300"][s]["peak_kib"] for s in ("pipe", "file")) / 1024
    line("complete-300: peak memory (MiB)", f"{peak:.1f}", "<= 48", peak <= 48)
    for name, size in (("complete-300", "800x12860"),
                       ("complete-600", "800x24860")):
        ratio = (phase[f"draw_image/{name}/all"]["real_time"] /
                 phase[f"save_png_libpng/{size}"]["real_time"])
        line(f"{name}: draw_image / libpng save", f"{ratio:.2f}", "<= 2.0",
             ratio <= 2.0)
    for size, limit in (("800x900", 0.5), ("800x12860", 0.3),
                        ("800x24860", 0.3)):
        ratio = (phase[f"save_png/{size}"]["real_time"] /
                 phase[f"save_png_libpng/{size}"]["real_time"])
        line(f"save_png/{size} / libpng level 1", f"{ratio:.3f}",
             f"<= {limit}", ratio <= limit)
    for name in names:
        ratio = by[name]["png_bytes"] / by[name]["png_baseline_bytes"]
        line(f"{name}: graph.png / libpng's", f"{ratio:.2f}", "<= 1.1",
             ratio <= 1.1)
    for name, (ours, theirs) in baseline.items():
        ratio = ours / theirs
        line(f"{name}: whole run / {BASELINE_COMMIT} build", f"{ratio:.2f}",
             "<= 0.7", ratio <= 0.7)
    for name, limit in [("bigfile", 0.15), ("nodes-1m", 0.10)] + [
            (name, 1.0) for name in LABELS]:
        ratio = by[name]["file"]["wall_median"] / by[name]["plain_wall"]
        line(f"{name}: whole run / plain run", f"{ratio:.2f}", f"<= {limit}",
             ratio <= limit)
    peak = by["bigfile"]["file"]["peak_kib"] / 1024
    line("bigfile: peak memory (MiB)", f"{peak:.1f}", "<= 40", peak <= 40)
    share = by["nodes-1m"]["file"]["peak_kib"] * 1024 / by["nodes-1m"]["file_bytes"]
    line("nodes-1m: peak memory / file", f"{share:.2f}", "<= 1.8", share <= 1.8)
    peak = by["one-two-10mib"]["file"]["peak_kib"] / 1024
    line("10 MiB of 1:2 lines: peak memory (MiB)", f"{peak:.1f}", "<= 80",
         peak <= 80)
    limit = (long_path["file_bytes"] + 16 * long_path["ids"]) / 2**20
    peak = long_path["peak_kib"] / 1024
    line("path of 20M ids: peak memory (MiB)", f"{peak:.0f}",
         f"<= {limit:.0f}", peak <= limit)
    for name in names:
        line(f"{name}: fast painter same pixels", str(by[name]["paint_same"]),
             "True", by[name]["paint_same"])
    ratio = example / floor
    line("example: whole run / floor program", f"{ratio:.2f}", "<= 0.8",
         ratio <= 0.8)
    whole = by["complete-300"]["file"]["wall_median"]
    line("complete-300: whole run into a file (s)", f"{whole:.3f}", "<= 1.0",
         whole <= 1.0)
    save = phase["save_png/800x900"]["real_time"]
    line("save of 800 x 900 (ms)", f"{save:.1f}", "<= 15", save <= 15)
    ratio = named_wall / numbered_wall
    line("named-300k: --edges run / numbered run", f"{ratio:.2f}", "<= 2.0",
         ratio <= 2.0)
    line("named-300k: named report is the numbered one", str(named_same),
         "True", named_same)
    for name in ("bigfile", "nodes-1m"):
        parse = phase[f"parse/{name}"]["bytes_per_second"] / 1e6
        line(f"{name}: parsing (MB/s)", f"{parse:.0f}", ">= 1500",
             parse >= 1500)
    if missed:
        sys.exit(f"{len(missed)} targets missed")


if __name__ == "__main__":
    main()
