#pragma once

#include <QEventLoop>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>

class QPushButton;
class QWidget;

namespace velnote
{

// The Record/Stop button of both recording screens: prominent in the
// accent colour with `recordTitle`, or red "Stop Recording" while recording.
void showRecordButton(QPushButton *button, bool isRecording, const QString &recordTitle);

// Keeps a button as wide as the widest of the titles it takes, so the
// controls beside it stay where they are when its title changes.
void reserveWidthForTitles(QPushButton *button, const QStringList &titles);

// While the app closes and a stopped recording is being finished: the
// window stays up and answering, a notice over it saying `text`, until
// `source` emits `finished` or `boundMs` have passed. Whether it finished.
bool waitForFinishingWithNotice(QWidget *window, const QString &text, int boundMs,
                                const std::function<void(QEventLoop &)> &quitOnFinished);
template <typename Source, typename Signal>
bool waitForFinishingWithNotice(QWidget *window, const QString &text, int boundMs, const Source *source,
                                Signal finished)
{
    return waitForFinishingWithNotice(window, text, boundMs, [source, finished](QEventLoop &loop) {
        QObject::connect(source, finished, &loop, &QEventLoop::quit);
    });
}

// What a status line said before a playback put its own text there: it
// comes back when the playback ends, so no "Playing …" outlives it.
class StatusBeforePlayback
{
public:
    explicit StatusBeforePlayback(QStringList playbackTexts) : m_playbackTexts(std::move(playbackTexts)) {}

    // As a playback opens, with the line it is about to replace.
    void keep(const QString &line)
    {
        if (!m_playbackTexts.contains(line))
            m_kept = line;
    }
    // Once the playback has ended: what the line shows in place of `line`.
    QString afterPlayback(const QString &line) const { return m_playbackTexts.contains(line) ? m_kept : line; }

private:
    QStringList m_playbackTexts;
    QString m_kept;
};

// What a recording screen's status line says of the recordings an earlier
// run left unfinished: that they are being recovered, then what came of
// it, until the next recording starts. Each call gives the line's new text,
// or none to leave the line as it is.
class RecoveryStatus
{
public:
    // `count` recordings are being recovered; 0: that is over. `line` is what
    // the status line says now.
    std::optional<QString> underWay(int count, const QString &line);
    // What came of it, for the line.
    QString recovered(const QString &message);
    std::optional<QString> recordingStarted(const QString &line);

private:
    QString m_underWay;
    QString m_recovered;
};

} // namespace velnote
