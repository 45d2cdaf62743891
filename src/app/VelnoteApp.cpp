#include "app/VelnoteApp.h"

#include "BuildConfig.h"
#include "app/ContentView.h"
#include "app/DesktopServices.h"
#include "app/DetailView.h"
#include "app/MemoryPolicy.h"
#include "core/LeftoverFiles.h"
#include "core/StandardFolders.h"
#include "core/TranscriptionHistoryStore.h"
#include "core/Threading.h"
#include "desktop/FocusRingStyle.h"
#include "desktop/SymbolIcons.h"
#include "desktop/WindowPlacement.h"
#include "media/recording/RecordingRecovery.h"
#include "media/system/SingleInstance.h"
#include "media/system/TerminationSignals.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>

namespace velnote
{

namespace
{

// How long ending on a signal or at logout may take: desktops wait longer
// before they kill a program that does not end.
constexpr int sessionEndSeconds = 20;
// How long the end waits for the history's saves, within that.
constexpr int historySaveSeconds = 15;
// When the window has not painted by then, the history is read anyway.
constexpr int firstPaintWaitMs = 3000;

// Calls `then` once, after the first paint of a widget of `window` (or
// after a while without one). Reading a long history at the same time slowed
// the window's first paint by a third on a busy machine.
class AfterFirstPaint : public QObject
{
public:
    AfterFirstPaint(QWidget *window, std::function<void()> then) : m_window(window), m_then(std::move(then))
    {
        qApp->installEventFilter(this);
        QTimer::singleShot(firstPaintWaitMs, this, [this] { done(); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == m_window) {
            // After this paint, once its frame is on the screen.
            QMetaObject::invokeMethod(this, [this] { done(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void done()
    {
        qApp->removeEventFilter(this);
        if (m_then)
            std::exchange(m_then, {})();
    }

    QWidget *m_window;
    std::function<void()> m_then;
};

} // namespace

bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

int runApplication(int argc, char **argv)
{
    applyMemoryPolicy();
    if (!displayAvailable()) {
        std::fprintf(stderr, "Velnote needs a graphical display, and none was found: DISPLAY and WAYLAND_DISPLAY "
                             "are not set. Start it from a desktop session.\n");
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setStyle(new FocusRingStyle);
    QApplication::setApplicationName(QStringLiteral("Velnote"));
    QApplication::setApplicationVersion(QString::fromLatin1(build::version));
    QApplication::setDesktopFileName(QStringLiteral("velnote"));
    QApplication::setWindowIcon(applicationIcon());

    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Claim::first:
        break;
    case SingleInstance::Claim::activated:
        std::fprintf(stdout, "Velnote is already running; its window was brought to the front.\n");
        return 0;
    case SingleInstance::Claim::unreachable: {
        const QString text = QStringLiteral("Velnote is already running for this history.");
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::fflush(stderr);
        // Started from a launcher, there is no terminal to read it in.
        QMessageBox box(QMessageBox::Information, QStringLiteral("Velnote"), text, QMessageBox::Ok);
        box.setObjectName(QStringLiteral("alreadyRunningNotice"));
        box.exec();
        return 1;
    }
    }
    // Apps on other histories may share the temporary folder: what a crashed
    // one converted goes only when none of them runs. Held until the end.
    const TemporaryFolderShare temporaryShare(StandardFolders::temporary());
    runInBackground([leftovers = temporaryShare.leftovers()] { removeLeftoverConvertedWavs(leftovers); });

    // The history is read once the window shows (its screen says it is
    // loading meanwhile).
    TranscriptionHistoryStore::setSharedStart(TranscriptionHistoryStore::Start::whenAsked);
    ContentView window;
    // Its own size where the screen has room for it, else as large as the screen allows.
    showPlaced(&window, QSize(1200, 700));
    const AfterFirstPaint readHistory(&window, [] { TranscriptionHistoryStore::shared().startWork(); });

    // What a killed or logged-out run recorded is finished and kept.
    RecordingRecovery recovery(DesktopServices(&window).recovery());
    const auto screenOf = [](RecordingRecovery::Kind kind) {
        return kind == RecordingRecovery::Kind::meeting ? SidebarItemType::meetingRecorder
                                                        : SidebarItemType::recordAudio;
    };
    // Each screen says while its recordings are being finished, which can
    // take minutes for a long meeting on a busy machine.
    QObject::connect(&recovery, &RecordingRecovery::recovering, &window,
                     [&window, screenOf](RecordingRecovery::Kind kind, int count) {
                         window.detail()->tellRecoveryUnderWay(screenOf(kind), count);
                     });
    QObject::connect(&recovery, &RecordingRecovery::recovered, &window,
                     [&window, screenOf](RecordingRecovery::Kind kind, const QString &message, const QString &latest) {
                         window.detail()->tellRecovered(screenOf(kind), message, latest);
                     });
    QObject::connect(&recovery, &RecordingRecovery::finished, &window, [&window] {
        for (SidebarItemType type : {SidebarItemType::meetingRecorder, SidebarItemType::recordAudio})
            window.detail()->tellRecoveryUnderWay(type, 0);
    });
    // Once the history is read: whether it already holds a recording is
    // asked of its entries.
    TranscriptionHistoryStore &history = TranscriptionHistoryStore::shared();
    if (history.isLoaded())
        recovery.start(StandardFolders::recordingFolders());
    else
        QObject::connect(
            &history, &TranscriptionHistoryStore::loaded, &recovery,
            [&recovery] { recovery.start(StandardFolders::recordingFolders()); }, Qt::SingleShotConnection);
    // Told once, when temporary files first had to go elsewhere.
    if (const std::optional<QString> notice = StandardFolders::takeTemporaryNotice()) {
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Velnote"), *notice, QMessageBox::Ok,
                                    &window);
        box->setObjectName(QStringLiteral("temporaryFolderNotice"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, [&window] { bringToFront(&window); });

    // A logout, a `kill` or Ctrl+C ends the app as closing its window does:
    // a recording is stopped and finished, a running recogniser stopped. If
    // that takes too long, the process ends anyway; what is left unfinished
    // is picked up by the next start.
    bool ending = false;
    const auto endSession = [&ending, &window] {
        if (ending)
            return;
        ending = true;
        TerminationSignals::endWithin(sessionEndSeconds);
        window.close();
        QApplication::quit();
    };
    TerminationSignals terminations;
    QObject::connect(&terminations, &TerminationSignals::received, &window, endSession, Qt::QueuedConnection);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, endSession, Qt::QueuedConnection);
    const int exitCode = app.exec();
    // What the window's end handed the history (a take stopped by it, a
    // transcription just finished) reaches the disk before the process
    // ends; a copy that takes longer is left, its partial file hidden.
    history.finishPendingWork(historySaveSeconds * 1000);
    return exitCode;
}

} // namespace velnote
