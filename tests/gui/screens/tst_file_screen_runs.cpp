// The file screen with its real parts: the runner, the audio preparation,
// the shared models view model and the history store. A stand-in whisper-cli
// plays the edge cases; the real one transcribes a generated video.
#include "app/DesktopServices.h"
#include "core/StandardFolders.h"
#include "core/TranscriptionHistoryStore.h"
#include "gui/screens/ModelChoice.h"
#include "gui/screens/OutputArea.h"
#include "gui/screens/OutputAreaModel.h"
#include "gui/screens/TranscriptFromFileView.h"
#include "gui/screens/TranscriptLineView.h"
#include "support/FakeOpenFileDialog.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include "core/models/ModelsSettingsViewModel.h"
#include "gui/export/ExportButtons.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <cmath>

using namespace velnote;
using velnote::test::runTool;

namespace
{

// Builds the file screen from the desktop services with only the open dialog swapped for a fake,
// shows it and records the highest progress any state change reports.
struct Screen {
    // Shared with the view's services, so `transcribe` can set the file the next "choose file"
    // click returns.
    std::shared_ptr<test::FakeOpenFileDialog> dialog = std::make_shared<test::FakeOpenFileDialog>();
    std::unique_ptr<TranscriptFromFileView> view;
    // The maximum over every `stateChanged`, with no progress counted as 0. The state's own
    // progress at the end can't show that 1.0 was reached.
    double highestProgress = 0;

    Screen()
    {
        TranscriptFromFileView::Services services = DesktopServices().fileScreen();
        services.openDialog = dialog;
        view = std::make_unique<TranscriptFromFileView>(services);
        // Uses the view as context, so the connection ends with the view, which this object owns.
        QObject::connect(view->run(), &TranscriptionRun::stateChanged, view.get(), [this] {
            highestProgress = std::max(highestProgress, view->run()->state().progress.value_or(0));
        });
        view->resize(900, 800);
        view->show();
        // Called after `show`, as when the screen appears in the app, so the model choice and
        // services start as they would there.
        view->handleAppear();
    }
    template <typename T> T *find(const QString &name) const { return view->findChild<T *>(name); }
    QString status() const { return find<QLabel>(QStringLiteral("statusLine"))->text(); }
    void transcribe(const QString &file)
    {
        // The fake dialog returns this path on the next open, so the click below selects it
        // without a real dialog.
        dialog->answer = file;
        QTest::mouseClick(find<QPushButton>(QStringLiteral("chooseFileButton")), Qt::LeftButton);
        // Transcribe is enabled only once a file and a model are chosen; checked here so a failed
        // setup shows before the run.
        QVERIFY(find<QPushButton>(QStringLiteral("transcribeButton"))->isEnabled());
        QTest::mouseClick(find<QPushButton>(QStringLiteral("transcribeButton")), Qt::LeftButton);
    }
    QStringList rows() const
    {
        QStringList rows;
        // Rows are read from the output area's transcript list top down, which is what the user
        // sees.
        TranscriptLineView *list = view->outputArea()->transcriptList();
        for (int i = 0; i < list->rowCount(); ++i)
            rows << list->rowText(i);
        return rows;
    }
};

} // namespace

class FileScreenRunsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void fakeRecogniser_data();
    void fakeRecogniser();
    void stopTerminatesTheRecogniser();
    void realRecogniserTranscribesAVideo();
    void realRecogniserWithoutTranscript_data();
    void realRecogniserWithoutTranscript();
    void choiceFollowsTheModelsOnceChanged();

private:
    // VELNOTE_RESOURCES_DIR points here before each test, so the runner finds the fake recogniser
    // unless a test points it elsewhere.
    QString m_fakeResources;
    // An empty file: the fake recogniser answers by scenario, so only the path matters.
    QString m_clip;
};

void FileScreenRunsTest::initTestCase()
{
    // The models folder holds the generated model as a downloaded "tiny".
    const QString models = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Velnote/Models";
    // QFile::copy refuses an existing target, so the isolated data location must start without
    // this model.
    QVERIFY(QDir().mkpath(models));
    QVERIFY(QFile::copy(QStringLiteral(VELNOTE_TEST_MODEL), models + "/ggml-tiny.bin"));
    // The stand-in sits exactly where the runner looks for whisper-cli.
    m_fakeResources = test::isolatedRoot() + "/fake-resources";
    const QString bin = m_fakeResources + "/vel_note_extra_data/whisper.cpp/build/bin";
    QVERIFY(QDir().mkpath(bin));
    // A link, so the runner starts the built fake executable at the path it expects.
    QVERIFY(QFile::link(QStringLiteral(VELNOTE_FAKE_WHISPER_CLI), bin + "/whisper-cli"));
    m_clip = test::isolatedRoot() + "/clip.wav";
    QFile clip(m_clip);
    // Opening for writing creates the file; it stays empty and closes when `clip` goes out of
    // scope.
    QVERIFY(clip.open(QIODevice::WriteOnly));
}

void FileScreenRunsTest::init()
{
    // Runs before every test function and undoes the real-resources path that some tests set.
    qputenv("VELNOTE_RESOURCES_DIR", QFile::encodeName(m_fakeResources));
}

void FileScreenRunsTest::fakeRecogniser_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("rows");
    // "é" arrives split across output reads, yet must come out as one row between "A" and "B".
    QTest::newRow("split UTF-8 output") << QByteArray("split-utf8") << "Done" << QString()
                                        << QStringList{"A", "é", "B"};
    // The failure row expects no "Done" status, the recogniser's error text after the "Whisper
    // failed: " prefix, and no rows.
    QTest::newRow("failure") << QByteArray("exit-code") << QString() << "Whisper failed: error: failed to load model\n"
                             << QStringList{};
}

void FileScreenRunsTest::fakeRecogniser()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, status);
    QFETCH(QString, error);
    QFETCH(QStringList, rows);
    // The recogniser process inherits the environment, so this variable selects its behaviour for
    // this run.
    qputenv("FAKE_WHISPER_SCENARIO", scenario);
    // Finishes writes from earlier tests first, so the count below is a stable baseline.
    QVERIFY(TranscriptionHistoryStore::shared().finishPendingWork(60000));
    const qsizetype entries = TranscriptionHistoryStore::shared().entries().size();
    Screen screen;
    screen.transcribe(m_clip);
    // `isBusy` turns false when the run ends, whether it ended well or not.
    QTRY_VERIFY_WITH_TIMEOUT(!screen.view->run()->isBusy(), 20000);
    QCOMPARE(screen.view->run()->state().status, status);
    QCOMPARE(screen.view->run()->state().error.value_or(QString()), error);
    QCOMPARE(screen.rows(), rows);
    QVERIFY(TranscriptionHistoryStore::shared().finishPendingWork(60000));
    // Only a run without an error adds a history entry: one for the UTF-8 row, none for the
    // failure.
    QCOMPARE(TranscriptionHistoryStore::shared().entries().size(), entries + (error.isEmpty() ? 1 : 0));
}

void FileScreenRunsTest::stopTerminatesTheRecogniser()
{
    // In this scenario the output shows a single "started" row and the process keeps running until
    // stopped.
    qputenv("FAKE_WHISPER_SCENARIO", "hang");
    QVERIFY(TranscriptionHistoryStore::shared().finishPendingWork(60000));
    const qsizetype entries = TranscriptionHistoryStore::shared().entries().size();
    Screen screen;
    screen.transcribe(m_clip);
    QTRY_COMPARE_WITH_TIMEOUT(screen.rows(), QStringList{"started"}, 20000);
    // Stop has nothing to terminate until the process is recorded in the state.
    QTRY_VERIFY(screen.view->run()->state().activeProcess);
    auto *stop = screen.find<QPushButton>(QStringLiteral("stopButton"));
    QTest::mouseClick(stop, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(screen.status(), QStringLiteral("Cancelled"), 20000);
    QVERIFY(!screen.view->run()->state().error);
    // A cancelled run keeps what was shown, adds no error and saves no entry.
    QCOMPARE(screen.rows(), QStringList{"started"});
    QVERIFY(TranscriptionHistoryStore::shared().finishPendingWork(60000));
    QCOMPARE(TranscriptionHistoryStore::shared().entries().size(), entries);
}

void FileScreenRunsTest::realRecogniserTranscribesAVideo()
{
    // Points at the real resources, so the real whisper-cli runs for this test.
    qputenv("VELNOTE_RESOURCES_DIR", QByteArray(VELNOTE_TEST_RESOURCES_DIR));
    const QString folder = test::isolatedRoot();
    const QString speech = folder + "/speech.wav";
    const QString video = folder + "/talk.mp4";
    QVERIFY(runTool("espeak-ng", {"-w", speech, "Hello there. This is a short talk about transcribing a video."}));
    // A test pattern with the speech track; `-shortest` ends the video with the speech, so the
    // probed length is the spoken length.
    QVERIFY(runTool("ffmpeg", {"-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-i",
                               speech, "-shortest", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", video}));
    TranscriptionHistoryStore &history = TranscriptionHistoryStore::shared();
    QVERIFY(history.finishPendingWork(60000));
    const qsizetype entries = history.entries().size();

    Screen screen;
    // "tiny" is the only model installed by `initTestCase`, so it is chosen.
    QCOMPARE(screen.view->models()->selectedModelID(), QStringLiteral("tiny"));
    screen.transcribe(video);
    // The picked video's length is known for playback at once.
    QString probed;
    QVERIFY(runTool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", video}, &probed));
    // Checked right after picking, before the run; the screen's length must be within 0.05 s of
    // ffprobe's.
    QVERIFY2(std::abs(screen.view->playbackDuration() - probed.trimmed().toDouble()) < 0.05,
             qPrintable(QString::number(screen.view->playbackDuration()) + " vs " + probed));
    QTRY_COMPARE_WITH_TIMEOUT(screen.status(), QStringLiteral("Done"), 60000);
    QVERIFY(!screen.view->run()->state().error);
    QVERIFY(screen.rows().size() >= 2);
    for (const QString &row : screen.rows())
        QCOMPARE(row, QStringLiteral("Hello world"));
    QCOMPARE(screen.highestProgress, 1.0);
    QCOMPARE(screen.view->run()->state().etaText, QStringLiteral("Done"));
    // The converted WAV is gone with the run.
    QVERIFY(!screen.view->run()->state().tempConvertedURL);

    QVERIFY(history.finishPendingWork(60000));
    QCOMPARE(history.entries().size(), entries + 1);
    // The store puts the new entry first.
    const TranscriptionHistoryEntry &entry = history.entries().first();
    QCOMPARE(entry.sourceLabel, video);
    // The history keeps the model's display name, not its id.
    QCOMPARE(entry.model, QStringLiteral("Tiny"));
    QCOMPARE(entry.language, QStringLiteral("auto"));
    QVERIFY(QFile::exists(entry.txtPath));
    QVERIFY(entry.srtPath && QFile::exists(*entry.srtPath));
    QVERIFY(entry.txtPath.endsWith(".txt") && entry.srtPath->endsWith(".srt"));

    // Export and copy reach the shown text through the toolbar.
    QMenu *downloads = screen.view->exportButtons()->downloadsMenu();
    QAction *txt = downloads->findChild<QAction *>(QStringLiteral("downloadTXT"));
    QVERIFY(txt && txt->isEnabled());
    txt->trigger();
    // The name is the video's base name with "_transcription.txt".
    QCOMPARE(screen.status(), QStringLiteral("Saved TXT to Downloads/talk_transcription.txt"));
    QFile exported(QDir(StandardFolders::downloads()).filePath(QStringLiteral("talk_transcription.txt")));
    QVERIFY(exported.open(QIODevice::ReadOnly));
    // The exported file holds the shown rows joined by newlines; trimming drops any trailing
    // newline.
    QCOMPARE(QString::fromUtf8(exported.readAll()).trimmed(), screen.rows().join('\n'));
    QTest::mouseClick(screen.find<QPushButton>(QStringLiteral("copyOutputButton")), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), screen.rows().join('\n'));

    // A file that cannot be read has no known length.
    screen.view->selectDroppedFile(folder + "/gone.mp4");
    // Dropping a path that doesn't exist resets the known length to 0.
    QCOMPARE(screen.view->playbackDuration(), 0.0);
}

void FileScreenRunsTest::realRecogniserWithoutTranscript_data()
{
    const QString folder = test::isolatedRoot();
    // The media is built in the data function, so a missing ffmpeg fails the test before any row
    // runs.
    QVERIFY(test::ffmpeg(
        {"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "3", "-c:a", "pcm_s16le", folder + "/silence.wav"}));
    QVERIFY(test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=5", "-c:a", "aac", folder + "/whole.m4a"}));
    QFile whole(folder + "/whole.m4a");
    QFile cut(folder + "/cut.m4a");
    QVERIFY(whole.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly));
    // The first 3000 bytes of a five-second AAC file: the name and container start look right, but
    // the data is cut short.
    QVERIFY(cut.write(whole.read(3000)) == 3000);

    // The model that recognises nothing stands in for silence that a real
    // model hears as nothing; the cut file is one no decoder can read.
    QTest::addColumn<QString>("modelFile");
    QTest::addColumn<QString>("media");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("fails");
    QTest::newRow("silence") << QStringLiteral(VELNOTE_TEST_EMPTY_MODEL) << folder + "/silence.wav"
                             << "Done" << false;
    // Failure rows expect no status and an error.
    QTest::newRow("broken file") << QStringLiteral(VELNOTE_TEST_MODEL) << folder + "/cut.m4a" << QString() << true;
    // The recogniser answers a file removed after it was picked with its usage text.
    QTest::newRow("file gone") << QStringLiteral(VELNOTE_TEST_MODEL) << folder + "/gone.wav" << QString() << true;
}

void FileScreenRunsTest::realRecogniserWithoutTranscript()
{
    QFETCH(QString, modelFile);
    QFETCH(QString, media);
    QFETCH(QString, status);
    QFETCH(bool, fails);
    qputenv("VELNOTE_RESOURCES_DIR", QByteArray(VELNOTE_TEST_RESOURCES_DIR));
    ModelsSettingsViewModel &models = ModelsSettingsViewModel::shared();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Velnote/Models";
    // Installs the row's model as "base"; QFile::copy fails if an earlier row left one there.
    QVERIFY(QFile::copy(modelFile, folder + "/ggml-base.bin"));
    // Removes "base" when the function returns, including an early return from a failed check, so
    // the next row can copy again.
    const auto removeModel = qScopeGuard([&] { models.deleteModel(*models.model(QStringLiteral("base"))); });
    // Without a refresh the shared view model wouldn't know "base" is now installed.
    models.refreshStatuses();
    TranscriptionHistoryStore &history = TranscriptionHistoryStore::shared();
    QVERIFY(history.finishPendingWork(60000));
    const qsizetype entries = history.entries().size();

    Screen screen;
    screen.view->models()->setSelectedModelID(QStringLiteral("base"));
    screen.transcribe(media);
    QTRY_VERIFY_WITH_TIMEOUT(!screen.view->run()->isBusy(), 60000);
    QCOMPARE(screen.view->run()->state().status, status);
    const std::optional<QString> error = screen.view->run()->state().error;
    QCOMPARE(error.has_value(), fails);
    if (fails)
        QVERIFY(error->startsWith(QStringLiteral("Whisper failed: ")));
    // None of the recogniser's own lines is taken for speech: nothing shows,
    // nothing is saved.
    QVERIFY(!screen.view->run()->state().rawOutput.isEmpty());
    QCOMPARE(screen.view->run()->state().transcript, QString());
    QCOMPARE(screen.rows(), QStringList());
    QVERIFY(history.finishPendingWork(60000));
    QCOMPARE(history.entries().size(), entries);
}

// Runs last, because Qt runs the slots in declaration order and this test deletes "tiny", which
// the earlier tests need.
void FileScreenRunsTest::choiceFollowsTheModelsOnceChanged()
{
    ModelsSettingsViewModel &models = ModelsSettingsViewModel::shared();
    Screen screen;
    QCOMPARE(screen.view->models()->selectedModelID(), QStringLiteral("tiny"));
    // Deleting the chosen model moves the choice to the first one left.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Velnote/Models";
    QVERIFY(QFile::copy(QStringLiteral(VELNOTE_TEST_MODEL), folder + "/ggml-small.bin"));
    models.refreshStatuses();
    // Adding another model leaves a made choice alone.
    QCOMPARE(screen.view->models()->selectedModelID(), QStringLiteral("tiny"));
    models.deleteModel(*models.model(QStringLiteral("tiny")));
    // With "tiny" gone, the choice moves to "small", the only model left.
    QCOMPARE(screen.view->models()->selectedModelID(), QStringLiteral("small"));
    models.deleteModel(*models.model(QStringLiteral("small")));
    // With no model left, there is no choice and the hint asking for one shows.
    QVERIFY(!screen.view->models()->selectedModelID());
    QVERIFY(screen.find<QLabel>(QStringLiteral("noModelsHint"))->isVisible());
    // A first model that arrives is chosen.
    QVERIFY(QFile::copy(QStringLiteral(VELNOTE_TEST_MODEL), folder + "/ggml-base.bin"));
    models.refreshStatuses();
    // The first model to arrive while none is chosen becomes the choice, and the picker shows its
    // display name.
    QCOMPARE(screen.view->models()->selectedModelID(), QStringLiteral("base"));
    QCOMPARE(screen.find<QComboBox>(QStringLiteral("modelPicker"))->currentText(), QStringLiteral("Base"));
}

VELNOTE_TEST_MAIN(FileScreenRunsTest)
#include "tst_file_screen_runs.moc"
