/*
 * Tests runWhisper, which launches the whisper-cli program found under VELNOTE_RESOURCES_DIR and
 * reports through WhisperRunHooks, and WhisperOutputBuffer, which turns byte chunks into text.
 * Most cases point the resource folder at a scripted program whose behaviour FAKE_WHISPER_SCENARIO
 * selects. startRun calls runWhisper on a background thread and collects every hook call in a
 * shared RunRecord, which the test polls until done is set. The last cases run the real program
 * with test models to check live delivery and progress, and that its diagnostics never read as
 * transcript text.
 */
#include "core/StandardFolders.h"
#include "core/Threading.h"
#include "core/TranscriptProgress.h"
#include "core/TranscriptText.h"
#include "core/WhisperOutputTracker.h"
#include "core/WhisperRunner.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTest>

#include <atomic>

using namespace velnote;

using ByteChunks = QList<QByteArray>;

namespace
{

// What one run in the background reported, read on the test's thread.
struct RunRecord {
    // Guards the fields that hooks write on the background thread. done is atomic so that finishes
    // can poll it without the lock.
    QMutex mutex;
    QString output;         // what the deliveries added up to
    // The cumulative output after each delivery, used to check that deliveries only ever grow.
    QStringList deliveries; // the output after each
    // Bytes passed to the console hook, starting with the command line when it is printed.
    QList<QByteArray> console;
    std::shared_ptr<WhisperProcessHandle> handle; // set on the GUI thread
    // Counts setActiveProcess calls, so tests can check the handle is posted exactly once, or not
    // at all.
    int handlesPosted = 0;
    // Empty until runWhisper returns.
    std::optional<Expected<QString>> result;
    std::atomic<bool> done = false;
};

// An empty isStopping is passed to the hooks unchanged.
std::shared_ptr<RunRecord> startRun(const WhisperRunRequest &request, std::function<bool()> isStopping = {})
{
    auto record = std::make_shared<RunRecord>();
    WhisperRunHooks hooks;
    // The hook receives only the new text; appending it here rebuilds the whole output.
    hooks.output = [record](const QString &more) {
        QMutexLocker lock(&record->mutex);
        record->output += more;
        record->deliveries.append(record->output);
    };
    hooks.console = [record](const QByteArray &bytes) {
        QMutexLocker lock(&record->mutex);
        record->console.append(bytes);
    };
    hooks.setActiveProcess = [record](std::shared_ptr<WhisperProcessHandle> handle) {
        // The handle must arrive on the main thread. A failure here is reported against the
        // running test.
        QVERIFY(isMainThread());
        record->handle = std::move(handle);
        ++record->handlesPosted;
    };
    hooks.isStopping = std::move(isStopping);
    // The lambda holds record by shared pointer, so the record outlives a test that returns before
    // the run ends.
    runInBackground([record, request, hooks] {
        Expected<QString> result = runWhisper(request, hooks);
        QMutexLocker lock(&record->mutex);
        record->result = std::move(result);
        // Set after result, so any reader that sees done also finds result filled.
        record->done = true;
    });
    return record;
}

// The error's description, for failure messages.
QByteArray describe(const Expected<QString> &result)
{
    return result.hasValue() ? QByteArray("success") : result.error().description.toUtf8();
}

bool finishes(const std::shared_ptr<RunRecord> &record, int timeoutMs = 20000)
{
    // qWaitFor processes events while it polls, which lets setActiveProcess calls posted to the
    // main thread run.
    return QTest::qWaitFor([&] { return record->done.load(); }, timeoutMs);
}

WhisperRunRequest fakeRequest()
{
    // The audio path contains a space to show it reaches the program as one argument. The last
    // field asks for the command line to be printed.
    return {QStringLiteral("/media/clip one.wav"), QStringLiteral("/models/ggml-base.bin"), QStringLiteral("en"), true};
}

} // namespace

class WhisperRunnerTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void outputBuffer_data();
    void outputBuffer();
    void argumentsAndConsoleLines();
    void liveDeliveries_data();
    void liveDeliveries();
    void failures_data();
    void failures();
    void missingProgram();
    void launchFailure();
    void stopTerminatesTheChild();
    void stopFlagWinsOverSuccess();
    void stopKillsAChildThatIgnoresTerm();
    void realWhisperCli();
    void realRunDiagnosticsAreNeverText_data();
    void realRunDiagnosticsAreNeverText();

private:
    QString m_fakeResources;
};

void WhisperRunnerTest::initTestCase()
{
    // The runner finds the stand-in exactly where it looks for the real program.
    m_fakeResources = test::isolatedRoot() + "/fake-resources";
    // The same relative path that the missing-program error names, so
    // StandardFolders::whisperCliPath() resolves to the link.
    const QString bin = m_fakeResources + "/vel_note_extra_data/whisper.cpp/build/bin";
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QFile::link(QStringLiteral(VELNOTE_FAKE_WHISPER_CLI), bin + "/whisper-cli"));
}

void WhisperRunnerTest::init()
{
    // Reset before every test, because several cases point the variable elsewhere. The argv file
    // is unset so that only the test that wants it records arguments.
    qputenv("VELNOTE_RESOURCES_DIR", QFile::encodeName(m_fakeResources));
    qunsetenv("FAKE_WHISPER_ARGV_FILE");
}

void WhisperRunnerTest::outputBuffer_data()
{
    QTest::addColumn<ByteChunks>("chunks");
    QTest::addColumn<QStringList>("deliveries");
    QTest::addColumn<QString>("finalText");

    QTest::newRow("whole lines") << ByteChunks{"a\n", "b\n"} << QStringList{"a\n", "a\nb\n"} << "a\nb\n";
    // A chunk that finishes a split character delivers nothing itself. Its text comes with the
    // next chunk's delivery, so the rows show "A" and then "AéB".
    QTest::newRow("character split over two chunks")
        << ByteChunks{"A", "\xC3", "\xA9", "B"} << QStringList{"A", "A\u00E9B"} << "A\u00E9B";
    QTest::newRow("three-byte character, rest in one chunk")
        << ByteChunks{"\xE2\x82", "\xAC x", " y"} << QStringList{"\u20AC x y"} << "\u20AC x y";
    // Once a sequence fails, later chunks are not delivered live. finalText replaces the bad bytes
    // and includes everything after them.
    QTest::newRow("never completed") << ByteChunks{"A", "\xC3", "B", "C"} << QStringList{"A"} << "A\uFFFDBC";
    QTest::newRow("invalid byte") << ByteChunks{"A",
                                                "\xFF"
                                                "B",
                                                "C"}
                                  << QStringList{"A"} << "A\uFFFDBC";
    // One replacement per ill-formed subpart: a cut-off character is one, an
    // encoded surrogate (never valid past its first byte) is three.
    QTest::newRow("cut-off character is one replacement")
        << ByteChunks{"A", "\xE2\x82", "B\xED\xA0\x80", "C"} << QStringList{"A"} << "A\uFFFDB\uFFFD\uFFFD\uFFFDC";
    // Empty chunks produce no delivery.
    QTest::newRow("empty chunk") << ByteChunks{"", "A", ""} << QStringList{"A"} << "A";
}

void WhisperRunnerTest::outputBuffer()
{
    QFETCH(ByteChunks, chunks);
    QFETCH(QStringList, deliveries);
    QFETCH(QString, finalText);
    // Each delivery adds to the last; compared is the output after each.
    WhisperOutputBuffer buffer;
    QString whole;
    QStringList delivered;
    for (const QByteArray &chunk : chunks) {
        // appendChunk returns nothing while it holds text back.
        if (std::optional<QString> more = buffer.appendChunk(chunk))
            delivered.append(whole += *more);
    }
    QCOMPARE(delivered, deliveries);
    // finalText is the complete decode, including whatever was held back live.
    QCOMPARE(buffer.finalText(), finalText);
}

void WhisperRunnerTest::argumentsAndConsoleLines()
{
    const QString argvFile = test::isolatedRoot() + "/argv.txt";
    qputenv("FAKE_WHISPER_ARGV_FILE", QFile::encodeName(argvFile));
    // The silent scenario exits 0 without writing anything, so the result is an empty string.
    qputenv("FAKE_WHISPER_SCENARIO", "silent");
    const auto record = startRun(fakeRequest());
    QVERIFY(finishes(record));
    QVERIFY(record->result->hasValue());
    QCOMPARE(record->result->value(), QString()); // exit 0, nothing written

    QFile recorded(argvFile);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    // Arguments are recorded one per line: the model, audio and language flags, in that order,
    // with no other options.
    QCOMPARE(QString::fromUtf8(recorded.readAll()).split('\n', Qt::SkipEmptyParts),
             (QStringList{"-m", "/models/ggml-base.bin", "-f", "/media/clip one.wav", "-l", "en"}));
    const QString program = StandardFolders::whisperCliPath();
    // With printCommandLine set, the console's only item is the command line with every part
    // quoted, including the audio path with its space.
    QCOMPARE(record->console, QList<QByteArray>{"Running command:\n\"" + program.toUtf8() +
                                                "\" \"-m\" \"/models/ggml-base.bin\" \"-f\" \"/media/clip one.wav\" "
                                                "\"-l\" \"en\"\n"});
    // QTRY lets the queued setActiveProcess call reach the main thread.
    QTRY_COMPARE(record->handlesPosted, 1);

    // The meeting screen's runner prints nothing before the launch.
    WhisperRunRequest quiet = fakeRequest();
    quiet.printCommandLine = false;
    const auto quietRecord = startRun(quiet);
    QVERIFY(finishes(quietRecord));
    QVERIFY(quietRecord->console.isEmpty());
}

void WhisperRunnerTest::liveDeliveries_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("neverDelivered"); // text no live delivery may show

    QTest::newRow("chunks with pauses") << QByteArray("chunks") << "one\ntwo\nthree\n"
                                        << "";
    QTest::newRow("split UTF-8 sequence") << QByteArray("split-utf8") << "A\n\u00E9\nB\n"
                                          << "";
    // After a broken sequence, B must never appear live. It reaches only the result, after the
    // replacement character.
    QTest::newRow("sequence never completed") << QByteArray("broken-utf8") << "A\n\uFFFDB\nC\n"
                                              << "B";
    QTest::newRow("words written just before exit") << QByteArray("last-words") << "first\nlast\n"
                                                    << "";
    QTest::newRow("error line beside a timed line")
        << QByteArray("error-with-timed-line") << "error: something\n[00:00:00.000 --> 00:00:02.000]   Hi\n"
        << "";
}

void WhisperRunnerTest::liveDeliveries()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, output);
    QFETCH(QString, neverDelivered);
    qputenv("FAKE_WHISPER_SCENARIO", scenario);
    const auto record = startRun(fakeRequest());
    QVERIFY(finishes(record));
    QVERIFY2(record->result->hasValue(), describe(*record->result).constData());
    QCOMPARE(record->result->value(), output);

    // Each delivery is the whole valid output so far, never a delta.
    QString previous;
    for (const QString &delivered : std::as_const(record->deliveries)) {
        // Each delivery extends the previous one and is a prefix of the final result.
        QVERIFY2(delivered.startsWith(previous) && output.startsWith(delivered), qPrintable(delivered));
        // Replacement characters may appear only in the final result, never in a live delivery.
        QVERIFY(!delivered.contains(QChar::ReplacementCharacter));
        if (!neverDelivered.isEmpty())
            QVERIFY(!delivered.contains(neverDelivered));
        previous = delivered;
    }
    QVERIFY(!record->deliveries.isEmpty());
    // One console item per delivery after the command line.
    QCOMPARE(record->console.size(), record->deliveries.size() + 1);
}

void WhisperRunnerTest::failures_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("description");
    // The description is "Whisper failed: " followed by the program's output.
    QTest::newRow("non-zero exit") << QByteArray("exit-code") << "Whisper failed: error: failed to load model\n";
    QTest::newRow("killed by a signal") << QByteArray("self-kill") << "Whisper failed: partial\n";
    // An error line fails the run even when the exit status is 0.
    QTest::newRow("error line with exit 0")
        << QByteArray("error-exit-0") << "Whisper failed: error: failed to read audio file\n";
}

void WhisperRunnerTest::failures()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, description);
    qputenv("FAKE_WHISPER_SCENARIO", scenario);
    // isStopping is always false, so these failures cannot be taken for a cancellation.
    const auto record = startRun(fakeRequest(), [] { return false; });
    QVERIFY(finishes(record));
    QVERIFY(!record->result->hasValue());
    QCOMPARE(record->result->error(), Error::failure("Whisper", 3, description));
}

void WhisperRunnerTest::missingProgram()
{
    // A folder that contains no program.
    qputenv("VELNOTE_RESOURCES_DIR", QFile::encodeName(test::isolatedRoot() + "/no-resources"));
    const auto record = startRun(fakeRequest());
    QVERIFY(finishes(record));
    QCOMPARE(
        record->result->error(),
        Error::failure("Whisper", 1, "whisper-cli not found in bundle at vel_note_extra_data/whisper.cpp/build/bin"));
    QTest::qWait(50);
    // The wait gives a posted handle time to arrive. None may arrive, and no command line is
    // printed.
    QCOMPARE(record->handlesPosted, 0);
    QVERIFY(record->console.isEmpty());
}

void WhisperRunnerTest::launchFailure()
{
    const QString root = test::isolatedRoot() + "/unrunnable";
    const QString bin = root + "/vel_note_extra_data/whisper.cpp/build/bin";
    QVERIFY(QDir().mkpath(bin));
    QFile program(bin + "/whisper-cli");
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write("not a program");
    program.close();
    // Without the execute bit the launch itself fails. It is reported in the QProcess domain with
    // the FailedToStart code.
    QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    qputenv("VELNOTE_RESOURCES_DIR", QFile::encodeName(root));

    const auto record = startRun(fakeRequest());
    QVERIFY(finishes(record));
    QVERIFY(!record->result->hasValue());
    QCOMPARE(record->result->error().domain, QStringLiteral("QProcess"));
    QCOMPARE(record->result->error().code, int(QProcess::FailedToStart));
    QVERIFY(!record->result->error().description.isEmpty());
}

void WhisperRunnerTest::stopTerminatesTheChild()
{
    qputenv("FAKE_WHISPER_SCENARIO", "hang");
    std::atomic<bool> stopping = false;
    const auto record = startRun(fakeRequest(), [&stopping] { return stopping.load(); });
    // Wait for the handle before stopping, because terminate is called on it.
    QTRY_VERIFY(record->handle);
    QTRY_VERIFY(!record->deliveries.isEmpty()); // the child is running
    // The flag is raised before terminate so that the run's end is read as a cancellation.
    stopping = true;
    record->handle->terminate();
    QVERIFY(finishes(record));
    QVERIFY(!record->result->hasValue());
    QVERIFY(record->result->error().isCancellation());
    record->handle->terminate(); // after the run: harmless
}

void WhisperRunnerTest::stopKillsAChildThatIgnoresTerm()
{
    qputenv("FAKE_WHISPER_SCENARIO", "ignore-term");
    std::atomic<bool> stopping = false;
    const auto record = startRun(fakeRequest(), [&stopping] { return stopping.load(); });
    QTRY_VERIFY(record->handle);
    QTRY_VERIFY(!record->deliveries.isEmpty()); // SIGTERM is ignored from here on
    stopping = true;
    record->handle->terminate();
    // SIGKILL follows the grace period.
    QVERIFY(finishes(record, 60000));
    QVERIFY(record->result->error().isCancellation());
}

void WhisperRunnerTest::stopFlagWinsOverSuccess()
{
    // A stop that came too late to terminate anything still cancels the run.
    qputenv("FAKE_WHISPER_SCENARIO", "chunks");
    // isStopping reports true throughout, while the chunks scenario succeeds; the result must
    // still be a cancellation.
    const auto record = startRun(fakeRequest(), [] { return true; });
    QVERIFY(finishes(record));
    QVERIFY(record->result->error().isCancellation());
}

void WhisperRunnerTest::realWhisperCli()
{
    // Points at the real program's resources instead of the scripted one.
    qputenv("VELNOTE_RESOURCES_DIR", VELNOTE_TEST_RESOURCES_DIR);
    const QString wav = test::isolatedRoot() + "/tone.wav";
    QProcess sox;
    // sox makes 60 s of a 16 kHz, mono, 16-bit 440 Hz tone.
    sox.start("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", wav, "synth", "60", "sine", "440"});
    QVERIFY(sox.waitForFinished(30000));
    QCOMPARE(sox.exitCode(), 0);

    const auto record = startRun({wav, VELNOTE_TEST_MODEL, QStringLiteral("en"), true});
    // A deadline against a hang, not a speed check: on a machine busy with
    // other builds this minute of audio has taken over two minutes.
    QVERIFY(finishes(record, 480000));
    QVERIFY2(record->result->hasValue(), describe(*record->result).constData());
    const QString output = record->result->value();

    QStringList expected;
    for (int i = 0; i < 30; ++i)
        expected.append(QStringLiteral("Hello world"));
    // transcriptText reduces the output to its recognised lines; for this tone the test model is
    // expected to give 30 lines of Hello world.
    QCOMPARE(transcriptText(output), expected.join('\n'));

    // Timed lines arrived while the program still ran: some delivery holds
    // one but not yet the timings printed at the end. A minute of audio
    // keeps the program busy long enough for that even on a loaded machine.
    bool earlyTimedLine = false;
    WhisperOutputTracker tracker;
    TranscriptProgress progress;
    progress.startRun();
    double lastProgress = 0;
    for (const QString &delivered : std::as_const(record->deliveries)) {
        // whisper_print_timings is printed at the end, so a delivery that has text but no timings
        // arrived while the program still ran.
        earlyTimedLine |= delivered.contains("Hello world") && !delivered.contains("whisper_print_timings");
        tracker.update(delivered);
        // Each cumulative delivery is fed in turn, as the live view would feed it, and progress
        // must never go backwards.
        progress.updateProgress(tracker);
        QVERIFY(progress.progress.value_or(0) >= lastProgress);
        lastProgress = progress.progress.value_or(0);
    }
    QVERIFY(earlyTimedLine);
    // 60.0 matches the length of the 60 s tone.
    QCOMPARE(progress.totalDuration, std::optional<double>(60.0));
    QCOMPARE(progress.progress, std::optional<double>(1.0));
}

void WhisperRunnerTest::realRunDiagnosticsAreNeverText_data()
{
    // Media and models the recogniser reads in every way it reports on:
    // through its own decoder or FFmpeg, with or without anything recognised,
    // and failing in the decoder or in the model.
    const QString folder = test::isolatedRoot() + "/diagnostics";
    QVERIFY(QDir().mkpath(folder));
    const QString speech = folder + "/speech.wav";
    QVERIFY(test::makeSpeech(speech, QStringLiteral("Hello there.")));
    QVERIFY(test::ffmpeg({"-i", speech, "-c:a", "aac", folder + "/speech.m4a"}));
    QVERIFY(test::ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "3", "-c:a", "pcm_s16le",
                          folder + "/silence.wav"}));
    const auto writeHead = [](const QString &from, const QString &to, qint64 bytes) {
        QFile in(from);
        QFile out(to);
        return in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly) && out.write(in.read(bytes)) == bytes;
    };
    // An M4A cut before its index, and a model cut inside its tensors.
    QVERIFY(writeHead(folder + "/speech.m4a", folder + "/cut.m4a", 3000));
    QVERIFY(writeHead(VELNOTE_TEST_MODEL, folder + "/cut-model.bin", 2000));
    QFile text(folder + "/text.wav");
    QVERIFY(text.open(QIODevice::WriteOnly) && text.write(QByteArray("this is not audio\n").repeated(50)) > 0);
    text.close();

    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("media");
    QTest::addColumn<bool>("recognised");
    QTest::newRow("speech through FFmpeg") << QStringLiteral(VELNOTE_TEST_MODEL) << folder + "/speech.m4a" << true;
    QTest::newRow("silence, nothing recognised") << QStringLiteral(VELNOTE_TEST_EMPTY_MODEL) << folder + "/silence.wav" << false;
    QTest::newRow("file cut short") << QStringLiteral(VELNOTE_TEST_MODEL) << folder + "/cut.m4a" << false;
    QTest::newRow("not audio at all") << QStringLiteral(VELNOTE_TEST_MODEL) << folder + "/text.wav" << false;
    QTest::newRow("model cut short") << folder + "/cut-model.bin" << folder + "/silence.wav" << false;
}

void WhisperRunnerTest::realRunDiagnosticsAreNeverText()
{
    QFETCH(QString, model);
    QFETCH(QString, media);
    QFETCH(bool, recognised);
    qputenv("VELNOTE_RESOURCES_DIR", VELNOTE_TEST_RESOURCES_DIR);
    // The two channels apart: all the transcript is on standard output.
    QProcess cli;
    // Run directly with QProcess so that standard output and standard error can be read
    // separately.
    cli.start(StandardFolders::whisperCliPath(), {"-m", model, "-f", media, "-l", "en"});
    QVERIFY(cli.waitForFinished(60000));
    const QString timed = QString::fromUtf8(cli.readAllStandardOutput());
    const QString diagnostics = QString::fromUtf8(cli.readAllStandardError());
    // Every row's diagnostics report reading audio, so the checks below have real lines to
    // examine.
    QVERIFY(diagnostics.contains(QStringLiteral("read_audio_data: ")));

    // No single diagnostic line may yield transcript text.
    for (const QString &line : splitLines(diagnostics))
        QVERIFY2(transcriptText(line).isEmpty(), qPrintable(line));
    const QString expected = extractTranscriptText(timed);
    // Only the speech row recognises anything.
    QCOMPARE(!expected.isEmpty(), recognised);
    // Placing the diagnostics before or after the timed output must not change the extracted text.
    QCOMPARE(transcriptText(diagnostics + timed), expected);
    QCOMPARE(transcriptText(timed + diagnostics), expected);
}

VELNOTE_TEST_CORE_MAIN(WhisperRunnerTest)
#include "tst_whisper_runner.moc"
