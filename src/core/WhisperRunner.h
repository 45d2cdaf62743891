#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace velnote
{

// A thread-safe handle on a run's child process, published as the screen's
// `activeProcess`. Stop on the GUI thread calls terminate(); the request is
// carried to the thread that owns the process, which sends SIGTERM.
class WhisperProcessHandle
{
public:
    explicit WhisperProcessHandle(QProcess *process);
    // Asks the child to end: SIGTERM, then SIGKILL when it is still running
    // after a grace period of 5 s. A request made while the child is still
    // starting takes effect once it runs; once the run is over it does
    // nothing.
    void terminate();
    // The runner calls this before the process object goes away.
    void release();

private:
    QMutex m_mutex;
    QProcess *m_process;
};

// The bytes of one run's output and the rule for live deliveries: a chunk is
// handed on only when it and the whole output so far are valid UTF-8.
class WhisperOutputBuffer
{
public:
    // Appends a chunk; gives the text it adds to the output when that may be
    // delivered (with any bytes held back before it).
    std::optional<QString> appendChunk(const QByteArray &chunk);
    // Appends bytes read after the exit; never delivered.
    void appendRemainder(const QByteArray &bytes);
    // The whole output, every invalid sequence as U+FFFD.
    QString finalText() const;

private:
    // The output is kept as bytes, half the size of its text for the ASCII
    // whisper-cli prints, and decoded once at the end.
    QByteArray m_bytes;
    qsizetype m_valid = 0; // the valid prefix, delivered
    bool m_broken = false; // an invalid sequence that no later byte can mend
};

// One run's inputs. The meeting screen's runner prints no command line.
struct WhisperRunRequest {
    QString audioPath;
    QString modelPath;
    QString language; // already normalised ("auto", "en", ...)
    bool printCommandLine = true;
};

// How a run talks to its screen. Every member may be empty.
struct WhisperRunHooks {
    // The text each readable chunk adds to the output; called on the
    // runner's thread, so it should only post to the GUI thread.
    std::function<void(const QString &)> output;
    // Posted to the GUI thread with the child's handle before it starts.
    std::function<void(std::shared_ptr<WhisperProcessHandle>)> setActiveProcess;
    // The screen's stop flag, read once after the child has exited.
    std::function<bool()> isStopping;
    // Where console lines go; the application's standard output by default.
    std::function<void(const QByteArray &)> console;
};

// "-m" model "-f" audio "-l" language, in this order.
QStringList whisperArguments(const QString &modelPath, const QString &audioPath, const QString &language);

// The program and each argument in double quotes, separated by blanks.
QString whisperCommandLine(const QString &program, const QStringList &arguments);

// Runs whisper-cli (StandardFolders::whisperCliPath()) on one file and gives
// its whole console output, or fails: "Whisper" 1 when the program is
// missing, "Whisper" 3 with the output when it fails, the cancellation when
// the stop flag was set, the platform's error when it cannot start. Blocks
// until the child has exited: call it on a background thread.
Expected<QString> runWhisper(const WhisperRunRequest &request, const WhisperRunHooks &hooks);

} // namespace velnote
