#!/usr/bin/python3
"""Gives each character of the argument that no key of the X server's map carries a spare key of
its own (the same keysym with and without Shift), through libX11 itself.
  map_keys.py TEXT"""
import ctypes
import sys

x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
x.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
x.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
x.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]

d = x.XOpenDisplay(None)
if not d:
    sys.exit("no X display")
lo, hi = ctypes.c_int(), ctypes.c_int()
x.XDisplayKeycodes(d, ctypes.byref(lo), ctypes.byref(hi))
per = ctypes.c_int()
count = hi.value - lo.value + 1
m = x.XGetKeyboardMapping(d, lo.value, count, ctypes.byref(per))
rows = [[m[c * per.value + k] for k in range(per.value)] for c in range(count)]
have = {ks for row in rows for ks in row}
# From the bottom: keys taken from the top of the range give no characters under Wine.
spare = [c for c in range(count) if not any(rows[c])]
for ch in dict.fromkeys(sys.argv[1]):
    # Latin-1 keysyms have the character's own value; the rest are in the Unicode keysym range.
    ks = ord(ch) if ord(ch) < 0x100 else 0x01000000 | ord(ch)
    if ks in have:
        continue
    if not spare:
        sys.exit("no spare key left")
    code = spare.pop(0)
    row = (ctypes.c_ulong * per.value)(*([ks] * per.value))
    x.XChangeKeyboardMapping(d, lo.value + code, per.value, row, 1)
    have.add(ks)
x.XSync(d, 0)
x.XCloseDisplay(d)
