#!/usr/bin/env python3
"""Run the real whisper-cli on generated speech with a generated tiny model.

Checks the console contract the app parses: timed lines on stdout, the
"main: processing" line on stderr, and a clean exit when nothing is heard.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import wave

SECONDS = 6.0
RATE = 16000
EXPECTED = ["[00:00:00.000 --> 00:00:02.000]   Hello world",
            "[00:00:02.000 --> 00:00:04.000]   Hello world",
            "[00:00:04.000 --> 00:00:06.000]   Hello world"]
TIMED = re.compile(r"^\[\d\d:\d\d:\d\d\.\d{3} --> \d\d:\d\d:\d\d\.\d{3}\]")

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL: " + msg, file=sys.stderr)


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True, errors="replace", timeout=120)


def make_speech(workdir):
    raw = os.path.join(workdir, "speech_raw.wav")
    wav = os.path.join(workdir, "speech.wav")
    subprocess.run(["espeak-ng", "-w", raw, "This is a short test of speech to text."],
                   check=True, capture_output=True)
    # Pad with silence, then cut, so the clip is exactly SECONDS long.
    if shutil.which("sox"):
        cmd = ["sox", raw, "-r", str(RATE), "-c", "1", "-b", "16", wav,
               "pad", "0", str(SECONDS), "trim", "0", str(SECONDS)]
    else:
        cmd = ["ffmpeg", "-y", "-loglevel", "error", "-i", raw, "-ar", str(RATE), "-ac", "1",
               "-c:a", "pcm_s16le", "-af", "apad=whole_dur=%g" % SECONDS, "-t", str(SECONDS), wav]
    subprocess.run(cmd, check=True, capture_output=True)
    with wave.open(wav) as w:
        shape = (w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes())
    if shape != (RATE, 1, 2, int(SECONDS * RATE)):
        sys.exit("FAIL: test audio is %r, not 16 kHz mono s16 of %g s" % (shape, SECONDS))
    return wav


def timed_lines(stdout):
    return [line for line in stdout.splitlines() if TIMED.match(line)]


def check_run(cli, model, wav, lang):
    label = "-l " + lang
    r = run([cli, "-m", model, "-f", wav, "-l", lang])
    if r.returncode != 0:
        fail("%s: exit code %d\n%s" % (label, r.returncode, r.stderr[-2000:]))
        return
    got = timed_lines(r.stdout)
    if got != EXPECTED:
        fail("%s: timed lines differ\n  expected: %r\n  got:      %r" % (label, EXPECTED, got))
    processing = [l for l in r.stderr.splitlines() if l.startswith("main: processing")]
    want = "(%d samples, %.1f sec)" % (int(SECONDS * RATE), SECONDS)
    if len(processing) != 1 or want not in processing[0]:
        fail("%s: expected one 'main: processing' line with %s on stderr, got %r"
             % (label, want, processing))
    if lang == "auto" and "auto-detected language: en" not in r.stderr:
        fail("-l auto: no 'auto-detected language: en' on stderr")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--generator", required=True)
    ap.add_argument("--workdir", required=True)
    args = ap.parse_args()
    if not os.access(args.cli, os.X_OK):
        sys.exit("FAIL: whisper-cli not found or not executable: " + args.cli)
    os.makedirs(args.workdir, exist_ok=True)

    model = os.path.join(args.workdir, "tiny.bin")
    empty = os.path.join(args.workdir, "empty.bin")
    subprocess.run([sys.executable, args.generator, model], check=True)
    subprocess.run([sys.executable, args.generator, empty, "--empty"], check=True)
    wav = make_speech(args.workdir)

    check_run(args.cli, model, wav, "en")
    check_run(args.cli, model, wav, "auto")

    r = run([args.cli, "-m", empty, "-f", wav, "-l", "en"])
    if r.returncode != 0:
        fail("empty model: exit code %d\n%s" % (r.returncode, r.stderr[-2000:]))
    if "assuming empty model" not in r.stderr:
        fail("empty model: not loaded as an empty model")
    if timed_lines(r.stdout):
        fail("empty model: unexpected timed lines %r" % timed_lines(r.stdout))

    if failures:
        print("whisper_smoke: %d failure(s)" % len(failures), file=sys.stderr)
        return 1
    print("whisper_smoke: OK (%d timed lines for -l en and -l auto, empty model silent)"
          % len(EXPECTED))
    return 0


if __name__ == "__main__":
    sys.exit(main())
