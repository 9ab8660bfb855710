#!/usr/bin/env python3
"""scripts/check-layout against small fixture trees: a clean tree passes, and each planted
fault (the main window's header reached from config/ in every include form, an upward
include, a neighbour on the same floor, cycles of two and three units) fails with a line
that names it."""

import contextlib
import io
import os
import shutil
import sys
import tempfile
import unittest

import scriptmodule

checker = scriptmodule.load("check-layout")


def run_main(root):
    """The checker's exit code on the tree below root, its report kept off the test's output."""
    with contextlib.redirect_stdout(io.StringIO()):
        return checker.main(["check-layout", "--root", root])

# A tree that keeps to the floors: each folder includes its own floor and lower ones, the
# upper subsystems reach the main window through its interface, the scanner uses
# auto-connect's record, and the program entry installs them.
CLEAN = {
    "platform/Net.h": "#pragma once\n#include <cstdint>\n",
    "platform/PosixNet.cpp": '#include "platform/Net.h"\n',
    "link/Wire.h": '#pragma once\n#include "platform/Net.h"\n',
    "link/Wire.cpp": '#include "link/Wire.h"\n#include "Wire.h"\n',
    "console/Main.h": '#pragma once\n#include "console/Mainwindowlink.h"\n#include <QWidget>\n',
    "console/Main.cpp": '#include "console/Main.h"\n#include "link/Wire.h"\n',
    "console/Mainsettings.cpp": '#include "console/Main.h"\n',
    "console/Mainwindowlink.h": '#pragma once\n#include "link/Wire.h"\n',
    "config/Page.cpp": '#include "console/Mainwindowlink.h"\n#include <console/Uitexts.h>\n',
    "autoconnect/Record.h": '#pragma once\n#include "console/Mainwindowlink.h"\n',
    "scanner/Scan.cpp": '#include "autoconnect/Record.h"\n#include "../autoconnect/Record.h"\n',
    "app/main.cpp": '#include "config/Page.h"\n#include "scanner/Scan.h"\n#include "console/Programentry.h"\n',
}

# Each case plants files over the clean tree and names a part of the line it must give.
FAULTS = [
    ("MainWindowFromConfigInAngles", {"config/Bad.cpp": "#include <console/Main.h>\n"},
        "config/Bad.cpp: includes console/Main.h; the main window is reached through"),
    ("MainWindowFromConfigByARelativePath", {"config/Bad.cpp": '#include "../console/Main.h"\n'},
        "config/Bad.cpp: includes ../console/Main.h (console/Main.h); the main window"),
    ("MainWindowFromConfigBesideANestedFile", {"config/sub/Bad.cpp": '#include "../../console/Main.h"\n'},
        "config/sub/Bad.cpp: includes ../../console/Main.h (console/Main.h)"),
    ("MainWindowFromTheProgramEntry", {"app/Bad.cpp": '#include "console/Main.h"\n'},
        "app/Bad.cpp: includes console/Main.h; the main window"),
    ("MainWindowFromAnotherConsoleUnit", {"console/Other.cpp": '#include "Main.h"\n'},
        "console/Other.cpp: includes Main.h (console/Main.h); use console/Mainwindowlink.h"),
    ("UpwardInclude", {"link/Up.cpp": "#include <console/Mainwindowlink.h>\n"},
        "link/Up.cpp: includes console/Mainwindowlink.h from a higher floor"),
    ("ConsoleIncludesTheProgramEntry", {"console/Up.cpp": '#include "app/Subsystems.h"\n'},
        "console/Up.cpp: includes app/Subsystems.h from a higher floor"),
    ("AutoConnectUsesTheScanner", {"autoconnect/Bad.cpp": '#include "scanner/Scan.h"\n'},
        "autoconnect/Bad.cpp: includes scanner/Scan.h from scanner/, a neighbour on its floor"),
    ("TwoUnitsIncludeEachOther",
        {"platform/Net.cpp": '#include "platform/Net.h"\n#include "platform/PosixNet.h"\n',
            "platform/PosixNet.h": '#pragma once\n#include "platform/Net.h"\n'},
        "include cycle: platform/Net -> platform/PosixNet -> platform/Net"),
    ("ThreeFileCycle",
        {"link/A.h": '#pragma once\n#include "link/B.h"\n', "link/B.h": '#pragma once\n#include "C.h"\n',
            "link/C.h": "#pragma once\n", "link/C.cpp": '#include "link/A.h"\n'},
        "include cycle: link/A -> link/B -> link/C -> link/A"),
    ("CycleThroughTheMainWindowsSplitSources",
        {"console/Forms.h": "#pragma once\n", "console/Forms.cpp": '#include "console/Main.h"\n',
            "console/Mainsettings.cpp": '#include "console/Main.h"\n#include "console/Forms.h"\n'},
        "include cycle: console/Forms -> console/Main -> console/Forms"),
]


class CheckLayoutTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="veltrane-layout-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def plant(self, files):
        for path, text in files.items():
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)

    def test_the_clean_fixture_passes(self):
        self.plant(CLEAN)
        self.assertEqual(checker.check(self.root), [])
        self.assertEqual(run_main(self.root), 0)

    def test_each_planted_fault_fails_with_its_line(self):
        for name, files, expected in FAULTS:
            with self.subTest(name):
                shutil.rmtree(self.root)
                os.makedirs(self.root)
                self.plant(CLEAN)
                self.plant(files)
                faults = checker.check(self.root)
                self.assertTrue(any(expected in fault for fault in faults), f"{expected!r} not in {faults}")
                self.assertEqual(run_main(self.root), 1)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
