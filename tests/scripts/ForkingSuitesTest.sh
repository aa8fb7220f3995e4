#!/usr/bin/env bash
# Every suite of a test source that forks, in whatever spelling (fork(), ::fork (), vfork()), runs
# in its program's entry for forking suites and in no other entry: a fork in a program whose
# earlier tests started threads copies the locks they held and may wait on one for ever.
# Usage: ForkingSuitesTest.sh <source folder> <build folder>
set -euo pipefail
source_dir=$1
build_dir=$2
exec python3 - "$source_dir" "$build_dir" <<'PYTHON'
import pathlib, re, sys

source, build = pathlib.Path(sys.argv[1]), sys.argv[2]
# Looser than the pattern in tests/CMakeLists.txt on purpose: any call whose name ends in "fork".
FORK = re.compile(r"(?<![A-Za-z0-9_])(?:::\s*)?v?fork\s*\(\s*\)")
SUITE = re.compile(r"\bTEST(?:_F|_P)?\(\s*([A-Za-z0-9_]+)\s*,")
# The entries as CMake wrote them for ctest (their commands are there whether or not built yet).
ENTRY = re.compile(r'^add_test\(\[=\[([A-Za-z0-9_]+)\]=\] (.*)\)$', re.M)
filters = {}
for name, command in ENTRY.findall((pathlib.Path(build) / "tests" / "CTestTestfile.cmake").read_text()):
    found = re.search(r'"--gtest_filter=([^"]*)"', command)
    filters[name] = found.group(1) if found else ""

failures = []
for file in sorted((source / "tests").rglob("*.cpp")):
    text = file.read_text(errors="replace")
    if not FORK.search(text):
        continue
    folder = file.parent.relative_to(source / "tests")
    program = "test_" + str(folder).replace("/", "_")
    if program not in filters:
        continue  # not built here (a Qt folder in a build without the UI)
    forking = filters.get(program + "_forking")
    if forking is None:
        failures.append(f"{file.relative_to(source)} forks, but {program} has no entry for forking suites")
        continue
    rest = filters[program]
    for suite in sorted(set(SUITE.findall(text))):
        if f"{suite}.*" not in forking.split(":"):
            failures.append(f"{suite} ({file.relative_to(source)}) forks outside {program}_forking")
        if not rest.startswith("-") or f"{suite}.*" not in rest[1:].split(":"):
            failures.append(f"{suite} ({file.relative_to(source)}) also runs in {program}")
for failure in failures:
    print("FAILED:", failure)
if failures:
    sys.exit(1)
print("every forking suite runs in its program's entry for forking suites")
PYTHON
