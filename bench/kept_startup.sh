#!/usr/bin/env bash
# A start with many captures kept away from their shoot folder, beside a
# clean start in the same run. The shoot folder lies on another file system
# than the user's state folder (by default a folder in /dev/shm, a tmpfs, with
# the home on the disk), so that each kept photo is copied, synced and checked
# as it moves back. Each start prints the wall-clock time of its first frame
# (KIRAVO_FIRST_FRAME) and, with KIRAVO_UI_BLOCKS, the longest time its UI
# thread stayed away from the event loop from the first frame until the
# moves after it were done.
#
# Per run: a new home whose settings name the shoot folder; one start that
# is not timed (it fills the shader cache and records the output folder as
# one the program saved into); a timed clean start; then COUNT photos of
# about 2 MB planted as the camera library keeps them (a folder in
# ~/.local/state/Kiravo/Kept with its ".shoot" note), and a timed start that
# moves them back.
#
# Targets: the first frame of the start with kept photos within 1.3x the
# clean one, and no block of the UI thread over 50 ms.
#
# Usage: bench/kept_startup.sh [BUILD_DIR] [RUNS] [COUNT] [SHOOT_BASE]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-5}"
count="${3:-500}"
shoot_base="${4:-/dev/shm}"
app="$build/bin/kiravo_app"
[ -x "$app" ] || { echo "missing $app (build first)"; exit 1; }
command -v convert >/dev/null || { echo "needs ImageMagick's convert"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/kiravo-kept-bench.XXXXXX")
outputs=$(mktemp -d "$shoot_base/kiravo-kept-bench.XXXXXX")
source "$root/bench/desktop_session.sh"
cleanup() {
    end_desktop_session
    rm -rf "$work" "$outputs"
}
trap cleanup EXIT
if [ "$(stat -c %d "$work")" = "$(stat -c %d "$outputs")" ]; then
    echo "the shoot folder ($outputs) is on the same file system as the home ($work)"
    exit 1
fi
start_session_bus
[ "${KIRAVO_STARTUP_USE_DISPLAY:-0}" = 1 ] || start_private_display

# One photo of about 2 MB (noise compresses badly), copied under each name.
photo="$work/photo.jpg"
convert -size 1360x900 xc: +noise Random -quality 90 "$photo"

# One timed start: "<first frame ms> <longest UI block ms> <ms of it running>
# <watched ms>".
once() {
    local home=$1
    local start out
    start=$(date +%s%N)
    out=$(cd "$work" && env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
        XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" \
        KIRAVO_BRIDGE_LIB_DIR="$build/lib" MESA_SHADER_CACHE_DIR="$home/mesa-shaders" KIRAVO_FIRST_FRAME=1 \
        KIRAVO_UI_BLOCKS=1 timeout 300 "$app" 2>/dev/null)
    local first block cpu watched
    first=$(awk '/^first-frame /{print $2}' <<<"$out")
    block=$(awk '/^ui-longest-block /{print $2}' <<<"$out")
    cpu=$(awk '/^ui-longest-block /{print $3}' <<<"$out")
    watched=$(awk '/^ui-watched /{print $2}' <<<"$out")
    [ -n "$first" ] && [ -n "$block" ] || { echo "no report from kiravo_app: $out" >&2; exit 1; }
    echo "$(( (first - start) / 1000000 )) $block $cpu $watched"
}

# Plants the kept photos, oldest first, a second apart.
plant() {
    local home=$1 shoot=$2
    local kept="$home/state/Kiravo/Kept/Full"
    mkdir -p "$kept"
    chmod 700 "$home/state/Kiravo/Kept" "$kept"
    printf '%s' "$shoot" >"$kept/.shoot"
    local t0
    t0=$(( $(date +%s) - count - 60 ))
    for i in $(seq "$count"); do
        local name
        name=$(printf 'Full-%04d.jpg' "$i")
        cp "$photo" "$kept/$name"
        chmod 600 "$kept/$name"
        touch -d "@$(( t0 + i ))" "$kept/$name"
    done
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
biggest() { sort -n | tail -1; }

declare -A t
for r in $(seq "$runs"); do
    home="$work/home-$r"
    out="$outputs/out-$r"
    shoot="$out/Full"
    mkdir -p "$home/config/Kiravo" "$home/data" "$home/cache" "$home/state" "$home/run" "$home/tmp" \
        "$home/mesa-shaders" "$shoot"
    chmod 700 "$home/run"
    printf '[General]\noutputDir=%s\nshootName=Full\n' "$out" >"$home/config/Kiravo/Kiravo.conf"
    once "$home" >/dev/null
    read -r cf cb cc _ < <(once "$home")
    plant "$home" "$shoot"
    # Written back before the timed start, which would share the disk with it.
    sync
    read -r kf kb kc kw < <(once "$home")
    moved=$(find "$shoot" -maxdepth 1 -name 'Full-*.jpg' | wc -l)
    if [ "$moved" != "$count" ] || [ -e "$home/state/Kiravo/Kept/Full" ]; then
        echo "run $r: $moved of $count photos in the shoot folder; kept: $(ls "$home/state/Kiravo/Kept" 2>/dev/null)"
        exit 1
    fi
    t[clean_first]+="$cf "; t[clean_block]+="$cb "; t[clean_cpu]+="$cc "
    t[kept_first]+="$kf "; t[kept_block]+="$kb "; t[kept_cpu]+="$kc "; t[kept_moves]+="$kw "
    rm -rf "$home" "$out"
done

declare -A m
for k in "${!t[@]}"; do m[$k]=$(tr ' ' '\n' <<<"${t[$k]}" | grep . | median); done
worst_block=$(tr ' ' '\n' <<<"${t[kept_block]}" | grep . | biggest)
ratio=$(awk -v a="${m[kept_first]}" -v b="${m[clean_first]}" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; median of $runs"
echo "home on $(df --output=fstype "$work" | tail -1), shoot folder on $(df --output=fstype "$outputs" | tail -1)"
echo "clean start:      first frame ${m[clean_first]} ms (${t[clean_first]% })"
echo "  longest UI block after it ${m[clean_block]} ms (${t[clean_block]% }), of it running (${t[clean_cpu]% })"
echo "with $count kept photos of 2 MB: first frame ${m[kept_first]} ms (${t[kept_first]% })"
echo "  longest UI block after it ${m[kept_block]} ms (${t[kept_block]% }), of it running (${t[kept_cpu]% })"
echo "  moves done ${m[kept_moves]} ms after the first frame (${t[kept_moves]% })"
echo "first-frame ratio $ratio (target: at most 1.30)"
echo "longest UI block of any run $worst_block ms (target: under 50)"
awk -v r="$ratio" -v b="$worst_block" 'BEGIN { exit (r <= 1.3 && b < 50) ? 0 : 3 }'
