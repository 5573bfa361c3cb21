#!/usr/bin/env python3
"""What scripts/run.sh builds: the three programs and what they load, and no
test or benchmark program. Asks Ninja for every command that building
run.sh's targets takes, in the given build folder.

Usage: run_script_test.py <build folder>
"""

import re
import shlex
import subprocess
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
BUILD = Path(sys.argv.pop(1)) if len(sys.argv) > 1 else ROOT / 'build' / 'asan'


def run_script_targets():
    """The targets of run.sh's build command; 'all' when it names none."""
    for line in (ROOT / 'scripts' / 'run.sh').read_text().splitlines():
        words = shlex.split(line, comments=True)
        if words[:2] == ['cmake', '--build']:
            if '--target' not in words:
                return ['all']
            return words[words.index('--target') + 1:]
    raise AssertionError('run.sh has no build command')


class RunScript(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.targets = run_script_targets()
        out = subprocess.run(['ninja', '-C', str(BUILD), '-t', 'commands', *cls.targets],
                             capture_output=True, text=True, check=True).stdout
        cls.commands = out.splitlines()

    def linked(self, path):
        return any(re.search(r'-o ' + re.escape(path) + r'(\s|$)', c) for c in self.commands)

    def test_builds_the_programs_and_what_they_load(self):
        # The libraries sit in lib/ above the programs, as an install puts them.
        for output in ('host/Amberlyn', 'lib/libApp.so', 'src/service', 'src/service-daemon',
                       'lib/libcorvalis_core.so', 'lib/libApp_net.so'):
            with self.subTest(output=output):
                self.assertTrue(self.linked(output), f'{output} is not built by {self.targets}')

    def test_builds_no_test_or_benchmark(self):
        for command in self.commands:
            with self.subTest(command=command[:120]):
                self.assertNotRegex(command, r'/(tests|bench|fuzz)/|gtest|benchmark')


if __name__ == '__main__':
    unittest.main()
