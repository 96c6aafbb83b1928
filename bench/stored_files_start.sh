#!/usr/bin/env bash
# The real program started on files it keeps that need work at the start,
# each case beside a clean start in the same run, alternating: the time to
# the first shown frame (KIRAVO_FIRST_FRAME, as bench/startup.sh times it)
# and the UI thread's longest block from the window's showing until the
# start's work is done (bench/ui_ping pings the window from outside while
# the program runs, then the program is ended with SIGTERM).
#
# Every start gets a home of its own, made afresh from its case (the start
# repairs what it finds, so a second start would find nothing to do); the
# Mesa shader cache is shared and warmed first, so that starts differ by
# their files alone. Runs on a private Xvfb server without a window manager.
#
# Cases (CASES below): each is a function prepare_<case> HOME that fills a
# home from the library made once ($base, 12,000 presets by default), and a
# function check_<case> HOME that says, after its pinged start, whether the
# start did its work (exit status 0) and prints what it found otherwise.
# Add a case by adding both functions and its name to CASES.
#   clean           the library as the program writes it
#   damaged_preset  the same with one entry damaged in the middle: the
#                   entry is named, the file copied aside whole, the list
#                   written back without it
#
# Targets: each case's first frame within 1.3x the clean start's (medians),
# and its longest block under 50 ms (the worst of its runs).
#
# Usage: bench/stored_files_start.sh [BUILD_DIR] [RUNS]
# Environment: KIRAVO_BENCH_PRESETS (12000), KIRAVO_BENCH_PING_SECONDS (5).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-5}"
presets="${KIRAVO_BENCH_PRESETS:-12000}"
ping_seconds="${KIRAVO_BENCH_PING_SECONDS:-5}"
app="$build/bin/kiravo_app"
profile="$build/bench/preset_profile"
pinger="$build/bench/ui_ping"
for f in "$app" "$profile" "$pinger"; do [ -x "$f" ] || { echo "missing $f (build first)"; exit 1; }; done

CASES=(clean damaged_preset)

source "$root/bench/desktop_session.sh"
work=$(mktemp -d)
apppid=""
cleanup() {
    [ -n "$apppid" ] && kill "$apppid" 2>/dev/null
    end_desktop_session
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
start_session_bus
start_private_display

# ---- the cases ---------------------------------------------------------------

base="$work/base"
kept="$base/config/Kiravo"
mkdir -p "$base/config"
env HOME="$base" XDG_CONFIG_HOME="$base/config" QT_QPA_PLATFORM=offscreen "$profile" "$presets" >/dev/null
[ -s "$kept/presets.json" ] || { echo "preset_profile wrote no presets.json"; exit 1; }
# One entry in the middle loses its first closing brace.
middle=$(printf 'Look %05d' $((presets / 2)))
damaged="$work/damaged.json"
python3 - "$kept/presets.json" "$damaged" "$middle" <<'EOF'
import sys
text = open(sys.argv[1], encoding="utf-8").read()
at = text.index('"' + sys.argv[3] + '"')
brace = text.index("}", at)
open(sys.argv[2], "w", encoding="utf-8").write(text[:brace] + text[brace + 1:])
EOF

prepare_clean() { cp -a "$base/config" "$1/"; }
check_clean() {
    local found
    found=$(ls -A "$1/config/Kiravo" | grep '\.bak$' || true)
    [ -z "$found" ] || { echo "a clean start copied aside: $found"; return 1; }
}

prepare_damaged_preset() {
    cp -a "$base/config" "$1/"
    cp "$damaged" "$1/config/Kiravo/presets.json"
}
check_damaged_preset() {
    local folder="$1/config/Kiravo" copies
    copies=$(ls -A "$folder" | grep '^presets\.json\..*\.bak$' || true)
    [ "$(wc -w <<<"$copies")" = 1 ] || { echo "copies aside: ${copies:-none}"; return 1; }
    cmp -s "$folder/$copies" "$damaged" || { echo "the copy aside is not the damaged file whole"; return 1; }
    grep -q "\"$middle\"" "$folder/presets.json" && { echo "the damaged entry is still in presets.json"; return 1; }
    return 0
}

# ---- the starts --------------------------------------------------------------

# The environment of a start in a home.
in_home() {
    local home=$1
    shift
    mkdir -p "$home/config" "$home/data" "$home/cache" "$home/state" "$home/run" "$home/tmp"
    chmod 700 "$home/run"
    # In the subshell it runs in, the program takes its process id.
    exec env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
        XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" \
        KIRAVO_BRIDGE_LIB_DIR="$build/lib" MESA_SHADER_CACHE_DIR="$work/mesa-shaders" "$@"
}

fresh_home() {
    local home="$work/home-$RANDOM$RANDOM"
    mkdir -p "$home"
    "prepare_$1" "$home"
    echo "$home"
}

# The first frame of a start of the case, in ms from just before the start.
first_frame() {
    local home start out first
    home=$(fresh_home "$1")
    start=$(date +%s%N)
    out=$(in_home "$home" env KIRAVO_FIRST_FRAME=1 "$app" 2>/dev/null)
    first=$(awk '/^first-frame /{print $2}' <<<"$out")
    rm -rf "$home"
    [ -n "$first" ] || { echo "no first frame from a $1 start" >&2; exit 1; }
    echo $(((first - start) / 1000000))
}

# The longest ping of a start of the case: "<ms> <ms after the window showed>".
longest_block() {
    local home out status=0
    home=$(fresh_home "$1")
    in_home "$home" "$app" >/dev/null 2>&1 &
    apppid=$!
    out=$("$pinger" "$apppid" "$ping_seconds") || status=$?
    kill -TERM "$apppid" 2>/dev/null || true
    wait "$apppid" 2>/dev/null || true
    apppid=""
    [ "$status" = 0 ] || { echo "the $1 start did not answer: $out" >&2; exit 1; }
    if ! "check_$1" "$home" >&2; then
        echo "the $1 start did not do its work within $ping_seconds s" >&2
        exit 1
    fi
    rm -rf "$home"
    awk '/^longest-ping /{print $2, $4}' <<<"$out"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
largest() { sort -n | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }

# Warms the page cache and the shader cache.
for c in "${CASES[@]}"; do first_frame "$c" >/dev/null; done
declare -A frames blocks
for _ in $(seq "$runs"); do
    for c in "${CASES[@]}"; do
        frames[$c]+="$(first_frame "$c") "
        read -r ms at < <(longest_block "$c")
        blocks[$c]+="$ms@$at "
    done
done

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $runs runs, $presets presets"
status=0
clean_frame=$(tr ' ' '\n' <<<"${frames[clean]}" | grep . | median)
for c in "${CASES[@]}"; do
    frame=$(tr ' ' '\n' <<<"${frames[$c]}" | grep . | median)
    worst=$(tr ' ' '\n' <<<"${blocks[$c]}" | grep . | cut -d@ -f1 | largest)
    r=$(ratio "$frame" "$clean_frame")
    printf '%-16s first frame %5s ms (median; %s) = %sx clean\n' "$c" "$frame" "${frames[$c]% }" "$r"
    printf '%-16s longest block %5s ms (worst; ms@ms after showing: %s)\n' "" "$worst" "${blocks[$c]% }"
    awk -v r="$r" -v b="$worst" 'BEGIN { exit (r <= 1.3 && b < 50) ? 0 : 1 }' || status=3
done
echo "targets: first frame at most 1.30x clean, longest block under 50 ms"
exit "$status"
