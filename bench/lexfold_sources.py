"""Which texts the shipped dictionaries were built from, for the benchmark.

Reads the source list of tools/build_lexfold.py (its tables of Dasher training
texts per dictionary and its cut of each text) so that the corpus, the
held-out measurement and bench/run.py agree with the dictionary build on what
is training text and what is held out:

  * dasher_dir(): where the Dasher training texts are;
  * training_sources(): Dasher training text name -> the dictionary files
    built from its first part;
  * dictionaries_of(lang): the dictionary files of a language;
  * split(name, dir): (training part, held-out part) of a Dasher text, with the
    build's own cut (tools/build_lexfold.py training_part);
  * training_lines(dasher_dir): the lines of every training part, to refuse a
    benchmark text that contains any of them.
"""
import builtins
import importlib.util
import os
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "tools", "build_lexfold.py")

# A line of a benchmark text at least this long that also stands in a
# training part means the text was (partly) training text.  Shorter lines
# (headings, "Kapitel 3") may repeat in any text of a language.
MIN_LINE = 60


def dasher_dir():
    """The Dasher training texts: the corpus' copy of dasher-data, or the system's."""
    for d in (os.path.join(ROOT, "bench", "cache", "x", "dasher-data", "usr", "share", "dasher"),
              "/usr/share/dasher"):
        if os.path.isdir(d):
            return d
    return None


def build_module():
    found = importlib.util.spec_from_file_location("build_lexfold", BUILD)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def training_sources():
    """Dasher training text name (e.g. "german_DE") -> sorted dictionary files built from it."""
    b = build_module()
    out = {}
    for core, entry in b.LANGUAGES.items():
        if entry[0]:
            out.setdefault(entry[0], set()).add("zel-%s.dic" % core)
    for core, entry in b.UTF8_LANGUAGES.items():
        if entry[0]:
            out.setdefault(entry[0], set()).add(b.UTF8_NAME % core)
    return {k: sorted(v) for k, v in out.items()}


def dictionaries_of(lang):
    """The dictionary files of a language code ("de": zel-de.dic, zel-de-8.dic, ...)."""
    b = build_module()
    out = ["zel-%s.dic" % core for core in b.LANGUAGES
           if core == lang or core.startswith(lang + "-")]
    if lang in b.UTF8_LANGUAGES:
        out.append(b.UTF8_NAME % lang)
    return sorted(out)


def split(name, dasher_dir):
    """(training part, held-out part) of training_<name>.txt in dasher_dir, as str.

    Runs the build's own training_part on the file, its fixed path redirected
    to dasher_dir, so that the cut here is the cut of the build.
    """
    b = build_module()
    path = os.path.join(dasher_dir, "training_%s.txt" % name)

    def redirect(file, *args, **kw):
        if isinstance(file, str) and file.startswith("/usr/share/dasher/"):
            file = os.path.join(dasher_dir, os.path.basename(file))
        return builtins.open(file, *args, **kw)

    b.open = redirect
    with tempfile.TemporaryDirectory() as tmp:
        with open(b.training_part(tmp, name, "bench"), encoding="utf-8") as f:
            train = f.read()
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    if not text.startswith(train):
        raise ValueError("training part of %s is not a prefix of the text" % name)
    return train, text[len(train):]


def training_lines(dasher_dir):
    """{line: Dasher text name} of the long lines of every training part."""
    lines = {}
    for name in training_sources():
        train, _ = split(name, dasher_dir)
        for line in train.splitlines():
            line = line.strip()
            if len(line) >= MIN_LINE:
                lines.setdefault(line, name)
    return lines


def used_lines(text, lines):
    """The long lines of text (str) that stand in a training part: [(line, source)]."""
    found = []
    for line in text.splitlines():
        line = line.strip()
        if len(line) >= MIN_LINE and line in lines:
            found.append((line, lines[line]))
    return found
