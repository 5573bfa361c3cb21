#!/usr/bin/env python3
"""The run path check on small libraries linked here: each row a run path as the
linker is given it, and whether the check must find an empty entry."""

import io
import contextlib
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import check_run_paths  # noqa: E402

COMPILER = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")

ROWS = [
    # (name, linker flags, run paths read, any empty entry)
    ("padded with separators only", ["-Wl,-rpath,:::::::"], [":::::::"], True),
    ("one trailing separator", ["-Wl,-rpath,/opt/a:/opt/b:"], ["/opt/a:/opt/b:"], True),
    ("a separator in the middle", ["-Wl,-rpath,/opt/a::/opt/b"], ["/opt/a::/opt/b"], True),
    ("a leading separator, old tag", ["-Wl,--disable-new-dtags,-rpath,:$ORIGIN"], [":$ORIGIN"], True),
    ("relative to the file", ["-Wl,-rpath,$ORIGIN/../lib"], ["$ORIGIN/../lib"], False),
    ("two folders", ["-Wl,-rpath,/opt/a:/opt/b"], ["/opt/a:/opt/b"], False),
    ("no run path", [], [], False),
]


@unittest.skipUnless(COMPILER, "no C compiler to link the samples")
class RunPathTest(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        (self.folder / "sample.c").write_text("int sample(void) { return 7; }\n")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def link(self, name, flags):
        out = self.folder / "built" / f"lib{name}.so"
        out.parent.mkdir(exist_ok=True)
        subprocess.run([COMPILER, "-shared", "-fPIC", "-o", str(out), str(self.folder / "sample.c"), *flags],
                       check=True)
        return out

    def test_each_row(self):
        for index, (name, flags, paths, empty) in enumerate(ROWS):
            with self.subTest(name):
                library = self.link(f"row{index}", flags)
                read = check_run_paths.run_paths(library.read_bytes())
                self.assertEqual(read, paths)
                self.assertEqual(any(check_run_paths.empty_entries(text) for text in read), empty)

    def test_the_folder_fails_for_one_bad_file_and_names_it(self):
        self.link("good", ["-Wl,-rpath,$ORIGIN"])
        (self.folder / "built" / "notes.txt").write_text("\x7fEL not quite\n")
        output = io.StringIO()
        with contextlib.redirect_stdout(output):
            self.assertEqual(check_run_paths.main(["check", str(self.folder)]), 0)
        bad = self.link("bad", ["-Wl,-rpath,/opt/a:"])
        output = io.StringIO()
        with contextlib.redirect_stdout(output):
            self.assertEqual(check_run_paths.main(["check", str(self.folder)]), 1)
        self.assertIn(f"{bad}: run path '/opt/a:' has an empty entry", output.getvalue())
        self.assertIn("2 ELF files read, 1 with an empty run path entry", output.getvalue())


if __name__ == "__main__":
    unittest.main()
