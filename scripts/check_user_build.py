#!/usr/bin/env python3
"""Configures a build without the tests (-DKESTRO_TESTS=OFF) in a temporary folder and checks
what its default target would make, without building it: the shared libraries, the programs
kestro, kestro-les and zarku, the Python modules and the 3D-RISM solvent files, nothing else,
and no tests registered.

    check_user_build.py SOURCE_DIR CXX_COMPILER PYTHON
"""

import pathlib
import re
import subprocess
import sys
import tempfile

PROGRAMS = {"bin/kestro", "bin/kestro-les", "bin/zarku"}
NEEDED = {"lib/libkestro.so", "lib/libkestroles.so", "lib/libzarku.so", "lib/libkestro_util.so"}


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, compiler, python = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="kestro_user_build_") as build:
        subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DKESTRO_TESTS=OFF",
                        f"-DCMAKE_CXX_COMPILER={compiler}", f"-DPython3_EXECUTABLE={python}"],
                       check=True, stdout=subprocess.DEVNULL)
        commands = subprocess.run(["ninja", "-C", build, "-t", "commands", "all"], check=True,
                                  capture_output=True, text=True).stdout
        registered = pathlib.Path(build, "CTestTestfile.cmake").exists()
        # The 3D-RISM guide's solvent files: made by this build and by the engine program's own
        # (the demo's) build, as an install and the guide's runs need them.
        solvent = {target: "make_xvv.py" in subprocess.run(
                       ["ninja", "-C", build, "-t", "commands", target], check=True,
                       capture_output=True, text=True).stdout
                   for target in ("all", "kestro_program")}
    made = {m for m in re.findall(r" -o (\S+)", commands) if not m.endswith(".o")}
    problems = []
    for m in sorted(made):
        python_module = m.startswith("python/") and m.endswith(".so")
        library = re.fullmatch(r"lib/lib\w+\.so", m) is not None
        if not (python_module or library or m in PROGRAMS):
            problems.append(f"the build without tests makes {m}")
    for m in sorted((PROGRAMS | NEEDED) - made):
        problems.append(f"the build without tests does not make {m}")
    if not any(m.startswith("python/pykestro") for m in made):
        problems.append("the build without tests does not make the pykestro module")
    for target, made_there in solvent.items():
        if not made_there:
            problems.append(f"the build without tests (target {target}) makes no 3D-RISM "
                            "solvent files")
    if registered:
        problems.append("the build without tests registers tests")
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"the build without tests makes {len(made)} libraries, programs and Python modules only")
    return 0


if __name__ == "__main__":
    sys.exit(main())
