#!/usr/bin/env python3
"""The Windows program as the operator receives it: a 32-bit (Intel 80386)
console executable that imports only Windows' known DLLs.

The PE headers are read here byte by byte; the imported DLL names come from
the cross toolchain's objdump. Any MinGW runtime DLL among the imports
(libgcc_s_dw2-1.dll, libstdc++-6.dll, libwinpthread-1.dll) would make the
program fail to start on a machine without MinGW. And every imported DLL
that is not a known DLL (listed under the Session Manager's KnownDLLs key,
which Windows maps from the system directory whatever the folder) is looked
for first beside the program, before its first line runs: a copy of it in
the folder the program was unpacked into would run inside it. The program
loads the others (the capture library, the IP Helper) itself, from the
system directory.

    check_program_file.py OBJDUMP PROGRAM.exe
"""

import struct
import subprocess
import sys

IMAGE_FILE_MACHINE_I386 = 0x014C
PE32_MAGIC = 0x010B
IMAGE_SUBSYSTEM_WINDOWS_CUI = 3
# Known DLLs on every Windows from 7 on, and the only ones the program may
# import.
KNOWN_DLLS = {"kernel32.dll", "msvcrt.dll"}


def problems_of(objdump, path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"MZ":
        return ["no MZ header"]
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return ["no PE signature"]
    problems = []
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    if machine != IMAGE_FILE_MACHINE_I386:
        problems.append(f"machine 0x{machine:04x}, not Intel 80386")
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    if magic != PE32_MAGIC:
        problems.append(f"optional header magic 0x{magic:04x}, not PE32")
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    if subsystem != IMAGE_SUBSYSTEM_WINDOWS_CUI:
        problems.append(f"subsystem {subsystem}, not a console program")

    dump = subprocess.run([objdump, "-p", path], check=True, stdout=subprocess.PIPE,
                          text=True).stdout
    imported = sorted({line.split("DLL Name:", 1)[1].strip().lower()
                       for line in dump.splitlines() if "DLL Name:" in line})
    if not imported:
        problems.append("objdump listed no imported DLLs")
    extra = [name for name in imported if name not in KNOWN_DLLS]
    if extra:
        problems.append(f"imports DLLs that are not known DLLs: {extra}")
    return problems


def main():
    objdump, path = sys.argv[1:3]
    problems = problems_of(objdump, path)
    if problems:
        print(f"FAILED: {path}: " + "; ".join(problems))
        return 1
    print(f"PASSED: {path} is a PE32 console program for Intel 80386 importing "
          f"only known DLLs ({', '.join(sorted(KNOWN_DLLS))})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
