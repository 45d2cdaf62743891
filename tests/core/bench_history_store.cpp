// History store with 10,000 entries: the time of a load (the index read,
// decoded and sorted) and of one add (which rewrites the whole index), each
// until its outcome is in the store's entries. The store does this work on
// its own thread, so these are not times the window waits: how long the
// window is held meanwhile is timed by bench_history_screen. Printed: the
// median and range of the rounds, and the load average around them.
#include "core/JsonWriter.h"
#include "core/TranscriptionHistoryStore.h"
#include "support/ProcessUsage.h"
#include "support/Spread.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velnote;

namespace
{

constexpr int entryCount = 10000;
constexpr int rounds = 7;

void writeIndex(const QString &folder)
{
    QJsonArray array;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < entryCount; ++i) {
        TranscriptionHistoryEntry entry;
        entry.id = TranscriptionHistoryStore::makeEntryId();
        const QString base = folder + QStringLiteral("/transcripts/") + TranscriptionHistoryStore::makeOutputBaseName();
        entry.text =
            QStringLiteral("A transcript of a meeting about the quarterly figures, line %1.\n").arg(i).repeated(8);
        entry.sourceLabel = QStringLiteral("/home/user/Recordings/meeting_2026-01-01_10-00_%1.m4a").arg(i);
        entry.model = QStringLiteral("Large v3 Turbo");
        entry.language = QStringLiteral("auto");
        entry.txtPath = base + QStringLiteral(".txt");
        entry.srtPath = base + QStringLiteral(".srt");
        if (i % 3 == 0)
            entry.recordingPath = folder + QStringLiteral("/recordings/x.m4a");
        entry.createdAt = isoFormatter::string(start.addSecs(-i * 37));
        array.append(entry.toJson());
    }
    QFile file(folder + QStringLiteral("/transcription-history.json"));
    file.open(QIODevice::WriteOnly);
    file.write(writeJson(array));
}

} // namespace

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    writeIndex(folder.path());
    const qint64 indexBytes = QFile(folder.filePath(QStringLiteral("transcription-history.json"))).size();

    const double loadBefore = test::loadAverage();
    std::vector<double> loads;
    std::vector<double> coldAdds;
    std::vector<double> adds;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        TranscriptionHistoryStore store(folder.path());
        store.finishPendingWork(600000);
        loads.push_back(timer.nsecsElapsed() / 1e6);
        if (store.entries().size() < entryCount || store.errorMessage()) {
            std::fprintf(stderr, "the index did not load\n");
            return 1;
        }
        const auto addOne = [&store] {
            QElapsedTimer addTimer;
            addTimer.start();
            store.add(QStringLiteral("One more transcript."), QStringLiteral("1\n00:00:00,000 --> 00:00:02,000\nOne\n"),
                      QStringLiteral("/home/user/clip.wav"), QStringLiteral("Base"), QStringLiteral("en"), false,
                      std::nullopt, true);
            store.finishPendingWork(600000);
            return addTimer.nsecsElapsed() / 1e6;
        };
        // Right after the load.
        coldAdds.push_back(addOne());
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 1500) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(10);
        }
        adds.push_back(addOne());
    }
    const double loadAfter = test::loadAverage();
    std::printf("history with %d entries (index %.1f MB), %d rounds, on the store's thread:\n", entryCount,
                indexBytes / 1e6, rounds);
    test::printSpread("load: index read, decoded, sorted (ms)", loads, "%.1f");
    test::printSpread("add once the store has been idle (ms)", adds, "%.1f");
    test::printSpread("add right after the load (ms)", coldAdds, "%.1f");
    std::printf("load average (1 min): %.1f before, %.1f after\n", loadBefore, loadAfter);
    return 0;
}
