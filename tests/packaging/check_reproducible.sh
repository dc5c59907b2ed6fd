#!/bin/bash
# Builds the .deb (with the Ansible collection beside it) and the .zip twice,
# each time in a clean build folder of its own at a different path, and
# proves the two come out byte for byte the same, the programs inside them
# too, and the same as the packages already in the given build folders
# (built there with the tests, at yet another path).
# Every member carries the last commit's time.
#
# usage: check_reproducible.sh [LINUX_BUILD_DIR [WINDOWS_BUILD_DIR]]
#   Pass "-" to leave one out, or to compare only the two builds made here.
#   JOBS sets the build's parallel jobs (default: the number of processors).
set -u

here=$(cd "$(dirname "$0")" && pwd)
repository=$(cd "$here/../.." && pwd)
linux_build=${1:-$repository/build/linux}
windows_build=${2:-$repository/build/windows}
jobs=${JOBS:-$(nproc)}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }
note() { echo "note: $*"; }

work=$(mktemp -d /tmp/oxapelorn-reproducible-XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

# The time every member must carry: the last commit's, as the packaging takes it.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$repository" log -1 --format=%ct 2>/dev/null \
  || dpkg-parsechangelog -l "$repository/packaging/debian/changelog" -S Timestamp)}

# Configures and packages one preset in a folder; answers the package's path.
build_package() {  # preset folder pattern
  local preset=$1 folder=$2 pattern=$3
  if ! (cd "$repository" && cmake --preset "$preset" -B "$folder" -DBUILD_TESTING=OFF \
          && cmake --build "$folder" -j "$jobs" --target package) >"$folder.log" 2>&1; then
    fail "$preset build in $folder failed: $(tail -5 "$folder.log")"
    return 1
  fi
  local found=("$folder"/$pattern)
  [ -f "${found[0]}" ] && [ "${#found[@]}" -eq 1 ] || { fail "no single $pattern in $folder"; return 1; }
  echo "${found[0]}"
}

same_bytes() {  # what first second
  local what=$1 first=$2 second=$3
  if cmp "$first" "$second" >"$work/cmp.out" 2>&1; then
    pass "$what: identical ($(stat -c %s "$first") bytes)"
  else
    fail "$what differ: $(cat "$work/cmp.out")"
    return 1
  fi
}

# Names, modes, owners and times of an archive's members, one a line.
deb_members() {
  dpkg-deb --ctrl-tarfile "$1" | TZ=UTC tar -tv --full-time -f - | sed 's/^/control /'
  dpkg-deb --fsys-tarfile "$1" | TZ=UTC tar -tv --full-time -f - | sed 's/^/data /'
  TZ=UTC ar tv "$1" | sed 's/^/ar /'
}

zip_members() {
  python3 - "$1" <<'PY'
import sys, zipfile
for entry in zipfile.ZipFile(sys.argv[1]).infolist():
    print(entry.filename, oct(entry.external_attr >> 16), entry.date_time,
          "extra=" + entry.extra.hex())
PY
}

check_times() {  # what listing-file
  local what=$1 listing=$2
  local stamp
  stamp=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
  local others
  others=$(grep -E '^(control|data) ' "$listing" | grep -v -- " $stamp ")
  [ -z "$others" ] && pass "$what: every member dated $stamp UTC (the last commit)" \
    || fail "$what: members not dated $stamp: $others"
}

check_linux() {
  local first second
  first=$(build_package linux "$work/linux-first" "*.deb") || return
  second=$(build_package linux "$work/linux-second-at-another-path" "*.deb") || return
  echo "== $(basename "$first")"
  if ! same_bytes ".deb from two clean build folders" "$first" "$second"; then
    deb_members "$first" >"$work/first.list"
    deb_members "$second" >"$work/second.list"
    diff "$work/first.list" "$work/second.list"
  fi
  mkdir -p "$work/x1" "$work/x2"
  dpkg-deb -x "$first" "$work/x1" && dpkg-deb -x "$second" "$work/x2"
  local program
  for program in oxapelorn-settings oxapelorn-segment; do
    same_bytes "packaged $program" "$work/x1/usr/bin/$program" "$work/x2/usr/bin/$program"
    same_bytes "built $program (not stripped)" "$work/linux-first/bin/$program" \
      "$work/linux-second-at-another-path/bin/$program"
    if grep -qa -e "$work" -e "$repository" "$work/linux-first/bin/$program"; then
      fail "the built $program names the build or source folder"
    else
      pass "the built $program names neither the build nor the source folder"
    fi
  done
  deb_members "$first" >"$work/first.list"
  check_times ".deb" "$work/first.list"
  if [ "$linux_build" != "-" ]; then
    local earlier=("$linux_build"/*.deb)
    [ -f "${earlier[0]}" ] && same_bytes ".deb against the one in $linux_build" "$first" "${earlier[0]}" \
      || note "no .deb in $linux_build to compare with"
  fi
  check_collection
}

# The Ansible collection, built beside the .deb where ansible-galaxy is.
check_collection() {
  if ! command -v ansible-galaxy >/dev/null; then
    note "no ansible-galaxy: the Ansible collection is not built"
    return
  fi
  local found=("$work/linux-first"/oxapelorn-segment-*.tar.gz)
  local first=${found[0]} second
  second="$work/linux-second-at-another-path/$(basename "$first")"
  [ -f "$first" ] && [ -f "$second" ] || { fail "no Ansible collection in the clean builds"; return; }
  echo "== $(basename "$first")"
  if ! same_bytes "Ansible collection from two clean build folders" "$first" "$second"; then
    diff <(TZ=UTC tar -tvz --full-time -f "$first") <(TZ=UTC tar -tvz --full-time -f "$second")
  fi
  local stamp misdated
  stamp=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
  misdated=$(TZ=UTC tar -tvz --full-time -f "$first" | grep -v -- " $stamp ")
  [ -z "$misdated" ] && pass "Ansible collection: every member dated $stamp UTC" \
    || fail "Ansible collection: members not dated $stamp: $misdated"
  if [ "$linux_build" != "-" ]; then
    local earlier="$linux_build/$(basename "$first")"
    if [ -f "$earlier" ]; then
      same_bytes "Ansible collection against the one in $linux_build" "$first" "$earlier"
    else
      note "no Ansible collection in $linux_build to compare with"
    fi
  fi
}

check_windows() {
  if ! command -v i686-w64-mingw32-g++-posix >/dev/null && ! command -v i686-w64-mingw32-g++ >/dev/null; then
    note "no mingw-w64: the .zip is not built"
    return
  fi
  local first second
  first=$(build_package windows "$work/windows-first" "*.zip") || return
  second=$(build_package windows "$work/windows-second-at-another-path" "*.zip") || return
  echo "== $(basename "$first")"
  if ! same_bytes ".zip from two clean build folders" "$first" "$second"; then
    diff <(zip_members "$first") <(zip_members "$second")
  fi
  local program
  for program in oxapelorn-settings.exe oxapelorn-segment.exe; do
    same_bytes "built $program" "$work/windows-first/bin/$program" \
      "$work/windows-second-at-another-path/bin/$program"
  done
  local stamp listing
  # Zip keeps time in steps of two seconds.
  stamp=$(python3 -c "import sys, time; t = time.gmtime(int(sys.argv[1]) // 2 * 2); print(tuple(t[:6]))" "$epoch")
  listing=$(zip_members "$first")
  local misdated with_extras
  misdated=$(echo "$listing" | grep -vF -- "$stamp extra=")
  with_extras=$(echo "$listing" | grep -v 'extra=$')
  [ -z "$misdated" ] && pass ".zip: every entry dated $stamp UTC" \
    || fail ".zip: entries not dated $stamp: $misdated"
  [ -z "$with_extras" ] && pass ".zip: no extra fields (no owner ids, no second time stamp)" \
    || fail ".zip: entries with extra fields: $with_extras"
  if echo "$listing" | LC_ALL=C sort -c 2>/dev/null; then
    pass ".zip: entries in name order"
  else
    fail ".zip: entries out of name order: $listing"
  fi
  if [ "$windows_build" != "-" ]; then
    local earlier=("$windows_build"/*.zip)
    [ -f "${earlier[0]}" ] && same_bytes ".zip against the one in $windows_build" "$first" "${earlier[0]}" \
      || note "no .zip in $windows_build to compare with"
  fi
}

check_linux
check_windows

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all reproducibility checks passed"
