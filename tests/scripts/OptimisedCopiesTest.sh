#!/usr/bin/env bash
# In the optimised build, no product inline or template function a test program holds is an
# unoptimised copy. The linker keeps one copy of each such function, the first it meets, and the
# product's code linked into the program calls that copy: the tests' own objects, compiled
# unoptimised there, must never be the one kept (tests/CMakeLists.txt links the product's libraries
# first). A function is judged against the copies in the product's libraries the program links (read
# from its link line in build.ninja): one that none of them holds out of line is called only by the
# tests' own code there.
# An unoptimised x86-64 function sets up a frame pointer first (push %rbp; mov %rsp,%rbp), an
# optimised one only when it needs one. So a copy in a program that does, of a function whose copies
# in the product's libraries do not, is one compiled unoptimised. (Lengths are no sign: optimised
# copies of one function differ by a few bytes between translation units, and an unoptimised
# destructor can be as short as an optimised one.)
# Usage: OptimisedCopiesTest.sh <build folder> [program...]   (every test program when none named)
set -euo pipefail
build=$1
shift
exec python3 - "$build" "$@" <<'PYTHON'
import pathlib, re, struct, subprocess, sys

FRAME = bytes.fromhex("554889e5")  # push %rbp; mov %rsp,%rbp
build = pathlib.Path(sys.argv[1])
programs = [pathlib.Path(p) for p in sys.argv[2:]] or sorted(
    p for p in (build / "tests").glob("test_*") if p.is_file() and p.stat().st_mode & 0o111)
libraries = [p for p in build.rglob("libtallimo_*.a")
             if p.name not in ("libtallimo_test_support.a", "libtallimo_qt_test_main.a")]
if not programs or not libraries:
    sys.exit(f"nothing to compare in {build}: build the tests and the product's libraries first")


def weak_functions(elf):
    """{name: first four bytes} of each weak function (an inline or template function's copy)."""
    if elf[:4] != b"\x7fELF" or elf[4] != 2:
        return {}
    shoff, = struct.unpack_from("<Q", elf, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", elf, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", elf, shoff + i * shentsize) for i in range(shnum)]
    found = {}
    for kind, link, entsize, offset, size in ((s[1], s[6], s[9], s[4], s[5]) for s in sections):
        if kind != 2:  # SHT_SYMTAB
            continue
        strings = sections[link][4]
        for at in range(offset, offset + size, entsize):
            name, info, _, index, value, length = struct.unpack_from("<IBBHQQ", elf, at)
            if info >> 4 != 2 or info & 0xF != 2 or index == 0 or index >= len(sections) or length < 4:
                continue  # weak functions defined here only
            section = sections[index]
            start = section[4] + (value - section[3] if section[3] else value)
            end = elf.index(b"\0", strings + name)
            found[elf[strings + name:end].decode()] = elf[start:start + 4]
    return found


def archive_members(path):
    data = path.read_bytes()
    at = 8
    while at + 60 <= len(data):
        size = int(data[at + 48:at + 58])
        yield data[at + 60:at + 60 + size]
        at += 60 + size + (size & 1)


copies = {}  # library: {name: whether every copy there sets up a frame pointer}
for library in libraries:
    found = copies[library.resolve()] = {}
    for member in archive_members(library):
        for name, head in weak_functions(member).items():
            found[name] = found.get(name, True) and head == FRAME

link_lines = (build / "build.ninja").read_text() if (build / "build.ninja").exists() else ""


def product_copies(program):
    """{name: whether every copy sets up a frame pointer} over the product's libraries the program
    links; over all of them when its link line cannot be read."""
    line = re.search(r"^build tests/" + re.escape(program.name) + r": [^\n]*\n((?:  [^\n]*\n)*)", link_lines, re.M)
    linked = set()
    for word in re.split(r"[\s,]+", line.group(1) if line else ""):
        if word.endswith(".a"):
            path = pathlib.Path(word) if pathlib.Path(word).is_absolute() else build / word
            if path.resolve() in copies:
                linked.add(path.resolve())
    merged = {}
    for library in linked or copies:
        for name, framed in copies[library].items():
            merged[name] = merged.get(name, True) and framed
    return merged


failures = 0
checked = 0
for program in programs:
    product = product_copies(program)
    shared = 0
    unoptimised = []
    for name, head in weak_functions(program.read_bytes()).items():
        if name not in product:
            continue
        shared += 1
        if head == FRAME and not product[name]:
            unoptimised.append(name)
    checked += shared
    if unoptimised:
        failures += 1
        print(f"FAILED: {program.name}: {len(unoptimised)} of its {shared} copies of product functions were "
              f"compiled unoptimised, e.g.:")
        for name in sorted(unoptimised)[:5]:
            print("  " + subprocess.run(["c++filt", name], capture_output=True, text=True).stdout.strip())
if failures:
    sys.exit(1)
print(f"{len(programs)} programs, {checked} copies of product functions: none compiled unoptimised")
PYTHON
