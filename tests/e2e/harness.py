"""Runs the real window host as a person meets it: its own X display with a window manager, a
session bus with the accessibility bus on it, and a fresh HOME, all ended by their process IDs.

A scenario finds windows and controls through the accessibility tree by the names a person
reads, acts with real input (XTest through xdotool) and checks what a person sees: windows on
the screen, texts, pixels of the screen and files on disk. Every wait is for an expected event
with a deadline, never a fixed pause. A failed scenario leaves a screenshot and the program's
stderr in its artifacts folder.
"""

from __future__ import annotations

import mmap
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zlib
from pathlib import Path
from typing import Callable, Iterable

# How long an expected event may take before the scenario fails. Generous: sanitizer builds on a
# loaded two-core machine are slow, and a wait ends as soon as its event arrives.
DEFAULT_TIMEOUT = 30.0


class ScenarioFailure(AssertionError):
    pass


def wait_for(what: str, probe: Callable[[], object], timeout: float = DEFAULT_TIMEOUT, every: float = 0.05):
    """Polls `probe` until it returns a true value, which is returned; fails naming `what`."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except Exception as error:  # the tree changes under a probe while windows come and go
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise ScenarioFailure(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(every)


def _read_fd_line(fd: int, timeout: float) -> str:
    deadline = time.monotonic() + timeout
    data = b""
    os.set_blocking(fd, False)
    while not data.endswith(b"\n"):
        try:
            chunk = os.read(fd, 256)
            if chunk:
                data += chunk
                continue
            break
        except BlockingIOError:
            if time.monotonic() > deadline:
                raise ScenarioFailure("a helper process did not report its address in time")
            time.sleep(0.01)
    return data.decode().strip()


class Screen:
    """The display's frame buffer as Xvfb keeps it in a file (XWD), read without a round trip."""

    def __init__(self, path: Path):
        self.path = path
        self._map = None

    def _open(self):
        if self._map is None:
            with open(self.path, "rb") as f:
                self._map = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
            head = struct.unpack(">25I", self._map[:100])
            header_size, self.width, self.height = head[0], head[4], head[5]
            self.bytes_per_line, ncolors = head[12], head[19]
            self.bits_per_pixel = head[11]
            self.offset = header_size + ncolors * 12
        return self._map

    def region(self, x: int, y: int, w: int, h: int) -> bytes:
        """The raw pixels (BGRX) of a rectangle, clipped to the screen."""
        m = self._open()
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + w), min(self.height, y + h)
        if x1 <= x0 or y1 <= y0:
            return b""
        bpp = self.bits_per_pixel // 8
        rows = []
        for row in range(y0, y1):
            start = self.offset + row * self.bytes_per_line + x0 * bpp
            rows.append(m[start:start + (x1 - x0) * bpp])
        return b"".join(rows)

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        b, g, r = self.region(x, y, 1, 1)[:3]
        return r, g, b

    def save_png(self, out: Path) -> None:
        m = self._open()
        bpp = self.bits_per_pixel // 8
        raw = bytearray()
        for row in range(self.height):
            start = self.offset + row * self.bytes_per_line
            line = m[start:start + self.width * bpp]
            raw.append(0)
            rgb = bytearray(self.width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::bpp], line[1::bpp], line[0::bpp]
            raw += rgb

        def chunk(kind: bytes, data: bytes) -> bytes:
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b"")
        out.write_bytes(png)


class App:
    """One started window host."""

    def __init__(self, process: subprocess.Popen, stderr_path: Path):
        self.process = process
        self.stderr_path = stderr_path

    @property
    def pid(self) -> int:
        return self.process.pid

    def running(self) -> bool:
        return self.process.poll() is None

    def wait_exit(self, what: str, timeout: float = DEFAULT_TIMEOUT) -> int:
        wait_for(what, lambda: not self.running(), timeout)
        return self.process.returncode


class Desktop:
    """A display, its window manager, a session bus, the accessibility bus and a HOME."""

    def __init__(self, name: str, program: str, artifacts: Path, size=(1280, 800)):
        self.name = name
        self.program = program
        self.artifacts = artifacts
        self.size = size
        self.helpers: list[subprocess.Popen] = []
        self.apps: list[App] = []
        # Short: the program's sockets live under HOME, and a socket path holds 107 bytes at most.
        self.dir = Path(tempfile.mkdtemp(prefix="e2e-"))
        self.home = self.dir / "home"
        self.home.mkdir()
        self.env: dict[str, str] = {}
        self.screen: Screen | None = None
        self._atspi = None

    # --- set-up and tear-down -----------------------------------------------------------

    def __enter__(self) -> "Desktop":
        try:
            self._start()
        except BaseException:
            self.close(failed=True)
            raise
        return self

    def __exit__(self, kind, value, tb) -> bool:
        failed = kind is not None
        if failed:
            self._keep_evidence(value, tb)
        self.close(failed=failed)
        return False

    def _spawn(self, argv: list[str], env: dict[str, str], log: str, pass_fds=()) -> subprocess.Popen:
        out = open(self.dir / log, "wb")
        p = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             pass_fds=pass_fds, start_new_session=True)
        out.close()
        self.helpers.append(p)
        return p

    def _start(self) -> None:
        fb = self.dir / "fb"
        fb.mkdir()
        base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                                                  "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "AT_SPI_BUS_ADDRESS")}
        runtime = self.dir / "run"
        runtime.mkdir(mode=0o700)
        base.update(HOME=str(self.home), XDG_RUNTIME_DIR=str(runtime), LANG="C.UTF-8", LC_ALL="C.UTF-8")
        # The display: Xvfb picks a free number and tells it through a pipe.
        r, w = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{self.size[0]}x{self.size[1]}x24",
                     "-nolisten", "tcp", "-fbdir", str(fb), "-noreset"], base, "xvfb.log", pass_fds=(w,))
        os.close(w)
        display = ":" + _read_fd_line(r, 20)
        os.close(r)
        base["DISPLAY"] = display
        self.screen = Screen(fb / "Xvfb_screen0")
        # The session bus, which tells its address through a pipe.
        r, w = os.pipe()
        self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={w}"], base,
                    "dbus.log", pass_fds=(w,))
        os.close(w)
        base["DBUS_SESSION_BUS_ADDRESS"] = _read_fd_line(r, 20)
        os.close(r)
        self._spawn(["openbox", "--sm-disable"], base, "openbox.log")
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], base, "atspi.log")
        self.env = base
        wait_for("the window manager", lambda: self.xdotool("search", "--class", "openbox", check=False) is not None)
        # The accessibility client reads the buses from the environment when it is loaded.
        os.environ.update({k: base[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        import pyatspi  # noqa: E402  (Debian's python3-pyatspi, for /usr/bin/python3)
        self._atspi = pyatspi

    def close(self, failed: bool = False) -> None:
        for app in self.apps:
            if app.running():
                app.process.kill()
                app.process.wait(10)
        for p in reversed(self.helpers):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.helpers):
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait(5)
        if not failed:
            shutil.rmtree(self.dir, ignore_errors=True)

    def _keep_evidence(self, error, tb) -> None:
        self.artifacts.mkdir(parents=True, exist_ok=True)
        try:
            if self.screen is not None:
                self.screen.save_png(self.artifacts / "screen.png")
        except Exception as e:  # the evidence must not hide the failure
            print(f"no screenshot: {e!r}", file=sys.stderr)
        for i, app in enumerate(self.apps):
            if app.stderr_path.exists():
                shutil.copy(app.stderr_path, self.artifacts / f"amberlyn-{i}.stderr")
        (self.artifacts / "failure.txt").write_text("".join(traceback.format_exception(type(error), error, tb)))
        print(f"evidence kept in {self.artifacts} (and the run's files in {self.dir})", file=sys.stderr)
        try:
            print(self._what_was_seen(), file=sys.stderr)
        except Exception as e:
            print(f"no account of the failure's moment: {e!r}", file=sys.stderr)

    def _what_was_seen(self, lines: int = 25, shown: int = 60, budget: float = 10.0) -> str:
        """What a person would have seen and the machine was doing when the scenario failed,
        for a run whose evidence folder is out of reach (a CI machine's)."""
        with open("/proc/loadavg") as f:
            load = " ".join(f.read().split()[:3])
        with open("/proc/meminfo") as f:
            available = next((int(line.split()[1]) // 1024 for line in f if line.startswith("MemAvailable:")), -1)
        out = [f"the machine: load {load} on {os.cpu_count()} CPUs, {available} MiB available"]
        for i, app in enumerate(self.apps):
            state = "running" if app.running() else f"ended with status {app.process.returncode}"
            out.append(f"program {i} ({state}), the last {lines} lines of its output:")
            try:
                tail = app.stderr_path.read_text(errors="replace").splitlines()[-lines:]
            except OSError:
                tail = []
            out += ["  | " + line[:200] for line in tail]
            if not app.running() or self._atspi is None:
                continue
            deadline = time.monotonic() + budget
            names = []
            for node in self.shown(app):
                if time.monotonic() > deadline or len(names) >= shown:
                    names.append("...")
                    break
                try:
                    if node.name or node.description:
                        names.append(f"{node.getRoleName()} {node.name or node.description!r}")
                except Exception:
                    continue
            out.append(f"program {i} shows: " + "; ".join(names))
        return "\n".join(out)

    # --- the program ----------------------------------------------------------------------

    def launch(self, *args: str, env: dict[str, str] | None = None) -> App:
        index = len(self.apps)
        err = self.dir / f"amberlyn-{index}.stderr"
        full_env = dict(self.env)
        full_env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        full_env.update(env or {})
        out = open(err, "wb")
        p = subprocess.Popen([self.program, *args], env=full_env, stdout=out, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, cwd=self.home)
        out.close()
        app = App(p, err)
        self.apps.append(app)
        return app

    # --- input and the window system ----------------------------------------------------

    def xdotool(self, *args: str, check: bool = True) -> str | None:
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=30)
        if r.returncode != 0:
            if check:
                raise ScenarioFailure(f"xdotool {' '.join(args)} failed: {r.stderr.strip()}")
            return None
        return r.stdout.strip()

    def visible_windows(self, app: App) -> list[str]:
        out = self.xdotool("search", "--all", "--onlyvisible", "--pid", str(app.pid), check=False)
        return out.split() if out else []

    def window_manager_view(self, window: str) -> dict:
        """What the window manager shows of a window: its ICCCM state ("Normal", "Iconic",
        "Withdrawn"), its _NET_WM_STATE atoms and its frame's rectangle on the screen (the
        client's place grown by the frame extents the manager published)."""
        props = subprocess.run(["xprop", "-id", window, "WM_STATE", "_NET_WM_STATE", "_NET_FRAME_EXTENTS"],
                               env=self.env, capture_output=True, text=True, timeout=30).stdout
        state, atoms, extents = "Withdrawn", set(), (0, 0, 0, 0)
        for line in props.splitlines():
            line = line.strip()
            if line.startswith("window state:"):
                state = line.split(":", 1)[1].strip()
            elif line.startswith("_NET_WM_STATE(ATOM) ="):
                atoms = {a.strip() for a in line.split("=", 1)[1].split(",") if a.strip()}
            elif line.startswith("_NET_FRAME_EXTENTS(CARDINAL) ="):
                extents = tuple(int(v) for v in line.split("=", 1)[1].split(","))
        info = subprocess.run(["xwininfo", "-id", window], env=self.env, capture_output=True, text=True,
                              timeout=30).stdout
        fields = {}
        for line in info.splitlines():
            if ":" in line:
                key, _, value = line.strip().partition(":")
                fields[key] = value.strip()
        left, right, top, bottom = extents
        x, y = int(fields.get("Absolute upper-left X", 0)), int(fields.get("Absolute upper-left Y", 0))
        w, h = int(fields.get("Width", 0)), int(fields.get("Height", 0))
        return {"state": state, "atoms": atoms, "mapped": fields.get("Map State") == "IsViewable",
                "frame": (x - left, y - top, w + left + right, h + top + bottom)}

    def close_by_title_bar(self, window: str) -> None:
        """Clicks the close button at the right end of the window manager's title bar, as a
        person closes a window (the theme's buttons sit 11 pixels in from the frame's edge)."""
        view = self.window_manager_view(window)
        x, y, w, _ = view["frame"]
        top = self._title_bar_height(window)
        self.click_at(x + w - 11, y + max(top // 2, 1) - 1)

    def _title_bar_height(self, window: str) -> int:
        props = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], env=self.env, capture_output=True,
                               text=True, timeout=30).stdout
        if "=" not in props:
            return 0
        return int(props.split("=", 1)[1].split(",")[2])

    def key(self, *keys: str) -> None:
        self.xdotool("key", "--clearmodifiers", *keys)

    def type_text(self, text: str) -> None:
        self.xdotool("type", "--delay", "20", "--", text)

    def click_at(self, x: int, y: int, button: int = 1) -> None:
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", str(button))

    # --- the accessibility tree -------------------------------------------------------

    def application(self, app: App):
        """The program's node in the accessibility tree."""
        desktop = self._atspi.Registry.getDesktop(0)
        for node in desktop:
            if node is not None and node.get_process_id() == app.pid:
                return node
        return None

    def _walk(self, app: App, within, look) -> Iterable:
        """The nodes under `within` (or the program's), parents before children, as `look`
        tells of each (and of whether it is the walk's root): whether to give it, and whether
        to read its children."""
        root = within if within is not None else self.application(app)
        if root is None:
            return
        stack = [root]
        while stack:
            node = stack.pop()
            try:
                give, descend = look(node, node is root)
            except Exception:
                continue
            if give:
                yield node
            try:
                count = node.childCount if descend else 0
            except Exception:
                continue
            for i in range(count - 1, -1, -1):
                try:
                    child = node.getChildAtIndex(i)
                except Exception:
                    continue
                if child is not None:
                    stack.append(child)

    def nodes(self, app: App, within=None) -> Iterable:
        """The program's nodes, or those under `within`, parents before children."""
        return self._walk(app, within, lambda node, is_root: (True, True))

    def shown(self, app: App, within=None) -> Iterable:
        """The program's showing nodes, or those under `within`, parents before children. What
        a hidden node holds is hidden too, so its part of the tree is not read: the other tabs
        of a page are most of its nodes, and each look at a node is a round trip to the
        program (and its state is one look, where a node's name and role are two)."""
        def look(node, is_root):
            # The program's own node is neither showing nor hidden; its windows are its children.
            if is_root and within is None:
                return False, True
            states = node.getState()
            if not states.contains(self._atspi.STATE_VISIBLE):
                return False, False
            return states.contains(self._atspi.STATE_SHOWING), True
        return self._walk(app, within, look)

    def activate(self, app: App, window: str) -> None:
        """Brings a window to the front with the keyboard focus, as a click on it would, and
        waits until the program itself knows its window is active: keys pressed before then
        may go to whatever had the focus."""
        self.xdotool("windowactivate", "--sync", window)
        title = self.xdotool("getwindowname", window)

        def active() -> bool:
            nonlocal title
            # Read again each time: a window may retitle itself while it comes up.
            title = self.xdotool("getwindowname", window, check=False) or title
            root = self.application(app)
            for i in range(root.childCount if root is not None else 0):
                node = root.getChildAtIndex(i)
                if node is not None and node.name == title:
                    return node.getState().contains(self._atspi.STATE_ACTIVE)
            return False

        wait_for(f"the window {title!r} active in the program", active)
        # The window manager's own keys (its close key) act on the window it holds focused,
        # which on a loaded machine may come later than the program's view of it.
        wait_for(f"the window {title!r} focused by the window manager",
                 lambda: self.xdotool("getactivewindow", check=False) == window)

    def find(self, app: App, name: str | None = None, role: str | None = None, description: str | None = None,
             showing: bool = True, within=None):
        """The first node of the program with this name, role and description, or None. A
        person reads a control's text, or for an icon button its tooltip: a node without a name
        answers to its description."""
        for node in self.shown(app, within) if showing else self.nodes(app, within):
            try:
                if name is not None and node.name != name and (node.name or node.description != name):
                    continue
                if description is not None and node.description != description:
                    continue
                if role is not None and node.getRoleName() != role:
                    continue
                return node
            except Exception:
                continue
        return None

    def shown_by_name(self, app: App, role: str, within=None) -> dict:
        """The showing nodes of a role by their names, from one walk of the tree: each look at a
        node is a round trip to the program, so many controls of one view are read at once."""
        found = {}
        for node in self.shown(app, within):
            try:
                if node.getRoleName() == role and node.name and node.name not in found:
                    found[node.name] = node
            except Exception:
                continue
        return found

    def wait_node(self, app: App, what: str, timeout: float = DEFAULT_TIMEOUT, **query):
        return wait_for(what, lambda: self.find(app, **query), timeout)

    def text_of(self, node) -> str:
        text = node.queryText()
        return text.getText(0, -1)

    def centre(self, node) -> tuple[int, int]:
        box = node.queryComponent().getExtents(self._atspi.DESKTOP_COORDS)
        return box.x + box.width // 2, box.y + box.height // 2

    def extents(self, node) -> tuple[int, int, int, int]:
        box = node.queryComponent().getExtents(self._atspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    def click(self, node) -> None:
        """Clicks the middle of a control with the pointer, as a person does. A person types
        into a field once its caret shows: on a loaded machine the focus comes later than the
        click, and keys before it go elsewhere."""
        x, y = self.centre(node)
        self.click_at(x, y)
        try:
            typed_into = node.getRoleName() in ("text", "password text")
        except Exception:
            typed_into = False
        if typed_into:
            wait_for("the field focused after the click", lambda: node.getState().contains(self._atspi.STATE_FOCUSED))

    def siblings_after(self, node) -> list:
        parent = node.parent
        index = node.getIndexInParent()
        return [parent.getChildAtIndex(i) for i in range(index + 1, parent.childCount)]


def run(scenarios: dict[str, Callable[[Desktop], None]]) -> int:
    """Runs the scenario named on the command line: <program> <artifacts folder> <scenario>."""
    program, artifacts, name = os.path.abspath(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    if name not in scenarios:
        print(f"no scenario {name!r}; there are: {', '.join(scenarios)}", file=sys.stderr)
        return 2
    if not os.access(program, os.X_OK):
        print(f"the window host {program} is not built", file=sys.stderr)
        return 2
    with Desktop(name, program, artifacts / name) as desktop:
        scenarios[name](desktop)
    print(f"{name}: passed")
    return 0
