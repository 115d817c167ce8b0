#!/usr/bin/env python3
"""Held-out measurement of the text transform's dictionaries.

Compresses texts that no dictionary was built from at level 5, once with
today's dictionaries and once with the dictionaries of Lexfold/, each through
its own copy of the program (the program reads Lexfold/ beside itself), checks
that every new archive extracts to the same bytes, and prints per text both
sizes and the filter the program reported.  The texts:

  * the last fifth of each Dasher training text (dasher-data), which
    tools/build_lexfold.py leaves out, as two pieces of up to 60,000 bytes, in
    UTF-8 and converted into the language's 8-bit code pages;
  * the vim tutor of each language (vim-runtime; no dictionary uses it), its
    UTF-8 file and the same converted into the 8-bit code pages;
  * English: the GNU GPL 3, the English Dasher text in five pieces of 60,000
    bytes (the English dictionary comes from subtitle frequencies and manual
    pages) and the English vim tutor.

Today's dictionaries are the seven files shipped before the UTF-8 and the new
8-bit dictionaries were added (English, German, French, Spanish, Polish,
Czech, Russian; they stay byte for byte as they were), unless --old names a
directory or --old-rev a git revision whose Lexfold/ to take.

It also times the classification and dictionary loading of every text: its
first 3000 bytes, compressed with Lexfold/ and with an empty dictionary
directory (shortest of several runs; coding 3000 bytes takes little, so the
difference is the time to scan the catalog, analyse and load); the largest
difference is set against the time to code the first 100 KB of the Polish
Dasher text.

With --corpus it also compresses the bench corpus' "languages" category
(bench/corpus.sh; held-out text only, see bench/README.md) and sets the total
against the best peer of bench/RESULTS.md.  The target of 0.80 was set, and
met (0.794), while the category held the whole Dasher texts, four fifths of
them the dictionaries' own training text; on held-out text it is the same
target, measured on text the dictionaries never saw.

Exits 1 when a target is missed: a UTF-8 text more than 3% larger than the same
text in its best 8-bit code page; any text more than 0.5% larger than with
today's dictionaries; classification and loading at 5% or more of the coding
time; the languages category above 0.80 of its best peer (with --corpus);
or any round trip that fails.

  python3 bench/heldout.py [--vokra build/vokra] [--jobs 6] [--corpus] [--out FILE]
"""

import argparse
import concurrent.futures
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import lexfold_sources  # noqa: E402  (the dictionary build's sources and cut)
ROOT = os.path.dirname(BENCH)

# language: (Dasher text, 8-bit code pages: those of the language's dictionary)
LANGUAGES = {
    "de": ("german_DE", ["iso8859_1", "cp850", "mac_roman"]),
    "fr": ("french_FR", ["cp1252", "cp850", "mac_roman"]),
    "es": ("spanish_ES", ["iso8859_1", "cp850", "mac_roman"]),
    "it": ("italian_IT", ["iso8859_1", "cp850", "mac_roman"]),
    "nl": ("dutch_NL", ["cp1252", "cp850"]),
    "pt": ("portuguese_BR", ["iso8859_1", "cp850"]),
    "pl": ("polish_PL", ["cp1250", "iso8859_2", "cp852"]),
    "cs": ("czech_CS", ["cp1250", "iso8859_2", "cp852"]),
    "sk": (None, ["cp1250", "iso8859_2", "cp852"]),
    "hu": ("hungarian_HU", ["cp1250", "iso8859_2", "cp852"]),
    "tr": ("turkish_TR", ["iso8859_9", "cp1254"]),
    "ru": ("russian_RU", ["cp1251", "koi8_r", "cp866", "iso8859_5"]),
    "uk": (None, ["cp1251", "koi8_u"]),
    "el": ("greek_GR", ["iso8859_7", "cp1253"]),
    "he": ("hebrew_IL", ["cp1255"]),
}
PIECE = 60000
TODAY = ["zel-%s.dic" % core for core in ("en", "de", "fr", "es", "pl", "cs", "ru")]
PEERS = ["xz -9e", "bzip2 -9", "zstd -22", "brotli -q11", "7z PPMd", "7z LZMA2"]
PROBE = 3000  # bytes of a timing probe: the analysis samples past its first 2000 bytes


def tutor_dir():
    for base in (os.path.join(BENCH, "cache", "x", "vim-runtime", "usr", "share", "vim"), "/usr/share/vim"):
        found = sorted(glob.glob(os.path.join(base, "vim*", "tutor")))
        if found:
            return found[-1]
    return None


def pieces(text, count=2):
    """Up to count pieces of at most PIECE bytes of UTF-8, ended after a line break or space."""
    out = []
    while text and len(out) < count:
        chunk = text.encode("utf-8")[:PIECE].decode("utf-8", "ignore")
        if len(chunk) < len(text):
            end = max(chunk.rfind("\n"), chunk.rfind(" "))
            if end > 0:
                chunk = chunk[: end + 1]
        out.append(chunk)
        text = text[len(chunk):]
    return out


def prepare(dest):
    """Writes the held-out texts into dest; returns [(group, name, path, language, encoding)]."""
    dd, td = lexfold_sources.dasher_dir(), tutor_dir()
    if not dd or not td:
        sys.exit("needs dasher-data and vim-runtime: run bench/corpus.sh or apt-get install them")
    texts = []

    def add(group, name, data, lang, encoding):
        path = os.path.join(dest, name)
        with open(path, "wb") as f:
            f.write(data)
        texts.append((group, name, path, lang, encoding))

    def add_forms(group, base, text, lang, pages):
        add(group, base + ".utf8.txt", text.encode("utf-8"), lang, "utf-8")
        for page in pages:
            add(group, "%s.%s.txt" % (base, page), text.encode(page, "replace"), lang, page)

    with open("/usr/share/common-licenses/GPL-3", "rb") as f:
        add("en", "en-gpl3.txt", f.read(), "en", "ascii")
    with open(os.path.join(dd, "training_english_GB.txt"), "rb") as f:
        english = f.read().decode("utf-8", "replace")
    for i, p in enumerate(pieces(english, 5)):
        add("en", "en-dasher-%d.txt" % i, p.encode("utf-8"), "en", "ascii")
    with open(os.path.join(td, "tutor.utf-8"), "rb") as f:
        add("en", "en-vimtutor.txt", f.read(), "en", "ascii")
    for lang, (dasher, pages) in LANGUAGES.items():
        if dasher:
            # The dictionaries take what is before the build's cut.
            _, held = lexfold_sources.split(dasher, dd)
            for i, p in enumerate(pieces(held)):
                add_forms(lang, "%s-dasher-%d" % (lang, i), p, lang, pages)
        tutor = os.path.join(td, "tutor.%s.utf-8" % lang)
        if os.path.exists(tutor):
            with open(tutor, "rb") as f:
                add_forms(lang, "%s-vimtutor" % lang, f.read().decode("utf-8"), lang, pages)
    return texts


def program_copy(vokra, dictionaries, where):
    """A copy of the program with its own Lexfold/ holding the given files."""
    os.makedirs(os.path.join(where, "Lexfold"))
    shutil.copy2(vokra, os.path.join(where, "vokra"))
    for d in dictionaries:
        shutil.copy2(d, os.path.join(where, "Lexfold", os.path.basename(d)))
    return os.path.join(where, "vokra")


def compress(program, path, work, check):
    """Level-5 archive size of one file, the filter reported, and whether it extracted exactly."""
    os.makedirs(work)
    name = os.path.basename(path)
    shutil.copy2(path, os.path.join(work, name))
    r = subprocess.run([program, "-5", "a.vk", name], cwd=work, capture_output=True, text=True,
                       errors="replace")
    if r.returncode != 0:
        return None, "failed", False
    m = re.search(r"\((text|binary\+text|x86|jpeg|bmp|tiff|[a-z0-9+ ]+)\)", r.stdout)
    kind = m.group(1) if m else "-"
    size = os.path.getsize(os.path.join(work, "a.vk"))
    ok = True
    if check:
        out = os.path.join(work, "x")
        os.makedirs(out)
        r = subprocess.run([program, os.path.join(work, "a.vk")], cwd=out, capture_output=True)
        with open(path, "rb") as a:
            original = a.read()
        got = os.path.join(out, name)
        ok = r.returncode == 0 and os.path.exists(got) and open(got, "rb").read() == original
    shutil.rmtree(work)
    return size, kind, ok


def wall(program, path, work, runs):
    """Shortest wall time of compressing path at level 5 over runs (the one least
    disturbed by other work on the machine), and the filter reported."""
    os.makedirs(work, exist_ok=True)
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        r = subprocess.run([program, "-5", "t.vk", path], cwd=work, capture_output=True, check=True, text=True,
                           errors="replace")
        times.append(time.perf_counter() - t)
        os.remove(os.path.join(work, "t.vk"))
    m = re.search(r"\((text|binary\+text)\)", r.stdout)
    return min(times), m.group(1) if m else "-"


def best_peer_languages():
    """Sum of the best peer over the languages category, from bench/RESULTS.md's per-file table."""
    header, sums = None, {}
    with open(os.path.join(BENCH, "RESULTS.md"), encoding="utf-8") as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if cells and cells[0] == "File":
                if header and all(c in header for c in PEERS):
                    break  # the first per-file table of peer sizes is read
                header = cells if all(c in cells for c in PEERS) else None
            elif header and cells and cells[0].startswith("languages/"):
                for col in PEERS:
                    sums[col] = sums.get(col, 0) + int(cells[header.index(col)].replace(",", ""))
    peer = min(sums, key=sums.get)
    return peer, sums[peer]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vokra", default=os.path.join(ROOT, "build", "vokra"))
    ap.add_argument("--new", default=os.path.join(ROOT, "Lexfold"), help="directory of the new dictionaries")
    ap.add_argument("--old", help="directory of today's dictionaries")
    ap.add_argument("--old-rev", help="git revision whose Lexfold/ holds today's dictionaries")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--corpus", action="store_true", help="also the bench corpus' languages category")
    ap.add_argument("--timing-runs", type=int, default=5)
    ap.add_argument("--out", help="also write the report to this file")
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="heldout-")
    lines = []

    def say(s=""):
        print(s, flush=True)
        lines.append(s)

    try:
        new_dicts = sorted(glob.glob(os.path.join(args.new, "zel-*.dic")))
        if args.old:
            old_dicts = sorted(glob.glob(os.path.join(args.old, "zel-*.dic")))
        elif args.old_rev:
            old_dir = os.path.join(tmp, "old-lexfold")
            os.makedirs(old_dir)
            names = subprocess.run(["git", "-C", ROOT, "ls-tree", "--name-only", args.old_rev, "Lexfold/"],
                                   capture_output=True, text=True, check=True).stdout.split()
            for n in names:
                if n.endswith(".dic"):
                    data = subprocess.run(["git", "-C", ROOT, "show", "%s:%s" % (args.old_rev, n)],
                                          capture_output=True, check=True).stdout
                    with open(os.path.join(old_dir, os.path.basename(n)), "wb") as f:
                        f.write(data)
            old_dicts = sorted(glob.glob(os.path.join(old_dir, "zel-*.dic")))
        else:
            old_dicts = [d for d in new_dicts if os.path.basename(d) in TODAY]
        old_prog = program_copy(args.vokra, old_dicts, os.path.join(tmp, "old"))
        new_prog = program_copy(args.vokra, new_dicts, os.path.join(tmp, "new"))
        none_prog = program_copy(args.vokra, [], os.path.join(tmp, "none"))
        texts_dir = os.path.join(tmp, "texts")
        os.makedirs(texts_dir)
        texts = prepare(texts_dir)

        jobs = []
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for i, (group, name, path, lang, enc) in enumerate(texts):
                jobs.append((pool.submit(compress, old_prog, path, os.path.join(tmp, "w", "o%d" % i), False),
                             pool.submit(compress, new_prog, path, os.path.join(tmp, "w", "n%d" % i), True)))
        results = {}
        failures = []
        say("Held-out texts, vokra -5, archive bytes with today's and with the new dictionaries")
        say()
        say("| text | bytes | today | filter | new | filter | change |")
        say("| :--- | ---: | ---: | :--- | ---: | :--- | ---: |")
        for (group, name, path, lang, enc), (fo, fn) in zip(texts, jobs):
            (old, ko, _), (new, kn, ok) = fo.result(), fn.result()
            if old is None or new is None or not ok:
                failures.append("%s: compression or round trip failed" % name)
                continue
            results[name] = (group, lang, enc, old, new)
            say("| %s | %d | %d | %s | %d | %s | %+.2f%% |" % (name, os.path.getsize(path), old, ko, new, kn,
                                                              100.0 * (new - old) / old))
        say()

        # Targets on the held-out texts.
        worse = [(n, r[3], r[4]) for n, r in results.items() if r[4] > r[3] * 1.005]
        say("UTF-8 texts against the same text in its best 8-bit code page (new dictionaries):")
        say()
        say("| text | UTF-8 | best 8-bit | code page | ratio |")
        say("| :--- | ---: | ---: | :--- | ---: |")
        far = []
        for n, (group, lang, enc, old, new) in results.items():
            if enc != "utf-8":
                continue
            base = n[: -len(".utf8.txt")]
            forms = [(results[m][4], results[m][2]) for m in results if m.startswith(base + ".") and m != n]
            if not forms:
                continue
            best, page = min(forms)
            ratio = new / best
            say("| %s | %d | %d | %s | %.3f |" % (base, new, best, page, ratio))
            if ratio > 1.03:
                far.append((base, ratio))
        say()

        # Classification and loading time.
        say("Classification and dictionary loading: the first %d bytes of each text, coded with all dictionaries "
            "and with none (shortest of %d runs; the filter is the one reported with the dictionaries):"
            % (PROBE, args.timing_runs))
        say()
        probes = os.path.join(tmp, "probes")
        os.makedirs(probes)
        overheads = []
        say("| probe | with Lexfold/ s | filter | no dictionaries s | difference s |")
        say("| :--- | ---: | :--- | ---: | ---: |")
        for n in results:
            probe = os.path.join(probes, n)
            with open(os.path.join(texts_dir, n), "rb") as f:
                data = f.read(PROBE)
            with open(probe, "wb") as f:
                f.write(data)
            tn, kind = wall(new_prog, probe, os.path.join(tmp, "t"), args.timing_runs)
            t0, _ = wall(none_prog, probe, os.path.join(tmp, "t"), args.timing_runs)
            overheads.append(tn - t0)
            say("| %s | %.3f | %s | %.3f | %+.3f |" % (n, tn, kind, t0, tn - t0))
        big = os.path.join(probes, "pl-100k.txt")
        dd = lexfold_sources.dasher_dir()
        with open(os.path.join(dd, "training_polish_PL.txt"), "rb") as f:
            data = f.read(100000)
        with open(big, "wb") as f:
            f.write(data)
        coding, _ = wall(none_prog, big, os.path.join(tmp, "t"), 3)
        share = max(overheads) / coding if overheads else 0.0
        say()
        say("Coding 100 KB (Polish, UTF-8, level 5, no dictionaries): %.3f s; classification and loading "
            "time: median %.3f s, largest %.3f s = %.1f%% of it"
            % (coding, statistics.median(overheads), max(overheads), 100 * share))
        say()

        corpus_ratio = None
        if args.corpus:
            files = sorted(glob.glob(os.path.join(BENCH, "corpus", "languages", "*")))
            if not files:
                sys.exit("no bench corpus: run bench/corpus.sh")
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                sizes = list(pool.map(lambda a: compress(new_prog, a[1], os.path.join(tmp, "c", "%d" % a[0]), True),
                                      enumerate(files)))
            say("Bench corpus, languages category (held-out text only), vokra -5 with the new "
                "dictionaries:")
            say()
            say("| file | bytes | vokra -5 | filter |")
            say("| :--- | ---: | ---: | :--- |")
            total = 0
            for path, (size, kind, ok) in zip(files, sizes):
                if size is None or not ok:
                    failures.append("corpus %s: compression or round trip failed" % os.path.basename(path))
                    continue
                total += size
                say("| %s | %d | %d | %s |" % (os.path.basename(path), os.path.getsize(path), size, kind))
            peer, peer_total = best_peer_languages()
            corpus_ratio = total / peer_total
            say()
            say("languages: %d bytes, best peer %s %d bytes, ratio %.3f" % (total, peer, peer_total, corpus_ratio))
            say()

        say("Targets:")
        say("- UTF-8 within 3%% of its best 8-bit form: %s" %
            ("met" if not far else "missed by " + ", ".join("%s %.3f" % f for f in far)))
        say("- no text more than 0.5%% larger than today: %s" %
            ("met" if not worse else "missed by " + ", ".join("%s %d -> %d" % w for w in worse)))
        say("- classification and loading under 5%% of coding 100 KB: %s (%.1f%%)" %
            ("met" if share < 0.05 else "missed", 100 * share))
        if corpus_ratio is not None:
            say("- languages category (held-out text) at most 0.80 of the best peer: %s (%.3f)" %
                ("met" if corpus_ratio <= 0.80 else "missed", corpus_ratio))
        for f in failures:
            say("- FAILED: " + f)
        missed = far or worse or share >= 0.05 or failures or (corpus_ratio is not None and corpus_ratio > 0.80)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
