#!/usr/bin/python3
"""Regenerates the published benchmark in one command: bench/RESULTS.md with
its charts, and the level table of the top-level README, from build/vokra.

  taskset -c 11-14 /usr/bin/python3 bench/regenerate.py [--inputs 1M,10M,100M]
                                                        [--levels-1g 0]
                                                        [--missing] [--reuse-files]

Everything runs on the processors this process may use (choose them with
taskset; the results name them):

 1. the corpus file by file with vokra at levels 0, 1 and 5 and with the
    peers: four timing runs of run.py (full-l0, full-l1, full-l5, full-peers),
    each one process at a time.  With four processors or more they go at once,
    each pinned to a processor of its own; with fewer, one after the other.
 2. bench/allcores.py tree: the corpus as one tree at levels 0, 1 and 5 and
    the peers' thread options, on all the processors;
 3. bench/allcores.py levels: the level table, every level for the inputs of
    --inputs and the levels of --levels-1g (default 0: the others take an hour
    each on four processors) for the 1G input;
 4. run.py --publish-from the four runs, with a note that names the machine,
    the processors, the build and how long the regeneration took;
 5. the README's level table (between its two marker lines).

--missing measures in steps 2 and 3 only the rows this build does not have
yet (an interrupted regeneration resumes); --reuse-files takes step 1's runs
as they are (they must be of this build; bench/results/files-ran.tsv says
how they ran and how long they took).  A failed step ends the run with
its exit status; nothing is published then.
"""
import argparse
import datetime
import os
import re
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import allcores  # noqa: E402  (the tree and level tables)
import run  # noqa: E402  (machine, tables)

README = os.path.join(run.ROOT, "README.md")
FILES_RAN = os.path.join(BENCH, "results", "files-ran.tsv")
BEGIN = "<!-- level table: written by bench/regenerate.py -->"
END = "<!-- end of the level table -->"
FILE_RUNS = [("full-l5", ["--no-peers", "--levels", "5"]),
             ("full-l1", ["--no-peers", "--levels", "1"]),
             ("full-l0", ["--no-peers", "--levels", "0"]),
             ("full-peers", ["--levels", ""])]

RAN = (
    "**What was run.** The full corpus file by file at levels 0, 1 and 5 and with "
    "every peer (the per-category and per-file tables and the circles of the time "
    "charts); the corpus as one tree on all processors, `vokra -j` at levels 0, 1 and "
    "5 against the peers' thread options (the table below and the triangles of the "
    "time charts); the level table. Not run: the corpus as one single-stream archive "
    "(the tree table takes its place) and level 8 (the level table has 7 and 9 on "
    "either side of it).")

# The languages category's history, for the head of RESULTS.md: the figures of
# the whole Dasher texts are those of the last run that had them.
LANGUAGES = (
    "**Languages category.** It holds only text no dictionary was built from "
    "(bench/README.md, \"Held-out text\"): the held-out last fifths of the seven "
    "Dasher texts in UTF-8 and their 8-bit code page, the 15 vim tutors and 400 KB "
    "each of the Czech, German, Polish and Russian manual pages (`manpages-l10n`). "
    "Until it did, it held the whole Dasher texts, whose first four fifths built the "
    "dictionaries: 29 files, 6,810,288 bytes, stored by vokra -5 in 1,532,094 bytes, "
    "0.795 of the best peer (7z PPMd) and 0.681 of xz -9e; the per-category table "
    "below gives today's figure.")


def command(args, cpu=None):
    return (["taskset", "-c", str(cpu)] if cpu is not None else []) + args


def file_runs(vokra):
    """Step 1: the four timing runs, at once on a processor each when there
    are four; returns how they ran and how long it took, as FILES_RAN keeps it."""
    started = time.monotonic()
    cpus = sorted(os.sched_getaffinity(0))
    together = len(cpus) >= len(FILE_RUNS)
    procs = []
    for i, (label, options) in enumerate(FILE_RUNS):
        cmd = command([sys.executable, os.path.join(BENCH, "run.py"), "--no-whole",
                       "--vokra", vokra, "--label", label] + options,
                      cpus[i] if together else None)
        run.log("regenerate: " + " ".join(cmd))
        if together:
            procs.append(subprocess.Popen(cmd))
        elif subprocess.run(cmd).returncode != 0:
            sys.exit("regenerate: run %s failed" % label)
    failed = [label for (label, _), p in zip(FILE_RUNS, procs) if p.wait() != 0]
    if failed:
        sys.exit("regenerate: run %s failed" % ", ".join(failed))
    if together:
        how = ("the four runs of the files went at once, each pinned to a processor "
               "of its own (%s) and each one process at a time"
               % ", ".join(str(c) for c in cpus[:len(FILE_RUNS)]))
    else:
        how = "the four runs of the files went one after the other, each one process at a time"
    secs = time.monotonic() - started
    with open(FILES_RAN, "w") as f:
        f.write("%s\t%.0f\n" % (how, secs))
    return how, secs


def files_ran():
    """How the runs of the files went and how long they took, as file_runs kept it."""
    try:
        with open(FILES_RAN) as f:
            how, secs = f.read().rstrip("\n").split("\t")
        return how, float(secs)
    except (OSError, ValueError):
        sys.exit("regenerate: %s is missing: run without --reuse-files" % FILES_RAN)


def step(args):
    run.log("regenerate: " + " ".join(args))
    status = subprocess.run(args).returncode
    if status != 0:
        sys.exit("regenerate: %s failed (status %d)" % (" ".join(args[1:3]), status))


def git(*args):
    out = subprocess.run(["git", "-C", run.ROOT] + list(args), stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    return out.stdout.strip() if out.returncode == 0 else "?"


def ratio_text(tree):
    """How vokra -j -5 compares with xz -9e -T0 and 7z LZMA2 in the tree table."""
    rows = {allcores.label(r): r for r in tree}
    ours = rows.get("vokra -j -5")
    parts = []
    for peer in ("xz -9e -T0", "7z LZMA2 -mx9 -mmt=on"):
        theirs = rows.get(peer)
        if ours is None or theirs is None:
            continue
        parts.append("%s: %.3f of its size, %.1f times its compression time and %.0f times "
                     "its extraction time" % (
                         peer, int(ours["size"]) / int(theirs["size"]),
                         float(ours["csecs"]) / float(theirs["csecs"]),
                         float(ours["dsecs"]) / float(theirs["dsecs"])))
    other = sorted({r["notices"].split("sha256 ")[1][:12] for r in tree
                    if r["compressor"].startswith("tar -I")
                    and r["notices"].startswith("another program")})
    text = ("`vokra -j -5` against " + "; against ".join(parts) + ". ") if parts else ""
    if other:
        text += ("The `tar -I` rows ran another build of vokra, one with filter mode "
                 "(sha256 %s). " % ", ".join(other))
    return "**All processors.** " + text.rstrip() if text else ""


def note(vokra, binary, how, secs, tree, levels):
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    cpus = sorted(os.sched_getaffinity(0))
    version = subprocess.run([vokra, "--version"], stdout=subprocess.PIPE, text=True,
                             env=run.ENV).stdout.splitlines()
    changed = git("status", "--porcelain", "--untracked-files=no", *BUILT_FROM)
    machine = (
        "**Machine and timing.** %d processors (`nproc`), \"%s\", %.0f GiB of memory. "
        "Every timing ran on %d of them (%s; 'all processors' in this file means "
        "those %d); other work ran on the others. %s. The tree and level tables ran "
        "one process at a time on all %d. Every output was decompressed again, timed "
        "and checked. The measurements took %.0f minutes: %.0f for the runs of the "
        "files, %.0f for the tree table and %.0f for the level table (%s); it ended "
        "%s." % (
            os.cpu_count() or 1, run.cpu_model(), memory / 2**30, len(cpus),
            compact(cpus), len(cpus), how[0].upper() + how[1:], len(cpus),
            (secs + spent(tree) + spent(levels, tree)) / 60, secs / 60, spent(tree) / 60,
            spent(levels, tree) / 60, ", ".join("%s %.0f" % (name, spent(
                [r for r in levels if r["input"] == name], tree) / 60)
                for name in dict.fromkeys(r["input"] for r in levels)),
            datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")))
    later = git("log", "-1", "--format=%H", *BUILT_FROM) != git("rev-parse", "HEAD")
    build = ("**Build.** All vokra figures come from one build of %s (%s; binary "
             "sha256 %s%s)%s." % (
                 git("log", "-1", "--format=%h, %cd", "--date=format:%Y-%m-%d %H:%M",
                     *BUILT_FROM),
                 version[0] if version else "?", binary[:12],
                 "; the later commits change only the benchmark and the documentation"
                 if later else "", ", with changes not committed" if changed else ""))
    return "\n\n".join(x for x in (machine, build, RAN, LANGUAGES, ratio_text(tree)) if x)


# The build is named by the last commit that changed what the program is built
# from: not the benchmark, not the documentation.
BUILT_FROM = ["--", ".", ":(exclude)bench", ":(exclude)*.md", ":(exclude)*README",
              ":(exclude)doc"]


def spent(rows, tree=()):
    """Seconds the rows took to measure, both directions; a row taken over
    from the tree table (the whole corpus) counts there."""
    def copied(r):
        return any((t["size"], t["csecs"], t["dsecs"]) == (r["size"], r["csecs"], r["dsecs"])
                   for t in tree)
    return sum(float(r["csecs"]) + float(r["dsecs"]) for r in rows if not copied(r))


def compact(cpus):
    """[11, 12, 13, 14] -> "processors 11-14"."""
    if cpus == list(range(cpus[0], cpus[-1] + 1)) and len(cpus) > 1:
        return "processors %d-%d" % (cpus[0], cpus[-1])
    return "processors " + ",".join(str(c) for c in cpus)


def write_readme(table):
    with open(README, encoding="utf-8") as f:
        text = f.read()
    pattern = re.compile(re.escape(BEGIN) + r"\n.*?" + re.escape(END), re.S)
    if not pattern.search(text):
        sys.exit("regenerate: the README has no level table between %s and %s" % (BEGIN, END))
    with open(README, "w", encoding="utf-8") as f:
        f.write(pattern.sub(lambda _: BEGIN + "\n" + table + END, text))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--vokra", default=os.path.join(run.ROOT, "build", "vokra"))
    ap.add_argument("--inputs", default="1M,10M,100M",
                    help="the level table's inputs measured at every level")
    ap.add_argument("--levels-1g", default="0",
                    help="the levels of the 1G input ('' for none, 0,1,3,5,7,9 for all)")
    ap.add_argument("--tar-vokra", help="the program of the tree table's tar -I rows "
                    "(default --vokra; rows only when it is a filter)")
    ap.add_argument("--note", default="", help="a paragraph more for the head of RESULTS.md")
    ap.add_argument("--missing", action="store_true",
                    help="measure only the tree and level rows this build lacks")
    ap.add_argument("--reuse-files", action="store_true",
                    help="take the runs of the files as they are")
    args = ap.parse_args()
    vokra = os.path.abspath(args.vokra)
    if not os.access(vokra, os.X_OK):
        sys.exit("regenerate: no vokra binary at %s" % vokra)
    # Tables published without their charts would leave charts of another
    # build beside them (or none): the drawing is checked before an hour of runs.
    if run.pyplot() is None:
        sys.exit("regenerate: the charts need matplotlib (bash bench/corpus.sh installs it, "
                 "for /usr/bin/python3)")
    how, secs = files_ran() if args.reuse_files else file_runs(vokra)
    started = time.monotonic() - secs
    more = ["--vokra", vokra] + (["--missing"] if args.missing else [])
    allcores_py = os.path.join(BENCH, "allcores.py")
    step([sys.executable, allcores_py, "tree"] + more
         + (["--tar-vokra", os.path.abspath(args.tar_vokra)] if args.tar_vokra else []))
    step([sys.executable, allcores_py, "levels", "--inputs", args.inputs] + more)
    if args.levels_1g:
        step([sys.executable, allcores_py, "levels", "--inputs", "1G", "--levels",
              args.levels_1g] + more)
    binary = allcores.sha256_file(vokra)
    tree = [r for r in allcores.load("tree") if r["binary"] == binary]
    levels = [r for r in allcores.load("levels") if r["binary"] == binary]
    step([sys.executable, os.path.join(BENCH, "run.py"), "--vokra", vokra,
          "--publish-from", ",".join(label for label, _ in FILE_RUNS),
          "--note", note(vokra, binary, how, secs, tree, levels)
          + ("\n\n" + args.note if args.note else "")])
    write_readme("Measured on %s processors by `bench/regenerate.py` (build of %s).\n\n" % (
        run.processors_had(levels), git("log", "-1", "--format=%h", *BUILT_FROM)) +
        allcores.report("levels", binary, readme=True))
    run.log("regenerate: done in %.0f s" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
