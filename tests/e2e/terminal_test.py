#!/usr/bin/python3
"""The terminal window as a person uses it: a real shell of the peer, its programs, the window's
size, the clipboard, tabs, and a window closed and opened again.

The terminal paints its cells itself and offers no text to the accessibility tree, so the screen
is read as a person would take it away: select all, copy, and the X clipboard read by another
program (xclip).
"""

import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Desktop, ScenarioFailure, run, wait_for  # noqa: E402

PEER_ID = "123456789"
TITLE = f"{PEER_ID} - Amberlyn"
SIZE_ANSWER = re.compile(r"^(\d+) (\d+)$")


def clipboard(d: Desktop) -> str:
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=d.env, capture_output=True, timeout=30)
    return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else ""


def the_view(d: Desktop, app):
    """The terminal of the selected tab."""
    return d.wait_node(app, "the terminal in the window", name="Terminal")


def screen_lines(d: Desktop, app) -> list[str]:
    """What the selected terminal shows, line by line, taken through its select-all and copy."""
    d.key("ctrl+shift+a")
    d.key("ctrl+shift+c")
    return [line.rstrip() for line in clipboard(d).split("\n")]


def wait_screen(d: Desktop, app, what: str, holds, timeout: float = 60) -> list[str]:
    """Copies the screen until `holds(lines)`: one copy shows one moment of the screen, so what
    it lacks was absent while what it holds was there."""
    seen: list[list[str]] = [[]]

    def probe():
        seen[0] = screen_lines(d, app)
        return seen[0] if holds(seen[0]) else None

    try:
        return wait_for(what, probe, timeout, every=0.3)
    except ScenarioFailure as error:
        raise ScenarioFailure(f"{error}; the last copy of the screen: {seen[0]!r}") from None


def is_prompt(line: str) -> bool:
    return line == "$" or line.startswith("$ ")


def commands_shown(lines: list[str]) -> list[str]:
    return [line for line in lines if is_prompt(line) and line != "$"]


def open_terminal(d: Desktop):
    """`Amberlyn --terminal ID`: its window on the screen, the keyboard in its terminal, and the
    shell's first prompt."""
    app = d.launch("--terminal", PEER_ID)
    window = wait_for("the terminal window on the screen",
                      lambda: next((w for w in d.visible_windows(app)
                                    if d.xdotool("getwindowname", w, check=False) == TITLE), None))
    d.activate(app, window)
    focus(d, app)
    wait_screen(d, app, "the shell's prompt", lambda lines: any(is_prompt(line) for line in lines))
    return app, window


def focus(d: Desktop, app) -> None:
    view = the_view(d, app)
    d.click(view)
    wait_for("the keyboard focus in the terminal", lambda: view.getState().contains(d._atspi.STATE_FOCUSED))


def run_command(d: Desktop, command: str) -> None:
    d.type_text(command)
    d.key("Return")


def terminal_command_output_shows(d: Desktop):
    app, _ = open_terminal(d)
    run_command(d, "echo $((6*7))")
    lines = wait_screen(d, app, "the command's answer 42", lambda lines: "42" in lines)
    assert "$ echo $((6*7))" in lines, f"the typed command shows as typed: {lines!r}"


def terminal_full_screen_program_draws_and_leaves(d: Desktop):
    app, _ = open_terminal(d)
    run_command(d, "printf 'alpha\\nbeta\\n' > notes.txt")
    run_command(d, "vi notes.txt")
    # The editor has the whole screen: the file's lines on top, its empty-line marks below, and
    # nothing of the shell's lines.
    lines = wait_screen(d, app, "the editor drawn over the whole screen",
                        lambda lines: lines[:2] == ["alpha", "beta"] and lines.count("~") >= 5
                        and not commands_shown(lines))
    assert any("notes.txt" in line for line in lines[2:]), f"the editor's status line names the file: {lines!r}"
    run_command(d, ":q")
    # Back on the shell's screen as it was, the editor gone from it.
    lines = wait_screen(d, app, "the shell's screen back after the editor",
                        lambda lines: "$ vi notes.txt" in lines)
    assert "alpha" not in lines and "~" not in lines, f"nothing of the editor is left: {lines!r}"
    run_command(d, "echo back-$((40+2))")
    wait_screen(d, app, "the shell answering after the editor", lambda lines: "back-42" in lines)


def size_answers(lines: list[str]) -> list[tuple[int, int]]:
    return [(int(m[1]), int(m[2])) for m in (SIZE_ANSWER.match(line) for line in lines) if m]


def terminal_resized_window_gives_the_new_size(d: Desktop):
    app, window = open_terminal(d)
    run_command(d, "stty size")
    rows, cols = size_answers(wait_screen(d, app, "the first size", lambda lines: len(size_answers(lines)) == 1))[0]
    _, _, width, height = d.extents(the_view(d, app))
    assert rows > 5 and cols > 20, f"a terminal of {rows} rows and {cols} columns fills its window"
    d.xdotool("windowsize", window, "820", "560")
    wait_for("the terminal smaller on the screen",
             lambda: d.extents(the_view(d, app))[2] < width - 200 and d.extents(the_view(d, app))[3] < height - 100)
    _, _, new_width, new_height = d.extents(the_view(d, app))
    focus(d, app)
    run_command(d, "stty size")
    answers = size_answers(wait_screen(d, app, "the second size", lambda lines: len(size_answers(lines)) == 2))
    new_rows, new_cols = answers[1]
    # The cells keep their size: the grid shrinks with the view, as far as whole cells go.
    for old, new, old_px, new_px, what in ((rows, new_rows, height, new_height, "rows"),
                                           (cols, new_cols, width, new_width, "columns")):
        low, high = new_px * old // old_px - 1, new_px * (old + 1) // old_px + 1
        assert low <= new <= high, (f"{new} {what} for a view of {new_px} px, where {old} {what} filled "
                                    f"{old_px} px (expected {low} to {high})")


def terminal_copy_and_paste(d: Desktop):
    app, _ = open_terminal(d)
    run_command(d, "echo copied-$((5*5))")
    wait_screen(d, app, "the command's answer", lambda lines: "copied-25" in lines)
    # Copied: another program reads the terminal's text from the clipboard.
    text = clipboard(d)
    assert "$ echo copied-$((5*5))\ncopied-25\n" in text, f"the clipboard holds the terminal's lines: {text!r}"
    # Pasted: text that another program put on the clipboard goes to the shell as typed.
    owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], env=d.env, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        owner.stdin.write(b"echo pasted-$((6*7))")
        owner.stdin.close()
        wait_for("the other program owning the clipboard", lambda: clipboard(d) == "echo pasted-$((6*7))")
        d.key("ctrl+shift+v")
        d.key("Return")
    finally:
        owner.kill()
        owner.wait(10)
    lines = wait_screen(d, app, "the pasted command's answer", lambda lines: "pasted-42" in lines)
    assert "$ echo pasted-$((6*7))" in lines, f"the pasted text shows as typed: {lines!r}"


def tab_label(d: Desktop, app, number: int):
    return d.wait_node(app, f"the tab {PEER_ID} #{number}", name=f"{PEER_ID} #{number}", role="label")


def terminal_second_tab_has_its_own_shell(d: Desktop):
    app, _ = open_terminal(d)
    run_command(d, "echo $((6*7))")
    wait_screen(d, app, "the first tab's answer", lambda lines: "42" in lines)
    d.click(d.wait_node(app, "the New tab button", name="New tab"))
    tab_label(d, app, 2)
    focus(d, app)
    # A shell of its own: its first prompt, and nothing of the first tab's.
    wait_screen(d, app, "the second tab's own prompt",
                lambda lines: any(is_prompt(line) for line in lines) and "42" not in lines)
    run_command(d, "echo $((7*8))")
    lines = wait_screen(d, app, "the second tab's answer", lambda lines: "56" in lines)
    assert "42" not in lines, f"the second tab shows only its own shell: {lines!r}"
    d.click(tab_label(d, app, 1))
    focus(d, app)
    lines = wait_screen(d, app, "the first tab's screen back", lambda lines: "42" in lines)
    assert "56" not in lines, f"the first tab shows only its own shell: {lines!r}"
    assert tab_label(d, app, 2), "the second tab stays"


def terminal_closed_and_opened_again(d: Desktop):
    app, window = open_terminal(d)
    run_command(d, "echo $((6*7))")
    wait_screen(d, app, "the answer before closing", lambda lines: "42" in lines)
    d.close_by_title_bar(window)  # the window manager's close button
    app.wait_exit("the process to end with its only window")
    again, _ = open_terminal(d)
    # A new shell: its prompt and nothing of the closed one's lines.
    wait_screen(d, app=again, what="a fresh shell in the new window",
                holds=lambda lines: any(is_prompt(line) for line in lines) and "42" not in lines)
    run_command(d, "echo $((8*8))")
    wait_screen(d, again, "the new shell's answer", lambda lines: "64" in lines)


if __name__ == "__main__":
    sys.exit(run({
        "terminal_command_output_shows": terminal_command_output_shows,
        "terminal_full_screen_program_draws_and_leaves": terminal_full_screen_program_draws_and_leaves,
        "terminal_resized_window_gives_the_new_size": terminal_resized_window_gives_the_new_size,
        "terminal_copy_and_paste": terminal_copy_and_paste,
        "terminal_second_tab_has_its_own_shell": terminal_second_tab_has_its_own_shell,
        "terminal_closed_and_opened_again": terminal_closed_and_opened_again,
    }))
