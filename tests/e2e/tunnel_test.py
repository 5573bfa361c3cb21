#!/usr/bin/python3
"""Forwarding a local port to a server on the peer's side, and fetching through it."""

import hashlib
import os
import socket
import subprocess
import sys
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Desktop, ScenarioFailure, run, wait_for  # noqa: E402

PEER = "135792468"
TITLE = f"{PEER} - Port Forward - Amberlyn"


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch_through_a_forwarded_port(d: Desktop):
    served = d.dir / "served"
    served.mkdir()
    payload = os.urandom(3 * 1024 * 1024 + 17)
    (served / "payload.bin").write_bytes(payload)
    # The server the peer reaches: Python's own, on a loopback port it picks and prints.
    server = subprocess.Popen([sys.executable, "-u", "-c",
                               "import http.server, functools, sys\n"
                               "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                               "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
                               "print(s.server_address[1], flush=True)\n"
                               "s.serve_forever()\n", str(served)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    d.helpers.append(server)
    remote_port = int(wait_for("the HTTP server's port", server.stdout.readline))
    local_port = free_port()

    app = d.launch("--port-forward", PEER)
    frame = d.wait_node(app, f"the window {TITLE!r}", name=TITLE)
    fields = {}
    for name in ("Local Port", "Remote Host", "Remote Port"):
        fields[name] = d.wait_node(app, f"the {name!r} field", name=name, role="text", within=frame)
    for name, text in (("Local Port", str(local_port)), ("Remote Host", "127.0.0.1"), ("Remote Port", str(remote_port))):
        d.click(fields[name])
        wait_for(f"the {name!r} field focused", lambda f=fields[name]: f.getState().contains(d._atspi.STATE_FOCUSED))
        d.type_text(text)
        wait_for(f"{text!r} in the {name!r} field", lambda f=fields[name], t=text: d.text_of(f) == t)
    d.click(d.wait_node(app, "the Add button", name="Add", role="push button", within=frame))
    d.wait_node(app, "the rule's row", name=str(local_port), within=frame)
    d.wait_node(app, "the rule's remote host", name="127.0.0.1", within=frame)

    with urllib.request.urlopen(f"http://127.0.0.1:{local_port}/payload.bin", timeout=60) as answer:
        if answer.status != 200:
            raise ScenarioFailure(f"the fetch through the tunnel answered {answer.status}")
        body = answer.read()
    if hashlib.sha256(body).digest() != hashlib.sha256(payload).digest():
        raise ScenarioFailure(f"the fetch through the tunnel brought {len(body)} bytes unlike the {len(payload)} served")


if __name__ == "__main__":
    sys.exit(run({
        "tunnel_fetch_through_a_forwarded_port": fetch_through_a_forwarded_port,
    }))
