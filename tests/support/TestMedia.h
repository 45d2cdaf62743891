#pragma once

#include <QString>
#include <QStringList>

namespace velnote::test
{

// Media made at test time with the command-line tools (espeak-ng, ffmpeg).

// Runs a tool and waits for it (two minutes unless told). True when it
// exited 0; its merged output goes to `output` when given.
bool runTool(const QString &program, const QStringList &arguments, QString *output = nullptr, int timeoutSeconds = 120);

// `ffmpeg -y -v error -nostdin` followed by the arguments.
bool ffmpeg(const QStringList &arguments, int timeoutSeconds = 120);

// Speech spoken by espeak-ng into a WAV file at `path` (22.05 kHz mono).
bool makeSpeech(const QString &path, const QString &text);

// The length in seconds of a PCM WAV file, from its header and size; -1 when
// the header is not the plain 44-byte form.
double wavSeconds(const QString &path);

} // namespace velnote::test
