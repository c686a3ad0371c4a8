"""Whether the texts of a window fit, judged from what window_probe.exe saw:
the window's client size and DPI, and for each visible control its rectangle
and the size its text needs in its font.

- A static text, wrapped at its width as Windows wraps it, must need no more
  than its width and height: a wider word or more lines are cut off.
- A button's text, on one line, must leave the button's frame free: a few
  pixels on each side (3 at 96 DPI), else its ends are cut or touch the edge.
- Every control lies inside the window's client area, and no two overlap
  (a label grown over its neighbour hides the neighbour's text).
- No control shows a catalog's phrase break (U+200B): Windows' fonts draw a
  box for it.
- The window lies on its screen: a window grown wider or taller than the
  screen shows part of itself only.
"""
import dataclasses

BUTTON_FRAME = 3  # pixels on each side of a button's text at 96 DPI


@dataclasses.dataclass
class Control:
    kind: str
    x: int
    y: int
    width: int
    height: int
    need_width: int
    need_height: int
    font: str
    text: str

    def box(self):
        return self.x, self.y, self.x + self.width, self.y + self.height


@dataclasses.dataclass
class Window:
    dpi: int
    width: int
    height: int
    title: str
    controls: list
    frame: tuple = None  # left, top, right, bottom on the screen
    screen: tuple = None


def parse(output):
    """A Window from the probe's lines."""
    window, controls = None, []
    for line in output.splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "window":
            dpi, width, height, title = (rest.split(" ", 3) + [""])[:4]
            window = Window(int(dpi), int(width), int(height), title, controls)
        elif kind == "place":
            numbers = tuple(map(int, rest.split()))
            if window is None or len(numbers) != 8:
                raise ValueError(f"not a place line after a window line: {line!r}")
            window.frame, window.screen = numbers[:4], numbers[4:]
        elif kind == "control":
            fields = rest.split(" ", 8)
            if len(fields) < 9:
                fields.append("")
            name, numbers, font, text = fields[0], fields[1:7], fields[7], fields[8]
            controls.append(Control(name, *map(int, numbers), font, text.replace("\\n", "\n")))
        elif line.strip():
            raise ValueError(f"not a line of window_probe: {line!r}")
    if window is None or window.frame is None:
        raise ValueError("no window or place line in the probe's output")
    return window


def overlap(a, b):
    ax0, ay0, ax1, ay1 = a.box()
    bx0, by0, bx1, by1 = b.box()
    return ax0 < bx1 and bx0 < ax1 and ay0 < by1 and by0 < ay1


def problems(window):
    """What does not fit, one text per problem; empty when all fits."""
    found = []
    left, top, right, bottom = window.frame
    s_left, s_top, s_right, s_bottom = window.screen
    if left < s_left or top < s_top or right > s_right or bottom > s_bottom:
        found.append(f"the window at {window.frame} reaches beyond the screen {window.screen}")
    frame = -(-BUTTON_FRAME * window.dpi // 96)
    for c in window.controls:
        name = f"{c.kind} {c.text!r}"
        if c.text and c.font == "none":
            found.append(f"{name}: its font could not be read")
        if PHRASE_BREAK in c.text:
            found.append(f"{name}: shows a phrase break (U+200B), which Windows' fonts draw as "
                         f"a box")
        if c.kind.lower() == "static" and c.text:
            if c.need_width > c.width or c.need_height > c.height:
                found.append(f"{name} needs {c.need_width}x{c.need_height}, has {c.width}x"
                             f"{c.height}")
        elif c.kind.lower() == "button" and c.text:
            if c.need_width + 2 * frame > c.width or c.need_height > c.height:
                found.append(f"{name} needs {c.need_width}x{c.need_height} and {frame} px on "
                             f"each side, has {c.width}x{c.height}")
        x0, y0, x1, y1 = c.box()
        if x0 < 0 or y0 < 0 or x1 > window.width or y1 > window.height:
            found.append(f"{name} at {c.box()} reaches beyond the window's "
                         f"{window.width}x{window.height}")
    for i, a in enumerate(window.controls):
        for b in window.controls[i + 1:]:
            if overlap(a, b):
                found.append(f"{a.kind} {a.text!r} at {a.box()} overlaps {b.kind} {b.text!r} at "
                             f"{b.box()}")
    return found


def texts(window):
    """The texts the window shows: its title and every visible control's."""
    return [window.title] + [c.text for c in window.controls if c.text]


# Spaces that keep their neighbours on one line: French puts them before
# ":", ";", "?", "!" and inside guillemets, German between a number and its unit.
NO_BREAK_SPACES = "\u00a0\u202f\u2060"
PHRASE_BREAK = "\u200b"  # where a Japanese catalog lets a line break


def breaks_beside(c):
    """Chinese characters, kana and full-width forms: a line may break beside
    them without a space."""
    code = ord(c)
    return 0x2E80 <= code <= 0x9FFF or 0xF900 <= code <= 0xFAFF or 0xFF00 <= code <= 0xFFEF


def wraps_from(shown, text):
    """Whether `shown` is `text` as the window wraps its status: each line
    break takes the place of an ordinary space, or stands beside a Chinese or
    Japanese character or at a phrase break; never beside a no-break space.
    The window leaves the phrase breaks out."""
    at = 0
    for k, line in enumerate(shown.split("\n")):
        if k > 0:
            if at < len(text) and text[at] == PHRASE_BREAK:
                at += 1
            elif at == 0 or at >= len(text) or text[at - 1] in NO_BREAK_SPACES or \
                    text[at] in NO_BREAK_SPACES:
                return False
            elif text[at] == " ":
                at += 1
            elif not (breaks_beside(text[at - 1]) or breaks_beside(text[at])):
                return False
        for c in line:
            while at < len(text) and text[at] == PHRASE_BREAK and c != PHRASE_BREAK:
                at += 1
            if at >= len(text) or text[at] != c:
                return False
            at += 1
    return at == len(text)


def shows(window, text):
    """Whether the window shows `text`, whole or wrapped where it may break."""
    return any(wraps_from(shown, text) for shown in texts(window))
