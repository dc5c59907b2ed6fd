#!/usr/bin/env python3
"""Writes a zip again so that it holds nothing of the machine that made it.

The entries come in name order; folders and .exe files get mode 0755, other
files 0644; every entry carries the time SOURCE_DATE_EPOCH in UTC (zip
stores local time, which would differ from one builder's time zone to the
next) and no extra fields, so no owner ids and no second time stamp.

usage: reproducible_zip.py ZIP    (SOURCE_DATE_EPOCH in the environment)
"""

import os
import sys
import tempfile
import time
import zipfile

# The earliest time a zip entry can hold.
ZIP_EPOCH = (1980, 1, 1, 0, 0, 0)


def entry_time():
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is None:
        sys.exit("reproducible_zip.py: SOURCE_DATE_EPOCH is not set")
    stamp = time.gmtime(int(epoch))[:6]
    return max(stamp, ZIP_EPOCH)


def mode_of(name):
    if name.endswith("/"):
        return 0o40755
    return 0o100755 if name.lower().endswith(".exe") else 0o100644


def rewrite(path):
    stamp = entry_time()
    with zipfile.ZipFile(path) as source:
        entries = sorted(source.infolist(), key=lambda entry: entry.filename)
        contents = {entry.filename: source.read(entry) for entry in entries}
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=folder, suffix=".zip")
    os.close(handle)
    try:
        with zipfile.ZipFile(temporary, "w") as target:
            for entry in entries:
                info = zipfile.ZipInfo(entry.filename, date_time=stamp)
                info.create_system = 3  # Unix, so that the modes count
                info.external_attr = mode_of(entry.filename) << 16
                if entry.filename.endswith("/"):
                    info.external_attr |= 0x10  # MS-DOS folder flag
                    target.writestr(info, b"")
                else:
                    info.compress_type = zipfile.ZIP_DEFLATED
                    target.writestr(info, contents[entry.filename], compresslevel=9)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rewrite(sys.argv[1])
