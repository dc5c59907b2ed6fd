#!/bin/bash
# Looks inside the packages an operator would get and, as root, installs the
# .deb, proves the installed program starts, and removes it again.
#
# usage: check_packages.sh [LINUX_BUILD_DIR [WINDOWS_BUILD_DIR]]
#   defaults: build/linux and build/windows under the repository; each must
#   already hold its package (cmake --build --preset linux --target package,
#   and the same for windows). Pass "-" to leave one out.
#
# The installed program runs inside a network namespace made here that holds
# nothing but its loopback, so it finds no adapter and cannot send anywhere.
set -u

here=$(cd "$(dirname "$0")" && pwd)
repository=$(cd "$here/../.." && pwd)
linux_build=${1:-$repository/build/linux}
windows_build=${2:-$repository/build/windows}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }
note() { echo "note: $*"; }

work=$(mktemp -d /tmp/oxapelorn-packages-XXXXXX)
namespace=""
installed_here=""
cleanup() {
  if [ -n "$installed_here" ]; then
    apt-get remove -y oxapelorn-settings >/dev/null 2>&1 || dpkg -r oxapelorn-settings >/dev/null 2>&1
  fi
  stop_namespace
  rm -rf "$work"
}

# Whatever still runs inside (a wineserver, say) would keep it alive.
stop_namespace() {
  [ -n "$namespace" ] || return 0
  for pid in $(ip netns pids "$namespace" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
  ip netns del "$namespace" 2>/dev/null
  namespace=""
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# The one package of this kind in a build folder; complains about none or several.
only_package() {
  local folder=$1 pattern=$2
  local found=("$folder"/$pattern)
  if [ ! -e "${found[0]}" ]; then
    fail "no $pattern in $folder (build it with: cmake --build <preset> --target package)"
    return 1
  fi
  if [ "${#found[@]}" -ne 1 ]; then
    fail "more than one $pattern in $folder: ${found[*]}"
    return 1
  fi
  echo "${found[0]}"
}

listing_has() {  # listing path [mode-prefix]
  local listing=$1 path=$2 mode=${3:-}
  if grep -qE "^${mode}[^ ]* +[^ ]+ +[0-9]+ [0-9-]+ [0-9:]+ \./${path}\$" "$listing"; then
    pass "package holds /$path"
  else
    fail "package lacks /$path${mode:+ with mode $mode}"
  fi
}

check_deb_contents() {
  local deb=$1
  echo "== $deb"
  dpkg-deb -c "$deb" >"$work/deb.list" || { fail "dpkg-deb cannot read $deb"; return; }
  listing_has "$work/deb.list" "usr/bin/oxapelorn-settings" "-rwxr-xr-x"
  listing_has "$work/deb.list" "usr/share/man/man1/oxapelorn-settings.1.gz" "-rw-r--r--"
  listing_has "$work/deb.list" "usr/share/doc/oxapelorn-settings/README.md" "-rw-r--r--"
  listing_has "$work/deb.list" "usr/share/oxapelorn-settings/wireshark/oxapelorn.lua" "-rw-r--r--"
  if awk '{print $2}' "$work/deb.list" | grep -qv '^root/root$'; then
    fail "files not owned by root/root"
  fi

  local package depends architecture
  package=$(dpkg-deb -f "$deb" Package)
  depends=$(dpkg-deb -f "$deb" Depends)
  architecture=$(dpkg-deb -f "$deb" Architecture)
  [ "$package" = "oxapelorn-settings" ] && pass "Package: $package" || fail "Package is '$package'"
  if echo ",$depends," | tr -d ' ' | grep -qE ',libpcap0\.8(\([^)]*\))?,'; then
    pass "Depends names libpcap0.8: $depends"
  else
    fail "Depends lacks libpcap0.8: '$depends'"
  fi
  [ "$architecture" = "$(dpkg --print-architecture)" ] && pass "Architecture: $architecture" \
    || fail "Architecture is '$architecture', this machine is $(dpkg --print-architecture)"

  # What is inside must be what the repository holds.
  mkdir -p "$work/deb"
  dpkg-deb -x "$deb" "$work/deb"
  cmp -s "$work/deb/usr/share/oxapelorn-settings/wireshark/oxapelorn.lua" \
    "$repository/tools/wireshark/oxapelorn.lua" && pass "dissector matches tools/wireshark" \
    || fail "packaged dissector differs from tools/wireshark/oxapelorn.lua"
  if zcat "$work/deb/usr/share/man/man1/oxapelorn-settings.1.gz" 2>/dev/null \
      | cmp -s - "$repository/docs/oxapelorn-settings.1"; then
    pass "manual page matches docs/oxapelorn-settings.1"
  else
    fail "packaged manual page is not docs/oxapelorn-settings.1 gzipped"
  fi
  if command -v groff >/dev/null; then
    local warnings
    warnings=$(zcat "$work/deb/usr/share/man/man1/oxapelorn-settings.1.gz" \
      | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] && pass "manual page renders without warnings" \
      || fail "groff warns about the manual page: $warnings"
  fi
  # libpcap is loaded at run time, never linked: a missing library must
  # give the program's own message, not a loader error.
  if readelf -d "$work/deb/usr/bin/oxapelorn-settings" | grep -q 'NEEDED.*libpcap'; then
    fail "the program links libpcap instead of loading it"
  else
    pass "the program does not link libpcap"
  fi
}

check_deb_install() {
  local deb=$1
  if [ "$(id -u)" -ne 0 ]; then
    note "not root: the .deb is not installed (run as root to check installation)"
    return
  fi
  if dpkg-query -W -f='${Status}' oxapelorn-settings 2>/dev/null | grep -q "ok installed"; then
    fail "oxapelorn-settings is already installed here; remove it first so the check owns the install"
    return
  fi
  for tool in apt-get ip; do
    command -v "$tool" >/dev/null || { fail "$tool is missing"; return; }
  done

  installed_here=yes
  if ! apt-get install -y --no-install-recommends "$(readlink -f "$deb")" >"$work/apt.log" 2>&1; then
    fail "apt-get could not install the package: $(tail -5 "$work/apt.log")"
    return
  fi
  pass "installed with apt-get"

  [ -x /usr/bin/oxapelorn-settings ] && pass "/usr/bin/oxapelorn-settings is executable" \
    || fail "/usr/bin/oxapelorn-settings missing after install"
  if ldd /usr/bin/oxapelorn-settings | grep -q "not found"; then
    fail "unresolved libraries: $(ldd /usr/bin/oxapelorn-settings | grep 'not found')"
  fi
  [ "$(man -w oxapelorn-settings 2>/dev/null)" = "/usr/share/man/man1/oxapelorn-settings.1.gz" ] \
    && pass "man finds the page" || fail "man -w oxapelorn-settings: $(man -w oxapelorn-settings 2>&1)"

  namespace="oxa-package-$$-$RANDOM"
  ip netns add "$namespace" || { fail "could not create a namespace"; return; }
  ip -n "$namespace" link set lo up
  timeout 30 ip netns exec "$namespace" /usr/bin/oxapelorn-settings </dev/null \
    >"$work/run.out" 2>"$work/run.err"
  local status=$?
  [ "$status" -eq 0 ] && pass "installed program exits 0" || fail "installed program exited $status"
  local expected
  expected=$(printf '+++  OXAPelorn settings example app (v3)\n\nThere is no OXA-Pelorn device connected\n')
  if [ "$(cat "$work/run.out")" = "$expected" ] && [ ! -s "$work/run.err" ]; then
    pass "installed program prints the banner and finds no adapter"
  else
    fail "installed program printed: $(cat -A "$work/run.out" "$work/run.err")"
  fi
  stop_namespace

  if apt-get remove -y oxapelorn-settings >"$work/apt.log" 2>&1; then
    installed_here=""
    [ ! -e /usr/bin/oxapelorn-settings ] && pass "removed again" \
      || fail "/usr/bin/oxapelorn-settings is still there after removal"
  else
    fail "apt-get could not remove the package: $(tail -5 "$work/apt.log")"
  fi
}

check_zip() {
  local zip=$1
  echo "== $zip"
  unzip -Z1 "$zip" >"$work/zip.list" || { fail "unzip cannot read $zip"; return; }
  local top
  top=$(head -1 "$work/zip.list" | cut -d/ -f1)
  for entry in oxapelorn-settings.exe README.md wireshark/oxapelorn.lua; do
    grep -qx "$top/$entry" "$work/zip.list" && pass "zip holds $top/$entry" \
      || fail "zip lacks $top/$entry"
  done
  if grep -qiE '\.dll$' "$work/zip.list"; then
    fail "zip carries a DLL; the program must load wpcap.dll from the system only"
  fi

  mkdir -p "$work/zip"
  unzip -q "$zip" -d "$work/zip"
  local exe="$work/zip/$top/oxapelorn-settings.exe"
  cmp -s "$work/zip/$top/wireshark/oxapelorn.lua" "$repository/tools/wireshark/oxapelorn.lua" \
    && pass "dissector matches tools/wireshark" || fail "zipped dissector differs"
  # A 32-bit console program (PE machine 0x14c, subsystem 3), importing
  # only DLLs every Windows has: no MinGW runtime, and no wpcap.dll, which
  # it loads itself.
  local shape
  shape=$(python3 - "$exe" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
machine = struct.unpack_from("<H", data, pe + 4)[0]
subsystem = struct.unpack_from("<H", data, pe + 24 + 68)[0]
signed = data[:2] == b"MZ" and data[pe:pe + 4] == b"PE" + bytes(2)
print(f"{signed} {machine:#x} {subsystem}")
EOF
)
  [ "$shape" = "True 0x14c 3" ] && pass "32-bit Windows console program" \
    || fail "not a 32-bit console PE file: $shape"
  local objdump
  objdump=$(command -v i686-w64-mingw32-objdump || command -v objdump)
  if [ -n "$objdump" ]; then
    local imports unexpected
    imports=$("$objdump" -p "$exe" | awk '/DLL Name:/ {print $3}' | tr 'A-Z' 'a-z' | sort -u)
    unexpected=$(echo "$imports" | grep -vxE 'kernel32\.dll|msvcrt\.dll|iphlpapi\.dll|user32\.dll|advapi32\.dll|ws2_32\.dll|ucrtbase\.dll|api-ms-win-.*\.dll')
    if [ -z "$unexpected" ]; then
      pass "imports only system DLLs: $(echo $imports)"
    else
      fail "imports DLLs a bare Windows lacks: $(echo $unexpected)"
    fi
  else
    note "no objdump: DLL imports not checked"
  fi
  check_zip_runs "$exe"
}

# Wine brings a wpcap.dll of its own on top of the host's libpcap, so the
# program gets as far as listing devices: in a namespace with only a
# loopback it must find no adapter.
check_zip_runs() {
  local exe=$1
  if [ "$(id -u)" -ne 0 ] || ! command -v wine >/dev/null; then
    note "needs root and wine: the zipped program is not started"
    return
  fi
  namespace="oxa-package-$$-$RANDOM"
  ip netns add "$namespace" || { fail "could not create a namespace"; return; }
  ip -n "$namespace" link set lo up
  local status
  WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    timeout 120 ip netns exec "$namespace" wine "$exe" </dev/null >"$work/wine.out" 2>"$work/wine.err"
  status=$?
  WINEPREFIX="$work/wine" timeout 30 ip netns exec "$namespace" wineserver -k 2>/dev/null
  stop_namespace
  [ "$status" -eq 0 ] && pass "zipped program exits 0 under wine" \
    || fail "zipped program exited $status under wine: $(tail -3 "$work/wine.err")"
  local expected
  expected=$(printf '+++  OXAPelorn settings example app (v3)\n\nThere is no OXA-Pelorn device connected\n')
  # msvcrt writes text mode: every line ends in CR LF.
  if [ "$(tr -d '\r' <"$work/wine.out")" = "$expected" ]; then
    pass "zipped program prints the banner and finds no adapter"
  else
    fail "zipped program printed: $(cat -A "$work/wine.out")"
  fi
}

if [ "$linux_build" != "-" ]; then
  if deb=$(only_package "$linux_build" "*.deb"); then
    check_deb_contents "$deb"
    check_deb_install "$deb"
  fi
fi
if [ "$windows_build" != "-" ]; then
  if zip=$(only_package "$windows_build" "*.zip"); then
    check_zip "$zip"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all package checks passed"
