#!/usr/bin/python3
"""Measures vokra's parallel archive against the classic single stream.

At each level the corpus (or its quick subset) is archived twice, as the
classic single stream (vokra -L) and as a parallel archive (vokra -j -L), with
the files given in manifest order; each archive is extracted in a fresh empty
directory and checked byte for byte (a difference or a failed run ends the run
with exit status 1). The report sets wall time, peak resident memory and size
of the two side by side (speed-up per core, size cost), compares the parallel
archive with xz -9e on one and on all cores over one tar of the same files,
and with --segment-sizes compares segment sizes. Everything runs one process
at a time.

Classic results go to bench/results/parallel-cache.tsv (by vokra binary,
level and file list); --reuse takes them from there instead of running the
classic archive again, which at level 8 takes over half an hour on the full
corpus.

Usage:
  parallel.py [--quick] [--levels 1,5,8] [--jobs N] [--vokra build/vokra]
              [--skip-classic-for 8] [--reuse]
              [--segment-sizes 1M,2M,4M,8M,16M] [--sweep-levels 5]
              [--out bench/PARALLEL.md] [--work DIR]
"""
import argparse
import datetime
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import run  # noqa: E402  (the benchmark's corpus, process and table helpers)

CACHE = os.path.join(BENCH, "results", "parallel-cache.tsv")
CACHE_FIELDS = ["binary", "level", "files", "size", "csecs", "cmem", "creported",
                "dsecs", "dmem", "dreported", "date"]
SPEEDUP_SHARE = 0.7   # target speed-up: this share of min(threads, SPEEDUP_CAP)
SPEEDUP_CAP = 16
SIZE_TARGET = 1.01    # target: the parallel archive at most 1 % above the classic one
XZ_PEERS = [("xz -9e -T1", "1"), ("xz -9e -T0", "0")]   # name, xz thread count


class Failure(Exception):
    """A vokra or peer run failed or a round trip differs: exit status 1."""


# -------------------------------------------------------------------- helpers

def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def files_key(files):
    """Digest of the file list: names, sizes and contents, in order."""
    return hashlib.sha256("".join("%s\t%d\t%s\n" % f for f in files).encode()).hexdigest()


def parse_levels(text):
    levels = [int(x) for x in text.split(",") if x.strip() != ""]
    for level in levels:
        if not 0 <= level <= 9:
            sys.exit("parallel: level %d is not 0..9" % level)
    return levels


def size_bytes(text):
    """'64K', '4M', '1G' or a plain byte count, for ordering the sweep."""
    m = re.fullmatch(r"(\d+)([KMG]?)", text.strip(), re.IGNORECASE)
    if not m:
        sys.exit("parallel: bad segment size %r (bytes, or with K, M or G)" % text)
    return int(m.group(1)) << {"": 0, "K": 10, "M": 20, "G": 30}[m.group(2).upper()]


def thread_options(jobs):
    """vokra's thread option: -j (all cores) or -j N."""
    return ["-j"] if jobs is None else ["-j", str(jobs)]


SUMMARY = re.compile(r"(\d+) segments? on (\d+) threads?")


def thread_report(log_path):
    """From a vokra log (its standard error and output): the segments and
    threads of its summary line (None for a classic archive) and the other
    lines about threads, such as the notice that it runs fewer threads than
    asked because their memory does not fit."""
    with open(log_path, "rb") as f:
        lines = f.read().decode("utf-8", "replace").splitlines()
    segments = threads = None
    notices = []
    for line in lines:
        m = SUMMARY.search(line)
        if m:
            segments, threads = int(m.group(1)), int(m.group(2))
        elif "thread" in line.lower():
            notices.append(line.strip())
    return segments, threads, notices


def mb(n):
    return "%.1f MB" % (n / 1e6) if n < 1e8 else "%.0f MB" % (n / 1e6)


def ratio(a, b, digits=3):
    return "%.*f" % (digits, a / b) if a and b else "-"


# ------------------------------------------------------------- vokra runs

def compress(vokra, options, level, rels, work, name, base=run.CORPUS):
    """vokra [options] -L archive rels, in base (the corpus directory). Returns
    the archive's path and the figures of the run."""
    archive = os.path.join(work, name + ".vk")
    log_path = os.path.join(work, name + "-compress.log")
    if os.path.exists(archive):
        os.remove(archive)
    cmd = [vokra] + options + ["-%d" % level, archive] + rels
    with open(log_path, "wb") as flog:
        status, secs, rss, cpu = run.measure_usage(cmd, base, stdout=flog)
    if status != 0 or not os.path.isfile(archive):
        raise Failure("%s failed (status %d), see %s"
                      % (" ".join(["vokra"] + options + ["-%d" % level]), status, log_path))
    segments, threads, notices = thread_report(log_path)
    return archive, {"size": os.path.getsize(archive), "csecs": secs, "cmem": rss,
                     "ccpu": cpu, "creported": run.reported_memory(log_path),
                     "segments": segments, "cthreads": threads, "notices": notices}


def extract_and_verify(vokra, options, archive, rels, work, name, base=run.CORPUS):
    """Extracts archive in a fresh empty directory and compares every file
    with its original in base (the corpus directory). Returns the figures of
    the extraction."""
    fresh = os.path.join(work, name + "-x")
    shutil.rmtree(fresh, ignore_errors=True)
    os.makedirs(fresh)
    log_path = os.path.join(work, name + "-extract.log")
    with open(log_path, "wb") as flog:
        status, secs, rss, cpu = run.measure_usage([vokra] + options + [archive], fresh,
                                                   stdout=flog)
    if status != 0:
        raise Failure("extraction of %s failed (status %d), see %s" % (archive, status, log_path))
    for rel in rels:
        got = os.path.join(fresh, rel)
        if not os.path.isfile(got) or not run.same_bytes(got, os.path.join(base, rel)):
            raise Failure("%s: %s differs from the original after extraction, see %s"
                          % (archive, rel, fresh))
    found = sum(len(names) for _, _, names in os.walk(fresh))
    if found != len(rels):
        raise Failure("%s: extraction gave %d files for %d archived, see %s"
                      % (archive, found, len(rels), fresh))
    shutil.rmtree(fresh)
    _, threads, notices = thread_report(log_path)
    return {"dsecs": secs, "dmem": rss, "dcpu": cpu, "dreported": run.reported_memory(log_path),
            "dthreads": threads, "notices": notices}


def round_trip_in(vokra, copts, xopts, level, base, rels, work, name):
    """One archive of rels (relative to base) at level with the compression
    options copts, extracted with xopts, checked and removed; returns the
    figures of both directions."""
    archive, result = compress(vokra, copts, level, rels, work, name, base)
    extracted = extract_and_verify(vokra, xopts, archive, rels, work, name, base)
    os.remove(archive)
    result["notices"] = ["compress: " + n for n in result["notices"]] + \
                        ["extract: " + n for n in extracted.pop("notices")]
    result.update(extracted)
    return result


def round_trip(vokra, level, rels, work, jobs, parallel):
    """One archive of the corpus files rels at level, classic or parallel,
    compressed, extracted, checked and removed; returns the figures of both
    directions."""
    name = "%s-%d" % ("parallel" if parallel else "classic", level)
    copts = thread_options(jobs) if parallel else []
    xopts = ["-j", str(jobs)] if parallel and jobs is not None else []
    return round_trip_in(vokra, copts, xopts, level, run.CORPUS, rels, work, name)


# ------------------------------------------------------------------ cache

def load_cache():
    """(binary sha256, level, file list digest) -> classic result."""
    cache = {}
    if os.path.exists(CACHE):
        with open(CACHE) as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                row = dict(zip(CACHE_FIELDS, line.rstrip("\n").split("\t")))
                result = {k: int(row[k])
                          for k in ("size", "cmem", "creported", "dmem", "dreported")}
                result.update(csecs=float(row["csecs"]), dsecs=float(row["dsecs"]),
                              cached=row["date"], notices=[])
                cache[(row["binary"], int(row["level"]), row["files"])] = result
    return cache


def save_cache(cache):
    os.makedirs(os.path.dirname(CACHE), exist_ok=True)
    with open(CACHE + ".tmp", "w") as f:
        f.write("# " + "\t".join(CACHE_FIELDS) + "\n")
        for (binary, level, files), r in sorted(cache.items()):
            f.write("%s\t%d\t%s\t%d\t%.3f\t%d\t%d\t%.3f\t%d\t%d\t%s\n"
                    % (binary, level, files, r["size"], r["csecs"], r["cmem"], r["creported"],
                       r["dsecs"], r["dmem"], r["dreported"], r.get("cached", "")))
    os.replace(CACHE + ".tmp", CACHE)


def classic(ctx, level):
    """The classic single-stream result at level: from the cache when
    --reuse is given or the level's classic run is skipped, else measured
    (and cached); None when skipped and not cached."""
    key = (ctx["machine"]["binary"], level, ctx["files_key"])
    cache = ctx["cache"]
    if key in cache and (ctx["args"].reuse or level in ctx["skip"]):
        run.log("classic -%d: taken from the cache (%s)" % (level, cache[key]["cached"]))
        return cache[key]
    if level in ctx["skip"]:
        return None
    run.log("classic -%d: compressing %d files" % (level, len(ctx["rels"])))
    result = round_trip(ctx["vokra"], level, ctx["rels"], ctx["work"], None, parallel=False)
    cache[key] = dict(result, cached=ctx["machine"]["date"])
    save_cache(cache)
    run.log("classic -%d: %d bytes, %.1f s / %.1f s" % (level, result["size"], result["csecs"],
                                                       result["dsecs"]))
    return result


# ------------------------------------------------------------------ steps

def machine(vokra):
    """Step 1: the machine and the program."""
    try:
        memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    except (ValueError, OSError):
        memory = 0
    model = run.cpu_model() if hasattr(run, "cpu_model") else "unknown processor"
    out = subprocess.run([vokra, "--version"], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, env=run.ENV).stdout
    return {"cores": os.cpu_count() or 1, "model": model, "memory": memory,
            "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            "version": (out.splitlines() or ["?"])[0].strip(),
            "binary": sha256_file(vokra)}


def levels_step(ctx):
    """Step 2: at each level the classic single stream and the parallel
    archive, both compressed, extracted and checked."""
    results = {}
    for level in ctx["levels"]:
        single = classic(ctx, level)
        run.log("parallel -%d: compressing %d files with %s"
                % (level, len(ctx["rels"]), " ".join(thread_options(ctx["args"].jobs))))
        par = round_trip(ctx["vokra"], level, ctx["rels"], ctx["work"], ctx["args"].jobs,
                         parallel=True)
        run.log("parallel -%d: %d bytes, %.1f s / %.1f s" % (level, par["size"], par["csecs"],
                                                            par["dsecs"]))
        for notice in par["notices"]:
            run.log("parallel -%d: %s" % (level, notice))
        results[level] = {"classic": single, "parallel": par}
    return results


def peers_step(ctx):
    """Step 3: xz -9e on one and on all cores, over one tar of the files;
    every output is decompressed again and checked. xz works on files, not
    streams, so that its messages (such as fewer threads than asked) go to
    its log and not into the data."""
    work = os.path.join(ctx["work"], "peers")
    os.makedirs(work, exist_ok=True)
    tar_path = os.path.join(work, "corpus.tar")
    run.make_tar(tar_path, ctx["rels"])
    back = os.path.join(work, "back")
    results = []
    for name, threads in XZ_PEERS:
        run.log("%s: compressing the tar (%d bytes)" % (name, os.path.getsize(tar_path)))
        log_path = os.path.join(work, "xz.log")
        with open(log_path, "wb") as flog:
            status, csecs, cmem = run.measure(["xz", "-9e", "-T" + threads, "-k", "-f", tar_path],
                                              work, stdout=flog)
        if status != 0:
            raise Failure("%s failed (status %d), see %s" % (name, status, log_path))
        os.makedirs(back)
        packed = os.path.join(back, "corpus.tar.xz")
        os.replace(tar_path + ".xz", packed)
        with open(log_path, "ab") as flog:
            status, dsecs, dmem = run.measure(["xz", "-d", "-T" + threads, "-k", packed], back,
                                              stdout=flog)
        got = os.path.join(back, "corpus.tar")
        if status != 0 or not os.path.isfile(got) or not run.same_bytes(got, tar_path):
            raise Failure("%s: the round trip differs, see %s" % (name, work))
        with open(log_path, "rb") as f:
            notes = [l.strip() for l in f.read().decode("utf-8", "replace").splitlines()
                     if l.strip()]
        results.append({"name": name, "tar": os.path.getsize(tar_path),
                        "size": os.path.getsize(packed), "csecs": csecs,
                        "dsecs": dsecs, "mem": max(cmem, dmem), "notices": notes})
        shutil.rmtree(back)
        os.remove(log_path)
    shutil.rmtree(work)
    return results


def sweep_step(ctx, level_results):
    """Step 4: the parallel archive with each segment size (compression only)
    against the classic single stream at each sweep level."""
    sweep = {}
    for level in ctx["sweep_levels"]:
        base = level_results.get(level, {}).get("classic") or classic(ctx, level)
        rows = []
        for text in ctx["segment_sizes"]:
            options = thread_options(ctx["args"].jobs) + ["--segment-size=" + text]
            name = "segment-%d-%s" % (level, text)
            run.log("sweep -%d: segment size %s" % (level, text))
            archive, r = compress(ctx["vokra"], options, level, ctx["rels"], ctx["work"], name)
            os.remove(archive)
            rows.append({"segment": text, "bytes": size_bytes(text), "size": r["size"],
                         "segments": r["segments"], "csecs": r["csecs"],
                         "notices": r["notices"]})
        default = level_results.get(level, {}).get("parallel")
        sweep[level] = {"classic": base, "rows": rows, "default": default}
    return sweep


# ----------------------------------------------------------------- report

def report_machine(ctx):
    m = ctx["machine"]
    total = sum(s for _, s, _ in ctx["files"])
    threads = ("all cores (`-j`)" if ctx["args"].jobs is None
               else "%d (`-j %d`)" % (ctx["args"].jobs, ctx["args"].jobs))
    return ("# vokra parallel archives\n\n"
            "Made with `bench/parallel.py` (see bench/README.md) on %s.\n\n"
            "- Machine: %d cores (%s), %s physical memory\n"
            "- Program: %s, binary sha256 %s\n"
            "- Corpus: %s set, %d files, %s bytes, given in manifest order\n"
            "- Threads of the parallel runs: %s\n"
            "- Everything ran one process at a time; times are wall times, memory the peak "
            "resident set (RSS) and the figure vokra reports at exit.\n\n"
            % (m["date"], m["cores"], m["model"], "%.1f GB" % (m["memory"] / 1e9),
               m["version"], m["binary"][:12], "quick" if ctx["args"].quick else "full",
               len(ctx["files"]), run.fmt_int(total), threads))


def report_levels(ctx, results):
    if not results:
        return ""
    threads = ctx["args"].jobs or ctx["machine"]["cores"]
    target = SPEEDUP_SHARE * min(threads, SPEEDUP_CAP)
    out = ["## Classic single stream against the parallel archive\n\n"]
    rows = []
    for level, r in results.items():
        for kind in ("classic", "parallel"):
            x = r[kind]
            if x is None:
                rows.append(["-%d" % level, "classic", "skipped"] + ["-"] * 10)
                continue
            label = kind + (" (cached %s)" % x["cached"] if x.get("cached") else "")
            rows.append(["-%d" % level, label, run.fmt_int(x["size"]),
                         x.get("segments") or "-",
                         "%s / %s" % (x.get("cthreads") or 1, x.get("dthreads") or 1),
                         run.fmt_secs(x["csecs"]), mb(x["cmem"]), mb(x["creported"]),
                         ratio(x["cmem"], x["creported"], 2), run.fmt_secs(x["dsecs"]),
                         mb(x["dmem"]), mb(x["dreported"]), ratio(x["dmem"], x["dreported"], 2)])
    out.append(run.table(["Level", "Archive", "Bytes", "Segments", "Threads", "Compress s",
                          "RSS", "Reported", "RSS/reported", "Extract s", "RSS", "Reported",
                          "RSS/reported"], rows, ["l", "l"] + ["r"] * 11))
    out.append("Threads: those vokra says it ran, compressing / extracting (at most one a "
               "segment). RSS is the peak resident set, Reported the memory figure vokra "
               "prints at exit.\n\n")
    out.append("Speed-up is the classic wall time over the parallel one; the target is %.1f "
               "(%.1f × min(%d threads, %d)), and the parallel archive at most %.0f %% larger "
               "than the classic one.\n\n"
               % (target, SPEEDUP_SHARE, threads, SPEEDUP_CAP, (SIZE_TARGET - 1) * 100))
    rows = []
    for level, r in results.items():
        c, p = r["classic"], r["parallel"]
        if c is None:
            rows.append(["-%d" % level] + ["-"] * 8)
            continue
        up, down = c["csecs"] / p["csecs"], c["dsecs"] / p["dsecs"]
        size = p["size"] / c["size"]
        rows.append(["-%d" % level, "%.2f" % up, "%.2f" % (up / threads),
                     "met" if up >= target else "missed", "%.2f" % down,
                     "%.2f" % (down / threads), "met" if down >= target else "missed",
                     "%.4f" % size, "met" if size <= SIZE_TARGET else "missed"])
    out.append(run.table(["Level", "Compress speed-up", "per core", "target", "Extract speed-up",
                          "per core", "target", "Size parallel/classic", "target"], rows))
    notices = [(level, n) for level, r in results.items() for n in r["parallel"]["notices"]]
    if notices:
        out.append("vokra's notices about threads:\n\n"
                   + "".join("- `-%d` %s\n" % (l, n) for l, n in notices) + "\n")
    else:
        out.append("vokra gave no notice of running fewer threads for lack of memory.\n\n")
    return "".join(out)


def report_peers(ctx, results, peers):
    if not peers:
        return ""
    total = sum(s for _, s, _ in ctx["files"])
    out = ["## Against xz\n\n",
           "xz compresses one tar of the same files (%s bytes) and decompresses it with the "
           "same thread option (`xz -d -T1` or `-T0`); bits per byte are of the files' %s "
           "bytes.\n\n" % (run.fmt_int(peers[0]["tar"]), run.fmt_int(total))]
    rows = [[p["name"], run.fmt_int(p["size"]), "%.3f" % run.bpb(p["size"], total),
             run.fmt_secs(p["csecs"]), run.fmt_secs(p["dsecs"]), mb(p["mem"])] for p in peers]
    for level, r in results.items():
        p = r["parallel"]
        rows.append(["vokra %s -%d" % (" ".join(thread_options(ctx["args"].jobs)), level),
                     run.fmt_int(p["size"]), "%.3f" % run.bpb(p["size"], total),
                     run.fmt_secs(p["csecs"]), run.fmt_secs(p["dsecs"]),
                     mb(max(p["cmem"], p["dmem"]))])
    out.append(run.table(["Tool", "Bytes", "Bits/byte", "Compress s", "Decompress s", "RSS"],
                         rows))
    notes = ["- %s: %s\n" % (p["name"], n) for p in peers for n in p["notices"]]
    if notes:
        out.append("xz said:\n\n" + "".join(notes) + "\n")
    if results:
        head, rows = ["Level"], []
        for p in peers:
            head += ["size / %s" % p["name"], "compress time / %s" % p["name"],
                     "decompress time / %s" % p["name"]]
        for level, r in results.items():
            v = r["parallel"]
            row = ["vokra %s -%d" % (" ".join(thread_options(ctx["args"].jobs)), level)]
            for p in peers:
                row += [ratio(v["size"], p["size"]), ratio(v["csecs"], p["csecs"], 2),
                        ratio(v["dsecs"], p["dsecs"], 2)]
            rows.append(row)
        out.append("The parallel archive against xz (vokra / xz):\n\n" + run.table(head, rows))
    return "".join(out)


def report_sweep(ctx, sweep):
    if not sweep:
        return ""
    out = ["## Segment size\n\n",
           "The parallel archive with `--segment-size=S` (compression only) against the classic "
           "single stream.\n\n"]
    for level, s in sweep.items():
        base = s["classic"]
        rows = []
        for r in s["rows"]:
            cost = "%+.2f %%" % ((r["size"] / base["size"] - 1) * 100) if base else "-"
            rows.append([r["segment"], r["segments"] or "-", run.fmt_int(r["size"]),
                         ratio(r["size"], base["size"], 4) if base else "-", cost,
                         run.fmt_secs(r["csecs"])])
        if s["default"]:
            d = s["default"]
            rows.append(["default", d["segments"] or "-", run.fmt_int(d["size"]),
                         ratio(d["size"], base["size"], 4) if base else "-",
                         "%+.2f %%" % ((d["size"] / base["size"] - 1) * 100) if base else "-",
                         run.fmt_secs(d["csecs"])])
        out.append("### Level %d\n\n" % level)
        out.append(run.table(["Segment size", "Segments", "Bytes", "Parallel/classic", "Cost",
                              "Compress s"], rows))
        if base is None:
            out.append("No classic single-stream size at level %d (skipped and not cached), so "
                       "no cost.\n\n" % level)
            continue
        out.append("Classic single stream at level %d: %s bytes%s. " % (
            level, run.fmt_int(base["size"]),
            " (cached %s)" % base["cached"] if base.get("cached") else ""))
        fit = [r for r in sorted(s["rows"], key=lambda r: r["bytes"])
               if r["size"] <= base["size"] * SIZE_TARGET]
        if fit:
            out.append("The smallest size whose cost is at most 1 %%: **%s** (%+.2f %%).\n\n"
                       % (fit[0]["segment"], (fit[0]["size"] / base["size"] - 1) * 100))
        else:
            out.append("None of the sizes tried costs at most 1 %.\n\n")
        notices = [n for r in s["rows"] for n in r["notices"]]
        if notices:
            out.append("".join("- %s\n" % n for n in sorted(set(notices))) + "\n")
    return "".join(out)


# ------------------------------------------------------------------- main

def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--vokra", default=os.path.join(run.ROOT, "build", "vokra"),
                    help="the program (default: build/vokra of the project)")
    ap.add_argument("--quick", action="store_true", help="only the quick subset")
    ap.add_argument("--levels", default="1,5,8", help="levels, comma-separated (default 1,5,8)")
    ap.add_argument("--jobs", type=int, default=None, metavar="N",
                    help="threads of the parallel runs (-j N) instead of all cores (-j)")
    ap.add_argument("--skip-classic-for", default="", metavar="LEVELS",
                    help="levels whose classic single stream is not run (cached results are "
                    "still shown)")
    ap.add_argument("--reuse", action="store_true",
                    help="take classic results from bench/results/parallel-cache.tsv when there")
    ap.add_argument("--segment-sizes", default="", metavar="S,...",
                    help="segment sizes to compare (bytes, or with K, M or G), e.g. 1M,2M,4M")
    ap.add_argument("--sweep-levels", default="5", metavar="LEVELS",
                    help="levels of the segment size comparison (default 5)")
    ap.add_argument("--out", default=os.path.join(BENCH, "PARALLEL.md"),
                    help="the report (default bench/PARALLEL.md, overwritten)")
    ap.add_argument("--work", default=None, metavar="DIR",
                    help="scratch files go into a new directory in DIR (default: the system's "
                    "temporary directory); removed at the end unless a run fails")
    args = ap.parse_args()
    if args.jobs is not None and args.jobs < 1:
        ap.error("--jobs must be at least 1")
    return args


def main():
    args = parse_args()
    vokra = os.path.abspath(args.vokra)
    if not os.access(vokra, os.X_OK):
        sys.exit("parallel: no vokra binary at %s (build with: cmake --build build)" % vokra)
    usage = subprocess.run([vokra, "-h"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, env=run.ENV).stdout
    if not re.search(r"(^|\s)-j\b", usage):
        sys.exit("parallel: %s does not write parallel archives (no -j in vokra -h)" % vokra)
    files = run.load_manifest(args.quick)
    if not run.corpus_ok(files):
        sys.exit("parallel: the corpus is missing or differs from bench/manifest.tsv "
                 "(assemble it with: bash bench/corpus.sh)")
    segment_sizes = [s.strip() for s in args.segment_sizes.split(",") if s.strip()]
    for s in segment_sizes:
        size_bytes(s)
    if args.work:
        os.makedirs(args.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vokra-parallel-", dir=args.work)
    ctx = {"args": args, "vokra": vokra, "files": files, "rels": [r for r, _, _ in files],
           "files_key": files_key(files), "levels": parse_levels(args.levels),
           "skip": set(parse_levels(args.skip_classic_for)),
           "segment_sizes": segment_sizes,
           "sweep_levels": parse_levels(args.sweep_levels) if segment_sizes else [],
           "cache": load_cache(), "work": work}
    try:
        ctx["machine"] = machine(vokra)
        results = levels_step(ctx)
        peers = peers_step(ctx)
        sweep = sweep_step(ctx, results)
    except Failure as e:
        run.log("FAIL " + str(e))
        run.log("scratch files kept in " + work)
        sys.exit(1)
    text = (report_machine(ctx) + report_levels(ctx, results) + report_peers(ctx, results, peers)
            + report_sweep(ctx, sweep)).rstrip("\n") + "\n"
    with open(args.out, "w") as f:
        f.write(text)
    shutil.rmtree(work)
    sys.stdout.write(text)
    run.log("report: " + os.path.relpath(args.out))


if __name__ == "__main__":
    main()
