"""The thirteen interface glyphs and the studio's logo row, as SVG text."""

HEAD = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"'
LINE = ' fill="none" stroke="#fff" stroke-linecap="round" stroke-linejoin="round"'
FILL = ' fill="#fff"'


def stroked(width, body):
    return f'{HEAD}{LINE} stroke-width="{width}">{body}</svg>'


def filled(body):
    return f'{HEAD}{FILL}>{body}</svg>'


EYE = '<path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>'

GLYPHS = {
    "eye": stroked(2, EYE),
    "eye-off": stroked(2, EYE + '<path d="M3 21 21 3"/>'),
    "back": stroked(3, '<path d="M15 5l-7 7 7 7"/>'),
    "exit": stroked(3, '<path d="M10 4H6.5A2.5 2.5 0 0 0 4 6.5v11A2.5 2.5 0 0 0 6.5 20H10" stroke-width="2.5"/>'
                       '<path d="M11 12h9M16.5 8l4 4-4 4"/>'),
    "menu": stroked(2.4, '<path d="M4 6h16M4 12h16M4 18h16"/>'),
    "play": filled('<path d="M7 3.8v16.4L20.5 12z"/>'),
    "spin": stroked(2.6, '<path d="M12 3a9 9 0 1 1-9 9"/>'),
    "user": filled('<circle cx="12" cy="7.5" r="4.5"/><path d="M3 21.5a9 7.5 0 0 1 18 0z"/>'),
    "alert": filled('<path fill-rule="evenodd" d="M12 2a10 10 0 1 0 0 20 10 10 0 1 0 0-20zM10.7 6h2.6l-.5 8.6h-1.6z'
                    'M12 15.9a1.5 1.5 0 1 0 0 3 1.5 1.5 0 1 0 0-3z"/>'),
    "folder": stroked(2.2, '<path d="M3 6.5A1.5 1.5 0 0 1 4.5 5h4.8l2 2.5h8.2A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5'
                           'h-15A1.5 1.5 0 0 1 3 18.5z"/>'),
    "hammer": filled('<path d="M13.6 2.6l7.8 7.8-3 3-2.3-2.3-1.4 1.4-1.7-1.7-8.3 8.3a2 2 0 0 1-2.8-2.8l8.3-8.3-1.7-1.7'
                     ' 1.4-1.4-1.3-1.3z"/>'),
    "refresh": stroked(2.4, '<path d="M20 12a8 8 0 1 1-2.34-5.66"/><path d="M20.2 3.6v5h-5"/>'),
    "download": stroked(2.6, '<path d="M12 3.5v11.5M7 10.5l5 5 5-5M4.5 20.5h15"/>'),
}


def _area(pts):
    return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(pts, pts[1:] + pts[:1])) / 2


def oriented(pts, hole=False):
    """Solid contours turn one way and holes the other, so that nonzero filling unions the solids."""
    pts = list(pts)
    if (_area(pts) < 0) != hole:
        pts.reverse()
    return pts


def svg_path(contours):
    def num(v):
        s = f"{v:.1f}"
        return s[:-2] if s.endswith(".0") else s
    out = []
    for c in contours:
        out.append("M" + " ".join(f"{num(x)} {num(y)}" for x, y in c) + "z")
    return "".join(out)
