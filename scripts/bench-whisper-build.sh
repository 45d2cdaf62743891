#!/usr/bin/env bash
# Times whisper-cli as the set-up builds it (-DGGML_NATIVE=ON: for this
# machine's processor) against the generic build (-DGGML_NATIVE=OFF: AVX2,
# FMA, F16C and BMI2 whatever the processor has). Both run, in turn, on 60 s of
# generated speech with a model of whisper base's dimensions and a random
# encoder, with the app's arguments (-m MODEL -f WAV -l en). Prints whisper's
# own encode and total times of every run, their medians and the ratios.
#
#   scripts/bench-whisper-build.sh [RUNS]     (default 3)
#
# Builds what is missing: the native program where the set-up keeps it, the
# generic one into <cache>/bench/.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
velnote_root="$here"
runs="${1:-3}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [RUNS]" >&2; exit 2; }

say() { printf '[bench] %s\n' "$*"; }
die() { printf '[bench] error: %s\n' "$*" >&2; exit 1; }

# shellcheck source=whisper-build.sh
. "$here/scripts/whisper-build.sh"

native_bin="$(native_whisper_cli)"
generic_bin="$cache_root/bench/whisper-cli-${whisper_pkg//@/-}-generic/bin/whisper-cli"
if [ ! -x "$native_bin" ]; then
  say "building the native whisper-cli into ${native_bin%/bin/*}"
  build_whisper_cli "$native_bin" ON
fi
if [ ! -x "$generic_bin" ]; then
  say "building the generic whisper-cli into ${generic_bin%/bin/*}"
  build_whisper_cli "$generic_bin" OFF
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
say "generating the model and 60 s of speech"
python3 "$here/tests/tools/make_test_model.py" --random-base "$work/base.bin"
espeak-ng -w "$work/sentence.wav" \
  "The committee met on Tuesday to discuss the budget for next year. \
Several members asked for more time to read the report before the vote."
sox "$work/sentence.wav" -r 16000 -c 1 -b 16 "$work/speech.wav" repeat 20 trim 0 60
[ "$(soxi -s "$work/speech.wav")" = 960000 ] || die "the generated speech is not 60 s long"

# timing BIN: runs BIN once; prints its encode and total milliseconds.
timing() {
  "$1" -m "$work/base.bin" -f "$work/speech.wav" -l en >"$work/out" 2>"$work/err" \
    || { tail -5 "$work/err" >&2; die "$1 failed"; }
  local encode total
  encode="$(sed -n 's/^whisper_print_timings: *encode time = *\([0-9.]*\) ms.*/\1/p' "$work/err")"
  total="$(sed -n 's/^whisper_print_timings: *total time = *\([0-9.]*\) ms.*/\1/p' "$work/err")"
  [ -n "$encode" ] && [ -n "$total" ] || die "$1 printed no timing lines"
  echo "$encode $total"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

say "$runs runs of each, in turn; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %18s %18s %18s %18s\n' run "generic encode ms" "native encode ms" "generic total ms" "native total ms"
: >"$work/generic" >"$work/native"
for ((i = 1; i <= runs; i++)); do
  # Alternate which goes first, so that a drift of the machine's speed falls on both.
  if ((i % 2)); then
    g="$(timing "$generic_bin")"; n="$(timing "$native_bin")"
  else
    n="$(timing "$native_bin")"; g="$(timing "$generic_bin")"
  fi
  echo "$g" >>"$work/generic"
  echo "$n" >>"$work/native"
  printf '%-6s %18s %18s %18s %18s\n' "$i" "${g% *}" "${n% *}" "${g#* }" "${n#* }"
done
ge="$(cut -d' ' -f1 "$work/generic" | median)"; ne="$(cut -d' ' -f1 "$work/native" | median)"
gt="$(cut -d' ' -f2 "$work/generic" | median)"; nt="$(cut -d' ' -f2 "$work/native" | median)"
printf '%-6s %18s %18s %18s %18s\n' median "$ge" "$ne" "$gt" "$nt"
awk -v ge="$ge" -v ne="$ne" -v gt="$gt" -v nt="$nt" \
  'BEGIN { printf "native / generic: encode %.3f, total %.3f\n", ne / ge, nt / gt }'
say "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
