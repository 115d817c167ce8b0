#!/usr/bin/env python3
"""Checks the layering of the source folders and prints their include graph.

The folders, bottom to top, are platform/, coder/, primitives/, models/,
predictor/, transforms/ (transforms/x86/ and transforms/text/, side by side),
archive/ (itself in layers: archive/format/, archive/stream/, archive/run/,
archive/restore/, archive/classic/, archive/parallel/, archive/filter/, and
archive/ on top)
and cli/.  A file may include headers of its own folder and of lower
layers, and the public headers in include/vokra/; transforms/x86/ and
transforms/text/ must not include each other.  The command line is a client
of the public interface: cli/ may include only its own headers, those of
platform/ (the terminal, files and the events' values) and include/vokra/.

Every .h and .cpp file under the folders is read for its #include "..." lines.
Each offending include is listed as file:line -> header, and the exit status is
then 1.  The folder-level include graph (edges with the number of include
lines) follows, as plain text, or with --markdown as a Markdown list for
README.md.

  python3 tools/check_layers.py [--markdown] [--root DIR]
"""

import argparse
import os
import re
import sys
from collections import Counter, defaultdict

# Bottom to top: (folder, layer rank).  Folders of the same rank are one layer.
FOLDERS = [
    ("platform", 0),
    ("coder", 1),
    ("primitives", 2),
    ("models", 3),
    ("predictor", 4),
    ("transforms/x86", 5),
    ("transforms/text", 5),
    ("archive/format", 6),
    ("archive/stream", 7),
    ("archive/run", 8),
    ("archive/restore", 9),
    ("archive/classic", 10),
    ("archive/parallel", 11),
    ("archive/filter", 12),
    ("archive", 13),
    ("cli", 14),
]
RANK = dict(FOLDERS)
PUBLIC = "include/vokra"  # the public headers, allowed everywhere
# Folders that may include only these (besides themselves and the public headers).
CLIENTS = {"cli": {"platform"}}
SOURCE_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """The layer folder (or the public header folder) holding a path relative
    to the source root, or None."""
    path = path.replace(os.sep, "/")
    best = None
    for folder in list(RANK) + [PUBLIC]:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def resolve(root, including, name):
    """The included header's path relative to the root: beside the including
    file first, then from the source root, then from include/ (as the build's
    include directories give them).  A header found nowhere is taken as named
    from the source root."""
    candidates = [
        os.path.join(os.path.dirname(including), name),
        name,
        os.path.join("include", name),
    ]
    for candidate in candidates:
        if os.path.isfile(os.path.join(root, candidate)):
            return os.path.normpath(candidate).replace(os.sep, "/")
    return os.path.normpath(name).replace(os.sep, "/")


def source_files(root):
    for folder, _ in FOLDERS:
        top = os.path.join(root, folder)
        for directory, subdirs, files in os.walk(top):
            subdirs.sort()
            here = os.path.relpath(directory, root).replace(os.sep, "/")
            # A nested layer folder (transforms/x86 under transforms) is walked
            # as its own folder, and only once.
            if folder_of(here + "/x") != folder:
                continue
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield here + "/" + name


def stray_files(root):
    """Sources in transforms/ itself, outside both of its layer folders."""
    top = os.path.join(root, "transforms")
    if not os.path.isdir(top):
        return []
    return ["transforms/" + name for name in sorted(os.listdir(top))
            if name.endswith(SOURCE_SUFFIXES) and os.path.isfile(os.path.join(top, name))]


def check(root):
    """Returns (violations, unresolved, edges): violations and unresolved as
    lists of (file, line, header, why), edges as a Counter of (from, to)."""
    violations = []
    unresolved = [(path, 0, path, "a source outside the layer folders")
                  for path in stray_files(root)]
    edges = Counter()
    for path in source_files(root):
        source = folder_of(path)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, text in enumerate(f, 1):
                match = INCLUDE.match(text)
                if not match:
                    continue
                header = resolve(root, path, match.group(1))
                target = folder_of(header)
                if target is None:
                    unresolved.append((path, number, match.group(1), "not in a layer folder"))
                    continue
                if not os.path.isfile(os.path.join(root, header)):
                    unresolved.append((path, number, match.group(1), "no such header"))
                if target != source:
                    edges[(source, target)] += 1
                if target == PUBLIC or target == source:
                    continue
                if source in CLIENTS and target not in CLIENTS[source]:
                    violations.append((path, number, header,
                                       "%s/ is a client of the public headers and may not "
                                       "include %s/" % (source, target)))
                    continue
                if RANK[target] > RANK[source]:
                    violations.append((path, number, header, "%s/ is above %s/" % (target, source)))
                elif RANK[target] == RANK[source]:
                    violations.append((path, number, header,
                                       "%s/ and %s/ must not include each other" % (source, target)))
    return violations, unresolved, edges


def order(folder):
    """Sort key: the place in FOLDERS, the public headers below everything."""
    names = [f for f, _ in FOLDERS]
    return names.index(folder) if folder in names else -1


def graph_lines(edges, markdown):
    """One line per layer folder, top layer first: the folders it includes
    headers from, top first, each with its number of #include lines."""
    by_source = defaultdict(list)
    for (source, target), count in edges.items():
        by_source[source].append((target, count))
    quote = (lambda f: "`%s/`" % f) if markdown else (lambda f: f + "/")
    lines = []
    for folder, _ in reversed(FOLDERS):
        targets = sorted(by_source.get(folder, []), key=lambda tc: order(tc[0]), reverse=True)
        listed = ", ".join("%s (%d)" % (quote(target), count) for target, count in targets)
        lines.append("%s%s %s %s" % ("- " if markdown else "  ", quote(folder),
                                     "→" if markdown else "->", listed or "nothing outside itself"))
    return lines


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--markdown", action="store_true",
                        help="print the include graph as a Markdown list (for README.md)")
    parser.add_argument("--root", default=os.path.dirname(here),
                        help="the source tree (default: the one holding this script)")
    args = parser.parse_args()

    violations, unresolved, edges = check(args.root)
    for path, number, header, why in unresolved:
        where = "%s:%d -> %s" % (path, number, header) if number else path
        print("warning: %s: %s" % (where, why), file=sys.stderr)
    if not args.markdown:
        print("include graph (folder -> folders it includes, with the number of #include lines):")
    for line in graph_lines(edges, args.markdown):
        print(line)

    sys.stdout.flush()
    for path, number, header, why in violations:
        print("%s:%d -> %s (%s)" % (path, number, header, why), file=sys.stderr)
    if violations:
        print("check_layers: %d include%s against the layering" %
              (len(violations), "" if len(violations) == 1 else "s"), file=sys.stderr)
        return 1
    if not args.markdown:
        print("check_layers: every include follows the layering")
    return 0


if __name__ == "__main__":
    sys.exit(main())
