// History screen over a large history: building the screen with its list,
// search keystrokes, one click on another entry, and an entry saved by
// another screen while the history shows; and the memory the history takes
// per entry, next to the size of its index.
//   bench_history_screen [entries ...]   (1,000, 10,000 and 50,000 by default)
// Each count runs in a process of its own, so the memory of one count is not
// what the one before it left behind.
#include "core/JsonWriter.h"
#include "core/TranscriptionHistoryStore.h"
#include "gui/screens/HistoryView.h"
#include "support/ProcessUsage.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include <malloc.h>

using namespace velnote;

namespace
{

// Bytes the program holds on its heap now: unlike the resident size, not
// moved by what freed memory the allocator keeps.
double heapMegabytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024 * 1024);
}

// Lets the store's background work finish: events are handled until the
// heap has stayed the same for a while.
void settle()
{
    double last = -1;
    for (int still = 0; still < 30;) {
        QApplication::processEvents();
        QThread::msleep(10);
        const double now = heapMegabytes();
        still = now == last ? still + 1 : 0;
        last = now;
    }
}

qint64 writeIndex(const QString &folder, int count)
{
    QJsonArray array;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        TranscriptionHistoryEntry entry;
        entry.id = QStringLiteral("id-%1").arg(i);
        entry.text = QStringLiteral("A transcript about the quarterly figures, line %1.\n").arg(i).repeated(8);
        entry.sourceLabel = QStringLiteral("/home/user/Recordings/meeting_%1.m4a").arg(i);
        entry.model = QStringLiteral("Large v3 Turbo");
        entry.language = QStringLiteral("auto");
        entry.txtPath = folder + QStringLiteral("/transcripts/t%1.txt").arg(i);
        entry.createdAt = isoFormatter::string(start.addSecs(-i * 37));
        array.append(entry.toJson());
    }
    QFile file(folder + QStringLiteral("/transcription-history.json"));
    file.open(QIODevice::WriteOnly);
    return file.write(writeJson(array));
}

double elapsedMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    QApplication::processEvents();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    QApplication app(argc, argv);
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.append(atoi(argv[i]));
    if (counts.isEmpty())
        counts = {1000, 10000, 50000};
    if (counts.size() > 1) {
        for (int count : counts)
            QProcess::execute(QCoreApplication::applicationFilePath(), {QString::number(count)});
        return 0;
    }
    for (int count : counts) {
        QTemporaryDir folder;
        const qint64 indexBytes = writeIndex(folder.path(), count);
        // What writing the index took is handed back, so the resident size
        // grows from here by what the history takes.
        malloc_trim(0);
        const double heapBefore = heapMegabytes();
        const double residentBefore = test::residentMegabytes();
        TranscriptionHistoryStore store(folder.path());
        settle();
        const double heapStore = heapMegabytes();
        const double residentStore = test::residentMegabytes();
        // Times a save from the moment the store announces it, before the
        // screen's handler runs: the index write is the store's, not the screen's.
        QElapsedTimer saveTimer;
        QObject::connect(&store, &TranscriptionHistoryStore::entriesChanged, [&] { saveTimer.start(); });
        HistoryView::Services services;
        services.store = &store;
        std::unique_ptr<HistoryView> view;
        const double build = elapsedMs([&] {
            view = std::make_unique<HistoryView>(services);
            view->resize(1000, 700);
            view->show();
            view->handleAppear();
        });
        settle();
        const double heapView = heapMegabytes();
        const double residentView = test::residentMegabytes();
        auto *search = view->findChild<QLineEdit *>(QStringLiteral("searchField"));
        const double keystroke = elapsedMs([&] { search->setText(QStringLiteral("q")); });
        const double narrow = elapsedMs([&] { search->setText(QStringLiteral("line 17.")); });
        const double widen = elapsedMs([&] { search->clear(); });
        // Hits spread over the whole list: every tenth entry.
        const double scatter = elapsedMs([&] { search->setText(QStringLiteral("7.")); });
        const double unscatter = elapsedMs([&] { search->clear(); });
        // Typing a word key by key, then taking it back.
        QList<double> typed;
        const QString word = QStringLiteral("quarterly");
        for (qsizetype n = 1; n <= word.size(); ++n)
            typed.append(elapsedMs([&] { search->setText(word.left(n)); }));
        for (qsizetype n = word.size() - 1; n >= 0; --n)
            typed.append(elapsedMs([&] { search->setText(word.left(n)); }));
        std::sort(typed.begin(), typed.end());
        auto *list = view->findChild<QListView *>(QStringLiteral("historyList"));
        const double click = elapsedMs([&] { list->setCurrentIndex(list->model()->index(count / 2, 0)); });
        store.add(QStringLiteral("A transcript saved meanwhile."), std::nullopt, QStringLiteral("/m/new.m4a"),
                  QStringLiteral("Base"), QStringLiteral("en"), false, std::nullopt, false);
        QApplication::processEvents();
        const double saveHandling = saveTimer.nsecsElapsed() / 1e6;
        settle();
        const double heapUsed = heapMegabytes();
        const double residentUsed = test::residentMegabytes();
        const auto perEntry = [count](double megabytes) { return megabytes * 1024 / count; };
        std::printf("history screen with %d entries:\n", count);
        std::printf("  build, show and load:         %.1f ms\n", build);
        std::printf("  search keystroke (all match): %.1f ms\n", keystroke);
        std::printf("  search narrowing to one:      %.1f ms\n", narrow);
        std::printf("  search widening back to all:  %.1f ms\n", widen);
        std::printf("  narrowing to every tenth:     %.1f ms, widening back %.1f ms\n", scatter, unscatter);
        std::printf("  typing and erasing a word:    median %.1f ms, slowest %.1f ms per keystroke\n",
                    typed[typed.size() / 2], typed.last());
        std::printf("  select another entry:         %.1f ms\n", click);
        std::printf("  a saved entry joins the list: %.1f ms\n", saveHandling);
        std::printf("  index file:                   %.2f KB per entry\n", indexBytes / 1024.0 / count);
        std::printf("  memory per entry (KB):          heap   resident\n");
        std::printf("    store loaded:               %6.2f   %6.2f\n", perEntry(heapStore - heapBefore),
                    perEntry(residentStore - residentBefore));
        std::printf("    screen built, beyond store: %6.2f   %6.2f\n", perEntry(heapView - heapStore),
                    perEntry(residentView - residentStore));
        std::printf("    screen after use, beyond:   %6.2f   %6.2f\n", perEntry(heapUsed - heapStore),
                    perEntry(residentUsed - residentStore));
        std::printf("    store and screen in all:    %6.2f   %6.2f\n", perEntry(heapUsed - heapBefore),
                    perEntry(residentUsed - residentBefore));
        const double indexKB = indexBytes / 1024.0 / count;
        std::printf("    beyond the index file:      %6.2f   %6.2f\n", perEntry(heapUsed - heapBefore) - indexKB,
                    perEntry(residentUsed - residentBefore) - indexKB);
    }
    return 0;
}
