#!/usr/bin/python3
"""The update as a person meets it on an installed copy: the home page offers the newer
version, "Update" downloads it from a loopback server and hands the whole package over, a
release whose package the server lacks ends in an error that names the cause, and closing the
download, by its "Cancel" or by closing the window, ends it."""

import hashlib
import http.server
import select
import socket
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Desktop, run, wait_for  # noqa: E402
from install_test import install_window, installed_markers  # noqa: E402

VERSION = "9.9.9"
# Not a round size, and large enough that the download is polled more than once.
PACKAGE = bytes((i * 7 + 3) % 251 for i in range(3 * 1024 * 1024 + 4321))


class ReleaseServer:
    """A loopback web server with one release's package, and nothing else."""

    def __init__(self, app_name: str):
        package_path = f"/releases/download/{VERSION}/{app_name}-{VERSION}.dmg"
        # The package's last bytes wait until the scenario has seen the download under way.
        self.release_tail = threading.Event()
        release_tail = self.release_tail
        # The program hung up while the package's last bytes were still held back.
        self.hung_up = threading.Event()
        hung_up = self.hung_up

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, body: bool):
                if self.path != package_path:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(PACKAGE)))
                self.end_headers()
                if body:
                    self.wfile.write(PACKAGE[:-4321])
                    self.wfile.flush()
                    if self.held_until_released_or_hung_up():
                        self.wfile.write(PACKAGE[-4321:])

            def held_until_released_or_hung_up(self) -> bool:
                """True once the tail may go; False when the program closed the connection first."""
                for _ in range(2400):
                    if release_tail.wait(0.05):
                        return True
                    readable, _, _ = select.select([self.connection], [], [], 0)
                    if readable and self.connection.recv(1, socket.MSG_PEEK) == b"":
                        hung_up.set()
                        return False
                return False

            def do_HEAD(self):  # noqa: N802
                self.answer(False)

            def do_GET(self):  # noqa: N802
                self.answer(True)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def release_page(self, version: str) -> str:
        return f"{self.base}/releases/tag/{version}"

    def close(self):
        self.release_tail.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def installed(d: Desktop) -> None:
    app = install_window(d)
    d.click(d.wait_node(app, "\"Accept and Install\"", name="Accept and Install", role="push button"))
    app.wait_exit("the installer to end once it installed")
    assert installed_markers(d), "the application was installed"


def start_offered(d: Desktop, release_page: str):
    tmp = d.dir / "tmp"
    tmp.mkdir(exist_ok=True)
    app = d.launch(env={"AMBERLYN_UPDATE_RELEASE_PAGE": release_page, "TMPDIR": str(tmp)})
    d.wait_node(app, "the home page's \"Your Desktop\"", name="Your Desktop", role="label")
    wait_for("the main window mapped on the screen", lambda: d.visible_windows(app))
    return app


def stderr_line(app, prefix: str) -> str | None:
    for line in app.stderr_path.read_text(errors="replace").splitlines():
        if line.startswith(prefix):
            return line[len(prefix):]
    return None


def update_downloads_the_package_and_hands_it_over(d: Desktop):
    server = ReleaseServer("Amberlyn")
    try:
        installed(d)
        app = start_offered(d, server.release_page(VERSION))
        d.click(d.wait_node(app, "the update card's \"Update\"", name="Update"))
        d.wait_node(app, "the download's title", name="Downloading Amberlyn", role="label")
        d.wait_node(app, "the download's \"Cancel\"", name="Cancel", role="push button")
        assert stderr_line(app, "update package ready: ") is None, "the package is handed over only once it is whole"
        server.release_tail.set()
        # The countdown before installing runs out and the core is given the package.
        ready = wait_for("the core to take the downloaded package", lambda: stderr_line(app, "update package ready: "))
        package = Path(ready)
        assert package.is_relative_to(d.dir / "tmp"), f"the package was kept in the temporary folder: {package}"
        assert package.name == f"Amberlyn-{VERSION}.dmg"
        assert hashlib.sha256(package.read_bytes()).hexdigest() == hashlib.sha256(PACKAGE).hexdigest(), \
            "the package arrived whole"
        assert app.running()
    finally:
        server.close()


def downloading(d: Desktop, server: ReleaseServer):
    """An installed copy offered the server's release, its download under way: the program."""
    installed(d)
    app = start_offered(d, server.release_page(VERSION))
    d.click(d.wait_node(app, "the update card's \"Update\"", name="Update"))
    d.wait_node(app, "the download's title", name="Downloading Amberlyn", role="label")
    return app


def packages_in(d: Desktop) -> list[Path]:
    return list((d.dir / "tmp").glob("*/*.dmg"))


def update_cancel_ends_the_download(d: Desktop):
    server = ReleaseServer("Amberlyn")
    try:
        app = downloading(d, server)
        wait_for("the download's first part in the temporary folder", lambda: packages_in(d))
        d.click(d.wait_node(app, "the download's \"Cancel\"", name="Cancel", role="push button"))
        wait_for("the program to hang up on the server", server.hung_up.is_set)
        wait_for("the download dialog closed", lambda: d.find(app, name="Downloading Amberlyn", role="label") is None)
        wait_for("the part of a package and its folder removed", lambda: not any((d.dir / "tmp").iterdir()))
        assert stderr_line(app, "update package ready: ") is None, "a cancelled download is not handed over"
        assert app.running(), "Cancel ends the download, not the program"

        # Nothing of the cancelled download stands in the way of the next one.
        server.release_tail.set()
        d.click(d.wait_node(app, "the update card's \"Update\" after the cancel", name="Update"))
        ready = wait_for("the core to take the package of the second download",
                         lambda: stderr_line(app, "update package ready: "))
        assert hashlib.sha256(Path(ready).read_bytes()).hexdigest() == hashlib.sha256(PACKAGE).hexdigest(), \
            "the second download arrived whole"
    finally:
        server.close()


def update_window_close_ends_it(d: Desktop):
    server = ReleaseServer("Amberlyn")
    try:
        app = downloading(d, server)
        d.close_by_title_bar(d.visible_windows(app)[0])
        app.wait_exit("the program to end when its window is closed during the download")
        wait_for("the ended program's connection closed", server.hung_up.is_set)
        assert stderr_line(app, "update package ready: ") is None, "nothing was handed over"
    finally:
        server.close()


def a_missing_package_ends_in_an_error_that_names_it(d: Desktop):
    server = ReleaseServer("Amberlyn")
    try:
        installed(d)
        app = start_offered(d, server.release_page("9.9.8"))
        d.click(d.wait_node(app, "the update card's \"Update\"", name="Update"))
        expected = f"The server answered HTTP 404 for {server.base}/releases/download/9.9.8/Amberlyn-9.9.8.dmg"
        d.wait_node(app, "the error naming the missing package", name=expected, role="label")
        d.click(d.wait_node(app, "the error's \"Close\"", name="Close", role="push button"))
        wait_for("the error box closed", lambda: d.find(app, name=expected, role="label") is None)
        d.wait_node(app, "the update card still on the home page", name="Update")
        assert stderr_line(app, "update package ready: ") is None, "nothing was handed over"
        assert app.running()
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(run({
        "update_downloads_the_package_and_hands_it_over": update_downloads_the_package_and_hands_it_over,
        "update_a_missing_package_ends_in_an_error_that_names_it": a_missing_package_ends_in_an_error_that_names_it,
        "update_cancel_ends_the_download": update_cancel_ends_the_download,
        "update_window_close_ends_it": update_window_close_ends_it,
    }))
