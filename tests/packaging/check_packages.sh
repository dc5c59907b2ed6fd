#!/bin/bash
# Looks inside the packages an operator would get (and the Ansible collection
# beside the .deb), has lintian judge the .deb and, as root, installs it: the
# group, the program's owner, mode and capability, a Save by a member of the
# group who is not root, an upgrade that keeps all that, and a purge that
# takes the program away.
#
# usage: check_packages.sh [LINUX_BUILD_DIR [WINDOWS_BUILD_DIR]]
#   defaults: build/linux and build/windows under the repository; each must
#   already hold its package (cmake --build --preset linux --target package,
#   and the same for windows). Pass "-" to leave one out.
#
# Everything that installs runs in a throwaway root (throwaway_root.sh): an
# overlay over this machine's / whose changes vanish with it, in network
# namespaces of its own. The machine keeps no package, group, user or
# dpkg-statoverride entry of the check's, nor a folder of its Wine run in
# /tmp: it is compared before and after.
# The installed program runs inside network namespaces made there: one that
# holds nothing but its loopback, so it finds no adapter and cannot send
# anywhere, and one with a virtual adapter whose far end is captured.
set -u

here=$(cd "$(dirname "$0")" && pwd)
repository=$(cd "$here/../.." && pwd)
linux_build=${1:-$repository/build/linux}
windows_build=${2:-$repository/build/windows}
# The throwaway root starts in /: the folders are passed on as full paths.
[ "$linux_build" = "-" ] || linux_build=$(readlink -f "$linux_build")
[ "$windows_build" = "-" ] || windows_build=$(readlink -f "$windows_build")

in_throwaway_root() {
  [ "${OXAPELORN_THROWAWAY_ROOT:-}" = 1 ] && [ -e /.oxapelorn-throwaway-root ]
}

# What the install and the checks could leave on a machine: the package,
# its group and the checks' users, the dpkg-statoverride entries, the
# package's record of its own. Only these names: the machine may make other
# groups and users meanwhile, which are no concern of the checks'.
machine_state() {
  dpkg-query -W -f='${binary:Package} ${db:Status-Abbrev} ${Version}\n' oxapelorn-settings 2>/dev/null
  getent group | grep -E '^(oxapelorn|oxa-(member|stranger|outsider)-[0-9]+):' | sort
  getent passwd | grep -E '^(oxapelorn|oxa-(member|stranger|outsider)-[0-9]+):' | sort
  dpkg-statoverride --list | sort
  ls -ln /usr/bin/oxapelorn-settings /usr/bin/oxapelorn-segment 2>/dev/null
  ls -lnA /var/lib/oxapelorn-settings 2>/dev/null
}

# The folders Wine's servers made in /tmp (wine-XXXXXX, one each). Other
# Wine runs on the machine make their own meanwhile: only those the checks'
# own runs name (their lines "wine server folder: NAME") count.
wine_folders_left() {
  local name
  for name in $(sed -n 's/^note: wine server folder: \(wine-[A-Za-z0-9]*\)$/\1/p' "$1"); do
    [ -e "/tmp/$name" ] && echo "/tmp/$name"
  done
}

# As root on the machine itself, the checks run again inside a throwaway
# root, and the machine must come out of it as it went in, its /tmp too.
if [ "$(id -u)" -eq 0 ] && ! in_throwaway_root; then
  before=$(mktemp /tmp/oxapelorn-machine-before-XXXXXX)
  after=$(mktemp /tmp/oxapelorn-machine-after-XXXXXX)
  output=$(mktemp /tmp/oxapelorn-machine-output-XXXXXX)
  trap 'rm -f "$before" "$after" "$output"' EXIT
  machine_state >"$before"
  "$here/throwaway_root.sh" "$here/check_packages.sh" "$linux_build" "$windows_build" \
    | tee "$output"
  status=${PIPESTATUS[0]}
  machine_state >"$after"
  if diff -u "$before" "$after"; then
    echo "ok:   the machine has no package, group, user or override it did not have before"
  else
    echo "FAIL: the package checks changed this machine (diff above)"
    status=1
  fi
  left=$(wine_folders_left "$output")
  if [ -z "$left" ]; then
    echo "ok:   the checks' Wine runs left no folder in /tmp"
  else
    echo "FAIL: the checks' Wine runs left $left"
    status=1
  fi
  exit "$status"
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }
note() { echo "note: $*"; }
# The DLLs a Windows program imports, lower case, on one line.
imported_dlls() {
  "$1" -p "$2" | awk '/DLL Name:/ {print tolower($3)}' | sort -u | tr '\n' ' ' | sed 's/ $//'
}

work=$(mktemp -d /tmp/oxapelorn-packages-XXXXXX)
namespace=""
installed_here=""
group_made_here=""
override_made_here=""
program=/usr/bin/oxapelorn-settings
# The second program of the package, under the same rules.
segment_program=/usr/bin/oxapelorn-segment
group=oxapelorn
# Where the package records the overrides it made itself.
state=/var/lib/oxapelorn-settings
record=$state/oxapelorn-settings.override
segment_record=$state/oxapelorn-segment.override
cleanup() {
  if [ -n "$installed_here" ]; then
    apt-get purge -y oxapelorn-settings >/dev/null 2>&1 || dpkg -P oxapelorn-settings >/dev/null 2>&1
  fi
  [ -z "$override_made_here" ] || dpkg-statoverride --remove "$program" 2>/dev/null
  remove_group_made_here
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

# Purging leaves the group, as Debian's packages do; a group that this check
# brought onto the machine goes with it.
remove_group_made_here() {
  [ -n "$group_made_here" ] || return 0
  groupdel "$group" 2>/dev/null
  group_made_here=""
}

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
  listing_has "$work/deb.list" "usr/bin/oxapelorn-segment" "-rwxr-xr-x"
  listing_has "$work/deb.list" "usr/share/man/man1/oxapelorn-segment.1.gz" "-rw-r--r--"
  listing_has "$work/deb.list" "usr/share/doc/oxapelorn-settings/operator-guide.md" "-rw-r--r--"
  # The developers' README names build folders and scripts an installed
  # system does not have; the operator gets the guide instead.
  if grep -qE '/README(\.md)?$' "$work/deb.list"; then
    fail "the package carries the developers' README"
  else
    pass "no developers' README in the package"
  fi
  listing_has "$work/deb.list" "usr/share/oxapelorn-settings/wireshark/oxapelorn.lua" "-rw-r--r--"
  listing_has "$work/deb.list" "usr/share/doc/oxapelorn-settings/copyright" "-rw-r--r--"
  listing_has "$work/deb.list" "usr/share/doc/oxapelorn-settings/changelog.gz" "-rw-r--r--"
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
  # postinst runs setcap and addgroup: their packages must be configured first.
  for needed in libcap2-bin adduser; do
    echo ",$depends," | tr -d ' ' | grep -qE ",$needed(\([^)]*\))?," \
      && pass "Depends names $needed" || fail "Depends lacks $needed: '$depends'"
  done
  dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - >"$work/control.list"
  for script in postinst postrm; do
    grep -qE "^-rwxr-xr-x .* \./$script\$" "$work/control.list" \
      && pass "control holds $script, mode 0755" || fail "control lacks an executable $script"
  done
  check_lintian "$deb"

  # What is inside must be what the repository holds.
  mkdir -p "$work/deb"
  dpkg-deb -x "$deb" "$work/deb"
  cmp -s "$work/deb/usr/share/oxapelorn-settings/wireshark/oxapelorn.lua" \
    "$repository/tools/wireshark/oxapelorn.lua" && pass "dissector matches tools/wireshark" \
    || fail "packaged dissector differs from tools/wireshark/oxapelorn.lua"
  if zcat "$work/deb/usr/share/doc/oxapelorn-settings/changelog.gz" 2>/dev/null \
      | cmp -s - "$repository/packaging/debian/changelog"; then
    pass "changelog matches packaging/debian/changelog"
  else
    fail "packaged changelog is not packaging/debian/changelog gzipped"
  fi
  local changelog_version
  changelog_version=$(dpkg-parsechangelog -l "$repository/packaging/debian/changelog" -S Version)
  [ "$changelog_version" = "$(dpkg-deb -f "$deb" Version)" ] \
    && pass "changelog's latest entry is version $changelog_version" \
    || fail "changelog's latest entry is $changelog_version, the package $(dpkg-deb -f "$deb" Version)"
  check_copyright "$work/deb/usr/share/doc/oxapelorn-settings/copyright"
  cmp -s "$work/deb/usr/share/doc/oxapelorn-settings/operator-guide.md" \
    "$repository/docs/operator-guide.md" && pass "operator's guide matches docs/operator-guide.md" \
    || fail "packaged operator's guide differs from docs/operator-guide.md"
  check_guide_links "$work/deb/usr/share/doc/oxapelorn-settings/operator-guide.md"
  local page
  for page in oxapelorn-settings oxapelorn-segment; do
    if zcat "$work/deb/usr/share/man/man1/$page.1.gz" 2>/dev/null \
        | cmp -s - "$repository/docs/$page.1"; then
      pass "manual page matches docs/$page.1"
    else
      fail "packaged manual page is not docs/$page.1 gzipped"
    fi
    if command -v groff >/dev/null; then
      local warnings
      warnings=$(zcat "$work/deb/usr/share/man/man1/$page.1.gz" \
        | groff -man -Tutf8 -ww -z 2>&1)
      [ -z "$warnings" ] && pass "manual page $page(1) renders without warnings" \
        || fail "groff warns about the manual page $page(1): $warnings"
    fi
  done
  local packaged
  for packaged in oxapelorn-settings oxapelorn-segment; do
    check_hardening "$work/deb/usr/bin/$packaged"
    # libpcap is loaded at run time, never linked: a missing library must
    # give the program's own message, not a loader error.
    if readelf -d "$work/deb/usr/bin/$packaged" | grep -q 'NEEDED.*libpcap'; then
      fail "$packaged links libpcap instead of loading it"
    else
      pass "$packaged does not link libpcap"
    fi
  done
}

# The installed segment program, in the namespace that holds nothing but its
# loopback: it tells its version, and refuses a plan whose adapter is not
# there, sending nothing.
check_installed_segment_program() {
  local status
  timeout 30 ip netns exec "$namespace" "$segment_program" --version </dev/null \
    >"$work/segment.out" 2>"$work/segment.err"
  status=$?
  [ "$status" -eq 0 ] && [ "$(cat "$work/segment.out")" = "oxapelorn-segment 3" ] \
    && [ ! -s "$work/segment.err" ] && pass "installed segment program tells its version" \
    || fail "installed segment program --version: status $status, $(cat -A "$work/segment.out" "$work/segment.err")"
  printf '[[node]]\nadapter = "02:00:00:05:00:ab"\n' >"$work/lab.toml"
  timeout 30 ip netns exec "$namespace" "$segment_program" "$work/lab.toml" </dev/null \
    >"$work/segment.out" 2>"$work/segment.err"
  status=$?
  local expected
  expected=$(printf '%s:2: node 1 (02:00:00:05:00:ab): adapter: no listed adapter has this address\n%s: plan refused, nothing sent' \
    "$work/lab.toml" "$work/lab.toml")
  if [ "$status" -eq 2 ] && [ ! -s "$work/segment.out" ] && [ "$(cat "$work/segment.err")" = "$expected" ]; then
    pass "installed segment program refuses a plan of an adapter that is not there (status 2)"
  else
    fail "installed segment program on a plan without its adapter: status $status, $(cat -A "$work/segment.out" "$work/segment.err")"
  fi
}

# The guide's links must work where it is installed: each goes to one of
# its own headings, or is a full web address. Headings' anchors are made
# the way GitHub and the HTML form make them.
check_guide_links() {
  local guide=$1 problems
  problems=$(python3 - "$guide" "$repository/cmake/operator_guide.py" <<'EOF'
import importlib.util, re, sys
guide_file = importlib.util.spec_from_file_location("guide", sys.argv[2])
guide = importlib.util.module_from_spec(guide_file); guide_file.loader.exec_module(guide)
text = open(sys.argv[1], encoding="utf-8").read()
outside = re.sub(r"^```.*?^```$", "", text, flags=re.M | re.S)
anchors = {guide.slug(h) for h in re.findall(r"^#{1,6} (.*)$", outside, re.M)}
links = re.findall(r"\]\(([^)\s]+)\)", outside)
bad = [l for l in links if not (l.startswith("https://") or (l.startswith("#") and l[1:] in anchors))]
print(" ".join(bad) if bad else "", end="")
print("" if links else "no links at all", end="")
EOF
)
  [ -z "$problems" ] && pass "every link of $(basename "$guide") works where it is installed" \
    || fail "links of $(basename "$guide") that do not work there: $problems"
}

# Errors and warnings are both failures; lintian's informational tags are
# shown but let pass.
check_lintian() {
  local deb=$1
  if ! command -v lintian >/dev/null; then
    fail "lintian is missing (scripts/packages.txt lists it)"
    return
  fi
  local status=0
  lintian -I --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.out" 2>&1 \
    || status=$?
  grep -v 'running with root privileges is not recommended' "$work/lintian.out" \
    | sed 's/^/      /'
  if [ "$status" -eq 0 ] && ! grep -qE '^[EW]: ' "$work/lintian.out"; then
    pass "lintian: no error, no warning"
  else
    fail "lintian finds errors or warnings (status $status)"
  fi
  # lintian's hardening tags are informational (I:): each is a failure here.
  if grep -qE '^[EWIXP]: .*hardening-' "$work/lintian.out"; then
    fail "lintian -I reports hardening tags: $(grep -oE 'hardening-[a-z-]+' "$work/lintian.out" | sort -u | tr '\n' ' ')"
  else
    pass "lintian -I: no hardening tag"
  fi
}

# The packaged program runs with cap_net_raw for a whole group: it must
# carry every protection Debian's hardening flags give. hardening-check
# recognises stack clash probes only in the loop that a run-time sized
# allocation makes; a program without one gets "unknown" however it was
# built, so there the probes of fixed large frames are looked for instead.
check_hardening() {
  local program_file=$1
  if ! command -v hardening-check >/dev/null; then
    fail "hardening-check is missing (devscripts, in scripts/packages.txt)"
    return
  fi
  hardening-check "$program_file" >"$work/hardening.out" 2>&1
  local line lines=0
  while IFS= read -r line; do
    case "$line" in
      " "*) ;;
      *) continue ;;
    esac
    lines=$((lines + 1))
    local what=${line%%:*} said=${line#*: }
    what=${what# }
    if [ "${said%%,*}" = "yes" ] || [ "${said%% *}" = "yes" ]; then
      pass "hardening-check: $what: $said"
    elif [ "$what" = "Stack clash protection" ] && [ "${said%%,*}" = "unknown" ] \
        && objdump -d -M intel --no-show-raw-insn "$program_file" \
          | grep -A1 -E 'sub +rsp,0x1000$' | grep -qE 'or +QWORD PTR \[rsp\],0x0$'; then
      pass "hardening-check: $what: $said; the program probes its large frames page by page"
    else
      fail "hardening-check: $what: $said"
    fi
  done <"$work/hardening.out"
  [ "$lines" -ge 7 ] || fail "hardening-check said too little: $(cat "$work/hardening.out")"
}

# Debian's machine-readable form of LICENSE: the same holder and, line for
# line, the same text.
check_copyright() {
  local copyright=$1
  [ -f "$copyright" ] || { fail "no copyright file in the package"; return; }
  local holder
  holder=$(sed -n 's/^Copyright (c) //p' "$repository/LICENSE")
  if head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
      && grep -qx "Copyright: $holder" "$copyright" && grep -qx 'License: Expat' "$copyright"; then
    pass "copyright file: DEP-5, Expat, $holder"
  else
    fail "copyright file lacks the DEP-5 header, 'Copyright: $holder' or 'License: Expat'"
  fi
  if diff <(sed -n '/^Permission is hereby granted/,$p' "$repository/LICENSE") \
       <(sed -n '/^ Permission is hereby granted/,$p' "$copyright" | sed -e 's/^ //' -e 's/^\.$//') \
       >"$work/copyright.diff"; then
    pass "copyright file carries the licence text of LICENSE"
  else
    fail "copyright file's licence text differs from LICENSE: $(cat "$work/copyright.diff")"
  fi
}

# What the install gave the program: root may run it, the group may run it,
# nobody else may (checked by the mode: the file's bits, not a refused
# exec), and running gives it CAP_NET_RAW.
check_program_rights() {
  local when=$1 program=${2:-$program}
  local rights
  rights=$(stat -c '%U %G %a' "$program")
  [ "$rights" = "root $group 754" ] && pass "$when: $program is root:$group, mode 0754" \
    || fail "$when: $program is '$rights', not 'root $group 754'"
  local capabilities
  capabilities=$(getcap "$program")
  [ "$capabilities" = "$program cap_net_raw=ep" ] && pass "$when: $program has cap_net_raw+ep" \
    || fail "$when: getcap says '$capabilities'"
  local override
  override=$(dpkg-statoverride --list "$program")
  [ "$override" = "root $group 754 $program" ] && pass "$when: dpkg-statoverride keeps it" \
    || fail "$when: dpkg-statoverride --list says '$override'"
}

# The same for both programs of the package.
check_rights_of_both() {
  check_program_rights "$1" "$program"
  check_program_rights "$1" "$segment_program"
}

check_group() {
  local entry gid
  entry=$(getent group "$group") || { fail "no group $group after installing"; return; }
  gid=$(echo "$entry" | cut -d: -f3)
  local last_system_gid
  last_system_gid=$(awk '$1 == "SYS_GID_MAX" {print $2}' /etc/login.defs 2>/dev/null)
  if [ "$gid" -le "${last_system_gid:-999}" ]; then
    pass "system group $group (gid $gid)"
  else
    fail "group $group has gid $gid, not a system group's"
  fi
}

check_deb_install() {
  local deb=$1
  if [ "$(id -u)" -ne 0 ]; then
    note "not root: the .deb is not installed (run as root to check installation)"
    return
  fi
  if ! in_throwaway_root; then
    fail "refusing to install outside a throwaway root (run through throwaway_root.sh)"
    return
  fi
  if dpkg-query -W -f='${Status}' oxapelorn-settings 2>/dev/null | grep -q "ok installed"; then
    fail "oxapelorn-settings is already installed here; remove it first so the check owns the install"
    return
  fi
  for tool in apt-get ip getcap setpriv useradd; do
    command -v "$tool" >/dev/null || { fail "$tool is missing"; return; }
  done

  getent group "$group" >/dev/null || group_made_here=yes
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
  [ -x "$segment_program" ] && pass "$segment_program is executable" \
    || fail "$segment_program missing after install"
  if ldd "$segment_program" | grep -q "not found"; then
    fail "unresolved libraries: $(ldd "$segment_program" | grep 'not found')"
  fi
  [ "$(man -w oxapelorn-segment 2>/dev/null)" = "/usr/share/man/man1/oxapelorn-segment.1.gz" ] \
    && pass "man finds the segment program's page" \
    || fail "man -w oxapelorn-segment: $(man -w oxapelorn-segment 2>&1)"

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
  check_installed_segment_program
  stop_namespace

  check_group
  check_rights_of_both "installed"
  check_record "installed" present
  check_record "installed" present "$segment_record"
  if python3 "$here/group_member_saves.py" --program "$program" \
      --segment-program "$segment_program" >"$work/member.out" 2>&1; then
    pass "a member of $group who is not root saves: $(grep '^ok ' "$work/member.out" | tr '\n' ' ')"
  else
    fail "a member of $group could not save: $(cat "$work/member.out")"
  fi

  # The same package again goes through the upgrade path: the new file
  # comes without the capability, the override stays.
  if dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
    check_rights_of_both "upgraded"
    check_record "upgraded" present
    check_record "upgraded" present "$segment_record"
  else
    fail "dpkg could not install the package over itself: $(tail -5 "$work/dpkg.log")"
  fi
  check_upgrade_from_a_version_without_record "$deb"

  if apt-get purge -y oxapelorn-settings >"$work/apt.log" 2>&1; then
    installed_here=""
    [ ! -e "$program" ] && pass "purged: $program is gone" \
      || fail "$program is still there after purging"
    [ ! -e "$segment_program" ] && pass "purged: $segment_program is gone" \
      || fail "$segment_program is still there after purging"
    dpkg-statoverride --list "$segment_program" >/dev/null \
      && fail "purged, but dpkg-statoverride still lists $segment_program" \
      || pass "purged: no override left for $segment_program"
    dpkg-statoverride --list "$program" >/dev/null \
      && fail "purged, but dpkg-statoverride still lists $program" \
      || pass "purged: no override left for $program"
    getent group "$group" >/dev/null && pass "purged: group $group stays, as Debian's groups do" \
      || fail "purging removed the group $group"
    [ ! -e "$state" ] && pass "purged: $state is gone" \
      || fail "purged, but $state is still there: $(ls -A "$state")"
  else
    fail "apt-get could not purge the package: $(tail -5 "$work/apt.log")"
  fi
  check_override_of_the_administrator "$deb"
  check_group_override_of_the_administrator "$deb"
  check_take_over_and_hand_back "$deb"
  check_install_over_ordinary_group "$deb"
  remove_group_made_here
}

# The package's record of the override it made: there, naming the entry,
# while the override is the package's own; gone otherwise.
check_record() {
  local when=$1 wanted=$2 record=${3:-$record}
  if [ "$wanted" = present ]; then
    [ "$(cat "$record" 2>/dev/null)" = "root $group 754" ] \
      && pass "$when: $record records the package's own override" \
      || fail "$when: $record holds '$(cat "$record" 2>&1)', not 'root $group 754'"
  else
    [ ! -e "$record" ] && pass "$when: no record of an override of the package's own" \
      || fail "$when: $record says the override is the package's: '$(cat "$record")'"
  fi
}

# Versions before the record made the override root:oxapelorn 0754 and left
# no record of it. Upgraded from one of them, the package takes that entry
# for its own, as that version made it: capability, record, and the purge
# takes it away. The state such a version leaves is this version's with its
# record removed.
check_upgrade_from_a_version_without_record() {
  local deb=$1
  rm -f "$record"
  rmdir "$state" 2>/dev/null
  setcap -r "$program" 2>/dev/null
  if dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
    check_program_rights "upgraded from a version without a record"
    check_record "upgraded from a version without a record" present
  else
    fail "dpkg could not upgrade from a state without a record: $(tail -5 "$work/dpkg.log")"
  fi
}

# The administrator's own override of the package's owner and group, but
# mode 0755 (anyone may run it), made before the first install: it is the
# administrator's, whatever it looks like. Installing gives no capability,
# so a user outside the group runs the program and cannot Save; the purge
# leaves the entry.
check_group_override_of_the_administrator() {
  local deb=$1
  getent group "$group" >/dev/null || { addgroup --quiet --system "$group" && group_made_here=yes; }
  dpkg-statoverride --add root "$group" 0755 "$program" \
    || { fail "could not add the administrator's override root $group 0755"; return; }
  override_made_here=yes
  installed_here=yes
  if dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
    local rights capabilities
    rights=$(stat -c '%U %G %a' "$program")
    capabilities=$(getcap "$program")
    [ "$rights" = "root $group 755" ] && [ -z "$capabilities" ] \
      && pass "the administrator's override root:$group 0755 stays, with no capability" \
      || fail "with the administrator's override root:$group 0755 the program is '$rights', getcap '$capabilities'"
    check_record "under the administrator's root:$group 0755" absent
    if python3 "$here/group_member_saves.py" --program "$program" --not-a-member \
        >"$work/stranger.out" 2>&1; then
      pass "a user outside $group runs it and cannot save: $(grep '^ok ' "$work/stranger.out")"
    else
      fail "a user outside $group under the administrator's override: $(cat "$work/stranger.out")"
    fi
    # An upgrade keeps it the administrator's.
    dpkg -i "$deb" >"$work/dpkg.log" 2>&1
    [ "$(stat -c '%U %G %a' "$program")" = "root $group 755" ] && [ -z "$(getcap "$program")" ] \
      && pass "upgraded, the administrator's override root:$group 0755 stays, with no capability" \
      || fail "upgraded, the program is '$(stat -c '%U %G %a' "$program")', getcap '$(getcap "$program")'"
  else
    fail "dpkg could not install under the administrator's root:$group 0755: $(tail -5 "$work/dpkg.log")"
  fi
  apt-get purge -y oxapelorn-settings >"$work/apt.log" 2>&1 && installed_here=""
  [ "$(dpkg-statoverride --list "$program")" = "root $group 755 $program" ] \
    && pass "purging leaves the administrator's override root:$group 0755" \
    || fail "purging changed the administrator's override: '$(dpkg-statoverride --list "$program")'"
  dpkg-statoverride --remove "$program" && override_made_here=""
}

# What the guide tells the administrator: an entry of their own put in
# place of the package's is theirs from the next configure on (no
# capability, the purge leaves it); removed, and the package configured
# again, the package makes its own once more.
check_take_over_and_hand_back() {
  local deb=$1
  installed_here=yes
  dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { fail "dpkg could not install: $(tail -5 "$work/dpkg.log")"; return; }
  dpkg-statoverride --remove "$program" \
    && dpkg-statoverride --update --add root root 0700 "$program" \
    || { fail "could not put an entry of the administrator's in place of the package's"; return; }
  override_made_here=yes
  dpkg -i "$deb" >"$work/dpkg.log" 2>&1
  [ "$(stat -c '%U %G %a' "$program")" = "root root 700" ] && [ -z "$(getcap "$program")" ] \
    && pass "taken over after installing: root:root 0700 stays through an upgrade, no capability" \
    || fail "taken over after installing, upgraded: '$(stat -c '%U %G %a' "$program")', getcap '$(getcap "$program")'"
  check_record "taken over after installing" absent
  dpkg-statoverride --remove "$program" && override_made_here=""
  if dpkg-reconfigure oxapelorn-settings >"$work/reconfigure.log" 2>&1; then
    check_program_rights "handed back"
    check_record "handed back" present
  else
    fail "dpkg-reconfigure failed: $(tail -5 "$work/reconfigure.log")"
  fi
  apt-get purge -y oxapelorn-settings >"$work/apt.log" 2>&1 && installed_here=""
  dpkg-statoverride --list "$program" >/dev/null \
    && fail "handed back and purged, but dpkg-statoverride still lists $program" \
    || pass "handed back and purged: no override left"
}

# An administrator may have made the group before installing, as an
# ordinary group (groupadd without --system): the install takes it as it
# is and ends configured, with the program's owner, mode and capability.
check_install_over_ordinary_group() {
  local deb=$1
  if getent group "$group" >/dev/null && ! groupdel "$group"; then
    fail "could not remove the group $group to make an ordinary one"
    return
  fi
  if ! groupadd "$group"; then
    fail "could not make an ordinary group $group"
    return
  fi
  group_made_here=yes
  local gid last_system_gid
  gid=$(getent group "$group" | cut -d: -f3)
  last_system_gid=$(awk '$1 == "SYS_GID_MAX" {print $2}' /etc/login.defs 2>/dev/null)
  if [ "$gid" -le "${last_system_gid:-999}" ]; then
    fail "groupadd made $group a system group (gid $gid); the case needs an ordinary one"
    return
  fi
  installed_here=yes
  if dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
    pass "installed over the ordinary group $group (gid $gid)"
  else
    fail "dpkg could not install over the ordinary group $group: $(tail -5 "$work/dpkg.log")"
  fi
  local status
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' oxapelorn-settings 2>/dev/null)
  [ "$status" = "ii " ] && pass "over the ordinary group: the package is configured (ii)" \
    || fail "over the ordinary group: the package's state is '$status', not 'ii'"
  [ "$(getent group "$group" | cut -d: -f3)" = "$gid" ] \
    && pass "over the ordinary group: $group kept its gid $gid" \
    || fail "over the ordinary group: $group is now '$(getent group "$group")'"
  check_rights_of_both "over the ordinary group"
  apt-get purge -y oxapelorn-settings >"$work/apt.log" 2>&1 && installed_here=""
  [ ! -e "$program" ] && ! dpkg-statoverride --list "$program" >/dev/null \
    && [ ! -e "$segment_program" ] && ! dpkg-statoverride --list "$segment_program" >/dev/null \
    && pass "over the ordinary group: purged, no program and no override left" \
    || fail "over the ordinary group: the purge left the program or its override"
}

# An administrator who wants the program for root alone says so with an
# override of their own: installing must keep it and give no capability.
check_override_of_the_administrator() {
  local deb=$1
  dpkg-statoverride --add root root 0700 "$program" || { fail "could not add an override"; return; }
  override_made_here=yes
  installed_here=yes
  if dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
    local rights capabilities
    rights=$(stat -c '%U %G %a' "$program")
    capabilities=$(getcap "$program")
    [ "$rights" = "root root 700" ] && [ -z "$capabilities" ] \
      && pass "the administrator's override stays: root:root 0700, no capability" \
      || fail "with the administrator's override the program is '$rights', getcap '$capabilities'"
    # An override of one program is of that program only.
    check_program_rights "beside the administrator's override" "$segment_program"
  else
    fail "dpkg could not install under the administrator's override: $(tail -5 "$work/dpkg.log")"
  fi
  apt-get purge -y oxapelorn-settings >"$work/apt.log" 2>&1 && installed_here=""
  [ "$(dpkg-statoverride --list "$program")" = "root root 700 $program" ] \
    && pass "purging leaves the administrator's override alone" \
    || fail "purging changed the administrator's override: '$(dpkg-statoverride --list "$program")'"
  dpkg-statoverride --remove "$program" && override_made_here=""
}

check_zip() {
  local zip=$1
  echo "== $zip"
  unzip -Z1 "$zip" >"$work/zip.list" || { fail "unzip cannot read $zip"; return; }
  local top
  top=$(head -1 "$work/zip.list" | cut -d/ -f1)
  for entry in oxapelorn-settings.exe oxapelorn-segment.exe operator-guide.html LICENSE \
      wireshark/oxapelorn.lua; do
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
  cmp -s "$work/zip/$top/LICENSE" "$repository/LICENSE" \
    && pass "LICENSE matches the repository's" || fail "zipped LICENSE differs"
  grep -qE '(^|/)README(\.md)?$' "$work/zip.list" && fail "the zip carries the developers' README" \
    || pass "no developers' README in the zip"
  check_guide_html "$work/zip/$top/operator-guide.html"
  local program_exe
  for program_exe in "$exe" "$work/zip/$top/oxapelorn-segment.exe"; do
    local exe_name
    exe_name=$(basename "$program_exe")
    # A 32-bit console program (PE machine 0x14c, subsystem 3).
    local shape
    shape=$(python3 - "$program_exe" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
machine = struct.unpack_from("<H", data, pe + 4)[0]
subsystem = struct.unpack_from("<H", data, pe + 24 + 68)[0]
signed = data[:2] == b"MZ" and data[pe:pe + 4] == b"PE" + bytes(2)
print(f"{signed} {machine:#x} {subsystem}")
EOF
  )
    [ "$shape" = "True 0x14c 3" ] && pass "$exe_name: 32-bit Windows console program" \
      || fail "$exe_name: not a 32-bit console PE file: $shape"
    # Only Windows' known DLLs imported: any other is looked for beside the
    # program first (check_program_file.py says why).
    local objdump
    objdump=$(command -v i686-w64-mingw32-objdump || command -v objdump)
    if [ -n "$objdump" ]; then
      local verdict
      if verdict=$(python3 "$here/check_program_file.py" "$objdump" "$program_exe"); then
        pass "$exe_name imports only known DLLs: $(imported_dlls "$objdump" "$program_exe")"
      else
        fail "$exe_name: $verdict"
      fi
    else
      note "no objdump: DLL imports not checked"
    fi
  done
  check_zip_runs "$exe" "$work/zip/$top/oxapelorn-segment.exe"
}

# The Windows form of the guide: a page a browser opens as it is, made from
# docs/operator-guide.md, whose every heading and message it carries, with
# the Npcap notes; its links go to its own headings or to the web.
check_guide_html() {
  local page=$1 problems
  [ -f "$page" ] || { fail "no operator's guide in the zip"; return; }
  problems=$(python3 - "$page" "$repository/docs/operator-guide.md" <<'EOF'
import html, re, sys
page = open(sys.argv[1], encoding="utf-8").read()
guide = open(sys.argv[2], encoding="utf-8").read()
problems = []
if not page.startswith("<!DOCTYPE html>") or '<meta charset="utf-8">' not in page:
    problems.append("not a self-contained UTF-8 HTML page")
if re.search(r"<(script|link)\b|src=", page):
    problems.append("fetches or runs something")
ids = set(re.findall(r'id="([^"]+)"', page))
for href in re.findall(r'href="([^"]+)"', page):
    if not (href.startswith("https://") or (href.startswith("#") and href[1:] in ids)):
        problems.append(f"link {href} goes nowhere")
shown = html.unescape(re.sub(r"<[^>]+>", "", page))
outside = re.sub(r"^```.*?^```$", "", guide, flags=re.M | re.S)
for heading in re.findall(r"^#{1,6} (.*)$", outside, re.M):
    if heading.replace("`", "") not in shown:
        problems.append(f"heading {heading!r} missing")
for needed in ("Restrict Npcap driver's access to Administrators only", "Ctrl-Z",
               "Could not find wpcap.dll - please install https://npcap.com/#download"):
    if needed not in shown:
        problems.append(f"{needed!r} missing")
print("; ".join(problems), end="")
EOF
)
  [ -z "$problems" ] && pass "operator-guide.html: the whole guide, its links work, nothing fetched" \
    || fail "operator-guide.html: $problems"
}

# Wine brings a wpcap.dll of its own on top of the host's libpcap, so the
# program gets as far as listing devices: in a namespace with only a
# loopback it must find no adapter.
check_zip_runs() {
  local exe=$1 segment_exe=$2
  if [ "$(id -u)" -ne 0 ] || ! command -v wine >/dev/null; then
    note "needs root and wine: the zipped program is not started"
    return
  fi
  namespace="oxa-package-$$-$RANDOM"
  ip netns add "$namespace" || { fail "could not create a namespace"; return; }
  ip -n "$namespace" link set lo up
  local status
  # Wine's server makes its folder (wine-XXXXXX) under TMPDIR: in the work
  # folder, which goes with the checks, rather than in /tmp.
  mkdir -p "$work/tmp"
  WINEPREFIX="$work/wine" TMPDIR="$work/tmp" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    timeout 120 ip netns exec "$namespace" wine "$exe" </dev/null >"$work/wine.out" 2>"$work/wine.err"
  status=$?
  local segment_status
  WINEPREFIX="$work/wine" TMPDIR="$work/tmp" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    timeout 120 ip netns exec "$namespace" wine "$segment_exe" --version </dev/null \
    >"$work/wine-segment.out" 2>"$work/wine-segment.err"
  segment_status=$?
  WINEPREFIX="$work/wine" TMPDIR="$work/tmp" timeout 30 ip netns exec "$namespace" wineserver -k \
    2>/dev/null
  [ -s "$work/wine/wineserver" ] && note "wine server folder: $(cat "$work/wine/wineserver")"
  stop_namespace
  [ "$segment_status" -eq 0 ] && [ "$(tr -d '\r' <"$work/wine-segment.out")" = "oxapelorn-segment 3" ] \
    && pass "zipped oxapelorn-segment.exe tells its version under wine" \
    || fail "zipped oxapelorn-segment.exe --version: status $segment_status, $(cat -A "$work/wine-segment.out" "$work/wine-segment.err")"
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

# The Ansible collection beside the .deb: exactly the collection's files, each
# as FILES.json's checksum says, FILES.json as MANIFEST.json's says, the
# package's version, and the module as the sources have it.
check_collection() {  # build-folder deb
  local build=$1 deb=$2 problems
  if ! command -v ansible-galaxy >/dev/null; then
    note "no ansible-galaxy: the Ansible collection is not built"
    return
  fi
  local found=("$build"/oxapelorn-segment-*.tar.gz)
  [ -f "${found[0]}" ] && [ "${#found[@]}" -eq 1 ] \
    || { fail "no single Ansible collection (oxapelorn-segment-*.tar.gz) in $build"; return; }
  problems=$(python3 - "${found[0]}" "$(dpkg-deb -f "$deb" Version)" "$repository/ansible" <<'PY'
import hashlib, json, os, sys, tarfile
path, version, source = sys.argv[1:]
with tarfile.open(path) as tarball:
    members = {m.name: m for m in tarball.getmembers()}
    data = {n: tarball.extractfile(m).read() for n, m in members.items() if m.isfile()}
want = {"MANIFEST.json", "FILES.json", "README.md", "meta", "meta/runtime.yml", "plugins",
        "plugins/modules", "plugins/modules/oxapelorn_segment.py"}
if set(members) != want:
    print("members", sorted(set(members) ^ want))
manifest, files = json.loads(data["MANIFEST.json"]), json.loads(data["FILES.json"])
if manifest["file_manifest_file"]["chksum_sha256"] != hashlib.sha256(data["FILES.json"]).hexdigest():
    print("FILES.json's checksum")
for entry in files["files"]:
    if entry["ftype"] == "file" and entry["chksum_sha256"] != hashlib.sha256(data[entry["name"]]).hexdigest():
        print("checksum of", entry["name"])
info = manifest["collection_info"]
if (info["namespace"], info["name"]) != ("oxapelorn", "segment"):
    print("named", info["namespace"], info["name"])
if info["version"].split(".")[0] != version or info["version"].split(".")[1:] != ["0", "0"]:
    print("version", info["version"], "for the package's", version)
for name in ("plugins/modules/oxapelorn_segment.py", "README.md", "meta/runtime.yml"):
    with open(os.path.join(source, name), "rb") as f:
        if f.read() != data[name]:
            print(name, "differs from the sources'")
PY
)
  [ -z "$problems" ] && pass "Ansible collection $(basename "${found[0]}"): its files, checksums and version" \
    || fail "Ansible collection $(basename "${found[0]}"): $problems"
}

if [ "$linux_build" != "-" ]; then
  if deb=$(only_package "$linux_build" "*.deb"); then
    check_deb_contents "$deb"
    check_collection "$linux_build" "$deb"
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
