#!/bin/sh
# Installs the build into a temporary prefix and checks what a user's system
# gets: the five programs, a manual page and a bash completion each, the
# copyright file, nothing else; every
# installed program answers --version and --help; every page renders
# without a warning and names every option its program's --help names.
#   check_install.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
programs="d10orev d10rhythm v10azavo d10sim d10tool"
expected=""
for p in $programs; do
    expected="$expected bin/$p share/man/man1/$p.1 share/bash-completion/completions/$p"
done
expected="$expected share/doc/d10librarian/copyright share/d10/categories"
got=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
want=$(echo $expected | tr ' ' '\n' | sort | tr '\n' ' ')
if [ "$got" != "$want" ]; then
    echo "installed: $got"; echo "expected:  $want"; exit 1
fi
version=$(sed -n 's/^project(d10librarian VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
status=0
for p in $programs; do
    out=$("$prefix/bin/$p" --version)
    [ "$out" = "$p $version" ] || { echo "$p --version said '$out'"; status=1; }
    help=$("$prefix/bin/$p" --help)
    if [ "$p" = d10tool ]; then
        for sub in list convert backup restore receive verify diff detect send import find dupes bank forget; do help="$help $("$prefix/bin/$p" $sub --help)"; done
    fi
    page="$prefix/share/man/man1/$p.1"
    warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
    [ -z "$warnings" ] || { echo "$p.1: $warnings"; status=1; }
    text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
    for option in $(echo "$help" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        echo "$text" | grep -q -- "$option" || { echo "$p.1 does not name $option"; status=1; }
    done
done
[ "$status" -eq 0 ] && echo "installed and documented: $programs"
exit "$status"
