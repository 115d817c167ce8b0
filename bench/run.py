#!/usr/bin/python3
"""Runs the benchmark: vokra against the usual strong compressors.

Every corpus file, and the corpus as one archive, is compressed with vokra at
the chosen levels and with the peers at their strongest settings. vokra's
archives are extracted again in fresh directories and checked byte for byte
(a failed round trip fails the run); compress and decompress wall time and
peak resident memory are recorded per run.

With --vokra-jobs 1 (the default) the run is a timing run: everything runs
one process at a time, the peers too, and every peer output is decompressed
again (timed and checked), so the time charts set like against like. With
--vokra-jobs N > 1 vokra runs N processes at once and the peers run --jobs
processes at once with their sizes taken from bench/cache/peers.tsv; such a
run gives sizes, its times are indicative only and it draws no time charts.

Output: bench/results/<label>/report.md (tables per file, per category and in
total), results.tsv (raw figures), chart.png (bits per byte by category) and,
for a timing run, time-compress.png and time-decompress.png (size of the
corpus against the time to compress or decompress it, log time axis); with
--publish they are copied to bench/RESULTS.md and bench/.

Usage:
  run.py [--quick] [--levels 0,1,5,8] [--vokra build/vokra] [--jobs N]
         [--vokra-jobs N] [--no-peers] [--no-whole] [--label NAME] [--publish]
  run.py --publish-from l5,l0,peers     # one report of earlier runs in RESULTS.md
"""
import argparse
import concurrent.futures
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lexfold_sources  # noqa: E402  (what the dictionaries were built from)

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
CORPUS = os.path.join(BENCH, "corpus")
MANIFEST = os.path.join(BENCH, "manifest.tsv")
CATEGORIES = ["english", "languages", "source", "executables", "images", "records"]
ALL = "(whole corpus)"
HEAVY_JOBS = 4   # vokra at levels 8 and 9 needs 1.5-4 GB a process

ENV = dict(os.environ, LC_ALL="C.UTF-8", TZ="UTC")


def log(msg):
    print("[bench] " + msg, file=sys.stderr, flush=True)


# ------------------------------------------------------------------ processes

def measure_usage(cmd, cwd, stdout=None, stdin=None):
    """Runs cmd; returns (exit status, wall seconds, peak resident bytes, CPU
    seconds of the process and its children, user and system)."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=stdout or subprocess.DEVNULL,
                            stderr=subprocess.STDOUT if stdout else subprocess.DEVNULL,
                            stdin=stdin, env=ENV)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return (proc.returncode, elapsed, usage.ru_maxrss * 1024,
            usage.ru_utime + usage.ru_stime)


def measure(cmd, cwd, stdout=None, stdin=None):
    """Runs cmd; returns (exit status, wall seconds, peak resident bytes)."""
    return measure_usage(cmd, cwd, stdout, stdin)[:3]


# ---------------------------------------------------------------------- corpus

def load_manifest(quick):
    files = []
    with open(MANIFEST) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            rel, size, digest, tag = line.rstrip("\n").split("\t")
            if quick and tag != "quick":
                continue
            files.append((rel, int(size), digest))
    return files


def heldout_lines(manifest=MANIFEST):
    """path -> (source, dictionaries) of the manifest's "# heldout" lines."""
    notes = {}
    with open(manifest) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if parts[0] == "# heldout" and len(parts) == 4:
                notes[parts[1]] = (parts[2], parts[3])
    return notes


def heldout_problems(files, manifest=MANIFEST, corpus=CORPUS):
    """Why the languages files among files may not be measured: a file the
    manifest names no held-out source for, or one with a line of the part of
    a Dasher text that a dictionary was built from (tools/build_lexfold.py's
    source list and cut). Empty when every languages file is held out."""
    rels = [rel for rel, _, _ in files if rel.startswith("languages/")]
    if not rels:
        return []
    notes = heldout_lines(manifest)
    problems = ["%s: the manifest names no held-out source for it" % rel
                for rel in rels if rel not in notes]
    where = lexfold_sources.dasher_dir()
    if where is None:
        return problems + ["the Dasher texts (dasher-data) are missing, so the languages "
                           "files cannot be checked: run bash bench/corpus.sh"]
    lines = lexfold_sources.training_lines(where)
    for rel in rels:
        encoding = os.path.basename(rel).rsplit(".", 2)[-2]
        with open(os.path.join(corpus, rel), "rb") as f:
            text = f.read().decode(encoding, "replace")
        used = lexfold_sources.used_lines(text, lines)
        if used:
            sources = sorted({src for _, src in used})
            problems.append("%s: %d lines of it are training text of %s (the dictionaries "
                            "take the first part of those texts)"
                            % (rel, len(used), ", ".join("training_%s.txt" % s for s in sources)))
    return problems


def corpus_ok(files):
    for rel, size, digest in files:
        path = os.path.join(CORPUS, rel)
        if not os.path.isfile(path) or os.path.getsize(path) != size:
            return False
        with open(path, "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != digest:
                return False
    return True


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def make_tar(path, rels):
    """The selected corpus files as one uncompressed tar (fixed metadata), the
    input of the stream compressors for the whole-corpus figure."""
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as t:
        for rel in rels:
            info = t.gettarinfo(os.path.join(CORPUS, rel), arcname=rel)
            info.mtime = 0
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.mode = 0o644
            with open(os.path.join(CORPUS, rel), "rb") as f:
                t.addfile(info, f)


# ----------------------------------------------------------------------- peers

# name -> command writing the compressed stream to standard output
STREAM_PEERS = {
    "xz -9e": ["xz", "-9e", "-T1", "-c"],
    "bzip2 -9": ["bzip2", "-9", "-c"],
    "zstd -22": ["zstd", "--ultra", "-22", "--long=30", "-T1", "-q", "-c"],
    "brotli -q11": ["brotli", "-q", "11", "--large_window=30", "-c"],
}
ARCHIVE_PEERS = ["7z PPMd", "7z LZMA2"]
# name -> command reading the compressed stream and writing the original
STREAM_UNPACK = {
    "xz -9e": ["xz", "-d", "-T1", "-c"],
    "bzip2 -9": ["bzip2", "-d", "-c"],
    "zstd -22": ["zstd", "-d", "--long=30", "-q", "-c"],
    "brotli -q11": ["brotli", "-d", "--large_window=30", "-c"],
}
PEERS = list(STREAM_PEERS) + ARCHIVE_PEERS


def sevenzip_cmd(peer, archive, category):
    if peer == "7z PPMd":
        method = ["-m0=PPMd:o=16:mem=1g"]
    else:
        # LZMA2 at -mx9 with 7-Zip's own filter analysis, which puts BCJ in
        # front of executables (PE and ELF alike); forcing -mf=BCJ does worse.
        method = ["-mx9"]
    return ["7z", "a", "-t7z", "-bd", "-mmt=1", archive] + method


def run_peer(peer, src, work, category, names=None, unpack=False):
    """Size in bytes of src (one file, or with names the listed files in the
    corpus directory) compressed by peer, and the wall time. With unpack, the
    output is decompressed again and checked, and the result is (size,
    compress s, decompress s, peak resident bytes of either direction)."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    if peer in STREAM_PEERS:
        out = os.path.join(work, "out")
        with open(src, "rb") as fin, open(out, "wb") as fout:
            status, secs, mem = measure(STREAM_PEERS[peer], work, stdout=fout, stdin=fin)
    else:
        out = os.path.join(work, "out.7z")
        if os.path.exists(out):
            os.remove(out)
        if names:
            cmd = sevenzip_cmd(peer, out, category) + ["--"] + names
            cwd = CORPUS
        else:
            cmd = sevenzip_cmd(peer, out, category) + ["--", os.path.basename(src)]
            cwd = os.path.dirname(src)
        with open(os.path.join(work, "log"), "wb") as flog:
            status, secs, mem = measure(cmd, cwd, stdout=flog)
    if status != 0:
        raise RuntimeError("%s failed on %s" % (peer, src))
    size = os.path.getsize(out)
    if not unpack:
        shutil.rmtree(work)
        return size, secs
    cmem = mem
    if peer in STREAM_PEERS:
        back = os.path.join(work, "back")
        with open(out, "rb") as fin, open(back, "wb") as fout:
            status, dsecs, dmem = measure(STREAM_UNPACK[peer], work, stdout=fout, stdin=fin)
        same = status == 0 and same_bytes(back, src)
    else:
        fresh = os.path.join(work, "x")
        os.makedirs(fresh)
        with open(os.path.join(work, "log"), "wb") as flog:
            status, dsecs, dmem = measure(["7z", "x", "-y", "-bd", "-mmt=1", out], fresh,
                                          stdout=flog)
        pairs = ([(os.path.join(fresh, n), os.path.join(CORPUS, n)) for n in names] if names
                 else [(os.path.join(fresh, os.path.basename(src)), src)])
        same = status == 0 and all(os.path.isfile(a) and same_bytes(a, b) for a, b in pairs)
    if not same:
        raise RuntimeError("%s: round trip differs for %s, see %s" % (peer, src, work))
    shutil.rmtree(work)
    return size, secs, dsecs, max(cmem, dmem)


PEER_CACHE = os.path.join(BENCH, "cache", "peers.tsv")


def load_peer_cache():
    """(peer, sha256 of the input) -> (compressed bytes, seconds); the peers'
    settings are fixed, so their sizes only change with the input."""
    cache = {}
    if os.path.exists(PEER_CACHE):
        with open(PEER_CACHE) as f:
            for line in f:
                peer, digest, size, secs = line.rstrip("\n").split("\t")
                cache[(peer, digest)] = (int(size), float(secs))
    return cache


def save_peer_cache(cache):
    os.makedirs(os.path.dirname(PEER_CACHE), exist_ok=True)
    with open(PEER_CACHE + ".tmp", "w") as f:
        for (peer, digest), (size, secs) in sorted(cache.items()):
            f.write("%s\t%s\t%d\t%.3f\n" % (peer, digest, size, secs))
    os.replace(PEER_CACHE + ".tmp", PEER_CACHE)


# ----------------------------------------------------------------------- vokra

def run_vokra(vokra, level, rels, work):
    """Compresses rels (corpus-relative) into one archive at level, extracts it
    in a fresh directory and checks every file. Returns a result dict."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    archive = os.path.join(work, "a.vk")
    if len(rels) == 1:
        # one file: stored under its plain name, as a user would do it
        cwd = os.path.join(CORPUS, os.path.dirname(rels[0]))
        names = [os.path.basename(rels[0])]
    else:
        cwd = CORPUS
        names = list(rels)
    with open(os.path.join(work, "compress.log"), "wb") as flog:
        status, csecs, cmem = measure([vokra, "-%d" % level, archive] + names, cwd, stdout=flog)
    if status != 0 or not os.path.isfile(archive):
        return {"error": "compression failed (status %d), see %s" % (status, flog.name)}
    size = os.path.getsize(archive)
    reported = reported_memory(os.path.join(work, "compress.log"))
    notes = model_notes(os.path.join(work, "compress.log"))
    fresh = os.path.join(work, "x")
    os.makedirs(fresh)
    for name in names:
        os.makedirs(os.path.join(fresh, os.path.dirname(name)), exist_ok=True)
    with open(os.path.join(work, "extract.log"), "wb") as flog:
        status, dsecs, dmem = measure([vokra, archive], fresh, stdout=flog)
    if status != 0:
        return {"error": "extraction failed (status %d), see %s" % (status, flog.name)}
    for name, rel in zip(names, rels):
        got = os.path.join(fresh, name)
        if not os.path.isfile(got) or not same_bytes(got, os.path.join(CORPUS, rel)):
            return {"error": "round trip differs for %s, see %s" % (rel, work)}
    shutil.rmtree(work)
    return {"size": size, "csecs": csecs, "dsecs": dsecs, "cmem": cmem, "dmem": dmem,
            "reported": reported, "notes": notes}


def model_notes(log_path):
    """What vokra said it recognised: the text or x86 transform, images."""
    with open(log_path, "rb") as f:
        text = f.read()
    notes = []
    for kind in (b"text", b"x86"):
        if b"(" + kind + b")" in text:
            notes.append(kind.decode())
    for kind in (b"JPEG", b"BMP", b"TIFF"):
        if re.search(kind + rb" \d+x\d+", text):
            notes.append(kind.decode())
    return " ".join(notes)


def reported_memory(log_path):
    """The memory figure of vokra's exit report ("memory N bytes"), or 0."""
    with open(log_path, "rb") as f:
        found = re.findall(rb"memory (\d+) bytes", f.read())
    return int(found[-1]) if found else 0


# --------------------------------------------------------------------- tables

def bpb(packed, size):
    return 8.0 * packed / size if size else 0.0


def fmt_int(n):
    return "{:,}".format(n)


def fmt_secs(secs):
    return "%.1f" % secs if secs >= 10 else "%.2f" % secs


def fmt_speed(size, secs):
    return "%.0f" % (size / 1000.0 / secs) if secs > 0 else "-"


def table(head, rows, align=None):
    align = align or ["l"] + ["r"] * (len(head) - 1)
    sep = ["---:" if a == "r" else ":---" for a in align]
    lines = ["| " + " | ".join(head) + " |", "| " + " | ".join(sep) + " |"]
    lines += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(lines) + "\n\n"


class Results:
    def __init__(self, files, levels, peers):
        self.files = files               # [(rel, size)]
        self.levels = levels
        self.peers = peers
        self.sizes = {}                  # (compressor, rel or category or ALL) -> bytes
        self.vokra = {}                  # (level, rel or ALL) -> result dict
        self.peer_secs = {}              # (peer, rel or ALL) -> compress seconds
        self.peer_dsecs = {}             # (peer, rel or ALL) -> decompress seconds
        self.peer_mem = {}               # (peer, rel or ALL) -> peak resident bytes
        self.timing = {}                 # compressor -> "serial" or "parallel"

    def serial(self, comp):
        return self.timing.get(comp) == "serial"

    def times(self, comp):
        """(compress s, decompress s, peak resident bytes) of comp over all
        files one by one, or None when a file lacks a timing."""
        cs = ds = mem = 0
        for rel, _ in self.files:
            if comp.startswith("vokra"):
                p = self.vokra.get((int(comp.split("-")[1]), rel))
                if not p or "size" not in p:
                    return None
                c, d, m = p["csecs"], p["dsecs"], max(p["cmem"], p["dmem"])
            else:
                c, d = self.peer_secs.get((comp, rel)), self.peer_dsecs.get((comp, rel))
                m = self.peer_mem.get((comp, rel), 0)
                if c is None or d is None:
                    return None
            cs, ds, mem = cs + c, ds + d, max(mem, m)
        return cs, ds, mem

    def compressors(self):
        return ["vokra -%d" % l for l in self.levels] + self.peers

    def category_size(self, cat):
        return sum(s for r, s in self.files if r.startswith(cat + "/"))

    def sum_packed(self, comp, cat=None):
        total = 0
        for rel, _ in self.files:
            if cat is None or rel.startswith(cat + "/"):
                v = self.sizes.get((comp, rel))
                if v is None:
                    return None
                total += v
        return total

    def best_peer(self, key_sizes):
        vals = [(key_sizes[p], p) for p in self.peers if key_sizes.get(p) is not None]
        return min(vals) if vals else (None, None)


CHART_NOTE = (" The charts `time-compress.png` and `time-decompress.png` draw the rows timed "
              "one at a time.")


def report(res, label, meta):
    comps = res.compressors()
    cats = [c for c in CATEGORIES if res.category_size(c) > 0]
    total_in = sum(s for _, s in res.files)
    out = []
    out.append("# vokra benchmark: %s\n\n" % label)
    out.append(meta + "\n\n")

    # ---- categories
    out.append("## Per category (sum of files compressed one by one)\n\n")
    out.append("Bits per byte (lower is better); the last columns compare vokra's best level "
               "with xz and with the best peer (vokra size / peer size).\n\n")
    head = ["Category", "Bytes"] + comps + ["best peer", "vokra/xz", "vokra/best"]
    rows, ratios = [], []
    for cat in cats + [None]:
        size = res.category_size(cat) if cat else total_in
        sums = {c: res.sum_packed(c, cat) for c in comps}
        row = ["**total**" if cat is None else cat, fmt_int(size)]
        row += ["%.3f" % bpb(sums[c], size) if sums[c] is not None else "-" for c in comps]
        vk = [sums[c] for c in comps if c.startswith("vokra") and sums[c] is not None]
        best, bname = res.best_peer(sums)
        xz = sums.get("xz -9e")
        row.append(bname or "-")
        row.append("%.3f" % (min(vk) / xz) if vk and xz else "-")
        row.append("%.3f" % (min(vk) / best) if vk and best else "-")
        if vk and best and cat:
            ratios.append((min(vk) / best, cat, bname))
        rows.append(row)
    out.append(table(head, rows))
    out.append("\nCompressed bytes per category:\n\n")
    rows = []
    for cat in cats + [None]:
        size = res.category_size(cat) if cat else total_in
        sums = {c: res.sum_packed(c, cat) for c in comps}
        rows.append(["**total**" if cat is None else cat, fmt_int(size)]
                    + [fmt_int(sums[c]) if sums[c] is not None else "-" for c in comps])
    out.append(table(["Category", "Bytes"] + comps, rows))
    if ratios:
        ratios.sort(reverse=True)
        out.append("\nWorst categories against the best peer (vokra's best level / best peer): "
                   + ", ".join("%s %.3f (vs %s)" % (c, r, p) for r, c, p in ratios) + "\n\n")

    # ---- whole corpus
    out.append("\n## Whole corpus as one archive\n\n")
    out.append("vokra: one archive of all files; xz, bzip2, zstd, brotli: a tar of all files; "
               "7-Zip: one solid archive of all files.\n\n")
    rows = []
    xz = res.sizes.get(("xz -9e", ALL))
    for c in comps:
        v = res.sizes.get((c, ALL))
        if v is None:
            continue
        if c.startswith("vokra"):
            p = res.vokra.get((int(c.split("-")[1]), ALL), {})
            cs, ds = p.get("csecs"), p.get("dsecs")
        else:
            cs, ds = res.peer_secs.get((c, ALL)), res.peer_dsecs.get((c, ALL))
        rows.append([c, fmt_int(v), "%.3f" % bpb(v, total_in), "%.3f" % (v / xz) if xz else "-",
                     fmt_secs(cs) if cs else "-", fmt_secs(ds) if ds else "-",
                     ("one at a time" if res.serial(c) else "in parallel") if cs else "-"])
    if rows:
        out.append(table(["Compressor", "Bytes", "bpb", "ratio to xz", "compress s",
                          "decompress s", "timing"], rows))
    else:
        out.pop()
        out.pop()

    # ---- size against time, every compressor
    rows = []
    for c in comps:
        t = res.times(c)
        packed = res.sum_packed(c)
        if t is None or packed is None:
            continue
        rows.append([c, fmt_int(packed), "%.3f" % bpb(packed, total_in), fmt_secs(t[0]),
                     fmt_speed(total_in, t[0]), fmt_secs(t[1]), fmt_speed(total_in, t[1]),
                     "%.0f" % (t[2] / 1e6), "one at a time" if res.serial(c) else "in parallel"])
    if not any(r[-1] == "one at a time" for r in rows):
        rows = []  # a size run: its times are in the vokra table below, marked indicative
    if rows:
        out.append("\n## Size against time\n\n")
        out.append("All files compressed one by one and decompressed again, summed: compressed "
                   "bytes, bits per byte, wall seconds and KB/s (1000 bytes of original data per "
                   "second) of each direction, and the peak resident set of any one process in "
                   "MB (10^6 bytes). 'one at a time': nothing else of the benchmark ran beside "
                   "the timed process; 'in parallel': other runs shared the machine, so the "
                   "times are indicative only.%s\n\n" % CHART_NOTE)
        out.append(table(["Compressor", "Bytes", "bpb", "compress s", "KB/s", "decompress s",
                          "KB/s", "peak RSS MB", "timing"], rows))

    # ---- vokra speed and memory
    speed_rows = bool(rows)
    if any(res.vokra.get((lvl, k), {}).get("size") is not None
           for lvl in res.levels for k in [ALL] + [r for r, _ in res.files]):
        out.append("\n## vokra speed and memory\n\n")
        out.append("Speeds in KB/s (1000 bytes of original data per second, wall clock); "
                   "peak resident set of compression or extraction, whichever is higher, and the memory "
                   "figure of vokra's own exit report, in MB (10^6 bytes). %s\n\n" % meta_speed(res))
        rows = []
        for lvl in res.levels:
            per = [res.vokra.get((lvl, r)) for r, _ in res.files]
            if per and all(p and "size" in p for p in per):
                cs = sum(p["csecs"] for p in per)
                ds = sum(p["dsecs"] for p in per)
                rows.append(["-%d files one by one" % lvl, fmt_int(total_in), "%.1f" % cs,
                             fmt_speed(total_in, cs), "%.1f" % ds, fmt_speed(total_in, ds),
                             "%.0f" % (max(max(p["cmem"], p["dmem"]) for p in per) / 1e6),
                             "%.0f" % (max(p["reported"] for p in per) / 1e6)])
            a = res.vokra.get((lvl, ALL))
            if a and "size" in a:
                rows.append(["-%d whole corpus" % lvl, fmt_int(total_in), "%.1f" % a["csecs"],
                             fmt_speed(total_in, a["csecs"]), "%.1f" % a["dsecs"],
                             fmt_speed(total_in, a["dsecs"]),
                             "%.0f" % (max(a["cmem"], a["dmem"]) / 1e6),
                             "%.0f" % (a["reported"] / 1e6)])
        out.append(table(["Level / run", "Bytes", "compress s", "KB/s", "decompress s", "KB/s",
                          "peak RSS MB", "reported MB"], rows))
        xzt = sum(res.peer_secs.get(("xz -9e", r), 0) for r, _ in res.files)
        if xzt and not speed_rows:
            out.append("For scale: xz -9e -T1 took %.1f s over the same files one by one "
                       "(%s KB/s), measured while other peers ran in parallel.\n\n"
                       % (xzt, fmt_speed(total_in, xzt)))

    # ---- per file
    out.append("\n## Per file\n\n")
    out.append("Compressed bytes; bpb = bits per byte of vokra's best level; "
               "'vs best' = vokra's best level / best peer; 'vokra saw' = the transform (text, "
               "x86) or image kind (JPEG, BMP, TIFF) vokra reported while compressing.\n\n")
    rows = []
    for rel, size in res.files:
        vals = {c: res.sizes.get((c, rel)) for c in comps}
        vk = [vals[c] for c in comps if c.startswith("vokra") and vals[c] is not None]
        best, bname = res.best_peer(vals)
        rows.append([rel, fmt_int(size)] + [fmt_int(vals[c]) if vals[c] is not None else "-"
                                            for c in comps]
                    + ["%.3f" % bpb(min(vk), size) if vk else "-",
                       "%.3f" % (min(vk) / best) if vk and best else "-",
                       notes_of(res, rel)])
    out.append(table(["File", "Bytes"] + comps + ["bpb", "vs best", "vokra saw"], rows))

    if any(res.vokra.get((lvl, r), {}).get("size") is not None
           for lvl in res.levels for r, _ in res.files):
        out.append("\n## vokra per file: speed (KB/s) and peak RSS (MB)\n\n")
        head = ["File"]
        for lvl in res.levels:
            head += ["-%d comp" % lvl, "-%d decomp" % lvl, "-%d MB" % lvl]
        rows = []
        for rel, size in res.files:
            row = [rel]
            for lvl in res.levels:
                p = res.vokra.get((lvl, rel))
                if p and "size" in p:
                    row += [fmt_speed(size, p["csecs"]), fmt_speed(size, p["dsecs"]),
                            "%.0f" % (max(p["cmem"], p["dmem"]) / 1e6)]
                else:
                    row += ["-", "-", "-"]
            rows.append(row)
        out.append(table(head, rows))
    return "".join(out), ratios


def notes_of(res, rel):
    """Transforms and images vokra reported for a file, at any level."""
    seen = []
    for lvl in res.levels:
        for n in res.vokra.get((lvl, rel), {}).get("notes", "").split():
            if n not in seen:
                seen.append(n)
    return " ".join(seen) or "-"


def meta_speed(res):
    par = [str(l) for l in res.levels if not res.serial("vokra -%d" % l)]
    if not par:
        return "vokra ran one process at a time."
    if len(par) == len(res.levels):
        return "vokra ran several processes in parallel, so its speeds are indicative only."
    return ("vokra ran one process at a time, except at level %s (several processes in "
            "parallel, speeds indicative only)." % ", ".join(par))


def pyplot():
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        log("matplotlib missing (bash bench/corpus.sh installs it); no chart")
        return None
    return plt


PEER_COLORS = ["#9467bd", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"]


def colors(plt, comps):
    """Blues for vokra's levels (darker = higher), one colour per peer."""
    vk = [c for c in comps if c.startswith("vokra")]
    blues = plt.get_cmap("Blues")
    out = {}
    for i, comp in enumerate(comps):
        if comp.startswith("vokra"):
            out[comp] = blues(0.45 + 0.5 * vk.index(comp) / max(1, len(vk) - 1))
        else:
            out[comp] = PEER_COLORS[(i - len(vk)) % len(PEER_COLORS)]
    return out


def chart(res, path):
    plt = pyplot()
    if plt is None:
        return False
    comps = [c for c in res.compressors()
             if all(res.sum_packed(c, cat) is not None for cat in CATEGORIES
                    if res.category_size(cat) > 0)]
    cats = [c for c in CATEGORIES if res.category_size(c) > 0] + ["total"]
    fig, ax = plt.subplots(figsize=(12, 5.5))
    width = 0.8 / max(1, len(comps))
    palette = colors(plt, comps)

    def color(i, comp):
        return palette[comp]

    for i, comp in enumerate(comps):
        vals = []
        for cat in cats:
            size = res.category_size(cat) if cat != "total" else sum(s for _, s in res.files)
            packed = res.sum_packed(comp, None if cat == "total" else cat)
            vals.append(bpb(packed, size))
        xs = [j + (i - (len(comps) - 1) / 2) * width for j in range(len(cats))]
        bars = ax.bar(xs, vals, width, label=comp, color=color(i, comp))
        if comp.startswith("vokra"):
            for b in bars:
                b.set_edgecolor("black")
    ax.set_xticks(range(len(cats)))
    ax.set_xticklabels(cats)
    ax.set_ylim(bottom=0)
    ax.set_ylabel("bits per byte (lower is better)")
    ax.set_title("vokra benchmark: compressed size by category (%s)" % res.label)
    ax.legend(ncol=4, fontsize=8)
    ax.grid(axis="y", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=100, metadata={"Software": None})
    plt.close(fig)
    return True


def peer_family(name):
    """The peer of the files-one-by-one runs that a peer setting of the tree
    on all processors belongs to ("xz -9e -T0" -> "xz -9e"), for its colour."""
    words = name.split()
    n = 2 if words[0] == "7z" else 1
    return next((p for p in PEERS if p.split()[:n] == words[:n]), None)


def tree_points(res, tree):
    """(label, size, compress s, decompress s, family) of the rows of the
    corpus as one tree on all processors (bench/allcores.py tree) over the
    same files as res; empty when they cover other bytes."""
    total_in = sum(s for _, s in res.files)
    points = []
    for row in tree:
        if int(row["bytes"]) != total_in:
            continue
        if row["compressor"] == "vokra":
            name = "vokra -j -%s" % row["level"]
            family = "vokra -%s" % row["level"]
        elif row["compressor"].startswith("tar -I"):   # vokra as tar's filter
            name = row["compressor"]
            family = "vokra -%s" % row["level"]
        else:
            name = row["compressor"]
            family = peer_family(name)
        points.append((name, int(row["size"]), float(row["csecs"]), float(row["dsecs"]), family))
    return points


def time_chart(res, path, direction, tree=()):
    """Bits per byte of all files one by one against the wall time to compress
    (direction 0) or decompress (1) them, one point per compressor; only
    timings taken one process at a time, on one processor (circles). The rows
    of tree (the same files as one tree on all processors, bench/allcores.py)
    are triangles. False when there are no timings."""
    comps = [c for c in res.compressors()
             if res.serial(c) and res.times(c) is not None and res.sum_packed(c) is not None]
    if not comps:
        return False
    plt = pyplot()
    if plt is None:
        return False
    total_in = sum(s for _, s in res.files)
    palette = colors(plt, res.compressors())
    fig, ax = plt.subplots(figsize=(12, 5.5))
    points = [(c, res.sum_packed(c), res.times(c)[0], res.times(c)[1], c, "o") for c in comps]
    points += [(n, size, cs, ds, fam, "^") for n, size, cs, ds, fam in tree_points(res, tree)]
    for name, size, cs, ds, family, marker in points:
        secs = cs if direction == 0 else ds
        y = bpb(size, total_in)
        vk = name.startswith("vokra")
        ax.scatter([secs], [y], s=90 if vk else 70, marker=marker,
                   color=palette.get(family, "#444444"), edgecolors="black" if vk else "none",
                   zorder=3)
        ax.annotate(name, (secs, y), textcoords="offset points", xytext=(7, 5), fontsize=8)
    ax.scatter([], [], marker="o", color="#999999", label="one processor, files one by one")
    if len(points) > len(comps):
        ax.scatter([], [], marker="^", color="#999999",
                   label="all processors (%s), all files as one tree" % processors_had(tree))
    ax.set_xscale("log")
    ax.set_xlabel("%s time, wall seconds for all %d files (%.1f MB) (log scale)"
                  % ("compression" if direction == 0 else "decompression", len(res.files),
                     total_in / 1e6))

    def kbs(x):
        import numpy
        return total_in / 1000.0 / numpy.maximum(x, 1e-9)

    top = ax.secondary_xaxis("top", functions=(kbs, kbs))
    top.set_xlabel("KB/s (1000 bytes of original data per second)", fontsize=8)
    ax.set_ylabel("bits per byte (lower is better)")
    ax.set_title("vokra benchmark: compressed size against %s time (%s)"
                 % ("compression" if direction == 0 else "decompression", res.label))
    ax.margins(x=0.08, y=0.08)
    ax.legend(fontsize=8, loc="lower left")
    ax.grid(which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=100, metadata={"Software": None})
    plt.close(fig)
    return True


CHARTS = ["chart.png", "time-compress.png", "time-decompress.png"]


def charts(res, outdir, tree=()):
    """Draws the size chart and, from timings taken one process at a time, the
    two time charts into outdir (with the points of tree, the rows of the
    files as one tree on all processors); returns the names of the charts
    drawn (a time chart not drawn is removed there)."""
    drawn = []
    if chart(res, os.path.join(outdir, CHARTS[0])):
        drawn.append(CHARTS[0])
    for direction, name in enumerate(CHARTS[1:]):
        path = os.path.join(outdir, name)
        if time_chart(res, path, direction, tree):
            drawn.append(name)
        elif os.path.exists(path):
            os.remove(path)
    return drawn


def merge_tsv(paths):
    """Results of several runs (results.tsv) over the file set of the first;
    runs over other files are left out. Returns (results, paths taken)."""
    files, levels, peers, taken = None, [], [], []
    res = Results([], [], [])
    for path in paths:
        rows = []
        with open(path) as f:
            next(f)
            for line in f:
                rows.append(line.rstrip("\n").split("\t"))
        these = [(r[0], int(r[1])) for r in rows if r[0] != ALL]
        these = list(dict.fromkeys(these))
        whole = [int(r[1]) for r in rows if r[0] == ALL]
        if files is None:
            files = these
        elif set(these) != set(files) and not (
                not these and whole and whole[0] == sum(s for _, s in files)):
            continue  # another file set (a whole-only run of these files is taken)
        taken.append(path)
        for r in rows:
            r += [""] * (10 - len(r))
            item, _, comp, packed, cs, ds, rss, reported, notes, timing = r[:10]
            res.sizes[(comp, item)] = int(packed)
            res.timing[comp] = timing or "parallel"
            if comp.startswith("vokra "):
                lvl = int(comp.split("-")[1])
                if lvl not in levels:
                    levels.append(lvl)
                if cs and ds:
                    res.vokra[(lvl, item)] = {
                        "size": int(packed), "csecs": float(cs), "dsecs": float(ds),
                        "cmem": int(rss or 0), "dmem": int(rss or 0),
                        "reported": int(reported or 0), "notes": notes}
            else:
                if comp not in peers:
                    peers.append(comp)
                if cs:
                    res.peer_secs[(comp, item)] = float(cs)
                if ds:
                    res.peer_dsecs[(comp, item)] = float(ds)
                if rss:
                    res.peer_mem[(comp, item)] = int(rss)
    res.files = files
    res.levels = sorted(levels)
    res.peers = [p for p in PEERS if p in peers]
    res.label = "%d files, %s bytes" % (len(files), fmt_int(sum(s for _, s in files)))
    return res, taken


def write_tsv(res, path):
    with open(path, "w") as f:
        f.write("item\tbytes\tcompressor\tpacked\tcompress_s\tdecompress_s\tpeak_rss"
                "\treported\tnotes\ttiming\n")
        items = list(res.files) + [(ALL, sum(s for _, s in res.files))]
        for rel, size in items:
            for c in res.compressors():
                v = res.sizes.get((c, rel))
                if v is None:
                    continue
                extra = ["", "", "", "", ""]
                if c.startswith("vokra"):
                    p = res.vokra.get((int(c.split("-")[1]), rel), {})
                    extra = ["%.3f" % p.get("csecs", 0), "%.3f" % p.get("dsecs", 0),
                             str(max(p.get("cmem", 0), p.get("dmem", 0))),
                             str(p.get("reported", 0)), p.get("notes", "")]
                else:
                    if (c, rel) in res.peer_secs:
                        extra[0] = "%.3f" % res.peer_secs[(c, rel)]
                    if (c, rel) in res.peer_dsecs:
                        extra[1] = "%.3f" % res.peer_dsecs[(c, rel)]
                    if (c, rel) in res.peer_mem:
                        extra[2] = str(res.peer_mem[(c, rel)])
                f.write("\t".join([rel, str(size), c, str(v)] + extra
                                   + [res.timing.get(c, "parallel")]) + "\n")


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown processor"


def processors_had(rows):
    """The processors the runs of rows (bench/allcores.py) had: "6 of the machine's 15"."""
    cores = sorted({str(r.get("processors") or "?") for r in rows})
    return "%s of the machine's %d" % (" or ".join(cores), os.cpu_count() or 1)


def tree_section(res, tree):
    """The table of the files as one tree on all processors (bench/allcores.py
    tree), for the published results; empty without such rows."""
    import allcores
    rows = [r for r in tree if int(r["bytes"]) == sum(s for _, s in res.files)]
    if not rows:
        return ""
    return ("## All processors: the corpus as one tree\n\n"
            "Made with `bench/allcores.py tree`: all %d files (%s bytes) as one tree, one "
            "process at a time, each with all the processors the run had: %s "
            "('all processors'; the others ran other work). vokra writes a "
            "parallel archive (`vokra -j -L`) and extracts it on as many threads; the peers "
            "compress one tar of the same files with their thread options. Every output "
            "was extracted again and checked. 'processors' is CPU time over wall time of "
            "compression / extraction; peak RSS is the larger of the two directions.\n\n"
            % (len(res.files), fmt_int(sum(s for _, s in res.files)), processors_had(rows))
            + allcores.tree_table(rows))


def levels_section(levels):
    """The level table (bench/allcores.py levels) for the published results;
    empty without rows."""
    import allcores
    if not levels:
        return ""
    # The memory limit of most rows, and the rows that ran with another.
    def limit(row):
        return next((o for o in row["options"].split() if o.startswith("--memory=")), "")
    limits = [limit(r) for r in levels]
    usual = max(set(limits), key=limits.count)
    others = ["`%s` for %s at -%s (%s threads)" % (limit(r), r["input"], r["level"],
                                                  r["threads"].split("/")[0])
              for r in levels if limit(r) != usual]
    memory = "`%s` throughout (level 9 then runs two threads)" % usual
    if others:
        memory = "`%s` (under which level 9 runs two threads), but %s" % (usual, ", ".join(others))
    return ("## Which level: inputs of about 1 MB to 1 GB\n\n"
            "Made with `bench/allcores.py levels`, one process at a time on %s "
            "processors: inputs made of corpus files (1M, 10M: the smallest "
            "files of each category, about a sixth of the input from each; 100M: the whole "
            "corpus) and the Linux source tar of `linux-source-6.1` (1G); `-j` where the "
            "input is more than one 9 MiB segment, %s. Every archive was extracted in a "
            "fresh directory and checked. A level an input was not run at says 'not "
            "measured'.\n\n"
            % (processors_had(levels), memory)
            + allcores.levels_table(levels, list(dict.fromkeys(r["input"] for r in levels)),
                                    [0, 1, 3, 5, 7, 9]))


def publish_from(labels, note, tree=(), levels=()):
    """bench/RESULTS.md from earlier runs: one report of the runs over the
    files of the first (with its charts, and the table and chart points of
    tree, the rows of the files as one tree on all processors, and the level
    table of levels), then the reports of the others."""
    tsvs = [os.path.join(BENCH, "results", lab, "results.tsv") for lab in labels]
    merged, taken = merge_tsv(tsvs)
    metas, others = [], []
    for lab, tsv in zip(labels, tsvs):
        with open(os.path.join(BENCH, "results", lab, "report.md")) as f:
            text = f.read()
        if tsv in taken:
            metas.append("- %s: %s" % (lab, text.split("\n\n")[1].strip()))
        else:
            others.append(text.replace(CHART_NOTE, "")
                          .replace("# vokra benchmark:", "## Run:", 1)
                          .replace("\n## ", "\n### "))
    drawn = charts(merged, BENCH, tree)
    pictures = "".join("![%s](%s)\n\n" % (name[:-4], name) for name in CHARTS if name in drawn)
    body, _ = report(merged, merged.label, "Runs:\n\n" + "\n".join(metas))
    body = body.split("\n", 1)[1]  # without its title
    intro = ("# vokra benchmark results\n\nMade with `bench/run.py` (see bench/README.md) "
             "from the runs %s, over %s.\n\n"
             % (", ".join(l for l, t in zip(labels, tsvs) if t in taken), merged.label)
             + (note + "\n\n" if note else "") + pictures + tree_section(merged, tree)
             + levels_section(levels))
    with open(os.path.join(BENCH, "RESULTS.md"), "w") as f:
        f.write(intro + body.lstrip("\n") + "".join("\n" + o for o in others))
    log("published %s to bench/RESULTS.md and %s" % (", ".join(labels), ", ".join(drawn)))


# ------------------------------------------------------------------------ main

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quick", action="store_true", help="only the quick subset (for CI)")
    ap.add_argument("--levels", default="0,1,5,8", help="vokra levels, comma-separated ('' for none)")
    ap.add_argument("--vokra", default=os.path.join(ROOT, "build", "vokra"))
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1),
                    help="parallel peer runs when --vokra-jobs is above 1")
    ap.add_argument("--vokra-jobs", type=int, default=1,
                    help="parallel vokra runs; 1 (the default) makes the run a timing run, "
                    "everything one process at a time; above 1 the run gives sizes, its speeds "
                    "are indicative only (level 8 takes ~2 GB each)")
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--fresh-peers", action="store_true",
                    help="run the peers again instead of taking their cached sizes")
    ap.add_argument("--no-whole", action="store_true", help="skip the whole-corpus archive")
    ap.add_argument("--whole-only", action="store_true",
                    help="only the whole-corpus archive, not file by file")
    ap.add_argument("--label", default=None)
    ap.add_argument("--publish", action="store_true",
                    help="copy the report and charts to bench/RESULTS.md and bench/")
    ap.add_argument("--publish-from", metavar="LABEL,...",
                    help="only publish: one report and the charts of earlier runs over the "
                    "first one's files, other runs' reports after it")
    ap.add_argument("--note", default="", help="a line for the head of the published results")
    args = ap.parse_args()

    if args.publish_from:
        import allcores
        binary = allcores.sha256_file(args.vokra) if os.path.exists(args.vokra) else None
        tree = [r for r in allcores.load("tree") if r["binary"] == binary]
        levels = [r for r in allcores.load("levels") if r["binary"] == binary]
        publish_from(args.publish_from.split(","), args.note, tree, levels)
        return

    levels = [int(x) for x in args.levels.split(",") if x.strip() != ""]
    label = args.label or ("quick" if args.quick else "full")
    files = load_manifest(args.quick)
    if not corpus_ok(files):
        log("corpus missing or different from the manifest: running bench/corpus.sh")
        subprocess.run(["bash", os.path.join(BENCH, "corpus.sh")], check=True)
        if not corpus_ok(files):
            sys.exit("bench: corpus does not match bench/manifest.tsv")
    problems = heldout_problems(files)
    if problems:
        sys.exit("bench: the languages category must hold only text no dictionary was built "
                 "from:\n  " + "\n  ".join(problems))
    vokra = os.path.abspath(args.vokra)
    if levels and not os.access(vokra, os.X_OK):
        sys.exit("bench: no vokra binary at %s (build with: cmake -S . -B build -G Ninja "
                 "&& ninja -C build)" % vokra)

    outdir = os.path.join(BENCH, "results", label)
    work = os.path.join(outdir, "work")
    shutil.rmtree(outdir, ignore_errors=True)
    os.makedirs(work)
    rels = [r for r, _, _ in files]
    res = Results([(r, s) for r, s, _ in files], levels, [] if args.no_peers else PEERS)
    res.label = label
    serial = args.vokra_jobs == 1
    for c in res.compressors():
        res.timing[c] = "serial" if serial else "parallel"
    started = time.monotonic()
    failures = []

    # ---- peers in a timing run: one process at a time, every output decompressed
    # and checked; the sizes go into the cache as well
    if not args.no_peers and serial:
        cache = load_peer_cache()
        digests = {r: d for r, _, d in files}
        runs = 0

        def peer_run(p, src, w, category, names, key, digest):
            """One timed peer run, recorded under key and cached by digest."""
            nonlocal runs
            try:
                size, cs, ds, mem = run_peer(p, src, w, category, names, unpack=True)
            except RuntimeError as e:
                failures.append(str(e))
                log("FAIL " + failures[-1])
                return
            runs += 1
            res.sizes[(p, key)], res.peer_secs[(p, key)] = size, cs
            res.peer_dsecs[(p, key)], res.peer_mem[(p, key)] = ds, mem
            cache[(p, digest)] = (size, cs)

        for i, rel in enumerate(rels if not args.whole_only else []):
            for p in PEERS:
                w = os.path.join(work, "peer-%s-%d" % (p.replace(" ", "_"), i))
                peer_run(p, os.path.join(CORPUS, rel), w, rel.split("/")[0], None, rel,
                         digests[rel])
        if not args.no_whole:
            whole = hashlib.sha256("\n".join(r + " " + digests[r]
                                             for r in rels).encode()).hexdigest()
            tar_path = os.path.join(work, "corpus.tar")
            make_tar(tar_path, rels)
            for p in PEERS:
                w = os.path.join(work, "peer-%s-all" % p.replace(" ", "_"))
                names = rels if p in ARCHIVE_PEERS else None
                peer_run(p, tar_path, w, ALL, names, ALL, whole)
            os.remove(tar_path)
        save_peer_cache(cache)
        log("peers done in %.0f s (%d runs, one at a time, each decompressed and checked)"
            % (time.monotonic() - started, runs))

    # ---- peers in a size run, in parallel; their sizes are cached by content digest
    if not args.no_peers and not serial:
        cache = load_peer_cache()
        digests = {r: d for r, _, d in files}
        whole = hashlib.sha256("\n".join(r + " " + digests[r] for r in rels).encode()).hexdigest()
        tar_path = os.path.join(work, "corpus.tar")
        jobs = []
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            if not args.no_whole:
                for p in PEERS:
                    if (p, whole) in cache and not args.fresh_peers:
                        continue
                    if not os.path.exists(tar_path):
                        make_tar(tar_path, rels)
                    names = rels if p in ARCHIVE_PEERS else None
                    w = os.path.join(work, "peer-%s-all" % p.replace(" ", "_"))
                    jobs.append((p, whole, pool.submit(run_peer, p, tar_path, w, ALL, names)))
            for i, rel in enumerate(rels):
                for p in PEERS:
                    if (p, digests[rel]) in cache and not args.fresh_peers:
                        continue
                    w = os.path.join(work, "peer-%s-%d" % (p.replace(" ", "_"), i))
                    jobs.append((p, digests[rel],
                                 pool.submit(run_peer, p, os.path.join(CORPUS, rel), w,
                                             rel.split("/")[0])))
            for p, digest, fut in jobs:
                cache[(p, digest)] = fut.result()
        if os.path.exists(tar_path):
            os.remove(tar_path)
        save_peer_cache(cache)
        for p in PEERS:
            for rel in rels:
                res.sizes[(p, rel)], res.peer_secs[(p, rel)] = cache[(p, digests[rel])]
            if not args.no_whole:
                res.sizes[(p, ALL)], res.peer_secs[(p, ALL)] = cache[(p, whole)]
        log("peers done in %.0f s (%d runs, the rest cached)"
            % (time.monotonic() - started, len(jobs)))

    # ---- vokra
    def one(level, key, names):
        w = os.path.join(work, "vokra-%d-%s" % (level, "all" if key == ALL else
                                                 key.replace("/", "_")))
        return run_vokra(vokra, level, names, w)

    # Longest runs first (whole corpus, then files by size), so that parallel
    # runs finish together; at most HEAVY_JOBS of the big-memory levels at once.
    sizes = dict(res.files)
    tasks = []
    for level in levels:
        if not args.no_whole:
            tasks.append((level, ALL, rels))
    for rel in sorted(rels, key=lambda r: -sizes[r]) if not args.whole_only else []:
        for level in levels:
            tasks.append((level, rel, [rel]))
    if args.vokra_jobs == 1:
        tasks.sort(key=lambda t: (t[0], t[1] == ALL))
    heavy = threading.Semaphore(HEAVY_JOBS)

    def guarded(level, key, names):
        if level < 8:
            return one(level, key, names)
        with heavy:
            return one(level, key, names)

    with concurrent.futures.ThreadPoolExecutor(max(1, args.vokra_jobs)) as pool:
        futs = [(level, key, pool.submit(guarded, level, key, names))
                for level, key, names in tasks]
        for level, key, fut in futs:
            r = fut.result()
            res.vokra[(level, key)] = r
            if "error" in r:
                failures.append("vokra -%d %s: %s" % (level, key, r["error"]))
                log("FAIL " + failures[-1])
            else:
                res.sizes[("vokra -%d" % level, key)] = r["size"]
                size = sum(s for _, s in res.files) if key == ALL else dict(res.files)[key]
                log("vokra -%d %s: %d -> %d (%.3f bpb) %.1f s / %.1f s, %.0f MB"
                    % (level, key, size, r["size"], bpb(r["size"], size), r["csecs"],
                       r["dsecs"], max(r["cmem"], r["dmem"]) / 1e6))

    elapsed = time.monotonic() - started
    try:
        rev = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h %cd", "--date=iso"],
                             stdout=subprocess.PIPE, text=True).stdout.strip()
    except OSError:
        rev = "?"
    meta = ("Corpus: %s set, %d files, %s bytes. vokra levels: %s. Source revision (of the "
            "checkout, at the end of the run): %s. "
            "Run took %.0f s on %d of the machine's %d cores (%s), %s."
            % ("quick" if args.quick else "full", len(files),
               fmt_int(sum(s for _, s in res.files)), ",".join(map(str, levels)) or "none", rev,
               elapsed, len(os.sched_getaffinity(0)), os.cpu_count() or 0, cpu_model(),
               "one process at a time" if serial else
               "vokra %d and peers %d processes in parallel" % (args.vokra_jobs, args.jobs)))
    if levels:
        with open(vokra, "rb") as f:
            meta += " vokra binary: sha256 %s." % hashlib.sha256(f.read()).hexdigest()[:12]
    if args.no_whole:
        meta += " The whole-corpus archive was not run (--no-whole)."
    text, ratios = report(res, label, meta)
    if failures:
        text += "\n## FAILURES\n\n" + "".join("- %s\n" % f for f in failures)
    with open(os.path.join(outdir, "report.md"), "w") as f:
        f.write(text)
    write_tsv(res, os.path.join(outdir, "results.tsv"))
    drawn = charts(res, outdir)
    shutil.rmtree(work, ignore_errors=True)
    log("report: %s" % os.path.join(outdir, "report.md"))
    if args.publish and not failures:
        shutil.copy(os.path.join(outdir, "report.md"), os.path.join(BENCH, "RESULTS.md"))
        for name in CHARTS:
            if name in drawn:
                shutil.copy(os.path.join(outdir, name), os.path.join(BENCH, name))
    if failures:
        print("bench: %d round trip(s) failed" % len(failures), file=sys.stderr)
        for f in failures:
            print("  " + f, file=sys.stderr)
        sys.exit(1)
    print("bench: %d passed, 0 failed" % len(tasks))


if __name__ == "__main__":
    main()
