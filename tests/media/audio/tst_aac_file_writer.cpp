#include "media/audio/AacFileWriter.h"
#include "media/audio/MeetingMixer.h"
#include "support/SmallTmpfs.h"
#include "support/TestMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace velnote;

namespace
{

constexpr int rate = 44100;

// Interleaved 16-bit frames: a sine of peak 0.5 per channel, 1 kHz on the
// first channel and 440 Hz on the second, so a swap would show.
std::vector<qint16> tone(qint64 frames, int channels)
{
    const double frequencies[2] = {1000, 440};
    std::vector<qint16> samples(size_t(frames * channels));
    for (qint64 i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[size_t(i * channels + c)] =
                qint16(std::lround(16384 * std::sin(2 * M_PI * frequencies[c] * i / rate)));
    return samples;
}

} // namespace

class AacFileWriterTest : public QObject
{
    Q_OBJECT
private slots:
    void writesAacFromTheFirstSample_data();
    void writesAacFromTheFirstSample();
    void aPlainFileReadsAsFfmpegsOwn_data();
    void aPlainFileReadsAsFfmpegsOwn();
    void droppedWithoutFinishStillPlays();
    void aFullDiskIsReported();
    void aFragmentedFileReadsBackAfterAKill();
    void aFragmentedFileOnAFullDiskKeepsWhatWasWritten();
    void aFileThatCannotBeCreatedIsReported_data();
    void aFileThatCannotBeCreatedIsReported();

private:
    QTemporaryDir m_dir;
};

void AacFileWriterTest::writesAacFromTheFirstSample_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("chunkFrames");
    QTest::newRow("stereo, 20 ms writes") << 2 << 882;
    QTest::newRow("stereo, odd small writes") << 2 << 37;
    QTest::newRow("stereo, one write") << 2 << 3 * rate;
    QTest::newRow("mono, 50 ms writes") << 1 << 2205;
}

void AacFileWriterTest::writesAacFromTheFirstSample()
{
    QFETCH(int, channels);
    QFETCH(int, chunkFrames);
    const qint64 frames = 3 * rate + 123;
    const std::vector<qint16> samples = tone(frames, channels);
    const QString path = m_dir.filePath(QStringLiteral("tone %1 %2.m4a").arg(channels).arg(chunkFrames));

    auto created = AacFileWriter::create(path, rate, channels);
    QVERIFY2(created, qPrintable(created ? QString() : created.error().description));
    AacFileWriter &writer = *created.value();
    QCOMPARE(writer.sampleRate(), rate);
    QCOMPARE(writer.channels(), channels);
    for (qint64 done = 0; done < frames; done += chunkFrames) {
        const auto error = writer.write(samples.data() + done * channels, std::min<qint64>(chunkFrames, frames - done));
        QVERIFY2(!error, qPrintable(error ? error->description : QString()));
    }
    QCOMPARE(writer.framesWritten(), frames);
    QCOMPARE(writer.finish(), std::nullopt);
    QCOMPARE(writer.finish(), std::nullopt); // idempotent
    QVERIFY(writer.write(samples.data(), 1).has_value());

    const test::AudioInfo info = test::probeAudio(path);
    QCOMPARE(info.codec, QStringLiteral("aac"));
    QCOMPARE(info.channels, channels);
    QCOMPARE(info.sampleRate, rate);
    for (int c = 0; c < channels; ++c) {
        const double frequency = c == 0 ? 1000 : 440;
        const QVector<float> decoded = test::decodeChannel(path, c);
        // As long as what was written, within one AAC frame.
        QVERIFY2(std::abs(decoded.size() - frames) <= 1024, qPrintable(QString::number(decoded.size())));
        // No leading gap: the tone is there from the first 50 ms on, at its level.
        const double first = test::toneAmplitude(decoded.constData(), rate / 20, frequency);
        QVERIFY2(first > 0.4 && first < 0.6, qPrintable(QString::number(first)));
        const double whole = test::toneAmplitude(decoded.constData(), decoded.size(), frequency);
        QVERIFY2(whole > 0.45 && whole < 0.55, qPrintable(QString::number(whole)));
        // Each channel holds its own tone.
        const double other = test::toneAmplitude(decoded.constData(), decoded.size(), c == 0 ? 440 : 1000);
        QVERIFY2(other < 0.01, qPrintable(QString::number(other)));
    }
}

void AacFileWriterTest::aPlainFileReadsAsFfmpegsOwn_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("seconds");
    QTest::newRow("stereo, 3 s") << 2 << 3;
    QTest::newRow("mono, 1 s") << 1 << 1;
    // Over 1 MiB of audio: more than one chunk.
    QTest::newRow("stereo, 80 s") << 2 << 80;
}

void AacFileWriterTest::aPlainFileReadsAsFfmpegsOwn()
{
    // The same packets copied by FFmpeg's own MP4 muxer must read back the
    // same: every packet's time, length and size, the track's start and
    // length; and the file decodes from its first sample on.
    QFETCH(int, channels);
    QFETCH(int, seconds);
    const qint64 frames = qint64(seconds) * rate + 321;
    const QString ours = m_dir.filePath(QStringLiteral("plain-%1-%2.m4a").arg(channels).arg(seconds));
    {
        auto created = AacFileWriter::create(ours, rate, channels);
        QVERIFY(created);
        const std::vector<qint16> second = tone(rate, channels);
        for (qint64 done = 0; done < frames; done += rate)
            QCOMPARE(created.value()->write(second.data(), std::min<qint64>(rate, frames - done)), std::nullopt);
        QCOMPARE(created.value()->finish(), std::nullopt);
    }
    const QString theirs = m_dir.filePath(QStringLiteral("copied-%1-%2.m4a").arg(channels).arg(seconds));
    // In the track's own time scale, as ours is: FFmpeg's default of
    // milliseconds would cut the last packet to a whole millisecond.
    QVERIFY(test::ffmpeg({"-i", ours, "-c", "copy", "-movie_timescale", QString::number(rate), "-f", "ipod", theirs}));
    const auto probe = [](const QString &path, const QString &entries) {
        QString out;
        test::runTool(QStringLiteral("ffprobe"),
                      {"-v", "error", "-select_streams", "a:0", "-show_entries", entries, "-of", "csv=p=0", path},
                      &out);
        return out;
    };
    for (const QString &entries : {QStringLiteral("packet=pts,dts,duration,size,flags"),
                                  QStringLiteral("stream=start_time,duration,nb_frames,sample_rate,channels")}) {
        const QString read = probe(ours, entries);
        QVERIFY2(!read.trimmed().isEmpty(), qPrintable(entries));
        QCOMPARE(read, probe(theirs, entries));
    }
    QCOMPARE(test::decodingFaults(ours), QString());
    // The priming hidden; ffmpeg hands out the last frame whole.
    const qsizetype decoded = test::decodeChannel(ours, channels - 1).size();
    QVERIFY2(decoded >= frames && decoded < frames + 1024, qPrintable(QString::number(decoded)));
}

void AacFileWriterTest::droppedWithoutFinishStillPlays()
{
    const QString path = m_dir.filePath(QStringLiteral("dropped.m4a"));
    const std::vector<qint16> samples = tone(rate, 2);
    {
        auto created = AacFileWriter::create(path);
        QVERIFY(created);
        QCOMPARE(created.value()->write(samples.data(), rate), std::nullopt);
    }
    const test::AudioInfo info = test::probeAudio(path);
    QCOMPARE(info.codec, QStringLiteral("aac"));
    QVERIFY2(std::abs(info.seconds - 1.0) < 0.03, qPrintable(QString::number(info.seconds)));
}

void AacFileWriterTest::aFullDiskIsReported()
{
    // A small file system of its own that fills up within seconds of audio.
    const QString mountPoint = m_dir.filePath(QStringLiteral("small-disk"));
    QVERIFY(QDir().mkpath(mountPoint));
    if (!test::runTool(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=128k", "tmpfs", mountPoint}))
        QSKIP("cannot mount a small tmpfs here (needs root)");
    const auto unmount = qScopeGuard([&] { test::runTool(QStringLiteral("umount"), {mountPoint}); });

    const QString path = mountPoint + "/meeting.m4a";
    auto created = AacFileWriter::create(path);
    QVERIFY(created);
    AacFileWriter &writer = *created.value();
    const std::vector<qint16> second = tone(rate, 2);
    std::optional<Error> error;
    for (int seconds = 0; seconds < 120 && !error; ++seconds)
        error = writer.write(second.data(), rate);
    QVERIFY2(error.has_value(), "two minutes went to a full disk without a complaint");
    QCOMPARE(error->domain, QStringLiteral("MeetingRecorder"));
    QCOMPARE(error->code, AacFileWriter::writeFailedCode);
    QVERIFY2(error->description.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
             qPrintable(error->description));
    // Never taken for success afterwards, and what was written stays, and
    // plays: the packets the disk took whole, under an index that fit in
    // the room the cut-off rest left.
    QCOMPARE(writer.write(second.data(), rate), error);
    QCOMPARE(writer.finish(), error);
    QVERIFY(QFileInfo(path).size() > 0);
    QCOMPARE(test::decodingFaults(path), QString());
    QVERIFY2(test::decodeChannel(path, 0).size() > rate, "less than a second of what the disk took plays");
}

void AacFileWriterTest::aFragmentedFileReadsBackAfterAKill()
{
    // A child writes 5 s in fragments of a second and is killed before it
    // can finish: no trailer, no destructor, the last fragment half written.
    const QString path = m_dir.filePath(QStringLiteral("killed.m4a"));
    const std::vector<qint16> chunk = tone(rate / 10, 2);
    int ready[2];
    QVERIFY(::pipe(ready) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        auto created = AacFileWriter::create(path, rate, 2, 128000, 1.0);
        for (int i = 0; created && i < 55; ++i)
            if (created.value()->write(chunk.data(), rate / 10))
                ::_exit(1);
        const char done = 1;
        (void)!::write(ready[1], &done, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char done = 0;
    const bool wrote = ::read(ready[0], &done, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    QVERIFY2(wrote, "the child could not write its fragments");

    // Every whole fragment plays (5.5 s written, fragments of 1 s, the
    // encoder holding a few ms back), read as it is and copied into a plain M4A.
    const QVector<float> left = test::decodeChannel(path, 0);
    QVERIFY2(left.size() >= 4.5 * rate, qPrintable(QString::number(left.size())));
    const QString plain = m_dir.filePath(QStringLiteral("killed-plain.m4a"));
    QCOMPARE(remuxMeetingAudio(path, plain), std::nullopt);
    const test::AudioInfo info = test::probeAudio(plain);
    QCOMPARE(info.codec, QStringLiteral("aac"));
    QCOMPARE(info.channels, 2);
    QVERIFY2(info.seconds >= 4.5 && info.seconds <= 5.6, qPrintable(QString::number(info.seconds)));
}

void AacFileWriterTest::aFragmentedFileOnAFullDiskKeepsWhatWasWritten()
{
    const QString mountPoint = m_dir.filePath(QStringLiteral("small-disk-2"));
    QVERIFY(QDir().mkpath(mountPoint));
    if (!test::runTool(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=128k", "tmpfs", mountPoint}))
        QSKIP("cannot mount a small tmpfs here (needs root)");
    const auto unmount = qScopeGuard([&] { test::runTool(QStringLiteral("umount"), {mountPoint}); });

    const QString path = mountPoint + "/meeting.m4a";
    auto created = AacFileWriter::create(path, rate, 2, 128000, 1.0);
    QVERIFY(created);
    AacFileWriter &writer = *created.value();
    const std::vector<qint16> chunk = tone(rate / 10, 2);
    std::optional<Error> error;
    qint64 accepted = 0;
    for (int i = 0; i < 1200 && !error; ++i) {
        error = writer.write(chunk.data(), rate / 10);
        if (!error)
            accepted += rate / 10;
    }
    QVERIFY(error.has_value());
    QVERIFY(error->description.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))));
    QCOMPARE(writer.finish(), error);
    // What the disk took plays up to the last whole fragment, and nothing of
    // the fragment that did not fit is left to fault a player.
    const double kept = test::decodeChannel(path, 0).size() / double(rate);
    const double taken = double(accepted) / rate;
    QVERIFY2(kept >= 2.0 && kept >= taken - 2.0, qPrintable(QStringLiteral("%1 of %2 s").arg(kept).arg(taken)));
    QCOMPARE(test::decodingFaults(path), QString());
    const double probed = test::probeAudio(path).seconds;
    QVERIFY2(std::abs(probed - kept) < 0.05, qPrintable(QStringLiteral("%1 s said, %2 s decoded").arg(probed).arg(kept)));
}

void AacFileWriterTest::aFileThatCannotBeCreatedIsReported_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << m_dir.filePath(QStringLiteral("gone/meeting.m4a"))
                                    << AacFileWriter::cannotCreateFileCode
                                    << QString::fromLocal8Bit(std::strerror(ENOENT));
    // Created, but not a byte of it can be written: the writer's reason.
    QTest::newRow("full disk") << QString() << 101
                               << QStringLiteral("Unable to start writing. ") +
                                      QString::fromLocal8Bit(std::strerror(ENOSPC)) + QLatin1Char('.');
}

void AacFileWriterTest::aFileThatCannotBeCreatedIsReported()
{
    QFETCH(QString, path);
    QFETCH(int, code);
    QFETCH(QString, reason);
    test::SmallTmpfs disk;
    if (path.isEmpty()) {
        const QString mountPoint = m_dir.filePath(QStringLiteral("full-disk"));
        if (const QString why = disk.mount(mountPoint, 64 * 1024); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(disk.fill());
        path = mountPoint + QStringLiteral("/meeting.m4a");
    }
    const auto created = AacFileWriter::create(path, rate, 2, 128000, 1.0);
    QVERIFY(!created);
    QCOMPARE(created.error().domain, QStringLiteral("MeetingRecorder"));
    QCOMPARE(created.error().code, code);
    QVERIFY2(created.error().description.contains(reason), qPrintable(created.error().description));
    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(AacFileWriterTest)
#include "tst_aac_file_writer.moc"
