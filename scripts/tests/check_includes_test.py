#!/usr/bin/env python3
"""The layering check on small trees: each row a tree, its rules and the errors it must give."""

import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import check_includes  # noqa: E402

BASE_RULES = """
include_roots = ["app", "lib/src"]
test_dirs = ["tests"]
top = ["app", "lib"]
[doors]
"lib" = ["src"]
[forbid]
"lib" = ["Q"]
[rooms]
"app" = [
  "main",
  "pages/",
  "common/widgets/",
  "models/",
  "common/",
  "leaf_a leaf_b",
]
"app/models" = ["session", "cursor_model", "state"]
"""


def run(files: dict[str, str], rules: str = BASE_RULES, allow: str = "") -> list[str]:
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        for rel, text in files.items():
            path = root / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(textwrap.dedent(text))
        import tomllib

        config = tomllib.loads(rules + "\n[allow]\n" + allow)
        return check_includes.Layout(root, config).errors()


class LayeringTest(unittest.TestCase):
    def test_rows(self):
        rows = [
            # name, files, allow-list, expected error fragments (empty: clean)
            ("down is fine",
             {"app/main.cpp": '#include "models/session.h"\n', "app/models/session.h": ""}, "", []),
            ("up is refused",
             {"app/models/state.cpp": '#include "pages/home.h"\n', "app/pages/home.h": ""}, "",
              ["app/models/state.cpp -> app/pages/home.h", "lies above it"]),
            ("up inside a folder's own list",
             {"app/models/state.cpp": '#include "models/session.h"\n', "app/models/session.h": ""}, "",
              ["in app/models: state includes session, which lies above it"]),
            ("beside is refused",
             {"app/leaf_a.cpp": '#include "leaf_b.h"\n', "app/leaf_b.h": ""}, "",
              ["stands beside it"]),
            ("a module's sources share its room",
             {"app/models/cursor_model_linux.cpp": '#include "models/cursor_model.h"\n',
              "app/models/cursor_model.h": '#include "models/state.h"\n', "app/models/state.h": ""}, "", []),
            ("the longest room wins: widgets stand above models, the rest of common below",
             {"app/common/widgets/box.cpp": '#include "models/session.h"\n', "app/models/session.h": '#include "common/ctx.h"\n',
              "app/common/ctx.h": ""}, "", []),
            ("... and the rest of common may not reach up into models",
             {"app/common/ctx.cpp": '#include "models/session.h"\n', "app/models/session.h": ""}, "",
              ["in app: common/ includes models/, which lies above it"]),
            ("a file outside every room",
             {"app/stray.cpp": '#include "leaf_a.h"\n', "app/leaf_a.h": ""}, "",
              ["app/stray.cpp has no room in app's list"]),
            ("top folders run one way",
             {"lib/src/x.cpp": '#include "main.h"\n', "app/main.h": ""}, "",
              ["lib/ includes app/, which lies above it"]),
            ("the door",
             {"app/main.cpp": '#include "../lib/private/y.h"\n', "lib/private/y.h": ""}, "",
              ["lib/ is entered only through src/"]),
            ("a forbidden system header",
             {"lib/src/x.cpp": "#include <QObject>\n"}, "", ["lib/src/x.cpp includes <QObject>"]),
            ("a loop in a folder without a list",
             {"lib/src/a/a.cpp": '#include "b/b.h"\n', "lib/src/b/b.cpp": '#include "a/a.h"\n',
              "lib/src/a/a.h": "", "lib/src/b/b.h": ""}, "",
              ["include each other (loop of a/ b/)"]),
            ("no loop, no list: fine",
             {"lib/src/a/a.cpp": '#include "b/b.h"\n', "lib/src/b/b.h": ""}, "", []),
            ("tests stand above everything",
             {"lib/src/tests/t.cpp": '#include "main.h"\n', "app/main.h": ""}, "", []),
            ("code that ships never includes a test",
             {"app/main.cpp": '#include "models/tests/fake.h"\n', "app/models/tests/fake.h": ""}, "",
              ["code that ships includes test code"]),
            ("an allowed arrow passes",
             {"app/leaf_a.cpp": '#include "leaf_b.h"\n', "app/leaf_b.h": ""},
              '"app" = ["app/leaf_a.cpp -> app/leaf_b.h"]', []),
            ("an allowed arrow that no longer breaks a rule must go",
             {"app/main.cpp": '#include "leaf_b.h"\n', "app/leaf_b.h": ""},
              '"app" = ["app/main.cpp -> app/leaf_b.h"]', ["no longer needed, remove it: app/main.cpp -> app/leaf_b.h"]),
        ]
        for name, files, allow, expected in rows:
            with self.subTest(name):
                errors = run(files, allow=allow)
                if not expected:
                    self.assertEqual(errors, [])
                else:
                    # Every error the tree gives must be the expected one (a loop gives one
                    # per arrow of the loop).
                    self.assertTrue(errors)
                    for error in errors:
                        for fragment in expected:
                            self.assertIn(fragment, error)

    def test_folders_only_lists(self):
        files = {"app/main.cpp": '#include "models/session.h"\n', "app/models/session.h": ""}
        folders = """
include_roots = ["app"]
top = ["app"]
[rooms]
"app" = [
  "main",
  "pages/",
  "models/",
  "common/",
]
"""
        rows = [
            # name, rules, expected error fragments (empty: clean)
            ("folders and the folder's own files pass", "folders_only = [\"app\"]\n" + folders, []),
            ("a folder of a sub-folder is refused", "folders_only = [\"app\"]\n" + BASE_RULES,
             ["app's list names only its own folders and files, but common/widgets/ lies deeper"]),
            ("a module with a path is refused",
             "folders_only = [\"app\"]\n" + folders.replace('"models/",', '"models/",\n  "common/theme",'),
             ["but common/theme lies deeper"]),
            ("unmarked, the same list is left to the arrows", BASE_RULES, []),
            ("marked without a list", "folders_only = [\"app/pages\"]\n" + folders,
             ["app/pages is marked folders-only but has no list"]),
        ]
        for name, rules, expected in rows:
            with self.subTest(name):
                errors = run(files, rules=rules)
                self.assertEqual(len(errors), len(expected), errors)
                for error, fragment in zip(errors, expected):
                    self.assertIn(fragment, error)


if __name__ == "__main__":
    unittest.main()
