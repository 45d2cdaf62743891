#!/usr/bin/env python3
"""Prints the include graph between the folders of src/ and fails on a
back-arrow (a lower layer including a higher one) or a circle, or on a screen
(src/gui) that chooses an implementation itself: the app's composition root
(app/DesktopServices) makes them, and the screens take the interfaces.

A folder is a file's directory below src/ ("core", "core/export",
"gui/screens"); its layer is the first part. An edge a -> b means a file in a
includes a header of b with #include "b/....h". Usage:
    scripts/include-graph.py [SRC_DIR]
"""
import re
import sys
from collections import defaultdict
from pathlib import Path

# Lowest first, the order the libraries link in (see ARCHITECTURE.md).
LAYERS = ["core", "media", "desktop", "gui", "app"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# Implementations behind an interface the screens take, and the makers and
# shared instances of the desktop's.
IMPLEMENTATIONS = {
    "core/WhisperTranscriptionBackend.h",
    "media/audio/FfmpegMediaConverter.h",
    "media/audio/PulseAudioPlayer.h",
    "media/audio/PulseCapture.h",
    "media/audio/MicrophoneRecorder.h",
    "media/audio/AacFileWriter.h",
    "media/audio/MeetingMixer.h",
    "desktop/SystemOpenFileDialog.h",
    "desktop/export/FileSaveDialog.h",
}
DESKTOP_CHOICE = re.compile(r"\b(?:makeAudioPlayer|desktopMeetingPlatform|mediaConverter)\b|\b\w+::shared\(\)")


def folder_edges(src):
    edges = defaultdict(int)
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".in") or not path.is_file():
            continue
        here = path.parent.relative_to(src).as_posix()
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if not (src / target).is_file():
                continue  # generated (BuildConfig.h) or a moc file
            there = Path(target).parent.as_posix()
            if there != here:
                edges[(here, there)] += 1
    return edges


def screens_choosing(src):
    """Lines of src/gui that include an implementation or make a desktop default."""
    found = []
    for path in sorted((src / "gui").rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        name = path.relative_to(src).as_posix()
        text = path.read_text(encoding="utf-8", errors="replace")
        for target in INCLUDE.findall(text):
            if target in IMPLEMENTATIONS:
                found.append(f"{name} includes {target}, an implementation: take its interface")
        for number, line in enumerate(text.splitlines(), 1):
            match = DESKTOP_CHOICE.search(line)
            if match:
                found.append(f"{name}:{number} chooses {match.group(0)}: take it through the screen's Services")
    return found


def rank(folder):
    layer = folder.split("/")[0]
    return LAYERS.index(layer) if layer in LAYERS else None


def circles(nodes, edges):
    """Strongly connected components with more than one folder (Tarjan)."""
    out = defaultdict(list)
    for a, b in edges:
        out[a].append(b)
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in out[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return found


def main():
    src = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src")
    edges = folder_edges(src)
    nodes = {f for edge in edges for f in edge}
    problems = []
    for folder in sorted(nodes):
        if rank(folder) is None:
            problems.append(f"{folder}: not inside a layer folder ({', '.join(LAYERS)})")
    for (a, b), count in sorted(edges.items(), key=lambda e: (rank(e[0][0]) or 0, e[0])):
        back = rank(a) is not None and rank(b) is not None and rank(b) > rank(a)
        print(f"{a} -> {b} ({count}){'  BACK-ARROW' if back else ''}")
        if back:
            problems.append(f"back-arrow: {a} includes {b}, a higher layer")
    for component in circles(nodes, edges):
        problems.append("circle: " + " <-> ".join(component))
    problems += screens_choosing(src)
    for problem in problems:
        print(problem, file=sys.stderr)
    print(f"{len(nodes)} folders, {len(edges)} edges, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
