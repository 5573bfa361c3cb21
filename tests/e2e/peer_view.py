"""A remote-desktop session window as a person uses it: its toolbar, its menus and what the
peer's picture shows. The simulated peer draws what it was sent into its picture in 5x7 glyphs
(white on a black strip): the last typed characters at the bottom left, what its system did on a
request of the session (Ctrl+Alt+Del) at the top left. Reading those glyphs off the screen is
how a person reads them."""

from harness import Desktop, ScenarioFailure, wait_for

PEER_WIDTH, PEER_HEIGHT = 1920, 1080  # each display of the simulated peer
GLYPH_SCALE, MARGIN = 3, 8  # the peer's glyphs: 5x7 cells of 3x3 pixels, 8 pixels from the edges
CELL = 6 * GLYPH_SCALE

GLYPHS = {
    " ": (0, 0, 0, 0, 0, 0, 0),
    "0": (0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E), "1": (0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E),
    "2": (0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F), "4": (0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02),
    "A": (0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11), "C": (0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E),
    "D": (0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C), "E": (0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F),
    "H": (0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11), "L": (0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F),
    "O": (0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E), "R": (0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11),
    "T": (0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04), "+": (0, 0x04, 0x04, 0x1F, 0x04, 0x04, 0),
}
BY_ROWS = {rows: c for c, rows in GLYPHS.items()}


def session_title(peer_id: str) -> str:
    return f"{peer_id} - Remote Desktop - Amberlyn"


class Session:
    """A session window started with `--connect`, its toolbar shown and pinned."""

    def __init__(self, d: Desktop, peer_id: str):
        self.d = d
        self.peer_id = peer_id
        self.app = d.launch("--connect", peer_id)
        self.frame = d.wait_node(self.app, f"the window {session_title(peer_id)!r}", name=session_title(peer_id))
        self.window = wait_for("the session window on the screen",
                               lambda: next((w for w in d.visible_windows(self.app)
                                             if peer_id in (d.xdotool("getwindowname", w, check=False) or "")), None))
        d.activate(self.app, self.window)
        # A person's pointer comes into the picture to work there. The toolbar hides itself only
        # while the pointer is over the picture, and where the pointer stood when the window
        # opened is chance (on a loaded machine the picture may come after the window).
        x, y, w, h = self.view()
        d.xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2))

    def node(self, what: str, **query):
        return self.d.wait_node(self.app, what, within=self.frame, **query)

    def button(self, tooltip: str):
        return self.node(f"the toolbar's {tooltip!r} button", description=tooltip)

    def show_toolbar(self, pin: bool = True) -> None:
        self.d.click(self.button("Show Toolbar"))
        pin_button = self.button("Pin Toolbar")
        if pin:
            self.d.click(pin_button)
            self.button("Unpin Toolbar")

    def open_menu(self, tooltip: str, first_entry: str):
        self.d.click(self.button(tooltip))
        return self.d.wait_node(self.app, f"{first_entry!r} in the menu {tooltip!r}", name=first_entry, role="label")

    def choose(self, menu: str, entry: str) -> None:
        self.d.click(self.open_menu(menu, entry))
        wait_for(f"the menu {menu!r} closed", lambda: self.d.find(self.app, name=entry, role="label") is None)

    def view(self) -> tuple[int, int, int, int]:
        """Where the peer's picture is shown: the session page below the tab bar."""
        return self.d.extents(self.node("the session view", role="layered pane"))

    def picture_rect(self, displays: int = 1) -> tuple[float, float, float]:
        """Left, top and scale of the picture while the view style fits it into the view."""
        x, y, w, h = self.view()
        width = PEER_WIDTH * displays
        scale = min(w / width, h / PEER_HEIGHT)
        return x + (w - width * scale) / 2, y + (h - PEER_HEIGHT * scale) / 2, scale

    def on_screen(self, px: float, py: float, displays: int = 1) -> tuple[int, int]:
        left, top, scale = self.picture_rect(displays)
        return int(left + px * scale), int(top + py * scale)

    def strip_text(self, top: int, cells: int = 24) -> str:
        """The glyphs of the peer's strip whose top is at `top` in its own pixels, read off the
        screen while the picture fits the view; '?' for a cell no glyph matches."""
        left, picture_top, scale = self.picture_rect()
        text = ""
        for i in range(cells):
            rows = []
            for row in range(7):
                bits = 0
                for col in range(5):
                    px = MARGIN + 2 * GLYPH_SCALE + i * CELL + col * GLYPH_SCALE + GLYPH_SCALE / 2
                    py = top + GLYPH_SCALE + row * GLYPH_SCALE + GLYPH_SCALE / 2
                    if min(self.d.screen.pixel(int(left + px * scale), int(picture_top + py * scale))) > 150:
                        bits |= 0x10 >> col
                rows.append(bits)
            text += BY_ROWS.get(tuple(rows), "?")
        return text.rstrip()

    def typed_text(self) -> str:
        return self.strip_text(PEER_HEIGHT - MARGIN - 9 * GLYPH_SCALE)

    def notice_text(self) -> str:
        return self.strip_text(MARGIN)

    def fit_to_window(self) -> None:
        self.choose("Display Settings", "Scale adaptive")
        # The whole picture in the view: its last column shows right of the view's middle.
        wait_for("the whole picture in the view", lambda: self.square_side() is not None
                 and self.square_side() < 60)

    def square_side(self) -> int | None:
        """The side of the peer's moving white square as it shows on the screen, in screen
        pixels; none while no whole square is seen."""
        x, y, w, h = self.view()
        screen = self.d.screen
        x0, y0 = max(0, x), max(0, y) + 70  # below the toolbar and its handle
        x1, y1 = min(self.d.size[0], x + w), min(self.d.size[1], y + h)
        data = screen.region(x0, y0, x1 - x0, y1 - y0)
        bpp = screen.bits_per_pixel // 8
        width = x1 - x0
        # The square is the only pure white run of the picture that is taller than the cursor.
        for row in range(0, y1 - y0, 8):
            line = data[row * width * bpp:(row + 1) * width * bpp]
            run = best = 0
            for col in range(width):
                p = line[col * bpp:col * bpp + 3]
                run = run + 1 if p[0] > 245 and p[1] > 245 and p[2] > 245 else 0
                best = max(best, run)
            if best >= 24:
                return best
        return None
