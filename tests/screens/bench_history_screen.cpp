// History screen over a large history: building the screen with its list,
// search keystrokes, one click on another entry, and an entry saved by
// another screen while the history shows.
//   bench_history_screen [entries ...]   (1,000, 10,000 and 50,000 by default)
#include "core/JsonWriter.h"
#include "core/TranscriptionHistoryStore.h"
#include "screens/HistoryView.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace velnote;

namespace
{

// Writes a history index of count entries straight to the folder as JSON, so the store loads a
// large history without running any transcriptions.
void writeIndex(const QString &folder, int count)
{
    QJsonArray array;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        TranscriptionHistoryEntry entry;
        entry.id = QStringLiteral("id-%1").arg(i);
        // Each entry's text is one numbered line repeated eight times. Every entry therefore
        // contains "quarterly", and an entry's number is followed by "." in its text.
        entry.text = QStringLiteral("A transcript about the quarterly figures, line %1.\n").arg(i).repeated(8);
        entry.sourceLabel = QStringLiteral("/home/user/Recordings/meeting_%1.m4a").arg(i);
        entry.model = QStringLiteral("Large v3 Turbo");
        entry.language = QStringLiteral("auto");
        entry.txtPath = folder + QStringLiteral("/transcripts/t%1.txt").arg(i);
        // Each entry is dated 37 s earlier than the one before, so no two entries share a creation
        // time.
        entry.createdAt = isoFormatter::string(start.addSecs(-i * 37));
        array.append(entry.toJson());
    }
    QFile file(folder + QStringLiteral("/transcription-history.json"));
    file.open(QIODevice::WriteOnly);
    file.write(writeJson(array));
}

// Runs work and then handles pending events, so any updates the work queued are included in the
// time.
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
    for (int count : counts) {
        QTemporaryDir folder;
        writeIndex(folder.path(), count);
        TranscriptionHistoryStore store(folder.path());
        // Times a save from the moment the store announces it, before the
        // screen's handler runs: the index write is the store's, not the screen's.
        QElapsedTimer saveTimer;
        // This connection is made before the view exists, so Qt calls it before the view's own
        // handler; the timer starts when the store announces the change.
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
        // After sorting, typed[9] of the 18 timings is shown as the median and the last value as
        // the slowest.
        std::sort(typed.begin(), typed.end());
        auto *list = view->findChild<QListView *>(QStringLiteral("historyList"));
        // Selects the entry in the middle of the list, at row count / 2.
        const double click = elapsedMs([&] { list->setCurrentIndex(list->model()->index(count / 2, 0)); });
        store.add(QStringLiteral("A transcript saved meanwhile."), std::nullopt, QStringLiteral("/m/new.m4a"),
                  QStringLiteral("Base"), QStringLiteral("en"), false, std::nullopt, false);
        QApplication::processEvents();
        // The time from the store's announcement to the end of event handling: the screen's
        // reaction to the new entry, without the index write that came before it.
        const double saveHandling = saveTimer.nsecsElapsed() / 1e6;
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
    }
    return 0;
}
