#!/usr/bin/python3
"""Makes the launcher's art under assets/: the glyphs, the studio's logo row, the emblem, the
wordmark, the backdrop, the kelm sprite sheet and the hicolor icons. Deterministic: running it
again gives the same files.

    /usr/bin/python3 tools/art/make_art.py [assets-folder]
"""
import io
import math
import os
import sys

import cairo
import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from glyphs import GLYPHS, svg_path  # noqa: E402
from letters import tarvo_mark, word  # noqa: E402
from sprites import KELMS, blink  # noqa: E402

ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def png_bytes(img):
    buf = io.BytesIO()
    img.save(buf, format="PNG", optimize=True)
    return buf.getvalue()


def surface_to_rgba(surface):
    """Cairo's premultiplied BGRA to a straight-alpha RGBA image."""
    w, h = surface.get_width(), surface.get_height()
    a = np.ndarray((h, surface.get_stride() // 4, 4), np.uint8, surface.get_data())[:, :w, :].astype(np.float64)
    alpha = a[:, :, 3:4]
    rgb = np.where(alpha > 0, a[:, :, 2::-1] * 255.0 / np.maximum(alpha, 1), 0)
    out = np.concatenate([np.clip(np.rint(rgb), 0, 255), alpha], axis=2).astype(np.uint8)
    return Image.fromarray(out, "RGBA")


def fill_contours(cr, contours):
    for c in contours:
        cr.move_to(*c[0])
        for p in c[1:]:
            cr.line_to(*p)
        cr.close_path()


# --- the studio's logo row ---------------------------------------------------------------

def logo_row():
    h = 411.4
    contours = tarvo_mark(178.2, h / 2, h / 2)
    cap, stroke = 232.0, 46.0
    widths = [236, 268, 240, 268, 258]
    gap = 46.0
    x0 = 2014.0 - (sum(widths) + gap * 4)
    contours += word("TARVO", x0, (h - cap) / 2, widths, cap, stroke, gap)
    d = svg_path(contours)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2018.9 411.4">'
            f'<path fill="#fff" d="{d}"/></svg>\r\n').encode()


# --- the wordmark ------------------------------------------------------------------------

def wordmark():
    w, h = 1128, 360
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    cr = cairo.Context(s)
    cap, stroke = 250.0, 58.0
    widths = [262, 250, 232, 238]
    gap = 34.0
    x0 = (w - (sum(widths) + 3 * gap)) / 2
    y0 = (h - cap) / 2
    cr.set_source_rgb(1, 1, 1)
    fill_contours(cr, word("VORN", x0, y0, widths, cap, stroke, gap))
    cr.set_fill_rule(cairo.FILL_RULE_WINDING)
    cr.fill()
    # A slanted cut through every letter, the launcher's signature line.
    cr.set_operator(cairo.OPERATOR_CLEAR)
    cut = y0 + cap * 0.5
    cr.move_to(0, cut + 10)
    cr.line_to(w, cut - 10)
    cr.line_to(w, cut - 2)
    cr.line_to(0, cut + 18)
    cr.close_path()
    cr.fill()
    return surface_to_rgba(s)


# --- the emblem ----------------------------------------------------------------------------

def hexagon(cr, cx, cy, r):
    for i in range(6):
        a = math.radians(-90 + 60 * i)
        (cr.move_to if i == 0 else cr.line_to)(cx + r * math.cos(a), cy + r * math.sin(a))
    cr.close_path()


def emblem():
    n = 512
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, n, n)
    cr = cairo.Context(s)
    c = n / 2
    # Soft glow behind the crest.
    g = cairo.RadialGradient(c, c, 120, c, c, 256)
    g.add_color_stop_rgba(0, 0.37, 0.78, 1.0, 0.35)
    g.add_color_stop_rgba(1, 0.37, 0.78, 1.0, 0.0)
    cr.set_source(g)
    cr.arc(c, c, 256, 0, 2 * math.pi)
    cr.fill()
    # Rim: a bright bevelled hexagon.
    hexagon(cr, c, c, 232)
    rim = cairo.LinearGradient(0, 24, 0, 488)
    rim.add_color_stop_rgb(0, 0.78, 0.93, 1.0)
    rim.add_color_stop_rgb(0.5, 0.37, 0.78, 1.0)
    rim.add_color_stop_rgb(1, 0.12, 0.30, 0.52)
    cr.set_source(rim)
    cr.fill()
    hexagon(cr, c, c, 212)
    cr.set_source_rgb(0.03, 0.05, 0.08)
    cr.fill()
    # Face: deep night blue with light from above.
    hexagon(cr, c, c, 202)
    face = cairo.LinearGradient(0, 54, 0, 458)
    face.add_color_stop_rgb(0, 0.16, 0.24, 0.40)
    face.add_color_stop_rgb(0.55, 0.07, 0.10, 0.18)
    face.add_color_stop_rgb(1, 0.04, 0.05, 0.09)
    cr.set_source(face)
    cr.fill_preserve()
    cr.save()
    cr.clip()
    # Faint rings, like the drift seen from far away.
    for i, r in enumerate((70, 120, 170)):
        cr.arc(c, c + 30, r, 0, 2 * math.pi)
        cr.set_source_rgba(0.37, 0.78, 1.0, 0.10 - 0.025 * i)
        cr.set_line_width(3)
        cr.stroke()
    # Specks of light.
    rng = np.random.default_rng(9)
    for _ in range(60):
        x, y = rng.uniform(80, 432), rng.uniform(70, 300)
        cr.arc(x, y, rng.uniform(0.8, 2.2), 0, 2 * math.pi)
        cr.set_source_rgba(0.8, 0.93, 1.0, rng.uniform(0.15, 0.6))
        cr.fill()
    cr.restore()
    # The V: a heavy chevron with a bright bevel on its left arm.
    top, bottom = 150.0, 372.0
    left = [(126, top), (196, top), (256, 300), (256, bottom)]
    right = [(386, top), (316, top), (256, 300), (256, bottom)]
    cr.move_to(*left[0])
    for p in left[1:]:
        cr.line_to(*p)
    cr.close_path()
    lg = cairo.LinearGradient(126, top, 256, bottom)
    lg.add_color_stop_rgb(0, 1, 1, 1)
    lg.add_color_stop_rgb(1, 0.80, 0.90, 1.0)
    cr.set_source(lg)
    cr.fill()
    cr.move_to(*right[0])
    for p in right[1:]:
        cr.line_to(*p)
    cr.close_path()
    rg = cairo.LinearGradient(386, top, 256, bottom)
    rg.add_color_stop_rgb(0, 0.72, 0.86, 1.0)
    rg.add_color_stop_rgb(1, 0.40, 0.62, 0.90)
    cr.set_source(rg)
    cr.fill()
    # A spark above the V.
    cr.move_to(256, 96)
    cr.line_to(270, 124)
    cr.line_to(256, 152)
    cr.line_to(242, 124)
    cr.close_path()
    cr.set_source_rgb(0.37, 0.78, 1.0)
    cr.fill()
    return surface_to_rgba(s)


# --- the backdrop --------------------------------------------------------------------------

def smooth_noise(rng, w, h, cells):
    """Value noise: a coarse random grid, smoothly interpolated."""
    gw, gh = cells + 2, max(2, int(cells * h / w)) + 2
    grid = rng.random((gh, gw))
    xs = np.linspace(0, gw - 2, w, endpoint=False)
    ys = np.linspace(0, gh - 2, h, endpoint=False)
    x0, y0 = xs.astype(int), ys.astype(int)
    fx, fy = xs - x0, ys - y0
    fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    a = grid[np.ix_(y0, x0)]
    b = grid[np.ix_(y0, x0 + 1)]
    c = grid[np.ix_(y0 + 1, x0)]
    d = grid[np.ix_(y0 + 1, x0 + 1)]
    top = a + (b - a) * fx[None, :]
    bot = c + (d - c) * fx[None, :]
    return top + (bot - top) * fy[:, None]


def ridge(rng, w, base, amp, waves):
    x = np.arange(w) / w
    y = np.full(w, float(base))
    for i in range(waves):
        f = 1.5 * 2.1 ** i
        y += amp / (1.7 ** i) * np.sin(2 * math.pi * f * x + rng.uniform(0, 2 * math.pi))
    # Sharpen the peaks a little: mountains, not dunes.
    return y - amp * 0.35 * np.abs(np.sin(2 * math.pi * 3.3 * x + rng.uniform(0, 6)))


def backdrop():
    w, h = 1920, 1200
    rng = np.random.default_rng(4)
    yy = np.linspace(0, 1, h)[:, None]
    xx = np.linspace(0, 1, w)[None, :]
    # Sky: from ink at the top to a cold blue near the horizon.
    top = np.array([9, 11, 17], float)
    mid = np.array([24, 34, 54], float)
    t = np.clip(yy / 0.62, 0, 1) ** 1.6
    img = top + (mid - top) * t[..., None]
    img = np.broadcast_to(img, (h, w, 3)).copy()
    # A pale glow low in the sky at the right, where a moon sets behind the peaks.
    mx, my = 0.72, 0.40
    dist = np.sqrt(((xx - mx) * 1.6) ** 2 + (yy - my) ** 2)
    img += np.array([70, 110, 150], float) * (np.exp(-(dist / 0.22) ** 2) * 0.55)[..., None]
    img += np.array([180, 210, 235], float) * (np.exp(-(dist / 0.035) ** 2) * 0.9)[..., None]
    # Stars, fewer towards the horizon.
    for _ in range(900):
        x, y = int(rng.uniform(0, w)), int(h * rng.uniform(0, 0.55) ** 1.3)
        b = rng.uniform(20, 120) * (1 - y / (0.6 * h))
        img[y, x] += b
        if b > 90:
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                img[min(h - 1, max(0, y + dy)), min(w - 1, max(0, x + dx))] += b * 0.35
    # Mountain ranges, back to front, each darker, with fog in the valleys between them.
    ranges = [(0.50, 70, (30, 42, 64)), (0.60, 90, (20, 28, 44)), (0.71, 110, (13, 18, 29)), (0.84, 120, (8, 10, 16))]
    ys = np.arange(h)[:, None]
    for i, (base, amp, colour) in enumerate(ranges):
        line = ridge(rng, w, base * h, amp, 5)
        mask = ys >= line[None, :]
        # Light from the moon on the far ranges' slopes.
        rim = np.clip(1 - (ys - line[None, :]) / 6.0, 0, 1) * mask * (0.5 / (i + 1))
        shade = np.array(colour, float) * (1 + 0.25 * (1 - np.clip((ys - line[None, :]) / 300, 0, 1)))[..., None]
        img = np.where(mask[..., None], shade, img)
        img += np.array([60, 90, 120], float) * rim[..., None] * np.exp(-((xx - mx) / 0.3) ** 2)[..., None]
        fog = smooth_noise(rng, w, h, 6 + 3 * i)
        band = np.exp(-((ys - (base * h + amp * 0.6)) / (60 + 20 * i)) ** 2)
        img += np.array([40, 60, 90], float) * (band * fog * (0.55 - 0.1 * i))[..., None]
    # Darken the corners so the window frame and the cards sit on calm ground.
    vig = 1 - 0.45 * np.clip(np.sqrt(((xx - 0.6) / 0.8) ** 2 + ((yy - 0.45) / 0.75) ** 2) - 0.35, 0, 1)
    img *= vig[..., None]
    return Image.fromarray(np.clip(np.rint(img), 0, 255).astype(np.uint8), "RGB")


# --- the kelm sprite sheet -----------------------------------------------------------------

def sprite_sheet():
    sheet = np.zeros((32, 16 * len(KELMS), 4), np.uint8)
    for i, (name, palette, rows) in enumerate(KELMS):
        assert len(rows) == 16 and all(len(r) == 16 for r in rows), name
        for look, grid in enumerate((rows, blink(rows))):
            for y, row in enumerate(grid):
                for x, ch in enumerate(row):
                    if ch == ".":
                        continue
                    rgb = bytes.fromhex(palette[ch])
                    sheet[16 * look + y, 16 * i + x] = (*rgb, 255)
    return Image.fromarray(sheet, "RGBA")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "assets")
    for name, svg in GLYPHS.items():
        write(os.path.join(root, "glyphs", name + ".svg"), svg.encode() + b"\r\n")
    write(os.path.join(root, "brand", "tarvo-row.svg"), logo_row())
    em = emblem()
    write(os.path.join(root, "emblem.png"), png_bytes(em))
    write(os.path.join(root, "wordmark.png"), png_bytes(wordmark()))
    write(os.path.join(root, "backdrop.png"), png_bytes(backdrop()))
    write(os.path.join(root, "kelms.png"), png_bytes(sprite_sheet()))
    for n in ICON_SIZES:
        icon = em.resize((n, n), Image.LANCZOS)
        write(os.path.join(root, "linux", "icons", f"{n}x{n}", "com.tarvo.vorn.launcher.png"), png_bytes(icon))


if __name__ == "__main__":
    main()
