#!/bin/sh
# The page of d10tool serve in headless Chromium, against the simulated D-10
# on a pseudo-terminal.  Skips (77) only when Chromium is not installed;
# puppeteer-core missing is a failure: scripts/install-deps installs it.
# Run: check_page.sh BIN_DIR
set -eu
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
chromium=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$chromium" ]; then
    echo "skipped: chromium is not installed (scripts/install-deps installs it)"
    exit 77
fi
if ! command -v node >/dev/null || [ ! -d "$here/node_modules/puppeteer-core" ]; then
    echo "node or puppeteer-core is missing: run scripts/install-deps"
    exit 1
fi
work=$(mktemp -d /tmp/d10-browser-XXXXXX)
sim_pid=""
serve_pid=""
finish() {
    [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT
export D10_COLLECTION="$work/collection.db"
unset D10_MIDI

"$bin/d10sim" --unpaced --verbose >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
pts=$(head -n 1 "$work/sim.out")
[ -n "$pts" ] || { echo "d10sim gave no terminal"; exit 1; }

# A collection: the simulated instrument's memory, backed up and imported.
"$bin/d10tool" backup --midi "$pts" "$work/sim-memory.syx" 2>/dev/null
node "$here/make_sounds.mjs" "$work/carry.syx"
"$bin/d10tool" import "$work/sim-memory.syx" "$work/carry.syx" >/dev/null

"$bin/d10tool" serve --midi "$pts" --port 8790 >"$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
address=""
for _ in $(seq 50); do
    address=$(grep -o 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$work/serve.out" || true)
    [ -n "$address" ] && break
    sleep 0.1
done
[ -n "$address" ] || { echo "d10tool serve gave no address:"; cat "$work/serve.err"; exit 1; }

mkdir "$work/downloads"
CHROMIUM="$chromium" node "$here/serve_page.mjs" "$address" "$work/downloads" "$work/sim.log" "$bin/d10tool"

# Ctrl+C's signal ends the server cleanly.
kill -INT "$serve_pid"
status=0
wait "$serve_pid" || status=$?
serve_pid=""
if [ "$status" -ne 0 ] || ! grep -q "the server has ended" "$work/serve.out"; then
    echo "d10tool serve did not end cleanly on SIGINT (status $status)"
    exit 1
fi
echo "the page passed"
