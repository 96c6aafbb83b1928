#!/usr/bin/env bash
# Start-up to the first shown frame, from a home and temporary folder of its
# own (removed after each pair of starts, so that runs leave nothing behind), beside a
# bare Qt Widgets window measured the same way in the same run. Each program
# prints the wall-clock time of its first painted frame (KIRAVO_FIRST_FRAME);
# the time counts from just before the process is started. Runs on a private
# Xvfb server unless DISPLAY is set and KIRAVO_STARTUP_USE_DISPLAY=1.
#
# Both are measured cold (a new home and an empty Mesa shader cache) and warm
# (the second start in the same home), each on the machine as it is ("quiet")
# and under a load the script makes itself: LOAD processes (10 unless --load
# says otherwise) that spin on the CPU at normal priority in a session of
# their own, as a build started from a terminal runs beside a program
# started from the desktop (where the kernel groups the CPU time by session,
# the load shares one group's time). The load is started before and ended
# after each loaded round, so that quiet and loaded rounds alternate in one
# run, and the two programs take turns going first.
# Targets: at most 2x the bare window cold and warm, quiet and loaded.
#
# Beside the times, the CPU time each program used up to its first frame
# (all its threads, and its UI thread alone) is printed: on a machine whose
# cores are all busy the start takes about that long.
#
# With --presets N the program's home holds a profile of N presets (made by
# bench/preset_profile, as the program stores them, before the cold start
# and not timed); the bare window's home stays empty.
#
# Usage: bench/startup.sh [--presets N] [--load LOAD] [BUILD_DIR] [RUNS]
set -euo pipefail
presets=0
load=10
while [ $# -gt 0 ]; do
    case "$1" in
    --presets) presets="$2"; shift 2 ;;
    --presets=*) presets="${1#--presets=}"; shift ;;
    --load) load="$2"; shift 2 ;;
    --load=*) load="${1#--load=}"; shift ;;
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

source "$root/bench/desktop_session.sh"
work=$(mktemp -d)
load_leader=""
stop_load() {
    [ -n "$load_leader" ] || return 0
    # The leader ends the spinners it started and waits for them.
    kill "$load_leader" 2>/dev/null || true
    wait "$load_leader" 2>/dev/null || true
    load_leader=""
}
start_load() {
    # One session for all of them, led by the process started here.
    setsid bash -c 'trap "kill \$(jobs -p) 2>/dev/null; wait; exit 0" TERM
        for _ in $(seq "$1"); do (while :; do :; done) & done
        wait' load "$load" &
    load_leader=$!
    # Until the scheduler has spread them over the cores.
    sleep 0.3
}
cleanup() {
    stop_load
    end_desktop_session
    rm -rf "$work"
}
trap cleanup EXIT
start_session_bus
[ "${KIRAVO_STARTUP_USE_DISPLAY:-0}" = 1 ] || start_private_display

# One timed start in a given home: "<first frame ms> <full frame ms>
# <process CPU ms> <UI thread CPU ms>". The first frame is what the target
# is about: the home page, whole. The full frame follows once whatever
# start-up queues for after the first frame (afterFirstFrame) is made and
# painted too; with nothing queued it is the first frame. The CPU times are
# those used up to the first frame. The home holds the Mesa shader cache too
# (MESA_SHADER_CACHE_DIR), so that a new home is a cold start and a second
# start in it a warm one.
once() {
    local program=$1 home=$2
    mkdir -p "$home/config" "$home/data" "$home/cache" "$home/run" "$home/tmp" "$home/mesa-shaders"
    chmod 700 "$home/run"
    local start out
    start=$(date +%s%N)
    out=$(cd "$work" && env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
        XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" KIRAVO_BRIDGE_LIB_DIR="$build/lib" \
        MESA_SHADER_CACHE_DIR="$home/mesa-shaders" KIRAVO_FIRST_FRAME=1 "$program" 2>/dev/null)
    local first full cpu
    first=$(awk '/^first-frame /{print $2}' <<<"$out")
    full=$(awk '/^full-frame /{print $2}' <<<"$out")
    cpu=$(awk '/^first-frame-cpu /{printf "%d %d", $2 / 1000, $3 / 1000}' <<<"$out")
    [ -n "$first" ] || { echo "no first frame from $program" >&2; exit 1; }
    [ -n "$full" ] || full=$first
    [ -n "$cpu" ] || cpu="0 0"
    echo "$(( (first - start) / 1000000 )) $(( (full - start) / 1000000 )) $cpu"
}

# A cold start (new home, empty shader cache) and then a warm one (the
# second start in the same home): the cold start's four figures, then the warm one's.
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

declare -A t
# One round: both programs, a pair each, the one that goes first taking turns.
round() {
    local setting=$1 turn=$2 who
    local order=(bare app)
    [ $((turn % 2)) = 1 ] && order=(app bare)
    for who in "${order[@]}"; do
        local program=$bare
        [ "$who" = app ] && program=$app
        read -r cf cu ccpu cui wf wu wcpu wui < <(pair "$program")
        t[$setting,$who,cold]+="$cf "; t[$setting,$who,cold_full]+="$cu "
        t[$setting,$who,warm]+="$wf "; t[$setting,$who,warm_full]+="$wu "
        t[$setting,$who,cold_cpu]+="$ccpu "; t[$setting,$who,cold_ui]+="$cui "
        t[$setting,$who,warm_cpu]+="$wcpu "; t[$setting,$who,warm_ui]+="$wui "
    done
}

# One warm-up each so that both start from a filled page cache.
pair "$bare" >/dev/null
pair "$app" >/dev/null
# Tasks running or waiting for a core at this moment, all the machine's
# (the 1-minute load average follows a few seconds of load too slowly).
running() { cut -d' ' -f4 /proc/loadavg | cut -d/ -f1; }
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
quiet_running=""
loaded_running=""
for i in $(seq "$runs"); do
    quiet_running+="$(running) "
    round quiet "$i"
    start_load
    loaded_running+="$(running) "
    round loaded "$i"
    stop_load
done
declare -A m
for k in "${!t[@]}"; do m[$k]=$(tr ' ' '\n' <<<"${t[$k]}" | grep . | median); done

echo "median of $runs runs on $(nproc) cores; load average before: $load_before, at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "loaded: $load more processes spinning at normal priority, in a session of their own"
echo "tasks running at the start of each round, quiet: ${quiet_running% }; loaded: ${loaded_running% }"
[ "$presets" -gt 0 ] && echo "kiravo_app started with a profile of $presets presets"
status=0
for setting in quiet loaded; do
    for mode in cold warm; do
        echo "$setting, $mode start:"
        echo "  bare Qt window  first frame: ${m[$setting,bare,$mode]} ms (${t[$setting,bare,$mode]% })"
        echo "  kiravo_app      first frame: ${m[$setting,app,$mode]} ms (${t[$setting,app,$mode]% })"
        echo "  kiravo_app      full frame:  ${m[$setting,app,${mode}_full]} ms (${t[$setting,app,${mode}_full]% })"
        echo "  CPU to the first frame, all threads / UI thread: bare ${m[$setting,bare,${mode}_cpu]} / ${m[$setting,bare,${mode}_ui]} ms," \
            "kiravo_app ${m[$setting,app,${mode}_cpu]} / ${m[$setting,app,${mode}_ui]} ms" \
            "($(ratio "${m[$setting,app,${mode}_cpu]}" "${m[$setting,bare,${mode}_cpu]}")x)"
    done
done
echo "ratios to the bare window (target: first frame at most 2.00 in each):"
printf "  %-7s %-5s %-12s %s\n" "" "" "first frame" "full frame"
for setting in quiet loaded; do
    for mode in cold warm; do
        r=$(ratio "${m[$setting,app,$mode]}" "${m[$setting,bare,$mode]}")
        printf "  %-7s %-5s %-12s %s\n" "$setting" "$mode" "$r" "$(ratio "${m[$setting,app,${mode}_full]}" "${m[$setting,bare,$mode]}")"
        awk -v r="$r" 'BEGIN { exit (r <= 2.0) ? 0 : 1 }' || status=3
    done
done
exit $status
