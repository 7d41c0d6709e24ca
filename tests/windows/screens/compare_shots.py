#!/usr/bin/env python3
"""Compares the Windows build's screen images with the Linux build's images of the same names.

  compare_shots.py LINUX_DIR WINDOWS_DIR
  compare_shots.py --self-test LINUX_IMAGE

Same layout, text within 1 px, colours within a small tolerance, made concrete per pixel: a
pixel's difference is the smallest largest-channel difference between it and the 3 x 3 pixels
around the same place in the other image, taken both ways (Windows against Linux and Linux
against Windows), so that an edge or a glyph drawn up to 1 px off in any direction costs nothing,
while one drawn 2 px off, a missing or extra line, or a wrong colour does. An image passes when at
most MAX_BEYOND of its pixels differ by more than COLOUR_TOLERANCE. Prints, per image, the plain
mean difference (no shift), the pixels beyond the tolerance and the worst difference.
"""
import pathlib
import sys

import numpy as np
from PIL import Image

COLOUR_TOLERANCE = 24  # of 255, the largest channel
MAX_BEYOND = 40  # pixels of the 576,000

# Parts that move with the clock and not with the system: the start-up pill slides, spinners
# turn, the checking headline pulses, the full bar's shine sweeps, the speed and time left follow
# the test's clock. Rectangles (x0, y0, x1, y1) left out per image.
SPINNER_IN_ACTION = (640, 520, 700, 560)
MOVING = {
    "startup": [(390, 326, 570, 340)],  # the pill in its 180 px track
    "door-sign-in-busy": [(40, 380, 360, 470)],  # the spinner beside SIGNING IN
    "game-panel-checking": [(580, 470, 770, 504), SPINNER_IN_ACTION],
    "game-panel-working": [(780, 478, 930, 498), SPINNER_IN_ACTION],
    "game-panel-working-full": [(586, 460, 930, 474), SPINNER_IN_ACTION],
}


def load(path):
    return np.asarray(Image.open(path).convert("RGB"), dtype=np.int16)


def neighbourhood_difference(a, b):
    """Per pixel of a: the smallest largest-channel difference to b's 3 x 3 pixels around it."""
    h, w, _ = a.shape
    padded = np.pad(b, ((1, 1), (1, 1), (0, 0)), mode="edge")
    best = np.full((h, w), 255, dtype=np.int16)
    for dy in (0, 1, 2):
        for dx in (0, 1, 2):
            d = np.abs(a - padded[dy:dy + h, dx:dx + w]).max(axis=2)
            np.minimum(best, d, out=best)
    return best


def measure(linux, windows, masks=()):
    """(mean, beyond, worst, where) for two images of one size; `where` is the worst pixel."""
    plain = np.abs(linux - windows).max(axis=2).astype(np.float64)
    d = np.maximum(neighbourhood_difference(windows, linux), neighbourhood_difference(linux, windows))
    keep = np.ones(d.shape, dtype=bool)
    for x0, y0, x1, y1 in masks:
        keep[y0:y1, x0:x1] = False
    d = np.where(keep, d, 0)
    worst = int(d.max())
    y, x = np.unravel_index(int(d.argmax()), d.shape)
    return float(plain[keep].mean()), int((d > COLOUR_TOLERANCE).sum()), worst, (int(x), int(y))


def passes(beyond):
    return beyond <= MAX_BEYOND


def compare(linux_dir, windows_dir):
    linux_dir, windows_dir = pathlib.Path(linux_dir), pathlib.Path(windows_dir)
    windows = sorted(windows_dir.glob("*.png"))
    if not windows:
        print(f"no images in {windows_dir}")
        return 1
    failures = []
    print(f"{'image':44} {'mean':>6} {'beyond':>7} {'worst':>5}  worst at")
    for w in windows:
        name = w.stem
        l = linux_dir / w.name
        if not l.exists():
            failures.append(f"{name}: no Linux image {l}")
            continue
        a, b = load(l), load(w)
        if a.shape != b.shape:
            failures.append(f"{name}: Linux {a.shape[1]}x{a.shape[0]}, Windows {b.shape[1]}x{b.shape[0]}")
            continue
        mean, beyond, worst, (x, y) = measure(a, b, MOVING.get(name, ()))
        ok = passes(beyond)
        print(f"{name:44} {mean:6.2f} {beyond:7d} {worst:5d}  ({x}, {y}){'' if ok else '  DIFFERS'}")
        if not ok:
            failures.append(f"{name}: {beyond} pixels differ by more than {COLOUR_TOLERANCE} (worst {worst} at {x}, {y})")
    print(f"{len(windows)} images; tolerance {COLOUR_TOLERANCE}/255 after a 1 px shift, at most {MAX_BEYOND} pixels beyond")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


def self_test(image):
    """The measure on a real screen against faults made from it: each must pass or fail as stated."""
    base = load(image)
    h, w, _ = base.shape

    def shifted(dx, dy, box):
        out = base.copy()
        x0, y0, x1, y1 = box
        out[y0 + dy:y1 + dy, x0 + dx:x1 + dx] = base[y0:y1, x0:x1]
        return out

    def recoloured(delta, box):
        out = base.copy()
        x0, y0, x1, y1 = box
        out[y0:y1, x0:x1] = np.clip(out[y0:y1, x0:x1] + delta, 0, 255)
        return out

    def blanked(box):
        out = base.copy()
        x0, y0, x1, y1 = box
        out[y0:y1, x0:x1] = base[y0, x0]
        return out

    # The brand column's text and buttons, where the screens have their finest detail.
    column = (48, 60, 356, 540)
    cases = [
        ("the same image", base, True),
        ("the column 1 px right", shifted(1, 0, column), True),
        ("the column 1 px down and left", shifted(-1, 1, column), True),
        ("the column 2 px right", shifted(2, 0, column), False),
        ("the column 2 px up", shifted(0, -2, column), False),
        ("the column 12 levels lighter", recoloured(12, column), True),
        ("the column 40 levels lighter", recoloured(40, column), False),
        ("the column's text gone", blanked(column), False),
    ]
    bad = 0
    for label, other, want in cases:
        mean, beyond, worst, _ = measure(base, other)
        got = passes(beyond)
        print(f"{label:34} mean {mean:6.2f} beyond {beyond:7d} worst {worst:4d}: {'passes' if got else 'fails'}")
        if got != want:
            print(f"  expected it to {'pass' if want else 'fail'}")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--self-test":
        sys.exit(self_test(sys.argv[2]))
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(compare(sys.argv[1], sys.argv[2]))
