#!/bin/sh
# Installs the Debian package on this machine with dpkg -i, runs each
# program's --version from /usr/bin, checks that bash-completion loads the
# completion from where the package put it, removes the package with dpkg -r
# and checks that no file or folder it brought is left.  For CI's clean
# machine (as root, or through sudo); it refuses to run where the package or
# any of its files is already installed.
#   check_package_install.sh PACKAGE.deb
set -eu
deb=$1
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
    echo "$package is installed already: remove it first"; exit 1
fi
list=$(mktemp)
trap 'rm -f "$list"' EXIT
# Every path in the package, and whether it was here before.
dpkg-deb -c "$deb" | awk '{ sub(/^\./, "", $6); sub(/\/$/, "", $6); if ($6 != "") print $6 }' | while read -r path; do
    if [ -e "$path" ]; then
        [ -d "$path" ] || { echo "$path exists before the install" >&2; exit 1; }
        echo "kept $path"
    else
        echo "new $path"
    fi
done >"$list"

status=0
$SUDO dpkg -i "$deb"
for p in d10orev d10rhythm v10azavo d10sim d10tool; do
    out=$("/usr/bin/$p" --version) || out="(exit status $?)"
    [ "$out" = "$p $version" ] || { echo "/usr/bin/$p --version said '$out'"; status=1; }
done
bash -c '. /usr/share/bash-completion/bash_completion && __load_completion d10tool && __load_completion d10orev &&
    complete -p d10tool d10orev' >/dev/null || { echo "bash-completion does not load the completion"; status=1; }
$SUDO dpkg -r "$package"

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q -v "not-installed"; then
    echo "after dpkg -r: $(dpkg-query -W -f='${Status}' "$package")"; status=1
fi
while read -r state path; do
    [ "$state" = new ] && [ -e "$path" ] && { echo "left behind: $path"; status=1; }
done <"$list"
[ "$status" -eq 0 ] && echo "$package $version: installed, each --version answered, removed without a trace"
exit "$status"
