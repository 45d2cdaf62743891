// A large history, against an empty one:
//   - the app itself (its start-up, the real store in a real data folder):
//     from the launch (the moment this program starts it) to its window's
//     first paint; the longest the window does not answer (its event loop
//     held) from then until the history is read and listed; and the longest
//     it does not answer from the moment a transcription is handed to the
//     history until the history lists it (with --take-mib M: a bare
//     recording of M MiB, as a microphone take hands it over), on the screen
//     the app opens on and again with the history screen shown; each also as
//     the median of its ratios to the empty history's, pair by pair;
//   - the app from its first paint with the history screen chosen at once,
//     as a user who goes straight to it: the time until the history is
//     listed (its rows painted, or the empty history's text), and the
//     longest the window is held meanwhile, alone with --listing-only;
//   - the history screen over the read store: building it, search
//     keystrokes, one click on another entry; and the memory the history
//     takes per entry, next to the size of its index.
//   bench_history_screen [--pairs K] [--saves S] [--busy B] [--take-mib M] [--app-only] [--listing-only]
//                        [entries ...]
// (7 pairs, 10 saves; 1,000, 10,000 and 50,000 entries by default.)
// With the history screen shown the app saves S times in each run: each
// save's hold is printed as median, 95th percentile and max over all runs,
// with what the thread did in the longest gap of each (its time on a
// processor, and its time ready but kept off one by other programs, from
// /proc's schedstat), so a hold the app makes is told from a preemption;
// and after each save the window is watched as long again with nothing
// under way, for what the load alone holds it for over the same time.
// --busy B runs B busy loops of its own meanwhile, to measure under load.
// Every count is run against an empty history, in processes of their own
// taken in turn: what the process with N entries grows by beyond the empty
// one's, divided by N, is what an entry costs; what the empty one grows by is
// the one-off base (the first widgets, fonts and window buffer), which no
// entry adds to.
#include "app/ContentView.h"
#include "app/DesktopServices.h"
#include "app/VelnoteApp.h"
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
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

using namespace velnote;

namespace
{

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The store's work done and shown (at once for a store that works on the
// calling thread).
template <typename Store>
void settleStore(Store &store)
{
    if constexpr (requires { store.finishPendingWork(0); })
        store.finishPendingWork(600000);
}

template <typename Store>
bool isRead(const Store &store)
{
    if constexpr (requires { store.isLoaded(); })
        return store.isLoaded();
    else
        return true; // read when it was made
}

// What the kernel counts for this thread: nanoseconds on a processor and
// nanoseconds ready to run but waiting for one (/proc's schedstat).
struct ThreadTimes {
    qint64 cpuNs = 0;
    qint64 waitNs = 0;
};

ThreadTimes threadTimes()
{
    ThreadTimes times;
    if (FILE *file = std::fopen("/proc/thread-self/schedstat", "r")) {
        long long cpu = 0;
        long long wait = 0;
        if (std::fscanf(file, "%lld %lld", &cpu, &wait) == 2)
            times = {cpu, wait};
        std::fclose(file);
    }
    return times;
}

// The longest the event loop went without turning while watched: a timer
// asks to run every millisecond, and the gaps between its runs are taken.
// For the longest gap it also keeps what the thread did meanwhile: its time
// on a processor (the work) and its time ready but kept off one (taken by
// other programs); the rest it slept, its timer's millisecond or a wait.
class LoopWatch : public QObject
{
public:
    struct Gap {
        double wallMs = 0;
        double cpuMs = 0;
        double preemptedMs = 0;
    };

    explicit LoopWatch(std::function<void()> onTick) : m_onTick(std::move(onTick))
    {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            tick();
            m_onTick();
        });
    }
    void start()
    {
        m_longest = {};
        m_lastNs = monotonicNs();
        m_lastTimes = threadTimes();
        m_timer.start();
    }
    double stopMs() { return stop().wallMs; }
    Gap stop()
    {
        tick();
        m_timer.stop();
        return m_longest;
    }

private:
    void tick()
    {
        const qint64 now = monotonicNs();
        const ThreadTimes times = threadTimes();
        if (now - m_lastNs > m_longest.wallMs * 1e6)
            m_longest = {(now - m_lastNs) / 1e6, (times.cpuNs - m_lastTimes.cpuNs) / 1e6,
                         (times.waitNs - m_lastTimes.waitNs) / 1e6};
        m_lastNs = now;
        m_lastTimes = times;
    }

    std::function<void()> m_onTick;
    QTimer m_timer;
    qint64 m_lastNs = 0;
    ThreadTimes m_lastTimes;
    Gap m_longest;
};

// The app run this process is, when it is one: when it was launched, and
// the recording its save hands over (none: a transcription).
struct AppRun {
    qint64 launchNs = 0;
    QString take;
    int shownSaves = 1; // saves with the history screen shown
    // Instead of the saves: the history screen chosen at the first paint, as
    // a user who goes straight to it, and watched until it lists the history.
    bool listing = false;
};
AppRun *appRun = nullptr;

// Watches the app from inside: its window's first paint, the read of the
// history, then one save on the screen the app opens on and a series with
// the history screen shown (its list then follows each save), a pause
// between them.
class AppProbe : public QObject
{
public:
    AppProbe() : m_watch([this] { next(); }) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_stage == Stage::starting && event->type() == QEvent::Paint && watched->isWidgetType()) {
            if (auto *window = qobject_cast<ContentView *>(static_cast<QWidget *>(watched)->window())) {
                m_firstPaintNs = monotonicNs();
                std::printf("shown %.6f\n", (m_firstPaintNs - appRun->launchNs) / 1e6);
                m_window = window;
                m_stage = appRun->listing ? Stage::listing : Stage::reading;
                if (appRun->listing)
                    window->setSelectedItem(SidebarItemType::history);
                m_watch.start();
            }
        } else if (m_stage == Stage::listing && event->type() == QEvent::Paint && isListed(watched)) {
            // Listed once this paint is done: the list's rows, or for an
            // empty history the text that says so.
            m_stage = Stage::done;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    const double listedMs = (monotonicNs() - m_firstPaintNs) / 1e6;
                    const LoopWatch::Gap gap = m_watch.stop();
                    std::printf("listed %.6f\n", listedMs);
                    std::printf("listStall %.6f %.6f %.6f\n", gap.wallMs, gap.cpuMs, gap.preemptedMs);
                    std::fflush(stdout);
                    QApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    enum class Stage { starting, listing, reading, saving, switching, savingShown, settling, idling, done };

    // Whether `watched` is a part of the history screen that shows the read
    // history: its list, or its empty state.
    bool isListed(QObject *watched) const
    {
        if (!watched->isWidgetType() || !TranscriptionHistoryStore::shared().isLoaded())
            return false;
        for (auto *widget = static_cast<QWidget *>(watched); widget; widget = widget->parentWidget()) {
            const QString name = widget->objectName();
            if (name == QLatin1String("historyList") || name == QLatin1String("emptyHistoryMessage"))
                return true;
        }
        return false;
    }

    void next()
    {
        TranscriptionHistoryStore &store = TranscriptionHistoryStore::shared();
        if (m_stage == Stage::reading && isRead(store)) {
            std::printf("readStall %.6f\n", m_watch.stopMs());
            m_stage = Stage::saving;
            save(store, QStringLiteral("/m/saved-now.m4a"));
        } else if (m_stage == Stage::saving && m_saved) {
            std::printf("saveStall %.6f\n", m_watch.stopMs());
            m_stage = Stage::switching;
            m_window->setSelectedItem(SidebarItemType::history);
            m_switchedNs = monotonicNs();
            m_watch.start();
        } else if (m_stage == Stage::switching && monotonicNs() - m_switchedNs > 500'000'000) {
            m_watch.stopMs(); // the screen is shown and painted by now
            saveShown(store);
        } else if (m_stage == Stage::savingShown && m_saved) {
            const LoopWatch::Gap gap = m_watch.stop();
            m_savedNs = monotonicNs() - m_saveStartNs;
            if (m_shownSaved == 0)
                std::printf("shownSaveStall %.6f\n", gap.wallMs);
            std::printf("shownSave%d %.6f %.6f %.6f\n", m_shownSaved, gap.wallMs, gap.cpuMs, gap.preemptedMs);
            m_stage = Stage::settling;
            m_switchedNs = monotonicNs();
            m_watch.start();
        } else if (m_stage == Stage::settling && monotonicNs() - m_switchedNs > 100'000'000) {
            m_watch.stopMs(); // the save's last work (its repaint, the old list let go) done
            m_stage = Stage::idling;
            m_switchedNs = monotonicNs();
            m_watch.start();
        } else if (m_stage == Stage::idling && monotonicNs() - m_switchedNs > m_savedNs) {
            // As long as the save took, with nothing under way: what the
            // machine's load alone holds the window for.
            const LoopWatch::Gap gap = m_watch.stop();
            std::printf("shownIdle%d %.6f %.6f %.6f\n", m_shownSaved, gap.wallMs, gap.cpuMs, gap.preemptedMs);
            if (++m_shownSaved < appRun->shownSaves) {
                saveShown(store);
                return;
            }
            std::fflush(stdout);
            m_stage = Stage::done;
            QApplication::quit();
        }
    }

    void saveShown(TranscriptionHistoryStore &store)
    {
        m_stage = Stage::savingShown;
        save(store, QStringLiteral("/m/saved-on-show-%1.m4a").arg(m_shownSaved));
    }

    void save(TranscriptionHistoryStore &store, const QString &transcribed)
    {
        const QString source = appRun->take.isEmpty() ? transcribed : appRun->take;
        m_saved = false;
        disconnect(m_saving);
        m_saving = connect(&store, &TranscriptionHistoryStore::entriesChanged, this, [&store, source, this] {
            m_saved = !store.entries().isEmpty() && store.entries().first().sourceLabel == source;
        });
        m_saveStartNs = monotonicNs();
        m_watch.start();
        if (appRun->take.isEmpty()) {
            const QString text = QStringLiteral("A transcript about the quarterly figures, said at length.\n");
            store.add(text.repeated(40), QStringLiteral("1\n00:00:00,000 --> 00:00:02,000\nA transcript\n"), source,
                      QStringLiteral("Base"), QStringLiteral("en"), false, std::nullopt, false);
        } else {
            // The same take again: it replaces its own entry, as a transcription of it would.
            store.add(QString(), std::nullopt, source, QStringLiteral("Unknown model"), QStringLiteral("auto"), false,
                      source, true);
        }
    }

    Stage m_stage = Stage::starting;
    LoopWatch m_watch;
    ContentView *m_window = nullptr;
    qint64 m_firstPaintNs = 0;
    qint64 m_switchedNs = 0;
    qint64 m_saveStartNs = 0;
    qint64 m_savedNs = 0; // from the last save's start until it was listed
    QMetaObject::Connection m_saving;
    bool m_saved = false;
    int m_shownSaved = 0;
};

void installAppProbe()
{
    if (appRun)
        qApp->installEventFilter(new AppProbe);
}
Q_COREAPP_STARTUP_FUNCTION(installAppProbe)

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
    settleStore(store);
    const int count = int(store.entries().size());
    measureMemory("store");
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
    settleStore(store);
    measureMemory("used");
    for (const auto &[name, value] : figures)
        std::printf("%s %.6f\n", name.c_str(), value);
    return 0;
}

Figures readFigures(QProcess &child)
{
    Figures figures;
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "a run failed:\n%s\n", child.readAllStandardError().constData());
        std::exit(1);
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            figures[parts[0].toStdString()] = parts[1].toDouble();
        if (parts.size() == 4) { // a save's stall: wall, on a processor, kept off one
            const std::string name = parts[0].toStdString();
            figures[name + ".wall"] = parts[1].toDouble();
            figures[name + ".cpu"] = parts[2].toDouble();
            figures[name + ".preempted"] = parts[3].toDouble();
        }
    }
    return figures;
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
    const Figures figures = readFigures(child);
    QDir(runFolder).removeRecursively();
    return figures;
}

// Starts the app (this program as the app, with its probe) as a user would
// find it: its home, data, runtime and temporary folders fresh, `index` as
// the history's index in its data folder.
Figures runApp(const QString &index, const QString &runFolder, const QString &take, int shownSaves)
{
    QDir(runFolder).removeRecursively();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[variable, folder] : {std::pair{"HOME", "home"}, std::pair{"XDG_DATA_HOME", "data"},
                                           std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_CACHE_HOME", "cache"},
                                           std::pair{"XDG_RUNTIME_DIR", "runtime"}, std::pair{"TMPDIR", "tmp"}}) {
        const QString path = runFolder + QLatin1Char('/') + QLatin1String(folder);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QLatin1String(variable), path);
    }
    QDir().mkpath(runFolder + QStringLiteral("/data/velnote"));
    QFile::copy(index, runFolder + QStringLiteral("/data/velnote/transcription-history.json"));
    QProcess child;
    child.setProcessEnvironment(environment);
    const qint64 launch = monotonicNs();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--app"), QString::number(launch), take, QString::number(shownSaves)});
    child.waitForFinished(-1);
    const Figures figures = readFigures(child);
    QDir(runFolder).removeRecursively();
    return figures;
}

// A WAV of `mebibytes` MiB, its samples silent (a sparse file: made at once).
QString makeTake(const QString &folder, int mebibytes)
{
    const QString path = folder + QStringLiteral("/microphone_take.wav");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const quint32 data = quint32(qint64(mebibytes) * 1024 * 1024 - 44);
    const auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    const QByteArray header = QByteArray("RIFF") + le32(36 + data) + QByteArray("WAVEfmt ") + le32(16) +
             QByteArray::fromHex("01000100803e0000007d00000200") + QByteArray::fromHex("1000") + QByteArray("data") +
             le32(data);
    file.write(header);
    file.resize(qint64(mebibytes) * 1024 * 1024);
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--spin") == 0) {
        volatile unsigned long n = 0;
        for (;;)
            n = n + 1;
    }
    if (argc == 5 && qstrcmp(argv[1], "--app") == 0) {
        // No saves asked: the listing instead.
        static AppRun run{QByteArray(argv[2]).toLongLong(), QString::fromLocal8Bit(argv[3]),
                          std::max(1, atoi(argv[4])), atoi(argv[4]) == 0};
        appRun = &run;
        int appArgc = 1;
        return runApplication(appArgc, argv);
    }
    test::isolateEnvironment();
    if (argc == 3 && qstrcmp(argv[1], "--run") == 0) {
        QApplication app(argc, argv);
        return runOnce(QString::fromLocal8Bit(argv[2]));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    int pairs = 7;
    int takeMiB = 0;
    bool appOnly = false; // the app's figures only, not the screen's
    bool listingOnly = false; // the history listed at start only
    int shownSaves = 10;
    int busyLoops = 0;
    QList<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--pairs") == 0 && i + 1 < argc)
            pairs = std::max(1, atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--saves") == 0 && i + 1 < argc)
            shownSaves = std::max(1, atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--busy") == 0 && i + 1 < argc)
            busyLoops = std::max(0, atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--app-only") == 0)
            appOnly = true;
        else if (qstrcmp(argv[i], "--listing-only") == 0)
            listingOnly = true;
        else if (qstrcmp(argv[i], "--take-mib") == 0 && i + 1 < argc)
            takeMiB = std::max(0, atoi(argv[++i]));
        else
            counts.append(atoi(argv[i]));
    }
    if (counts.isEmpty())
        counts = {1000, 10000, 50000};

    // Other programs' load, made here: the pairs start once the load
    // average shows it (or after two minutes).
    std::vector<std::unique_ptr<QProcess>> spinners;
    for (int i = 0; i < busyLoops; ++i) {
        spinners.push_back(std::make_unique<QProcess>());
        spinners.back()->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--spin")});
    }
    if (busyLoops > 0) {
        QElapsedTimer settling;
        settling.start();
        while (test::loadAverage() < busyLoops && settling.elapsed() < 120000)
            QThread::msleep(500);
        std::printf("%d busy loops on %ld CPUs; load average %.1f after %.0f s\n", busyLoops,
                    sysconf(_SC_NPROCESSORS_ONLN), test::loadAverage(), settling.elapsed() / 1e3);
    }
    QTemporaryDir folder;
    const QString emptyIndex = folder.filePath(QStringLiteral("index-0.json"));
    writeIndex(emptyIndex, 0);
    const QString take = takeMiB > 0 ? makeTake(folder.path(), takeMiB) : QString();
    for (const int count : counts) {
        const QString index = folder.filePath(QStringLiteral("index-%1.json").arg(count));
        const double indexKB = writeIndex(index, count) / 1024.0 / count;
        // Growth of a run from before its store was made to a stage.
        const auto growth = [](const Figures &run, const std::string &stage, const char *kind) {
            return run.at(stage + "." + kind) - run.at(std::string("start.") + kind);
        };
        std::map<std::string, std::vector<double>> series;
        const double loadBefore = test::loadAverage();
        for (int pair = 0; pair < pairs; ++pair) {
            // Taken in turn: a machine whose speed or memory drifts weighs on both.
            const QString runFolder = folder.filePath(QStringLiteral("run"));
            const auto inTurn = [pair](const std::function<Figures(bool)> &run) {
                std::pair<Figures, Figures> emptyAndFull;
                if (pair % 2 == 0) {
                    emptyAndFull.first = run(false);
                    emptyAndFull.second = run(true);
                } else {
                    emptyAndFull.second = run(true);
                    emptyAndFull.first = run(false);
                }
                return emptyAndFull;
            };
            series["listing load"].push_back(test::loadAverage());
            auto [emptyListing, fullListing] =
                inTurn([&](bool full) { return runApp(full ? index : emptyIndex, runFolder, take, 0); });
            for (Figures *run : {&emptyListing, &fullListing})
                (*run)["launchListed"] = run->at("shown") + run->at("listed");
            for (const char *name : {"shown", "launchListed", "listed", "listStall.wall", "listStall.preempted"}) {
                series[std::string("empty ") + name].push_back(emptyListing.at(name));
                series[std::string("full ") + name].push_back(fullListing.at(name));
                series[std::string(name) + " ratio"].push_back(fullListing.at(name) / emptyListing.at(name));
            }
            if (listingOnly)
                continue;
            const auto [emptyApp, fullApp] =
                inTurn([&](bool full) { return runApp(full ? index : emptyIndex, runFolder, take, shownSaves); });
            for (const char *name : {"shown", "readStall", "saveStall", "shownSaveStall"}) {
                series[std::string("empty ") + name].push_back(emptyApp.at(name));
                series[std::string("full ") + name].push_back(fullApp.at(name));
                series[std::string(name) + " ratio"].push_back(fullApp.at(name) / emptyApp.at(name));
            }
            // Every save of the series, and the pair's ratio of medians.
            for (const auto &[history, run] : {std::pair{"empty", &emptyApp}, std::pair{"full", &fullApp}}) {
                std::vector<double> walls;
                for (int n = 0; n < shownSaves; ++n) {
                    const std::string save = "shownSave" + std::to_string(n);
                    const double wall = run->at(save + ".wall");
                    const double preempted = run->at(save + ".preempted");
                    walls.push_back(wall);
                    series[std::string(history) + " saves"].push_back(wall);
                    series[std::string(history) + " saves cpu"].push_back(run->at(save + ".cpu"));
                    series[std::string(history) + " saves preempted"].push_back(preempted);
                    series[std::string(history) + " saves unpreempted"].push_back(wall - preempted);
                    const std::string idle = "shownIdle" + std::to_string(n);
                    series[std::string(history) + " idle"].push_back(run->at(idle + ".wall"));
                    series[std::string(history) + " idle preempted"].push_back(run->at(idle + ".preempted"));
                }
                series[std::string(history) + " saves median"].push_back(test::spreadOf(walls).median);
            }
            series["saves ratio"].push_back(series.at("full saves median").back() /
                                            series.at("empty saves median").back());
            if (appOnly)
                continue;
            const auto [empty, full] = inTurn([&](bool full) { return runChild(full ? index : emptyIndex, runFolder); });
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
                                     "typedSlowest", "click"})
                series[name].push_back(full.at(name));
        }
        const auto print = [&](const char *label, const std::string &name, const char *format) {
            test::printSpread(label, series.at(name), format);
        };
        std::printf("the app with %d entries in its history against an empty one, the history screen chosen at "
                    "the first paint, %d pairs taken in turn (load %.1f before, %.1f after):\n",
                    count, pairs, loadBefore, test::loadAverage());
        print(" load average (1 min) before each pair", "listing load", "%.1f");
        for (const char *history : {"full", "empty"}) {
            std::printf(" %s\n", std::strcmp(history, "full") == 0 ? "with the entries" : "empty");
            const std::string prefix = std::string(history) + " ";
            print(" launch to the window's first paint (ms)", prefix + "shown", "%.1f");
            print(" launch to the history listed (ms)", prefix + "launchListed", "%.1f");
            print(" first paint to the history listed (ms)", prefix + "listed", "%.1f");
            print(" longest hold of the window meanwhile (ms)", prefix + "listStall.wall", "%.1f");
            print(" of it, kept off a processor by others (ms)", prefix + "listStall.preempted", "%.1f");
        }
        std::printf(" entries / empty, pair by pair\n");
        print(" launch to the window's first paint", "shown ratio", "%.2fx");
        print(" launch to the history listed", "launchListed ratio", "%.2fx");
        print(" first paint to the history listed", "listed ratio", "%.2fx");
        print(" longest hold of the window meanwhile", "listStall.wall ratio", "%.2fx");
        if (listingOnly)
            continue;
        std::printf("the app with %d entries in its history against an empty one, %d pairs taken in turn "
                    "(load %.1f before, %.1f after):\n",
                    count, pairs, loadBefore, test::loadAverage());
        for (const char *history : {"full", "empty"}) {
            std::printf(" %s\n", std::strcmp(history, "full") == 0 ? "with the entries" : "empty");
            const std::string prefix = std::string(history) + " ";
            print(" launch to the window's first paint (ms)", prefix + "shown", "%.1f");
            print(" window held, until the history is listed (ms)", prefix + "readStall", "%.1f");
            print(take.isEmpty() ? " window held, a transcription saved (ms)"
                                 : " window held, a recording saved (ms)",
                  prefix + "saveStall", "%.1f");
            print(" the same with the history screen shown (ms)", prefix + "shownSaveStall", "%.1f");
        }
        std::printf(" each save with the history screen shown: the window held from the save's start until the "
                    "entry is listed (ms), %d saves of each\n",
                    pairs * shownSaves);
        std::printf("  (of the longest hold: on a processor, and ready but kept off one by other programs; "
                    "held less kept off is what the app itself holds)\n");
        for (const char *history : {"full", "empty"}) {
            const std::string prefix = std::string(history) + " saves";
            std::printf("  %-10s held %s   on a processor %s   kept off %s   held less kept off %s\n",
                        std::strcmp(history, "full") == 0 ? "entries" : "empty",
                        test::percentilesText(series.at(prefix), "%.1f").c_str(),
                        test::percentilesText(series.at(prefix + " cpu"), "%.1f").c_str(),
                        test::percentilesText(series.at(prefix + " preempted"), "%.1f").c_str(),
                        test::percentilesText(series.at(prefix + " unpreempted"), "%.1f").c_str());
        }
        std::printf(
            "  after each save, watched as long as it took with nothing under way (ms): the load's own share\n");
        for (const char *history : {"full", "empty"}) {
            const std::string prefix = std::string(history) + " idle";
            std::printf("  %-10s held %s   kept off %s\n", std::strcmp(history, "full") == 0 ? "entries" : "empty",
                        test::percentilesText(series.at(prefix), "%.1f").c_str(),
                        test::percentilesText(series.at(prefix + " preempted"), "%.1f").c_str());
        }
        std::printf(" entries / empty, pair by pair\n");
        print(" launch to the window's first paint", "shown ratio", "%.2fx");
        print(" window held, until listed", "readStall ratio", "%.2fx");
        print(" window held, saved", "saveStall ratio", "%.2fx");
        print(" window held, saved, history shown", "shownSaveStall ratio", "%.2fx");
        print(" the same, median of each run's saves", "saves ratio", "%.2fx");
        if (take.size())
            std::printf("  (the recording: %d MiB)\n", takeMiB);
        if (appOnly)
            continue;
        std::printf("history screen with %d entries, %d pairs of runs against an empty history:\n", count, pairs);
        print("screen built and shown, store read (ms)", "build", "%.1f");
        print("search keystroke, all match (ms)", "keystroke", "%.1f");
        print("search narrowing to one (ms)", "narrow", "%.1f");
        print("search widening back to all (ms)", "widen", "%.1f");
        print("narrowing to every tenth (ms)", "scatter", "%.1f");
        print("widening back from every tenth (ms)", "unscatter", "%.1f");
        print("typing a word, median keystroke (ms)", "typed", "%.1f");
        print("typing a word, slowest keystroke (ms)", "typedSlowest", "%.1f");
        print("select another entry (ms)", "click", "%.1f");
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
