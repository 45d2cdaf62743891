// Export Audio of a 2-hour recording (16 kHz mono 16-bit WAV, 230 MB) from
// the history screen: the GUI thread's longest stall and the growth of the
// process's peak memory while the copy runs.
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

#include <cstdio>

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
    app.processEvents();

    auto *exportAudio = view.findChild<QPushButton *>(QStringLiteral("exportAudioButton"));
    auto *line = view.findChild<QLabel *>(QStringLiteral("exportLine"));
    const double memoryBefore = peakMemoryMiB();
    test::StallMeter stalls;
    stalls.start();
    QElapsedTimer timer;
    timer.start();
    exportAudio->click();
    while (!line->isVisible() || line->text().isEmpty())
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double copyMs = timer.nsecsElapsed() / 1e6;
    stalls.stop();

    std::printf("Export Audio of a 2-hour recording (%.0f MB): \"%s\"\n", QFileInfo(recording).size() / 1e6,
                qPrintable(line->text()));
    std::printf("  until the message:            %.0f ms\n", copyMs);
    std::printf("  longest GUI-thread stall:     %.1f ms\n", stalls.longestStallMs());
    std::printf("  peak memory growth:           %.1f MiB\n", peakMemoryMiB() - memoryBefore);
    QFile::remove(dialog.answer.value());
    return 0;
}
