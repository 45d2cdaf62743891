/*
 * Tests TranscriptionRun, the object behind the Transcribe and Stop buttons, against a
 * FakeTranscriptionBackend whose fields hold preparation, hold or release the recogniser, and
 * script its output and result. Each test starts a run, steers the backend from the test thread,
 * and uses QTRY_* to wait for state() to change as queued work lands on the event loop. Most tests
 * use the file policy; the meeting and microphone policies are checked where they differ. The last
 * tests check the pieces the run builds on: GrowingCounts and GrowingStrippedText against their
 * whole-text equivalents, and OutputRelay's coalescing and flushing of text offered from another
 * thread.
 */
#include "core/GrowingOutput.h"
#include "core/OutputRelay.h"
#include "core/Threading.h"
#include "core/TranscriptText.h"
#include "core/TranscriptionRun.h"
#include "support/FakeTranscriptionBackend.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <thread>

using namespace velnote;
using velnote::test::FakeTranscriptionBackend;

namespace
{

// The header reports 10.0 sec of audio and the only timed line ends at 5 s. A run that has seen
// just this text therefore shows totalDuration 10.0, progress 5 / 10 = 0.5 and transcript "Hello
// world".
const QString timedOutput = QStringLiteral("main: processing 'a.wav' (160000 samples, 10.0 sec), 4 threads\n\n"
                                           "[00:00:00.000 --> 00:00:05.000]   Hello world\n");
// Adds a line ending at 10 s. As the backend's final result it drives progress to 1.0 and the
// transcript to both lines joined by a line feed.
const QString fullOutput = timedOutput + QStringLiteral("[00:00:05.000 --> 00:00:10.000]   Again\n");

// Builds run inputs from a source path, a model path and the fixed model name "Tiny". Passing
// std::nullopt for either one exercises the missing-input checks.
TranscriptionRun::Inputs inputs(std::optional<QString> source = QStringLiteral("/media/talk.mp4"),
                                std::optional<QString> model = QStringLiteral("/models/ggml-tiny.bin"))
{
    return TranscriptionRun::Inputs{std::move(source), std::move(model), QStringLiteral("Tiny")};
}

// A backend whose preparation made `name`, a real file, for the run.
std::shared_ptr<velnote::test::FakeTranscriptionBackend> backendWithConvertedFile(const QString &name)
{
    // The file lives under the isolated root, so tests can check with QFile::exists that the run
    // removes it. qFatal aborts the whole test binary if the file cannot be created.
    const QString converted = QDir(velnote::test::isolatedRoot()).filePath(name);
    QFile file(converted);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot make %s", qPrintable(converted));
    auto backend = std::make_shared<velnote::test::FakeTranscriptionBackend>();
    // Setting prepared and convertedFile to the same real path lets tests see the run record it as
    // tempConvertedURL and delete it when the run ends.
    backend->prepared = converted;
    backend->convertedFile = converted;
    return backend;
}

} // namespace

// Each private slot is one QTest case. A _data slot supplies rows to the slot of the same name
// without the suffix.
class TranscriptionRunTest : public QObject
{
    Q_OBJECT
private slots:
    void missingInputs_data();
    void missingInputs();
    void fileRunFromPressToDone();
    void secondPressIgnoredWhilePreparingOrRunning();
    void stopEndsCancelledAndSavesNothing_data();
    void stopEndsCancelledAndSavesNothing();
    void failureShowsDescriptionKeepsPartialOutput();
    void conversionFailureTexts();
    void clearOutputDuringRunKeepsProcessAndFile();
    void clearOutputWhenIdleResetsRunFields();
    void quittingDuringARunRemovesTheConvertedFile();
    void languageArgument_data();
    void languageArgument();
    void policies();
    void growingTextEqualsWholeText();
    void relayedDeliveriesCoalesce();
    void relayFlushesAheadOfTheRunsEnd();
};

void TranscriptionRunTest::missingInputs_data()
{
    QTest::addColumn<bool>("hasSource");
    QTest::addColumn<bool>("hasModel");
    QTest::addColumn<QString>("message");
    // The rows show that the source is checked before the model: with both missing, only the
    // audio-file message appears.
    QTest::newRow("neither: source first") << false << false << "Please choose an audio file first.";
    QTest::newRow("no source") << false << true << "Please choose an audio file first.";
    QTest::newRow("no model") << true << false << "Please select a downloaded model.";
}

void TranscriptionRunTest::missingInputs()
{
    QFETCH(bool, hasSource);
    QFETCH(bool, hasModel);
    QFETCH(QString, message);
    auto backend = std::make_shared<FakeTranscriptionBackend>();
    TranscriptionRun run(RunPolicy::file(), backend);
    // A status set beforehand must survive the rejected press, which shows that validation touches
    // only error.
    run.setStatus(QStringLiteral("Done"));
    QVERIFY(
        !run.startTranscription(inputs(hasSource ? std::optional<QString>(QStringLiteral("/a.wav")) : std::nullopt,
                                       hasModel ? std::optional<QString>(QStringLiteral("/m.bin")) : std::nullopt)));
    QCOMPARE(run.state().error, message);
    QCOMPARE(run.state().status, QStringLiteral("Done"));
    QVERIFY(!run.isBusy());
    // Gives any queued background work time to reach the backend before the runs are counted. Zero
    // means the press never reached the recogniser.
    QTest::qWait(20);
    QCOMPARE(backend->runs.load(), 0);
}

void TranscriptionRunTest::fileRunFromPressToDone()
{
    auto backend = std::make_shared<FakeTranscriptionBackend>();
    backend->prepared = QStringLiteral("/tmp/converted.wav");
    backend->outputs = {timedOutput};
    backend->result = fullOutput;
    // Holding preparation keeps the run in its preparing phase, so the test can inspect that phase
    // before letting it go on.
    backend->holdPreparation = true;
    TranscriptionRun run(RunPolicy::file(), backend);
    QDateTime now = QDateTime::fromSecsSinceEpoch(1000);
    // The injected clock makes transcriptionStart checkable: it must equal the clock's value when
    // preparation finishes, not when the button was pressed.
    run.setClock([&now] { return now; });
    QSignalSpy finished(&run, &TranscriptionRun::finished);
    run.setError(QStringLiteral("stale"));
    // Padding and capitals must be trimmed and lowered; lastRequest().language is later expected
    // to be "de".
    run.setLanguage(QStringLiteral("  DE "));

    QVERIFY(run.startTranscription(inputs()));
    // Preparing: only the status changes; the stale error stays until the run starts.
    QCOMPARE(run.state().status, QStringLiteral("Preparing file…"));
    QVERIFY(!run.state().isTranscribing);
    QVERIFY(run.isPreparing());
    QCOMPARE(run.state().error, QStringLiteral("stale"));

    // Advancing the clock by two seconds before releasing preparation separates the press time
    // (1000) from the run start (1002).
    now = now.addSecs(2);
    backend->holdPreparation = false;
    QTRY_VERIFY(run.state().isTranscribing);
    // The stale error is cleared only once transcription really starts.
    QVERIFY(!run.state().error);
    QCOMPARE(run.state().transcriptionStart, now);
    // Live output: transcript and progress follow each delivery.
    QTRY_COMPARE(run.state().transcript, QStringLiteral("Hello world"));
    QCOMPARE(run.state().totalDuration, 10.0);
    // 5 s of the 10 s that timedOutput reports.
    QCOMPARE(run.state().progress, 0.5);
    QVERIFY(run.state().activeProcess);
    QCOMPARE(backend->lastRequest().audioPath, QStringLiteral("/tmp/converted.wav"));
    QCOMPARE(backend->lastRequest().modelPath, QStringLiteral("/models/ggml-tiny.bin"));
    // The recogniser gets the converted file, not the source path, together with the normalised
    // language.
    QCOMPARE(backend->lastRequest().language, QStringLiteral("de"));

    // What the pickers show by the end does not change what is saved.
    run.setLanguage(QStringLiteral("fr"));
    backend->release = true;
    QTRY_COMPARE(finished.size(), 1);
    // finished carries a RunSnapshot as its first argument.
    const auto snapshot = finished.first().first().value<RunSnapshot>();
    QCOMPARE(snapshot.source, QStringLiteral("/media/talk.mp4"));
    QCOMPARE(snapshot.modelName, QStringLiteral("Tiny"));
    // Still "de": the snapshot keeps the language captured at the press and ignores the later
    // "fr".
    QCOMPARE(snapshot.language, QStringLiteral("de"));
    QCOMPARE(run.state().status, QStringLiteral("Done"));
    QCOMPARE(run.state().progress, 1.0);
    QCOMPARE(run.state().etaText, QStringLiteral("Done"));
    // The final result, not the last live delivery, becomes the transcript, with both timed lines.
    QCOMPARE(run.state().transcript, QStringLiteral("Hello world\nAgain"));
    QVERIFY(!run.state().isTranscribing);
    QVERIFY(!run.state().activeProcess);
}

void TranscriptionRunTest::secondPressIgnoredWhilePreparingOrRunning()
{
    auto backend = std::make_shared<FakeTranscriptionBackend>();
    backend->prepared = QStringLiteral("/tmp/a.wav");
    backend->holdPreparation = true;
    TranscriptionRun run(RunPolicy::file(), backend);
    QVERIFY(run.startTranscription(inputs()));
    // A press during preparation is refused and must not replace the inputs already in use.
    QVERIFY(!run.startTranscription(inputs(QStringLiteral("/other.mp4"))));
    backend->holdPreparation = false;
    QTRY_VERIFY(run.state().isTranscribing);
    QVERIFY(!run.startTranscription(inputs(QStringLiteral("/other.mp4"))));
    backend->release = true;
    QTRY_VERIFY(!run.state().isTranscribing);
    // Only the first press ever reached the recogniser.
    QCOMPARE(backend->runs.load(), 1);
}

void TranscriptionRunTest::stopEndsCancelledAndSavesNothing_data()
{
    QTest::addColumn<bool>("processPosted");
    QTest::newRow("process running") << true;
    // With processPosted false, the process is held back, so Stop arrives while the run is
    // transcribing but has no activeProcess yet.
    QTest::newRow("before the process is posted") << false;
}

void TranscriptionRunTest::stopEndsCancelledAndSavesNothing()
{
    QFETCH(bool, processPosted);
    auto backend = std::make_shared<FakeTranscriptionBackend>();
    backend->prepared = QStringLiteral("/tmp/a.wav");
    backend->outputs = {timedOutput};
    backend->holdProcess = !processPosted;
    TranscriptionRun run(RunPolicy::file(), backend);
    QSignalSpy finished(&run, &TranscriptionRun::finished);
    QVERIFY(run.startTranscription(inputs()));
    QTRY_VERIFY(run.state().isTranscribing);
    if (processPosted)
        QTRY_VERIFY(run.state().activeProcess);
    // The two rows differ exactly here: with the process held back, no handle exists when Stop is
    // pressed.
    QCOMPARE(bool(run.state().activeProcess), processPosted);

    run.stopTranscription();
    QVERIFY(run.state().isStopping);
    QCOMPARE(run.state().status, QStringLiteral("Stopping…"));
    // Stop terminates at once only a process that the run already holds.
    QCOMPARE(backend->process->terminated.load(), processPosted);
    run.stopTranscription(); // a second Stop does nothing
    QCOMPARE(run.state().status, QStringLiteral("Stopping…"));
    if (!processPosted) {
        // Releasing the held process after Stop checks that the run terminates a handle that
        // arrives late.
        backend->holdProcess = false;
        // A child that comes after Stop is stopped as it arrives.
        QTRY_VERIFY(backend->process->terminated);
    }
    QTRY_VERIFY(!run.state().isTranscribing);
    QCOMPARE(run.state().status, QStringLiteral("Cancelled"));
    QVERIFY(!run.state().error);
    QVERIFY(!run.state().isStopping);
    // Cancelling keeps the text and progress gathered so far, but finished is never emitted, so
    // nothing is saved.
    QCOMPARE(run.state().transcript, QStringLiteral("Hello world"));
    QCOMPARE(run.state().progress, 0.5);
    QCOMPARE(finished.size(), 0);
}

void TranscriptionRunTest::failureShowsDescriptionKeepsPartialOutput()
{
    auto backend = std::make_shared<FakeTranscriptionBackend>();
    backend->prepared = QStringLiteral("/tmp/a.wav");
    backend->outputs = {timedOutput};
    // A failed result: the run shows the error's description, not its domain or code.
    backend->result = Error::failure(QStringLiteral("Whisper"), 3, QStringLiteral("Whisper failed: boom"));
    // Released up front, so the run ends as soon as its scripted output has been delivered.
    backend->release = true;
    TranscriptionRun run(RunPolicy::file(), backend);
    QSignalSpy finished(&run, &TranscriptionRun::finished);
    QVERIFY(run.startTranscription(inputs()));
    QTRY_COMPARE(run.state().error, QStringLiteral("Whisper failed: boom"));
    // A failure leaves status empty; only error carries the message.
    QVERIFY(run.state().status.isEmpty());
    QVERIFY(!run.state().isTranscribing);
    // rawOutput keeps the partial live text that was received before the failure.
    QCOMPARE(run.state().rawOutput, timedOutput);
    QCOMPARE(finished.size(), 0);
}

void TranscriptionRunTest::conversionFailureTexts()
{
    // No prepared path is set and preparation fails. The run must then report a conversion failure
    // without ever asking the recogniser.
    auto backend = std::make_shared<FakeTranscriptionBackend>();
    TranscriptionRun run(RunPolicy::file(), backend);
    QVERIFY(run.startTranscription(inputs(QStringLiteral("/media/silent video.mp4"))));
    QTRY_VERIFY(!run.isPreparing());
    QCOMPARE(run.state().status, QStringLiteral("Conversion failed."));
    // The message names only the file name, spaces kept, not the full path.
    QCOMPARE(run.state().error,
             QStringLiteral("Could not convert silent video.mp4 to audio. The file might not contain an audio track."));
    QVERIFY(!run.state().isTranscribing);
    QCOMPARE(backend->runs.load(), 0);
}

void TranscriptionRunTest::clearOutputDuringRunKeepsProcessAndFile()
{
    auto backend = backendWithConvertedFile(QStringLiteral("converted.wav"));
    const QString converted = backend->convertedFile;
    backend->outputs = {timedOutput};
    TranscriptionRun run(RunPolicy::file(), backend);
    QVERIFY(run.startTranscription(inputs()));
    QTRY_VERIFY(run.state().activeProcess);
    QTRY_VERIFY(!run.state().transcript.isEmpty());

    // Clearing mid-run empties the text and the timed segments, but it must not stop the process
    // or delete the converted file.
    run.clearOutput();
    QVERIFY(run.state().rawOutput.isEmpty());
    QVERIFY(run.state().transcript.isEmpty());
    // No timed line outlives the text: not in the window, not in an export.
    for (bool strip : {false, true}) {
        QVERIFY(run.segments(strip).isEmpty());
        QVERIFY(run.windowSegments(strip).isEmpty());
    }
    QVERIFY(run.state().isTranscribing);
    QVERIFY(QFile::exists(converted));
    QCOMPARE(run.state().tempConvertedURL, converted);

    run.stopTranscription();
    QVERIFY(backend->process->terminated);
    // The process's end then arrives as Cancelled, and the segments stay empty, so the cleared
    // text does not come back at the run's end.
    QTRY_COMPARE(run.state().status, QStringLiteral("Cancelled"));
    QVERIFY(run.segments(false).isEmpty());
    QVERIFY(run.windowSegments(false).isEmpty());
    // The run's end removes its file.
    QVERIFY(!QFile::exists(converted));
    QVERIFY(!run.state().tempConvertedURL);
}

void TranscriptionRunTest::quittingDuringARunRemovesTheConvertedFile()
{
    auto backend = backendWithConvertedFile(QStringLiteral("quitting.wav"));
    const QString converted = backend->convertedFile;
    // Held in a unique_ptr so the run can be destroyed while its process is active.
    auto run = std::make_unique<TranscriptionRun>(RunPolicy::file(), backend);
    QVERIFY(run->startTranscription(inputs()));
    QTRY_VERIFY(run->state().activeProcess);
    QCOMPARE(run->state().tempConvertedURL, converted);

    run.reset(); // the screen goes with the main window
    // Destruction alone must terminate the child and delete the converted file, with no Stop press
    // and no turn of the event loop.
    QVERIFY(backend->process->terminated);
    QVERIFY(!QFile::exists(converted));
}

void TranscriptionRunTest::clearOutputWhenIdleResetsRunFields()
{
    const QString converted = QDir(velnote::test::isolatedRoot()).filePath(QStringLiteral("left.wav"));
    auto backend = std::make_shared<FakeTranscriptionBackend>();
    TranscriptionRun run(RunPolicy::file(), backend);
    // Feeding fullOutput directly, without a run, fills transcript, duration and progress, so
    // clearOutput has something to reset.
    run.applyOutput(fullOutput);
    run.setError(QStringLiteral("x"));
    // Progress must be non-zero here; otherwise the later check that it was cleared would prove
    // nothing.
    QVERIFY(run.state().progress);
    run.clearOutput();
    const TranscriptionRunState &s = run.state();
    QVERIFY(s.rawOutput.isEmpty() && s.transcript.isEmpty() && s.status.isEmpty() && s.etaText.isEmpty());
    // Under the file policy, clearOutput also clears the error and the start time.
    QVERIFY(!s.progress && !s.totalDuration && !s.transcriptionStart && !s.error);

    TranscriptionRun meeting(RunPolicy::meeting(), backend);
    meeting.setError(QStringLiteral("kept"));
    // Under the meeting policy, clearOutput leaves the error in place.
    meeting.clearOutput();
    QCOMPARE(meeting.state().error, QStringLiteral("kept"));
}

void TranscriptionRunTest::languageArgument_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("argument");
    QTest::newRow("auto") << "auto"
                          << "auto";
    // Tabs, line feeds and spaces are trimmed and the code is lowered: " \tEN\n" gives "en".
    QTest::newRow("blanks and capitals") << " \tEN\n"
                                         << "en";
    // Empty and blank-only values fall back to "auto".
    QTest::newRow("empty") << ""
                           << "auto";
    QTest::newRow("blank") << "  \n"
                           << "auto";
}

void TranscriptionRunTest::languageArgument()
{
    QFETCH(QString, language);
    QFETCH(QString, argument);
    TranscriptionRun run(RunPolicy::file(), std::make_shared<FakeTranscriptionBackend>());
    run.setLanguage(language);
    QCOMPARE(run.languageArgument(), argument);
}

void TranscriptionRunTest::policies()
{
    // Meeting: Transcribe shows "Converting…" at once; the run start keeps an earlier error.
    auto backend = std::make_shared<FakeTranscriptionBackend>();
    backend->prepared = QStringLiteral("/tmp/meeting.wav");
    backend->holdPreparation = true;
    TranscriptionRun meeting(RunPolicy::meeting(), backend);
    meeting.setError(QStringLiteral("earlier"));
    QVERIFY(meeting.startTranscription(inputs(QStringLiteral("/rec/meeting.m4a"))));
    // Unlike the file policy, meeting marks the run as transcribing at the press, before
    // preparation finishes.
    QVERIFY(meeting.state().isTranscribing);
    QCOMPARE(meeting.state().status, QStringLiteral("Converting…"));
    QCOMPARE(meeting.state().etaText, QStringLiteral("Estimating…"));
    // A second press is refused while the run is converting.
    QCOMPARE(meeting.startTranscription(inputs()), false);
    backend->holdPreparation = false;
    QTRY_COMPARE(meeting.state().status, QStringLiteral("Preparing…"));
    QCOMPARE(meeting.state().error, QStringLiteral("earlier"));
    QTRY_COMPARE(backend->runs.load(), 1); // the status comes before the recogniser is asked
    // Meeting requests never print the command line to the console.
    QVERIFY(!backend->lastRequest().printCommandLine);
    backend->release = true;
    QTRY_COMPARE(meeting.state().status, QStringLiteral("Done"));

    // Microphone: the run starts at the press; a failed preparation inside it ends it.
    auto micBackend = std::make_shared<FakeTranscriptionBackend>();
    TranscriptionRun mic(RunPolicy::microphone(), micBackend);
    // Microphone runs have their own text for a missing source.
    QVERIFY(!mic.startTranscription(inputs(std::nullopt)));
    QCOMPARE(mic.state().error, QStringLiteral("Please record audio first."));
    QVERIFY(mic.startTranscription(inputs(QStringLiteral("/rec/take.wav"))));
    QVERIFY(mic.state().isTranscribing);
    QCOMPARE(mic.state().status, QStringLiteral("Preparing…"));
    // micBackend has no prepared path, so preparation fails inside a run that has already started.
    // It ends that run with the generic conversion message and an empty status.
    QTRY_VERIFY(!mic.state().isTranscribing);
    QCOMPARE(mic.state().error, QStringLiteral("Could not convert file to audio for transcription."));
    QVERIFY(mic.state().status.isEmpty());
}

void TranscriptionRunTest::growingTextEqualsWholeText()
{
    // Steps that grow inside a word, across line feeds, with a combining mark
    // after a line feed and CR LF, characters that grow over several steps
    // (a combining mark, an emoji sequence, flags); then one that is not a
    // continuation.
    const QString grown = QStringLiteral("Hello world\n\u0301e\r\nx y");
    const QStringList steps{"",
                            "Hel",
                            "Hello wor",
                            "Hello world\n",
                            "Hello world\n\u0301e",
                            grown,
                            grown + "\u0301 \U0001F468",
                            grown + "\u0301 \U0001F468\u200D",
                            grown + "\u0301 \U0001F468\u200D\U0001F469 \U0001F1EB",
                            grown + "\u0301 \U0001F468\u200D\U0001F469 \U0001F1EB\U0001F1F7\U0001F1E9",
                            "Other text\n  - z",
                            "Other text\n  - z \n- y\r\n",
                            ""};
    // Both helpers keep state between calls. Each step is checked against the stateless function
    // applied to the whole text, so the incremental and full results must agree at every step.
    GrowingCounts counts;
    GrowingStrippedText stripped;
    QString previous;
    for (const QString &text : steps) {
        // The flag says whether text extends the previous step. The first "" starts with the empty
        // previous text, while "Other text" and the final "" do not, which forces a fresh count.
        QCOMPARE(counts.countsText(text, text.startsWith(previous)), countsText(text));
        previous = text;
        // strip gets no continuation flag, yet it must match applyStripDashes with dash stripping
        // on at every step, including the switch to unrelated text.
        QCOMPARE(stripped.strip(text), applyStripDashes(text, true));
    }
}

void TranscriptionRunTest::relayedDeliveriesCoalesce()
{
    // While the GUI thread is away, a hundred chunks make one delivery that
    // carries all of them and starts the output; the next carries what came
    // after it.
    QList<std::pair<QString, qsizetype>> received; // the output after each delivery, and before it
    // The text is rebuilt as a consumer would do it: restarted replaces it, otherwise more is
    // appended.
    QString whole;
    const auto relay = OutputRelay::create([&](const QString &more, bool restarted) {
        // previousSize records where this delivery began: 0 for a restart, otherwise the old
        // length.
        const qsizetype previousSize = restarted ? 0 : whole.size();
        whole = restarted ? more : whole + more;
        received.append({whole, previousSize});
    });
    QString expected;
    // The reader offers every line while the main thread is blocked in join, so no delivery can
    // run until QTRY_COMPARE turns the event loop.
    std::thread reader([&relay, &expected] {
        for (int i = 0; i < 100; ++i) {
            const QString line = QStringLiteral("[00:00:%1.000 --> 00:00:%2.000]   line\n").arg(i % 60).arg(i % 60 + 1);
            expected += line;
            relay->offer(line);
        }
    });
    reader.join();
    // Exactly one delivery for all hundred offers.
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received[0].first, expected);
    // The first delivery restarts the output, so it begins at size 0.
    QCOMPARE(received[0].second, 0);
    relay->offer(QStringLiteral("more"));
    // An empty offer must not produce a delivery of its own.
    relay->offer(QString()); // nothing new: nothing to deliver
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(received[1].first, expected + QStringLiteral("more"));
    // The second delivery appends to the output and starts where the first one ended.
    QCOMPARE(received[1].second, expected.size());
    // One more turn of the event loop shows that no further delivery is pending.
    QCoreApplication::processEvents();
    QCOMPARE(received.size(), 2);
}

void TranscriptionRunTest::relayFlushesAheadOfTheRunsEnd()
{
    // Output that waits for its paced delivery when the recogniser exits
    // is delivered before anything the reading thread posts next (the
    // run's end), and the paced delivery that follows repeats nothing.
    QStringList received;
    QString whole;
    // Each delivery appends to whole and records it, so received.last() is the output the consumer
    // has seen.
    const auto relay = OutputRelay::create([&](const QString &more, bool) { received.append(whole += more); });
    relay->offer(QStringLiteral("first\n"));
    // Waiting for the first paced delivery makes the next offer land inside a pacing interval.
    QTRY_COMPARE(received.size(), 1);
    QStringList seenAtEnd;
    std::thread reader([&] {
        relay->offer(QStringLiteral("last words\n"));
        // flush on the reader thread must deliver the pending text before the posted lambda, which
        // plays the part of the run's end.
        relay->flush();
        postToMainThread([&] { seenAtEnd = received; });
    });
    reader.join();
    // Two deliveries were already in received when the posted lambda ran.
    QTRY_COMPARE(seenAtEnd.size(), 2);
    QCOMPARE(seenAtEnd.last(), QStringLiteral("first\nlast words\n"));
    // Waiting past one pacing interval lets any paced delivery fire. It must add nothing, because
    // flush already sent the text.
    QTest::qWait(OutputRelay::minimumInterval + 100);
    QCOMPARE(received.size(), 2);
}

VELNOTE_TEST_CORE_MAIN(TranscriptionRunTest)
#include "tst_transcription_run.moc"
