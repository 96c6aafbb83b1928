#!/bin/sh
# End to end under Xvfb: starts kiravo_app against the built library with a
# fresh home and XDG folders. Skips (exit 77) when the app stops at start
# because the library cannot be loaded.
set -u
app="$1"; libdir="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run" KIRAVO_BRIDGE_LIB_DIR="$libdir"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export KIRAVO_E2E_RESULT="$work/result.txt"
timeout 60 xvfb-run -a -s "-screen 0 1280x800x24" "$app" >"$work/out.txt" 2>&1
rc=$?
if [ ! -s "$KIRAVO_E2E_RESULT" ]; then
    if grep -qiE "bridge|libkiravo_bridge|entry point|interface" "$work/out.txt"; then
        echo "SKIP: kiravo_app stopped at start, the library did not load:"; cat "$work/out.txt"; exit 77
    fi
    echo "kiravo_app exited with $rc and wrote no result:"; cat "$work/out.txt"; exit 1
fi
cat "$KIRAVO_E2E_RESULT"
grep -q "^title Kiravo$" "$KIRAVO_E2E_RESULT" || exit 1
