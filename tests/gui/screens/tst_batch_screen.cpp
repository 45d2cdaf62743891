// The batch screen offscreen, over a backend that runs in the test process.
#include "app/DesktopServices.h"
#include "core/StandardFolders.h"
#include "desktop/export/BatchExport.h"
#include "gui/export/ExportButtons.h"
#include "gui/screens/BatchProcessingView.h"
#include "gui/screens/ModelChoice.h"
#include "gui/screens/OutputAreaModel.h"
#include "gui/viewer/TranscriptWindowHost.h"
#include "gui/viewer/TranscriptWindowView.h"
#include "support/FakeOpenFileDialog.h"
#include "support/FakeTranscriptionBackend.h"
#include "support/FileSizeLimit.h"
#include "support/TestEnvironment.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cstring>

using namespace velnote;

namespace
{

// The run's output as the backend delivers it: a header, then two timed lines, the first starting
// with a dash, so Strip has something to remove; the tests expect "- Hello\nworld" shown, and
// "Hello" and "world" with Strip on.
const QString output = QStringLiteral("main: processing 'a.wav' (32000 samples, 2.0 sec)\n\n"
                                      "[00:00:00.000 --> 00:00:01.000]   - Hello\n"
                                      "[00:00:01.000 --> 00:00:02.000]   world\n");

// A batch screen built on the desktop services with the dialog, backend, model list, export folder
// and history save replaced, so a test drives it offscreen and reads what it saved.
struct Screen {
    std::shared_ptr<test::FakeOpenFileDialog> dialog = std::make_shared<test::FakeOpenFileDialog>();
    std::shared_ptr<test::FakeTranscriptionBackend> backend = std::make_shared<test::FakeTranscriptionBackend>();
    std::unique_ptr<BatchProcessingView> view;
    // One "source: shown text" entry per history save, in the order saved.
    QStringList saved;
    // Named after the running test function, so each test exports into its own folder; the status
    // line names its last part, e.g. "exports-runShowsRowsAndSelectedOutput".
    QString folder = test::isolatedRoot() + "/exports-" + QString::fromLatin1(QTest::currentTestFunction());

    Screen()
    {
        // Every file prepares to the same path, delivers the same output once and returns it as
        // its result; release lets each run finish without the test stepping in.
        backend->prepared = QStringLiteral("/m/a.wav");
        backend->outputs = {output};
        backend->result = output;
        backend->release = true;
        BatchProcessingView::Services services = DesktopServices().batchScreen();
        services.backend = backend;
        services.openDialog = dialog;
        // A single model row, so a model is selected and Transcribe enables once files are chosen.
        services.models = new ModelChoice([] {
            return QList<ModelChoice::Row>{{QStringLiteral("tiny"), QStringLiteral("Tiny"), "/m/tiny.bin"}};
        });
        // The folder chooser always answers with this test's folder, never cancelling.
        services.chooseExportFolder = [this] { return std::optional<QString>(folder); };
        services.saveToHistory = [this](const HistoryRunSnapshot &run, const HistoryRunOutput &shown) {
            saved << run.sourcePath + ": " + shown.shownText;
        };
        view = std::make_unique<BatchProcessingView>(services);
        view->resize(900, 1000);
        view->show();
        // Shown and appeared before any test step, so the visibility checks below read real widget
        // state.
        view->handleAppear();
    }
    // Yields null when no child has the name; the helpers below dereference it, so a wrong name
    // crashes the test instead of failing it.
    template <typename T> T *find(const QString &name) const { return view->findChild<T *>(name); }
    QString text(const QString &name) const { return find<QLabel>(name)->text(); }
    bool shown(const QString &name) const { return find<QWidget>(name)->isVisible(); }
    // Sets the dialog's answers before the click, because the button opens the dialog and takes
    // whatever it holds.
    void pick(const QStringList &files)
    {
        dialog->answers = files;
        QTest::mouseClick(find<QPushButton>("chooseFilesButton"), Qt::LeftButton);
    }
};

} // namespace

class BatchScreenTest : public QObject
{
    Q_OBJECT
private slots:
    void fileList_data();
    void fileList();
    void runShowsRowsAndSelectedOutput();
    void fullViewShowsTheSelectedResult();
    void exportAllWithoutContent();
    void exportAllKeepsWhatIsThere();
    void uniqueFolderNames();
};

// Columns: files picked, the expected count label, how many of the five name labels show, and the
// "more" text. Above five, exactly five names show and the rest are counted: for twelve, 12 − 5 =
// 7 gives "…and 7 more".
void BatchScreenTest::fileList_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("countText");
    QTest::addColumn<int>("names");
    QTest::addColumn<QString>("more");
    QTest::newRow("none") << 0 << "No files selected" << 0 << "";
    QTest::newRow("one") << 1 << "1 file ready" << 1 << "";
    QTest::newRow("five") << 5 << "5 files ready" << 5 << "";
    QTest::newRow("six") << 6 << "6 files ready" << 5 << "…and 1 more";
    QTest::newRow("twelve") << 12 << "12 files ready" << 5 << "…and 7 more";
}

void BatchScreenTest::fileList()
{
    QFETCH(int, count);
    QFETCH(QString, countText);
    QFETCH(int, names);
    QFETCH(QString, more);
    Screen screen;
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << QStringLiteral("/m/f%1.wav").arg(i);
    // For count 0 the first pick is skipped and the second picks an empty list, leaving "No files
    // selected".
    if (count)
        screen.pick(files + files.mid(0, 1)); // a file twice in one pick is added once
    screen.pick(files.mid(0, 1));             // and again later: still once
    QCOMPARE(screen.view->selectedFileURLs(), files);
    QCOMPARE(screen.text("selectedFilesCount"), countText);
    // Labels selectedFileName0 to selectedFileName4 exist; only those below the expected count
    // show.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(screen.shown(QStringLiteral("selectedFileName%1").arg(i)), i < names);
    QCOMPARE(screen.shown("moreFiles"), !more.isEmpty());
    if (!more.isEmpty())
        QCOMPARE(screen.text("moreFiles"), more);
    QCOMPARE(screen.shown("clearFilesButton"), count > 0);
    QCOMPARE(screen.find<QPushButton>("transcribeButton")->isEnabled(), count > 0);
    // The results section stays hidden until a run starts.
    QVERIFY(!screen.shown("resultsSection"));
}

void BatchScreenTest::runShowsRowsAndSelectedOutput()
{
    Screen screen;
    screen.pick({"/m/one.wav", "/m/two.mp4"});
    auto *transcribe = screen.find<QPushButton>("transcribeButton");
    QCOMPARE(transcribe->text(), QStringLiteral("Transcribe Files"));
    QTest::mouseClick(transcribe, Qt::LeftButton);

    // Right after the press: the first row is selected and still pending.
    auto *list = screen.find<QListWidget>("resultsList");
    // Pressing Transcribe shows one row per file at once, with the first row selected and still
    // pending.
    QVERIFY(screen.shown("resultsSection"));
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(screen.text("selectedResultStatus"), QStringLiteral("Pending"));
    QVERIFY(!screen.shown("outputHeader"));
    // Choosing files is disabled while the batch runs.
    QVERIFY(!screen.find<QPushButton>("chooseFilesButton")->isEnabled());

    // Both files must finish within 20 s; the status then reads Done.
    QTRY_VERIFY_WITH_TIMEOUT(!screen.view->run()->state().isTranscribing, 20000);
    QCOMPARE(screen.text("statusLine"), QStringLiteral("Done"));
    QCOMPARE(screen.text("selectedResultStatus"), QStringLiteral("Done"));
    QVERIFY(screen.shown("outputHeader"));
    QCOMPARE(screen.view->output()->lines(), (QStringList{"- Hello", "world"}));
    // One history save per file, each with its shown lines joined by a newline.
    QCOMPARE(screen.saved, (QStringList{"/m/one.wav: - Hello\nworld", "/m/two.mp4: - Hello\nworld"}));

    // Choosing the second row shows its output; strip applies to it.
    list->setCurrentRow(1);
    // The tool tip gives the file name only.
    QCOMPARE(screen.find<QLabel>("selectedResultName")->toolTip(), QStringLiteral("two.mp4"));
    screen.view->output()->setStripDashes(true);
    QCOMPARE(screen.view->output()->lines(), (QStringList{"Hello", "world"}));

    // The result's own exports: segments follow the switch, the JSON text is
    // the stored transcript.
    auto *exportButtons = screen.view->findChild<ExportButtons *>();
    // The JSON lands in the downloads folder, named from the source's base name plus
    // "_transcription"; its text keeps the stored dash while its segment text follows Strip.
    exportButtons->exporter().downloadFormat(ExportFormat::json);
    QFile json(StandardFolders::downloads() + "/two_transcription.json");
    QVERIFY(json.open(QIODevice::ReadOnly));
    const QByteArray exported = json.readAll();
    QVERIFY(exported.contains("\"text\" : \"- Hello\\nworld\""));
    QVERIFY(exported.contains("\"text\" : \"Hello\""));

    // Export All writes one file per result; a taken name gets " (1)".
    QVERIFY(QDir().mkpath(screen.folder));
    QFile taken(screen.folder + "/one_transcription.txt");
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    auto *menu = screen.find<QMenu>("exportAllMenu");
    // Emitting aboutToShow lets the menu update its actions before the trigger, as opening it
    // would.
    emit menu->aboutToShow();
    QVERIFY(menu->findChild<QAction *>("exportAllTXT")->isEnabled());
    menu->findChild<QAction *>("exportAllTXT")->trigger();
    QCOMPARE(screen.text("statusLine"),
             QStringLiteral("Exported 2 TXT file(s) to exports-runShowsRowsAndSelectedOutput"));
    QFile first(screen.folder + "/one_transcription (1).txt");
    QVERIFY(first.open(QIODevice::ReadOnly));
    // The TXT follows Strip and ends without a trailing newline.
    QCOMPARE(first.readAll(), QByteArray("Hello\nworld"));
    QVERIFY(QFile::exists(screen.folder + "/two_transcription.txt"));

    // Clear All hides the results but keeps both chosen files.
    QTest::mouseClick(screen.find<QPushButton>("clearAllButton"), Qt::LeftButton);
    QVERIFY(!screen.shown("resultsSection"));
    QCOMPARE(screen.view->selectedFileURLs().size(), 2);
}

void BatchScreenTest::fullViewShowsTheSelectedResult()
{
    Screen screen;
    screen.pick({"/m/one.wav"});
    QTest::mouseClick(screen.find<QPushButton>("transcribeButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!screen.view->run()->state().isTranscribing, 20000);
    auto *open = screen.find<QPushButton>("openFullViewButton");
    QVERIFY(open->isVisible() && open->isEnabled());
    TranscriptWindowHost *host = screen.view->transcriptWindowHost();
    QTest::mouseClick(open, Qt::LeftButton);
    // A guarded pointer, so a closed and deleted window reads as null rather than dangling.
    QPointer<QWidget> window = host->transcriptWindow();
    QVERIFY(window);
    auto *view = window->findChild<TranscriptWindowView *>();
    TranscriptWindowText *rows = view->transcriptArea();
    QCOMPARE(rows->rowCount(), 2);
    QCOMPARE(rows->rowText(0), QStringLiteral("- Hello"));
    QCOMPARE(rows->rowTimestamp(1), QStringLiteral("00:00:01.000 → 00:00:02.000"));
    QCOMPARE(screen.view->transcriptWindowModel()->counts(), screen.view->output()->countsText());
    QVERIFY(!screen.view->transcriptWindowModel()->isPlaybackAvailable());
    // A second click reuses the window already open.
    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(host->transcriptWindow(), window.data());

    // The window's Strip switch is the screen's.
    view->findChild<QCheckBox *>(QStringLiteral("windowStripToggle"))->setChecked(true);
    QVERIFY(screen.view->output()->stripDashes());
    QCOMPARE(rows->rowText(0), QStringLiteral("Hello"));

    // Without a result the window empties.
    QTest::mouseClick(screen.find<QPushButton>("clearAllButton"), Qt::LeftButton);
    QVERIFY(screen.view->transcriptWindowModel()->transcript().isEmpty());
    QVERIFY(screen.view->transcriptWindowModel()->segments().isEmpty());
    host->closeTranscriptWindow();
}

namespace
{

// Records what an export reports; a field keeps its earlier value unless the export sets it.
struct Outcome : ExportOutcome {
    QString status;
    std::optional<QString> error;
    void setStatus(const QString &text) override { status = text; }
    void setError(const std::optional<QString> &text) override { error = text; }
};

} // namespace

void BatchScreenTest::exportAllWithoutContent()
{
    // A result with text but no timed line, and one with nothing at all.
    FileResult text;
    text.url = QStringLiteral("/m/notes.wav");
    text.transcript = QStringLiteral("plain words");
    FileResult empty;
    empty.url = QStringLiteral("/m/empty.wav");
    empty.transcript = QStringLiteral("  \n");
    const QList<FileResult> results{text, empty};
    const BatchExport batch(results, false);
    QVERIFY(batch.anyResultHasText());
    QVERIFY(!batch.anyResultHasSegments());

    // Counts how often a folder is asked for; the chooser answers nothing, as a cancelled one
    // would.
    int asked = 0;
    const auto folder = [&asked]() -> std::optional<QString> {
        ++asked;
        return std::nullopt;
    };
    Outcome outcome;
    // SRT needs segments and none exist, so exportAll reports without asking for a folder.
    batch.exportAll(ExportFormat::srt, folder, outcome);
    QCOMPARE(outcome.status, QStringLiteral("No SRT exports available."));
    QCOMPARE(asked, 0);
    // CSV exports from text alone: one item, and the whitespace-only result is left out.
    const Expected<QList<BatchExportItem>> items = batch.buildExportItems(ExportFormat::csv);
    QCOMPARE(items.value().size(), 1);
    QCOMPARE(items.value().first().fileName, QStringLiteral("notes_transcription.csv"));
    // Markdown has content, so the folder is asked for once; the cancelled answer leaves the
    // status as it was.
    batch.exportAll(ExportFormat::markdown, folder, outcome); // cancelled folder: nothing said
    QCOMPARE(asked, 1);
    QCOMPARE(outcome.status, QStringLiteral("No SRT exports available."));
}

void BatchScreenTest::exportAllKeepsWhatIsThere()
{
    const QString folder = test::isolatedRoot() + "/keeps";
    QVERIFY(QDir().mkpath(folder));
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(folder + '/' + name);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    const auto read = [&](const QString &name) {
        QFile file(folder + '/' + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    };
    QList<FileResult> results;
    for (const QString &name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        FileResult result;
        result.url = "/m/" + name + ".wav";
        // c gets 100000 characters, so its file goes beyond the 4096-byte limit used later.
        result.transcript = name == "c" ? QString(100000, 'c') : "text of " + name;
        results.append(result);
    }
    const BatchExport batch(results, false);
    const auto chosen = [&folder] { return std::optional<QString>(folder); };

    // The folder already holds two of the names: both stay as they were.
    QVERIFY(write("a_transcription.txt", "mine"));
    QVERIFY(write("b_transcription (1).txt", "mine too"));
    QVERIFY(write("b_transcription.txt", "and mine"));
    Outcome outcome;
    batch.exportAll(ExportFormat::txt, chosen, outcome);
    QCOMPARE(outcome.status, QStringLiteral("Exported 3 TXT file(s) to keeps"));
    QCOMPARE(read("a_transcription.txt"), QByteArray("mine"));
    QCOMPARE(read("a_transcription (1).txt"), QByteArray("text of a"));
    QCOMPARE(read("b_transcription.txt"), QByteArray("and mine"));
    QCOMPARE(read("b_transcription (1).txt"), QByteArray("mine too"));
    QCOMPARE(read("b_transcription (2).txt"), QByteArray("text of b"));
    QCOMPARE(read("c_transcription.txt").size(), 100000);

    // The third file cannot be written whole (the size limit stands for a
    // full disk): the first two stay, no partial third is left, and the
    // error gives the system's reason.
    QVERIFY(QDir(folder).removeRecursively() && QDir().mkpath(folder));
    Outcome failed;
    // Preset so the test can see that a failed export leaves the status alone.
    failed.status = QStringLiteral("earlier");
    // Under the 4096-byte file size limit, a and b (9 bytes each) are written and c's 100000 bytes
    // fail with EFBIG.
    QVERIFY(test::withFileSizeLimit(4096, [&] { batch.exportAll(ExportFormat::txt, chosen, failed); }));
    QCOMPARE(failed.error.value_or(QString()),
             QStringLiteral("Failed to export TXT: ") + QString::fromLocal8Bit(std::strerror(EFBIG)));
    QCOMPARE(failed.status, QStringLiteral("earlier"));
    // Hidden files are listed too, so a leftover partial file under a dot name would show.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"a_transcription.txt", "b_transcription.txt"}));
}

void BatchScreenTest::uniqueFolderNames()
{
    const QString folder = test::isolatedRoot() + "/unique";
    // A directory named taken.txt.
    QVERIFY(QDir().mkpath(folder + "/taken.txt")); // a folder counts as taken
    QVERIFY(QDir().mkpath(folder + "/bare"));
    // A symbolic link to a path that does not exist.
    QVERIFY(QFile::link(folder + "/nowhere", folder + "/link.txt")); // so does a dangling link
    QCOMPARE(uniqueFolderURL(folder, "free.txt").value(), folder + "/free.txt");
    // Nothing in the test creates free.txt between the calls, so the first call itself leaves an
    // entry at the name it returns.
    QCOMPARE(uniqueFolderURL(folder, "free.txt").value(), folder + "/free (1).txt"); // the first one was claimed
    QCOMPARE(uniqueFolderURL(folder, "taken.txt").value(), folder + "/taken (1).txt");
    // A name without an extension gets the number at its end.
    QCOMPARE(uniqueFolderURL(folder, "bare").value(), folder + "/bare (1)");
    QCOMPARE(uniqueFolderURL(folder, "link.txt").value(), folder + "/link (1).txt");
    // Claiming a name beside the link does not create the link's target.
    QVERIFY(!QFile::exists(folder + "/nowhere"));
}

VELNOTE_TEST_MAIN(BatchScreenTest)
#include "tst_batch_screen.moc"
