#!/usr/bin/env python3
"""How often the text analysis's choice of transform makes an archive larger.

For every text of the bench corpus (english, languages, source) and, with
--heldout, every held-out text of bench/heldout.py, compresses the text three
ways at one level, each as a one-file archive under a name of the same length:

  * as `t.txt`: the analysis chooses (the transform, or none);
  * as `t.dbf`: the name rules out any transform (the plain text);
  * as `t.txt` with --try-transforms: the trial keeps the smaller form.

Every archive is extracted again and compared with the text.  Prints a table
of the texts the analysis gives a transform: bytes, the three archive sizes,
the loss of the transform (archive with it against without it) and what
--try-transforms kept, and the time of the --try-transforms run against the
classic one (one process at a time with --jobs 1; indicative otherwise).

  python3 bench/transform_loss.py [--vokra build/vokra] [--level 5] [--jobs 4]
                                  [--heldout] [--out FILE]
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
CATEGORIES = ("english", "languages", "source")


def corpus_texts():
    manifest = os.path.join(BENCH, "manifest.tsv")
    texts = []
    with open(manifest) as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 3 and fields[0].split("/")[0] in CATEGORIES:
                texts.append((fields[0], os.path.join(BENCH, "corpus", fields[0])))
    return texts


def heldout_texts(work):
    sys.path.insert(0, BENCH)
    import heldout  # noqa: E402  (the held-out texts are made there)

    dest = os.path.join(work, "heldout")
    os.makedirs(dest, exist_ok=True)
    return [("heldout/" + name, path) for _, name, path, _, _ in heldout.prepare(dest)]


def compress(vokra, level, data_path, name, options, work):
    """Archive size, the filter of the per-file line, and wall seconds."""
    d = tempfile.mkdtemp(dir=work)
    try:
        shutil.copyfile(data_path, os.path.join(d, name))
        start = time.monotonic()
        r = subprocess.run([vokra] + options + ["-%d" % level, "a.vk", name], cwd=d,
                           capture_output=True, text=True, errors="replace")
        seconds = time.monotonic() - start
        if r.returncode != 0:
            raise RuntimeError("%s: vokra failed: %s" % (data_path, r.stderr))
        m = re.search(r"\((text|binary\+text)\)", r.stdout)
        kept_plain = "kept plain" in r.stdout
        size = os.path.getsize(os.path.join(d, "a.vk"))
        out = os.path.join(d, "x")
        os.mkdir(out)
        subprocess.run([vokra, "../a.vk"], cwd=out, check=True, capture_output=True)
        with open(os.path.join(out, name), "rb") as a, open(data_path, "rb") as b:
            if a.read() != b.read():
                raise RuntimeError("%s: round trip FAILED" % data_path)
        return size, (m.group(1) if m and not kept_plain else None), kept_plain, seconds
    finally:
        shutil.rmtree(d)


def measure(vokra, level, label, path, work):
    chosen = compress(vokra, level, path, "t.txt", [], work)
    if chosen[1] is None:
        return None
    plain = compress(vokra, level, path, "t.dbf", [], work)
    tried = compress(vokra, level, path, "t.txt", ["--try-transforms"], work)
    return {"text": label, "bytes": os.path.getsize(path), "filter": chosen[1],
            "with": chosen[0], "without": plain[0], "tried": tried[0],
            "kept": "plain" if tried[2] else chosen[1],
            "time": chosen[3], "tried_time": tried[3]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vokra", default=os.path.join(BENCH, "..", "build", "vokra"))
    ap.add_argument("--level", type=int, default=5)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--heldout", action="store_true")
    ap.add_argument("--out")
    args = ap.parse_args()
    vokra = os.path.abspath(args.vokra)
    work = tempfile.mkdtemp(prefix="transform-loss-")
    try:
        texts = corpus_texts() + (heldout_texts(work) if args.heldout else [])
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            rows = [r for r in pool.map(lambda t: measure(vokra, args.level, t[0], t[1], work),
                                        texts) if r]
    finally:
        shutil.rmtree(work)
    timing = "one process at a time" if args.jobs == 1 else "%d at once, indicative" % args.jobs
    lines = ["Text transform against the plain text, vokra -%d (times %s)" % (args.level, timing),
             "",
             "| text | bytes | filter | with transform | without | loss | --try-transforms "
             "| kept | time x |",
             "| :--- | ---: | :--- | ---: | ---: | ---: | ---: | :--- | ---: |"]
    losers = 0
    for r in rows:
        loss = 100.0 * (r["with"] - r["without"]) / r["without"]
        losers += r["with"] > r["without"]
        lines.append("| %s | %d | %s | %d | %d | %+.2f%% | %d | %s | %.2f |" % (
            r["text"], r["bytes"], r["filter"], r["with"], r["without"], loss, r["tried"],
            r["kept"], r["tried_time"] / r["time"]))
    lines += ["", "%d of %d texts with a transform are larger with it than without." %
              (losers, len(rows))]
    report = "\n".join(lines) + "\n"
    sys.stdout.write(report)
    if args.out:
        with open(args.out, "w") as f:
            f.write(report)


if __name__ == "__main__":
    main()
