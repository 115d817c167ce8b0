#!/usr/bin/env python3
"""Builds a dictionary file for vokra's text transform (Lexfold/zel-*.dic).

The file holds, in this order: line 1 the number of words; lines 2 to 13 six
charsets, each an upper-case line and a lower-case line whose letters pair by
position (charset 0 is the code page the words are written in, 1 to 4 the same
letters in other code pages, 5 a code page the words are converted into); then
the words, one per line, most frequent first.  The first 100 words also serve
as the sample by which the archiver recognises texts in the dictionary's
language, so they should be the language's most frequent words.

Word frequencies come from any mix of:
  --freq FILE    lines "word count" (tab or space separated), or a JSON list of
                 {"word": ..., "count": ...} objects;
  --list FILE    a plain word list, most frequent first (ranks become counts);
  --text FILE    a text corpus whose words (runs of letters) are counted.
Each source is normalised to counts per million words and multiplied by its
--weight (given before the source), so sources of different size mix fairly.

Only words of 3 to 255 bytes are written: shorter words are never replaced
by the transform, and the transform's words consist of letters only.  Words are
lower-cased; a word that is only ever seen capitalised still enters in lower
case, since capitals are coded as markers before lower-case words.

Example (English, ASCII letters only, so the charset lines stay empty):
  tools/zeldict.py --weight 1 --freq subtlex.json --weight 0.5 --text kjv.txt \\
      --size 30000 -o Lexfold/zel-en.dic
Example (German in Latin-1, with the same letters in CP850 as charset 1;
sources in UTF-8):
  tools/zeldict.py --encoding latin-1 --charset 0 ÄÖÜ äöü \\
      --charset 1:cp850 ÄÖÜ äöü --text corpus.txt -o zel-de.dic

A letter without a capital (final sigma, dotless i, Hebrew letters) has '_' at
its place in the upper-case line, written as --pad-byte, a byte the code page
does not use, so that the lines pair by position and no real byte is taken
for a capital.

--symbols adds punctuation to the letter lines of every charset of an 8-bit
dictionary, as letters without a capital: in a text that the archiver takes as
partly binary (Cyrillic, Greek) an escaped high byte starts a run of bytes
left untransformed, which goes on as long as high bytes keep coming, so one
no-break space or middle dot would end the transform for a long stretch.  The
words themselves never contain them.

--utf8-forms makes an 8-bit dictionary serve the same language in UTF-8 too:
the bytes of the UTF-8 forms of its letters ("ä" is C3 A4, in Latin-1 the
characters "Ã" and "¤") join the letters as symbols, a code-page capital among
them losing its case pair, and the UTF-8 forms of the words with letters
outside ASCII follow all words (the sample stays the plain most frequent
words, and the words an 8-bit text uses keep their codes).

UTF-8 dictionaries (--encoding utf-8).  The transform works on bytes, so a
letter of two or more bytes is a run of letter bytes.  The lower-case line of
charset 0 then lists bytes, not letters: every continuation byte 0x80-0xBF,
the lead bytes of the letters given with --charset 0, and the lead bytes of
--utf8-leads (default C2 and E2: no-break space, guillemets, dashes, quotes
and ellipses).  Any other high byte of a text is escaped, and in a text that
the archiver takes as partly binary an escaped high byte starts a run of bytes
left untransformed; so every byte a text of the language uses must be a
letter byte.  With --utf8-bytes only the bytes of the letters and of the
characters given (punctuation, frequent foreign letters) are letter bytes: the
other continuation bytes become code bytes, which gives the dictionary many
more one- and two-byte code words; a text byte outside the set is escaped.
The upper-case line is as long, made of 0xFF, a byte UTF-8 never uses: a
capital of two bytes shares its lead byte with its small letter, so no byte
mapping could fold it, and no real byte may be taken for a capital.  The other
charsets stay empty.

With --sample non-ascii the first 200 words (the sample of 100 by which the
archiver recognises the language, and a margin) are the most frequent words
with a letter outside ASCII: those words only match text in UTF-8, so the
sample tells a UTF-8 text from the same language in an 8-bit code page, whose
dictionary keeps the plain ASCII words.  The other words follow by frequency.
--share-sample FILE --share X moves ASCII sample words of FILE, the 8-bit
dictionary of the language, into this sample, the most frequent first, up to
the share X of their weight: named to sort before FILE, this file then counts
those words, so that a UTF-8 text, whose letters outside ASCII are fewer hits
than the ASCII words, can still choose it (see Lexfold/README).
"""

import argparse
import collections
import json
import sys


def read_frequencies(path, encoding):
    counts = collections.Counter()
    with open(path, "rb") as f:
        data = f.read()
    text = data.decode(encoding, errors="replace")
    stripped = text.lstrip()
    if stripped.startswith("["):
        for item in json.loads(stripped):
            counts[str(item["word"])] += float(item["count"])
        return counts
    for line in text.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        try:
            counts[parts[0]] += float(parts[1])
        except ValueError:
            continue
    return counts


def read_list(path, encoding):
    counts = collections.Counter()
    with open(path, "rb") as f:
        words = f.read().decode(encoding, errors="replace").split()
    n = len(words)
    for rank, w in enumerate(words):
        if w not in counts:
            counts[w] = float(n - rank)
    return counts


def count_text(path, encoding, is_letter):
    counts = collections.Counter()
    with open(path, "rb") as f:
        text = f.read().decode(encoding, errors="replace")
    word = []
    for ch in text:
        if is_letter(ch):
            word.append(ch)
        elif word:
            counts["".join(word)] += 1
            word = []
    if word:
        counts["".join(word)] += 1
    return counts


NO_CAPITAL = "_"  # in an upper-case line: the letter at this place has no capital
SAMPLE_SIZE = 100  # the words of a file that the archiver's analysis samples
# With --sample non-ascii this many words come first.  A sample word that an
# earlier file (in name order) already has does not count for this file, and
# the archiver then samples the next word instead; the margin keeps the sample
# free of ASCII words even when other languages share some of its words.
MARKED_WORDS = 2 * SAMPLE_SIZE


def read_sample(path):
    """The sample words of a dictionary file, as the archiver reads them from it alone."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")[13:]
    sample = []
    for line in lines:
        line = line.rstrip(b"\r")
        if line and line not in sample:
            sample.append(line)
        if len(sample) == SAMPLE_SIZE:
            break
    return sample


def shared_ascii_words(path, total, share):
    """ASCII sample words of another dictionary, most frequent first, up to share of their weight."""
    words = [w.decode("ascii") for w in read_sample(path) if w.isascii()]
    weight = sum(total.get(w, 0.0) for w in words)
    taken, moved = [], 0.0
    for w in sorted(words, key=lambda w: (-total.get(w, 0.0), w)):
        if moved + total.get(w, 0.0) <= share * weight:
            taken.append(w)
            moved += total.get(w, 0.0)
    return taken


def utf8_letter_lines(charset0, leads, extra, ap):
    """Charset 0 of a UTF-8 dictionary: the letter bytes and as many 0xFF.

    With extra None every continuation byte is a letter byte; else only the
    bytes of the letters and of the characters of extra are."""
    upper, lower = charset0
    letter_bytes = set(range(0x80, 0xC0)) if extra is None else set()
    for ch in upper + lower + (extra or ""):
        if not ch.isascii() and ch != NO_CAPITAL:
            letter_bytes.update(ch.encode("utf-8"))
    for item in leads.split():
        b = int(item, 16)
        if not 0xC2 <= b <= 0xF4:
            ap.error("--utf8-leads: %s is no UTF-8 lead byte" % item)
        letter_bytes.add(b)
    line = bytes(sorted(letter_bytes))
    return [b"\xff" * len(line), line]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-o", "--output", required=True, help="dictionary file to write")
    ap.add_argument("--encoding", default="ascii", help="code page of the words (charset 0), default ascii")
    ap.add_argument("--input-encoding", default="utf-8", help="encoding of the sources, default utf-8")
    ap.add_argument("--size", type=int, default=30000, help="number of words to write")
    ap.add_argument("--min-count", type=float, default=0.0, help="drop words below this weighted count")
    ap.add_argument("--charset", nargs=3, action="append", default=[], metavar=("K", "UPPER", "LOWER"),
                    help="letters of charset K (0..5): upper-case and lower-case letters, paired by position; "
                         "K=0 is written in --encoding, others in the encoding given as K:ENCODING")
    ap.add_argument("--weight", type=float, action="append", default=[],
                    help="weight of the next source (default 1)")
    ap.add_argument("--freq", action="append", default=[], help=argparse.SUPPRESS)
    ap.add_argument("--list", action="append", default=[], help=argparse.SUPPRESS)
    ap.add_argument("--text", action="append", default=[], help=argparse.SUPPRESS)
    ap.add_argument("--pad-byte", default="FF",
                    help="8-bit dictionaries: the byte (hex) written for '_' in an upper-case line, the place of "
                         "a letter without a capital; a byte the code page does not use, default FF")
    ap.add_argument("--pad", action="append", default=[], metavar="ENCODING=HEX",
                    help="the pad byte of one code page (instead of --pad-byte)")
    ap.add_argument("--symbols", default="",
                    help="8-bit dictionaries: characters (punctuation, no-break space) added to every charset as "
                         "letters without a capital, so that a text's byte for them is no escaped byte; they take "
                         "no part in words; a code page without one of them has its pad byte there")
    ap.add_argument("--utf8-forms", action="store_true",
                    help="8-bit dictionaries: also the UTF-8 forms of the words with letters outside ASCII, "
                         "their bytes taken as letters (see below)")
    ap.add_argument("--utf8-form-letters", metavar="LETTERS",
                    help="with --utf8-forms: only the bytes of these letters become letters (default: those of "
                         "all letters of --charset 0); a word with another letter gets no UTF-8 form")
    ap.add_argument("--utf8-leads", default="C2 E2",
                    help="with --encoding utf-8: lead bytes (hex) to count as letter bytes besides those of the "
                         "letters of --charset 0, default 'C2 E2'")
    ap.add_argument("--utf8-bytes", metavar="CHARACTERS",
                    help="with --encoding utf-8: only the bytes of the letters of --charset 0 and of these "
                         "characters are letter bytes (default: every continuation byte is)")
    ap.add_argument("--sample", choices=("frequency", "non-ascii"), default="frequency",
                    help="the first 100 words: the most frequent ones (default) or the most frequent ones "
                         "that contain a letter outside ASCII")
    ap.add_argument("--share-sample", metavar="FILE",
                    help="with --sample non-ascii: an 8-bit dictionary of the same language whose file name sorts "
                         "after this one's; its ASCII sample words of the weight given by --share move into this "
                         "file's sample")
    ap.add_argument("--share", type=float, default=0.0,
                    help="share of the weight of FILE's ASCII sample words that moves (0 to 1)")
    ap.add_argument("--exclude", action="append", default=[],
                    help="file of words never to include (one per line)")
    # Sources and weights are read in command-line order.
    sources = []
    weight = 1.0
    argv = sys.argv[1:]
    rest = []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--weight" and i + 1 < len(argv):
            weight = float(argv[i + 1])
            i += 2
        elif a in ("--freq", "--list", "--text") and i + 1 < len(argv):
            sources.append((a[2:], argv[i + 1], weight))
            weight = 1.0
            i += 2
        else:
            rest.append(a)
            i += 1
    args = ap.parse_args(rest)
    if not sources:
        ap.error("no word source given (--freq, --list or --text)")

    charsets = {k: ("", "") for k in range(6)}
    encodings = {k: args.encoding for k in range(6)}
    for k, upper, lower in args.charset:
        key, _, enc = k.partition(":")
        key = int(key)
        if not 0 <= key <= 5:
            ap.error("charset number must be 0..5")
        if len(upper) != len(lower):
            ap.error("charset %d: upper and lower lines differ in length" % key)
        charsets[key] = (upper, lower)
        if enc:
            encodings[key] = enc
    utf8 = args.encoding.lower().replace("_", "-") in ("utf-8", "utf8")
    if utf8:
        args.encoding = "utf-8"
        if any(charsets[k] != ("", "") for k in range(1, 6)):
            ap.error("a UTF-8 dictionary has no other charsets")
    if args.utf8_forms and not utf8:
        # The bytes of the UTF-8 forms of the letters, as characters of the
        # code page: they become letters without a capital (symbols); one that
        # is a capital of the code page loses its case pair.
        raw = set()
        for ch in args.utf8_form_letters or charsets[0][0] + charsets[0][1]:
            if not ch.isascii() and ch != NO_CAPITAL:
                raw.update(ch.encode("utf-8"))
        as_chars = [bytes([b]).decode(args.encoding) for b in sorted(raw)]
        for k in range(6):
            upper, lower = charsets[k]
            if not upper:
                continue
            upper = "".join(NO_CAPITAL if ch in as_chars else ch for ch in upper)
            charsets[k] = (upper, lower)
        args.symbols += "".join(ch for ch in as_chars if ch not in charsets[0][1] and ch not in args.symbols)
    extra_lower = set(charsets[0][1])
    extra_upper = set(charsets[0][0]) - {NO_CAPITAL}
    lower_of = {u: l for u, l in zip(*charsets[0]) if u != NO_CAPITAL}

    def is_letter(ch):
        return ("a" <= ch <= "z") or ("A" <= ch <= "Z") or ch in extra_lower or ch in extra_upper

    def fold(w):
        return "".join(lower_of.get(ch, ch.lower() if ch.isascii() else ch) for ch in w)

    total = collections.Counter()
    for kind, path, w in sources:
        if kind == "freq":
            counts = read_frequencies(path, args.input_encoding)
        elif kind == "list":
            counts = read_list(path, args.input_encoding)
        else:
            counts = count_text(path, args.input_encoding, is_letter)
        folded = collections.Counter()
        for word, c in counts.items():
            folded[fold(word)] += c
        size = sum(folded.values()) or 1.0
        for word, c in folded.items():
            total[word] += w * c * 1e6 / size

    excluded = set()
    for path in args.exclude:
        with open(path, encoding="utf-8", errors="replace") as f:
            excluded.update(fold(line.strip()) for line in f)

    def acceptable(word):
        # The transform replaces words of three bytes or more: in UTF-8 that
        # takes in words of two letters when one of them is not ASCII.
        if not 3 <= len(word.encode(args.encoding, "replace")) or word in excluded:
            return False
        if not all(is_letter(ch) for ch in word):
            return False
        try:
            return len(word.encode(args.encoding)) <= 255
        except UnicodeEncodeError:
            return False

    ranked = sorted((wd for wd in total if acceptable(wd) and total[wd] >= args.min_count),
                    key=lambda wd: (-total[wd], wd))
    ranked = ranked[: args.size]
    if args.sample == "non-ascii":
        marked = [wd for wd in ranked if not wd.isascii()][:MARKED_WORDS]
        if len(marked) < SAMPLE_SIZE:
            ap.error("only %d words with a letter outside ASCII" % len(marked))
        if args.share_sample:
            shared = shared_ascii_words(args.share_sample, total, args.share)
            marked = sorted(set(marked[: MARKED_WORDS - len(shared)]) | set(shared),
                            key=lambda wd: (-total[wd], wd))
        chosen = set(marked)
        ranked = marked + [wd for wd in ranked if wd not in chosen]

    if args.utf8_forms and not utf8:
        # Each word with letters outside ASCII is followed by its UTF-8 form;
        # those of the first 100 words (the sample) follow the sample.
        def form(wd):
            return wd.encode("utf-8").decode(args.encoding)

        formed = set(args.utf8_form_letters or charsets[0][0] + charsets[0][1])

        def has_form(wd):
            return not wd.isascii() and all(ch.isascii() or ch in formed for ch in wd)
        # The UTF-8 forms follow all words, most frequent first: placed among
        # them they would move the words an 8-bit text uses to longer codes.
        out_words = ranked + [form(wd) for wd in ranked if has_form(wd)]
        seen = set()
        ranked = [wd for wd in out_words if not (wd in seen or seen.add(wd))]

    lines = []
    if utf8:
        lines += utf8_letter_lines(charsets[0], args.utf8_leads, args.utf8_bytes, ap)
        lines += [b""] * 10
    else:
        pads = {}
        for item in args.pad:
            enc, _, b = item.partition("=")
            pads[enc] = bytes([int(b, 16)])

        def encode(text, k):
            pad = pads.get(encodings[k], bytes([int(args.pad_byte, 16)]))
            out = b""
            for ch in text:
                try:
                    out += pad if ch == NO_CAPITAL else ch.encode(encodings[k])
                except UnicodeEncodeError:
                    if ch not in args.symbols:
                        raise
                    out += pad  # a symbol this code page does not have
            return out

        for k in range(6):
            upper, lower = charsets[k]
            if args.symbols and (upper or k == 0):
                upper, lower = upper + NO_CAPITAL * len(args.symbols), lower + args.symbols
            lines += [encode(upper, k), encode(lower, k)]
    out = bytearray()
    out += b"%d\n" % len(ranked)
    for line in lines:
        out += line + b"\n"
    for word in ranked:
        out += word.encode(args.encoding) + b"\n"
    with open(args.output, "wb") as f:
        f.write(out)
    print("%s: %d words" % (args.output, len(ranked)), file=sys.stderr)


if __name__ == "__main__":
    main()
