#!/usr/bin/env bash
# Sets the machine up (scripts/setup.sh), then runs the whole test suite with
# its rig: no display (Qt's offscreen platform), a private PulseAudio server
# with a null sink, a sine-wave microphone and a capture of the sink's
# monitor, and a throw-away HOME for every test.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${VELNOTE_BUILD_DIR:-$here/build}"

"$here/scripts/setup.sh"

rig="$(mktemp -d /tmp/velnote-rig-XXXXXX)"
chmod 700 "$rig"
pulse_pid=""
cleanup() {
  if [ -n "$pulse_pid" ]; then
    PULSE_SERVER="unix:$rig/pulse-native" pactl exit >/dev/null 2>&1 || kill "$pulse_pid" 2>/dev/null || true
  fi
  rm -rf "$rig"
}
trap cleanup EXIT

mkdir -p "$rig/home" "$rig/runtime"
chmod 700 "$rig/runtime"
cat >"$rig/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$rig/pulse-native
load-module module-null-sink sink_name=virt_out
load-module module-sine-source source_name=virt_mic rate=16000 frequency=440
load-module module-remap-source master=virt_out.monitor source_name=virt_out_capture
set-default-sink virt_out
set-default-source virt_mic
PA
HOME="$rig/home" XDG_RUNTIME_DIR="$rig/runtime" \
  pulseaudio -n -F "$rig/pulse.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  >"$rig/pulse.log" 2>&1 &
pulse_pid=$!
export PULSE_SERVER="unix:$rig/pulse-native"
for _ in $(seq 1 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  cat "$rig/pulse.log" >&2
  echo "[test] the private PulseAudio server did not start" >&2
  exit 1
fi

export QT_QPA_PLATFORM=offscreen
export HOME="$rig/home" XDG_RUNTIME_DIR="$rig/runtime"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "$@"
