#include "core/WhisperRunner.h"

#include "core/StandardFolders.h"
#include "core/Threading.h"
#include "core/TranscriptProgress.h"
#include "core/TranscriptText.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>

namespace velnote
{

namespace
{

constexpr int startTimeoutMs = 30000;
// How long a stopped child may take to end on SIGTERM before it is killed.
constexpr int stopGracePeriodMs = 5000;

// The text of bytes that are valid UTF-8 in full, or nothing.
std::optional<QString> decodeStrictly(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? std::nullopt : std::optional<QString>(std::move(text));
}

// The bytes as text with one U+FFFD per maximal ill-formed subpart, as the
// Unicode Standard recommends. QString::fromUtf8 replaces every byte, so a
// cut-off character would show as several replacements.
QString decodeWithReplacement(QByteArrayView bytes)
{
    QString text;
    qsizetype runStart = 0;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const auto lead = uchar(bytes[at]);
        if (lead < 0x80) {
            ++at;
            continue;
        }
        // The length a sequence with this lead needs, and its second byte's range.
        qsizetype length = 0;
        uchar low = 0x80;
        uchar high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : low;
            high = lead == 0xED ? 0x9F : high;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : low;
            high = lead == 0xF4 ? 0x8F : high;
        }
        qsizetype taken = 1;
        while (taken < length && at + taken < bytes.size()) {
            const auto next = uchar(bytes[at + taken]);
            if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF))
                break;
            ++taken;
        }
        if (taken == length) {
            at += taken;
            continue;
        }
        text += decodeStrictly(bytes.sliced(runStart, at - runStart)).value_or(QString());
        text += QChar(QChar::ReplacementCharacter);
        at += taken;
        runStart = at;
    }
    text += decodeStrictly(bytes.sliced(runStart)).value_or(QString());
    return text;
}

void writeToStandardOutput(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// whisper-cli exits 0 after some failures (unreadable audio, unknown
// language); it then prints an "error:" line and no timed line.
bool reportsFailure(const QString &output)
{
    if (lastTimestampSeconds(output))
        return false;
    // Line by line, without a copy of any: the output may be one huge line.
    const QLatin1StringView error("error:");
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= output.size(); ++i) {
        if (i < output.size() && !isLineBreak(output.at(i).unicode()))
            continue;
        qsizetype first = lineStart;
        while (first < i && isWhiteSpace(output.at(first).unicode()))
            ++first;
        if (QStringView(output).sliced(first, i - first).startsWith(error))
            return true;
        lineStart = i + 1;
    }
    return false;
}

} // namespace

WhisperProcessHandle::WhisperProcessHandle(QProcess *process) : m_process(process) {}

void WhisperProcessHandle::terminate()
{
    QMutexLocker lock(&m_mutex);
    if (!m_process)
        return;
    // Queued to the process's own thread; Qt drops it if the process is gone by then.
    QProcess *process = m_process;
    QMetaObject::invokeMethod(
        process,
        [process] {
            if (process->state() != QProcess::Running)
                return;
            process->terminate();
            // A child that ignores SIGTERM would leave the screen stopping for ever.
            QTimer::singleShot(stopGracePeriodMs, process, [process] {
                if (process->state() == QProcess::Running)
                    process->kill();
            });
        },
        Qt::QueuedConnection);
}

void WhisperProcessHandle::release()
{
    QMutexLocker lock(&m_mutex);
    m_process = nullptr;
}

std::optional<QString> WhisperOutputBuffer::appendChunk(const QByteArray &chunk)
{
    m_bytes.append(chunk);
    if (chunk.isEmpty() || m_broken || !decodeStrictly(chunk))
        return std::nullopt;
    // The valid prefix ends on a character boundary, so the whole buffer is
    // valid exactly when what follows it is.
    std::optional<QString> rest = decodeStrictly(QByteArrayView(m_bytes).sliced(m_valid));
    if (!rest) {
        // The trouble lies before this chunk, which starts a new character:
        // nothing later can make the buffer valid again.
        m_broken = true;
        return std::nullopt;
    }
    m_valid = m_bytes.size();
    return rest;
}

void WhisperOutputBuffer::appendRemainder(const QByteArray &bytes)
{
    m_bytes.append(bytes);
}

QString WhisperOutputBuffer::finalText() const
{
    // The valid prefix reads as its deliveries did.
    const QByteArrayView bytes(m_bytes);
    QString text = decodeStrictly(bytes.first(m_valid)).value_or(QString());
    if (m_valid < bytes.size())
        text += decodeWithReplacement(bytes.sliced(m_valid));
    return text;
}

QStringList whisperArguments(const QString &modelPath, const QString &audioPath, const QString &language)
{
    return {QStringLiteral("-m"), modelPath, QStringLiteral("-f"), audioPath, QStringLiteral("-l"), language};
}

QString whisperCommandLine(const QString &program, const QStringList &arguments)
{
    const QChar quote(QLatin1Char('"'));
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted.append(quote + argument + quote);
    return quote + program + quote + QLatin1Char(' ') + quoted.join(QLatin1Char(' '));
}

Expected<QString> runWhisper(const WhisperRunRequest &request, const WhisperRunHooks &hooks)
{
    const QString program = StandardFolders::whisperCliPath();
    if (!QFileInfo(program).isFile())
        return Error::failure(QStringLiteral("Whisper"), 1,
                              QStringLiteral("whisper-cli not found in bundle at "
                                             "vel_note_extra_data/whisper.cpp/build/bin"));
    const QStringList arguments = whisperArguments(request.modelPath, request.audioPath, request.language);
    const auto console = hooks.console ? hooks.console : writeToStandardOutput;

    // The process lives on this thread; Stop reaches it through the handle.
    QProcess process;
    const auto handle = std::make_shared<WhisperProcessHandle>(&process);
    if (hooks.setActiveProcess)
        postToMainThread([setActiveProcess = hooks.setActiveProcess, handle] { setActiveProcess(handle); });

    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    // The recogniser ends with the app, however the app ends (a crash, a
    // kill), instead of running on for minutes with nobody to read it.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });

    if (request.printCommandLine)
        console("Running command:\n" + whisperCommandLine(program, arguments).toUtf8() + '\n');

    WhisperOutputBuffer buffer;
    QEventLoop loop;
    const QMetaObject::Connection reading = QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
        const QByteArray chunk = process.readAllStandardOutput();
        if (const std::optional<QString> text = buffer.appendChunk(chunk)) {
            if (hooks.output)
                hooks.output(*text);
            console(chunk + '\n');
        }
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);

    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(startTimeoutMs)) {
        handle->release();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(startTimeoutMs);
        }
        return Error::failure(QStringLiteral("QProcess"), int(process.error()), process.errorString());
    }
    if (process.state() != QProcess::NotRunning)
        loop.exec();

    handle->release();
    QObject::disconnect(reading);
    buffer.appendRemainder(process.readAllStandardOutput());
    const QString output = buffer.finalText();

    if (hooks.isStopping && hooks.isStopping())
        return Error::cancellation();
    // A child killed by a signal failed, whatever status the platform reports.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || reportsFailure(output))
        return Error::failure(QStringLiteral("Whisper"), 3, QStringLiteral("Whisper failed: ") + output);
    return output;
}

} // namespace velnote
