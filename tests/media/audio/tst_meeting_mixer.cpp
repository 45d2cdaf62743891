/*
 * Tests mixMeetingAudio, which combines a system-audio track and a microphone track into one
 * stereo AAC file at 44.1 kHz. initTestCase makes sine fixtures with ffmpeg, 1000 Hz for the
 * system and 440 Hz for the microphone, so each source can be measured apart in the mix by its
 * tone amplitude. mixMeetingAudio returns nullopt on success, or an error with a domain, a code
 * and a cancellation check. After any failure or cancel, the output folder, hidden files included,
 * must be empty; cleanup empties it after each test function.
 */
#include "media/audio/MeetingMixer.h"
#include "support/TestMedia.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <thread>

using namespace velnote;

namespace
{

// Sample rate of the generator and of the mixed output; durations become sample counts through it.
constexpr int rate = 44100;
// Length of the usual system track; the microphone fixtures are shorter than, equal to or longer
// than it.
constexpr double systemSeconds = 4;

// A sine of `frequency` Hz from ffmpeg's generator (peak 1/8), `seconds` long.
QStringList sine(double frequency, double seconds, int sampleRate = rate)
{
    return {"-f", "lavfi", "-i",
            QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3").arg(frequency).arg(sampleRate).arg(seconds)};
}

} // namespace

class MeetingMixerTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void mixesBothOverTheLongerLength_data();
    void mixesBothOverTheLongerLength();
    void loudPartsDoNotOverflow();
    void failureLeavesNothingAtTheOutput_data();
    void failureLeavesNothingAtTheOutput();
    void cancelStopsAndLeavesNothing();

private:
    QString media(const QString &name) const { return m_media.filePath(name); }
    QString out(const QString &name) const { return m_out.filePath(name); }
    // Hidden files are listed too, so a hidden partial file left by a failure would still be seen.
    QStringList outputFiles() const { return QDir(m_out.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_media;
    QTemporaryDir m_out;
};

void MeetingMixerTest::initTestCase()
{
    QVERIFY(m_media.isValid() && m_out.isValid());
    const QStringList stereoAac{"-ac", "2", "-c:a", "aac"};
    const QStringList monoWav{"-ac", "1", "-c:a", "pcm_s16le"};
    QVERIFY(test::ffmpeg(sine(1000, systemSeconds) + stereoAac + QStringList{media("system.m4a")}));
    QVERIFY(test::ffmpeg(sine(440, systemSeconds) + monoWav + QStringList{media("mic.wav")}));
    QVERIFY(test::ffmpeg(sine(440, 2) + monoWav + QStringList{media("mic-short.wav")}));
    QVERIFY(test::ffmpeg(sine(440, 6) + monoWav + QStringList{media("mic-long.wav")}));
    QVERIFY(test::ffmpeg(sine(440, systemSeconds, 16000) + QStringList{"-ac", "2", "-c:a", "pcm_s16le"} +
                         QStringList{media("mic-16k-stereo.wav")}));
    // A 40 s pair, long enough to cancel while mixing is under way.
    QVERIFY(test::ffmpeg(sine(1000, 40) + stereoAac + QStringList{media("system-long.m4a")}));
    QVERIFY(test::ffmpeg(sine(440, 40) + monoWav + QStringList{media("mic-longer.wav")}));
    // Volume 7 on the generator's 1/8 peak gives about 0.875, the near-0.9 peak the overflow test
    // relies on.
    QVERIFY(test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=2", "-af", "volume=7",
                          "-ac", "2", "-c:a", "aac", media("system-loud.m4a")}));
    QVERIFY(test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-af", "volume=7",
                          "-ac", "1", "-c:a", "pcm_s16le", media("mic-loud.wav")}));
    // Text under a .wav name, which cannot be read as audio.
    QFile text(media("notes.wav"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write(QByteArray("These are meeting notes, not a recording.\n").repeated(50));
}

void MeetingMixerTest::cleanup()
{
    // Runs after each test function, so every test starts with an empty output folder.
    for (const QString &name : outputFiles())
        QFile::remove(out(name));
}

// Each input is kept to its own end: a track that a full disk cut short
// simply ends, and the other goes on alone.
void MeetingMixerTest::mixesBothOverTheLongerLength_data()
{
    QTest::addColumn<QString>("mic");
    QTest::addColumn<double>("micSeconds");
    QTest::newRow("same length") << "mic.wav" << systemSeconds;
    QTest::newRow("shorter microphone") << "mic-short.wav" << 2.0;
    QTest::newRow("longer microphone") << "mic-long.wav" << 6.0;
    QTest::newRow("16 kHz stereo microphone") << "mic-16k-stereo.wav" << systemSeconds;
}

void MeetingMixerTest::mixesBothOverTheLongerLength()
{
    QFETCH(QString, mic);
    QFETCH(double, micSeconds);
    const QString output = out("meeting.m4a");
    QCOMPARE(mixMeetingAudio(media("system.m4a"), media(mic), output), std::nullopt);
    QCOMPARE(outputFiles(), QStringList{"meeting.m4a"});

    const test::AudioInfo info = test::probeAudio(output);
    QCOMPARE(info.codec, QStringLiteral("aac"));
    QCOMPARE(info.channels, 2);
    QCOMPARE(info.sampleRate, rate);
    // Each tone at the level it has in its own file: neither halved nor 3 dB down.
    const auto levelIn = [](const QString &path, int channel, double frequency, double seconds) {
        const QVector<float> samples = test::decodeChannel(path, channel);
        // Measures only the span where both inputs play; for example, a 2 s microphone limits it
        // to 88,200 samples.
        return test::toneAmplitude(samples.constData(), std::min<qsizetype>(samples.size(), seconds * rate), frequency);
    };
    // Within 10% of the expected level.
    const auto near = [](double level, double expected) { return std::abs(level - expected) < 0.1 * expected; };
    const int micChannels = test::probeAudio(media(mic)).channels;
    // The shorter of the two lengths; for example, 4 s of system with 2 s of microphone gives 2 s.
    const double both = std::min(systemSeconds, micSeconds);
    for (int c = 0; c < 2; ++c) {
        const QVector<float> mixed = test::decodeChannel(output, c);
        // The mix lasts as long as the longer input, within 1024 samples; a 6 s microphone gives
        // about 264,600 samples per channel.
        QVERIFY2(std::abs(mixed.size() - std::max(systemSeconds, micSeconds) * rate) <= 1024,
                 qPrintable(QString::number(mixed.size())));
        const double systemLevel = levelIn(media("system.m4a"), c, 1000, both);
        // A mono microphone has only channel 0, so both output channels are compared with it; a
        // stereo one is compared channel by channel.
        const double micLevel = levelIn(media(mic), std::min(c, micChannels - 1), 440, both);
        QVERIFY(systemLevel > 0.05 && micLevel > 0.05);
        // Stops 0.1 s before the shorter input ends: for 2 s, 88,200 − 4,410 = 83,790 samples.
        const qsizetype voiced = qsizetype(both * rate) - rate / 10;
        const double system = test::toneAmplitude(mixed.constData(), voiced, 1000);
        const double voice = test::toneAmplitude(mixed.constData(), voiced, 440);
        QVERIFY2(near(system, systemLevel), qPrintable(QString("%1 against %2").arg(system).arg(systemLevel)));
        QVERIFY2(near(voice, micLevel), qPrintable(QString("%1 against %2").arg(voice).arg(micLevel)));
        // Past the shorter one's end the other goes on alone.
        const qsizetype after = qsizetype(both * rate) + rate / 10;
        if (after < mixed.size() - rate / 10) {
            const qsizetype rest = mixed.size() - after;
            const bool voiceGoesOn = micSeconds > systemSeconds;
            const double going = test::toneAmplitude(mixed.constData() + after, rest, voiceGoesOn ? 440 : 1000);
            const double ended = test::toneAmplitude(mixed.constData() + after, rest, voiceGoesOn ? 1000 : 440);
            QVERIFY2(near(going, voiceGoesOn ? micLevel : systemLevel), qPrintable(QString::number(going)));
            // Below 0.005 the finished tone is taken as gone.
            QVERIFY2(ended < 0.005, qPrintable(QString::number(ended)));
        }
    }
}

void MeetingMixerTest::loudPartsDoNotOverflow()
{
    // Each input peaks near 0.9; their plain sum would reach 1.75.
    const QString output = out("loud.m4a");
    QCOMPARE(mixMeetingAudio(media("system-loud.m4a"), media("mic-loud.wav"), output), std::nullopt);
    const QVector<float> mixed = test::decodeChannel(output, 0);
    QVERIFY(!mixed.isEmpty());
    float peak = 0;
    for (const float sample : mixed)
        peak = std::max(peak, std::abs(sample));
    // The peak must stay under 1.15, far below the plain sum of 1.75.
    QVERIFY2(peak < 1.15f, qPrintable(QString::number(peak)));
}

void MeetingMixerTest::failureLeavesNothingAtTheOutput_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("mic");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("code");
    QTest::newRow("corrupt microphone") << "system.m4a"
                                        << "notes.wav"
                                        << "meeting.m4a" << meetingMix::micUnreadable;
    QTest::newRow("missing microphone") << "system.m4a"
                                        << "gone.wav"
                                        << "meeting.m4a" << meetingMix::micUnreadable;
    QTest::newRow("corrupt system audio") << "notes.wav"
                                          << "mic.wav"
                                          << "meeting.m4a" << meetingMix::systemUnreadable;
    // Writing into a folder that does not exist gives writeFailed.
    QTest::newRow("missing folder") << "system.m4a"
                                    << "mic.wav"
                                    << "gone/meeting.m4a" << meetingMix::writeFailed;
}

void MeetingMixerTest::failureLeavesNothingAtTheOutput()
{
    QFETCH(QString, system);
    QFETCH(QString, mic);
    QFETCH(QString, output);
    QFETCH(int, code);
    const auto error = mixMeetingAudio(media(system), media(mic), out(output));
    QVERIFY(error.has_value());
    QCOMPARE(error->domain, QStringLiteral("MeetingRecorder"));
    QCOMPARE(error->code, code);
    QCOMPARE(outputFiles(), QStringList());

    // A file already at the output stays as it was.
    if (!output.contains('/')) {
        QFile existing(out(output));
        QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("earlier") == 7);
        existing.close();
        // A second failed mix must leave the earlier bytes untouched and add no other file.
        QVERIFY(mixMeetingAudio(media(system), media(mic), out(output)).has_value());
        QCOMPARE(outputFiles(), QStringList{output});
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("earlier"));
        QVERIFY(existing.remove());
    }
}

void MeetingMixerTest::cancelStopsAndLeavesNothing()
{
    const QString output = out("meeting.m4a");
    // The flag is already set, so the mix must stop before leaving any output.
    std::atomic_bool cancel{true};
    auto error = mixMeetingAudio(media("system-long.m4a"), media("mic-longer.wav"), output, &cancel);
    QVERIFY(error.has_value() && error->isCancellation());
    QCOMPARE(outputFiles(), QStringList());

    // Midway: cancelled as soon as the partial file shows up.
    cancel = false;
    std::atomic_bool returned{false};
    // The canceller sets the flag once any file appears in the output folder, and it exits anyway
    // once the call has returned.
    std::thread canceller([&] {
        while (!returned && QDir(m_out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty())
            QThread::msleep(1);
        cancel = true;
    });
    error = mixMeetingAudio(media("system-long.m4a"), media("mic-longer.wav"), output, &cancel);
    returned = true;
    canceller.join();
    // Cancelled midway, the partial file must be gone as well.
    QVERIFY(error.has_value() && error->isCancellation());
    QCOMPARE(outputFiles(), QStringList());
}

QTEST_GUILESS_MAIN(MeetingMixerTest)
#include "tst_meeting_mixer.moc"
