# The C interface from Python through ctypes: a buffer into an archive and back.
import ctypes, ctypes.util, sys
from ctypes import c_size_t as size, c_void_p as ptr, POINTER, byref
vokra = ctypes.CDLL(sys.argv[1] if len(sys.argv) > 1 else ctypes.util.find_library("vokra"))
for f in (vokra.vokra_compress, vokra.vokra_decompress): f.argtypes = [ptr, size, POINTER(size), ptr, size, ptr]
vokra.vokra_compress_bound.restype, vokra.vokra_compress_bound.argtypes = size, [size]
vokra.vokra_last_message.restype, vokra.vokra_last_message.argtypes = ctypes.c_char_p, [ptr]
text, n, got = b"the library from Python " * 400, size(), size()
dst, back = ctypes.create_string_buffer(vokra.vokra_compress_bound(len(text))), ctypes.create_string_buffer(len(text))
assert vokra.vokra_compress(dst, len(dst), byref(n), text, len(text), None) == 0, vokra.vokra_last_message(None)
assert vokra.vokra_decompress(back, len(back), byref(got), dst, n.value, None) == 0 and back.raw[:got.value] == text
print(f"python: {len(text)} -> {n.value} bytes\nroundtrip: ok")
