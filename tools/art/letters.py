"""Angular block letters and marks as polygons (lists of contours, holes wound the other way)."""
from glyphs import oriented


def _offset_octagon(x0, y0, x1, y1, c):
    return [(x0 + c, y0), (x1 - c, y0), (x1, y0 + c), (x1, y1 - c), (x1 - c, y1), (x0 + c, y1), (x0, y1 - c), (x0, y0 + c)]


def _ring(x0, y0, x1, y1, c, s):
    inner_c = max(c - s * 0.4142, 0.0)
    return [oriented(_offset_octagon(x0, y0, x1, y1, c)),
            oriented(_offset_octagon(x0 + s, y0 + s, x1 - s, y1 - s, inner_c), hole=True)]


def letter(ch, x, y, w, h, s):
    """One capital at (x, y), w wide and h high, strokes s thick."""
    c = s * 0.9  # chamfer
    a = s * 1.18  # horizontal thickness of a diagonal
    out = []
    if ch == "T":
        out.append(oriented([(x, y), (x + w, y), (x + w, y + s), (x + (w + s) / 2, y + s), (x + (w + s) / 2, y + h),
                    (x + (w - s) / 2, y + h), (x + (w - s) / 2, y + s), (x, y + s)]))
    elif ch in "VA":
        half = a / 2
        t = (w / 2 - a) / (w / 2 - half)
        apex = h * t
        if ch == "V":
            out.append(oriented([(x, y), (x + a, y), (x + w / 2, y + apex), (x + w - a, y), (x + w, y),
                        (x + w / 2 + half, y + h), (x + w / 2 - half, y + h)]))
        else:
            out.append(oriented([(x + w / 2 - half, y), (x + w / 2 + half, y), (x + w, y + h), (x + w - a, y + h),
                        (x + w / 2, y + h - apex), (x + a, y + h), (x, y + h)]))
            bar_y = y + h * 0.64
            lx = x + (w / 2 - half) * (1 - (bar_y - y) / h) + a * 0.3
            out.append(oriented([(lx, bar_y), (x + w - (lx - x), bar_y), (x + w - (lx - x), bar_y + s * 0.78),
                        (lx, bar_y + s * 0.78)]))
    elif ch == "O":
        return _ring(x, y, x + w, y + h, c * 1.25, s)
    elif ch == "R":
        bowl = h * 0.6
        out += _ring(x, y, x + w, y + bowl, min(c * 1.2, bowl * 0.3), s)
        # The ring's left chamfers are filled by the stem.
        out.append(oriented([(x, y), (x + s, y), (x + s, y + h), (x, y + h)]))
        leg_x = x + w * 0.42
        out.append(oriented([(leg_x, y + bowl - s * 0.6), (leg_x + a, y + bowl - s * 0.6), (x + w, y + h), (x + w - a, y + h)]))
    elif ch == "N":
        out.append(oriented([(x, y), (x + s, y), (x + s, y + h), (x, y + h)]))
        out.append(oriented([(x + w - s, y), (x + w, y), (x + w, y + h), (x + w - s, y + h)]))
        out.append(oriented([(x, y), (x + a, y), (x + w, y + h), (x + w - a, y + h)]))
    else:
        raise ValueError(ch)
    return out


def word(text, x, y, widths, h, s, gap):
    out = []
    for ch, w in zip(text, widths):
        out += letter(ch, x, y, w, h, s)
        x += w + gap
    return out


def tarvo_mark(cx, cy, r):
    """The studio's mark: a pointy-top hexagon with a T cut out of it."""
    import math
    hexagon = [(cx + r * math.cos(math.radians(-90 + 60 * i)), cy + r * math.sin(math.radians(-90 + 60 * i)))
               for i in range(6)]
    s = r * 0.2
    top, bar, bottom = cy - r * 0.42, cy - r * 0.42 + s, cy + r * 0.58
    half = r * 0.46
    t = [(cx - half, top), (cx + half, top), (cx + half, bar), (cx + s / 2, bar), (cx + s / 2, bottom),
         (cx - s / 2, bottom), (cx - s / 2, bar), (cx - half, bar)]
    return [oriented(hexagon), oriented(t, hole=True)]
