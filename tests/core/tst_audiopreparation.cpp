/*
 * Tests how AudioPreparation handles a media file: it keeps audio files by extension, converts
 * other media into the temporary folder (WAV, or M4A for the microphone screen), reports progress
 * through callbacks and clears converted files away. initTestCase builds every test medium once
 * with ffmpeg: speech, a video with speech, a silent video, MP3, M4A, a truncated M4A, an empty
 * file, named pipes and a folder named like a video. init empties the temporary folder before each
 * test, so each test can assert it ends empty or holds an exact count. Every preparation runs
 * through inBackground, which drains posted GUI events before the test compares ScreenLog.
 */
#include "core/AudioPreparation.h"
#include "core/StandardFolders.h"
#include "core/Threading.h"
#include "media/audio/FfmpegMediaConverter.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace velnote;

// Registering PreparationScreen with the meta-type system lets QTest use it as a data column type,
// as the *_data functions do.
Q_DECLARE_METATYPE(PreparationScreen)

namespace
{

// What a screen saw, in the order it saw it, all on the GUI thread.
struct ScreenLog {
    // Entries start with their kind ("status: ", "error: ", "remember: ", "refresh") and are
    // compared whole. An entry recorded off the main thread carries an extra prefix, so a
    // comparison fails instead of the wrong thread going unnoticed.
    QStringList events;

    PreparationCallbacks callbacks()
    {
        // The lambda captures this, so the ScreenLog must outlive any AudioPreparation that holds
        // these callbacks.
        const auto record = [this](const QString &event) {
            events << (isMainThread() ? event : QStringLiteral("OFF THE GUI THREAD: ") + event);
        };
        PreparationCallbacks c;
        c.setStatus = [record](const QString &text) { record("status: " + text); };
        c.setError = [record](const QString &text) { record("error: " + text); };
        // Only the file name is logged, because the converted file's folder and generated name are
        // compared separately.
        c.rememberConvertedFile = [record](const QString &path) { record("remember: " + QFileInfo(path).fileName()); };
        c.refreshPlaybackDuration = [record] { record("refresh"); };
        return c;
    }
};

// Runs `work` as a screen's run does: on the background pool, then lets the
// GUI thread handle what it posted.
template <typename Work> auto inBackground(Work work) -> decltype(work())
{
    // An optional lets the worker fill in the result later without the result type needing a
    // default constructor.
    std::optional<decltype(work())> result;
    // Atomic because the pool thread writes it while this thread polls it.
    std::atomic_bool done = false;
    runInBackground([&] {
        result.emplace(work());
        done = true;
    });
    // qWaitFor keeps the event loop running while it waits, for up to three minutes. On timeout,
    // qFatal stops the whole run instead of going on to dereference an empty result.
    if (!QTest::qWaitFor([&] { return done.load(); }, 180000))
        qFatal("the preparation did not end");
    // Callbacks the worker posted to the GUI thread may still be queued once done is set; this
    // delivers them so log.events is complete before it is compared.
    QCoreApplication::processEvents();
    return std::move(*result);
}

// Returns bare names of plain files only, so tests can compare against an empty list or count
// leftovers.
QStringList temporaryFiles()
{
    return QDir(StandardFolders::temporary()).entryList(QDir::Files | QDir::NoDotAndDotDot);
}

// Eight, four, four, four and twelve uppercase hex digits joined by hyphens, then ".wav".
// Lowercase hex would not match.
const QRegularExpression uuidWav("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.wav$");

} // namespace

class AudioPreparationTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void audioIsJudgedByExtension_data();
    void audioIsJudgedByExtension();
    void fileScreenConvertsAVideoForTheRecogniser();
    void audioPassesUnchanged_data();
    void audioPassesUnchanged();
    void failedConversionNamesTheFile_data();
    void failedConversionNamesTheFile();
    void converterAndProbeRefuseAPipe();
    void batchReportsEachFile();
    void nextPreparationRemovesThePreviousFile();
    void meetingConversion_data();
    void meetingConversion();
    void meetingTimeOutRemovesItsFile();
    void meetingTimeLimitGrowsWithTheRecording_data();
    void meetingTimeLimitGrowsWithTheRecording();
    void microphoneExtractsToM4a();

private:
    QString media(const QString &name) const { return m_media.filePath(name); }

    // Holds the fixtures for the whole test case; QTemporaryDir removes the directory when the
    // test object is destroyed.
    QTemporaryDir m_media;
    // Measured length of speech.wav. Conversions are checked against it within a small tolerance.
    double m_speechSeconds = 0;
};

void AudioPreparationTest::initTestCase()
{
    QVERIFY(m_media.isValid());
    QVERIFY(test::makeSpeech(media("speech.wav"), "Hello world. The meeting starts at nine."));
    m_speechSeconds = test::wavSeconds(media("speech.wav"));
    // A 30 s generated test picture. Combined with -shortest, the video stops when the speech
    // ends, so its audio track matches speech.wav.
    const QStringList picture{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=30"};
    // Quotes, apostrophes and an umlaut in the name check that paths reach the tools intact and
    // appear unchanged in status text.
    QVERIFY(test::ffmpeg(picture + QStringList{"-i", media("speech.wav"), "-c:v", "libx264", "-preset", "ultrafast",
                                               "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                                               media("talk 'one' \"Grüße\".mp4")}));
    // Picture only for two seconds, with no audio input, so the result has no audio track.
    QVERIFY(test::ffmpeg(picture + QStringList{"-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                               "yuv420p", media("silent.mp4")}));
    // The uppercase extension checks that audio is recognised regardless of case.
    QVERIFY(test::ffmpeg({"-i", media("speech.wav"), "-c:a", "libmp3lame", media("a.MP3")}));
    QVERIFY(test::ffmpeg({"-i", media("speech.wav"), "-c:a", "aac", media("meeting.m4a")}));
    QVERIFY(QFile::copy(media("speech.wav"), media("meeting.WaV")));
    // Opening for writing creates the file; it is left at zero bytes.
    QFile(media("empty.mp4")).open(QIODevice::WriteOnly);
    // Index first, then the data breaks off halfway.
    QVERIFY(test::ffmpeg({"-i", media("meeting.m4a"), "-c", "copy", "-movflags", "+faststart", media("whole.m4a")}));
    QFile whole(media("whole.m4a"));
    QFile cut(media("cut.m4a"));
    // Both QFile objects close when initTestCase returns, which flushes cut.m4a before any test
    // reads it.
    QVERIFY(whole.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly));
    QVERIFY(cut.write(whole.read(whole.size() / 2)) > 0);
    // Opened like a file, a named pipe waits for a writer that never comes.
    for (const char *name : {"pipe.mp4", "pipe.wav"})
        QCOMPARE(::mkfifo(QFile::encodeName(media(name)).constData(), 0600), 0);
    // A directory with a video extension, which preparation must refuse like the pipes.
    QVERIFY(QDir().mkdir(media("folder.mp4")));
}

void AudioPreparationTest::init()
{
    // Only files are removed, so subfolders of the temporary folder survive between tests.
    for (const QString &name : temporaryFiles())
        QFile::remove(StandardFolders::temporary() + "/" + name);
}

void AudioPreparationTest::audioIsJudgedByExtension_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("audio");
    QTest::newRow("MP3 in capitals") << "/x/a.MP3" << true;
    QTest::newRow("m4a") << "/x/a.m4a" << true;
    QTest::newRow("wav") << "/x/a.wav" << true;
    QTest::newRow("flac") << "/x/a.flac" << true;
    QTest::newRow("opus") << "/x/a.opus" << true;
    QTest::newRow("mp4") << "/x/a.mp4" << false;
    QTest::newRow("mkv") << "/x/a.mkv" << false;
    QTest::newRow("mov") << "/x/a.mov" << false;
    QTest::newRow("text") << "/x/a.txt" << false;
    QTest::newRow("unknown extension") << "/x/a.qqzz" << false;
    QTest::newRow("no extension") << "/x/recording" << false;
    // Only the last path component's extension counts, so an audio-looking folder name does not
    // make a video audio.
    QTest::newRow("audio-like folder, video file") << "/x/song.mp3/clip.mp4" << false;
}

void AudioPreparationTest::audioIsJudgedByExtension()
{
    QFETCH(QString, path);
    QFETCH(bool, audio);
    QCOMPARE(AudioPreparation::isAudioFile(path), audio);
}

void AudioPreparationTest::fileScreenConvertsAVideoForTheRecogniser()
{
    ScreenLog log;
    ConvertedFileSlot slot;
    // The file screen gets a slot, so the converted path is remembered and later removed through
    // it.
    AudioPreparation prep(PreparationScreen::file, &slot, log.callbacks(), mediaConverter());
    const QString video = media("talk 'one' \"Grüße\".mp4");
    const std::optional<QString> file = inBackground([&] { return prep.prepareAudio(video); });

    QVERIFY(file);
    const QString name = QFileInfo(*file).fileName();
    // The converted file gets a generated name, so two inputs with the same name cannot collide.
    QVERIFY2(uuidWav.match(name).hasMatch(), qPrintable(name));
    QCOMPARE(QFileInfo(*file).absolutePath(), StandardFolders::temporary());
    QCOMPARE(slot.path(), *file);
    // Order matters: the file is remembered and playback refreshed before the final status
    // announces transcription.
    QCOMPARE(log.events, QStringList({"status: Converting talk 'one' \"Grüße\".mp4 to wav audio…", "remember: " + name,
                                      "refresh", "status: Conversion finished, starting transcription…"}));
    // A 20 ms tolerance allows for resampling and codec padding during the MP4 round trip.
    QVERIFY2(qAbs(test::wavSeconds(*file) - m_speechSeconds) <= 0.020,
             qPrintable(QString("%1 %2").arg(test::wavSeconds(*file)).arg(m_speechSeconds)));
    QVERIFY(qAbs(prep.playbackDuration(*file) - m_speechSeconds) <= 0.020);

    // The recogniser takes it: one timed line per 2 s of audio from the test model.
    QString output;
    // A whisper.cpp command-line build under the test resources directory decodes the file as the
    // recogniser would.
    const QString cli =
        QStringLiteral(VELNOTE_TEST_RESOURCES_DIR) + "/vel_note_extra_data/whisper.cpp/build/bin/whisper-cli";
    QVERIFY2(test::runTool(cli, {"-m", VELNOTE_TEST_MODEL, "-f", *file, "-l", "en"}, &output), qPrintable(output));
    // The timestamp shows the text starts at zero, so the converted audio begins where the speech
    // does.
    QVERIFY2(output.contains("[00:00:00.000 --> 00:00:02.000]   Hello world"), qPrintable(output));
    QVERIFY2(!output.contains("failed to read audio"), qPrintable(output));

    // Cleanup deletes the remembered file, leaving the temporary folder empty.
    slot.cleanupTemporaryFiles();
    QCOMPARE(temporaryFiles(), QStringList());
}

void AudioPreparationTest::audioPassesUnchanged_data()
{
    QTest::addColumn<PreparationScreen>("screen");
    QTest::addColumn<QStringList>("events");
    // Only the file screen refreshes playback. Batch names the file in its status, and the
    // microphone screen reports nothing at all.
    QTest::newRow("file") << PreparationScreen::file
                          << QStringList{"status: Audio detected, no conversion needed.", "refresh"};
    QTest::newRow("batch") << PreparationScreen::batch
                           << QStringList{"status: Audio detected, no conversion needed for a.MP3."};
    QTest::newRow("microphone") << PreparationScreen::microphone << QStringList();
}

void AudioPreparationTest::audioPassesUnchanged()
{
    QFETCH(PreparationScreen, screen);
    QFETCH(QStringList, events);
    ScreenLog log;
    ConvertedFileSlot slot;
    AudioPreparation prep(screen, &slot, log.callbacks(), mediaConverter());
    const std::optional<QString> file = inBackground([&] { return prep.prepareAudio(media("a.MP3")); });
    // The input path itself comes back: no copy is made for audio.
    QCOMPARE(file, std::optional<QString>(media("a.MP3")));
    QCOMPARE(log.events, events);
    // The slot stays empty because nothing new was converted.
    QCOMPARE(slot.path(), QString());
    QCOMPARE(temporaryFiles(), QStringList());
}

void AudioPreparationTest::failedConversionNamesTheFile_data()
{
    QTest::addColumn<PreparationScreen>("screen");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("events");
    // %1 becomes the input's file name, e.g. "Could not convert silent.mp4 to audio…".
    const QString error = "error: Could not convert %1 to audio. The file might not contain an audio track.";
    // The mov file is never created; its conversion is attempted and fails like the others.
    for (const QString input : {"silent.mp4", "empty.mp4", "vanished 'clip' ü.mov"}) {
        QTest::addRow("file screen, %s", qPrintable(input))
            << PreparationScreen::file << input
            << QStringList{"status: Converting " + input + " to wav audio…", "status: Conversion failed.",
                           error.arg(input)};
        QTest::addRow("batch screen, %s", qPrintable(input))
            << PreparationScreen::batch << input
            << QStringList{"status: Converting " + input + " to wav audio…",
                           "status: Conversion failed for " + input + ".", error.arg(input)};
        QTest::addRow("microphone screen, %s", qPrintable(input))
            << PreparationScreen::microphone << input << QStringList();
    }
    // Pipes and folders are refused before anything opens them.
    for (const QString input : {"pipe.mp4", "pipe.wav", "folder.mp4"}) {
        // With no "Converting" status, the pipe or folder never reached the converter.
        QTest::addRow("file screen, %s", qPrintable(input))
            << PreparationScreen::file << input << QStringList{"status: Conversion failed.", error.arg(input)};
        QTest::addRow("batch screen, %s", qPrintable(input))
            << PreparationScreen::batch << input
            << QStringList{"status: Conversion failed for " + input + ".", error.arg(input)};
        QTest::addRow("microphone screen, %s", qPrintable(input))
            << PreparationScreen::microphone << input << QStringList();
    }
}

void AudioPreparationTest::failedConversionNamesTheFile()
{
    QFETCH(PreparationScreen, screen);
    QFETCH(QString, input);
    QFETCH(QStringList, events);
    ScreenLog log;
    ConvertedFileSlot slot;
    AudioPreparation prep(screen, &slot, log.callbacks(), mediaConverter());
    const std::optional<QString> file = inBackground([&] { return prep.prepareAudio(media(input)); });
    // A failure returns nullopt, leaves no partial file behind and fills no slot.
    QCOMPARE(file, std::nullopt);
    QCOMPARE(log.events, events);
    QCOMPARE(slot.path(), QString());
    QCOMPARE(temporaryFiles(), QStringList());
}

void AudioPreparationTest::converterAndProbeRefuseAPipe()
{
    // Opened like a file, a named pipe would wait for a writer past the time limit.
    for (const QString input : {"pipe.mp4", "pipe.wav"}) {
        const QString output = StandardFolders::temporary() + "/out.wav";
        const ConversionResult result = inBackground([&] {
            // The 60 s deadline is shorter than the test's three-minute wait, so a blocking open
            // would make the test fail rather than stall it.
            return mediaConverter().convertToWav(media(input), output,
                                                 ConversionControl{QDeadlineTimer(60000), nullptr});
        });
        // The input is refused as unreadable, and no output file is left behind.
        QCOMPARE(result.status, ConversionResult::Status::unreadableInput);
        QVERIFY(!QFileInfo::exists(output));
        // The file screen's playback probe runs on the GUI thread.
        const AudioPreparation probe(PreparationScreen::file, nullptr, {}, mediaConverter());
        QCOMPARE(probe.playbackDuration(media(input)), 0.0);
    }
}

void AudioPreparationTest::batchReportsEachFile()
{
    // The batch collects its files through the callback and removes them itself.
    ScreenLog log;
    QStringList tempConvertedURLs;
    PreparationCallbacks callbacks = log.callbacks();
    // The collecting callback replaces the log entry, so the events below hold status text only.
    callbacks.rememberConvertedFile = [&](const QString &path) { tempConvertedURLs << path; };
    // With a null slot the batch keeps each converted file; no conversion removes an earlier one.
    AudioPreparation prep(PreparationScreen::batch, nullptr, callbacks, mediaConverter());
    const QString video = "talk 'one' \"Grüße\".mp4";
    const auto first = inBackground([&] { return prep.prepareAudio(media(video)); });
    const auto second = inBackground([&] { return prep.prepareAudio(media(video)); });
    // The same input converted twice yields two distinct files, because each name is newly
    // generated.
    QVERIFY(first && second && *first != *second);
    QCOMPARE(tempConvertedURLs, QStringList({*first, *second}));
    const QStringList once{"status: Converting " + video + " to wav audio…",
                           "status: Conversion finished for " + video + ", starting transcription…"};
    QCOMPARE(log.events, once + once);
    // Both files remain; init removes them before the next test.
    QCOMPARE(temporaryFiles().size(), 2);
}

void AudioPreparationTest::nextPreparationRemovesThePreviousFile()
{
    ScreenLog log;
    ConvertedFileSlot slot;
    AudioPreparation prep(PreparationScreen::file, &slot, log.callbacks(), mediaConverter());
    const auto first = inBackground([&] { return prep.prepareAudio(media("talk 'one' \"Grüße\".mp4")); });
    QVERIFY(first && QFile::exists(*first));
    // Audio this time: the converted file of the run before still goes.
    inBackground([&] { return prep.prepareAudio(media("a.MP3")); });
    QVERIFY(!QFile::exists(*first));
    QCOMPARE(slot.path(), QString());

    // A remembered file that is already gone is no failure.
    slot.set(StandardFolders::temporary() + "/gone.wav");
    slot.cleanupTemporaryFiles();
    QCOMPARE(slot.path(), QString());
}

void AudioPreparationTest::meetingConversion_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected"); // "same", "converted" or an error code and text
    // The number before the first space is the code, and the rest is the description, split in
    // meetingConversion.
    const QString noAudio = "201 No audio track found to transcribe.";
    QTest::newRow("WAV in mixed capitals passes") << "meeting.WaV" << QString("same");
    QTest::newRow("M4A is converted") << "meeting.m4a" << QString("converted");
    QTest::newRow("video without sound") << "silent.mp4" << noAudio;
    QTest::newRow("zero bytes") << "empty.mp4" << noAudio;
    QTest::newRow("vanished") << "gone.m4a" << noAudio;
    QTest::newRow("breaks off midway") << "cut.m4a" << QString("204 Invalid data found when processing input");
}

void AudioPreparationTest::meetingConversion()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    ScreenLog log;
    ConvertedFileSlot slot;
    // A path outside the temporary folder. In the "same" case it must still be there afterwards,
    // showing that passing a WAV leaves the slot alone.
    slot.set("/earlier/meeting-transcribe.wav");
    AudioPreparation prep(PreparationScreen::meeting, &slot, log.callbacks(), mediaConverter());
    const Expected<QString> result = inBackground([&] { return prep.convertToWav(media(input)); });

    if (expected == "same") {
        QCOMPARE(result.value(), media(input));
        QCOMPARE(slot.path(), QString("/earlier/meeting-transcribe.wav"));
    } else if (expected == "converted") {
        QVERIFY(result);
        QVERIFY(QFileInfo(result.value()).fileName().startsWith("meeting-transcribe-"));
        // mid(19) skips the 19 characters of "meeting-transcribe-" and checks the rest as a
        // generated WAV name.
        QVERIFY(uuidWav.match(QFileInfo(result.value()).fileName().mid(19)).hasMatch());
        QCOMPARE(slot.path(), result.value());
        QVERIFY(qAbs(test::wavSeconds(result.value()) - m_speechSeconds) <= 0.020);
        // Removed here so the final check finds the temporary folder empty.
        QFile::remove(result.value());
    } else {
        QVERIFY(!result);
        QCOMPARE(result.error().domain, QString("MeetingRecorder"));
        // For "201 No audio track…", section(' ', 0, 0) gives "201" and section(' ', 1) gives the
        // text after the first space.
        QCOMPARE(result.error().code, expected.section(' ', 0, 0).toInt());
        QCOMPARE(result.error().description, expected.section(' ', 1));
    }
    // The meeting screen sends no status text, whatever the outcome.
    QCOMPARE(log.events.filter("status:"), QStringList());
    QCOMPARE(temporaryFiles(), QStringList());
}

void AudioPreparationTest::meetingTimeLimitGrowsWithTheRecording_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("limit");
    // The rows fit 120 s for each 600 s of recording begun, with 120 s as the minimum. 601 s
    // begins a second block, giving 240 s; 7200 s is twelve blocks, giving 1440 s.
    QTest::newRow("unknown length") << 0.0 << 120;
    QTest::newRow("ten minutes") << 600.0 << 120;
    QTest::newRow("just over") << 601.0 << 240;
    QTest::newRow("two hours") << 7200.0 << 1440;
}

void AudioPreparationTest::meetingTimeLimitGrowsWithTheRecording()
{
    QFETCH(double, seconds);
    QFETCH(int, limit);
    // Compared as milliseconds, so 120 becomes 120000 ms.
    QCOMPARE(AudioPreparation::meetingTimeLimit(seconds), std::chrono::milliseconds(limit * 1000));
}

void AudioPreparationTest::meetingTimeOutRemovesItsFile()
{
    ConvertedFileSlot slot;
    AudioPreparation prep(PreparationScreen::meeting, &slot, {}, mediaConverter());
    // A zero limit makes the conversion run out of time at once, which exercises the timeout path
    // without a long recording.
    prep.setTimeLimit(std::chrono::milliseconds(0));
    const Expected<QString> result = inBackground([&] { return prep.convertToWav(media("meeting.m4a")); });
    QVERIFY(!result);
    // A timeout is reported as a plain failure with code 204, not as a cancellation, and the
    // partly written file is removed.
    QCOMPARE(result.error(), Error::failure("MeetingRecorder", 204, "Conversion failed."));
    QCOMPARE(slot.path(), QString());
    QCOMPARE(temporaryFiles(), QStringList());

    // The stop flag is already set before the call, so the conversion is cancelled before it can
    // finish.
    std::atomic_bool stop = true;
    const Expected<QString> stopped = inBackground([&] { return prep.convertToWav(media("meeting.m4a"), &stop); });
    QVERIFY(!stopped && stopped.error().isCancellation());
}

void AudioPreparationTest::microphoneExtractsToM4a()
{
    ScreenLog log;
    ConvertedFileSlot slot;
    AudioPreparation prep(PreparationScreen::microphone, &slot, log.callbacks(), mediaConverter());
    const auto file = inBackground([&] { return prep.prepareAudio(media("talk 'one' \"Grüße\".mp4")); });
    QVERIFY(file);
    // "microphone_", then date and time digits, then six lowercase hex digits and ".m4a".
    const QRegularExpression takeName("^microphone_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d_[0-9a-f]{6}\\.m4a$");
    QVERIFY2(takeName.match(QFileInfo(*file).fileName()).hasMatch(), qPrintable(*file));
    QCOMPARE(slot.path(), *file);
    // The microphone screen only remembers its file; it posts no status and no refresh.
    QCOMPARE(log.events, QStringList{"remember: " + QFileInfo(*file).fileName()});
    // The M4A tolerance is looser than the WAV checks, because AAC encoding pads the audio more.
    QVERIFY(qAbs(prep.playbackDuration(*file) - m_speechSeconds) < 0.1);
}

VELNOTE_TEST_CORE_MAIN(AudioPreparationTest)
#include "tst_audiopreparation.moc"
