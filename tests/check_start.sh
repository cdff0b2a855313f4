#!/bin/sh
# Runs ./start in a copy of its own with stand-ins for the package check, the
# build and the program: standard output gets the program's output alone,
# the build's output and progress go to standard error, and D10_JOBS sets
# the build's parallel jobs (every core when unset).
#   check_start.sh SOURCE_DIR
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/scripts" "$work/root/build/bin" "$work/path" "$work/caller"
cp "$src/start" "$work/root/start"
printf '#!/bin/sh\necho "checking packages"\n' >"$work/root/scripts/install-deps"
printf '#!/bin/sh\necho "cmake $*"\n' >"$work/path/cmake"
printf '#!/bin/sh\necho "d10tool says $* in $PWD"\n' >"$work/root/build/bin/d10tool"
chmod +x "$work/root/scripts/install-deps" "$work/path/cmake" "$work/root/build/bin/d10tool"
cd "$work/caller"
fail() { echo "$1"; echo "stdout: $(cat "$work/out")"; echo "stderr: $(cat "$work/err")"; exit 1; }

PATH="$work/path:$PATH" D10_JOBS=3 sh "$work/root/start" d10tool list x.syx >"$work/out" 2>"$work/err"
[ "$(cat "$work/out")" = "d10tool says list x.syx in $work/caller" ] || fail "standard output holds more than the program's output"
grep -q "checking packages" "$work/err" || fail "the package check is not on standard error"
grep -q "cmake --build build -j3 --target d10tool" "$work/err" || fail "D10_JOBS=3 does not set the build's jobs"

PATH="$work/path:$PATH" env -u D10_JOBS sh "$work/root/start" d10tool >"$work/out" 2>"$work/err"
grep -q "cmake --build build -j$(nproc) --target d10tool" "$work/err" || fail "without D10_JOBS the build does not use every core"
echo "ok"
