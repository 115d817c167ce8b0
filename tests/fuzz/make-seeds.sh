#!/bin/sh
# Remakes the seed inputs of the fuzz harnesses in tests/fuzz/corpus/<harness>/
# (files named seed-*; inputs kept from findings are named otherwise and are
# left alone).  Needs a built vokra; ImageMagick's convert and cjpeg add image
# and JPEG seeds when present.
#   tests/fuzz/make-seeds.sh path/to/vokra
set -eu
vokra=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
corpus=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Small files, one for every filter type and model.
python3 - <<'PY'
import random, struct
r = random.Random(11)
words = "the quick brown fox jumps over a lazy dog while seven wizards quietly judge boxing".split()
text = []
for i in range(300):
    w = r.choice(words)
    text.append(w.capitalize() if r.random() < 0.1 else w)
    if r.random() < 0.08: text.append("\n")
open("notes.txt", "w").write(" ".join(text))
rec = b"".join(struct.pack("<HHII", i, i * 3 & 0xffff, 1000 + i * 7, 0xdead0000 + i) for i in range(150))
open("table.dat", "wb").write(rec)
# x86-like code: calls and jumps with relative targets among filler opcodes.
code = bytearray()
for i in range(400):
    code += bytes([0x55, 0x89, 0xe5]) if i % 3 else b""
    code += bytes([0xe8]) + struct.pack("<i", -(i * 37) % 4000 - 2000)
    code += bytes([0x8b, 0x45, r.randrange(256)])
    if i % 5 == 0: code += bytes([0xe9]) + struct.pack("<i", r.randrange(-500, 500))
open("prog.exe", "wb").write(bytes(code))
open("empty.bin", "wb").write(b"")
open("noise.bin", "wb").write(bytes(r.randrange(256) for _ in range(700)))
PY
if command -v convert >/dev/null 2>&1; then
  convert -size 24x16 gradient:red-blue -type TrueColor BMP3:small.bmp
  convert -size 64x32 pattern:checkerboard -monochrome small.pbm
  if command -v cjpeg >/dev/null 2>&1; then
    convert -size 32x24 gradient:yellow-green -depth 8 ppm:- | cjpeg -quality 70 > small.jpg
  fi
fi
# A TIFF laid out the way the image model reads it (see tests/data/images).
cp "$here/../data/images/coffee-81x60x3.tif" small.tif
# Real English text (the text filter takes it) and real machine code, from the
# committed copies of the format pins (tests/data/pins).
pins=$here/../data/pins
head -c 2500 "$pins/GPL-3" > license.txt
dd if="$pins/true-coreutils-9.1-amd64" of=code.exe bs=4096 skip=4 count=1 2>/dev/null
set -- notes.txt table.dat prog.exe empty.bin noise.bin license.txt code.exe
for f in small.bmp small.tif small.pbm small.jpg; do [ -f "$f" ] && set -- "$@" "$f"; done
# Real JPEGs of the JPEG model's tests: baseline with restart markers, grey,
# 4:2:2, and progressive (which the model declines).
for f in astronaut-420-restart camera-grey chelsea-422 coffee-progressive; do
  cp "$here/../data/jpeg/$f.jpg" "$f.jpg"
done
set -- "$@" astronaut-420-restart.jpg

mkdir -p "$corpus/fuzz_decompress_archive" "$corpus/fuzz_archive_header" "$corpus/fuzz_compress_roundtrip"
for level in 0 1 5; do
  "$vokra" -$level "all-$level.vkr" "$@" >/dev/null
  cp "all-$level.vkr" "$corpus/fuzz_decompress_archive/seed-all-level$level.vkr"
done
"$vokra" -0 one.vkr prog.exe >/dev/null
"$vokra" -1 text.vkr notes.txt >/dev/null
"$vokra" -0 none.vkr >/dev/null </dev/null
for a in one text none; do cp "$a.vkr" "$corpus/fuzz_decompress_archive/seed-$a.vkr"; done
# The buffer calls: one-entry archives mostly (others are refused early).
mkdir -p "$corpus/fuzz_buffer_decompress"
for a in one text none; do cp "$a.vkr" "$corpus/fuzz_buffer_decompress/seed-$a.vkr"; done
cp all-0.vkr "$corpus/fuzz_buffer_decompress/seed-all-level0.vkr"
# The entry reader: archives of several entries and of one, and none.
mkdir -p "$corpus/fuzz_entry_reader"
for a in one text none; do cp "$a.vkr" "$corpus/fuzz_entry_reader/seed-$a.vkr"; done
for level in 0 1; do cp "all-$level.vkr" "$corpus/fuzz_entry_reader/seed-all-level$level.vkr"; done
# and parallel archives, those of the parallel extraction's harness.
for s in three-files level1-text; do
  cp "$corpus/fuzz_decompress_container/seed-$s" "$corpus/fuzz_entry_reader/seed-parallel-$s"
done
# The header harness gets the headers alone.
for a in all-0 all-5 one text none; do
  python3 -c "import sys; d=open(sys.argv[1],'rb').read(); open(sys.argv[2],'wb').write(d[:d.index(26)+1])" \
    "$a.vkr" "$corpus/fuzz_archive_header/seed-$a.hdr"
done
# Compression seeds: a selector byte (filter type in bits 0-1, level in bit 2),
# then the data.
i=0
for f in "$@" camera-grey.jpg chelsea-422.jpg coffee-progressive.jpg; do
  case $f in prog.exe) sel='\001' ;; notes.txt) sel='\003' ;; *) sel='\000' ;; esac
  { printf "$sel"; head -c 8192 "$f"; } > "$corpus/fuzz_compress_roundtrip/seed-$f"
  i=$((i + 1))
done
# Whole-archiver round trips: the same files, the selector naming them (.bin,
# .exe, .txt) and asking for the determinism check (0xe0) on two of them; two
# more ask for the extraction of a damaged copy (bits 2-4) as well.
mkdir -p "$corpus/fuzz_archive_roundtrip"
for f in "$@"; do
  case $f in prog.exe|code.exe) sel='\001' ;; license.txt) sel='\342' ;; small.jpg) sel='\340' ;; *) sel='\000' ;; esac
  { printf "$sel"; head -c 8192 "$f"; } > "$corpus/fuzz_archive_roundtrip/seed-$f"
done
{ printf '\006'; head -c 8192 license.txt; } > "$corpus/fuzz_archive_roundtrip/seed-damaged-license.txt"
{ printf '\035'; head -c 8192 prog.exe; } > "$corpus/fuzz_archive_roundtrip/seed-damaged-prog.exe"
# A slice of real machine code (the middle of an executable), under the x86
# filter type.
{ printf '\001'; dd if="$pins/true-coreutils-9.1-amd64" bs=4096 skip=4 count=1 2>/dev/null; } \
  > "$corpus/fuzz_compress_roundtrip/seed-elf-code"
# ZEL decoder: streams made by the real encoder (selector byte: bit 0 the shipped
# dictionaries), and texts for its round trip (bit 1).
c++ -std=c++20 -O2 -I"$here/../.." "$here/zel-stream.cpp" "$(dirname "$vokra")/libvokra_core.a" -o zel-stream
mkdir -p "$corpus/fuzz_zel_decode" "$corpus/fuzz_dictionary_load" none
printf 'Grüße aus München, sagte die Frau.\r\nUnd dann ging sie.\r\n' > de.txt
for t in license.txt de.txt; do
  for d in shipped none; do
    dir=$here/../../Lexfold/; sel='\001'
    [ $d = none ] && { dir=$work/none/; sel='\000'; }
    ./zel-stream "$dir" "$t" stream >/dev/null
    { printf "$sel"; cat stream; } > "$corpus/fuzz_zel_decode/seed-$d-$t.zel"
  done
  { printf '\003'; cat "$t"; } > "$corpus/fuzz_zel_decode/seed-roundtrip-$t"
done
# A whole archive with text records of both text types, one of them made
# without dictionaries, forged through a coding session as the archiver codes
# them.
c++ -std=c++20 -O2 -I"$here/../.." "$here/../data/bad-archives/forge.cpp" "$(dirname "$vokra")/libvokra_core.a" -o forge
./zel-stream "$here/../../Lexfold/" license.txt license.zel >/dev/null
./zel-stream "$work/none/" de.txt de.zel >/dev/null
./forge "$corpus/fuzz_decompress_archive/seed-text-records.vkr" 0 \
  "$(printf '%d\tlicense.txt' "$(wc -c < license.txt)")" "$(printf '%d\tde.txt' "$(wc -c < de.txt)")" \
  "$(printf '%d\tnoise.bin' "$(wc -c < noise.bin)")" -- 3:license.zel 2:de.zel 0:noise.bin >/dev/null
# x86 transform: round trips of code (selector 1), and encoded streams made by
# the filter's own trial in a real archive would need the coder; the decode
# mode starts from hand-made streams: entry size, then size and transform
# length fields, then code.
mkdir -p "$corpus/fuzz_x86_decode"
{ printf '\001'; cat prog.exe; } > "$corpus/fuzz_x86_decode/seed-roundtrip-prog"
{ printf '\001'; dd if="$pins/true-coreutils-9.1-amd64" bs=4096 skip=4 count=2 2>/dev/null; } > "$corpus/fuzz_x86_decode/seed-roundtrip-elf"
python3 - "$corpus/fuzz_x86_decode" <<'PY2'
import struct, sys
code = open("prog.exe", "rb").read()[:1000]
n = len(code)
for name, size, t in (("honest", n, n), ("size-field-huge", 0x7FFFFFFF, n),
                      ("size-field-small", 10, n), ("transform-length-negative", n, 0x80000000)):
    open("%s/seed-%s" % (sys.argv[1], name), "wb").write(
        b"\0" + struct.pack(">H", n) + struct.pack(">II", size, t) + code)
PY2
# Dictionary loading: the first lines of shipped dictionaries (selector byte:
# bit 0 also as short dictionary, bit 1 charset chosen, bit 2 round trip).
i=0
for d in en de ru; do
  { printf "\\00$((i % 8))"; head -n 300 "$here/../../Lexfold/zel-$d.dic"; } > "$corpus/fuzz_dictionary_load/seed-$d.dic"
  i=$((i + 5))
done
# Stored names: the entry's name, then items (0xFF between; a first byte of 1
# a link, 0 a directory; 0xFE before a link's target).
# Filter streams: empty, one segment, and text and code in 4 KiB segments.
mkdir -p "$corpus/fuzz_filter_stream"
: | "$vokra" -0 > "$corpus/fuzz_filter_stream/seed-empty.vks"
head -c 3000 notes.txt | "$vokra" -1 > "$corpus/fuzz_filter_stream/seed-one-segment.vks"
cat notes.txt prog.exe | "$vokra" -1 --segment-size=4K > "$corpus/fuzz_filter_stream/seed-segments.vks"

mkdir -p "$corpus/fuzz_stored_names"
printf 'a' > "$corpus/fuzz_stored_names/seed-plain"
printf 'x\377\001..\000/..\000/NULLINK\376/etc/hostname\377\000..\000/OUTMADE' > "$corpus/fuzz_stored_names/seed-nul-climb"
printf 'd/e\377\000d\377\001d/l\376../e' > "$corpus/fuzz_stored_names/seed-dir-and-link"
printf 'l/e\377\001l\376/' > "$corpus/fuzz_stored_names/seed-link-in-path"
printf '/abs/e\377\000a//b\377\001l\nforged\376\000x' > "$corpus/fuzz_stored_names/seed-unsafe-forms"
ls -l "$corpus"/*/seed-* | awk '{ s += $5 } END { print NR " seeds, " s " bytes" }'
