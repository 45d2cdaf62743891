// History screen over a large history: building the screen with its list,
// search keystrokes, one click on another entry, and an entry saved by
// another screen while the history shows; and the memory the history takes
// per entry, next to the size of its index.
//   bench_history_screen [--pairs K] [entries ...]
// (7 pairs; 1,000, 10,000 and 50,000 entries by default.)
// Every count is run against the same screen over an empty history, in
// processes of their own taken in turn: what the process with N entries
// grows by beyond the empty one's, divided by N, is what an entry costs;
// what the empty one grows by is the one-off base (the first widgets, fonts
// and window buffer), which no entry adds to.
#include "app/DesktopServices.h"
#include "core/JsonWriter.h"
#include "core/TranscriptionHistoryStore.h"
#include "gui/screens/HistoryView.h"
#include "support/ProcessUsage.h"
#include "support/Spread.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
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
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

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

qint64 writeIndex(const QString &path, int count)
{
    QJsonArray array;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const QString folder = QFileInfo(path).absolutePath();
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
    QFile file(path);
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

// What one run measured, by name.
using Figures = std::map<std::string, double>;

// One run in this process: the store in `folder` loaded, the screen built,
// shown and used. Prints "name value" lines for the process that started it.
int runOnce(const QString &folder)
{
    Figures figures;
    const auto measureMemory = [&](const std::string &stage) {
        settle();
        figures[stage + ".heap"] = heapMegabytes();
        figures[stage + ".resident"] = test::residentMegabytes();
    };
    malloc_trim(0);
    measureMemory("start");
    TranscriptionHistoryStore store(folder);
    const int count = int(store.entries().size());
    measureMemory("store");
    // Times a save from the moment the store announces it, before the
    // screen's handler runs: the index write is the store's, not the screen's.
    QElapsedTimer saveTimer;
    QObject::connect(&store, &TranscriptionHistoryStore::entriesChanged, [&] { saveTimer.start(); });
    HistoryView::Services services = DesktopServices().historyScreen();
    services.store = &store;
    std::unique_ptr<HistoryView> view;
    figures["build"] = elapsedMs([&] {
        view = std::make_unique<HistoryView>(services);
        view->resize(1000, 700);
        view->show();
        view->handleAppear();
    });
    measureMemory("view");
    auto *search = view->findChild<QLineEdit *>(QStringLiteral("searchField"));
    figures["keystroke"] = elapsedMs([&] { search->setText(QStringLiteral("q")); });
    figures["narrow"] = elapsedMs([&] { search->setText(QStringLiteral("line 17.")); });
    figures["widen"] = elapsedMs([&] { search->clear(); });
    // Hits spread over the whole list: every tenth entry.
    figures["scatter"] = elapsedMs([&] { search->setText(QStringLiteral("7.")); });
    figures["unscatter"] = elapsedMs([&] { search->clear(); });
    // Typing a word key by key, then taking it back.
    std::vector<double> typed;
    const QString word = QStringLiteral("quarterly");
    for (qsizetype n = 1; n <= word.size(); ++n)
        typed.push_back(elapsedMs([&] { search->setText(word.left(n)); }));
    for (qsizetype n = word.size() - 1; n >= 0; --n)
        typed.push_back(elapsedMs([&] { search->setText(word.left(n)); }));
    figures["typed"] = test::spreadOf(typed).median;
    figures["typedSlowest"] = test::spreadOf(typed).high;
    auto *list = view->findChild<QListView *>(QStringLiteral("historyList"));
    figures["click"] = elapsedMs([&] { list->setCurrentIndex(list->model()->index(count / 2, 0)); });
    store.add(QStringLiteral("A transcript saved meanwhile."), std::nullopt, QStringLiteral("/m/new.m4a"),
              QStringLiteral("Base"), QStringLiteral("en"), false, std::nullopt, false);
    QApplication::processEvents();
    figures["save"] = saveTimer.nsecsElapsed() / 1e6;
    measureMemory("used");
    for (const auto &[name, value] : figures)
        std::printf("%s %.6f\n", name.c_str(), value);
    return 0;
}

// Runs this program on a fresh copy of `index` and reads what it printed.
Figures runChild(const QString &index, const QString &runFolder)
{
    QDir(runFolder).removeRecursively();
    QDir().mkpath(runFolder);
    QFile::copy(index, runFolder + QStringLiteral("/transcription-history.json"));
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run"), runFolder});
    child.waitForFinished(-1);
    Figures figures;
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "a run failed:\n%s\n", child.readAllStandardError().constData());
        std::exit(1);
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            figures[parts[0].toStdString()] = parts[1].toDouble();
    }
    QDir(runFolder).removeRecursively();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    test::isolateEnvironment();
    if (argc == 3 && qstrcmp(argv[1], "--run") == 0) {
        QApplication app(argc, argv);
        return runOnce(QString::fromLocal8Bit(argv[2]));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    int pairs = 7;
    QList<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--pairs") == 0 && i + 1 < argc)
            pairs = std::max(1, atoi(argv[++i]));
        else
            counts.append(atoi(argv[i]));
    }
    if (counts.isEmpty())
        counts = {1000, 10000, 50000};

    QTemporaryDir folder;
    const QString emptyIndex = folder.filePath(QStringLiteral("index-0.json"));
    writeIndex(emptyIndex, 0);
    for (const int count : counts) {
        const QString index = folder.filePath(QStringLiteral("index-%1.json").arg(count));
        const double indexKB = writeIndex(index, count) / 1024.0 / count;
        // Growth of a run from before its store was made to a stage.
        const auto growth = [](const Figures &run, const std::string &stage, const char *kind) {
            return run.at(stage + "." + kind) - run.at(std::string("start.") + kind);
        };
        std::map<std::string, std::vector<double>> series;
        for (int pair = 0; pair < pairs; ++pair) {
            // Taken in turn: a machine whose speed or memory drifts weighs on both.
            Figures empty, full;
            const QString runFolder = folder.filePath(QStringLiteral("run"));
            if (pair % 2 == 0) {
                empty = runChild(emptyIndex, runFolder);
                full = runChild(index, runFolder);
            } else {
                full = runChild(index, runFolder);
                empty = runChild(emptyIndex, runFolder);
            }
            for (const char *kind : {"heap", "resident"}) {
                const auto perEntry = [&](const std::string &stage) {
                    return (growth(full, stage, kind) - growth(empty, stage, kind)) * 1024 / count;
                };
                series[std::string("base ") + kind].push_back(growth(empty, "used", kind));
                series[std::string("process ") + kind].push_back(empty.at(std::string("used.") + kind));
                series[std::string("store ") + kind].push_back(perEntry("store"));
                series[std::string("built ") + kind].push_back(perEntry("view") - perEntry("store"));
                series[std::string("used ") + kind].push_back(perEntry("used") - perEntry("store"));
                series[std::string("all ") + kind].push_back(perEntry("used"));
                series[std::string("beyond ") + kind].push_back(perEntry("used") - indexKB);
            }
            for (const char *name : {"build", "keystroke", "narrow", "widen", "scatter", "unscatter", "typed",
                                     "typedSlowest", "click", "save"})
                series[name].push_back(full.at(name));
        }
        const auto print = [&](const char *label, const std::string &name, const char *format) {
            test::printSpread(label, series.at(name), format);
        };
        std::printf("history screen with %d entries, %d pairs of runs against an empty history:\n", count, pairs);
        print("build, show and load (ms)", "build", "%.1f");
        print("search keystroke, all match (ms)", "keystroke", "%.1f");
        print("search narrowing to one (ms)", "narrow", "%.1f");
        print("search widening back to all (ms)", "widen", "%.1f");
        print("narrowing to every tenth (ms)", "scatter", "%.1f");
        print("widening back from every tenth (ms)", "unscatter", "%.1f");
        print("typing a word, median keystroke (ms)", "typed", "%.1f");
        print("typing a word, slowest keystroke (ms)", "typedSlowest", "%.1f");
        print("select another entry (ms)", "click", "%.1f");
        print("a saved entry joins the list (ms)", "save", "%.1f");
        std::printf("  index file: %.2f KB per entry\n", indexKB);
        std::printf("  one-off base, the empty history's store and screen after use:\n");
        print("  heap (MB)", "base heap", "%.2f");
        print("  resident (MB)", "base resident", "%.2f");
        print("  whole process, resident (MB)", "process resident", "%.2f");
        std::printf("  per entry, beyond the empty history (KB):\n");
        for (const char *kind : {"heap", "resident"}) {
            std::printf("   %s\n", kind);
            print("    store loaded", std::string("store ") + kind, "%.2f");
            print("    screen built, beyond store", std::string("built ") + kind, "%.2f");
            print("    screen after use, beyond store", std::string("used ") + kind, "%.2f");
            print("    store and screen in all", std::string("all ") + kind, "%.2f");
            print("    beyond the index file", std::string("beyond ") + kind, "%.2f");
        }
        std::fflush(stdout);
    }
    return 0;
}
