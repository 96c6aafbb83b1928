#!/usr/bin/env bash
# Start-up to the first shown frame, from a home and temporary folder of its
# own (removed after each pair of starts, so that runs leave nothing behind), beside a
# bare Qt Widgets window measured the same way in the same run. Each program
# prints the wall-clock time of its first painted frame (KIRAVO_FIRST_FRAME);
# the time counts from just before the process is started. Runs on a private
# Xvfb server unless DISPLAY is set and KIRAVO_STARTUP_USE_DISPLAY=1.
#
# Both are measured cold (a new home and an empty Mesa shader cache) and warm
# (the second start in the same home), and the ratios are printed for each.
# Targets: at most 2x the bare window cold and 1.5x warm.
#
# With --presets N the program's home holds a profile of N presets (made by
# bench/preset_profile, as the program stores them, before the cold start
# and not timed); the bare window's home stays empty.
#
# Usage: bench/startup.sh [--presets N] [BUILD_DIR] [RUNS]
set -euo pipefail
presets=0
while [ $# -gt 0 ]; do
    case "$1" in
    --presets) presets="$2"; shift 2 ;;
    --presets=*) presets="${1#--presets=}"; shift ;;
    *) break ;;
    esac
done
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-9}"
app="$build/bin/kiravo_app"
bare="$build/bench/bare_window"
profile="$build/bench/preset_profile"
for f in "$app" "$bare"; do [ -x "$f" ] || { echo "missing $f (build first)"; exit 1; }; done
if [ "$presets" -gt 0 ] && [ ! -x "$profile" ]; then echo "missing $profile (build first)"; exit 1; fi

work=$(mktemp -d)
# shellcheck source=bench/x_session.sh
. "$root/bench/x_session.sh"
cleanup() {
    bench_session_stop
    rm -rf "$work"
}
trap cleanup EXIT
bench_session_start

# One timed start in a given home: "<first frame ms> <full frame ms>". The
# first frame is what the target is about: the home page, whole. The full
# frame follows once whatever start-up queues for after the first frame
# (afterFirstFrame) is made and painted too; with nothing queued it is the
# first frame. The home holds the Mesa shader cache too (MESA_SHADER_CACHE_DIR),
# so that a new home is a cold start and a second start in it a warm one.
once() {
    local program=$1 home=$2
    mkdir -p "$home/config" "$home/data" "$home/cache" "$home/run" "$home/tmp" "$home/mesa-shaders"
    chmod 700 "$home/run"
    local start out
    start=$(date +%s%N)
    out=$(cd "$work" && env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
        XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" KIRAVO_BRIDGE_LIB_DIR="$build/lib" \
        MESA_SHADER_CACHE_DIR="$home/mesa-shaders" KIRAVO_FIRST_FRAME=1 "$program" 2>/dev/null)
    local first full
    first=$(awk '/^first-frame /{print $2}' <<<"$out")
    full=$(awk '/^full-frame /{print $2}' <<<"$out")
    [ -n "$first" ] || { echo "no first frame from $program" >&2; exit 1; }
    [ -n "$full" ] || full=$first
    echo "$(( (first - start) / 1000000 )) $(( (full - start) / 1000000 ))"
}

# A cold start (new home, empty shader cache) and then a warm one (the
# second start in the same home): "<cold first> <cold full> <warm first> <warm full>".
pair() {
    local home="$work/home-$RANDOM$RANDOM"
    local cold warm
    if [ "$1" = "$app" ] && [ "$presets" -gt 0 ]; then
        mkdir -p "$home/config"
        env HOME="$home" XDG_CONFIG_HOME="$home/config" QT_QPA_PLATFORM=offscreen "$profile" "$presets" >/dev/null
    fi
    cold=$(once "$1" "$home")
    warm=$(once "$1" "$home")
    rm -rf "$home"
    echo "$cold $warm"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }

# One warm-up each so that both start from a filled page cache.
pair "$bare" >/dev/null
pair "$app" >/dev/null
declare -A t
for _ in $(seq "$runs"); do
    read -r bcf _ bwf _ < <(pair "$bare")
    read -r acf acu awf awu < <(pair "$app")
    t[bare_cold]+="$bcf "; t[bare_warm]+="$bwf "
    t[app_cold]+="$acf "; t[app_cold_full]+="$acu "
    t[app_warm]+="$awf "; t[app_warm_full]+="$awu "
done
declare -A m
for k in "${!t[@]}"; do m[$k]=$(tr ' ' '\n' <<<"${t[$k]}" | grep . | median); done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; median of $runs"
[ "$presets" -gt 0 ] && echo "kiravo_app started with a profile of $presets presets"
for mode in cold warm; do
    echo "$mode start:"
    echo "  bare Qt window  first frame: ${m[bare_$mode]} ms (${t[bare_$mode]% })"
    echo "  kiravo_app      first frame: ${m[app_$mode]} ms (${t[app_$mode]% })"
    echo "  kiravo_app      full frame:  ${m[app_${mode}_full]} ms (${t[app_${mode}_full]% })"
done
cold_ratio=$(ratio "${m[app_cold]}" "${m[bare_cold]}")
warm_ratio=$(ratio "${m[app_warm]}" "${m[bare_warm]}")
echo "cold full-frame ratio $(ratio "${m[app_cold_full]}" "${m[bare_cold]}")"
echo "warm full-frame ratio $(ratio "${m[app_warm_full]}" "${m[bare_warm]}")"
echo "cold first-frame ratio $cold_ratio (target: at most 2.00)"
echo "warm first-frame ratio $warm_ratio (target: at most 1.50)"
awk -v c="$cold_ratio" -v w="$warm_ratio" 'BEGIN { exit (c <= 2.0 && w <= 1.5) ? 0 : 3 }'
