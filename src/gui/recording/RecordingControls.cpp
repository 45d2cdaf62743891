/*
 * Helpers shared by the recording screens: the look of the Record/Stop button, a bounded modal
 * wait that keeps the window answering while a stopped take finishes, a fixed button width across
 * titles, and the status-line texts for recovered recordings. RecoveryStatus remembers the texts
 * it last handed out. It clears the status line only while the line still shows one of them, so a
 * message someone else put there stays.
 */
#include "gui/recording/RecordingControls.h"

#include "desktop/SymbolIcons.h"
#include "desktop/TextStyles.h"

#include <QProgressDialog>
#include <QPushButton>

#include <algorithm>

namespace velnote
{

void showRecordButton(QPushButton *button, bool isRecording, const QString &recordTitle)
{
    button->setText(isRecording ? QStringLiteral("Stop Recording") : recordTitle);
    setSymbolIcon(button, isRecording ? QStringLiteral("stop.circle.fill") : QStringLiteral("record.circle.fill"));
    TextStyles::setProminent(button, isRecording ? TextStyles::red() : TextStyles::accent());
}

bool waitForFinishingWithNotice(QWidget *window, const QString &text, int boundMs,
                                const std::function<void(QEventLoop &)> &quitOnFinished)
{
    // An empty cancel text and a 0–0 range give a busy indicator with no Cancel button. A minimum
    // duration of 0 shows it at once rather than after the usual delay.
    QProgressDialog notice(text, QString(), 0, 0, window);
    notice.setObjectName(QStringLiteral("finishingRecordingNotice"));
    notice.setWindowTitle(QStringLiteral("Velnote"));
    notice.setWindowModality(Qt::WindowModal);
    notice.setMinimumDuration(0);
    notice.show();
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    quitOnFinished(loop);
    bound.start(boundMs);
    loop.exec();
    // The single-shot timer is still active only if the loop quit before it fired. So true means
    // the source finished within boundMs. After a timeout the timer has stopped, and this gives
    // false.
    return bound.isActive();
}

void reserveWidthForTitles(QPushButton *button, const QStringList &titles)
{
    const QString shown = button->text();
    int widest = 0;
    for (const QString &title : titles) {
        button->setText(title);
        widest = std::max(widest, button->sizeHint().width());
    }
    button->setText(shown);
    button->setMinimumWidth(widest);
}

std::optional<QString> RecoveryStatus::underWay(int count, const QString &line)
{
    // saidSo is read before m_underWay is overwritten, and it asks whether the line still shows
    // this object's own text. For example, count 0 after "Recovering 2 interrupted recordings…"
    // gives an empty string that clears the line. If the line shows anything else, this gives
    // nullopt and leaves it alone.
    const bool saidSo = !m_underWay.isEmpty() && line == m_underWay;
    m_underWay = count <= 0   ? QString()
                 : count == 1 ? QStringLiteral("Recovering an interrupted recording…")
                              : QStringLiteral("Recovering %1 interrupted recordings…").arg(count);
    if (count > 0)
        return m_underWay;
    // Nothing came of it (nothing was recorded before the end).
    return saidSo ? std::optional<QString>(QString()) : std::nullopt;
}

QString RecoveryStatus::recovered(const QString &message)
{
    m_underWay.clear();
    m_recovered = message;
    return message;
}

std::optional<QString> RecoveryStatus::recordingStarted(const QString &line)
{
    // Same rule for the recovered message: it is cleared only if the line still shows it, and it
    // is forgotten in either case.
    const bool saidSo = !m_recovered.isEmpty() && line == m_recovered;
    m_recovered.clear();
    return saidSo ? std::optional<QString>(QString()) : std::nullopt;
}

} // namespace velnote
