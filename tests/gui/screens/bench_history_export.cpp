// Export Audio of a 2-hour recording (16 kHz mono 16-bit WAV, 230 MB) from
// the history screen: the GUI thread's longest stall and the growth of the
// process's peak memory while the copy runs. The history is read first, as
// the app does once its window has painted; the copy has a deadline, and a
// copy that never says it ended is a failure (exit status 1).
//   bench_history_export [deadline seconds]   (default 300)
#include "app/DesktopServices.h"
#include "core/JsonWriter.h"
#include "core/TranscriptionHistoryStore.h"
#include "gui/screens/HistoryView.h"
#include "support/FakeSaveDialog.h"
#include "support/StallMeter.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace velnote;

namespace
{

// Peak resident memory so far, in MiB.
double peakMemoryMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    QApplication app(argc, argv);
    const int deadlineSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const QString folder = test::isolatedRoot() + QStringLiteral("/history");
    TranscriptionHistoryStore store(folder);

    const QString recording = test::isolatedRoot() + QStringLiteral("/meeting.wav");
    {
        QFile file(recording);
        file.open(QIODevice::WriteOnly);
        const QByteArray piece(1 << 20, '\x11');
        const qint64 bytes = 2LL * 3600 * 16000 * 2;
        for (qint64 written = 0; written < bytes; written += piece.size())
            file.write(piece);
    }
    TranscriptionHistoryEntry entry;
    entry.id = QStringLiteral("meeting");
    entry.text = QStringLiteral("A two-hour meeting.");
    entry.sourceLabel = recording;
    entry.model = QStringLiteral("Tiny");
    entry.txtPath = folder + QStringLiteral("/transcripts/none.txt");
    entry.recordingPath = recording;
    entry.createdAt = isoFormatter::string(QDateTime::currentDateTimeUtc());
    {
        QFile index(store.historyURL());
        index.open(QIODevice::WriteOnly);
        index.write(writeJson(QJsonArray{entry.toJson()}));
    }

    FakeDialog dialog;
    dialog.answer = test::isolatedRoot() + QStringLiteral("/copy.wav");
    HistoryView::Services services = DesktopServices().historyScreen();
    services.store = &store;
    services.saveDialog = borrowed(dialog);
    HistoryView view(services);
    view.resize(1000, 700);
    view.show();
    view.handleAppear();
    store.load();
    if (!store.finishPendingWork(60000) || store.entries().size() != 1) {
        std::fprintf(stderr, "the history did not load its one entry within 60 s (%d entries, \"%s\")\n",
                     int(store.entries().size()), qPrintable(store.errorMessage().value_or(QString())));
        return 1;
    }
    app.processEvents();

    auto *exportAudio = view.findChild<QPushButton *>(QStringLiteral("exportAudioButton"));
    auto *line = view.findChild<QLabel *>(QStringLiteral("exportLine"));
    if (!exportAudio || !line || !exportAudio->isVisible() || !exportAudio->isEnabled()) {
        std::fprintf(stderr, "the entry shows no Export Audio button to press\n");
        return 1;
    }
    const double memoryBefore = peakMemoryMiB();
    test::StallMeter stalls;
    stalls.start();
    QElapsedTimer timer;
    timer.start();
    exportAudio->click();
    // Waits for events (a timer wakes it at the deadline) instead of turning
    // the loop over and over.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(deadlineSeconds * 1000);
    while ((!line->isVisible() || line->text().isEmpty()) && deadline.isActive())
        app.processEvents(QEventLoop::WaitForMoreEvents);
    const double copyMs = timer.nsecsElapsed() / 1e6;
    stalls.stop();
    if (!line->isVisible() || line->text().isEmpty()) {
        std::fprintf(stderr,
                     "Export Audio said nothing within %d s: the copy did not end (%.1f MB of %.1f MB written)\n",
                     deadlineSeconds, QFileInfo(dialog.answer.value()).size() / 1e6, QFileInfo(recording).size() / 1e6);
        QFile::remove(dialog.answer.value());
        return 1;
    }

    std::printf("Export Audio of a 2-hour recording (%.0f MB): \"%s\"\n", QFileInfo(recording).size() / 1e6,
                qPrintable(line->text()));
    std::printf("  until the message:            %.0f ms\n", copyMs);
    std::printf("  longest GUI-thread stall:     %.1f ms\n", stalls.longestStallMs());
    std::printf("  peak memory growth:           %.1f MiB\n", peakMemoryMiB() - memoryBefore);
    QFile::remove(dialog.answer.value());
    return 0;
}
