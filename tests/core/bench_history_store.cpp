// History store with 10,000 entries: the time of a load (the index read,
// decoded and sorted) and of one add (which rewrites the whole index), each
// until its outcome is in the store's entries. The store does this work on
// its own thread; how long the window waits meanwhile is timed by
// bench_history_screen.
#include "core/JsonWriter.h"
#include "core/TranscriptionHistoryStore.h"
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    writeIndex(folder.path());
    const qint64 indexBytes = QFile(folder.filePath(QStringLiteral("transcription-history.json"))).size();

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
    std::printf("history with %d entries (index %.1f MB), median of %d rounds:\n", entryCount, indexBytes / 1e6,
                rounds);
    std::printf("  load (store made, index read, decoded, sorted): %.1f ms (target 200 ms)\n", median(loads));
    std::printf("  add once the store has been idle:             %.1f ms (target 100 ms)\n", median(adds));
    std::printf("  add right after the load:                     %.1f ms\n", median(coldAdds));
    return 0;
}
