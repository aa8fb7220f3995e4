#!/usr/bin/env bash
# In the optimised build, no product inline or template function a test program holds is an
# unoptimised copy. The linker keeps one copy of each such function, often a test object's, and the
# product's code linked into the program calls that copy: test objects compiled at a level of their
# own would have the optimised suite run the product's code unoptimised there.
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
import pathlib, struct, subprocess, sys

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


product = {}  # name: whether every product copy sets up a frame pointer
for library in libraries:
    for member in archive_members(library):
        for name, head in weak_functions(member).items():
            product[name] = product.get(name, True) and head == FRAME

failures = 0
checked = 0
for program in programs:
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
