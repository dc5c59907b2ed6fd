#!/usr/bin/env python3
"""The Windows program as the operator receives it: a 32-bit (Intel 80386)
console executable that needs no DLL beyond the system's own.

The PE headers are read here byte by byte; the imported DLL names come from
the cross toolchain's objdump. Any MinGW runtime DLL among the imports
(libgcc_s_dw2-1.dll, libstdc++-6.dll, libwinpthread-1.dll) would make the
program fail to start on a machine without MinGW; the capture library must
not be among them either, as the program loads it itself from one place.

    check_program_file.py OBJDUMP PROGRAM.exe
"""

import struct
import subprocess
import sys

IMAGE_FILE_MACHINE_I386 = 0x014C
PE32_MAGIC = 0x010B
IMAGE_SUBSYSTEM_WINDOWS_CUI = 3
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "iphlpapi.dll"}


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
    extra = [name for name in imported if name not in SYSTEM_DLLS]
    if extra:
        problems.append(f"imports DLLs that are not the system's: {extra}")
    return problems


def main():
    objdump, path = sys.argv[1:3]
    problems = problems_of(objdump, path)
    if problems:
        print(f"FAILED: {path}: " + "; ".join(problems))
        return 1
    print(f"PASSED: {path} is a PE32 console program for Intel 80386 importing "
          "only system DLLs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
