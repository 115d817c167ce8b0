#!/bin/sh
# Remakes the damaged archives of this directory from small generated files,
# with a built vokra, and prints what vokra now says about each (compare with
# README.md, which states what it must say).
#   tests/data/bad-archives/make.sh path/to/vokra
set -eu
vokra=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The record forger, built against the library beside the program.
c++ -std=c++20 -O2 -I"$here/../../.." "$here/forge.cpp" "$(dirname "$vokra")/libvokra_core.a" -o forge
VOKRA="$vokra" OUT="$here" python3 - <<'PY'
import os, random, re, struct, subprocess

vokra, out = os.environ["VOKRA"], os.environ["OUT"]
r = random.Random(26)

# English text (the text filter takes it), code named .exe (the x86 filter),
# random bytes (stored unfiltered).
open("notes.txt", "wb").write(open(os.path.join(out, "../pins/GPL-3"), "rb").read()[:3000])
code = bytearray()
for i in range(260):
    code += bytes([0x55, 0x89, 0xe5, 0xe8]) + struct.pack("<i", 4096 - i * 16)
    code += bytes([0x8b, 0x45, r.randrange(256)])
open("prog.exe", "wb").write(bytes(code))
open("noise.bin", "wb").write(bytes(r.randrange(256) for _ in range(400)))
open("seven", "wb").write(b"\x07")
names = ["notes.txt", "prog.exe", "noise.bin"]

def create(archive, files, level="0"):
    res = subprocess.run([vokra, "-" + level, archive] + files, capture_output=True, check=True)
    print(res.stdout.decode(errors="replace"), end="")
    # One line per entry: "size<TAB>name: [notice ]-> growth   "
    growth = [int(m) for m in re.findall(rb" -> +(\d+) +\n", res.stdout)]
    data = open(archive, "rb").read()
    return data, growth

base, growth = create("base.vkr", names)
h = base.index(b"\x1a") + 1
header, stream = base[:h], base[h:]
starts = [sum(growth[:k]) for k in range(len(growth))]  # record start in the stream
lines = header.split(b"\r\n")  # [first, entry..., "\x1a"]
names = [l.split(b"\t")[1].decode() for l in lines[1:-1]]  # in coding order

def put(name, data):
    open(os.path.join(out, name), "wb").write(data)

def with_entries(entries):
    return lines[0] + b"\r\n" + b"".join(e + b"\r\n" for e in entries) + b"\x1a"

put("empty.vkr", b"")
put("not-magic.vkr", b"Vokra -0" + base[8:])
put("only-terminator.vkr", b"\x1a")
put("first-line-unterminated.vkr", b"vokra -0")
put("level-letter.vkr", base[:7] + b"x" + base[8:])
put("level-missing.vkr", base[:7] + base[8:])
put("no-terminator.vkr", header[:-1])
put("cut-in-entry-line.vkr", header[: len(lines[0]) + 2 + len(lines[1]) + 2 + 3])
put("cut-at-stream-start.vkr", header)
put("cut-in-first-type-byte.vkr", header + stream[:1])
for k, name in enumerate(names):
    tag = name.split(".")[0]
    if k > 0:
        put("cut-at-record-%s.vkr" % tag, header + stream[: starts[k]])
    put("cut-in-payload-%s.vkr" % tag, header + stream[: starts[k] + growth[k] // 2])
put("cut-flush-byte.vkr", base[:-1])
put("trailing-bytes.vkr", base + b"\x00\x11\x22\x33")
put("size-negative.vkr", with_entries([lines[1], b"-5\tprog.exe", lines[3]]))
put("size-total-negative.vkr", with_entries([lines[1], b"2147483647\tbig", lines[2]]) + stream)
put("size-too-many-digits.vkr",
    with_entries([b"99999999999999999999\tnotes.txt"] + lines[2:-1]) + stream)
put("size-beyond-stream.vkr", with_entries(lines[1:-2] + [b"100000000\tnoise.bin"]) + stream)
put("name-dotdot.vkr", with_entries([b"%s\t../escape.txt" % lines[1].split(b"\t")[0]] + lines[2:-1]) + stream)
put("name-missing.vkr", with_entries([lines[1].split(b"\t")[0]] + lines[2:-1]) + stream)
put("name-too-long.vkr", with_entries([lines[1] + b"x" * 600] + lines[2:-1]) + stream)
put("name-absolute.vkr", with_entries([b"%s\t/tmp/vokra-absolute-name.txt" % lines[1].split(b"\t")[0]] + lines[2:-1]) + stream)

# A type byte above 3: the byte 7 stored as the payload of a one-byte file is
# decoded as the type byte of the next entry when the header says the first
# entry is empty (both are coded with filterType 0, so the decoder stays in
# step with the encoder up to there).
seven, sg = create("seven.vkr", ["seven", "noise.bin"])
sh = seven.index(b"\x1a") + 1
put("type-byte-7.vkr", b"vokra -0\r\n0\tfirst\r\n401\tsecond\r\n\x1a" + seven[sh:])

# Text (ZEL) records with damaged stream headers.  A stream starts with its
# 4-byte big-endian total length, a mode byte ((b & 3) == 3; 0x40: names
# dictionaries), an option byte, then with dictionaries a charset byte and the
# short and main dictionary cores (length byte, bytes); its last 4 bytes give
# the side channel's length.
def forge(name, entries, records):
    files = []
    for k, (t, payload) in enumerate(records):
        open("rec%d" % k, "wb").write(payload)
        files.append("%d:rec%d" % (t, k))
    subprocess.run(["./forge", os.path.join(out, name), "0"] + entries + ["--"] + files,
                   check=True, capture_output=True)

def zel(total, mode, options=0, dictionary=None, body=b"", tail=b"\0\0\0\0"):
    head = bytes([mode, options])
    if dictionary is not None:
        charset, short, main = dictionary
        head += bytes([charset, len(short)]) + short + bytes([len(main)]) + main
    return struct.pack(">I", total) + head + body + tail

plain = b"plain words here "
forge("zel-length-below-its-field.vkr", ["100\tnotes.txt", "400\tnoise.bin"],
      [(3, struct.pack(">I", 2)), (0, open("noise.bin", "rb").read())])
forge("zel-length-inside-header.vkr", ["100\tnotes.txt"],
      [(3, zel(8, 0x43, dictionary=(0, b"", b"en"))[:8])])
forge("zel-length-below-header.vkr", ["100\tnotes.txt"], [(3, zel(6, 0x03, tail=b""))])
body = zel(0, 0x43, dictionary=(0, b"", b"nosuch"), body=plain)
forge("zel-missing-dictionary.vkr", ["100\tnotes.txt"],
      [(3, zel(len(body), 0x43, dictionary=(0, b"", b"nosuch"), body=plain))])
hostile = b"../../../../../../etc/passwd"
body = zel(0, 0x43, dictionary=(0, b"", hostile), body=plain)
forge("zel-hostile-dictionary-core.vkr", ["100\tnotes.txt"],
      [(3, zel(len(body), 0x43, dictionary=(0, b"", hostile), body=plain))])
body = zel(0, 0x43, dictionary=(0, b"en/../en", b""), body=plain)
forge("zel-hostile-short-core.vkr", ["100\tnotes.txt"],
      [(3, zel(len(body), 0x43, dictionary=(0, b"en/../en", b""), body=plain))])
forge("zel-length-huge.vkr", ["100\tnotes.txt"], [(3, zel(0x7FFFFF00, 0x03, body=plain))])

# x86 records whose own size field lies about the entry's size (100 bytes).
code = open("prog.exe", "rb").read()
def x86(size, t, n):
    return struct.pack(">II", size & 0xFFFFFFFF, t & 0xFFFFFFFF) + code[:n]
forge("x86-size-field-huge.vkr", ["100\tprog.exe", "400\tnoise.bin"],
      [(1, x86(0x7FFFFFFF, 100, 100)), (0, open("noise.bin", "rb").read())])
forge("x86-size-field-small.vkr", ["100\tprog.exe", "400\tnoise.bin"],
      [(1, x86(10, 100, 10)), (0, open("noise.bin", "rb").read())])
forge("x86-size-field-negative.vkr", ["100\tprog.exe", "400\tnoise.bin"],
      [(1, x86(-5, 100, 100)), (0, open("noise.bin", "rb").read())])
forge("x86-transform-length-huge.vkr", ["100\tprog.exe"], [(1, x86(100, 0x7FFFFFFF, 100))])
PY
cd "$here"
for f in *.vkr; do
  d=$(mktemp -d); cp "$f" "$d/"
  (cd "$d"; st=0; timeout 10 "$vokra" "$f" >stdout 2>stderr || st=$?; echo "$f: status $st stderr: $(cat stderr)"; ls -l | grep -v -e stdout -e stderr -e "$f" -e '^total' | awk '{print "   " $5 " " $9}')
  rm -rf "$d"
done
