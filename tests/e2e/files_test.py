#!/usr/bin/python3
"""Exchanging files with a peer in the file-transfer window, as a person does it.

The peer's side is its sandbox folder in the program's settings folder; this machine's side is
the HOME. Every copied file is compared with its source by its SHA-256, and the HOME and the
sandbox are listed before and after: nothing but the chosen targets may change.
"""

import hashlib
import os
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import App, Desktop, ScenarioFailure, run, wait_for  # noqa: E402

PEER = "246813579"
TITLE = f"{PEER} - File Transfer - Amberlyn"
# The simulated link pauses this long after each MiB: a 200 MB job runs for seconds, long
# enough for a person to watch it and cancel it.
SLOW_LINK = {"AMBERLYN_FILE_CHUNK_PAUSE_MS": "40"}
BIG = 200 * 1024 * 1024


# --- files on disk ------------------------------------------------------------------------

def sha256(path: Path) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def listing(root: Path, leave_out: Path | None = None) -> dict[str, tuple]:
    """Every folder and file below `root` (but `leave_out`), files with their size and hash."""
    out = {}
    for folder, dirs, files in os.walk(root):
        here = Path(folder)
        if leave_out is not None:
            dirs[:] = [n for n in dirs if here / n != leave_out]
        for n in dirs:
            out[str((here / n).relative_to(root))] = ("dir",)
        for n in files:
            p = here / n
            out[str(p.relative_to(root))] = ("file", p.stat().st_size, sha256(p))
    return out


def sandbox(d: Desktop) -> Path:
    return d.home / "Library" / "Preferences" / "com.tallowmere.Amberlyn" / "file_sandbox" / PEER


def settings_folder(d: Desktop) -> Path:
    """The program's own settings and logs, which it writes as it runs; the sandbox inside is
    listed on its own."""
    return d.home / "Library"


def write_random(path: Path, size: int) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 20)
            f.write(os.urandom(n))
            left -= n


def assert_changes(before: dict, after: dict, expected: dict, where: str) -> None:
    """`after` is `before` with the `expected` entries added, changed (a value) or gone (None)."""
    want = dict(before)
    for key, value in expected.items():
        if value is None:
            want.pop(key, None)
        else:
            want[key] = value
    if after != want:
        extra = sorted(set(after) - set(want))
        missing = sorted(set(want) - set(after))
        differ = sorted(k for k in set(after) & set(want) if after[k] != want[k])
        raise ScenarioFailure(f"{where}: unexpected changes: new {extra}, missing {missing}, changed {differ}")


# --- the window ---------------------------------------------------------------------------

class FilesWindow:
    """The file-transfer window of PEER: its frame, its two panes and their lists."""

    def __init__(self, d: Desktop, app: App):
        self.d, self.app = d, app
        self.frame = d.wait_node(app, f"the window {TITLE!r}", name=TITLE)
        # Connected: both lists are there and the peer's shows its sandbox.
        self.local_list, self.remote_list = wait_for("the two file lists", self._lists)
        self.local_pane, self.remote_pane = self.local_list.parent, self.remote_list.parent
        # Each pane's path bar ends in its folder once its listing came: the HOME here, the
        # sandbox on the peer. A job sent before the peer's folder is known has nowhere to go.
        d.wait_node(app, "the local path bar at the HOME", name="home", role="push button", within=self.local_pane)
        d.wait_node(app, "the peer's path bar at its sandbox", name=PEER, role="push button", within=self.remote_pane)

    def _lists(self):
        lists = [n for n in self.d.shown(self.app, self.frame)
                 if n.getRoleName() == "list"]
        if len(lists) != 2:
            return None
        lists.sort(key=lambda n: self.d.extents(n)[0])
        return lists

    def window_id(self) -> str:
        return wait_for("the window on the screen",
                        lambda: next((w for w in self.d.visible_windows(self.app)
                                      if self.d.xdotool("getwindowname", w, check=False) == TITLE), None))

    def names(self, lst) -> list[str]:
        out = []
        for i in range(lst.childCount):
            child = lst.getChildAtIndex(i)
            if child is not None:
                out.append(child.name)
        return out

    def row(self, lst, name: str):
        return self.d.wait_node(self.app, f"the row {name!r}", name=name, role="list item", within=lst)

    def wait_rows(self, lst, what: str, probe) -> list[str]:
        return wait_for(what, lambda: probe(self.names(lst)) and self.names(lst))

    def select(self, lst, name: str) -> None:
        row = self.row(lst, name)
        self.d.click(row)
        wait_for(f"the row {name!r} selected", lambda: row.getState().contains(self.d._atspi.STATE_SELECTED))

    def double_click(self, lst, name: str) -> None:
        x, y = self.d.centre(self.row(lst, name))
        self.d.xdotool("mousemove", "--sync", str(x), str(y))
        self.d.xdotool("click", "--repeat", "2", "--delay", "120", "1")

    def tool(self, pane, tip: str):
        return self.d.wait_node(self.app, f"the pane's {tip!r} button", name=tip, role="push button", within=pane)

    def send(self) -> None:
        self.d.click(self.button_where(self.local_pane, lambda n: n.startswith("Send")))

    def receive(self) -> None:
        self.d.click(self.button_where(self.remote_pane, lambda n: n.endswith("Receive")))

    def button_where(self, within, test):
        def probe():
            for n in self.d.shown(self.app, within):
                if n.getRoleName() == "push button" and n.name and test(n.name):
                    if n.getState().contains(self.d._atspi.STATE_ENABLED):
                        return n
            return None
        return wait_for("the button, enabled", probe)

    def dialog_button(self, name: str):
        return self.d.wait_node(self.app, f"the dialog's {name!r} button", name=name, role="push button",
                                within=self.frame)

    def progress_values(self) -> list[int]:
        """The percentages the job list shows now."""
        values = []
        for n in self.d.shown(self.app, self.frame):
            try:
                m = re.match(r"^(\d+)%", n.name or "")
            except Exception:
                continue
            if m:
                values.append(int(m.group(1)))
        return values

    def no_transfers(self):
        return self.d.find(self.app, name="No transfers in progress", within=self.frame)


def open_files(d: Desktop, env=None) -> tuple[App, FilesWindow]:
    app = d.launch("--file-transfer", PEER, env=env)
    return app, FilesWindow(d, app)


def home_and_sandbox(d: Desktop) -> tuple[dict, dict]:
    return listing(d.home, leave_out=settings_folder(d)), listing(sandbox(d))


# --- scenarios ----------------------------------------------------------------------------

def send_and_receive_a_file_and_a_folder(d: Desktop):
    write_random(d.home / "report.bin", 300_000)
    write_random(d.home / "photos" / "a.jpg", 70_000)
    write_random(d.home / "photos" / "deep" / "b.jpg", 90_000)
    (d.home / "photos" / "empty").mkdir()
    box = sandbox(d)
    write_random(box / "notes.txt", 12_345)
    write_random(box / "music" / "one.ogg", 200_000)
    write_random(box / "music" / "more" / "two.ogg", 1)
    app, w = open_files(d)
    w.wait_rows(w.local_list, "the HOME's files in the local list", lambda r: {"report.bin", "photos"} <= set(r))
    w.wait_rows(w.remote_list, "the sandbox's files in the peer's list", lambda r: {"notes.txt", "music"} <= set(r))
    home_before, box_before = home_and_sandbox(d)

    for name in ("report.bin", "photos"):
        w.select(w.local_list, name)
        w.send()
        w.wait_rows(w.remote_list, f"{name!r} in the peer's list", lambda r, n=name: n in r)
    for name in ("notes.txt", "music"):
        w.select(w.remote_list, name)
        w.receive()
        w.wait_rows(w.local_list, f"{name!r} in the local list", lambda r, n=name: n in r)

    def all_copied():
        return all((p).exists() for p in (box / "photos" / "deep" / "b.jpg", box / "photos" / "empty",
                                           d.home / "music" / "more" / "two.ogg", box / "report.bin",
                                           d.home / "notes.txt"))
    wait_for("every file copied", all_copied)
    wait_for("both jobs lists settled", lambda: len(w.progress_values()) == 0 and not list(box.glob("**/.*part*")))
    home_after, box_after = home_and_sandbox(d)
    copied_up = {k: v for k, v in home_before.items() if k == "report.bin" or k.startswith("photos")}
    copied_down = {k: v for k, v in box_before.items() if k == "notes.txt" or k.startswith("music")}
    assert_changes(box_before, box_after, copied_up, "the sandbox")
    assert_changes(home_before, home_after, copied_down, "the HOME")


def big_file_shows_progress_and_arrives(d: Desktop):
    write_random(d.home / "big.bin", BIG)
    source = sha256(d.home / "big.bin")
    app, w = open_files(d, env=SLOW_LINK)
    w.wait_rows(w.local_list, "big.bin in the local list", lambda r: "big.bin" in r)
    home_before, box_before = home_and_sandbox(d)
    w.select(w.local_list, "big.bin")
    w.send()
    seen: set[int] = set()

    def progress_past_half():
        seen.update(w.progress_values())
        return any(50 <= v < 100 for v in seen)
    wait_for("the job's progress past half-way", progress_past_half, timeout=120)
    box = sandbox(d)
    wait_for("big.bin whole in the sandbox", lambda: (box / "big.bin").exists(), timeout=120)
    wait_for("the job's progress bar gone once it finished", lambda: not w.progress_values())
    if len([v for v in seen if 0 < v < 100]) < 2:
        raise ScenarioFailure(f"the progress shown moved through too few steps: {sorted(seen)}")
    if sha256(box / "big.bin") != source:
        raise ScenarioFailure("big.bin in the sandbox differs from its source")
    home_after, box_after = home_and_sandbox(d)
    assert_changes(box_before, box_after, {"big.bin": home_before["big.bin"]}, "the sandbox")
    assert_changes(home_before, home_after, {}, "the HOME")


def cancelled_job_resumes_in_a_new_window(d: Desktop):
    write_random(d.home / "big.bin", BIG)
    source = sha256(d.home / "big.bin")
    # The home window keeps the program running while the file-transfer window is closed; each
    # `--file-transfer` start hands its window over to it.
    main = d.launch(env=SLOW_LINK)
    d.wait_node(main, "the home window", name="Enter Remote ID", role="text")
    opener = d.launch("--file-transfer", PEER)
    w = FilesWindow(d, main)
    assert opener.wait_exit("the second start to hand over and end") == 0
    w.wait_rows(w.local_list, "big.bin in the local list", lambda r: "big.bin" in r)
    home_before, box_before = home_and_sandbox(d)
    w.select(w.local_list, "big.bin")
    w.send()
    wait_for("the job's progress past a quarter", lambda: any(v >= 25 for v in w.progress_values()), timeout=120)
    # The job row's own Delete button: the panes' Delete buttons are icons with only a tooltip.
    d.click(w.button_where(w.frame, lambda n: n == "Delete"))
    wait_for("the job gone from the list", w.no_transfers)
    box = sandbox(d)

    # Closed as a person closes a window: the close button of its title bar.
    window = w.window_id()
    d.close_by_title_bar(window)
    wait_for("the file-transfer window gone from the screen", lambda: window not in d.visible_windows(main))
    parts = list(box.glob(".big.bin.part-*"))
    if len(parts) != 1 or (box / "big.bin").exists():
        raise ScenarioFailure(f"after the cancel the sandbox holds {sorted(p.name for p in box.iterdir())}")
    kept = parts[0].stat().st_size
    if not 0 < kept < BIG:
        raise ScenarioFailure(f"the part kept after the cancel holds {kept} bytes")
    with open(d.home / "big.bin", "rb") as f, open(parts[0], "rb") as g:
        if hashlib.sha256(f.read(kept)).digest() != hashlib.sha256(g.read()).digest():
            raise ScenarioFailure("the part kept differs from the start of its source")

    opener = d.launch("--file-transfer", PEER)
    w = FilesWindow(d, main)
    assert opener.wait_exit("the second start to hand over and end") == 0
    resume = d.wait_node(main, "the offered job's Resume button", name="Resume", role="push button", within=w.frame)
    d.click(resume)
    seen: set[int] = set()

    def arrived():
        seen.update(w.progress_values())
        return (box / "big.bin").exists()
    wait_for("big.bin whole in the sandbox", arrived, timeout=120)
    floor = kept * 100 // BIG
    if not seen or min(seen) < floor:
        raise ScenarioFailure(f"the resumed job showed {sorted(seen)}%, below the {floor}% kept before")
    if sha256(box / "big.bin") != source:
        raise ScenarioFailure("big.bin in the sandbox differs from its source")
    wait_for("the part gone", lambda: not list(box.glob(".big.bin.part-*")))
    print(f"cancelled with {kept} bytes kept; the resumed job showed {min(seen)}% to {max(seen)}%")
    home_after, box_after = home_and_sandbox(d)
    assert_changes(box_before, box_after, {"big.bin": home_before["big.bin"]}, "the sandbox")
    assert_changes(home_before, home_after, {}, "the HOME")


def overwrite_question_when_the_target_exists(d: Desktop):
    write_random(d.home / "same.bin", 50_000)
    write_random(d.home / "keep.bin", 40_000)
    box = sandbox(d)
    write_random(box / "same.bin", 60_000)
    write_random(box / "keep.bin", 30_000)
    app, w = open_files(d)
    w.wait_rows(w.remote_list, "the sandbox's files in the peer's list", lambda r: {"same.bin", "keep.bin"} <= set(r))
    home_before, box_before = home_and_sandbox(d)
    question = "This file exists, skip or overwrite this file?"

    w.select(w.local_list, "keep.bin")
    w.send()
    d.wait_node(app, "the overwrite question", name=question, within=w.frame)
    d.click(w.dialog_button("Skip"))
    wait_for("the question gone", lambda: not d.find(app, name=question, within=w.frame))
    w.select(w.local_list, "same.bin")
    w.send()
    d.wait_node(app, "the overwrite question", name=question, within=w.frame)
    d.click(w.dialog_button("OK"))
    wait_for("same.bin overwritten", lambda: sha256(box / "same.bin") == home_before["same.bin"][2])
    wait_for("no part left", lambda: not list(box.glob(".*part*")))
    home_after, box_after = home_and_sandbox(d)
    # The skipped one stays as the peer had it.
    assert_changes(box_before, box_after, {"same.bin": home_before["same.bin"]}, "the sandbox")
    assert_changes(home_before, home_after, {}, "the HOME")


def new_folder_rename_and_delete(d: Desktop):
    box = sandbox(d)
    write_random(box / "old.txt", 5_000)
    write_random(box / "junk.txt", 6_000)
    app, w = open_files(d)
    w.wait_rows(w.remote_list, "the sandbox's files in the peer's list", lambda r: {"old.txt", "junk.txt"} <= set(r))
    home_before, box_before = home_and_sandbox(d)

    d.click(w.tool(w.remote_pane, "Create Folder"))
    d.wait_node(app, "the folder name question", name="Please enter the folder name", within=w.frame)
    wait_for("the folder name field focused",
             lambda: any(n.getRoleName() == "text" and n.getState().contains(d._atspi.STATE_FOCUSED)
                         for n in d.nodes(app, w.frame)))
    d.type_text("Reports 2026")
    d.click(w.dialog_button("Ok"))
    w.wait_rows(w.remote_list, "the new folder in the peer's list", lambda r: "Reports 2026" in r)
    if not (box / "Reports 2026").is_dir():
        raise ScenarioFailure("the new folder is not in the sandbox")

    # The row menu is a popup of its own, which the accessibility client is not told of: it is
    # seen as a new window on the screen, and chosen with the keys.
    before = set(d.visible_windows(app))
    x, y = d.centre(w.row(w.remote_list, "old.txt"))
    d.click_at(x, y, button=3)
    wait_for("the row menu on the screen", lambda: set(d.visible_windows(app)) - before)
    d.key("Down")
    d.key("Return")
    rename = wait_for("the rename field with the old name",
                      lambda: next((n for n in d.shown(app, w.frame) if n.getRoleName() == "text"
                                    and d.text_of(n) == "old.txt"), None))
    d.click(rename)
    d.key("ctrl+a")
    d.type_text("new.txt")
    wait_for("the new name typed", lambda: d.text_of(rename) == "new.txt")
    d.click(w.dialog_button("OK"))
    w.wait_rows(w.remote_list, "the renamed file in the peer's list",
                lambda r: "new.txt" in r and "old.txt" not in r)

    w.select(w.remote_list, "junk.txt")
    d.click(w.tool(w.remote_pane, "Delete"))
    d.wait_node(app, "the removal warning", name="This is irreversible!", within=w.frame)
    d.click(w.dialog_button("OK"))
    w.wait_rows(w.remote_list, "junk.txt gone from the peer's list", lambda r: "junk.txt" not in r and "new.txt" in r)

    home_after, box_after = home_and_sandbox(d)
    assert_changes(box_before, box_after, {"Reports 2026": ("dir",), "new.txt": box_before["old.txt"],
                                           "old.txt": None, "junk.txt": None}, "the sandbox")
    assert_changes(home_before, home_after, {}, "the HOME")


def double_click_opens_a_folder(d: Desktop):
    box = sandbox(d)
    write_random(box / "inner" / "inside.txt", 10)
    write_random(d.home / "mine" / "local-inside.txt", 10)
    app, w = open_files(d)
    w.wait_rows(w.remote_list, "the folder in the peer's list", lambda r: "inner" in r)
    w.wait_rows(w.local_list, "the folder in the local list", lambda r: "mine" in r)
    w.double_click(w.remote_list, "inner")
    w.wait_rows(w.remote_list, "the folder's contents in the peer's list", lambda r: r == ["inside.txt"])
    w.double_click(w.local_list, "mine")
    w.wait_rows(w.local_list, "the folder's contents in the local list", lambda r: r == ["local-inside.txt"])


def path_bar_reads_in_the_dark_theme(d: Desktop):
    """The path bar's crumbs had been drawn black on the dark theme's dark bar."""
    options = d.home / "Library" / "Preferences" / "com.tallowmere.Amberlyn" / "Amberlyn_local.toml"
    options.parent.mkdir(parents=True, exist_ok=True)
    options.write_text('[options]\ntheme = "dark"\n')
    app, w = open_files(d)
    for pane, name in ((w.local_pane, "home"), (w.remote_pane, PEER)):
        crumb = d.wait_node(app, f"the path bar's crumb {name!r}", name=name, role="push button", within=pane)

        def looks():
            x, y, width, height = d.extents(crumb)
            pixels = d.screen.region(x, y, width, height)
            shades = sorted(max(pixels[i:i + 3]) for i in range(0, len(pixels) - 3, 4))
            return shades and shades[len(shades) // 2], shades and shades[-1]

        # The bar is dark, and the crumb's text on it is light.
        try:
            wait_for(f"the crumb {name!r} light on a dark bar",
                     lambda: (lambda ground, text: ground < 90 and text > 160)(*looks()))
        except ScenarioFailure:
            ground, text = looks()
            raise ScenarioFailure(f"the crumb {name!r}: background {ground}, brightest {text} (of 255)")


if __name__ == "__main__":
    sys.exit(run({
        "files_send_and_receive_a_file_and_a_folder": send_and_receive_a_file_and_a_folder,
        "files_big_file_shows_progress_and_arrives": big_file_shows_progress_and_arrives,
        "files_cancelled_job_resumes_in_a_new_window": cancelled_job_resumes_in_a_new_window,
        "files_overwrite_question_when_the_target_exists": overwrite_question_when_the_target_exists,
        "files_new_folder_rename_and_delete": new_folder_rename_and_delete,
        "files_double_click_opens_a_folder": double_click_opens_a_folder,
        "files_path_bar_reads_in_the_dark_theme": path_bar_reads_in_the_dark_theme,
    }))
