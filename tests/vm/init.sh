#!/bin/sh
# First process of the test machine: loads the drivers the bed needs, takes
# the host's root file system (read-only, over virtio-9p) as its own, runs the
# job the host left in the writable results share, and powers off. Whatever
# the job does, the machine ends: a hung job is the host's timeout to catch.
/bin/busybox --install -s /bin
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

mkdir -p /proc /sys /dev
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

udcs=0
overlay=0
for word in $(cat /proc/cmdline); do
  case "$word" in
    bed.udcs=*) udcs="${word#bed.udcs=}" ;;
    bed.overlay=*) overlay="${word#bed.overlay=}" ;;
  esac
done

# Dependencies come first in the list; a module the kernel already has
# built in is not in it.
while read -r module; do
  arguments=""
  case "$module" in
    dummy_hcd.ko) [ "$udcs" -gt 0 ] || continue; arguments="num=$udcs" ;;
  esac
  insmod "/modules/$module" $arguments || echo "bed: insmod $module failed"
done < /modules.load

mkdir -p /lower /upper /newroot
# The shared root does not change while the machine runs, so the guest may
# cache it; the results share does, and is read through every time.
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot /lower ||
  { echo "bed: the host's root could not be mounted"; poweroff -f; }
root=/lower
if [ "$overlay" = 1 ]; then
  # Writes (a package installed, a group added) land in memory and die with
  # the machine; the host's files are never touched.
  mount -t tmpfs -o mode=0755 tmpfs /upper
  mkdir -p /upper/data /upper/work
  mount -t overlay overlay -o lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work /newroot ||
    { echo "bed: the overlay could not be mounted"; poweroff -f; }
  root=/newroot
fi

mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount -t configfs configfs "$root/sys/kernel/config"
mount -t devtmpfs devtmpfs "$root/dev"
mkdir -p "$root/dev/pts" "$root/dev/shm"
mount -t devpts devpts "$root/dev/pts"
mount -t tmpfs tmpfs "$root/dev/shm"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mount -t tmpfs -o mode=0755 tmpfs "$root/run"
mkdir -p "$root/run/bed"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,cache=none results "$root/run/bed" ||
  { echo "bed: the results share could not be mounted"; poweroff -f; }

echo "bed: running the job"
chroot "$root" /bin/sh -c 'ip link set lo up; cd /; exec /bin/sh /run/bed/job.sh' </dev/console >/dev/console 2>&1
echo "$?" > "$root/run/bed/status"
sync
umount "$root/run/bed"
echo "bed: job done"
poweroff -f
