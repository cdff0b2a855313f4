#!/bin/sh
# Builds the Debian package of a configured build and checks it: its file
# list, its name and version, a Depends line that dpkg-shlibdeps made, the
# manual pages and completion it holds, and no error from lintian (where
# lintian is installed).  Exits 77 (skipped) where dpkg-deb is missing.
#   check_package.sh CPACK BUILD_DIR SOURCE_DIR
set -eu
cpack=$1
build=$2
source=$3
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
version=$(sed -n 's/^project(d10librarian VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
deb=$out/d10librarian_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "no $deb:"; ls "$out"; exit 1; }
status=0
fail() { echo "$*"; status=1; }

programs="d10orev d10rhythm v10azavo d10sim d10tool"
want=""
for p in $programs; do
    want="$want usr/bin/$p usr/share/man/man1/$p.1.gz usr/share/bash-completion/completions/$p"
done
want="$want usr/share/doc/d10librarian/copyright usr/share/doc/d10librarian/changelog.gz usr/share/d10/categories"
want=$(echo $want | tr ' ' '\n' | sort | tr '\n' ' ')
got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort | tr '\n' ' ')
[ "$got" = "$want" ] || fail "files: $got
expected: $want"

[ "$(dpkg-deb -f "$deb" Package)" = d10librarian ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version), not $version"

# What the programs link: each versioned, as dpkg-shlibdeps writes them.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 'libstdc++6' libasound2 libjack librtmidi libpcre2-8; do
    echo "$depends" | tr ',|' '\n\n' | grep -q "^ *${library}[^ ]* (>= " || fail "Depends lacks $library: $depends"
done
echo "$depends" | tr ',|' '\n\n' | grep -q '^ *lib\(ncurses\|tinfo\)[^ ]* (>= ' || fail "Depends lacks ncurses: $depends"
# SQLite once, at the version whose FTS5 has the trigram tokenizer.
[ "$(echo "$depends" | tr ',|' '\n\n' | grep -c '^ *libsqlite3-0 ')" = 1 ] || fail "Depends names SQLite not once: $depends"
echo "$depends" | tr ',|' '\n\n' | grep -q '^ *libsqlite3-0 (>= 3.34)$' || fail "Depends lacks libsqlite3-0 (>= 3.34): $depends"

# The pages and the completion are the project's own, the pages compressed.
tree=$out/tree
dpkg-deb -x "$deb" "$tree"
for p in $programs; do
    gzip -dc "$tree/usr/share/man/man1/$p.1.gz" | cmp -s - "$source/man/$p.1" || fail "$p.1.gz is not man/$p.1"
    cmp -s "$tree/usr/share/bash-completion/completions/$p" "$source/completion/d10.bash" || fail "completion $p"
done
cmp -s "$tree/usr/share/doc/d10librarian/copyright" "$source/packaging/copyright" || fail "copyright"
cmp -s "$tree/usr/share/d10/categories" "$source/share/d10/categories" || fail "categories"
gzip -dc "$tree/usr/share/doc/d10librarian/changelog.gz" | head -n 1 | grep -q "^d10librarian ($version) " ||
    fail "changelog: $(gzip -dc "$tree/usr/share/doc/d10librarian/changelog.gz" | head -n 1)"

if command -v lintian >/dev/null; then
    lint=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian reports an error:"
    echo "$lint" | grep -v -e '^$' -e 'running with root privileges' || true
fi
[ "$status" -eq 0 ] && echo "package $(basename "$deb"): files, Depends and lintian as expected"
exit "$status"
