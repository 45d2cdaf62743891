/*
 * Drives the single-file transcription screen offscreen through a Fixture that plugs a scripted
 * backend, a scripted open dialog, a model list the test edits and a history recorder into the
 * desktop services. Tests either click widgets looked up by object name or push output straight
 * into the screen's TranscriptionRun with applyOutput or appendOutput, then check the output area
 * model, the transcript list, the full-view window and the exporter against each other. The
 * piece-by-piece test recomputes, after each delivery, what the whole-text functions give for the
 * run's fields and requires every view to match, so the incremental paths must agree with a
 * recompute from scratch. The playback tests build tones with ffmpeg and play them either through
 * the desktop player or through FakeAudioPlayer instances the test controls. A file is chosen
 * before Transcribe is pressed, and any open transcript window is closed before the Fixture is
 * destroyed.
 */
#include "app/DesktopServices.h"
#include "core/StandardFolders.h"
#include "core/TranscriptSearch.h"
#include "core/TranscriptText.h"
#include "core/viewer/TranscriptWindowModel.h"
#include "desktop/FocusRingStyle.h"
#include "desktop/TextStyles.h"
#include "desktop/export/TranscriptExporter.h"
#include "gui/export/ExportButtons.h"
#include "gui/screens/BusyButton.h"
#include "gui/screens/LogsSheet.h"
#include "gui/screens/ModelChoice.h"
#include "gui/screens/OutputArea.h"
#include "gui/screens/OutputAreaModel.h"
#include "gui/screens/ProgressTrack.h"
#include "gui/screens/TranscriptFromFileView.h"
#include "gui/screens/TranscriptLineView.h"
#include "gui/viewer/TranscriptWindowHost.h"
#include "gui/viewer/TranscriptWindowView.h"
#include "gui/viewer/WindowPlayback.h"
#include "support/FakeAudioPlayer.h"
#include "support/FakeOpenFileDialog.h"
#include "support/FakeTranscriptionBackend.h"
#include "support/SliderClicks.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSlider>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

using namespace velnote;
using velnote::test::FakeOpenFileDialog;
using velnote::test::FakeTranscriptionBackend;

namespace
{

// Formats whole seconds as HH:MM:SS.000. For 3725 s: 3725 / 3600 = 1 hour, 3725 / 60 % 60 = 62 %
// 60 = 2 minutes, 3725 % 60 = 5 seconds, giving "01:02:05.000".
QString stamp(int s)
{
    return QStringLiteral("%1:%2:%3.000")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Builds one timed line per index in [from, to), line i spanning 2i to 2i + 2 seconds.
// timedLines(0, 2) gives "[00:00:00.000 --> 00:00:02.000]   Hello world" and "[00:00:02.000 -->
// 00:00:04.000]   Hello world", each ending in a newline; from == to gives an empty string.
QString timedLines(int from, int to, const QString &text = QStringLiteral("Hello world"))
{
    QString out;
    for (int i = from; i < to; ++i)
        out += QStringLiteral("[%1 --> %2]   %3\n").arg(stamp(i * 2), stamp(i * 2 + 2), text);
    return out;
}

// A processing line and a blank line, prepended to the timed lines so the output starts the way a
// run's does; it never turns into a row, since header plus timedLines(0, 2) shows 2 rows.
const QString header = QStringLiteral("main: processing 'a.wav' (160000 samples, 10.0 sec), 4 threads\n\n");

// A file screen with fakes behind it and a model list the test controls.
struct Fixture {
    std::shared_ptr<FakeTranscriptionBackend> backend = std::make_shared<FakeTranscriptionBackend>();
    std::shared_ptr<FakeOpenFileDialog> dialog = std::make_shared<FakeOpenFileDialog>();
    // The ModelChoice lambda returns this list on every call, so a test edits it and then calls
    // modelsChanged for the screen to pick up the change.
    QList<ModelChoice::Row> models{
        {QStringLiteral("tiny"), QStringLiteral("Tiny"), QStringLiteral("/m/ggml-tiny.bin")}};
    // One entry per history save, the run's snapshot with the output shown, in the order saved;
    // runShowsPreparingProgressAndDone expects exactly one after a finished run and
    // stopShowsCancelled none after a cancelled one.
    QList<std::pair<RunSnapshot, HistoryRunOutput>> saved;
    // Declared last so it is destroyed first, before the models list and saved list that its
    // service lambdas reach through this.
    std::unique_ptr<TranscriptFromFileView> screen;

    // Without a player factory, the desktop's player on the test rig's sound server.
    explicit Fixture(std::function<std::unique_ptr<AudioPlayer>()> makePlayer = {})
    {
        // The path the backend hands back after preparing the chosen file.
        backend->prepared = QStringLiteral("/tmp/prepared.wav");
        TranscriptFromFileView::Services services = DesktopServices().fileScreen();
        if (makePlayer)
            services.makePlayer = std::move(makePlayer);
        services.backend = backend;
        services.openDialog = dialog;
        services.models = new ModelChoice([this] { return models; });
        services.saveToHistory = [this](const RunSnapshot &s, const HistoryRunOutput &out) { saved.append({s, out}); };
        screen = std::make_unique<TranscriptFromFileView>(services);
        screen->resize(900, 800);
        screen->show();
        screen->handleAppear();
    }
    template <typename T> T *find(const QString &name) const { return screen->findChild<T *>(name); }
    QPushButton *transcribe() const { return find<QPushButton>(QStringLiteral("transcribeButton")); }
    QLabel *status() const { return find<QLabel>(QStringLiteral("statusLine")); }
    TranscriptLineView *list() const { return screen->outputArea()->transcriptList(); }
    // Sets the dialog's answer before clicking, because the click opens the dialog and takes
    // whatever answer it holds; choosingAFileKeepsLastOutput resets the answer to get a cancelled
    // dialog.
    void choose(const QString &path)
    {
        dialog->answer = path;
        QTest::mouseClick(find<QPushButton>(QStringLiteral("chooseFileButton")), Qt::LeftButton);
    }
};

} // namespace

class FileScreenTest : public QObject
{
    Q_OBJECT
private slots:
    void transcribeEnabling();
    void transcribeIsProminent();
    void choosingAFileKeepsLastOutput();
    void runShowsPreparingProgressAndDone();
    void stopShowsCancelled();
    void searchCountsStepsAndScrolls();
    void stripLogsCopyAndClear();
    void drops();
    void dropOnTheFileBox();
    void modelChoiceFollowsModels();
    void copyErrorPutsShownText();
    void errorShowsWhereTheKeysGo();
    void transcriptWindowFollowsTheScreen();
    void longLineIsCutInItsRow();
    void shownTextFollowsTheRunPieceByPiece_data();
    void shownTextFollowsTheRunPieceByPiece();
    void linesAddedBelowTheViewPaintNothing();
    void transcriptWindowPlaysTheFile();
    void windowGrooveClickSeeksTheRealPlayer();
    void anotherFilePlaysInsteadOfTheFirst();
};

// With no models the hint shows, the picker hides and Transcribe stays disabled even after a file
// is chosen; once a model row arrives the picker shows it selected and Transcribe enables.
void FileScreenTest::transcribeEnabling()
{
    Fixture f;
    f.models.clear();
    f.screen->models()->modelsChanged();
    QVERIFY(f.find<QLabel>(QStringLiteral("noModelsHint"))->isVisible());
    QVERIFY(!f.find<QComboBox>(QStringLiteral("modelPicker"))->isVisible());
    f.choose(QStringLiteral("/media/a.wav"));
    QVERIFY(!f.transcribe()->isEnabled());

    f.models = {{QStringLiteral("large-v3-turbo"), QStringLiteral("Large V3 Turbo"), QStringLiteral("/m/t.bin")}};
    f.screen->models()->modelsChanged();
    QVERIFY(f.find<QComboBox>(QStringLiteral("modelPicker"))->isVisible());
    QCOMPARE(f.find<QComboBox>(QStringLiteral("modelPicker"))->currentText(), QStringLiteral("Large V3 Turbo"));
    QVERIFY(f.transcribe()->isEnabled());
    // The static check is false for both argument sets shown here.
    QVERIFY(!TranscriptFromFileView::transcribeEnabled(true, true, true));
    QVERIFY(!TranscriptFromFileView::transcribeEnabled(false, false, true));
}

// Transcribe is filled with the accent colour, as Record is, idle and
// while it turns its spinner.
void FileScreenTest::transcribeIsProminent()
{
    Fixture f;
    f.choose(QStringLiteral("/media/a.wav"));
    // Above the label and the spinner, clear of the rounded corners.
    const auto fill = [&f] {
        return f.transcribe()->grab().toImage().pixelColor(f.transcribe()->width() / 2, 1).name();
    };
    QVERIFY(f.transcribe()->isEnabled());
    QCOMPARE(fill(), TextStyles::accent().name());
    // Assumes the transcribe button is a BusyButton; the busy state must keep the same accent
    // fill.
    static_cast<BusyButton *>(f.transcribe())->setBusy(true);
    QCOMPARE(fill(), TextStyles::accent().name());
}

void FileScreenTest::choosingAFileKeepsLastOutput()
{
    Fixture f;
    QCOMPARE(f.find<QLabel>(QStringLiteral("selectedFileName"))->text(), QStringLiteral("No file selected"));
    f.screen->run()->applyOutput(header + timedLines(0, 2));
    f.screen->run()->setError(QStringLiteral("old"));
    // No answer: the dialog is shown once and returns nothing, and neither the selection nor the
    // earlier error changes.
    f.dialog->answer.reset();
    QTest::mouseClick(f.find<QPushButton>(QStringLiteral("chooseFileButton")), Qt::LeftButton);
    QCOMPARE(f.dialog->shown, 1);
    QVERIFY(!f.screen->selectedFileURL());
    QCOMPARE(f.screen->run()->state().error, QStringLiteral("old"));

    f.choose(QStringLiteral("/media/My Talk.mp4"));
    QCOMPARE(f.screen->selectedFileURL(), QStringLiteral("/media/My Talk.mp4"));
    QCOMPARE(f.find<QLabel>(QStringLiteral("selectedFileName"))->text(), QStringLiteral("My Talk.mp4"));
    QVERIFY(f.find<QLabel>(QStringLiteral("selectedFilePath"))->isVisible());
    // 300 characters in the folder name force the path label to elide; the test expects an
    // ellipsis with the file name kept at the end and the full path in the tool tip.
    const QString longPath = QStringLiteral("/media/") + QString(300, QLatin1Char('d')) + QStringLiteral("/end.mp4");
    f.choose(longPath);
    auto *path = f.find<QLabel>(QStringLiteral("selectedFilePath"));
    QVERIFY(path->text().contains(QChar(0x2026)) && path->text().endsWith(QStringLiteral("end.mp4")));
    QCOMPARE(path->toolTip(), longPath);
    // A long name without blanks breaks anywhere, on two lines at most, and
    // leaves the screen's width alone.
    const int minimumWidth = f.screen->minimumSizeHint().width();
    f.choose(QStringLiteral("/media/") + QString(400, QLatin1Char('n')) + QStringLiteral(".mp4"));
    auto *name = f.find<QLabel>(QStringLiteral("selectedFileName"));
    const QStringList nameLines = name->text().split(QLatin1Char('\n'));
    QCOMPARE(nameLines.size(), 2);
    QVERIFY(nameLines[0].startsWith(QStringLiteral("nnn")) && nameLines[1].endsWith(QChar(0x2026)));
    QVERIFY(name->fontMetrics().horizontalAdvance(nameLines[0]) <= name->width());
    QCOMPARE(f.screen->minimumSizeHint().width(), minimumWidth);
    // Choosing a file clears the error and the transcript, yet the rows and the output header
    // stay, since the raw output is left as it was.
    f.choose(QStringLiteral("/media/My Talk.mp4"));
    QVERIFY(!f.screen->run()->state().error);
    QVERIFY(f.screen->run()->state().transcript.isEmpty());
    // The raw output stays, so the last run's lines stay on screen.
    QCOMPARE(f.list()->rowCount(), 2);
    QVERIFY(f.screen->outputArea()->findChild<QWidget *>(QStringLiteral("outputHeader"))->isVisible());
}

void FileScreenTest::runShowsPreparingProgressAndDone()
{
    // holdPreparation keeps the backend in its preparation step, during which the status reads
    // "Preparing file…" while Transcribe keeps its idle label and stays enabled.
    Fixture f;
    f.backend->holdPreparation = true;
    // Three deliveries, the last holding two timed lines; without release the run waits after
    // them, so the test can inspect the screen mid-run.
    f.backend->outputs = {header, header + timedLines(0, 1), header + timedLines(0, 2)};
    f.backend->result = header + timedLines(0, 5);
    f.choose(QStringLiteral("/media/talk.mp4"));
    QTest::mouseClick(f.transcribe(), Qt::LeftButton);
    QCOMPARE(f.status()->text(), QStringLiteral("Preparing file…"));
    QVERIFY(f.status()->isVisible());
    QCOMPARE(f.transcribe()->text(), QStringLiteral("Transcribe"));
    QVERIFY(f.transcribe()->isEnabled());
    QVERIFY(!f.find<QWidget>(QStringLiteral("progressSection"))->isVisible());

    f.backend->holdPreparation = false;
    // Releasing preparation lets the deliveries through; the wait ends once the two-line delivery
    // shows as two rows.
    QTRY_COMPARE(f.list()->rowCount(), 2);
    QCOMPARE(f.transcribe()->text(), QStringLiteral("Transcribing…"));
    QVERIFY(qobject_cast<BusyButton *>(f.transcribe())->isBusy()); // the spinner inside the button
    QVERIFY(!f.transcribe()->isEnabled());
    // 0.4 agrees with the last timed line's end, 4 s, over the header's 10.0 sec, and shows as
    // "Progress: 40%".
    QCOMPARE(f.find<ProgressTrack>(QStringLiteral("progressBar"))->fraction(), 0.4);
    QVERIFY(!f.find<QPushButton>(QStringLiteral("chooseFileButton"))->isEnabled());
    QVERIFY(f.find<QWidget>(QStringLiteral("progressSection"))->isVisible());
    QVERIFY(!f.status()->isVisible()); // a fraction is shown instead
    QCOMPARE(f.find<QLabel>(QStringLiteral("progressText"))->text(), QStringLiteral("Progress: 40%"));
    // Either an estimate or "Estimating…" is accepted, as the text can depend on timing.
    QVERIFY(f.find<QLabel>(QStringLiteral("etaText"))->text().startsWith(QStringLiteral("ETA: ")) ||
            f.find<QLabel>(QStringLiteral("etaText"))->text() == QStringLiteral("Estimating…"));
    QCOMPARE(f.list()->rowText(1), QStringLiteral("Hello world"));
    // Export stays where it is as the run ends, under a pointer on its way to it.
    auto *exportButton = f.find<QWidget>(QStringLiteral("exportButton"));
    // Events are processed before measuring so layout changes from the latest state are applied;
    // the rectangle is in screen coordinates so a move anywhere in the layout shows up.
    const auto exportPlace = [&] {
        QApplication::processEvents();
        return QRect(exportButton->mapTo(f.screen.get(), QPoint()), exportButton->size());
    };
    QVERIFY(exportButton->isVisible());
    const QRect during = exportPlace();

    // release lets the backend return its result of five timed lines, which replaces the two shown
    // so far.
    f.backend->release = true;
    QTRY_COMPARE(f.status()->text(), QStringLiteral("Done"));
    QVERIFY(f.status()->isVisible());
    QCOMPARE(exportPlace(), during);
    QVERIFY(!f.find<QWidget>(QStringLiteral("progressSection"))->isVisible());
    QVERIFY(!qobject_cast<BusyButton *>(f.transcribe())->isBusy());
    QCOMPARE(f.list()->rowCount(), 5);
    QCOMPARE(f.saved.size(), 1);
    QCOMPARE(f.saved.first().first.source, QStringLiteral("/media/talk.mp4"));
    // The shown text joins the five rows with newlines, without a trailing one.
    QCOMPARE(f.saved.first().second.shownText,
             QStringLiteral("Hello world\nHello world\nHello world\nHello world\nHello world"));
}

void FileScreenTest::stopShowsCancelled()
{
    Fixture f;
    // One delivery and no release, so the run stays active until Stop is pressed.
    f.backend->outputs = {header + timedLines(0, 1)};
    f.choose(QStringLiteral("/media/a.wav"));
    QTest::mouseClick(f.transcribe(), Qt::LeftButton);
    auto *stop = f.find<QPushButton>(QStringLiteral("stopButton"));
    // Waits for the active process so Stop has something to end.
    QTRY_VERIFY(stop->isVisible() && f.screen->run()->state().activeProcess);
    QTest::mouseClick(stop, Qt::LeftButton);
    // Stop disables at once, before the run has reported its end.
    QVERIFY(!stop->isEnabled());
    QTRY_COMPARE(f.status()->text(), QStringLiteral("Cancelled"));
    QVERIFY(!stop->isVisible());
    QCOMPARE(f.transcribe()->text(), QStringLiteral("Transcribe"));
    QCOMPARE(f.list()->rowCount(), 1);
    QVERIFY(f.saved.isEmpty());
}

void FileScreenTest::searchCountsStepsAndScrolls()
{
    // Row numbers exclude the header: 200 filler rows put "Needle and needle" at row 200, and 200
    // more put "NEEDLE" at row 401; a lower-case query matches both spellings, giving 3 hits.
    Fixture f;
    OutputAreaModel *out = f.screen->output();
    f.screen->run()->applyOutput(header + timedLines(0, 200, QStringLiteral("filler")) +
                                 QStringLiteral("[00:09:00.000 --> 00:09:02.000]   Needle and needle\n") +
                                 timedLines(0, 200, QStringLiteral("filler")) +
                                 QStringLiteral("[00:19:00.000 --> 00:19:02.000]   NEEDLE\n") +
                                 timedLines(0, 200, QStringLiteral("filler")));
    auto *search = f.find<QLineEdit>(QStringLiteral("searchField"));
    auto *counter = f.find<QLabel>(QStringLiteral("matchCounter"));
    auto *next = f.find<QToolButton>(QStringLiteral("nextMatchButton"));
    auto *previous = f.find<QToolButton>(QStringLiteral("previousMatchButton"));

    // A query of blanks counts as no search: counter hidden, both step buttons disabled.
    QTest::keyClicks(search, QStringLiteral("   "));
    QVERIFY(!counter->isVisible());
    QVERIFY(!next->isEnabled() && !previous->isEnabled());
    // A query with no hits shows the counter as "0 / 0" and keeps stepping disabled.
    search->setText(QStringLiteral("zebra"));
    QVERIFY(counter->isVisible());
    QCOMPARE(counter->text(), QStringLiteral("0 / 0"));
    QVERIFY(!next->isEnabled());

    search->setText(QStringLiteral("needle"));
    QCOMPARE(out->matches().size(), 3);
    QCOMPARE(counter->text(), QStringLiteral("1 / 3"));
    QCOMPARE(out->matches()[0], (Match{200, 0, 6}));
    // Going back from the first hit lands on the last, centring row 401.
    QTest::mouseClick(previous, Qt::LeftButton); // wraps to the last hit
    QCOMPARE(counter->text(), QStringLiteral("3 / 3"));
    QCOMPARE(f.list()->centredRow(), 401);
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(counter->text(), QStringLiteral("1 / 3"));
    QCOMPARE(f.list()->centredRow(), 200);
    // A new search text starts again at its first hit and scrolls there.
    QTest::mouseClick(previous, Qt::LeftButton);
    QCOMPARE(f.list()->centredRow(), 401);
    // Only the case changed, yet the counter returns to the first hit and scrolls to row 200.
    search->setText(QStringLiteral("NEEDLE"));
    QCOMPARE(counter->text(), QStringLiteral("1 / 3"));
    QCOMPARE(f.list()->centredRow(), 200);
    // Growing output keeps the hits of unchanged lines and finds the new ones,
    // as a fresh search would.
    const QString grown =
        f.screen->run()->state().rawOutput + QStringLiteral("[00:30:00.000 --> 00:30:02.000]   one more needle\n");
    f.screen->run()->applyOutput(grown);
    const QList<Match> kept = out->matches();
    QCOMPARE(kept.size(), 4);
    search->setText(QString());
    search->setText(QStringLiteral("needle"));
    QCOMPARE(out->matches(), kept);
    // Row 200 has two spans; only the first, the current hit, is marked current.
    const auto highlights = out->highlightedTranscriptLine(200);
    QCOMPARE(highlights.size(), 2);
    QVERIFY(highlights[0].isCurrent && !highlights[1].isCurrent);
    // 600 filler rows of one word, plus 3 words in "Needle and needle", 1 in "NEEDLE" and 3 in
    // "one more needle", give 607 words.
    QVERIFY(f.find<QLabel>(QStringLiteral("countsText"))->text().startsWith(QStringLiteral("607 words · ")));
}

void FileScreenTest::stripLogsCopyAndClear()
{
    Fixture f;
    const QString raw = header + QStringLiteral("[00:00:00.000 --> 00:00:02.000]   - Hi there\n");
    f.screen->run()->applyOutput(raw);
    QCOMPARE(f.list()->rowText(0), QStringLiteral("- Hi there"));
    // Strip removes the leading "- " from the row without changing the row count.
    f.find<QCheckBox>(QStringLiteral("stripDashesToggle"))->setChecked(true);
    QCOMPARE(f.list()->rowText(0), QStringLiteral("Hi there"));
    QCOMPARE(f.list()->rowCount(), 1);

    QTest::mouseClick(f.find<QPushButton>(QStringLiteral("copyOutputButton")), Qt::LeftButton);
    // Copy takes the shown text with Strip applied, not the raw line.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Hi there"));

    auto *showLogs = f.find<QPushButton>(QStringLiteral("showLogsButton"));
    QVERIFY(showLogs->isVisible());
    QTest::mouseClick(showLogs, Qt::LeftButton);
    LogsSheet *sheet = f.screen->outputArea()->logsSheet();
    QTRY_VERIFY(sheet->isVisible());
    // The logs sheet shows the raw output, header included, and follows later output while open.
    QCOMPARE(sheet->shownText(), raw);
    QVERIFY(sheet->width() >= 500 && sheet->height() >= 400);
    f.screen->run()->applyOutput(raw + QStringLiteral("more\n"));
    QCOMPARE(sheet->shownText(), raw + QStringLiteral("more\n"));
    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("closeLogsButton")), Qt::LeftButton);
    QVERIFY(!sheet->isVisible());
    // Closing the sheet also clears the model's flag, so the two stay in step.
    QVERIFY(!f.screen->output()->showLogsSheet());

    // Raising the flag again and then clearing the output hides the sheet, empties the list to its
    // placeholder and leaves the Strip switch on.
    f.screen->output()->setShowLogsSheet(true);
    QTest::mouseClick(f.find<QPushButton>(QStringLiteral("clearOutputButton")), Qt::LeftButton);
    QVERIFY(!sheet->isVisible());
    QVERIFY(!f.screen->outputArea()->findChild<QWidget *>(QStringLiteral("outputHeader"))->isVisible());
    QCOMPARE(f.list()->rowCount(), 0);
    QCOMPARE(f.list()->placeholderText(), QStringLiteral("No transcript yet."));
    QVERIFY(f.find<QCheckBox>(QStringLiteral("stripDashesToggle"))->isChecked());
}

void FileScreenTest::drops()
{
    Fixture f;
    const QString folder = velnote::test::isolatedRoot();
    auto drop = [&](QMimeData *mime) { return f.screen->handleFileDrop(*mime); };

    QMimeData text;
    text.setUrls({QUrl::fromLocalFile(folder + QStringLiteral("/notes.txt"))});
    // A URL whose extension is not accepted is refused and selects nothing.
    QVERIFY(!drop(&text));
    QVERIFY(!f.screen->selectedFileURL());

    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(folder + QStringLiteral("/notes.txt")),
                 QUrl::fromLocalFile(folder + QStringLiteral("/clip.MP4")),
                 QUrl::fromLocalFile(folder + QStringLiteral("/b.wav"))});
    f.screen->run()->setError(QStringLiteral("old"));
    // Of several URLs the first accepted one is taken; the upper-case MP4 extension still counts,
    // and the drop clears the earlier error.
    QVERIFY(drop(&two));
    QCOMPARE(f.screen->selectedFileURL(), folder + QStringLiteral("/clip.MP4"));
    QVERIFY(!f.screen->run()->state().error);

    QMimeData data;
    // Raw audio data without a URL is written to a file in the temporary folder, named by an
    // upper-case UUID, with the bytes unchanged.
    data.setData(QStringLiteral("audio/wav"), QByteArray("RIFF....WAVE"));
    QVERIFY(drop(&data));
    const QString written = *f.screen->selectedFileURL();
    QCOMPARE(QFileInfo(written).absolutePath(), QFileInfo(StandardFolders::temporary()).absoluteFilePath());
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                .match(QFileInfo(written).fileName())
                .hasMatch());
    QFile file(written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("RIFF....WAVE"));
}

void FileScreenTest::dropOnTheFileBox()
{
    // Through the window, as a drag from the desktop arrives: the box itself
    // must take it, also while "Choose File…" is disabled by a run.
    Fixture f;
    f.backend->outputs = {header + timedLines(0, 1)};
    f.choose(QStringLiteral("/media/first.wav"));
    QTest::mouseClick(f.transcribe(), Qt::LeftButton);
    // The drop comes during a run, while the choose button is disabled.
    QTRY_VERIFY(f.screen->run()->state().isTranscribing);
    QVERIFY(!f.find<QPushButton>(QStringLiteral("chooseFileButton"))->isEnabled());

    auto *zone = f.find<QWidget>(QStringLiteral("fileDropZone"));
    // The point is the zone's centre in the screen's coordinates, and the events go to the window
    // handle so they are routed as a drag from outside would be.
    const QPoint at = zone->mapTo(f.screen.get(), zone->rect().center());
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4"))});
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.screen->windowHandle(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.screen->windowHandle(), &drop);
    // The drop changes the selection even mid-run, but the running job goes on and is saved under
    // the first file.
    QCOMPARE(f.screen->selectedFileURL(), QStringLiteral("/media/clip.mp4"));
    QCOMPARE(f.find<QLabel>(QStringLiteral("selectedFileName"))->text(), QStringLiteral("clip.mp4"));
    QVERIFY(f.screen->run()->state().isTranscribing);
    f.backend->release = true;
    QTRY_COMPARE(f.saved.size(), 1);
    QCOMPARE(f.saved.first().first.source, QStringLiteral("/media/first.wav"));
}

void FileScreenTest::modelChoiceFollowsModels()
{
    Fixture f;
    using Row = ModelChoice::Row;
    ModelChoice *choice = f.screen->models();
    f.models = {Row{"base", "Base", "/m/b.bin"}, Row{"tiny", "Tiny", "/m/t.bin"}};
    choice->modelsChanged();
    // The selection stays on tiny while tiny is still in the list; once it is gone the choice
    // falls to the remaining row, an empty list leaves none, and a new single row is selected.
    QCOMPARE(choice->selectedModelID(), QStringLiteral("tiny")); // kept while still downloaded
    f.models = {Row{"base", "Base", "/m/b.bin"}};
    choice->modelsChanged();
    QCOMPARE(choice->selectedModelID(), QStringLiteral("base"));
    QCOMPARE(choice->selectedModelURL(), QStringLiteral("/m/b.bin"));
    f.models.clear();
    choice->modelsChanged();
    QVERIFY(!choice->selectedModelID());
    f.models = {Row{"small", "Small", "/m/s.bin"}};
    choice->modelsChanged();
    QCOMPARE(choice->selectedModelID(), QStringLiteral("small"));
    QCOMPARE(f.find<QComboBox>(QStringLiteral("modelPicker"))->currentText(), QStringLiteral("Small"));
}

void FileScreenTest::copyErrorPutsShownText()
{
    Fixture f;
    // Clicking the disabled button does nothing; calling startTranscription directly with no file
    // sets the error instead.
    QTest::mouseClick(f.transcribe(), Qt::LeftButton); // disabled: nothing happens
    f.screen->startTranscription();
    QCOMPARE(f.find<QLabel>(QStringLiteral("errorText"))->text(), QStringLiteral("Please choose an audio file first."));
    QVERIFY(f.find<QLabel>(QStringLiteral("errorText"))->isVisible());
    // The clipboard is preset so the copy visibly replaces it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(f.find<QPushButton>(QStringLiteral("copyErrorButton")), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Please choose an audio file first."));
}

// Tab stops at the error's text, which can be selected from the keyboard,
// and at Copy Error, and each shows it has the keys: a ring in the accent
// at its edge, in the app's style.
void FileScreenTest::errorShowsWhereTheKeysGo()
{
    QApplication::setStyle(new FocusRingStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    // Puts plain Fusion back at the end, so later tests don't draw focus rings.
    const auto restore = qScopeGuard([] { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); });
    Fixture f;
    f.screen->startTranscription();
    auto *text = f.find<QLabel>(QStringLiteral("errorText"));
    auto *copy = f.find<QPushButton>(QStringLiteral("copyErrorButton"));
    QVERIFY(text->isVisible() && copy->isVisible());
    QApplication::setActiveWindow(f.screen.get());
    QVERIFY(QTest::qWaitForWindowActive(f.screen.get()));
    // Focus starts on Transcribe so neither target is focused when the baseline edges are taken.
    f.transcribe()->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    const QColor accent = f.screen->palette().color(QPalette::Highlight);
    const auto edge = [](QWidget *widget) {
        const QImage image = widget->grab().toImage();
        // Samples one pixel in from the left edge at mid-height, where the ring is drawn.
        return image.pixelColor(1, image.height() / 2);
    };
    const auto distance = [](const QColor &a, const QColor &b) {
        // Sum of per-channel differences: above 100 counts as far from the accent, below 60 as on
        // it.
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    const QColor textEdge = edge(text);
    const QColor copyEdge = edge(copy);
    QVERIFY(distance(textEdge, accent) > 100 && distance(copyEdge, accent) > 100);

    const auto tabTo = [](QWidget *target) {
        // Tabs at most 40 times from whatever has focus; false if the target is never reached.
        for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QApplication::processEvents();
        }
        return QApplication::focusWidget() == target;
    };
    QVERIFY(tabTo(text));
    QVERIFY2(distance(edge(text), accent) < 60, qPrintable(edge(text).name() + " " + accent.name()));
    QVERIFY(tabTo(copy));
    // Once focus moves on, the text's edge returns to exactly its unfocused colour.
    QCOMPARE(edge(text), textEdge);
    QVERIFY2(distance(edge(copy), accent) < 60, qPrintable(edge(copy).name() + " " + accent.name()));
}

void FileScreenTest::transcriptWindowFollowsTheScreen()
{
    Fixture f;
    auto *open = f.find<QPushButton>(QStringLiteral("openFullViewButton"));
    TranscriptWindowHost *host = f.screen->transcriptWindowHost();
    f.screen->run()->applyOutput(header + timedLines(0, 2, QStringLiteral("- Hello world")));
    QVERIFY(open->isVisible() && open->isEnabled());
    QTest::mouseClick(open, Qt::LeftButton);
    QPointer<QWidget> window = host->transcriptWindow();
    QVERIFY(window);
    auto *view = window->findChild<TranscriptWindowView *>();
    TranscriptWindowText *rows = view->transcriptArea();
    QCOMPARE(rows->rowCount(), 2);
    QCOMPARE(rows->rowText(1), QStringLiteral("- Hello world"));
    // Row 1 spans 2 to 4 s, with an arrow in place of "-->".
    QCOMPARE(rows->rowTimestamp(1), QStringLiteral("00:00:02.000 → 00:00:04.000"));
    QCOMPARE(f.screen->transcriptWindowModel()->counts(), f.screen->output()->countsText());
    // A second click reuses the open window rather than making another.
    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(host->transcriptWindow(), window.data());

    // The window follows the run and the Strip switch both ways.
    f.screen->run()->applyOutput(header + timedLines(0, 3, QStringLiteral("- Hello world")));
    // The open window picks up the longer output: 3 rows.
    QCOMPARE(rows->rowCount(), 3);
    view->findChild<QCheckBox *>(QStringLiteral("windowStripToggle"))->setChecked(true);
    QVERIFY(f.screen->output()->stripDashes());
    QVERIFY(f.find<QCheckBox>(QStringLiteral("stripDashesToggle"))->isChecked());
    QCOMPARE(rows->rowText(2), QStringLiteral("Hello world"));
    // Switching Strip off on the screen unchecks the window's switch and brings the dash back.
    f.find<QCheckBox>(QStringLiteral("stripDashesToggle"))->setChecked(false);
    QVERIFY(!view->findChild<QCheckBox *>(QStringLiteral("windowStripToggle"))->isChecked());
    QCOMPARE(rows->rowText(2), QStringLiteral("- Hello world"));

    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("windowCopyButton")), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), f.screen->output()->outputText());

    // Closing the window clears the host's pointer; reopening builds from the current output, 4
    // rows.
    window->close();
    QVERIFY(!host->transcriptWindow());
    f.screen->run()->applyOutput(header + timedLines(0, 4));
    QTest::mouseClick(open, Qt::LeftButton);
    QVERIFY(host->transcriptWindow());
    QCOMPARE(host->transcriptWindow()->findChild<TranscriptWindowView *>()->transcriptArea()->rowCount(), 4);
    host->closeTranscriptWindow();
}

void FileScreenTest::longLineIsCutInItsRow()
{
    // A run that never breaks its line, delivered piece by piece: its row
    // shows the line's start, while search, Copy and the window's rows go on
    // from the whole line.
    Fixture f;
    TranscriptionRun *run = f.screen->run();
    QString output;
    const auto deliver = [&](const QString &more) {
        output += more;
        run->appendOutput(more, false);
    };
    // Four deliveries of 300 × 13 characters, 15600 in all, then "needle", none with a line break,
    // so everything is one line.
    for (int i = 0; i < 4; ++i)
        deliver(QStringLiteral("spoken words ").repeated(300));
    deliver(QStringLiteral("needle"));
    // The row shows the first shownRowLength characters followed by an ellipsis.
    const QString cut = output.first(shownRowLength) + QChar(0x2026);
    QCOMPARE(f.list()->rowCount(), 1);
    QCOMPARE(f.list()->rowText(0), cut);
    f.find<QLineEdit>(QStringLiteral("searchField"))->setText(QStringLiteral("needle"));
    // Search runs on the whole line, finding "needle" beyond the cut.
    QCOMPARE(f.find<QLabel>(QStringLiteral("matchCounter"))->text(), QStringLiteral("1 / 1"));

    deliver(QStringLiteral("\nnext"));
    QCOMPARE(f.list()->rowCount(), 2);
    QCOMPARE(f.list()->rowText(0), cut);
    QCOMPARE(f.list()->rowText(1), QStringLiteral("next"));
    QTest::mouseClick(f.find<QPushButton>(QStringLiteral("copyOutputButton")), Qt::LeftButton);
    // Copy gives the whole delivered output, not the cut rows.
    QCOMPARE(QGuiApplication::clipboard()->text(), output);

    f.screen->openTranscriptWindow();
    TranscriptWindowText *rows =
        f.screen->transcriptWindowHost()->transcriptWindow()->findChild<TranscriptWindowView *>()->transcriptArea();
    // Text after the last line break extends the second row in the window too.
    deliver(QStringLiteral(" more"));
    QCOMPARE(rows->rowCount(), 2);
    QCOMPARE(rows->rowText(0), cut);
    QCOMPARE(rows->rowText(1), QStringLiteral("next more"));
    f.screen->transcriptWindowHost()->closeTranscriptWindow();
}

void FileScreenTest::shownTextFollowsTheRunPieceByPiece_data()
{
    // `before`: what a first run showed before this one started again;
    // `after`: what happens to the run once the output is in.
    QTest::addColumn<QString>("before");
    // Columns: the earlier run's text, the full output, the size of each delivered piece, the
    // search query, and events to run after the deliveries.
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("piece");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("after");
    const QString words = QStringLiteral("words");
    const QStringList none;
    const QString logs = QStringLiteral("plain words\nwhisper_init_from_file: loading\nmore words\n- dashed\n");
    // Pieces of 3 characters split log lines mid-word, and some of those lines drop out of the
    // shown text once whole.
    QTest::newRow("log lines arriving in pieces") << logs.first(30) << logs << 3 << words << none;
    const QString timed = QStringLiteral("stray text\n") + header + timedLines(0, 3, QStringLiteral("- Hello")) +
                          QStringLiteral("[00:00:06.000 --> 00:00:08.000]   - last");
    // Stray text and the header come before the timed lines, and the last timed line has no line
    // break.
    QTest::newRow("timed lines after stray text") << timed.first(100) << timed << 5 << words << none;
    const QString unbroken = QStringLiteral("- words ").repeated(40);
    QTest::newRow("one line never broken") << unbroken.first(160) << unbroken << 11 << words << none;
    // The earlier text matches the output's length at the point of the restart but differs in
    // content.
    QTest::newRow("a line of the same length, another")
        << QStringLiteral("alpha words\nbravo") << QStringLiteral("alpha words\nbrave\nmore words\n") << 20 << words
        << none;
    QTest::newRow("started again at the same length")
        << QStringLiteral("alpha words") << QStringLiteral("bravo words\nmore words\n") << 11 << words << none;
    // A one-character output that is also the query, so a hit exists when the run finishes, a new
    // file is chosen and a new run starts.
    QTest::newRow("hits of the last run, a new file, a new run")
        << QString() << QStringLiteral("-") << 1 << QStringLiteral("-")
        << QStringList{QStringLiteral("finish"), QStringLiteral("new source"), QStringLiteral("start")};
    QTest::newRow("a mark that starts a character after a slice")
        << QString() << QStringLiteral("[00:00:00.000 --> 00:00:01.000]  w \u094d\n") << 1 << words << none;
    // A piece size of 49 cuts the deliveries inside the time range.
    QTest::newRow("a time range after an astral character, delivered inside the range")
        << QString()
        << QStringLiteral("\U0001F3B5 la la la la la la la la la [00:00:02.000 --> 00:00:04.500] sing\n") << 49
        << words << none;
    // Pieces of 73; after the output is in, the run finishes and the output is cleared.
    QTest::newRow("a timed line after the block ends")
        << QString()
        << QStringLiteral("[00:00:00.000 --> 00:00:01.000]  Hello\nwhisper_full_with_state: warning\n"
                          "[00:00:01.000 --> 00:00:02.000]  world\n")
        << 73 << words << QStringList{QStringLiteral("finish"), QStringLiteral("clear")};
    // Clear comes between two deliveries of the whole text during a run, which is then stopped.
    QTest::newRow("cleared during a run, then delivered again")
        << QString() << header + timedLines(0, 3) << 40 << words
        << QStringList{QStringLiteral("new source"), QStringLiteral("start"), QStringLiteral("deliver"),
                       QStringLiteral("clear"),
                       QStringLiteral("deliver"), QStringLiteral("clear"), QStringLiteral("stop")};
    QTest::newRow("frame marks of a text document")
        << QString() << QStringLiteral("a\ufdd0b words\n\ufdd1") << 2 << words << none;
    QTest::newRow("U+180E after a time range")
        << QString() << QStringLiteral("[00:00:00.000 --> 00:00:01.000]\u180e\n[00:00:01.000 --> 00:00:02.000] \u180e x")
        << 4 << words << none;
}

void FileScreenTest::shownTextFollowsTheRunPieceByPiece()
{
    // After every delivery, whether the text grew, lost a line that turned
    // out to be a log line, switched to the timed lines or started again, and
    // with Strip switched on halfway, the output area, its search, the list
    // and the open window show what the whole-text functions give for the
    // run's fields; so they do after the run ends, a new file is chosen, a
    // new run starts and the output is cleared.
    QFETCH(QString, before);
    QFETCH(QString, output);
    QFETCH(int, piece);
    QFETCH(QString, query);
    QFETCH(QStringList, after);
    Fixture f;
    f.backend->holdProcess = true;
    TranscriptionRun *run = f.screen->run();
    OutputAreaModel *shown = f.screen->output();
    shown->setSearchText(query);
    f.screen->openTranscriptWindow();
    TranscriptWindowText *windowRows =
        f.screen->transcriptWindowHost()->transcriptWindow()->findChild<TranscriptWindowView *>()->transcriptArea();
    const auto check = [&] {
        const TranscriptionRunState &state = run->state();
        // The expected text and everything derived from it are recomputed from the run's whole
        // state with the whole-text functions on every call.
        const QString expected = outputText(state.rawOutput, state.transcript, shown->stripDashes());
        const QStringList lines = splitLines(expected);
        const QList<Match> matches = findMatches(lines, searchQuery(shown->searchText()));
        QCOMPARE(shown->outputText(), expected);
        // Lines are compared only for non-empty text; an empty text must show no rows.
        if (!expected.isEmpty())
            QCOMPARE(shown->lines(), lines);
        QCOMPARE(shown->countsText(), countsText(expected));
        QCOMPARE(shown->matches(), matches);
        QCOMPARE(f.find<QToolButton>(QStringLiteral("nextMatchButton"))->isEnabled(), !matches.isEmpty());
        QCOMPARE(f.list()->rowCount(), expected.isEmpty() ? 0 : int(lines.size()));
        for (int row = 0; row < f.list()->rowCount(); ++row)
            QCOMPARE(f.list()->rowText(row), shownRow(lines[row]));
        const TranscriptWindowModel *window = f.screen->transcriptWindowModel();
        QCOMPARE(window->transcript(), expected);
        QCOMPARE(window->counts(), countsText(expected));
        // Segments come from the raw output with the current Strip setting, and the exporter has
        // segments exactly when parseSegments finds any.
        QCOMPARE(window->segments(), parseWindowSegments(state.rawOutput, shown->stripDashes()));
        QCOMPARE(f.screen->findChild<ExportButtons *>()->exporter().hasSegments(),
                 !parseSegments(state.rawOutput, shown->stripDashes()).isEmpty());
        const QStringList windowLines = displayLines(*window);
        QCOMPARE(windowRows->rowCount(), int(windowLines.size()));
        for (int row = 0; row < windowRows->rowCount(); ++row)
            QCOMPARE(windowRows->rowText(row), shownRow(windowLines[row]));
    };
    QString raw = before;
    // The earlier run's text arrives as a continuing delivery; raw then starts empty because the
    // first piece below goes with true and replaces it, as the run's raw output must then equal
    // raw.
    run->appendOutput(raw, false);
    check();
    raw.clear();
    // QCOMPARE inside check returns only from the lambda, so the loop stops itself once a
    // comparison has failed.
    for (qsizetype at = 0; at < output.size() && !QTest::currentTestFailed(); at += piece) {
        // Switched before a delivery: its own sync must not stand in for the delivery's.
        if (at >= output.size() / 2)
            shown->setStripDashes(true);
        const QString more = output.mid(at, piece);
        raw += more;
        run->appendOutput(more, at == 0);
        QCOMPARE(run->state().rawOutput, raw);
        check();
    }
    for (const QString &event : after) {
        if (QTest::currentTestFailed())
            return;
        if (event == QStringLiteral("finish")) {
            run->finishTranscription(raw, QStringLiteral("en"));
        } else if (event == QStringLiteral("new source")) {
            f.choose(QStringLiteral("/tmp/another.wav"));
            QCOMPARE(run->state().rawOutput, raw);
        } else if (event == QStringLiteral("start")) {
            QTest::mouseClick(f.transcribe(), Qt::LeftButton);
            QTRY_VERIFY(run->state().isTranscribing);
        } else if (event == QStringLiteral("deliver")) {
            // Sends the whole text again as a new start, replacing what is there.
            run->appendOutput(raw, true);
        } else if (event == QStringLiteral("stop")) {
            run->stopTranscription();
            // holdProcess is released so the backend can end; the run must then report
            // "Cancelled".
            f.backend->holdProcess = false;
            QTRY_VERIFY(!run->isBusy());
            QCOMPARE(run->state().status, QStringLiteral("Cancelled"));
        } else if (event == QStringLiteral("clear")) {
            QTest::mouseClick(f.find<QPushButton>(QStringLiteral("clearOutputButton")), Qt::LeftButton);
            QCOMPARE(run->state().rawOutput, QString());
        }
        check();
    }
    // Whatever the events left running is released and waited for, so no run outlives the Fixture.
    f.backend->holdProcess = false;
    f.backend->release = true;
    QTRY_VERIFY(!run->isBusy());
    f.screen->transcriptWindowHost()->closeTranscriptWindow();
}

void FileScreenTest::linesAddedBelowTheViewPaintNothing()
{
    // Rows that land below the visible part cost no repaint of the list, yet
    // the scroll range grows with them; a row in sight that grows is painted.
    Fixture f;
    TranscriptionRun *run = f.screen->run();
    TranscriptLineView *list = f.list();
    QString output = header + timedLines(0, 100);
    run->applyOutput(output);
    // 100 rows in an 800-pixel screen exceed the list's height, giving a scroll range; events are
    // processed afterwards so pending paints are done before the spy counts.
    QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);
    QCoreApplication::processEvents();
    struct PaintSpy : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } spy;
    list->viewport()->installEventFilter(&spy);
    const int range = list->verticalScrollBar()->maximum();
    const int rows = list->rowCount();

    // 20 more rows land below the visible part: no paint, but the range and row count grow.
    output += timedLines(100, 120);
    run->appendOutput(timedLines(100, 120), false);
    QCoreApplication::processEvents();
    QCOMPARE(spy.paints, 0);
    QVERIFY(list->verticalScrollBar()->maximum() > range);
    QCOMPARE(list->rowCount(), rows + 20);

    // Scrolled to the bottom, a row that grows in sight must repaint.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    spy.paints = 0;
    run->appendOutput(QStringLiteral("[00:04:00.000 --> 00:04:02.000]   last words"), false);
    QTRY_VERIFY(spy.paints > 0);
    QCOMPARE(list->rowText(list->rowCount() - 1), QStringLiteral("last words"));
}

void FileScreenTest::transcriptWindowPlaysTheFile()
{
    // The real player through the test rig's sound server.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tone.wav"));
    // ffmpeg writes a 1.2 s, 440 Hz tone to play.
    QVERIFY(test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1.2", file}));
    Fixture f;
    TranscriptWindowModel *model = f.screen->transcriptWindowModel();
    f.screen->run()->applyOutput(header + timedLines(0, 1));
    QTest::mouseClick(f.find<QPushButton>(QStringLiteral("openFullViewButton")), Qt::LeftButton);
    QWidget *window = f.screen->transcriptWindowHost()->transcriptWindow();
    auto *play = window->findChild<QPushButton *>(QStringLiteral("windowPlayButton"));
    // Play is disabled until a file is chosen, then the duration reads about 1.2 s.
    QVERIFY(!play->isEnabled());

    f.choose(file);
    QVERIFY(play->isEnabled());
    QVERIFY(qAbs(model->playbackDuration() - 1.2) < 0.1);
    QVERIFY(window->findChild<QSlider *>(QStringLiteral("windowPositionSlider"))->isEnabled());
    QTest::mouseClick(play, Qt::LeftButton);
    QCOMPARE(play->text(), QStringLiteral("Pause"));
    // The single timed line covers 0 to 2 s, so playback highlights segment 0 in the model and the
    // window.
    QTRY_COMPARE_WITH_TIMEOUT(model->activeSegmentIndex(), 0, 10000);
    QCOMPARE(window->findChild<TranscriptWindowView *>()->transcriptArea()->highlightedRow(), 0);

    // Closing the window does not stop the player; the end of the file does.
    f.screen->transcriptWindowHost()->closeTranscriptWindow();
    QVERIFY(model->isPlaying());
    // The end of the file stops playback, resets the time to 0 and clears the active segment
    // without setting an error.
    QTRY_VERIFY_WITH_TIMEOUT(!model->isPlaying(), 15000);
    QCOMPARE(model->currentTime(), 0.0);
    QVERIFY(!model->activeSegmentIndex());
    QCOMPARE(f.screen->run()->state().error, std::nullopt);
    f.screen->openTranscriptWindow();
    play = f.screen->transcriptWindowHost()->transcriptWindow()->findChild<QPushButton *>(
        QStringLiteral("windowPlayButton"));
    // A reopened window shows Play, matching the stopped player.
    QCOMPARE(play->text(), QStringLiteral("Play"));
    f.screen->transcriptWindowHost()->closeTranscriptWindow();
}

void FileScreenTest::windowGrooveClickSeeksTheRealPlayer()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tone.wav"));
    // A 10 s tone, so a click at 0.75 of the groove lands near 7.5 s.
    QVERIFY(test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=10", file}));
    Fixture f;
    f.choose(file);
    f.screen->openTranscriptWindow();
    QWidget *window = f.screen->transcriptWindowHost()->transcriptWindow();
    auto *play = window->findChild<QPushButton *>(QStringLiteral("windowPlayButton"));
    auto *slider = window->findChild<QSlider *>(QStringLiteral("windowPositionSlider"));
    WindowPlayback &playback = *f.screen->windowPlayback();

    // Before any Play the click opens a paused player there.
    const double clicked = test::clickGroove(slider, 0.75);
    QVERIFY2(qAbs(clicked - 7.5) < 1, qPrintable(QString::number(clicked)));
    // The groove click before any Play creates the player paused at the clicked time.
    QVERIFY(playback.player());
    QCOMPARE(playback.player()->currentTime(), clicked);
    QCOMPARE(play->text(), QStringLiteral("Play"));

    // Playing, a click further back moves it back and it plays on.
    QTest::mouseClick(play, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(playback.playbackCurrentTime() > clicked, 15000);
    // A quarter along, near 2.5 s, before where playback had reached.
    const double back = test::clickGroove(slider, 0.25);
    QVERIFY2(qAbs(back - 2.5) < 1, qPrintable(QString::number(back)));
    QVERIFY(playback.player()->currentTime() < clicked);
    QVERIFY(playback.player()->isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(playback.playbackCurrentTime() > back, 15000);
    // Playback goes on from the earlier point, still short of the first click.
    QVERIFY(playback.playbackCurrentTime() < clicked);
    f.screen->transcriptWindowHost()->closeTranscriptWindow();
}

void FileScreenTest::anotherFilePlaysInsteadOfTheFirst()
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.wav"));
    const QString second = dir.filePath(QStringLiteral("second.wav"));
    QVERIFY(test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1.2", first}));
    QVERIFY(test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2.5", second}));
    // Guarded pointers read null once a player is deleted, which the test uses to see the first
    // one go.
    QList<QPointer<test::FakeAudioPlayer>> players;
    Fixture f([&] {
        auto player = std::make_unique<test::FakeAudioPlayer>();
        // Length 0 until the test sets it, so the duration shown can't come from this player at
        // first.
        player->length = 0; // learnt while the file opens
        players.append(player.get());
        return player;
    });
    TranscriptWindowModel *model = f.screen->transcriptWindowModel();
    f.choose(first);
    f.screen->openTranscriptWindow();
    auto *play = f.screen->transcriptWindowHost()->transcriptWindow()->findChild<QPushButton *>(
        QStringLiteral("windowPlayButton"));
    QTest::mouseClick(play, Qt::LeftButton);
    QCOMPARE(players.size(), 1);
    QCOMPARE(players[0]->opened, first);
    // The test sets the player's length and position; the model picks up the 0.5 s position.
    players[0]->length = 1.2;
    players[0]->time = 0.5;
    QTRY_COMPARE(model->currentTime(), 0.5);

    // The new file's length shows at once; Play plays it from its start.
    f.choose(second);
    // The new file stops playback, resets the time to 0 and shows its 2.5 s length before any
    // player opens it.
    QVERIFY(!model->isPlaying());
    QCOMPARE(play->text(), QStringLiteral("Play"));
    QCOMPARE(model->currentTime(), 0.0);
    QVERIFY(qAbs(model->playbackDuration() - 2.5) < 0.1);
    // Play opens a second player on the new file and plays it, and the first player is deleted.
    QTest::mouseClick(play, Qt::LeftButton);
    QCOMPARE(players.size(), 2);
    QCOMPARE(players[1]->opened, second);
    QVERIFY(players[1]->playing);
    QTRY_VERIFY(!players[0]); // the first player is gone
    QVERIFY(qAbs(model->playbackDuration() - 2.5) < 0.1);
    f.screen->transcriptWindowHost()->closeTranscriptWindow();
}

VELNOTE_TEST_MAIN(FileScreenTest)
#include "tst_file_screen.moc"
