#!/usr/bin/env bash
# Checks what a user gets from a release, as ctest and ./dev.sh release run it:
#
#   check_release.sh install BUILD   cmake --install of BUILD into a DESTDIR: the
#                                    files, the programs run from there, the
#                                    desktop entry, metainfo and man pages valid
#   check_release.sh deb DEB         the Debian package: fields, files, lintian
#   check_release.sh package BUILD   the same on a package that cpack makes from
#                                    BUILD in a scratch folder
#   check_release.sh dos ZIP         the DOS archive: names, FILE_ID.DIZ, README.TXT
#   check_release.sh web ZIP DIST    the web bundle: the files a static host serves
#   check_release.sh all DIR         deb, dos and web on the files in DIR
#
# Every failed check is reported on a line of its own; the exit code is 1 if
# any failed. The closing line counts the checks.
set -uo pipefail

passed=0
failed=0
ok() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAILED: $*" >&2
}
check() { # check DESCRIPTION COMMAND...: the command's success
  local what=$1
  shift
  if "$@"; then ok; else fail "$what"; fi
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

multiarch=$(gcc -print-multiarch 2>/dev/null || dpkg-architecture -qDEB_HOST_MULTIARCH)

# The files of an installation under PREFIX, as `find` lists them.
expected_files() {
  local prefix=$1
  cat <<LIST | sort
$prefix/bin/tavakirulo
$prefix/bin/tavakirulo-capture
$prefix/bin/tavakirulo-term
$prefix/lib/$multiarch/tavakirulo/libtavakirulo_core.so
$prefix/share/applications/org.tavakirulo.tavakirulo.desktop
$prefix/share/doc/tavakirulo/changelog.gz
$prefix/share/doc/tavakirulo/copyright
$prefix/share/icons/hicolor/128x128/apps/tavakirulo.png
$prefix/share/icons/hicolor/16x16/apps/tavakirulo.png
$prefix/share/icons/hicolor/256x256/apps/tavakirulo.png
$prefix/share/icons/hicolor/32x32/apps/tavakirulo.png
$prefix/share/icons/hicolor/48x48/apps/tavakirulo.png
$prefix/share/icons/hicolor/64x64/apps/tavakirulo.png
$prefix/share/man/man1/tavakirulo-capture.1.gz
$prefix/share/man/man6/tavakirulo-term.6.gz
$prefix/share/man/man6/tavakirulo.6.gz
$prefix/share/metainfo/org.tavakirulo.tavakirulo.metainfo.xml
LIST
}

same_lines() { # same_lines WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    ok
  else
    fail "$1 differ from the expected ones:"
    diff <(echo "$2") <(echo "$3") | sed 's/^/  /' >&2
  fi
}

# The installed tree under ROOT/usr: the icons' sizes, the desktop entry, the
# metainfo and the man pages.
check_tree() {
  local usr=$1/usr
  local size
  for size in 16 32 48 64 128 256; do
    check "a ${size}x$size PNG icon" \
      test "$(identify -format '%m %wx%h' "$usr/share/icons/hicolor/${size}x$size/apps/tavakirulo.png" 2>&1)" = "PNG ${size}x$size"
  done
  check "desktop-file-validate accepts the desktop entry" \
    desktop-file-validate "$usr/share/applications/org.tavakirulo.tavakirulo.desktop"
  local out
  out=$(appstreamcli validate --no-net "$usr/share/metainfo/org.tavakirulo.tavakirulo.metainfo.xml" 2>&1)
  check "appstreamcli accepts the metainfo: $out" test $? -eq 0
  local page
  for page in "$usr/share/man/man6/tavakirulo.6.gz" "$usr/share/man/man6/tavakirulo-term.6.gz" \
    "$usr/share/man/man1/tavakirulo-capture.1.gz"; do
    out=$(zcat "$page" | groff -ww -z -man 2>&1)
    check "groff -ww -z -man reports nothing on $(basename "$page"): $out" test -z "$out"
    out=$(zcat "$page" | LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l - 2>&1 >/dev/null)
    check "man --warnings reports nothing on $(basename "$page"): $out" test -z "$out"
  done
}

check_install() {
  local build=$1
  local root=$work/root
  check "cmake --install into a DESTDIR" \
    env DESTDIR="$root" cmake --install "$build" --prefix /usr --strip >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; return; }
  same_lines "the installed files" "$(expected_files "$root/usr")" "$(find "$root" -type f | sort)"
  local version
  version=$(sed -n 's/^#define TAVAKIRULO_VERSION "\(.*\)"$/\1/p' "$build/generated/tavakirulo_version.h")
  local program
  for program in tavakirulo tavakirulo-term tavakirulo-capture; do
    check "$program's RUNPATH leads to the private library folder" \
      bash -c "readelf -d '$root/usr/bin/$program' | grep -q 'RUNPATH.*\[\\\$ORIGIN/../lib/$multiarch/tavakirulo\]'"
    check "the installed $program --version prints '$program $version'" \
      test "$(env -u LD_LIBRARY_PATH "$root/usr/bin/$program" --version 2>&1)" = "$program $version"
    check "the installed $program loads the installed core" \
      bash -c "ldd '$root/usr/bin/$program' | grep -q 'libtavakirulo_core.so => $root/usr/bin/../lib/'"
  done
  # A short show from the installed capture tool: a key right after the
  # first second, so the show ends after its first effect.
  local out=$work/capture
  check "the installed tavakirulo-capture writes a show's sound" \
    "$root/usr/bin/tavakirulo-capture" --out "$out" --wav --fast-start --key-at-tick 50
  local rms
  rms=$(sox "$out/show.wav" -n stat 2>&1 | sed -n 's/^RMS *amplitude: *//p')
  check "the capture's sound is not silent (RMS $rms)" awk -v r="${rms:-0}" 'BEGIN { exit !(r > 0.01) }'
  check "the capture's timeline ends with the exit" grep -q exit "$out/timeline.csv"
  check_tree "$root"
}

check_deb() {
  local deb=$1
  local name
  name=$(basename "$deb")
  check "the package's name has the form tavakirulo_VERSION_amd64.deb ($name)" \
    bash -c "[[ '$name' =~ ^tavakirulo_[0-9]+\.[0-9]+\.[0-9]+_amd64\.deb$ ]]"
  local version=${name#tavakirulo_}
  version=${version%_amd64.deb}
  local field
  for field in "Package: tavakirulo" "Version: $version" "Architecture: amd64" "Section: misc" \
    "Priority: optional" "Maintainer: .*<.*@.*>"; do
    check "the control file holds '$field'" bash -c "dpkg-deb --field '$deb' | grep '^$field\$' >/dev/null"
  done
  local depends
  depends=$(dpkg-deb --field "$deb" Depends)
  for field in libc6 libstdc++6 libsdl2-2.0-0 libsndfile1 libpng16-16 libx11-6 libchafa0; do
    check "Depends names $field (from dpkg-shlibdeps): $depends" \
      bash -c "echo '$depends' | tr ',' '\n' | grep -q '^ *$field '"
  done
  check "the description has a long part" bash -c "[ \$(dpkg-deb --field '$deb' Description | wc -l) -ge 3 ]"
  same_lines "the package's files" "$(expected_files ./usr)" \
    "$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)"
  check "the private library is not executable" \
    bash -c "dpkg-deb --contents '$deb' | grep '^-rw-r--r-- .*libtavakirulo_core.so' >/dev/null"
  local tags
  tags=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges')
  check "lintian reports no errors:
$tags" bash -c "! echo '${tags//\'/}' | grep -q '^E:'"
  [ -n "$tags" ] && echo "lintian: $tags"
  dpkg-deb -x "$deb" "$work/deb"
  check_tree "$work/deb"
}

check_dos() {
  local zip=$1
  check "the DOS archive is named tavakirulo-dos-VERSION.zip" \
    bash -c "[[ '$(basename "$zip")' =~ ^tavakirulo-dos-[0-9]+\.[0-9]+\.[0-9]+\.zip$ ]]"
  same_lines "the DOS archive's files" "$(printf '%s\n' DOSBOX.CFG FILE_ID.DIZ README.TXT TAVAKIRU.COM)" \
    "$(unzip -Z1 "$zip" | sort)"
  local dir=$work/dos
  mkdir -p "$dir"
  unzip -q "$zip" -d "$dir"
  python3 - "$dir" <<'PY' || fail "the DOS archive's texts break their rules (above)"
import os, re, sys
folder = sys.argv[1]
bad = []
for name in sorted(os.listdir(folder)):
    if not re.fullmatch(r"[A-Z0-9_\-]{1,8}(\.[A-Z0-9_\-]{1,3})?", name):
        bad.append("%s is no 8.3 name" % name)
def text(name, columns, max_lines=None):
    data = open(os.path.join(folder, name), "rb").read()
    if data.replace(b"\r\n", b"").count(b"\n") or data.replace(b"\r\n", b"").count(b"\r"):
        bad.append("%s has a line end other than CR LF" % name)
    if not data.endswith(b"\r\n"):
        bad.append("%s does not end with CR LF" % name)
    lines = re.split(r"\r?\n", data.decode("cp437"))
    if lines and lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines, 1):
        if len(line) > columns:
            bad.append("%s line %d has %d characters (at most %d)" % (name, number, len(line), columns))
        if any(ord(c) < 32 for c in line):
            bad.append("%s line %d holds a control character" % (name, number))
    if max_lines and len(lines) > max_lines:
        bad.append("%s has %d lines (at most %d)" % (name, len(lines), max_lines))
    return "\n".join(lines)
diz = text("FILE_ID.DIZ", 45, 10)
readme = text("README.TXT", 80)
conf = text("DOSBOX.CFG", 200)
for word in ("ULTRASND", "TAVAKIRU", "DOSBOX.CFG", "cycles", "Ctrl+C", "exit code"):
    if word not in readme:
        bad.append("README.TXT does not mention %s" % word)
if not re.search(r"Tavakirulo v\d+\.\d+\.\d+", diz):
    bad.append("FILE_ID.DIZ does not name the program and its version")
if "gus=true" not in conf or "TAVAKIRU.COM" not in conf:
    bad.append("DOSBOX.CFG does not turn the GUS on and start the show")
for line in bad:
    print("FAILED: " + line, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
  [ $? -eq 0 ] && ok
}

check_web() {
  local zip=$1 dist=$2
  local name
  name=$(basename "$zip" .zip)
  check "the web archive is named tavakirulo-web-VERSION.zip" \
    bash -c "[[ '$name' =~ ^tavakirulo-web-[0-9]+\.[0-9]+\.[0-9]+$ ]]"
  local files
  files=$(printf '%s\n' favicon.png index.html tavakirulo.js tavakirulo.wasm tavakirulo_audio.js \
    tavakirulo_clock.js tavakirulo_controls.js tavakirulo_options.js tavakirulo_page.js \
    tavakirulo_screen.js tavakirulo_show.js | sort)
  same_lines "the web folder's files" "$files" "$(cd "$dist" && find . -mindepth 1 | sed 's|^\./||' | sort)"
  same_lines "the web archive's files" "$(echo "$files" | sed "s|^|$name/|")" \
    "$(unzip -Z1 "$zip" | grep -v '/$' | sort)"
  mkdir -p "$work/web"
  unzip -q "$zip" -d "$work/web"
  check "the web archive holds the web folder byte for byte" diff -r "$dist" "$work/web/$name"
  python3 - "$dist" <<'PY' || fail "the page names files it does not have, or absolute paths (above)"
import os, re, sys
folder = sys.argv[1]
page = open(os.path.join(folder, "index.html")).read()
bad = []
for ref in re.findall(r'(?:src|href)="([^"]*)"', page):
    if re.match(r"[a-z]+:|/", ref):
        bad.append("index.html refers to %s: not relative to the page" % ref)
    elif not os.path.exists(os.path.join(folder, ref)):
        bad.append("index.html refers to %s, which is missing" % ref)
for name in os.listdir(folder):
    if name.endswith(".js"):
        text = open(os.path.join(folder, name)).read()
        for ref in re.findall(r"""(?:fetch|addModule)\(\s*['"]([^'"]+)['"]""", text):
            if ref.startswith("/") or not os.path.exists(os.path.join(folder, ref)):
                bad.append("%s loads %s: missing or not relative" % (name, ref))
version = re.search(r'id="version">Tavakirulo (\d+\.\d+\.\d+)<', page)
if not version:
    bad.append("index.html has no version line")
for line in bad:
    print("FAILED: " + line, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
  [ $? -eq 0 ] && ok
}

case "${1:-}" in
  install) check_install "$2" ;;
  deb) check_deb "$2" ;;
  package)
    if (cd "$2" && cpack -B "$work/cpack" >"$work/cpack.log" 2>&1); then
      check_deb "$(ls "$work"/cpack/tavakirulo_*_amd64.deb)"
    else
      cat "$work/cpack.log" >&2
      fail "cpack makes the package"
    fi
    ;;
  dos) check_dos "$2" ;;
  web) check_web "$2" "$3" ;;
  all)
    shopt -s nullglob
    debs=("$2"/tavakirulo_*_amd64.deb) doszips=("$2"/tavakirulo-dos-*.zip) webzips=("$2"/tavakirulo-web-*.zip)
    if [ ${#debs[@]} -eq 1 ]; then check_deb "${debs[0]}"; else fail "one .deb in $2"; fi
    if [ ${#doszips[@]} -eq 1 ]; then check_dos "${doszips[0]}"; else fail "one DOS archive in $2"; fi
    if [ ${#webzips[@]} -eq 1 ]; then
      unzip -q "${webzips[0]}" -d "$work/all"
      check_web "${webzips[0]}" "$work/all/$(basename "${webzips[0]}" .zip)"
    else
      fail "one web archive in $2"
    fi
    ;;
  *)
    echo "usage: $0 install BUILD | deb DEB | package BUILD | dos ZIP | web ZIP DIST | all DIR" >&2
    exit 2
    ;;
esac
echo "release checks: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
