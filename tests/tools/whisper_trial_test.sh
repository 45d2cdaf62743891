#!/usr/bin/env bash
# The set-up's trial run of whisper-cli: passes the real program, and fails,
# saying why, a program that dies of an illegal instruction and one that exits
# 0 without transcribing.
# Usage: whisper_trial_test.sh WHISPER_CLI WORKDIR
set -uo pipefail

velnote_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
say() { :; }
die() { echo "die: $*" >&2; exit 1; }
. "$velnote_root/scripts/whisper-build.sh"

cli="$1"
dir="$2"
mkdir -p "$dir"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

why="$(whisper_cli_trial "$cli")" || fail "the real whisper-cli failed its trial: $why"

printf '#!/bin/sh\nkill -ILL $$\n' >"$dir/illegal"
printf '#!/bin/sh\necho "error: failed to read audio file" >&2\n' >"$dir/silent"
chmod +x "$dir/illegal" "$dir/silent"

if why="$(whisper_cli_trial "$dir/illegal")"; then
  fail "a program killed by SIGILL passed the trial"
elif [ "$why" != "killed by signal SIGILL" ]; then
  fail "SIGILL reported as: $why"
fi

if why="$(whisper_cli_trial "$dir/silent")"; then
  fail "a program that printed no transcript passed the trial"
elif [[ "$why" != "no transcript line: error: failed to read audio file" ]]; then
  fail "missing transcript reported as: $why"
fi

((failures == 0)) || exit 1
echo "whisper_trial: OK"
