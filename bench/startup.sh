#!/usr/bin/env bash
# Start-up to the first shown frame, with an empty preference store (and an
# empty home and temporary folder, so that runs leave nothing behind), beside a
# bare Qt Widgets window measured the same way in the same run. Each program
# prints the wall-clock time of its first painted frame (KIRAVO_FIRST_FRAME);
# the time counts from just before the process is started. Runs on a private
# Xvfb server unless DISPLAY is set and KIRAVO_STARTUP_USE_DISPLAY=1.
#
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-7}"
app="$build/bin/kiravo_app"
bare="$build/bench/bare_window"
for f in "$app" "$bare"; do [ -x "$f" ] || { echo "missing $f (build first)"; exit 1; }; done

work=$(mktemp -d)
xpid=""
buspid=""
cleanup() {
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    [ -n "$buspid" ] && kill "$buspid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# A session bus of its own, as a desktop session has one: without it the
# app's first look at the system's colour scheme autolaunches a bus on the X
# server, which outlives the run.
if command -v dbus-daemon >/dev/null; then
    bus=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)
    buspid=$(sed -n 2p <<<"$bus")
    export DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$bus")"
fi
if [ "${KIRAVO_STARTUP_USE_DISPLAY:-0}" != 1 ]; then
    for n in $(seq 140 190); do
        [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
        xpid=$!
        for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
        export DISPLAY=":$n"
        break
    done
fi

# One timed start: "<first frame ms> <full frame ms>", with a fresh, empty
# home every time. The first frame is what the target is about; the full
# frame follows once what start-up leaves until after it (the control
# panel's tab body) is made and painted too.
once() {
    local home="$work/home-$RANDOM$RANDOM"
    mkdir -p "$home/config" "$home/data" "$home/cache" "$home/run" "$home/tmp"
    chmod 700 "$home/run"
    local start out
    start=$(date +%s%N)
    out=$(cd "$work" && env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
        XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" KIRAVO_BRIDGE_LIB_DIR="$build/lib" \
        KIRAVO_FIRST_FRAME=1 "$1" 2>/dev/null)
    rm -rf "$home"
    local first full
    first=$(awk '/^first-frame /{print $2}' <<<"$out")
    full=$(awk '/^full-frame /{print $2}' <<<"$out")
    [ -n "$first" ] || { echo "no first frame from $1" >&2; exit 1; }
    [ -n "$full" ] || full=$first
    echo "$(( (first - start) / 1000000 )) $(( (full - start) / 1000000 ))"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# One warm-up each so that both start from a filled page cache.
once "$bare" >/dev/null
once "$app" >/dev/null
bare_times=(); app_times=(); app_full=()
for _ in $(seq "$runs"); do
    read -r b _ < <(once "$bare")
    read -r a f < <(once "$app")
    bare_times+=("$b"); app_times+=("$a"); app_full+=("$f")
done
bare_ms=$(printf '%s\n' "${bare_times[@]}" | median)
app_ms=$(printf '%s\n' "${app_times[@]}" | median)
full_ms=$(printf '%s\n' "${app_full[@]}" | median)
echo "bare Qt window  first frame: ${bare_ms} ms (median of $runs: ${bare_times[*]})"
echo "kiravo_app      first frame: ${app_ms} ms (median of $runs: ${app_times[*]})"
echo "kiravo_app      full frame:  ${full_ms} ms (median of $runs: ${app_full[*]})"
awk -v f="$full_ms" -v b="$bare_ms" 'BEGIN { printf "full-frame ratio %.2f\n", (b > 0) ? f / b : 0 }'
awk -v a="$app_ms" -v b="$bare_ms" 'BEGIN { r = (b > 0) ? a / b : 0; printf "ratio %.2f (target: at most 2.00)\n", r; exit (r <= 2.0) ? 0 : 3 }'
