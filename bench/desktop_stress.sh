#!/usr/bin/env bash
# The player on a busy desktop-like machine, beside mpv when it is installed.
#
# For each player program given, and in the same run for mpv: a private
# PulseAudio server with a null sink, the program playing the stress file
# (made by desktop_stress_fixture: a tone that changes every second) while
# every core is kept busy by spinning shells at normal priority, the sink's
# monitor recorded with parec and compared with the file's reference decode.
# Printed per program: dropouts (count, total ms), the CPU seconds per audio
# minute of the server and of the program, and at rest (the player open with
# no file, then with the file stopped) its CPU seconds per minute and the
# streams the server lists. mpv's own float path makes its capture differ
# from the reference decode in the last bits, so only the player's capture
# is expected to be bit-exact (exact_percent).
#
# Needs pulseaudio, pulseaudio-utils (parec, pactl), dbus-daemon, dbus-send
# and python3; mpv is optional. The product and its tests need none of them.
#
# DESKTOP_STRESS_KEEP=1 keeps the captures and logs and prints where they are.
#
# Usage: bench/desktop_stress.sh [--seconds N] [--idle-seconds N] [--fixture PROGRAM] PLAYER...
#   PLAYER: a built Project1, e.g. build/player/Project1
#   --fixture: desktop_stress_fixture (default: build/bench/desktop_stress_fixture)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
seconds=60
idle_seconds=20
fixture="$here/../build/bench/desktop_stress_fixture"
players=()
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --idle-seconds) idle_seconds=$2; shift 2 ;;
    --fixture) fixture=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d'; exit 0 ;;
    *) players+=("$1"); shift ;;
  esac
done
if ((${#players[@]} == 0)); then
  echo "usage: $0 [--seconds N] [--idle-seconds N] [--fixture PROGRAM] PLAYER..." >&2
  exit 2
fi

missing=()
for tool in pulseaudio parec pactl dbus-daemon dbus-send python3; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "missing: ${missing[*]} (Debian: apt-get install pulseaudio pulseaudio-utils dbus python3)" >&2
  echo "On a desktop that runs PipeWire, installing pulseaudio replaces pipewire-pulse." >&2
  exit 3
fi
have_mpv=0
command -v mpv >/dev/null && have_mpv=1
for player in "${players[@]}"; do
  [[ -x $player ]] || { echo "not a program: $player" >&2; exit 2; }
done
[[ -x $fixture ]] || { echo "no fixture program: $fixture (build desktop_stress_fixture)" >&2; exit 2; }

work=$(mktemp -d /tmp/desktop_stress.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ -n ${DESKTOP_STRESS_KEEP:-} ]]; then echo "kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

rate=44100
"$fixture" "$work/music.ogg" "$work/reference.raw" $((seconds + 15))

# CPU seconds (user + system) of a process and all its threads so far.
cpu_of() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat"
}
per_minute() { awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%.3f", (b - a) * 60 / s }'; }

# start_server NAME: a private server on $work/NAME; sets server_pid and
# exports PULSE_SERVER for what follows.
start_server() {
  local dir="$work/$1"
  mkdir -p "$dir/runtime" "$dir/home"
  chmod 700 "$dir/runtime"
  HOME="$dir/home" PULSE_RUNTIME_PATH="$dir/runtime" XDG_RUNTIME_DIR="$dir/runtime" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
    --log-level=error \
    -L "module-null-sink sink_name=out rate=$rate channels=2 format=s16le" \
    -L "module-native-protocol-unix socket=$dir/socket auth-anonymous=1" \
    2>"$dir/server.log" &
  server_pid=$!
  pids+=("$server_pid")
  export PULSE_SERVER="unix:$dir/socket"
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "the private PulseAudio server did not start; its log:" >&2
  cat "$dir/server.log" >&2
  exit 4
}

streams() { pactl list short sink-inputs 2>/dev/null | wc -l; }

start_load() {
  load_pids=()
  for _ in $(seq "$(nproc)"); do
    sh -c 'while :; do :; done' &
    load_pids+=($!)
    pids+=($!)
  done
}
stop_load() { kill "${load_pids[@]}" 2>/dev/null || true; }

mpris() {
  dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.oggvorbiszelk \
    /org/mpris/MediaPlayer2 "org.mpris.MediaPlayer2.Player.$1" "${@:2}" >/dev/null
}

report() {
  local label=$1 capture=$2 server_cpu=$3 own_cpu=$4
  local result
  result=$(python3 "$here/desktop_stress_analyse.py" "$capture" "$work/reference.raw" --rate $rate)
  printf '%-28s %s server_cpu_s_per_min=%s own_cpu_s_per_min=%s\n' "$label" "$result" \
    "$server_cpu" "$own_cpu"
}

run_player() {
  local player=$1 label=$2
  local dir="$work/$label"
  start_server "$label.server"
  local player_server=$server_pid player_pulse=$PULSE_SERVER
  local mpv_server="" mpv_pulse=""
  if ((have_mpv)); then
    start_server "$label.mpv-server"
    mpv_server=$server_pid mpv_pulse=$PULSE_SERVER
  fi
  mkdir -p "$dir/home"
  eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 |
    { read -r address; read -r pid; echo "export DBUS_SESSION_BUS_ADDRESS='$address'; bus_pid=$pid"; })"
  pids+=("$bus_pid")

  mkdir -p -m 700 "$dir/runtime"
  PULSE_SERVER=$player_pulse HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" QT_QPA_PLATFORM=offscreen \
    SDL_AUDIODRIVER=pulseaudio "$player" >"$dir/player.log" 2>&1 &
  local player_pid=$!
  pids+=("$player_pid")
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.mpris.MediaPlayer2.oggvorbiszelk 2>/dev/null |
      grep -q true && break
    sleep 0.1
  done

  # At rest with no file.
  sleep 3
  local a b
  a=$(cpu_of "$player_pid")
  sleep "$idle_seconds"
  b=$(cpu_of "$player_pid")
  local idle_empty
  idle_empty=$(per_minute "$a" "$b" "$idle_seconds")
  local streams_empty
  streams_empty=$(PULSE_SERVER=$player_pulse streams)

  # Playing under full load, mpv beside it.
  PULSE_SERVER=$player_pulse parec -d out.monitor --raw --format=s16le --rate=$rate \
    --channels=2 >"$dir/player.raw" &
  local player_rec=$!
  pids+=("$player_rec")
  local mpv_rec="" mpv_pid=""
  if ((have_mpv)); then
    PULSE_SERVER=$mpv_pulse parec -d out.monitor --raw --format=s16le --rate=$rate \
      --channels=2 >"$dir/mpv.raw" &
    mpv_rec=$!
    pids+=("$mpv_rec")
  fi
  start_load
  local ps0 pp0 ms0 mp0 ps1 pp1 ms1 mp1
  ps0=$(cpu_of "$player_server"); pp0=$(cpu_of "$player_pid")
  mpris OpenUri "string:file://$work/music.ogg"
  if ((have_mpv)); then
    PULSE_SERVER=$mpv_pulse HOME="$dir/home" mpv --no-config --no-video --really-quiet \
      --ao=pulse "$work/music.ogg" >/dev/null 2>&1 &
    mpv_pid=$!
    pids+=("$mpv_pid")
    ms0=$(cpu_of "$mpv_server"); mp0=$(cpu_of "$mpv_pid")
  fi
  sleep "$seconds"
  ps1=$(cpu_of "$player_server"); pp1=$(cpu_of "$player_pid")
  if ((have_mpv)); then ms1=$(cpu_of "$mpv_server"); mp1=$(cpu_of "$mpv_pid"); fi
  [[ -n ${DESKTOP_STRESS_KEEP:-} ]] && PULSE_SERVER=$player_pulse pactl list sink-inputs >"$dir/sink-inputs.txt" 2>&1
  [[ -n ${DESKTOP_STRESS_KEEP:-} && -n $mpv_pulse ]] && PULSE_SERVER=$mpv_pulse pactl list sink-inputs >"$dir/mpv-sink-inputs.txt" 2>&1
  [[ -n ${DESKTOP_STRESS_KEEP:-} ]] && ps -L -o tid,cls,rtprio,ni,comm -p "$player_pid" >"$dir/threads.txt" 2>&1
  local name_at_server
  name_at_server=$(PULSE_SERVER=$player_pulse pactl list sink-inputs 2>/dev/null |
    sed -n 's/^[[:space:]]*application.name = "\(.*\)"$/\1/p' | head -1)
  stop_load
  sleep 1
  kill "$player_rec" ${mpv_rec:+"$mpv_rec"} 2>/dev/null || true
  [[ -n $mpv_pid ]] && kill "$mpv_pid" 2>/dev/null

  # At rest with the file stopped.
  mpris Stop
  sleep 3
  a=$(cpu_of "$player_pid")
  sleep "$idle_seconds"
  b=$(cpu_of "$player_pid")
  local idle_stopped streams_stopped
  idle_stopped=$(per_minute "$a" "$b" "$idle_seconds")
  streams_stopped=$(PULSE_SERVER=$player_pulse streams)
  kill "$player_pid" 2>/dev/null || true

  echo "== $label: $player (${seconds}s under load on $(nproc) busy cores)"
  report "player" "$dir/player.raw" "$(per_minute "$ps0" "$ps1" "$seconds")" \
    "$(per_minute "$pp0" "$pp1" "$seconds")"
  if ((have_mpv)); then
    report "mpv (same run)" "$dir/mpv.raw" "$(per_minute "$ms0" "$ms1" "$seconds")" \
      "$(per_minute "$mp0" "$mp1" "$seconds")"
  fi
  echo "player at rest, no file:    cpu_s_per_min=$idle_empty streams_listed=$streams_empty"
  echo "player at rest, stopped:    cpu_s_per_min=$idle_stopped streams_listed=$streams_stopped"
  echo "player's name at the server: ${name_at_server:-?}"
  kill "$bus_pid" "$player_server" ${mpv_server:+"$mpv_server"} 2>/dev/null || true
}

index=0
for player in "${players[@]}"; do
  index=$((index + 1))
  run_player "$player" "run$index"
done
