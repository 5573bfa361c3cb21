#!/usr/bin/env python3
"""Writes the order files of libApp.so and libcorvalis_core.so (cmake/StartupOrder.cmake).

Starts the release build's Amberlyn twice under callgrind: once with the start-up benchmark's
probe, which ends it once the home page is painted, and once for some seconds, which also takes
in what the core's first answers run (under callgrind they come later than at full speed, after
the first frame). Lists the sections of every function of each library that ran in either, so
that the linker lays them out side by side.

Usage: scripts/startup_order.py [build dir]   (default build/release, with bench_startup built)
"""
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LIBRARIES = {"libApp.so": ROOT / "ui" / "libApp.order",
             "libcorvalis_core.so": ROOT / "core" / "libcorvalis_core.order"}


def functions_run(profile):
    """The mangled names of the functions that ran, by the file name of their object."""
    objects, functions, run = {}, {}, {}
    current = ""
    # Names are compressed: "(id) name" the first time, "(id)" after that, for callees too.
    entry = re.compile(r"(c?ob|c?fn)=\((\d+)\)(?: (.*))?$")
    with open(profile, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            m = entry.match(line.rstrip("\n"))
            if not m:
                continue
            kind, key, name = m.groups()
            table = objects if kind.endswith("ob") else functions
            if name is not None:
                table[key] = name
            if kind == "ob":
                current = os.path.basename(objects[key])
            elif kind == "fn":
                run.setdefault(current, set()).add(functions[key])
    return run


def sections_of(name):
    name = re.sub(r"'\d+$", "", name)  # callgrind's mark of a recursive call
    if name.startswith("0x"):
        return []
    if name.startswith(("_GLOBAL__sub_I_", "_Z41__static_initialization_and_destruction")):
        return [".text.startup." + name]
    if name.endswith(".cold"):
        return [".text.unlikely." + name[: -len(".cold")]]
    # A complete-object constructor or destructor is often an alias of the base-object one,
    # whose section holds both.
    return sorted({".text." + name, ".text." + re.sub(r"([CD])1([EI])", r"\g<1>2\2", name)})


def function_of(section):
    """The function a section of sections_of() holds."""
    return re.sub(r"^\.text\.(startup\.|unlikely\.)?", "", section)


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release").resolve()
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen")
        # The first start writes the configuration, which later starts only read.
        subprocess.run(["timeout", "5", build / "host" / "Amberlyn"], env=env, capture_output=True)
        profiles = [Path(home) / "painted.out", Path(home) / "seconds.out"]
        callgrind = ["valgrind", "--tool=callgrind", "--demangle=no"]
        read, write = os.pipe()
        painted_env = dict(env, LD_PRELOAD=str(build / "bench" / "libstartup_probe.so"),
                           AMBERLYN_STARTUP_PROBE_FD=str(write), AMBERLYN_STARTUP_PROBE_TARGET="DesktopHomePage")
        subprocess.run(callgrind + [f"--callgrind-out-file={profiles[0]}", build / "host" / "Amberlyn"],
                       env=painted_env, pass_fds=(write,), capture_output=True, check=False)
        os.close(write)
        if not os.read(read, 64):
            sys.exit("Amberlyn never painted its home page")
        subprocess.run(["timeout", "10"] + callgrind + [f"--callgrind-out-file={profiles[1]}", build / "host" / "Amberlyn"],
                       env=env, capture_output=True, check=False)
        runs = [functions_run(profile) for profile in profiles]
    for library, order in LIBRARIES.items():
        # Only what the library defines: a name the profile gives it in error would read as a
        # renamed function to bench_startup's check of the order files.
        defined = set(subprocess.run(["nm", "--defined-only", "--just-symbols", build / "lib" / library],
                                     capture_output=True, text=True, check=True).stdout.split())
        sections = sorted({s for run in runs for name in run.get(library, ()) for s in sections_of(name)
                           if function_of(s) in defined})
        order.write_text("".join(s + "\n" for s in sections))
        print(f"{order.relative_to(ROOT)}: {len(sections)} sections")


if __name__ == "__main__":
    main()
