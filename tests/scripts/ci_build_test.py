#!/usr/bin/env python3
"""The build's settings as CI and a developer get them, read from build folders that are
configured but not built: in CI's builds the product's own units turn warnings into errors
and carry line tables only and the test programs' files are compiled four to a unit without
optimisation; a developer's build keeps full debug information and warnings as warnings and
compiles each file on its own; the address-sanitizer build compiles the product's units at
-O1 (in CI the test programs' as in CI's other build) and leaves out of its default target
what no test runs.

usage: ci_build_test.py CMAKE SOURCE_DIR PROBE_DIR"""

import json
import os
import shlex
import shutil
import subprocess
import sys
import unittest

PRODUCT = ("platform", "link", "console", "config", "autoconnect", "scanner", "app")
CMAKE, SOURCE, PROBE = (sys.argv[1:4] + [None, None, None])[:3]


class Unit:
    def __init__(self, entry):
        args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        self.args = args
        # The object's path below the build folder names the folder and the target.
        self.output = args[args.index("-o") + 1]
        self.folder = self.output.split("/")[0]

    @property
    def product(self):
        return self.folder in PRODUCT

    @property
    def test_program(self):
        return self.output.startswith("tests/CMakeFiles/test_")

    @property
    def level(self):
        """The optimisation level the compiler uses: the last one given."""
        levels = [a for a in self.args if a.startswith("-O")]
        return levels[-1] if levels else None

    @property
    def combined(self):
        """A unit that CMake makes of several source files."""
        return "/Unity/unity_" in self.output

    def debug(self):
        return [a for a in self.args if a.startswith("-g")]


def configure(name, ci, *flags):
    folder = os.path.join(PROBE, name)
    shutil.rmtree(folder, ignore_errors=True)
    env = {k: v for k, v in os.environ.items() if k != "CI"}
    if ci:
        env["CI"] = "true"
    subprocess.run([CMAKE, "-S", SOURCE, "-B", folder, "-G", "Ninja", *flags], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(folder, "compile_commands.json")) as f:
        units = [Unit(e) for e in json.load(f)]
    return units, default_outputs(folder)


def default_outputs(folder):
    """What a plain build builds: the default target, its folders' targets expanded."""
    phony = {}
    with open(os.path.join(folder, "build.ninja")) as f:
        for line in f:
            if line.startswith("build ") and ": phony" in line:
                name, deps = line[len("build "):].split(": phony", 1)
                phony[name] = deps.split()
    outputs, todo = [], ["all"]
    while todo:
        for dep in phony.get(todo.pop(), []):
            (todo if dep.endswith("/all") else outputs).append(dep)
    return outputs


class BuildSettings(unittest.TestCase):
    def check_units(self, units, expect):
        """expect(unit) returns a list of faults of one unit."""
        self.assertGreater(len([u for u in units if u.product]), 0)
        self.assertGreater(len([u for u in units if u.test_program]), 0)
        faults = [f"{u.output}: {fault}" for u in units for fault in expect(u)]
        self.assertEqual(faults, [])

    def test_ci_build(self):
        units, _ = configure("ci", True)

        def expect(u):
            faults = []
            if u.product != ("-Werror" in u.args):
                faults.append("-Werror " + ("missing" if u.product else "outside the product"))
            if u.debug() and u.debug()[-1] != "-g1":
                faults.append(f"debug information {u.debug()}, not line tables only")
            if u.test_program and u.level != "-O0":
                faults.append(f"test program unit at {u.level}")
            if u.test_program != u.combined:
                faults.append("compiled on its own" if u.test_program else "combined with others")
            if u.product and u.level not in ("-O2", "-Os"):
                faults.append(f"product unit at {u.level}")
            return faults
        self.check_units(units, expect)

    def test_developer_build(self):
        units, _ = configure("developer", False)

        def expect(u):
            faults = []
            if "-Werror" in u.args:
                faults.append("-Werror in a developer's build")
            if u.debug() != ["-g"]:
                faults.append(f"debug information {u.debug()}, not full")
            if u.level not in ("-O2", "-Os"):
                faults.append(f"unit at {u.level}")
            if u.combined:
                faults.append("combined with others")
            return faults
        self.check_units(units, expect)

    def test_ci_address_build(self):
        units, default = configure("ci-address", True, "-DVELTRANE_SANITIZE=address")

        def expect(u):
            faults = []
            if u.level != ("-O0" if u.test_program else "-O1"):
                faults.append(f"unit at {u.level}")
            if "-fsanitize=address,undefined" not in u.args:
                faults.append("not instrumented")
            if u.test_program != u.combined:
                faults.append("compiled on its own" if u.test_program else "combined with others")
            return faults
        self.check_units(units, expect)
        # What the tests run is built by default; the benchmarks and the demo's picture
        # programs only on request.
        for needed in ("tests/test_console", "tests/test_e2e", "app/veltrane",
                       "tools/simboard/veltrane-simboard"):
            self.assertIn(needed, default)
        left_out = [t for t in default if t.startswith("bench/") or "shots" in t]
        self.assertEqual(left_out, [])


if __name__ == "__main__":
    if PROBE is None:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1], verbosity=2)
