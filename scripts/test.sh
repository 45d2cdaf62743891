#!/usr/bin/env bash
# Sets the machine up (scripts/setup.sh), then runs the whole test suite with
# its rig: no display (Qt's offscreen platform), a private PulseAudio server
# (tests/tools/with_sound_server.sh: a null sink, a sine-wave microphone and
# a capture of the sink's monitor), and a throw-away HOME for every test.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${VELNOTE_BUILD_DIR:-$here/build}"

"$here/scripts/setup.sh"

rig="$(mktemp -d /tmp/velnote-rig-XXXXXX)"
chmod 700 "$rig"
trap 'rm -rf "$rig"' EXIT
mkdir -p "$rig/home" "$rig/runtime"
chmod 700 "$rig/runtime"

export QT_QPA_PLATFORM=offscreen
export HOME="$rig/home" XDG_RUNTIME_DIR="$rig/runtime"
"$here/tests/tools/with_sound_server.sh" ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "$@"
