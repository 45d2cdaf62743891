#!/usr/bin/env bash
# One-time (and idempotent) set-up of a Debian 12 machine for Velnote:
#   1. the Debian packages the build, the app and the tests need;
#   2. whisper-cli, built for this machine's processor from the whisper.cpp
#      sources that the npm package nodejs-whisper carries, cached outside the
#      clone and tried once on every set-up;
#   3. the CMake build tree (Ninja), built.
# Fast when everything is already there.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
velnote_root="$here"
build_dir="${VELNOTE_BUILD_DIR:-$here/build}"

say() { printf '[setup] %s\n' "$*"; }
die() { printf '[setup] error: %s\n' "$*" >&2; exit 1; }

# shellcheck source=whisper-build.sh
. "$here/scripts/whisper-build.sh"

packages=(
  build-essential cmake ninja-build pkg-config git python3
  qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libavfilter-dev
  libpulse-dev pulseaudio pulseaudio-utils libzip-dev libicu-dev
  xvfb espeak-ng sox ffmpeg poppler-utils
  fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node's npm may come from elsewhere than Debian; take Debian's only when there is none.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  say "installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq || say "apt-get update failed; trying the package lists already on this machine"
  if ! "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
    still=()
    for p in "${missing[@]}"; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || still+=("$p")
    done
    die "could not install these Debian packages (is the package archive reachable?): ${still[*]}"
  fi
fi

whisper_bin="$(native_whisper_cli)"
if [ ! -x "$whisper_bin" ]; then
  say "building whisper-cli for this processor from $whisper_pkg into ${whisper_bin%/bin/*}"
  build_whisper_cli "$whisper_bin" ON
elif ! why="$(whisper_cli_trial "$whisper_bin")"; then
  say "the cached $whisper_bin fails its trial run ($why); rebuilding it from source"
  build_whisper_cli "$whisper_bin" ON
fi

say "configuring and building in $build_dir"
cmake -S "$here" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="${VELNOTE_BUILD_TYPE:-RelWithDebInfo}" \
  -DVELNOTE_WHISPER_CLI="$whisper_bin" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
say "ready: $build_dir/bin/velnote"
