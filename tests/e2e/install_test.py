#!/usr/bin/python3
"""The install window (`--install`): installing and closing end the window and its process."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Desktop, run, wait_for  # noqa: E402


def install_window(d: Desktop):
    app = d.launch("--install")
    d.wait_node(app, "the install page's \"Accept and Install\"", name="Accept and Install", role="push button")
    wait_for("the install window mapped on the screen", lambda: d.visible_windows(app))
    return app


def installed_markers(d: Desktop) -> list[Path]:
    return list((d.home / "Applications").glob("*/.installed"))


def accept_and_install_installs_and_ends(d: Desktop):
    app = install_window(d)
    d.click(d.wait_node(app, "\"Accept and Install\"", name="Accept and Install", role="push button"))
    app.wait_exit("the installer to end once it installed")
    assert installed_markers(d), "the application was installed into the default folder"


def cancel_ends_it(d: Desktop):
    app = install_window(d)
    d.click(d.wait_node(app, "\"Cancel\"", name="Cancel", role="push button"))
    app.wait_exit("the installer to end with its window")
    assert not installed_markers(d), "nothing was installed"


def the_window_managers_close_ends_it(d: Desktop):
    app = install_window(d)
    # The window manager's close button on the title bar.
    window = d.visible_windows(app)[0]
    d.close_by_title_bar(window)
    app.wait_exit("the installer to end when its window is closed")
    assert not installed_markers(d), "nothing was installed"


if __name__ == "__main__":
    sys.exit(run({
        "install_accept_installs_and_ends": accept_and_install_installs_and_ends,
        "install_cancel_ends_it": cancel_ends_it,
        "install_window_close_ends_it": the_window_managers_close_ends_it,
    }))
