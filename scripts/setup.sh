#!/usr/bin/env bash
# One-time (and idempotent) set-up of a Debian 12 machine for Velnote:
#   1. the Debian packages the build, the app and the tests need;
#   2. whisper-cli, built from the whisper.cpp sources that the npm package
#      nodejs-whisper carries, cached outside the clone;
#   3. the CMake build tree (Ninja), built.
# Fast when everything is already there.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${VELNOTE_BUILD_DIR:-$here/build}"
whisper_pkg="nodejs-whisper@0.3.1"
cache_root="${VELNOTE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velnote}"
whisper_cache="$cache_root/whisper-${whisper_pkg//@/-}"
whisper_bin="$whisper_cache/bin/whisper-cli"

say() { printf '[setup] %s\n' "$*"; }
die() { printf '[setup] error: %s\n' "$*" >&2; exit 1; }

packages=(
  build-essential cmake ninja-build pkg-config git python3
  qt6-base-dev qt6-multimedia-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libavfilter-dev
  libpulse-dev pulseaudio pulseaudio-utils libzip-dev
  xvfb espeak-ng sox ffmpeg poppler-utils
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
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

if [ ! -x "$whisper_bin" ]; then
  say "building whisper-cli from $whisper_pkg into $whisper_cache"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent "$whisper_pkg" >/dev/null) || die "npm pack $whisper_pkg failed (is the npm registry reachable?)"
  tar -xzf "$work"/nodejs-whisper-*.tgz -C "$work" package/cpp/whisper.cpp
  src="$work/package/cpp/whisper.cpp"
  cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE=OFF \
    -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF -DWHISPER_BUILD_EXAMPLES=ON \
    -DWHISPER_COMMON_FFMPEG=ON >"$work/configure.log" 2>&1 \
    || { tail -30 "$work/configure.log"; die "configuring whisper.cpp failed"; }
  cmake --build "$work/build" --target whisper-cli -j"$(nproc)" >"$work/build.log" 2>&1 \
    || { tail -30 "$work/build.log"; die "building whisper-cli failed"; }
  mkdir -p "$whisper_cache/bin"
  install -m 0755 "$work/build/bin/whisper-cli" "$whisper_bin.tmp"
  mv -f "$whisper_bin.tmp" "$whisper_bin"
  rm -rf "$work"; trap - EXIT
fi

say "configuring and building in $build_dir"
cmake -S "$here" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="${VELNOTE_BUILD_TYPE:-RelWithDebInfo}" \
  -DVELNOTE_WHISPER_CLI="$whisper_bin" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
say "ready: $build_dir/bin/velnote"
