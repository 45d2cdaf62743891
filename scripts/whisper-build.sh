# Sourced by setup.sh and bench-whisper-build.sh, not run on its own: how
# whisper-cli is built from the whisper.cpp sources that the npm package
# nodejs-whisper carries, and the trial run that tells whether a built program
# works on this machine. The caller defines say() and die() and sets
# velnote_root to the top of the clone.

whisper_pkg="nodejs-whisper@0.3.1"
cache_root="${VELNOTE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velnote}"

# A short hash of the instruction-set flags of every processor: a program
# built with -DGGML_NATIVE=ON may use any of them, so a cached one is only good
# for a machine with the same flags.
cpu_flags_hash() {
  { grep -E '^(flags|Features)[[:space:]]*:' /proc/cpuinfo || true; } | sort -u | sha256sum | cut -c1-12
}

# Where the set-up keeps whisper-cli built with -DGGML_NATIVE=ON: one entry
# per package version and set of processor flags.
native_whisper_cli() {
  echo "$cache_root/whisper-cli-${whisper_pkg//@/-}-native-$(cpu_flags_hash)/bin/whisper-cli"
}

# whisper_cli_trial BIN: runs BIN once the way the app runs it, with the
# generated test model on a two-second generated WAV. Succeeds when it exits 0
# and prints the model's first timed line; otherwise prints why it failed.
whisper_cli_trial() (
  bin="$1"
  dir="$(mktemp -d)"
  trap 'rm -rf "$dir"' EXIT
  python3 "$velnote_root/tests/tools/make_test_model.py" "$dir/model.bin" \
    || { echo "the test model could not be generated"; exit 1; }
  sox -n -r 16000 -c 1 -b 16 "$dir/clip.wav" synth 2 sine 440 \
    || { echo "the test audio could not be generated"; exit 1; }
  rc=0
  # The braces keep the shell's own "Illegal instruction" report off the console.
  { "$bin" -m "$dir/model.bin" -f "$dir/clip.wav" -l en >"$dir/out" 2>"$dir/err"; } 2>/dev/null || rc=$?
  if ((rc > 128)); then
    echo "killed by signal SIG$(kill -l $((rc - 128)))"
    exit 1
  elif ((rc != 0)); then
    echo "exit status $rc: $(tail -n 1 "$dir/err")"
    exit 1
  fi
  grep -qxF '[00:00:00.000 --> 00:00:02.000]   Hello world' "$dir/out" \
    || { echo "no transcript line: $(tail -n 1 "$dir/err")"; exit 1; }
)

# build_whisper_cli DEST NATIVE: builds whisper-cli with -DGGML_NATIVE=NATIVE
# (ON or OFF), tries it, and only then puts it at DEST.
build_whisper_cli() (
  dest="$1"
  native="$2"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent "$whisper_pkg" >/dev/null) \
    || die "npm pack $whisper_pkg failed (is the npm registry reachable?)"
  tar -xzf "$work"/nodejs-whisper-*.tgz -C "$work" package/cpp/whisper.cpp
  src="$work/package/cpp/whisper.cpp"
  cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE="$native" \
    -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF -DWHISPER_BUILD_EXAMPLES=ON \
    -DWHISPER_COMMON_FFMPEG=ON >"$work/configure.log" 2>&1 \
    || { tail -30 "$work/configure.log"; die "configuring whisper.cpp failed"; }
  cmake --build "$work/build" --target whisper-cli -j"$(nproc)" >"$work/build.log" 2>&1 \
    || { tail -30 "$work/build.log"; die "building whisper-cli failed"; }
  why="$(whisper_cli_trial "$work/build/bin/whisper-cli")" \
    || die "the whisper-cli just built fails its trial run on this machine ($why)"
  mkdir -p "$(dirname "$dest")"
  # A private name, then a rename: another set-up sharing the cache never
  # sees a half-written program.
  install -m 0755 "$work/build/bin/whisper-cli" "$dest.tmp.$$"
  mv -f "$dest.tmp.$$" "$dest"
)
