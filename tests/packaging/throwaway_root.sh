#!/bin/bash
# Runs a command as root in a throwaway copy of this machine: its root
# folder is an overlay whose lower layer is the machine's own / and whose
# upper layer is a tmpfs that only this run's mount namespace holds. What
# the command installs, the groups, users and dpkg-statoverride entries it
# makes, exist only in that upper layer and are gone with the namespace,
# whatever way the command ends. It also runs in network, process and host
# name namespaces of its own: it sees no interface of the machine, and
# nothing it starts outlives it.
#
# usage: throwaway_root.sh COMMAND [ARG...]
#   COMMAND and its arguments name paths as the machine sees them: the
#   machine's files are all there, read through the overlay.
#
# Inside, the file /.oxapelorn-throwaway-root exists and the environment
# holds OXAPELORN_THROWAWAY_ROOT=1; a check that changes the system may
# run only where both say so. Exit status: the command's; 77 without root.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "throwaway_root.sh: needs root (mount namespaces, overlayfs)" >&2
  exit 77
fi
[ "$#" -gt 0 ] || { echo "usage: throwaway_root.sh COMMAND [ARG...]" >&2; exit 2; }

if [ "${OXAPELORN_THROWAWAY_STAGE:-}" != "inside" ]; then
  # The folder stays empty on the machine: the tmpfs is mounted on it in
  # the new mount namespace only. A unique name lets runs go side by side.
  scratch=$(mktemp -d /tmp/oxapelorn-root-XXXXXX)
  trap 'rmdir "$scratch"' EXIT
  status=0
  OXAPELORN_THROWAWAY_STAGE=inside OXAPELORN_THROWAWAY_SCRATCH=$scratch \
    unshare --mount --propagation private --net --pid --fork --uts --ipc \
    -- "$(readlink -f "$0")" "$@" || status=$?
  exit "$status"
fi

scratch=${OXAPELORN_THROWAWAY_SCRATCH:?}
unset OXAPELORN_THROWAWAY_STAGE OXAPELORN_THROWAWAY_SCRATCH
# The upper layer must not lie inside the lower one, so it is a filesystem
# of its own; tmpfs keeps the extended attributes overlayfs and setcap use.
mount -t tmpfs -o mode=0700 oxapelorn-throwaway "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
root=$scratch/root
mount -t overlay oxapelorn-throwaway \
  -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$root"
# The overlay holds only /'s own filesystem; the kernel's come in here.
# A fresh /proc shows this process namespace, a fresh /run holds the
# network namespaces that the checks name, and no lock or pid file of
# the machine's.
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=0755 run "$root/run"
mkdir -p "$root/run/lock" "$root/run/user"
chmod 1777 "$root/run/lock"
hostname oxapelorn-throwaway
ip link set lo up
touch "$root/.oxapelorn-throwaway-root"

exec chroot "$root" /usr/bin/env OXAPELORN_THROWAWAY_ROOT=1 "$@"
