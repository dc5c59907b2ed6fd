#!/usr/bin/env python3
"""Builds the Ansible collection with ansible-galaxy, then writes its
tarball again so that it depends on nothing but the collection's files and
the time stamp.

ansible-galaxy dates MANIFEST.json and FILES.json with the time of the
build, every other member with its file's time, lists the files in the
order the folder gives them and writes the build time into the gzip header.
The tarball written here has MANIFEST.json and FILES.json first, as
ansible-galaxy installs them, then the other members in name order, every
member dated SOURCE_DATE_EPOCH (else the last commit's time, else the
changelog's), owned by 0:0 without names, and a gzip header without a name
or time; an existing tarball of the same bytes is left as it is.
FILES.json lists the files in the same order, and MANIFEST.json
carries the checksum of that FILES.json.

ansible-galaxy runs with its home and temporary folders in a folder of its
own, removed afterwards, and no configuration file of the builder's.

usage: build_collection.py --galaxy ANSIBLE_GALAXY --source FOLDER --output TARBALL
                           [--changelog FILE]
"""

import argparse
import gzip
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile


def epoch(source, changelog):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    for command in (["git", "-C", source, "log", "-1", "--format=%ct"],
                    ["dpkg-parsechangelog", "-l", changelog or "", "-S", "Timestamp"]):
        try:
            found = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   check=True, text=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            continue
        if found.isdigit():
            return int(found)
    sys.exit("build_collection.py: neither SOURCE_DATE_EPOCH, git nor the changelog "
             "gave a time stamp")


def galaxy_build(galaxy, source, work):
    home = os.path.join(work, "home")
    config = os.path.join(work, "ansible.cfg")
    open(config, "w").close()
    env = dict(os.environ, ANSIBLE_HOME=home, ANSIBLE_LOCAL_TEMP=os.path.join(home, "tmp"),
               ANSIBLE_CONFIG=config, ANSIBLE_NOCOLOR="1")
    built = os.path.join(work, "built")
    subprocess.run([galaxy, "collection", "build", "--force", "--output-path", built,
                    os.path.abspath(source)], check=True, env=env, cwd=work,
                   stdout=subprocess.DEVNULL)
    found = [name for name in os.listdir(built) if name.endswith(".tar.gz")]
    if len(found) != 1:
        sys.exit(f"build_collection.py: ansible-galaxy made {found}, not one tarball")
    return os.path.join(built, found[0])


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def gzip_bytes(data, stamp):
    """Compressed with no name in the header, and the time stamp's time."""
    packed = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=packed, compresslevel=9,
                       mtime=stamp) as target:
        target.write(data)
    return packed.getvalue()


def rewrite(built, output, stamp):
    with tarfile.open(built, "r:gz") as source:
        members = {member.name: member for member in source.getmembers()}
        contents = {name: source.extractfile(member).read()
                    for name, member in members.items() if member.isfile()}
    files = json.loads(contents["FILES.json"])
    files["files"].sort(key=lambda entry: "" if entry["name"] == "." else entry["name"])
    # Written as ansible-galaxy writes them.
    files_json = json.dumps(files, indent=True).encode("utf-8")
    manifest = json.loads(contents["MANIFEST.json"])
    manifest["file_manifest_file"]["chksum_sha256"] = sha256(files_json)
    manifest_json = json.dumps(manifest, indent=True).encode("utf-8")
    contents["FILES.json"], contents["MANIFEST.json"] = files_json, manifest_json

    names = ["MANIFEST.json", "FILES.json"]
    names += sorted(name for name in members if name not in names)
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as target:
        for name in names:
            member = members[name]
            info = tarfile.TarInfo(name)
            info.mtime = stamp
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if member.isdir():
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                target.addfile(info)
            elif member.isfile():
                info.mode = member.mode & 0o755
                info.size = len(contents[name])
                target.addfile(info, io.BytesIO(contents[name]))
            else:
                sys.exit(f"build_collection.py: {name} is neither a file nor a folder")
    packed = gzip_bytes(raw.getvalue(), stamp)
    if os.path.exists(output):
        with open(output, "rb") as existing:
            if existing.read() == packed:
                return
    folder = os.path.dirname(os.path.abspath(output))
    handle, temporary = tempfile.mkstemp(dir=folder, suffix=".tar.gz")
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(packed)
        os.chmod(temporary, 0o644)
        os.replace(temporary, output)
    except BaseException:
        os.unlink(temporary)
        raise


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--galaxy", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--changelog")
    args = parser.parse_args()
    stamp = epoch(args.source, args.changelog)
    work = tempfile.mkdtemp(prefix="oxapelorn-collection-")
    try:
        rewrite(galaxy_build(args.galaxy, args.source, work), args.output, stamp)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
