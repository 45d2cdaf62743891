#!/usr/bin/env bash
# Runs a command with a PulseAudio server of its own (PULSE_SERVER set): a
# null sink "virt_out" as the default output, a 440 Hz sine "virt_mic" as the
# default source, and "virt_out_capture", the output's monitor as a source.
# The test rig runs the whole suite under one, and each test that plays or
# records runs under another, so no two of them share a sink or a source.
#   with_sound_server.sh COMMAND [ARG ...]
set -euo pipefail

dir="$(mktemp -d "${TMPDIR:-/tmp}/velnote-pulse-XXXXXX")"
chmod 700 "$dir"
mkdir -m 700 "$dir/home" "$dir/runtime"
pulse_pid=""
stop_server() {
  if [ -n "$pulse_pid" ]; then
    PULSE_SERVER="unix:$dir/pulse-native" pactl exit >/dev/null 2>&1 || kill "$pulse_pid" 2>/dev/null || true
    wait "$pulse_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap stop_server EXIT

cat >"$dir/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse-native
load-module module-null-sink sink_name=virt_out
load-module module-sine-source source_name=virt_mic rate=16000 frequency=440
load-module module-remap-source master=virt_out.monitor source_name=virt_out_capture
set-default-sink virt_out
set-default-source virt_mic
PA
HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" \
  pulseaudio -n -F "$dir/pulse.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  >"$dir/pulse.log" 2>&1 &
pulse_pid=$!
export PULSE_SERVER="unix:$dir/pulse-native"
for _ in $(seq 1 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  cat "$dir/pulse.log" >&2
  echo "the private PulseAudio server did not start" >&2
  exit 1
fi

status=0
"$@" || status=$?
exit "$status"
