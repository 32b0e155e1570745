#!/usr/bin/env bash
# Start-up benchmark: time from exec to ready, and idle memory (PSS of the whole process tree:
# UI, web and network processes), for the program and for a bare WebKitGTK window that loads an
# empty page, side by side in the same run. Prints figures and ratios; asserts nothing.
#
# Ready: for the program, the page's first bridge call (has_been_initialized looks up the store
# file); for the bare window, its load-finished (it looks up a marker path). Both are seen as the
# first stat of that path, by strace with a seccomp filter (both pay the same tracing cost).
#
# Usage: bench/startup.sh [program] [runs]   (needs an X display: run under xvfb-run -a)
set -euo pipefail
cd "$(dirname "$0")/.."
PROGRAM=$(realpath "${1:-build/vantorell}")
RUNS=${2:-5}
IDLE_SECONDS=${IDLE_SECONDS:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/bare_window" bench/bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)

descendants() {
  local pid=$1 child
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

pss_kib() {  # summed PSS of the given pids, in KiB
  local total=0 pid value
  for pid in "$@"; do
    value=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null || true)
    total=$((total + ${value:-0}))
  done
  echo "$total"
}

# run_one <label> <probe path> <command...>: prints "<ready seconds> <pss KiB>"
run_one() {
  local label=$1 probe=$2
  shift 2
  local log="$work/$label.strace"
  rm -f "$log"
  local start
  start=$(date +%s.%N)
  # "$@" = env assignments..., command...: the environment goes in front of strace.
  local -a envpart=() cmdpart=()
  local seen_cmd=0 word
  for word in "$@"; do
    if [ $seen_cmd = 0 ] && { [ "$word" = env ] || [ "$word" = -u ] || [[ "$word" == *=* ]] || [ "$word" = DBUS_SESSION_BUS_ADDRESS ]; }; then
      envpart+=("$word")
    else
      seen_cmd=1
      cmdpart+=("$word")
    fi
  done
  "${envpart[@]}" strace -f --seccomp-bpf -qq -ttt -e trace=%stat,access,faccessat,faccessat2 -P "$probe" \
    -o "$log" "${cmdpart[@]}" >/dev/null 2>&1 &
  local tracer=$!
  local ready=""
  for _ in $(seq 1 600); do
    if [ -s "$log" ]; then
      ready=$(awk 'NR == 1 {for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\.[0-9]+$/) {print $i; exit}}' "$log")
      [ -n "$ready" ] && break
    fi
    sleep 0.01
  done
  sleep "$IDLE_SECONDS"
  local pids
  pids=$(descendants "$tracer")
  local pss
  pss=$(pss_kib $pids)
  kill -KILL $pids "$tracer" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  if [ -z "$ready" ]; then
    echo "nan $pss"
  else
    echo "$(echo "$ready - $start" | bc -l) $pss"
  fi
}

median() { sort -g | awk '{a[NR] = $1} END {if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

: >"$work/program.txt"
: >"$work/bare.txt"
for run in $(seq 1 "$RUNS"); do
  home="$work/home-$run"
  mkdir -p "$home/config" "$home/data" "$home/cache"
  store="$home/config/example.vantorell.vantorell/db/vantorell.db"
  fresh=(env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
         XDG_CACHE_HOME="$home/cache" NO_AT_BRIDGE=1)
  run_one program "$store" "${fresh[@]}" "$PROGRAM" >>"$work/program.txt"
  run_one bare "$home/marker" "${fresh[@]}" "$work/bare_window" "$home/marker" >>"$work/bare.txt"
done

p_ready=$(cut -d' ' -f1 "$work/program.txt" | median)
b_ready=$(cut -d' ' -f1 "$work/bare.txt" | median)
p_pss=$(cut -d' ' -f2 "$work/program.txt" | median)
b_pss=$(cut -d' ' -f2 "$work/bare.txt" | median)
printf 'runs: %d (medians)\n' "$RUNS"
printf '%-28s %10s %12s\n' "" "ready (s)" "idle PSS (MiB)"
printf '%-28s %10.3f %12.1f\n' "vantorell" "$p_ready" "$(echo "$p_pss / 1024" | bc -l)"
printf '%-28s %10.3f %12.1f\n' "bare WebKitGTK window" "$b_ready" "$(echo "$b_pss / 1024" | bc -l)"
printf 'ratio start-up: %.2f   ratio memory: %.2f   (goal: both <= 1.20)\n' \
  "$(echo "$p_ready / $b_ready" | bc -l)" "$(echo "$p_pss / $b_pss" | bc -l)"
