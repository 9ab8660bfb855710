#!/usr/bin/env python3
"""scripts/check-test-names against lists of names: readable names pass, and each print of a
parameter that ctest could list in a name's place fails with the reason."""

import contextlib
import io
import os
import tempfile
import unittest

import scriptmodule

checker = scriptmodule.load("check-test-names")

READABLE = [
    "Cases/DeviceCaptionTest.CaptionAndPicture/MfpSharesThePrinterPicture",
    "NetLabTest.BroadcastCrossesTheSegmentButNotOtherSegments",
    "fuzz.replay.fuzz_registry_text",
    "build.UnknownSanitizerValueIsRefused",
    "Systems/PrintThreadRefusedPort.Windows8Cancels",
    "Cases/RequestBytesTest.Sends/Version2",
]

# Each case: a name as ctest listed it with a print in place of a name, and the reason given.
FAULTS = [
    ("ByteDump", "Cases/EjectResultTest.Result/SerialZero  # GetParam() = 96-byte object <00-01 B8-04>",
        "a dump of a parameter's bytes"),
    ("ByteDumpWithoutNote", "Cases/Foo.Bar/40-byte object <0A-00>", "a dump of a parameter's bytes"),
    ("PrintedParameter", "IPPanel/IPPanelKeys.Key/Tab  # GetParam() = Tab", "a print of a parameter"),
    ("Address", "Cases/VersionReplyTest.Reply/Components(0x55d0c0a1b2c0)", "an address"),
    ("Blanks", "Cases/Foo.Bar/two words", "blanks"),
    ("IndexOnly", "Cases/Foo.Bar/3", "known only by its index"),
]


def run_on(names):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("\n".join(names) + "\n")
    try:
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = checker.main(["check-test-names", "--names", f.name])
        return code, out.getvalue()
    finally:
        os.unlink(f.name)


class CheckTestNames(unittest.TestCase):
    def test_readable_names_pass(self):
        code, out = run_on(READABLE)
        self.assertEqual(code, 0, out)
        self.assertEqual(out, "")

    def test_each_print_of_a_parameter_fails_with_its_reason(self):
        for label, name, why in FAULTS:
            with self.subTest(label):
                code, out = run_on(READABLE + [name])
                self.assertEqual(code, 1, out)
                self.assertEqual(len(out.splitlines()), 1, out)
                self.assertIn(why, out)


if __name__ == "__main__":
    unittest.main()
