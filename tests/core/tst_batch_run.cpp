/*
 * Runs BatchRun through whole batches and checks its rows, status texts, progress, selection and
 * the history entries saved as each file ends; BatchRun transcribes a list of files one at a time
 * on a background job. initTestCase links the program named by VELNOTE_FAKE_WHISPER_CLI into a
 * resource layout, and init points VELNOTE_RESOURCES_DIR at it. The expectations rely on a file's
 * name, such as hang, fail or silent, deciding how its run goes. StopAfterFirstFile and
 * ConvertingBackend each replace one backend step so a stop or a teardown lands at a set moment.
 * Each case waits for isTranscribing to go false before it reads the outcome.
 */
#include "core/BatchRun.h"
#include "core/HistorySaving.h"
#include "core/Threading.h"
#include "core/TranscriptText.h"
#include "core/TranscriptionHistoryStore.h"
#include "core/WhisperTranscriptionBackend.h"
#include "media/audio/FfmpegMediaConverter.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace velnote;

// Lets QList<FileStatus> serve as a QTest data column and a QCOMPARE operand; runsFilesInTurn_data
// stores its expected statuses this way.
Q_DECLARE_METATYPE(QList<velnote::FileStatus>)

namespace
{

using Statuses = QList<FileStatus>;

// Reduces the run's rows to their statuses in row order, so one QCOMPARE checks a whole batch; a
// run with no rows gives an empty list.
Statuses statusesOf(const BatchRun &run)
{
    Statuses statuses;
    for (const FileResult &row : run.state().results)
        statuses.append(row.status);
    return statuses;
}

// Stands for a recogniser whose child exited just before Stop was pressed:
// the first file succeeds although the stop lands before its finish step.
class StopAfterFirstFile : public WhisperTranscriptionBackend
{
public:
    // The run is held as a reference to the test's pointer rather than a copy of it. BatchRun
    // takes the backend in its constructor, so the pointer can only be filled in once the run
    // exists, and runWhisper reads it later.
    StopAfterFirstFile(MediaConverter &converter, BatchRun *&run) : WhisperTranscriptionBackend(converter), m_run(run)
    {
    }
    // Counts the call and hands over one timed line for the file. It then asks the main thread to
    // stop the run and waits in 2 ms steps until the stop flag is up, so the file's result comes
    // back only after Stop was pressed. The process callback is ignored, so the run has no child
    // to end for this file.
    Expected<QString> runWhisper(const RunRequest &request, const std::atomic_bool &isStopping,
                                 const std::function<void(const QString &)> &deliver,
                                 const std::function<void(ActiveProcess)> &) override
    {
        ++runs;
        // The line carries the path as given, which is why the test expects "Hello /m/a.wav"
        // rather than a bare file name.
        const QString output = QStringLiteral("[00:00:00.000 --> 00:00:02.000]   Hello ") + request.audioPath + '\n';
        deliver(output);
        BatchRun *run = m_run;
        // Posted rather than called, so stopTranscription runs on the main thread with the run's
        // other calls while this worker keeps waiting.
        postToMainThread([run] { run->stopTranscription(); });
        QElapsedTimer waited;
        waited.start();
        // The 10 second bound keeps a lost stop from hanging the test; the output would then come
        // back unstopped and the statuses the test checks would not match.
        while (!isStopping && waited.elapsed() < 10000)
            QThread::msleep(2);
        return output;
    }
    // Read by the test: a value of 1 shows that b.wav and c.wav never reached the recogniser.
    std::atomic_int runs{0};

private:
    BatchRun *&m_run;
};

// Converts every file into a WAV of its own in `folder` (named after it, so
// the whisper-cli stand-in treats it as the file); the second conversion
// waits until the test lets it finish.
class ConvertingBackend : public WhisperTranscriptionBackend
{
public:
    ConvertingBackend(MediaConverter &converter, QString folder)
        : WhisperTranscriptionBackend(converter), m_folder(std::move(folder))
    {
    }
    // Writes a WAV named after the input into the folder and registers it with the sink, as a
    // conversion would. On the second call it first raises `converting` and spins in 2 ms steps
    // until the test sets `finishConversion`, or 20 seconds pass. This holds the batch in the
    // middle of a preparation.
    Expected<QString> prepareBatchFile(const QString &input, const PreparationSink &sink) override
    {
        // The pre-increment yields 1 for the first file and 2 for the second, so only the second
        // conversion waits; a third returns at once.
        if (++conversions == 2) {
            converting = true;
            QElapsedTimer waited;
            waited.start();
            while (!finishConversion && waited.elapsed() < 20000)
                QThread::msleep(2);
        }
        // completeBaseName drops only the last suffix: "/m/hang.mp4" becomes folder + "/hang.wav",
        // keeping the word that decides the run's outcome.
        const QString wav = m_folder + '/' + QFileInfo(input).completeBaseName() + ".wav";
        QFile file(wav);
        // An unwritable folder ends preparation with a "Preparation" error of code 1 instead of a
        // WAV.
        if (!file.open(QIODevice::WriteOnly))
            return Error::failure(QStringLiteral("Preparation"), 1, file.errorString());
        file.write("RIFF");
        file.close();
        // Registering the file is what makes the run list it in tempConvertedURLs; the tests then
        // expect it deleted once the run ends or is destroyed.
        sink.rememberConvertedFile(wav);
        return wav;
    }
    std::atomic_int conversions{0};
    std::atomic_bool converting{false};
    std::atomic_bool finishConversion{false};

private:
    QString m_folder;
};

} // namespace

class BatchRunTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void runsFilesInTurn_data();
    void runsFilesInTurn();
    void stopWhileAFileRuns();
    void stopBetweenFilesCancelsTheRest();
    void stopWhileAFileIsPrepared();
    void refusedPressLeavesRowsAlone();
    void selectionFollowsRunningRowUntilChosen();
    void currentFileCaption();
    void convertedFilesGoWithTheScreen();
    void realWhisperCliOnTwoFiles();

private:
    void saveToStore(BatchRun &run);
    // Made anew in init for each test function and data row, so entries from one case never show
    // in another.
    std::unique_ptr<TranscriptionHistoryStore> m_store;
    // One converter serves every backend in the test and outlives each BatchRun built on it.
    FfmpegMediaConverter m_converter;
    QString m_fakeResources;
};

// Builds, under the isolated root, the folder path in which the backend looks for whisper-cli, and
// links the program there. QFile::link fails when the link name already exists, so the root must
// not hold one yet.
void BatchRunTest::initTestCase()
{
    m_fakeResources = test::isolatedRoot() + "/fake-resources";
    const QString bin = m_fakeResources + "/vel_note_extra_data/whisper.cpp/build/bin";
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QFile::link(QStringLiteral(VELNOTE_FAKE_WHISPER_CLI), bin + "/whisper-cli"));
}

void BatchRunTest::init()
{
    // Reset before every test, since realWhisperCliOnTwoFiles points VELNOTE_RESOURCES_DIR at the
    // real resources. FAKE_WHISPER_SCENARIO is read by the linked program.
    qputenv("VELNOTE_RESOURCES_DIR", QFile::encodeName(m_fakeResources));
    qputenv("FAKE_WHISPER_SCENARIO", "per-file");
    // The test function and data tag together name the folder, e.g. "history-runsFilesInTurnall
    // done", so each row starts from an empty history.
    const QString folder = test::isolatedRoot() + "/history-" + QString::fromLatin1(QTest::currentTestFunction()) +
                           QString::fromLatin1(QTest::currentDataTag());
    m_store = std::make_unique<TranscriptionHistoryStore>(folder);
    // Lets the new store's first load finish before a test's saves reach it.
    QVERIFY(m_store->finishPendingWork(60000));
}

// Saves each finished file as the app does. On fileFinished it reads the row at the given index
// for its transcript and raw output and passes them, with the snapshot, to
// saveTranscriptToHistory. The lambda holds run by reference; Qt drops the connection when run,
// the sender, is destroyed.
void BatchRunTest::saveToStore(BatchRun &run)
{
    connect(&run, &BatchRun::fileFinished, this, [this, &run](const HistoryRunSnapshot &snapshot, int index) {
        const FileResult &row = run.state().results.at(index);
        saveTranscriptToHistory(*m_store, snapshot, {row.transcript, row.rawOutput, false});
    });
}

void BatchRunTest::runsFilesInTurn_data()
{
    // One row per batch: the files, each row's final status, the run's final status text and
    // error, and the history source labels expected.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<Statuses>("statuses");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("saved"); // history source labels, newest first

    using S = FileStatus;
    // Saved labels come newest first, so a full run of a, b, c lists c, b, a.
    QTest::newRow("all done") << QStringList{"/m/a.wav", "/m/b.wav", "/m/c.wav"} << Statuses{S::done, S::done, S::done}
                              << "Done"
                              << "" << QStringList{"/m/c.wav", "/m/b.wav", "/m/a.wav"};
    QTest::newRow("no timed line: done, not saved")
        << QStringList{"/m/silent.wav", "/m/b.wav"} << Statuses{S::done, S::done} << "Done"
        << "" << QStringList{"/m/b.wav"};
    // The error is "Whisper failed: " followed by the program's output. The batch ends at the
    // failure: c.wav stays pending and the status text is empty.
    QTest::newRow("recogniser fails on the second")
        << QStringList{"/m/a.wav", "/m/fail.wav", "/m/c.wav"} << Statuses{S::done, S::failed, S::pending} << ""
        << "Whisper failed: main: processing 'fail.wav' (32000 samples, 2.0 sec), 4 threads\n\n"
           "error: failed to load model\n"
        << QStringList{"/m/a.wav"};
    // A file that cannot be converted ends the batch the same way, with a message naming only the
    // file, not its folder.
    QTest::newRow("second cannot be converted")
        << QStringList{"/m/a.wav", "/m/missing.mp4", "/m/c.wav"} << Statuses{S::done, S::failed, S::pending} << ""
        << "Could not convert missing.mp4 for transcription." << QStringList{"/m/a.wav"};
}

// Starts a batch and checks the state at once: every row pending, "Preparing…", first row
// selected. It then waits up to 20 seconds for the end. Afterwards it checks that progress never
// went back, the final statuses, texts and errors, that converted files are gone, and which
// entries reached the history.
void BatchRunTest::runsFilesInTurn()
{
    QFETCH(QStringList, files);
    QFETCH(Statuses, statuses);
    QFETCH(QString, status);
    QFETCH(QString, error);
    QFETCH(QStringList, saved);

    BatchRun run(std::make_shared<WhisperTranscriptionBackend>(m_converter));
    saveToStore(run);
    // Padded and upper case on purpose: every saved entry must carry "en", so the run trims and
    // lowers the language before saving.
    run.setLanguage(" EN ");
    // The bar only moves forward: between files it stands where the last one ended.
    QList<double> shownProgress;
    // Samples the bar on every state change while the run is busy; no progress at all counts as 0.
    connect(&run, &BatchRun::stateChanged, this, [&] {
        if (run.state().isTranscribing)
            shownProgress.append(run.state().progress.value_or(0));
    });
    // Model path, then model name: the name, not the path, is what the history entries record.
    QVERIFY(run.startTranscription({files, QStringLiteral("/models/tiny.bin"), QStringLiteral("Tiny")}));
    QCOMPARE(statusesOf(run), Statuses(files.size(), FileStatus::pending));
    QCOMPARE(run.state().status, QStringLiteral("Preparing…"));
    QCOMPARE(run.selectedResult()->id, run.state().results.first().id);

    // QTRY polls while processing events, which lets the job's posted updates reach the run.
    QTRY_VERIFY_WITH_TIMEOUT(!run.state().isTranscribing, 20000);
    for (qsizetype i = 1; i < shownProgress.size(); ++i) {
        if (shownProgress[i] < shownProgress[i - 1])
            QFAIL(qPrintable(QStringLiteral("progress went back from %1 to %2")
                                 .arg(shownProgress[i - 1])
                                 .arg(shownProgress[i])));
    }
    const qsizetype filesDone = statuses.count(FileStatus::done);
    // The last sample must reach at least the share of files done; for the "recogniser fails" row
    // that is 1 of 3, about 0.33.
    QVERIFY(!shownProgress.isEmpty() && shownProgress.last() >= double(filesDone) / files.size());
    QCOMPARE(statusesOf(run), statuses);
    QCOMPARE(run.state().status, status);
    QCOMPARE(run.state().error.value_or(QString()), error);
    QVERIFY(run.state().tempConvertedURLs.isEmpty());
    for (const FileResult &row : run.state().results) {
        if (row.status == FileStatus::failed)
            QCOMPARE(row.error.value_or(QString()), error);
        // With the linked program the transcript is "Hello " plus the file name without its
        // folder. Silent rows are skipped, as they hold no timed line.
        if (row.status == FileStatus::done && !row.url.contains("silent"))
            QCOMPARE(row.transcript, "Hello " + QFileInfo(row.url).fileName());
    }
    // Only a complete run reaches progress 1.0 and the "Done" time text; failed rows end with an
    // empty status text instead.
    if (status == "Done") {
        QCOMPARE(run.state().progress, std::optional<double>(1.0));
        QCOMPARE(run.state().etaText, QStringLiteral("Done"));
    }
    // History saves run on the store's thread; waiting here makes entries() reflect every
    // fileFinished.
    QVERIFY(m_store->finishPendingWork(60000));
    QStringList labels;
    for (const TranscriptionHistoryEntry &entry : m_store->entries()) {
        labels.append(entry.sourceLabel);
        QCOMPARE(entry.language, QStringLiteral("en"));
        QCOMPARE(entry.model, QStringLiteral("Tiny"));
    }
    QCOMPARE(labels, saved);
}

// Stops while hang.wav's child runs. That row must end cancelled with a row error, c.wav must stay
// pending, and the run must end "Cancelled" with no run error. Progress and time text must be
// cleared, and only a.wav saved.
void BatchRunTest::stopWhileAFileRuns()
{
    BatchRun run(std::make_shared<WhisperTranscriptionBackend>(m_converter));
    saveToStore(run);
    QVERIFY(run.startTranscription({{"/m/a.wav", "/m/hang.wav", "/m/c.wav"}, QStringLiteral("/m.bin"), "x"}));
    // A transcript in row 1 shows hang.wav's output is arriving; waiting for activeProcess as well
    // makes sure the stop has a child to end.
    QTRY_VERIFY_WITH_TIMEOUT(run.state().results.at(1).transcript == "Hello hang.wav", 20000);
    QTRY_VERIFY(run.state().activeProcess);
    run.stopTranscription();
    run.stopTranscription(); // a second press changes nothing
    // The status changes at the press, before the job has reacted.
    QCOMPARE(run.state().status, QStringLiteral("Stopping…"));
    QTRY_VERIFY_WITH_TIMEOUT(!run.state().isTranscribing, 20000);
    // Unlike a stop that lands between files, the row not yet started stays pending here.
    QCOMPARE(statusesOf(run), (Statuses{FileStatus::done, FileStatus::cancelled, FileStatus::pending}));
    QCOMPARE(run.state().status, QStringLiteral("Cancelled"));
    QVERIFY(!run.state().error);
    QVERIFY(run.state().results.at(1).error);
    QVERIFY(!run.state().progress);
    QVERIFY(run.state().etaText.isEmpty());
    QVERIFY(m_store->finishPendingWork(60000));
    QCOMPARE(m_store->entries().size(), 1);
}

void BatchRunTest::stopBetweenFilesCancelsTheRest()
{
    BatchRun *runPointer = nullptr;
    auto backend = std::make_shared<StopAfterFirstFile>(m_converter, runPointer);
    BatchRun run(backend);
    // Must be set before startTranscription, as runWhisper reads it on the worker.
    runPointer = &run;
    saveToStore(run);
    QVERIFY(run.startTranscription({{"/m/a.wav", "/m/b.wav", "/m/c.wav"}, QStringLiteral("/m.bin"), "x"}));
    QTRY_VERIFY_WITH_TIMEOUT(!run.state().isTranscribing, 20000);
    // The first file's transcript is complete, but it finished after the stop.
    QCOMPARE(statusesOf(run), Statuses(3, FileStatus::cancelled));
    QCOMPARE(run.state().results.first().transcript, QStringLiteral("Hello /m/a.wav"));
    // b.wav and c.wav were never run.
    QCOMPARE(backend->runs.load(), 1);
    QCOMPARE(run.state().status, QStringLiteral("Cancelled"));
    QVERIFY(!run.state().progress);
    QVERIFY(m_store->finishPendingWork(60000));
    // Not even a.wav is saved, though its row holds a full transcript.
    QVERIFY(m_store->entries().isEmpty());
}

void BatchRunTest::stopWhileAFileIsPrepared()
{
    // Stop lands while the second file converts, when the only child to hand
    // is the first file's, long ended: the second file's child is stopped as
    // soon as it starts ("hang" would run on until stopped).
    const QString folder = test::isolatedRoot() + "/stop-while-prepared";
    QVERIFY(QDir().mkpath(folder));
    // The backend writes its WAVs into `folder`, so an empty folder at the end shows each one was
    // removed.
    auto backend = std::make_shared<ConvertingBackend>(m_converter, folder);
    BatchRun run(backend);
    saveToStore(run);
    QVERIFY(run.startTranscription({{"/m/one.mp4", "/m/hang.mp4", "/m/three.mp4"}, QStringLiteral("/m.bin"), "x"}));
    // `converting` rises inside the second call to prepareBatchFile, i.e. while hang.mp4 is being
    // prepared.
    QTRY_VERIFY_WITH_TIMEOUT(backend->converting, 20000);
    // The first file's end has reached the screen (on a busy machine it may
    // come after the second file's conversion began): Stop lands during the
    // second file's preparation alone.
    QTRY_VERIFY_WITH_TIMEOUT(statusesOf(run).first() == FileStatus::done, 20000);
    // Stop is pressed while prepareBatchFile is still blocked.
    run.stopTranscription();
    QCOMPARE(run.state().status, QStringLiteral("Stopping…"));
    // Lets the conversion return after the stop, so the job reaches hang's recogniser with a stop
    // already pending.
    backend->finishConversion = true;
    QTRY_VERIFY_WITH_TIMEOUT(!run.state().isTranscribing, 20000);
    QCOMPARE(statusesOf(run), (Statuses{FileStatus::done, FileStatus::cancelled, FileStatus::pending}));
    QCOMPARE(run.state().status, QStringLiteral("Cancelled"));
    // Two conversions: three.mp4 was never prepared.
    QCOMPARE(backend->conversions.load(), 2);
    // Both one.wav and hang.wav were deleted.
    QVERIFY(QDir(folder).isEmpty());
    QVERIFY(m_store->finishPendingWork(60000));
    QCOMPARE(m_store->entries().size(), 1);
}

// After a finished run, two refused presses each set their own error, and neither touches the rows
// or the "Done" status; clearAll then empties the rows and with them the selection.
void BatchRunTest::refusedPressLeavesRowsAlone()
{
    BatchRun run(std::make_shared<WhisperTranscriptionBackend>(m_converter));
    QVERIFY(run.startTranscription({{"/m/a.wav"}, QStringLiteral("/m.bin"), "x"}));
    QTRY_VERIFY_WITH_TIMEOUT(!run.state().isTranscribing, 20000);
    const QList<FileResult> rows = run.state().results;

    // Files but no model gives the model message.
    QVERIFY(!run.startTranscription({{"/m/b.wav"}, std::nullopt, "x"}));
    QCOMPARE(run.state().error.value_or(QString()), QStringLiteral("Please select a downloaded model."));
    // A model but no files gives the file message.
    QVERIFY(!run.startTranscription({{}, QStringLiteral("/m.bin"), "x"}));
    QCOMPARE(run.state().error.value_or(QString()), QStringLiteral("Please choose at least one audio file first."));
    QCOMPARE(run.state().results, rows);
    QCOMPARE(run.state().status, QStringLiteral("Done"));

    QVERIFY(run.clearAll(1));
    QVERIFY(run.state().results.isEmpty());
    QVERIFY(!run.selectedResult());
}

// Calls applyFileOutput directly, as the job does, to see how the selection moves. With no choice
// it follows the row receiving output, a chosen row keeps it, and a stale id falls back to the
// first row. The first argument of resultsChanged tells whether the change touched the selected
// row.
void BatchRunTest::selectionFollowsRunningRowUntilChosen()
{
    // Driven step by step: the rows as the background job would change them.
    BatchRun run(std::make_shared<WhisperTranscriptionBackend>(m_converter));
    // hang.wav keeps the job busy on its own row while the test drives the rows by hand.
    QVERIFY(run.startTranscription({{"/m/a.wav", "/m/hang.wav"}, QStringLiteral("/m.bin"), "x"}));
    const QUuid first = run.state().results.at(0).id;
    const QUuid second = run.state().results.at(1).id;
    QSignalSpy changes(&run, &BatchRun::resultsChanged);

    run.setSelectedResultID(std::nullopt);
    QCOMPARE(run.selectedResult()->id, first); // falls back to the first row
    // Row 1 gets output while nothing is chosen, so the selection moves to it.
    run.applyFileOutput(1, "[00:00:00.000 --> 00:00:01.000]   x\n", "x");
    QCOMPARE(*run.state().selectedResultID, second);
    QCOMPARE(changes.last().at(0).toBool(), true);

    // An explicit choice pins the selection; later output elsewhere leaves it alone.
    run.setSelectedResultID(first);
    run.applyFileOutput(1, "y", "");
    QCOMPARE(*run.state().selectedResultID, first);
    QCOMPARE(changes.last().at(0).toBool(), false); // not the selected row: no new search

    run.setSelectedResultID(QUuid::createUuid()); // stale: the first row stands in
    QCOMPARE(run.selectedResult()->id, first);
    // hang.wav would run on; stopping and waiting here keeps the job from outliving the run.
    run.stopTranscription();
    QTRY_VERIFY_WITH_TIMEOUT(!run.state().isTranscribing, 20000);
}

// The caption is empty until a total is known and counts from 1. It adds the file name only once a
// file is running, and follows a changed total.
void BatchRunTest::currentFileCaption()
{
    BatchRun run(std::make_shared<WhisperTranscriptionBackend>(m_converter));
    QVERIFY(!run.currentFileCaption());
    run.setTotalFilesCount(2);
    // Before any file runs the caption has no name: "File 1 of 2".
    QCOMPARE(*run.currentFileCaption(), QStringLiteral("File 1 of 2"));
    QVERIFY(run.startTranscription({{"/m/a.wav", "/m/hang.wav"}, QStringLiteral("/m.bin"), "x"}));
    // Index 1 is hang.wav, which stays running while the captions are read.
    QTRY_VERIFY_WITH_TIMEOUT(run.state().currentFileIndex == 1, 20000);
    QCOMPARE(run.state().status, QStringLiteral("Transcribing hang.wav (2/2)"));
    QCOMPARE(*run.currentFileCaption(), QStringLiteral("File 2 of 2: hang.wav"));
    run.setTotalFilesCount(3); // a late drop
    QCOMPARE(*run.currentFileCaption(), QStringLiteral("File 2 of 3: hang.wav"));
    run.stopTranscription();
    QTRY_VERIFY_WITH_TIMEOUT(!run.state().isTranscribing, 20000);
}

void BatchRunTest::convertedFilesGoWithTheScreen()
{
    // The screen goes away (the app quits) while the second video converts:
    // the first one's WAV and the one still being made are both removed.
    const QString folder = test::isolatedRoot() + "/converted";
    QVERIFY(QDir().mkpath(folder));
    auto backend = std::make_shared<ConvertingBackend>(m_converter, folder);
    // Held in a unique_ptr so the test can destroy the run while its job is blocked in the second
    // conversion.
    auto run = std::make_unique<BatchRun>(backend);
    QVERIFY(run->startTranscription({{"/m/one.mp4", "/m/two.mp4"}, QStringLiteral("/m.bin"), "x"}));
    QTRY_VERIFY_WITH_TIMEOUT(backend->converting, 20000);
    // Only one.wav is listed; two.wav does not exist yet.
    QTRY_COMPARE(run->state().tempConvertedURLs, QStringList{folder + "/one.wav"});
    QVERIFY(QFile::exists(folder + "/one.wav"));

    // Destroying the run deletes one.wav at once, as the next line checks, while the job is still
    // waiting.
    run.reset();
    QVERIFY(!QFile::exists(folder + "/one.wav"));
    // Once released, the job writes two.wav for a run that no longer exists, and that file must be
    // deleted too.
    backend->finishConversion = true;
    QTRY_VERIFY_WITH_TIMEOUT(backend.use_count() == 1, 20000); // the job has ended
    QVERIFY(QDir(folder).isEmpty());
}

// Runs the real whisper-cli with the model named by VELNOTE_TEST_MODEL on two 4 second, 16 kHz,
// mono, 16-bit sine tones made with sox. It expects both files done with the same transcript, and
// two history entries with the last file's first.
void BatchRunTest::realWhisperCliOnTwoFiles()
{
    // Overrides init's setting for this test alone; init sets it back before the next.
    qputenv("VELNOTE_RESOURCES_DIR", VELNOTE_TEST_RESOURCES_DIR);
    QStringList files;
    for (const QString &name : {QStringLiteral("one.wav"), QStringLiteral("two.wav")}) {
        const QString wav = test::isolatedRoot() + '/' + name;
        QProcess sox;
        sox.start("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", wav, "synth", "4", "sine", "440"});
        QVERIFY(sox.waitForFinished(30000));
        QCOMPARE(sox.exitCode(), 0);
        files.append(wav);
    }
    BatchRun run(std::make_shared<WhisperTranscriptionBackend>(m_converter));
    saveToStore(run);
    QVERIFY(run.startTranscription({files, QStringLiteral(VELNOTE_TEST_MODEL), QStringLiteral("Test")}));
    // Real recognition gets two minutes.
    QTRY_VERIFY_WITH_TIMEOUT(!run.state().isTranscribing, 120000);
    QCOMPARE(run.state().status, QStringLiteral("Done"));
    QCOMPARE(statusesOf(run), Statuses(2, FileStatus::done));
    for (const FileResult &row : run.state().results)
        QCOMPARE(row.transcript, QStringLiteral("Hello world\nHello world"));
    QVERIFY(m_store->finishPendingWork(60000));
    QCOMPARE(m_store->entries().size(), 2);
    QCOMPARE(m_store->entries().first().sourceLabel, files.last());
    // The raw output has timed lines, so the saved entry has subtitles.
    QVERIFY(m_store->entries().first().srtPath);
}

VELNOTE_TEST_CORE_MAIN(BatchRunTest)
#include "tst_batch_run.moc"
