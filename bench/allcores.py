#!/usr/bin/python3
"""Times one tree on all processors: vokra -j against the peers' thread options,
and the level table (which level for which size of input).

  allcores.py tree   [--levels 0,1,5]
      The corpus (all files of the manifest) as one tree: vokra -j at each level
      against xz -9e -T0, zstd -19 -T0 --long, 7z -mx9 -mmt=on (LZMA2) and
      7z PPMd -mmt=on, each peer on one tar of the same files.
  allcores.py levels [--inputs 1M,10M,100M,1G] [--levels 0,1,3,5,7,9]
      Inputs of about 1 MB, 10 MB and 100 MB made of corpus files (every
      category in turn, smallest files first, up to the input's share of each
      category; 100M takes every file) and 1G, the Linux source tar of the
      corpus' linux-source-6.1 package; every input at every level, with -j
      where it has more than one segment.  The whole corpus at a level of the
      tree table takes that row (the same command) instead of running again.

Every output is decompressed again (vokra into a fresh directory) and checked
byte for byte; a failure ends the run with exit status 1 and keeps the
scratch files. Everything runs one process at a time, each with all the
processors this process may use (run it under taskset to choose them).  Each
result is a row of bench/results/allcores/<mode>.tsv as soon as it is
measured (a row of the same program, input, compressor and level is
replaced), so a run can be split and resumed (--missing: only the rows this
program lacks); --report prints the tables of the rows measured so far and
levels --readme the README's level table with the level to pick.  Other
options: --vokra PATH (default build/vokra), --memory SIZE (vokra's --memory,
default 8G), --work DIR.
"""
import argparse
import datetime
import lzma
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import parallel  # noqa: E402  (vokra round trips and their thread reports)
import run  # noqa: E402  (corpus, processes, tables)

OUT = os.path.join(BENCH, "results", "allcores")
FIELDS = ["binary", "input", "bytes", "compressor", "level", "options", "size",
          "csecs", "ccpu", "dsecs", "dcpu", "peak_rss", "threads", "notices", "processors", "date"]
KERNEL = "linux-source-6.1/usr/src/linux-source-6.1.tar.xz"
SEGMENT = 9 << 20   # vokra's default segment size: -j pays off above one segment

# name -> (compress command: input path, output path), (decompress command:
# output path, directory to unpack into), the unpacked file's name.
PEERS = {
    "xz -9e -T0": (lambda i, o: ["sh", "-c", 'xz -9e -T0 -c -- "$0" > "$1"', i, o],
                   lambda o, d: ["sh", "-c", 'xz -d -T0 -c -- "$0" > "$1/tree.tar"', o, d]),
    "zstd -19 -T0 --long": (lambda i, o: ["zstd", "-19", "-T0", "--long", "-q", "-f", i, "-o", o],
                            lambda o, d: ["zstd", "-d", "--long", "-q", "-f", o, "-o",
                                          os.path.join(d, "tree.tar")]),
    "7z LZMA2 -mx9 -mmt=on": (lambda i, o: ["7z", "a", "-t7z", "-bd", "-mx9", "-mmt=on", o, i],
                              lambda o, d: ["7z", "x", "-y", "-bd", "-mmt=on", "-o" + d, o]),
    "7z PPMd -mmt=on": (lambda i, o: ["7z", "a", "-t7z", "-bd", "-m0=PPMd:o=16:mem=1g",
                                      "-mmt=on", o, i],
                        lambda o, d: ["7z", "x", "-y", "-bd", "-mmt=on", "-o" + d, o]),
}


class Failure(Exception):
    """A run failed or a round trip differs: exit status 1."""


def processors():
    return len(os.sched_getaffinity(0))


sha256_file = parallel.sha256_file


# --------------------------------------------------------------------- inputs

def corpus_pick(target, files):
    """Corpus files for an input of about target bytes: each category's files
    smallest first, as near target / 6 bytes of each as whole files come
    (the file that passes it is taken when that is nearer); all files if
    target is at least the corpus."""
    if target >= sum(size for _, size, _ in files):
        return [rel for rel, _, _ in files]
    share = target / len(run.CATEGORIES)
    picked = []
    for cat in run.CATEGORIES:
        got = 0
        for rel, size, _ in sorted((f for f in files if f[0].startswith(cat + "/")),
                                   key=lambda f: (f[1], f[0])):
            if got + size > share:
                if got == 0 or got + size - share < share - got:
                    picked.append(rel)
                break
            picked.append(rel)
            got += size
    order = [rel for rel, _, _ in files]
    return sorted(picked, key=order.index)


def kernel_tar(work):
    """The uncompressed Linux source tar of the corpus' package, in work."""
    src = os.path.join(BENCH, "cache", "x", KERNEL)
    if not os.path.isfile(src):
        raise Failure("%s is missing: run bash bench/corpus.sh" % os.path.relpath(src))
    base = os.path.join(work, "kernel")
    os.makedirs(base, exist_ok=True)
    path = os.path.join(base, "linux-source-6.1.tar")
    if not os.path.isfile(path):
        with lzma.open(src) as fin, open(path + ".tmp", "wb") as fout:
            shutil.copyfileobj(fin, fout, 1 << 22)
        os.replace(path + ".tmp", path)
    return base, ["linux-source-6.1.tar"]


# ----------------------------------------------------------------------- runs

def timed(cmd, cwd, log_path):
    with open(log_path, "ab") as flog:
        status, secs, rss, cpu = run.measure_usage(cmd, cwd, stdout=flog)
    return status, secs, rss, cpu


def vokra_row(vokra, level, base, rels, work, jobs, memory):
    """One vokra archive of rels (relative to base), extracted and checked."""
    options = (["-j"] if jobs else []) + ["--memory=" + memory]
    xoptions = ["--memory=" + memory]
    result = parallel.round_trip_in(vokra, options, xoptions, level, base, rels, work,
                                    "allcores-%d" % level)
    threads = "%s/%s" % (result.get("cthreads") or 1, result.get("dthreads") or 1)
    return {"compressor": "vokra", "level": level, "options": " ".join(options),
            "size": result["size"], "csecs": result["csecs"], "ccpu": result["ccpu"],
            "dsecs": result["dsecs"], "dcpu": result["dcpu"],
            "peak_rss": max(result["cmem"], result["dmem"]), "threads": threads,
            "notices": " | ".join(result["notices"])}


def peer_row(name, tar_path, work):
    pack, unpack = PEERS[name]
    out = os.path.join(work, "peer.out" + (".7z" if name.startswith("7z") else ""))
    back = os.path.join(work, "peer-back")
    log_path = os.path.join(work, "peer.log")
    for p in (out, log_path):
        if os.path.exists(p):
            os.remove(p)
    shutil.rmtree(back, ignore_errors=True)
    os.makedirs(back)
    status, csecs, cmem, ccpu = timed(pack(tar_path, out), work, log_path)
    if status != 0 or not os.path.isfile(out):
        raise Failure("%s failed (status %d), see %s" % (name, status, log_path))
    status, dsecs, dmem, dcpu = timed(unpack(out, back), work, log_path)
    got = os.path.join(back, os.path.basename(tar_path))
    if status != 0 or not os.path.isfile(got) or not run.same_bytes(got, tar_path):
        raise Failure("%s: the round trip differs, see %s" % (name, work))
    size = os.path.getsize(out)
    shutil.rmtree(back)
    os.remove(out)
    os.remove(log_path)
    return {"compressor": name, "level": "", "options": "", "size": size, "csecs": csecs,
            "ccpu": ccpu, "dsecs": dsecs, "dcpu": dcpu, "peak_rss": max(cmem, dmem),
            "threads": "", "notices": ""}


def filter_mode(vokra):
    """Whether the program compresses standard input to standard output (a
    filter for tar -I)."""
    try:
        out = subprocess.run([vokra, "-0"], input=b"x", stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return out.returncode == 0 and out.stdout.startswith(b"vokra filter stream")


def tar_name(level):
    return "tar -I 'vokra -j -%d'" % level


def tar_row(vokra, level, base, rels, work, binary):
    """One tar of rels (relative to base) through vokra as its compressor,
    extracted by tar the same way and checked file by file; binary is the
    sha256 of the program the other rows ran."""
    program = "%s -j -%d" % (shlex.quote(vokra), level)
    out = os.path.join(work, "tree.tar.vk")
    back = os.path.join(work, "tar-back")
    log_path = os.path.join(work, "tar.log")
    shutil.rmtree(back, ignore_errors=True)
    os.makedirs(back)
    status, csecs, cmem, ccpu = timed(["tar", "-I", program, "-cf", out, "-C", base, "--"]
                                      + rels, work, log_path)
    if status != 0 or not os.path.isfile(out):
        raise Failure("%s failed (status %d), see %s" % (tar_name(level), status, log_path))
    status, dsecs, dmem, dcpu = timed(["tar", "-I", program, "-xf", out, "-C", back],
                                      work, log_path)
    if status != 0 or not all(run.same_bytes(os.path.join(back, r), os.path.join(base, r))
                              for r in rels):
        raise Failure("%s: the round trip differs, see %s" % (tar_name(level), work))
    size = os.path.getsize(out)
    shutil.rmtree(back)
    os.remove(out)
    os.remove(log_path)
    return {"compressor": tar_name(level), "level": level, "options": "", "size": size,
            "csecs": csecs, "ccpu": ccpu, "dsecs": dsecs, "dcpu": dcpu,
            "peak_rss": max(cmem, dmem), "threads": "",
            "notices": "" if sha256_file(vokra) == binary else
            "another program: sha256 " + sha256_file(vokra)}


# ------------------------------------------------------------------- results

def load(mode):
    path = os.path.join(OUT, mode + ".tsv")
    rows = []
    if os.path.exists(path):
        with open(path) as f:
            next(f)
            for line in f:
                rows.append(dict(zip(FIELDS, line.rstrip("\n").split("\t"))))
    return rows


def save(mode, row):
    """Adds row to the mode's table, replacing one of the same program,
    input, compressor and level."""
    rows = [r for r in load(mode)
            if (r["binary"], r["input"], r["compressor"], r["level"])
            != (row["binary"], row["input"], row["compressor"], row["level"])]
    rows.append(row)
    os.makedirs(OUT, exist_ok=True)
    path = os.path.join(OUT, mode + ".tsv")
    with open(path + ".tmp", "w") as f:
        f.write("\t".join(FIELDS) + "\n")
        for r in rows:
            f.write("\t".join(str(r.get(k, "")) for k in FIELDS) + "\n")
    os.replace(path + ".tmp", path)


def measured(mode, ctx, name, compressor, level):
    """With --missing: whether this program already has the row."""
    return ctx["missing"] and any(
        (r["binary"], r["input"], r["compressor"], r["level"])
        == (ctx["binary"], name, compressor, str(level)) for r in load(mode))


def record(mode, ctx, name, nbytes, row):
    row.update({"binary": ctx["binary"], "input": name, "bytes": nbytes,
                "processors": processors(),
                "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M")})
    for key in ("csecs", "ccpu", "dsecs", "dcpu"):
        row[key] = "%.2f" % row[key]
    save(mode, row)
    run.log("%s %s %s%s: %s bytes, %s s / %s s" % (mode, name, row["compressor"],
            " -%s" % row["level"] if row["level"] != "" else "", row["size"], row["csecs"],
            row["dsecs"]))


def label(row):
    if row["compressor"] != "vokra":
        return row["compressor"]
    return "vokra %s-%s" % ("-j " if "-j" in row["options"].split() else "", row["level"])


def used(row, direction):
    """Processors used on average: CPU time over wall time."""
    secs = float(row[direction + "secs"])
    return "%.1f" % (float(row[direction + "cpu"]) / secs) if secs > 0 else "-"


def tree_table(rows):
    head = ["Compressor", "Bytes", "bpb", "compress s", "extract s", "processors (c/x)",
            "peak RSS MB"]
    body = []
    for r in rows:
        body.append([label(r), run.fmt_int(int(r["size"])),
                     "%.3f" % run.bpb(int(r["size"]), int(r["bytes"])),
                     r["csecs"], r["dsecs"], "%s / %s" % (used(r, "c"), used(r, "d")),
                     "%.0f" % (int(r["peak_rss"]) / 1e6)])
    return run.table(head, body)


def levels_table(rows, inputs, levels):
    head = ["Input", "Bytes", "Level", "options", "Archive bytes", "bpb", "compress s",
            "extract s", "threads (c/x)", "peak RSS MB"]
    body = []
    for name in inputs:
        for level in levels:
            r = next((r for r in rows if r["input"] == name and r["level"] == str(level)),
                     None)
            nbytes = next((x["bytes"] for x in rows if x["input"] == name), "")
            if r is None:
                body.append([name, run.fmt_int(int(nbytes)) if nbytes else "-", str(level),
                             "", "not measured", "", "", "", "", ""])
                continue
            body.append([name, run.fmt_int(int(r["bytes"])), str(level), r["options"],
                         run.fmt_int(int(r["size"])),
                         "%.3f" % run.bpb(int(r["size"]), int(r["bytes"])),
                         r["csecs"], r["dsecs"], r["threads"],
                         "%.0f" % (int(r["peak_rss"]) / 1e6)])
    return run.table(head, body)


WITHIN = 0.01   # the level to pick: the lowest within 1% of the smallest archive


def pick(rows):
    """The level to pick for one input: the lowest of the levels measured
    whose archive is within WITHIN of the smallest of them."""
    sizes = {int(r["level"]): int(r["size"]) for r in rows}
    smallest = min(sizes.values())
    return next(level for level in sorted(sizes) if sizes[level] <= smallest * (1 + WITHIN))


def seconds(text):
    secs = float(text)
    return "%.1f s" % secs if secs < 10 else "%.0f s" % secs


def readme_table(rows, levels):
    """The README's level table: a column per input, a row per level (bits per
    byte, compression / extraction time, peak memory) and the level to pick
    where every level was measured."""
    inputs = list(dict.fromkeys(r["input"] for r in rows))
    head = ["Level"]
    for name in inputs:
        first = next(r for r in rows if r["input"] == name)
        jobs = any("-j" in r["options"].split() for r in rows if r["input"] == name)
        head.append("%s (%.1f MB%s)" % (name, int(first["bytes"]) / 1e6, ", -j" if jobs else ""))
    body = []
    for level in levels:
        line = ["-%d" % level]
        for name in inputs:
            r = next((r for r in rows if r["input"] == name and r["level"] == str(level)), None)
            line.append("not measured" if r is None else "%.3f bpb, %s / %s, %.0f MB" % (
                run.bpb(int(r["size"]), int(r["bytes"])), seconds(r["csecs"]),
                seconds(r["dsecs"]), int(r["peak_rss"]) / 1e6))
        body.append(line)
    line = ["pick"]
    for name in inputs:
        mine = [r for r in rows if r["input"] == name]
        have = sorted(int(r["level"]) for r in mine)
        line.append("**-%d**" % pick(mine) if set(levels) <= set(have) else
                    "not settled (%s measured)" % ", ".join("-%d" % level for level in have))
    body.append(line)
    return run.table(head, body)


# ---------------------------------------------------------------------- modes

def tree_mode(ctx):
    files = ctx["files"]
    rels = [rel for rel, _, _ in files]
    nbytes = sum(size for _, size, _ in files)
    name = "corpus"
    for level in ctx["levels"]:
        if not measured("tree", ctx, name, "vokra", level):
            row = vokra_row(ctx["vokra"], level, run.CORPUS, rels, ctx["work"], True,
                            ctx["memory"])
            record("tree", ctx, name, nbytes, row)
    for level in ctx["tar_levels"]:
        if not measured("tree", ctx, name, tar_name(level), level):
            row = tar_row(ctx["tar_vokra"], level, run.CORPUS, rels, ctx["work"], ctx["binary"])
            record("tree", ctx, name, nbytes, row)
    peers = [p for p in PEERS if not measured("tree", ctx, name, p, "")]
    if not peers:
        return
    tar_path = os.path.join(ctx["work"], "tree.tar")
    run.make_tar(tar_path, rels)
    for peer in peers:
        run.log("tree: %s on the tar (%d bytes)" % (peer, os.path.getsize(tar_path)))
        record("tree", ctx, name, nbytes, peer_row(peer, tar_path, ctx["work"]))
    os.remove(tar_path)


def levels_mode(ctx):
    for text in ctx["inputs"]:
        if all(measured("levels", ctx, text, "vokra", level) for level in ctx["levels"]):
            continue
        target = parallel.size_bytes(text)
        if target >= 1 << 30:
            base, rels = kernel_tar(ctx["work"])
        else:
            base, rels = run.CORPUS, corpus_pick(target, ctx["files"])
        nbytes = sum(os.path.getsize(os.path.join(base, r)) for r in rels)
        run.log("levels %s: %d files, %d bytes" % (text, len(rels), nbytes))
        whole = base == run.CORPUS and len(rels) == len(ctx["files"])
        for level in ctx["levels"]:
            if measured("levels", ctx, text, "vokra", level):
                continue
            same = [r for r in load("tree") if whole and r["binary"] == ctx["binary"]
                    and r["compressor"] == "vokra" and r["level"] == str(level)
                    and r["options"] == "-j --memory=" + ctx["memory"]]
            if same:
                # The whole corpus at this level is the tree table's run: the same
                # command on the same files, not run twice.
                run.log("levels %s -%d: the row of the tree table" % (text, level))
                save("levels", dict(same[-1], input=text))
                continue
            row = vokra_row(ctx["vokra"], level, base, rels, ctx["work"], nbytes > SEGMENT,
                            ctx["memory"])
            record("levels", ctx, text, nbytes, row)


def report(mode, binary, readme=False):
    rows = [r for r in load(mode) if r["binary"] == binary]
    if mode == "tree":
        return tree_table(rows)
    inputs = list(dict.fromkeys(r["input"] for r in rows))
    levels = sorted({int(r["level"]) for r in rows})
    if readme:
        return readme_table(rows, levels)
    return levels_table(rows, inputs, levels)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("mode", choices=["tree", "levels"])
    ap.add_argument("--levels", help="vokra levels (tree: 0,1,5; levels: 0,1,3,5,7,9)")
    ap.add_argument("--inputs", default="1M,10M,100M,1G")
    ap.add_argument("--vokra", default=os.path.join(run.ROOT, "build", "vokra"))
    ap.add_argument("--memory", default="8G", help="vokra --memory (default 8G)")
    ap.add_argument("--work", default=None, help="scratch directory (default: system temporary)")
    ap.add_argument("--report", action="store_true", help="print the tables measured so far")
    ap.add_argument("--tar-levels", help="tree: levels of tar -I 'vokra -j -N' rows (default 5 "
                    "when the program is a filter, else none)")
    ap.add_argument("--tar-vokra", help="tree: the program tar runs (default --vokra)")
    ap.add_argument("--readme", action="store_true",
                    help="levels: print the README's table of the rows measured so far")
    ap.add_argument("--missing", action="store_true",
                    help="measure only the rows this program does not have yet")
    args = ap.parse_args()
    binary = sha256_file(args.vokra)
    if args.report or args.readme:
        print(report(args.mode, binary, args.readme))
        return 0
    levels = parallel.parse_levels(args.levels or ("0,1,5" if args.mode == "tree"
                                                   else "0,1,3,5,7,9"))
    files = run.load_manifest(False)
    if not run.corpus_ok(files):
        sys.exit("allcores: the corpus differs from bench/manifest.tsv (bash bench/corpus.sh)")
    tar_vokra = os.path.abspath(args.tar_vokra or args.vokra)
    if args.tar_levels is not None:
        tar_levels = parallel.parse_levels(args.tar_levels)
    else:
        tar_levels = [5] if args.mode == "tree" and filter_mode(tar_vokra) else []
    work = tempfile.mkdtemp(prefix="vokra-allcores-", dir=args.work)
    ctx = {"vokra": os.path.abspath(args.vokra), "binary": binary, "files": files,
           "levels": levels, "memory": args.memory, "work": work, "missing": args.missing,
           "tar_levels": tar_levels, "tar_vokra": tar_vokra,
           "inputs": [x for x in args.inputs.split(",") if x]}
    run.log("%s on %d processors, scratch in %s" % (args.mode, processors(), work))
    try:
        (tree_mode if args.mode == "tree" else levels_mode)(ctx)
    except (Failure, parallel.Failure) as e:
        run.log("FAILED: %s (scratch files kept in %s)" % (e, work))
        return 1
    shutil.rmtree(work)
    print(report(args.mode, binary))
    return 0


if __name__ == "__main__":
    sys.exit(main())
