#!/usr/bin/python3
"""Compares the icons an X window carries (_NET_WM_ICON, as read by xprop) with PNG files: prints
each icon's size and its largest difference in any channel from the PNG of that size.
  x_icons.py WINDOW PNG_DIR   (PNG_DIR/<n>x<n>/*.png)"""
import glob
import subprocess
import sys

window, png_dir = sys.argv[1], sys.argv[2]
out = subprocess.run(["xprop", "-notype", "-id", window, "32c", "_NET_WM_ICON"],
                     capture_output=True, text=True, check=True).stdout
values = [int(v) for v in out.split("=", 1)[1].replace("\n", " ").split(",")]
i = 0
while i + 2 <= len(values):
    w, h = values[i], values[i + 1]
    argb = values[i + 2:i + 2 + w * h]
    i += 2 + w * h
    pngs = glob.glob(f"{png_dir}/{w}x{h}/*.png")
    if not pngs:
        print(f"{w}x{h} none")
        continue
    rgba = subprocess.run(["convert", pngs[0], "rgba:-"], capture_output=True, check=True).stdout
    worst = 0
    for k, p in enumerate(argb):
        a, r, g, b = (p >> 24) & 255, (p >> 16) & 255, (p >> 8) & 255, p & 255
        pr, pg, pb, pa = rgba[4 * k:4 * k + 4]
        worst = max(worst, abs(a - pa))
        if pa > 0 and a > 0:  # colour under full transparency is nobody's
            worst = max(worst, abs(r - pr), abs(g - pg), abs(b - pb))
    print(f"{w}x{h} {worst}")
