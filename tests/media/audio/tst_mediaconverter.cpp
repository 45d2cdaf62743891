/*
 * Tests FfmpegMediaConverter: convertToWav to a 16 kHz mono 16-bit WAV, extractAudioToM4a,
 * probeDuration, and holdsPlayableAudio on hand-made headers. initTestCase builds every fixture
 * once from one synthesized speech clip, including empty, renamed, truncated and damaged files.
 * Each conversion takes a ConversionControl, holding a deadline and a cancel flag pointer, and
 * returns a ConversionResult whose status and detail the tests check. All outputs go to the shared
 * m_out folder, so tests that succeed remove their file and tests that fail assert the folder
 * stays empty.
 */
#include "media/audio/FfmpegMediaConverter.h"
#include "media/audio/MeetingMixer.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <thread>

using namespace velnote;
using Status = ConversionResult::Status;

// Registers Status with the meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(ConversionResult::Status)

namespace
{

// A default-constructed control, for calls that set neither a deadline nor a cancel flag.
ConversionControl noLimit()
{
    return ConversionControl{};
}

} // namespace

class MediaConverterTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void convertsTheFirstAudioTrackToWav_data();
    void convertsTheFirstAudioTrackToWav();
    void badInputFailsWithoutLeavingAFile_data();
    void badInputFailsWithoutLeavingAFile();
    void headerSampleRates_data();
    void headerSampleRates();
    void otherProtocolsAreRefused_data();
    void otherProtocolsAreRefused();
    void cancelMidwayRemovesThePartialFile();
    void expiredDeadlineStopsAtOnce();
    void extractsAudioToM4a_data();
    void extractsAudioToM4a();
    void probesDuration_data();
    void probesDuration();

private:
    QString media(const QString &name) const { return m_media.filePath(name); }
    QString outDir() const { return m_out.path(); }
    QStringList outputFiles() const { return QDir(outDir()).entryList(QDir::Files | QDir::NoDotAndDotDot); }

    QTemporaryDir m_media;
    QTemporaryDir m_out;
    // Length of the speech clip, the reference every converted or extracted length is compared to.
    double m_speechSeconds = 0;
    // One converter instance serves every test function.
    FfmpegMediaConverter m_converter;
};

void MediaConverterTest::initTestCase()
{
    QVERIFY(m_media.isValid() && m_out.isValid());
    const QString speech = media("speech.wav");
    // The synthesized speech is the only sound source; every other fixture takes its audio from
    // this file.
    QVERIFY(test::makeSpeech(speech, "Hello world. This file checks the conversion of every kind of media."));
    m_speechSeconds = test::wavSeconds(speech);
    QVERIFY(m_speechSeconds > 2);

    // The 30 s picture outlasts the speech.
    const QStringList picture{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=30"};
    const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    // The audio decides where the files end.
    const QStringList shortest{"-shortest"};
    QVERIFY(test::ffmpeg(picture + QStringList{"-i", speech} + h264 + QStringList{"-c:a", "aac"} + shortest +
                         QStringList{media("video.mp4")}));
    QVERIFY(test::ffmpeg(picture + QStringList{"-i", speech} + h264 + QStringList{"-c:a", "libopus"} + shortest +
                         QStringList{media("video.mkv")}));
    QVERIFY(test::ffmpeg({"-i", speech, "-c:a", "libvorbis", media("speech.ogg")}));
    QVERIFY(test::ffmpeg({"-i", speech, "-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le", media("stereo44.wav")}));
    QVERIFY(test::ffmpeg({"-i", speech, "-c:a", "aac", media("speech.m4a")}));
    // A copy whose name has blanks, quotes and non-ASCII characters, to check that such paths
    // reach the conversion intact.
    QVERIFY(QFile::copy(media("video.mp4"), media("my 'talk' \"final\" Grüße 東京.mp4")));

    // Broken and unusual inputs.
    QFile(media("empty.mp4")).open(QIODevice::WriteOnly);
    QFile text(media("notes.mp4"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write(QByteArray("These are meeting notes, not a video.\n").repeated(50));
    text.close();
    // Three seconds of picture with no audio stream, for the noAudioTrack case.
    QVERIFY(test::ffmpeg(picture + QStringList{"-t", "3"} + h264 + QStringList{media("silent.mp4")}));
    // faststart moves the MP4 index to the front, so cutting this file in half keeps the index
    // while the media data breaks off.
    QVERIFY(test::ffmpeg({"-i", media("video.mp4"), "-c", "copy", "-movflags", "+faststart", media("faststart.mp4")}));
    // Writes the first half of a fixture under a new name.
    const auto truncate = [&](const QString &from, const QString &to) {
        QFile in(media(from));
        QFile out(media(to));
        return in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly) && out.write(in.read(in.size() / 2)) > 0;
    };
    QVERIFY(truncate("video.mp4", "truncated.mp4"));            // its index sits at the end: lost
    QVERIFY(truncate("faststart.mp4", "truncated-middle.mp4")); // index first: the data breaks off
    // Intact index, garbage where the middle of the sound was.
    QFile whole(media("faststart.mp4"));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QByteArray bytes = whole.readAll();
    // A fixed seed keeps the damaged bytes the same on every run.
    QRandomGenerator noise(5);
    // Overwrites the span from 40% to 60% of the file; for example, a 100,000-byte file gets bytes
    // 40,000 to 59,999 replaced.
    for (qsizetype i = bytes.size() * 4 / 10; i < bytes.size() * 6 / 10; ++i)
        bytes[i] = char(noise.bounded(256));
    QFile damaged(media("damaged-middle.mp4"));
    QVERIFY(damaged.open(QIODevice::WriteOnly) && damaged.write(bytes) == bytes.size());
}

void MediaConverterTest::convertsTheFirstAudioTrackToWav_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("MP4 H.264+AAC") << "video.mp4";
    QTest::newRow("MKV H.264+Opus") << "video.mkv";
    QTest::newRow("OGG Vorbis") << "speech.ogg";
    QTest::newRow("WAV 44.1 kHz stereo") << "stereo44.wav";
    QTest::newRow("M4A AAC") << "speech.m4a";
    QTest::newRow("blanks, quotes, non-ASCII") << "my 'talk' \"final\" Grüße 東京.mp4";
}

void MediaConverterTest::convertsTheFirstAudioTrackToWav()
{
    QFETCH(QString, input);
    const QString out = outDir() + "/out.wav";
    const ConversionResult result = m_converter.convertToWav(media(input), out, noLimit());
    QVERIFY2(result.ok(), qPrintable(result.detail));

    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Everything after the 44-byte header counts as PCM data.
    const qint64 dataSize = file.size() - 44;
    QVERIFY(dataSize > 0);
    // The header must match byte for byte a 16 kHz mono header for that data size.
    QCOMPARE(file.read(44), test::monoWavHeader(16000, quint32(dataSize)));
    // 16,000 samples times 2 bytes is 32,000 bytes a second, so 96,000 data bytes are 3 s; this
    // must lie within 20 ms of the spoken length.
    const double seconds = dataSize / 32000.0;
    QVERIFY2(qAbs(seconds - m_speechSeconds) <= 0.020,
             qPrintable(QString("%1 s written, %2 s spoken").arg(seconds).arg(m_speechSeconds)));
    // Not silence: the speech made it through.
    file.seek(44);
    const QByteArray samples = file.readAll();
    // Samples are read as little-endian 16-bit values, and the loudest absolute value is kept.
    const auto *pcm = reinterpret_cast<const qint16 *>(samples.constData());
    int loudest = 0;
    for (qsizetype i = 0; i < samples.size() / 2; ++i)
        loudest = std::max(loudest, qAbs(int(qFromLittleEndian(pcm[i]))));
    // A peak above 3000 rules out silence or near-silence.
    QVERIFY2(loudest > 3000, qPrintable(QString::number(loudest)));
    file.close();
    // Removing the output keeps the shared folder empty for the tests that check it.
    QVERIFY(QFile::remove(out));
}

void MediaConverterTest::badInputFailsWithoutLeavingAFile_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<Status>("status");
    // Extraction copies AAC without decoding it: only a broken container shows there.
    QTest::addColumn<bool>("extractionNotices");
    QTest::newRow("zero bytes") << "empty.mp4" << Status::unreadableInput << true;
    QTest::newRow("text renamed .mp4") << "notes.mp4" << Status::unreadableInput << true;
    QTest::newRow("video without audio") << "silent.mp4" << Status::noAudioTrack << true;
    QTest::newRow("truncated, index lost") << "truncated.mp4" << Status::unreadableInput << true;
    // The container opens but its data breaks off, so the status is failed rather than
    // unreadableInput.
    QTest::newRow("truncated in the middle") << "truncated-middle.mp4" << Status::failed << true;
    QTest::newRow("damaged in the middle") << "damaged-middle.mp4" << Status::failed << false;
    // gone.mp4 is never created.
    QTest::newRow("vanished") << "gone.mp4" << Status::unreadableInput << true;
}

void MediaConverterTest::badInputFailsWithoutLeavingAFile()
{
    QFETCH(QString, input);
    QFETCH(Status, status);
    QFETCH(bool, extractionNotices);
    const ConversionResult wav = m_converter.convertToWav(media(input), outDir() + "/out.wav", noLimit());
    QCOMPARE(wav.status, status);
    // A failure must leave no file behind, not even a partial one.
    QCOMPARE(outputFiles(), QStringList());
    if (!extractionNotices)
        return;
    const ConversionResult m4a = m_converter.extractAudioToM4a(media(input), outDir() + "/out.m4a", noLimit());
    QCOMPARE(m4a.status, status);
    QCOMPARE(outputFiles(), QStringList());
}

void MediaConverterTest::headerSampleRates_data()
{
    QTest::addColumn<quint32>("rate");
    QTest::addColumn<bool>("read");
    QTest::newRow("2 Hz") << 2u << false;
    QTest::newRow("16,821,316 Hz") << 16821316u << false;
    for (const quint32 rate : {8000u, 16000u, 44100u, 48000u, 96000u, 192000u})
        QTest::addRow("%u Hz", rate) << rate << true;
}

void MediaConverterTest::headerSampleRates()
{
    QFETCH(quint32, rate);
    QFETCH(bool, read);
    // Made by hand: a damaged header claims any rate.
    const QString input = media(QStringLiteral("rate-%1.wav").arg(rate));
    QVERIFY(test::writeMonoWav(input, rate, 4000));
    const QString out = outDir() + "/out.wav";
    const ConversionResult wav = m_converter.convertToWav(input, out, noLimit());
    // Out-of-range rates give cannotReadAudio, and an output file exists only when the conversion
    // succeeded.
    QCOMPARE(wav.status, read ? Status::ok : Status::cannotReadAudio);
    QCOMPARE(QFile::exists(out), read);
    QFile::remove(out);
    // What a recovery asks of a file a crash left.
    QCOMPARE(holdsPlayableAudio(input), read);
}

void MediaConverterTest::otherProtocolsAreRefused_data()
{
    QTest::addColumn<QString>("name");
    // Each name starts with an ffmpeg protocol prefix; taken as a plain file name, it names
    // nothing that exists.
    QTest::newRow("concat") << "concat:" + media("video.mp4") + "|" + media("speech.m4a");
    QTest::newRow("subfile") << "subfile,,start,0,end,0,,:" + media("video.mp4");
    QTest::newRow("http") << "http://127.0.0.1:9/video.mp4";
}

void MediaConverterTest::otherProtocolsAreRefused()
{
    // A picked or dropped name is a file name, whatever it starts with.
    QFETCH(QString, name);
    const ConversionResult result = m_converter.convertToWav(name, outDir() + "/out.wav", noLimit());
    QCOMPARE(result.status, Status::unreadableInput);
    QCOMPARE(outputFiles(), QStringList());
}

void MediaConverterTest::cancelMidwayRemovesThePartialFile()
{
    // Long enough that the output is seen growing before the end.
    const QString longInput = media("long.mkv");
    // Fifteen minutes of stereo 44.1 kHz FLAC, so the conversion is still running when the cancel
    // arrives.
    QVERIFY(test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100:duration=900", "-ac", "2", "-c:a",
                          "flac", longInput}));
    const QString out = outDir() + "/long.wav";
    std::atomic_bool cancel = false;
    std::atomic_bool done = false;
    // The watcher polls every millisecond until the output grows past its 44-byte header, then
    // sets cancel; done releases it if the conversion returns first.
    std::thread watcher([&] {
        while (!done && QFileInfo(out).size() <= 44)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancel = true;
    });
    ConversionControl control;
    // The converter watches the flag through this pointer while it runs.
    control.cancel = &cancel;
    const ConversionResult result = m_converter.convertToWav(longInput, out, control);
    // done is set only after the call returns, so the watcher exits even if it never saw output.
    done = true;
    watcher.join();
    QCOMPARE(result.status, Status::cancelled);
    QCOMPARE(outputFiles(), QStringList());
}

void MediaConverterTest::expiredDeadlineStopsAtOnce()
{
    // A zero deadline has already expired when the call starts, and nullptr leaves no cancel flag.
    const ConversionControl expired{QDeadlineTimer(0), nullptr};
    QCOMPARE(m_converter.convertToWav(media("video.mp4"), outDir() + "/out.wav", expired).status, Status::timedOut);
    QCOMPARE(m_converter.extractAudioToM4a(media("video.mkv"), outDir() + "/out.m4a", expired).status,
             Status::timedOut);
    QCOMPARE(outputFiles(), QStringList());
}

void MediaConverterTest::extractsAudioToM4a_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("AAC copied from MP4") << "video.mp4";
    // Only the MP4 row has AAC to copy; the others must be encoded, and every result must probe as
    // a single AAC audio stream.
    QTest::newRow("Opus from MKV encoded") << "video.mkv";
    QTest::newRow("WAV 44.1 kHz stereo encoded") << "stereo44.wav";
}

void MediaConverterTest::extractsAudioToM4a()
{
    QFETCH(QString, input);
    const QString out = outDir() + "/out.m4a";
    const ConversionResult result = m_converter.extractAudioToM4a(media(input), out, noLimit());
    QVERIFY2(result.ok(), qPrintable(result.detail));
    QString probe;
    QVERIFY(test::runTool(
        "ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of", "csv=p=0", out}, &probe));
    // With p=0, each stream prints one line of its requested fields, and a single "aac,audio" line
    // means no video stream was carried over.
    QCOMPARE(probe.trimmed(), QString("aac,audio"));
    // Encoder priming and padding add a frame or two at most.
    QVERIFY2(qAbs(m_converter.probeDuration(out, noLimit()) - m_speechSeconds) < 0.1,
             qPrintable(QString::number(m_converter.probeDuration(out, noLimit()))));
    QVERIFY(QFile::remove(out));
}

void MediaConverterTest::probesDuration_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("known");
    QTest::newRow("MP4") << "video.mp4" << true;
    QTest::newRow("OGG") << "speech.ogg" << true;
    QTest::newRow("text") << "notes.mp4" << false;
    QTest::newRow("vanished") << "gone.mp4" << false;
}

void MediaConverterTest::probesDuration()
{
    // The whole file's length, as ffprobe reads it (the picture may outlast the sound).
    QFETCH(QString, input);
    QFETCH(bool, known);
    // probeDuration returns 0 for an unreadable or missing input.
    const double seconds = m_converter.probeDuration(media(input), noLimit());
    if (!known) {
        QCOMPARE(seconds, 0.0);
        return;
    }
    QString probed;
    QVERIFY(test::runTool(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", media(input)}, &probed));
    // Must match ffprobe's own format duration within 1 ms.
    QVERIFY2(qAbs(seconds - probed.trimmed().toDouble()) < 0.001, qPrintable(QString::number(seconds) + " " + probed));
}

VELNOTE_TEST_CORE_MAIN(MediaConverterTest)
#include "tst_mediaconverter.moc"
