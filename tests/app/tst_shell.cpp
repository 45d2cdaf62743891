/*
 * Drives the real main window and several of its screens with QTest to check how the shell
 * behaves. The sidebar switches between screens without rebuilding them, and no content can grow
 * the window or push controls sideways. Takes and players keep running on hidden screens, Tab
 * follows the reading order, and closing the window ends the application. Helpers in anonymous
 * namespaces add history entries backed by real files, find the scroll area around a widget, size
 * a window to just fit a screen, and collect and judge Tab stops. QtTest runs the slots in
 * declaration order and the history store and model folder are shared across them, so a test
 * needing an empty history must stay ahead of those that add entries.
 */
#include "app/ContentView.h"
#include "app/DetailView.h"
#include "app/SidebarView.h"
#include "app/SupportView.h"
#include "app/VersionInfo.h"
#include "core/TranscriptionHistoryStore.h"
#include "core/TranscriptionRun.h"
#include "core/models/ModelsSettingsViewModel.h"
#include "gui/recording/MeetingRecorderView.h"
#include "gui/recording/RecordAudioView.h"
#include "gui/screens/BatchProcessingView.h"
#include "gui/screens/HistoryView.h"
#include "gui/screens/LanguageOptions.h"
#include "gui/screens/OutputAreaModel.h"
#include "gui/screens/TranscriptFromFileView.h"
#include "gui/viewer/TranscriptWindowHost.h"
#include "support/FakeOpener.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QSlider>
#include <QStandardPaths>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

using namespace velnote;

// Each private slot runs as one QtTest case, in declaration order; versionText_data supplies the
// rows that versionText runs once each.
class ShellTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowListsEveryScreenAndOpensOnFileScreen();
    void switchingKeepsScreensAndTheirState();
    void emptySelectionShowsHint();
    void contentNeverSizesTheWindow();
    void everyScreenFitsTheSmallestWindow();
    void controlsKeepTheirPlaces();
    void tabFollowsTheShownOrder();
    void hiddenScreensKeepRecordingAndPlaying();
    void outputsHeldOnlyOnTheMeetingScreen();
    void helpShowsItsTexts();
    void versionText_data();
    void versionText();
    void languageTable();
    // Last: it runs the application's own event loop to its end.
    void closingTheWindowClosesTranscriptWindowsAndQuits();
};

// A data folder with a long path, as a user's may have.
void ShellTest::initTestCase()
{
    // mkpath creates every missing level of the nested folder under the isolated test root.
    const QString data =
        test::isolatedRoot() + QStringLiteral("/home/Documents/Work Projects/Quarterly Planning Meetings/velnote-data");
    QVERIFY(QDir().mkpath(data));
    // Set before any window or store exists, so Qt's GenericDataLocation, used for the model
    // folder below, resolves under this isolated folder rather than the home folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
}

void ShellTest::windowListsEveryScreenAndOpensOnFileScreen()
{
    ContentView window;
    window.resize(1200, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Checked right after exposure: a screen whose minimum size exceeded 1200×700 would already
    // have enlarged the window here.
    QCOMPARE(window.size(), QSize(1200, 700));

    auto *list = window.findChild<QListWidget *>(QStringLiteral("sidebarList"));
    QVERIFY(list);
    const QStringList expected{"Transcript Audio From File", "Record Audio to Transcript",
                               "Record Meeting (System Audio)", "Batch Processing", "History", "Models Settings",
                               "Help"};
    QStringList labels;
    for (int i = 0; i < list->count(); ++i) {
        labels << list->item(i)->text();
        // Each row must carry an icon; the row's own text becomes the failure message.
        QVERIFY2(!list->item(i)->icon().isNull(), qPrintable(list->item(i)->text()));
    }
    QCOMPARE(labels, expected);
    // At startup exactly one row is selected, the first, and the detail pane shows the screen of
    // that type.
    QCOMPARE(list->selectedItems().size(), 1);
    QCOMPARE(list->selectedItems().first()->text(), expected.first());
    QCOMPARE(window.selectedItem(), SidebarItemType::transcriptFromFile);
    QCOMPARE(window.detail()->currentScreen(), window.detail()->screen(SidebarItemType::transcriptFromFile));
    // The sidebar keeps a minimum width of at least 260 pixels whatever the screen.
    QVERIFY(window.sidebar()->minimumWidth() >= 260);
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("sidebarHeader"))->text(), QStringLiteral("Velnote"));
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("versionFooter"))->text().startsWith("Version "));
}

void ShellTest::switchingKeepsScreensAndTheirState()
{
    ContentView window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget *fileScreen = window.detail()->screen(SidebarItemType::transcriptFromFile);
    // State a user leaves on a screen: something typed into it.
    auto *probe = new QLineEdit(fileScreen);
    probe->setText(QStringLiteral("kept"));

    auto *list = window.findChild<QListWidget *>(QStringLiteral("sidebarList"));
    // Walks the rows from last to first, so every other screen is shown after the file screen was
    // left; the pointer and typed text checked afterwards prove screens are reused, not rebuilt.
    for (int row = list->count() - 1; row >= 0; --row) {
        list->setCurrentRow(row);
        // The cast relies on each row index equalling its SidebarItemType value, so the sidebar
        // order and the enum must change together.
        const auto type = static_cast<SidebarItemType>(row);
        QCOMPARE(window.selectedItem(), type);
        QCOMPARE(window.detail()->currentScreen(), window.detail()->screen(type));
        QVERIFY(window.detail()->currentScreen()->isVisible());
    }
    QCOMPARE(window.detail()->screen(SidebarItemType::transcriptFromFile), fileScreen);
    QCOMPARE(probe->text(), QStringLiteral("kept"));
}

void ShellTest::emptySelectionShowsHint()
{
    ContentView window;
    window.show();
    // std::nullopt clears the selection: the detail pane then shows the hint label instead of any
    // screen, and the list has no selected row.
    window.setSelectedItem(std::nullopt);
    auto *hint = window.findChild<QLabel *>(QStringLiteral("nothingSelected"));
    QVERIFY(hint);
    QCOMPARE(window.detail()->currentScreen(), hint);
    QCOMPARE(hint->text(), QStringLiteral("Select a section"));
    QVERIFY(window.findChild<QListWidget *>(QStringLiteral("sidebarList"))->selectedItems().isEmpty());
}

namespace
{

// A history entry whose recording, a file of that name, exists; a bare
// recording without `text`.
bool addEntryWithRecording(const QString &name, const QString &text = QStringLiteral("Hello world"))
{
    // Writes 4096 zero bytes as the recording in the system temp folder; a failed open or short
    // write returns false before the store is touched.
    const QString recording = QDir::temp().filePath(name);
    QFile audio(recording);
    if (!audio.open(QIODevice::WriteOnly) || audio.write(QByteArray(4096, '\0')) != 4096)
        return false;
    audio.close();
    TranscriptionHistoryStore &store = TranscriptionHistoryStore::shared();
    // The recording path is passed twice; the check below expects it back as the newest entry's
    // sourceLabel.
    store.add(text, std::nullopt, recording, QStringLiteral("Large V3 Turbo"), QStringLiteral("en"), false, recording,
              false);
    // The store may finish adding later, so this waits up to 60000 ms and then requires the new
    // entry to be first in entries().
    return store.finishPendingWork(60000) && !store.entries().isEmpty()
           && store.entries().first().sourceLabel == recording;
}

// Waits for pending store work, so a take saved on stop or close is already listed, then returns
// the entry whose sourceLabel is the take's path, or std::nullopt if none matches.
std::optional<TranscriptionHistoryEntry> historyEntryOf(const QString &take)
{
    TranscriptionHistoryStore::shared().finishPendingWork(60000);
    for (const TranscriptionHistoryEntry &entry : TranscriptionHistoryStore::shared().entries()) {
        if (entry.sourceLabel == take)
            return entry;
    }
    return std::nullopt;
}

} // namespace

// The real window with the rig's microphone and sound output: another row,
// an empty selection or a minimised window never stop a take or a player;
// closing the window does.
void ShellTest::hiddenScreensKeepRecordingAndPlaying()
{
    ContentView window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *list = window.findChild<QListWidget *>(QStringLiteral("sidebarList"));
    auto *mic = qobject_cast<RecordAudioView *>(window.detail()->screen(SidebarItemType::recordAudio));
    auto *history = qobject_cast<HistoryView *>(window.detail()->screen(SidebarItemType::history));
    QVERIFY(mic && history);
    // Selection goes through the list's current row, as a click would, so the list-to-window path
    // is exercised; int(type) assumes rows follow the enum order.
    const auto select = [&](SidebarItemType type) { list->setCurrentRow(int(type)); };
    const auto sizeOf = [](const QString &path) { return QFileInfo(path).size(); };

    select(SidebarItemType::recordAudio);
    mic->toggleRecording();
    // The run's error text, if any, is the failure message, so a microphone that cannot start says
    // why.
    QTRY_VERIFY2(mic->isRecording(), qPrintable(mic->run()->state().error.value_or(QString())));
    // The take's file path; the file's size on disk is the measure of recording progress
    // throughout.
    const QString take = *mic->selectedFileURL();
    QTRY_VERIFY_WITH_TIMEOUT(sizeOf(take) > 16000, 10000);
    select(SidebarItemType::history);
    QVERIFY(!mic->isVisible());
    // Size is re-read before each wait, so growth proves writing went on in that state rather than
    // earlier.
    qint64 before = sizeOf(take);
    QTRY_VERIFY_WITH_TIMEOUT(sizeOf(take) > before + 16000, 10000); // half a second more while hidden
    // Clearing the selection and minimising the window are checked together as the next hidden
    // state.
    window.setSelectedItem(std::nullopt);
    window.showMinimized();
    before = sizeOf(take);
    QTRY_VERIFY_WITH_TIMEOUT(sizeOf(take) > before + 16000, 10000);
    window.showNormal();
    QVERIFY(mic->isRecording());
    select(SidebarItemType::recordAudio);
    // isRecording drops at once, but isFinishing stays set for a while; the history entry is
    // looked up only once it clears.
    mic->toggleRecording();
    QVERIFY(!mic->isRecording());
    QTRY_VERIFY_WITH_TIMEOUT(!mic->isFinishing(), 10000);
    const std::optional<TranscriptionHistoryEntry> entry = historyEntryOf(take);
    QVERIFY(entry);

    // Plays the finished take back and then switches screens; playback time passing 0.3 s shows
    // the player kept running while hidden.
    mic->togglePlayback();
    QVERIFY(mic->isPlaying());
    select(SidebarItemType::history);
    QTRY_VERIFY_WITH_TIMEOUT(mic->playbackCurrentTime() > 0.3, 10000);
    QVERIFY(mic->isPlaying());
    mic->togglePlayback();

    // The history screen's player gets the mirror check: playing one of its entries while the
    // microphone screen is shown.
    history->setSelectedID(entry->id);
    history->playback().togglePlayback(*entry);
    QVERIFY(history->playback().isPlayingAudio());
    select(SidebarItemType::recordAudio);
    QTRY_VERIFY_WITH_TIMEOUT(history->playback().playbackTime() > 0.3, 10000);
    QVERIFY(history->playback().isPlayingAudio());

    // Quitting stops the player and keeps a running take in the history.
    mic->toggleRecording();
    QTRY_VERIFY(mic->isRecording());
    const QString lastTake = *mic->selectedFileURL();
    // Waits until some audio is on disk, so closing interrupts a take that already holds data.
    QTRY_VERIFY_WITH_TIMEOUT(sizeOf(lastTake) > 8000, 10000);
    // close() only hides the window; stopping the take and player and storing the take must follow
    // from that alone.
    window.close();
    QVERIFY(!mic->isRecording());
    QVERIFY(!history->playback().isPlayingAudio());
    QVERIFY(historyEntryOf(lastTake));
}

// The stream that keeps the outputs ready for a meeting is on the sound
// server only while the meeting screen is shown: the app open on any other
// screen costs the server nothing.
void ShellTest::outputsHeldOnlyOnTheMeetingScreen()
{
    // Counts the sound server's source outputs named as the meeting standby stream using pactl; -1
    // when the tool fails, which matches none of the expected counts, so the waits fail.
    const auto standbyStreams = [] {
        QString listing;
        if (!test::runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("source-outputs")},
                           &listing))
            return -1;
        return int(listing.count(QStringLiteral("\"Meeting output standby\"")));
    };
    ContentView window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.setSelectedItem(SidebarItemType::meetingRecorder);
    QTRY_COMPARE_WITH_TIMEOUT(standbyStreams(), 1, 10000);
    // Each round trip must drop the stream on leaving and bring back exactly one on returning,
    // never a duplicate.
    for (const SidebarItemType other : {SidebarItemType::transcriptFromFile, SidebarItemType::history}) {
        window.setSelectedItem(other);
        QTRY_COMPARE_WITH_TIMEOUT(standbyStreams(), 0, 10000);
        window.setSelectedItem(SidebarItemType::meetingRecorder);
        QTRY_COMPARE_WITH_TIMEOUT(standbyStreams(), 1, 10000);
    }
    // Hiding the window while the meeting screen is still selected must release the stream too.
    window.hide();
    QTRY_COMPARE_WITH_TIMEOUT(standbyStreams(), 0, 10000);
}

void ShellTest::contentNeverSizesTheWindow()
{
    // Copies the test model into the data folder so screens show an installed model;
    // refreshStatuses makes the shared models view model see the new file.
    const QString models = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Velnote/Models";
    QVERIFY(QDir().mkpath(models));
    QVERIFY(QFile::copy(QStringLiteral(VELNOTE_TEST_MODEL), models + "/ggml-large-v3-turbo.bin"));
    ModelsSettingsViewModel::shared().refreshStatuses();
    ContentView window;
    window.resize(1200, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The smallest window is the same whichever screen shows.
    const QSize smallest = window.minimumSizeHint();
    auto *list = window.findChild<QListWidget *>(QStringLiteral("sidebarList"));
    for (int row = list->count() - 1; row >= 0; --row) {
        list->setCurrentRow(row);
        // Lets the layout settle after each switch before the size hint is read.
        QApplication::processEvents();
        QCOMPARE(window.minimumSizeHint(), smallest);
    }

    // A failed run's whole console output shows in a box of a few lines.
    auto *file = static_cast<TranscriptFromFileView *>(window.detail()->screen(SidebarItemType::transcriptFromFile));
    // Builds an error of the prefix plus 60 newline-ended console lines, far taller than the box
    // may grow.
    QString error = QStringLiteral("Whisper failed: ");
    for (int i = 0; i < 60; ++i)
        error += QStringLiteral("whisper_model_load: console line %1 of a failed run\n").arg(i);
    file->run()->setError(error);
    auto *box = file->findChild<QScrollArea *>(QStringLiteral("errorBox"));
    QTRY_VERIFY(box->isVisible());
    QApplication::processEvents();
    // The long error may change neither the window's size nor its minimum size hint.
    QCOMPARE(window.size(), QSize(1200, 700));
    QCOMPARE(window.minimumSizeHint(), smallest);
    // The box stays under twelve line heights and scrolls inside itself instead.
    QVERIFY(box->height() < 12 * box->fontMetrics().lineSpacing());
    QVERIFY(box->verticalScrollBar()->maximum() > 0);
    // Copy must put the whole error on the clipboard, not just the part in view.
    QTest::mouseClick(file->findChild<QPushButton *>(QStringLiteral("copyErrorButton")), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), error);

    // In the smallest window the screen scrolls; the pickers keep their width.
    window.resize(smallest);
    QTRY_COMPARE(window.size(), smallest);
    QApplication::processEvents();
    // setWidget places the screen in the page's viewport, whose parent is the QScrollArea, so the
    // grandparent is the page; a different nesting makes this cast yield null.
    auto *page = qobject_cast<QScrollArea *>(file->parentWidget()->parentWidget());
    QVERIFY(page && page->verticalScrollBar()->maximum() > 0);
    for (const char *name : {"modelPicker", "languagePicker"}) {
        auto *picker = file->findChild<QComboBox *>(QString::fromLatin1(name));
        QVERIFY2(picker->isVisible(), name);
        // When space is short the pickers keep at least their size hint and the page scrolls
        // instead.
        QVERIFY2(picker->width() >= picker->sizeHint().width(), name);
        QVERIFY2(picker->height() >= picker->sizeHint().height(), name);
    }
}

// At 800×600 no screen scrolls sideways and no shown control is cut short:
// the history while it is empty (what a new user sees there), then every
// screen with a transcript, a long error, a microphone take and the history's
// recordings on show, in a data folder with a long path.
void ShellTest::everyScreenFitsTheSmallestWindow()
{
    // Each screen must be the detail pane's current widget and a QScrollArea; widths are measured
    // against its viewport, which excludes any vertical scroll bar.
    const auto checkShownScreen = [](ContentView &window, const QString &name) {
        QApplication::processEvents();
        auto *page = qobject_cast<QScrollArea *>(window.detail()->currentWidget());
        QVERIFY2(page, qPrintable(name));
        const int shownWidth = page->viewport()->width();
        QVERIFY2(!page->horizontalScrollBar()->isVisible(), qPrintable(name));
        QVERIFY2(page->widget()->width() <= shownWidth, qPrintable(name));
        // A visible horizontal scroll bar anywhere inside the page counts as scrolling sideways
        // too.
        for (QScrollBar *bar : page->widget()->findChildren<QScrollBar *>()) {
            if (bar->orientation() == Qt::Horizontal && bar->isVisible())
                QFAIL(qPrintable(name + ": " + bar->parentWidget()->objectName() + " scrolls sideways"));
        }
        // Only visible buttons, labels and combo boxes are judged: each must be at least as wide
        // as its minimum size hint and end within the viewport.
        for (QWidget *widget : page->widget()->findChildren<QWidget *>()) {
            if (!widget->isVisible() || !(qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLabel *>(widget) ||
                                          qobject_cast<QComboBox *>(widget)))
                continue;
            // Class, object name and any text property identify the offending control in the
            // message.
            const QString what = name + ": " + widget->metaObject()->className() + " " + widget->objectName() + " " +
                                 widget->property("text").toString();
            QVERIFY2(widget->width() >= widget->minimumSizeHint().width(), qPrintable(what));
            QVERIFY2(widget->mapTo(page->viewport(), QPoint(widget->width(), 0)).x() <= shownWidth, qPrintable(what));
        }
    };
    // Requires an empty shared history, which holds only because no earlier slot adds entries.
    QVERIFY(TranscriptionHistoryStore::shared().entries().isEmpty());
    {
        ContentView window;
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.size(), QSize(800, 600));
        window.setSelectedItem(SidebarItemType::history);
        QTRY_VERIFY(window.findChild<QWidget *>(QStringLiteral("emptyHistoryMessage"))->isVisible());
        checkShownScreen(window, QStringLiteral("History, empty"));
        // A failed check inside the lambda only returns from the lambda, so the test checks for
        // failure here and returns itself.
        if (QTest::currentTestFailed())
            return;
    }

    const QString models = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Velnote/Models";
    QVERIFY(QDir().mkpath(models));
    // Unchecked: contentNeverSizesTheWindow may already have copied the model, and QFile::copy
    // returns false when the target exists.
    QFile::copy(QStringLiteral(VELNOTE_TEST_MODEL), models + "/ggml-large-v3-turbo.bin");
    ModelsSettingsViewModel::shared().refreshStatuses();
    // Entries with their recordings show every control of the detail pane.
    QVERIFY(addEntryWithRecording(QStringLiteral("microphone_2026-12-15_11-58_fa4b6b.wav")));
    // Empty text makes this entry differ from the first one, so both kinds are in the list.
    QVERIFY(addEntryWithRecording(QStringLiteral("meeting_2026-12-15_12-01_792872.m4a"), QString()));
    ContentView window;
    window.resize(800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.size(), QSize(800, 600));

    const QString output = QStringLiteral("[00:00:00.000 --> 00:00:02.000]   Hello world\n");
    const QString error = QStringLiteral("Whisper failed: whisper_model_load: a console line that runs on and on "
                                         "well past the width of any window this small");
    auto *file = qobject_cast<TranscriptFromFileView *>(window.detail()->screen(SidebarItemType::transcriptFromFile));
    auto *mic = qobject_cast<RecordAudioView *>(window.detail()->screen(SidebarItemType::recordAudio));
    auto *meeting = qobject_cast<MeetingRecorderView *>(window.detail()->screen(SidebarItemType::meetingRecorder));
    auto *history = qobject_cast<HistoryView *>(window.detail()->screen(SidebarItemType::history));
    // Selecting the first entry puts the history's detail controls on show.
    history->setSelectedID(TranscriptionHistoryStore::shared().entries().first().id);
    // Starting and stopping a take leaves a finished recording, with its player controls, on the
    // microphone screen.
    mic->toggleRecording();
    QTRY_VERIFY(mic->isRecording());
    mic->toggleRecording();
    QTRY_VERIFY(!mic->isRecording() && mic->selectedFileURL());
    // Every run gets the same transcript, long error and status, so each screen shows its output,
    // error box and status at once.
    for (TranscriptionRun *run : {file->run(), mic->run(), meeting->run()}) {
        run->applyOutput(output);
        run->setError(error);
        run->setStatus(QStringLiteral("Done"));
    }

    auto *list = window.findChild<QListWidget *>(QStringLiteral("sidebarList"));
    for (int row = 0; row < list->count(); ++row) {
        list->setCurrentRow(row);
        checkShownScreen(window, list->item(row)->text());
        if (QTest::currentTestFailed())
            return;
    }
}

namespace
{

// The scroll area that scrolls `widget` in its screen.
QScrollArea *scrollingArea(QWidget *widget)
{
    // Walks up the parent chain and returns the nearest QScrollArea, or nullptr when there is
    // none.
    for (QWidget *up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(up))
            return area;
    }
    return nullptr;
}

// Makes `window` just tall enough to show `widget`'s screen without
// scrolling, so that a little more on it makes it scroll.
void justTallEnoughFor(QWidget &window, QWidget *widget)
{
    // Precondition: the widget sits inside a scroll area, since the result is dereferenced without
    // a check.
    QScrollArea *area = scrollingArea(widget);
    QApplication::processEvents();
    const QWidget *content = area->widget();
    // The content needs the larger of its minimum size hint and its height at the viewport's
    // width, because wrapped labels grow taller when narrow.
    const int needed =
        std::max(content->minimumSizeHint().height(), content->heightForWidth(area->viewport()->width()));
    // Resizes by the gap between needed and shown height. Example: window 600 high, viewport 500,
    // content needs 540, so the window becomes 640.
    window.resize(window.width(), window.height() + needed - area->viewport()->height());
}

} // namespace

// Nothing moves sideways or down under the pointer: Record on the
// microphone screen when a take is ready, it and the batch screen's file box
// when the page grows a scroll bar, the history's list and buttons when an
// export's message shows above them.
void ShellTest::controlsKeepTheirPlaces()
{
    QVERIFY(addEntryWithRecording(QStringLiteral("microphone_2026-12-15_11-58_fa4b6b.wav")));
    ContentView window;
    window.resize(800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.size(), QSize(800, 600));
    // A widget's place is its position in the window plus its size, read after pending layout
    // events, so both moving and resizing show up.
    const auto placeOf = [&window](QWidget *widget) {
        QApplication::processEvents();
        return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    };

    // A take whose name takes two lines moves neither Record, just clicked
    // to stop, nor the buttons below it.
    window.setSelectedItem(SidebarItemType::recordAudio);
    auto *mic = qobject_cast<RecordAudioView *>(window.detail()->screen(SidebarItemType::recordAudio));
    auto *record = mic->findChild<QPushButton *>(QStringLiteral("recordButton"));
    auto *play = mic->findChild<QPushButton *>(QStringLiteral("playRecordingButton"));
    const QRect recordBefore = placeOf(record);
    const QRect playBefore = placeOf(play);
    mic->toggleRecording();
    QTRY_VERIFY(mic->isRecording());
    // Starting a take must not move Record either.
    QCOMPARE(placeOf(record), recordBefore);
    mic->toggleRecording();
    QTRY_VERIFY(!mic->isRecording() && mic->selectedFileURL());
    QCOMPARE(placeOf(record), recordBefore);
    QCOMPARE(placeOf(play), playBefore);

    // Just tall enough for the screen as it starts: the output makes it scroll.
    justTallEnoughFor(window, record);
    QScrollArea *page = scrollingArea(record);
    // Fitted exactly, the page starts with no vertical scroll bar.
    QTRY_VERIFY(!page->verticalScrollBar()->isVisible());
    const QRect idle = placeOf(record);
    // Output and a status make the page taller than the viewport, so its scroll bar appears;
    // Record must stay put regardless.
    mic->run()->applyOutput(QStringLiteral("[00:00:00.000 --> 00:00:02.000]   Hello world\n"));
    mic->run()->setStatus(QStringLiteral("Done"));
    QTRY_VERIFY(page->verticalScrollBar()->isVisible());
    QCOMPARE(placeOf(record), idle);
    // Clearing output and status returns to idle; the scroll bar leaving must not move Record
    // either.
    mic->output()->clearOutput();
    mic->run()->setStatus(QString());
    QTRY_VERIFY(!page->verticalScrollBar()->isVisible());
    QCOMPARE(placeOf(record), idle);

    // The batch screen's files make it scroll: its file box keeps its width.
    window.resize(800, 600);
    window.setSelectedItem(SidebarItemType::batchProcessing);
    auto *batch = qobject_cast<BatchProcessingView *>(window.detail()->screen(SidebarItemType::batchProcessing));
    auto *box = batch->findChild<QWidget *>(QStringLiteral("filesDropZone"));
    auto *choose = batch->findChild<QPushButton *>(QStringLiteral("chooseFilesButton"));
    justTallEnoughFor(window, box);
    page = scrollingArea(box);
    QTRY_VERIFY(!page->verticalScrollBar()->isVisible());
    const QRect boxIdle = placeOf(box);
    const QRect chooseIdle = placeOf(choose);
    QStringList files;
    // Seven listed files make the file box taller than the fitted page allows.
    for (int i = 0; i < 7; ++i)
        files << QStringLiteral("/recordings/take-%1.wav").arg(i);
    batch->addFiles(files);
    QTRY_VERIFY(page->verticalScrollBar()->isVisible());
    const QRect boxListing = placeOf(box);
    // The box may grow only downward: same top-left and width, greater height, and the choose
    // button stays where it was.
    QCOMPARE(boxListing.topLeft(), boxIdle.topLeft());
    QCOMPARE(boxListing.width(), boxIdle.width());
    QVERIFY(boxListing.height() > boxIdle.height());
    QCOMPARE(placeOf(choose), chooseIdle);

    window.resize(800, 600);
    QTRY_COMPARE(window.size(), QSize(800, 600));
    window.setSelectedItem(SidebarItemType::history);
    auto *history = qobject_cast<HistoryView *>(window.detail()->screen(SidebarItemType::history));
    // The list and buttons whose places must survive the export message appearing above them.
    const QList<QWidget *> below{history->findChild<QWidget *>(QStringLiteral("historyList")),
                                 history->findChild<QWidget *>(QStringLiteral("exportButton")),
                                 history->findChild<QWidget *>(QStringLiteral("deleteButton"))};
    QList<QRect> before;
    for (QWidget *widget : below)
        before << placeOf(widget);
    // Triggering the TXT download action exports and shows the message line expected to name a
    // path under Downloads.
    history->findChild<QAction *>(QStringLiteral("downloadTXT"))->trigger();
    auto *line = history->findChild<QLabel *>(QStringLiteral("exportLine"));
    QVERIFY2(line->text().startsWith(QStringLiteral("Saved to Downloads/")), qPrintable(line->text()));
    QVERIFY(line->isVisible());
    for (qsizetype i = 0; i < below.size(); ++i)
        QCOMPARE(placeOf(below[i]), before[i]);
}

namespace
{

// Presses Tab from `start` until the focus comes back to it and returns the
// widgets under `root` it visited, in order.
QList<QWidget *> tabStops(QWidget *root, QWidget *start)
{
    // Focus starts at start; each press then goes to whichever widget holds focus now.
    start->setFocus(Qt::TabFocusReason);
    QList<QWidget *> stops;
    // At most 300 presses, in case focus cycles without ever returning to start.
    for (int presses = 0; presses < 300; ++presses) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        // Ends when focus is lost or comes back; stops outside root, such as the sidebar list, are
        // skipped and repeats kept once.
        if (!now || now == start)
            break;
        if (root->isAncestorOf(now) && !stops.contains(now))
            stops << now;
    }
    return stops;
}

QString describe(QWidget *widget)
{
    // Class, object name and the first 30 characters of any text property, for readable failure
    // messages.
    return QStringLiteral("%1 %2 \"%3\"")
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(),
             widget->property("text").toString().left(30));
}

// Where Tab goes against the way the controls are read: back up (unless
// into a column further right) or back left along a row. Also every control
// that takes Tab must be among the stops.
QStringList readingOrderFaults(QWidget *root, const QList<QWidget *> &stops)
{
    QStringList faults;
    const auto place = [root](QWidget *widget) { return QRect(widget->mapTo(root, QPoint(0, 0)), widget->size()); };
    // Judges each pair of consecutive stops by their rectangles in root's coordinates.
    for (qsizetype i = 1; i < stops.size(); ++i) {
        const QRect a = place(stops[i - 1]);
        const QRect b = place(stops[i]);
        // Above means b ends before a begins vertically and starts left of a's right edge.
        // Example: a spans x 400–599 at y 300; b at x 700, y 100 begins right of 599, so it is a
        // new column, not a fault.
        const bool above = b.bottom() < a.top() && b.left() < a.right();
        // Same row means the vertical ranges overlap; backLeft means b lies wholly left of a on
        // it.
        const bool sameRow = b.top() <= a.bottom() && a.top() <= b.bottom();
        const bool backLeft = sameRow && b.right() < a.left();
        if (above || backLeft)
            faults << describe(stops[i - 1]) + " -> " + describe(stops[i]);
    }
    // Any visible, enabled control that takes Tab focus, has no focus proxy and is not its own
    // window, yet was never visited, is also a fault.
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
            !widget->focusProxy() && !widget->isWindow() && !stops.contains(widget))
            faults << "never reached: " + describe(widget);
    }
    return faults;
}

} // namespace

// On every screen, with its transcript, error and player on show, and in the
// transcript window, Tab goes through the controls as they are read.
void ShellTest::tabFollowsTheShownOrder()
{
    QVERIFY(addEntryWithRecording(QStringLiteral("tab-order.wav")));
    ContentView window;
    window.resize(1200, 700);
    window.show();
    window.activateWindow();
    // The window must be active for key clicks to move focus.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *file = qobject_cast<TranscriptFromFileView *>(window.detail()->screen(SidebarItemType::transcriptFromFile));
    auto *mic = qobject_cast<RecordAudioView *>(window.detail()->screen(SidebarItemType::recordAudio));
    auto *meeting = qobject_cast<MeetingRecorderView *>(window.detail()->screen(SidebarItemType::meetingRecorder));
    for (TranscriptionRun *run : {file->run(), mic->run(), meeting->run()}) {
        run->applyOutput(QStringLiteral("[00:00:00.000 --> 00:00:02.000]   Hello world\n"));
        run->setError(QStringLiteral("Whisper failed."));
    }
    auto *history = qobject_cast<HistoryView *>(window.detail()->screen(SidebarItemType::history));
    // Selecting the first entry shows the history's player and detail controls in the Tab walk.
    history->setSelectedID(TranscriptionHistoryStore::shared().entries().first().id);

    auto *list = window.findChild<QListWidget *>(QStringLiteral("sidebarList"));
    for (int row = 0; row < list->count(); ++row) {
        list->setCurrentRow(row);
        QApplication::processEvents();
        QWidget *screen = window.detail()->currentScreen();
        // Tabbing starts from the sidebar list, so the walk ends once focus returns to it and
        // stops outside the screen are dropped.
        const QList<QWidget *> stops = tabStops(screen, list);
        QVERIFY2(!stops.isEmpty(), qPrintable(list->item(row)->text()));
        const QStringList faults = readingOrderFaults(screen, stops);
        QVERIFY2(faults.isEmpty(), qPrintable(list->item(row)->text() + ": " + faults.join("; ")));
    }

    list->setCurrentRow(int(SidebarItemType::transcriptFromFile));
    // Opened from the file screen, whose run holds the output applied above.
    file->transcriptWindowHost()->openTranscriptWindow();
    QWidget *transcriptWindow = file->transcriptWindowHost()->transcriptWindow();
    QVERIFY(transcriptWindow);
    transcriptWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(transcriptWindow));
    QApplication::processEvents();
    auto *search = transcriptWindow->findChild<QLineEdit *>(QStringLiteral("windowSearchField"));
    QList<QWidget *> stops = tabStops(transcriptWindow, search);
    // tabStops leaves out its start, so the search field is put back in front to judge the first
    // move from it.
    stops.prepend(search);
    const QStringList faults = readingOrderFaults(transcriptWindow, stops);
    QVERIFY2(faults.isEmpty(), qPrintable("transcript window: " + faults.join("; ")));
}

// Closing the main window closes the transcript windows its screens opened,
// so the application ends instead of running on with only those.
void ShellTest::closingTheWindowClosesTranscriptWindowsAndQuits()
{
    // Kept, as the application keeps its window until its event loop ends.
    ContentView window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *file = qobject_cast<TranscriptFromFileView *>(window.detail()->screen(SidebarItemType::transcriptFromFile));
    auto *history = qobject_cast<HistoryView *>(window.detail()->screen(SidebarItemType::history));
    file->run()->applyOutput(QStringLiteral("[00:00:00.000 --> 00:00:02.000]   Hello world\n"));
    file->transcriptWindowHost()->openTranscriptWindow();
    // QPointer turns null if a window is deleted, so the checks after the loop accept a window
    // either deleted or hidden.
    const QPointer<QWidget> fileWindow = file->transcriptWindowHost()->transcriptWindow();
    history->transcriptWindowHost()->openTranscriptWindow();
    const QPointer<QWidget> historyWindow = history->transcriptWindowHost()->transcriptWindow();
    QVERIFY(fileWindow && fileWindow->isVisible());
    QVERIFY(historyWindow && historyWindow->isVisible());
    // The test screen is narrower than the windows' own width: they open on
    // it whole, every control of theirs in view.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The screen must be narrower than 980 pixels for this check to test that windows shrink to
    // fit.
    QVERIFY(available.width() < 980);
    for (QWidget *shown : {fileWindow.data(), historyWindow.data()}) {
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        QApplication::processEvents();
        QVERIFY2(available.contains(shown->frameGeometry()), qPrintable(shown->objectName()));
        // Every visible button, line edit and slider must lie wholly inside its window.
        for (QWidget *control : shown->findChildren<QWidget *>()) {
            if (!control->isVisible() || !(qobject_cast<QAbstractButton *>(control) ||
                                           qobject_cast<QLineEdit *>(control) || qobject_cast<QSlider *>(control)))
                continue;
            const QRect place(control->mapTo(shown, QPoint(0, 0)), control->size());
            QVERIFY2(shown->rect().contains(place), qPrintable(control->objectName()));
        }
    }

    // The application's own event loop ends when its last window closes.
    QTimer::singleShot(0, &window, &QWidget::close);
    // A 10 s single-shot watchdog exits the loop with 1, turning a hang into a failed comparison.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    giveUp.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!fileWindow || !fileWindow->isVisible());
    QVERIFY(!historyWindow || !historyWindow->isVisible());
}

void ShellTest::helpShowsItsTexts()
{
    SupportView help;
    auto *text = help.findChild<QTextBrowser *>(QStringLiteral("supportText"));
    QVERIFY(text);
    const QString plain = text->toPlainText();
    QVERIFY(plain.startsWith(QStringLiteral("Help")));
    // The contact sentence must appear whole, with the support address in it.
    QVERIFY(plain.contains(QStringLiteral("If you run into any issues, please email me at ") + SupportView::supportEmail()
                           + QStringLiteral(" and include as many details as you can (what you did, what happened, "
                                            "screenshots if possible). That helps me fix the problem faster and "
                                            "support you better.")));
    for (const char *line : {"Key links", "Terms of Service", "Privacy Policy",
                             "For model issues, include which model and language you used."})
        QVERIFY2(plain.contains(QLatin1String(line)), line);
    const QString html = text->toHtml();
    QVERIFY(html.contains(SupportView::termsAddress()));
    QVERIFY(html.contains(SupportView::privacyAddress()));
    // Both links must be valid URLs ending in their page paths.
    QVERIFY(QUrl(SupportView::termsAddress()).isValid() && SupportView::termsAddress().endsWith("/terms"));
    QVERIFY(QUrl(SupportView::privacyAddress()).isValid() && SupportView::privacyAddress().endsWith("/privacy"));
    // A link nothing opens says so, with the address to copy.
    auto *linkError = help.findChild<QLabel *>(QStringLiteral("linkError"));
    QVERIFY(linkError && linkError->isHidden());
    {
        // Within this scope the opener records each address asked for, one per line; here the
        // click is expected to find no application.
        const test::FakeOpener opener(3);
        // Emitting anchorClicked directly stands in for clicking the terms link.
        emit text->anchorClicked(QUrl(SupportView::termsAddress()));
        QTRY_VERIFY(!linkError->isHidden());
        QCOMPARE(linkError->text(), QStringLiteral("Could not open %1 in a web browser: no application to open it was "
                                                   "found.")
                                        .arg(SupportView::termsAddress()));
        // Exactly one request, for the terms address.
        QCOMPARE(opener.calls(), SupportView::termsAddress().toUtf8() + '\n');
    }
    // The whole screen, the address included, can be selected and copied.
    text->selectAll();
    QVERIFY(text->textCursor().selectedText().contains(SupportView::supportEmail()));
}

void ShellTest::versionText_data()
{
    // QVariant columns let an invalid variant mean an absent part, which versionText maps to
    // std::nullopt.
    QTest::addColumn<QVariant>("shortVersion");
    QTest::addColumn<QVariant>("build");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both") << QVariant("1.2") << QVariant("34") << "Version 1.2 (34)";
    QTest::newRow("short only") << QVariant("1.2") << QVariant() << "Version 1.2";
    QTest::newRow("build only") << QVariant() << QVariant("34") << "Version 34";
    QTest::newRow("neither") << QVariant() << QVariant() << "Version";
    // A valid empty string counts as present, so the space and both parentheses still appear.
    QTest::newRow("empty counts as present") << QVariant("") << QVariant("") << "Version  ()";
}

void ShellTest::versionText()
{
    QFETCH(QVariant, shortVersion);
    QFETCH(QVariant, build);
    QFETCH(QString, expected);
    const auto opt = [](const QVariant &v) { return v.isValid() ? std::optional(v.toString()) : std::nullopt; };
    // versionString takes each part as an optional string; absent parts drop out with their
    // separators.
    QCOMPARE(versionString(opt(shortVersion), opt(build)), expected);
}

void ShellTest::languageTable()
{
    const auto &rows = languageOptions();
    // 101 rows: auto-detect first, then languages by code, with Cantonese placed last after
    // Chinese.
    QCOMPARE(rows.size(), 101);
    QCOMPARE(rows.first().rowText(), QStringLiteral("Auto-detect (auto)"));
    QCOMPARE(rows.at(1).rowText(), QStringLiteral("Afrikaans (af)"));
    QCOMPARE(rows.at(99).rowText(), QStringLiteral("Chinese (zh)"));
    QCOMPARE(rows.at(100).rowText(), QStringLiteral("Cantonese (yue)"));
    QSet<QString> codes;
    for (int i = 0; i < rows.size(); ++i) {
        const QString &code = rows.at(i).code;
        QVERIFY2(!codes.contains(code), qPrintable(code));
        codes.insert(code);
        // Codes must be unique and already lower-case with no surrounding spaces.
        QCOMPARE(code, code.trimmed().toLower());
        // Rows 2 to 100 are in order of code.
        if (i >= 2 && i <= 99)
            QVERIFY2(rows.at(i - 1).code < code, qPrintable(code));
    }
    // These codes must be present by name, whatever their position.
    for (const char *code : {"haw", "jw", "nn", "no", "yue"})
        QVERIFY(codes.contains(QLatin1String(code)));
}

VELNOTE_TEST_MAIN(ShellTest)
#include "tst_shell.moc"
