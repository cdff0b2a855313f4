#!/bin/bash
# Runs d10tool on a script of commands (files, the simulated instrument, the
# collection) and compares everything it gives (standard output, standard
# error, exit status) byte for byte with tool_output.expected.
#   check_tool_output.sh SOURCE_DIR BIN_DIR [--regenerate]
# With --regenerate it writes the expected file instead.
set -u
source_dir=$1
bin_dir=$(cd "$2" && pwd)
expected=$source_dir/tests/tool_output.expected
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export D10_COLLECTION=$work/collection.db
unset D10_MIDI
export LC_ALL=C
tool=$bin_dir/d10tool

run() {
    printf '$ d10tool %s\n' "$*"
    "$tool" "$@" >"$work/out" 2>"$work/err"
    local status=$?
    # The work folder's name changes from run to run.
    sed "s|$work|WORK|g; s/^/  out: /" "$work/out"
    sed "s|$work|WORK|g; s/^/  err: /" "$work/err"
    printf '  exit %d\n' "$status"
}

{
    run --version
    run
    run nothing-such
    run help restore
    run help nothing-such
    run backup all.syx --midi sim
    run backup all.txt --midi sim
    run backup all.syx
    run convert all.syx tones.lib --type tones
    run convert all.syx patches.lib --type patches
    run convert all.syx timbres.syx --type timbres
    run convert all.syx rhythm.lib --type rhythm-setup
    run convert all.syx all.mid
    run convert all.syx mixed.lib
    run convert all.syx mixed.lib --partial
    run convert missing.syx x.lib
    run list tones.lib
    run list all.mid
    run list timbres.syx patches.lib
    run list missing.syx
    run show tones.lib 12 --no-plot
    run show tones.lib 12 --plot
    run show patches.lib 3
    run show rhythm.lib edit
    run show tones.lib 99
    run restore tones.lib --midi sim
    run restore all.syx --midi sim
    run restore all.syx --midi sim --type patches
    run restore tones.lib --midi sim --only 3-5 --to 10 --dry-run
    run restore tones.lib --only 3-5 --to 10 --dry-run
    run restore tones.lib --midi sim --only 3-5 --verify
    run restore tones.lib --midi sim --only 70
    run restore all.syx --midi sim --only 1
    run restore tones.lib --midi sim --to x
    run restore tones.lib
    run verify tones.lib --midi sim
    run verify all.syx --midi sim --type timbres
    run verify missing.syx --midi sim
    run diff tones.lib tones.lib
    run diff tones.lib @sim --type tones
    run diff timbres.syx @sim --type timbres
    run diff tones.lib patches.lib
    run diff all.syx tones.lib
    run diff tones.lib timbres.syx --all
    run diff missing.syx tones.lib
    printf 'x' >junk.syx
    run send junk.syx --midi sim
    run send timbres.syx --midi sim --gap 0
    run send tones.lib --midi sim
    run send all.mid --midi sim --gap 0
    run send missing.syx --midi sim
    run receive in.syx --midi sim --wait 1
    run receive in.txt --midi sim --wait 1
    run detect --help
    run import tones.lib patches.lib timbres.syx rhythm.lib
    run import missing.syx
    run find Sim
    run find Sim --limit 1
    run find Sim --limit 0 --type patches
    run find Sim --json --limit 2
    run find nothingsuch
    run find Sim --in patches
    run dupes --type tones
    run dupes --json --type timbres
    run bank Sim --type tones -o bank.lib
    run bank Sim --type patches -o bank.syx
    run bank Sim -o mixed-bank.lib
    run bank nothingsuch --type tones -o none.lib
    run bank --ids 00000000 --type tones -o ids.lib
    run list bank.lib
    run show 2b833b15b61a
    run show 2b833b15b61a --json
    run show ffffffff
    run show 0
    run forget patches.lib
    run forget nowhere.lib
    run find Sim --type patches
    run restore all.syx --midi nothing-such-port
    run verify tones.lib --midi nothing-such-port
    run diff tones.lib @nothing-such-port
    run list --help
    run restore --help
    run verify --help
    run diff --help
    run send --help
    run receive --help
    run find --help
    run bank --help
    run show --help
    run --help
} >"$work/got" 2>&1

if [ "${3:-}" = "--regenerate" ]; then
    cp "$work/got" "$expected"
    echo "wrote $expected"
    exit 0
fi
if ! cmp -s "$work/got" "$expected"; then
    diff -u "$expected" "$work/got" | head -200
    exit 1
fi
