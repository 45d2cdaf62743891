#include "core/RecordingJournal.h"
#include "core/StandardFolders.h"
#include "media/audio/AacFileWriter.h"
#include "media/audio/WavWriter.h"
#include "media/recording/MeetingRecording.h"
#include "media/recording/RecordingRecovery.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

using namespace velnote;

namespace
{

constexpr int rate = 44100;

std::vector<qint16> tone(qint64 frames, int channels, double frequency)
{
    std::vector<qint16> samples(size_t(frames * channels));
    for (qint64 i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[size_t(i * channels + c)] = qint16(std::lround(8000 * std::sin(2 * M_PI * frequency * i / rate)));
    return samples;
}

// A system track as a kill leaves it: 6 s in fragments, cut inside the last.
QString killedSystemTrack(const QString &folder)
{
    const QString path = folder + QStringLiteral("/meeting-system-TEST.m4a");
    {
        auto writer = AacFileWriter::create(path, rate, 2, 128000, 1.0);
        if (!writer)
            return {};
        const std::vector<qint16> second = tone(rate, 2, 1000);
        for (int i = 0; i < 6; ++i)
            writer.value()->write(second.data(), rate);
        writer.value()->finish();
    }
    QFile file(path);
    file.resize(file.size() - 12000); // the trailer and part of the last fragment
    return path;
}

// A microphone track as a kill leaves it: its header counts 2 s of the 4 s.
QString killedMicTrack(const QString &folder)
{
    const QString path = folder + QStringLiteral("/meeting-mic-TEST.wav");
    WavWriter writer(rate, 1, 2.0);
    if (writer.open(path))
        return {};
    const std::vector<qint16> audio = tone(4 * rate, 1, 440);
    writer.write(reinterpret_cast<const char *>(audio.data()), qsizetype(audio.size() * 2));
    writer.close();
    QFile file(path);
    file.open(QIODevice::ReadWrite);
    file.seek(0);
    file.write(wavHeader(rate, 1, 2 * rate * 2));
    return path;
}

QString garbage(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(3000, '\x33'));
    return path;
}

} // namespace

// What the next start makes of recordings an earlier run could not finish.
class RecordingRecoveryTest : public QObject
{
    Q_OBJECT

private slots:
    void recovers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("system"); // "killed", "garbage" or ""
        QTest::addColumn<QString>("mic");    // "killed", "garbage" or ""
        QTest::addColumn<double>("seconds"); // the kept recording at least; 0: nothing kept
        QTest::addColumn<QString>("message");

        QTest::newRow("meeting with microphone") << "meeting"
                                                 << "killed"
                                                 << "killed" << 5.0 << "Recovered an interrupted recording: meeting_";
        QTest::newRow("meeting without microphone") << "meeting"
                                                    << "killed"
                                                    << "" << 5.0 << "Recovered an interrupted recording: meeting_";
        QTest::newRow("broken system audio: the microphone")
            << "meeting"
            << "garbage"
            << "killed" << 4.0 << "Recovered an interrupted recording: meeting_";
        QTest::newRow("nothing plays")
            << "meeting"
            << "garbage"
            << "garbage" << 0.0 << "An interrupted recording could not be recovered: none of its audio can be played.";
        QTest::newRow("microphone take") << "microphone"
                                         << ""
                                         << "killed" << 4.0
                                         << "Recovered an interrupted recording: meeting-mic-TEST.wav";
    }
    void recovers()
    {
        QFETCH(QString, kind);
        QFETCH(QString, system);
        QFETCH(QString, mic);
        QFETCH(double, seconds);
        QFETCH(QString, message);

        const QString folder = StandardFolders::temporary();
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
            QFile::remove(folder + QLatin1Char('/') + name);
        RecordingJournal journal;
        journal.kind = kind;
        if (system == "killed")
            journal.system = killedSystemTrack(folder);
        if (system == "garbage")
            journal.system = garbage(folder + QStringLiteral("/meeting-system-TEST.m4a"));
        if (mic == "killed")
            journal.mic = killedMicTrack(folder);
        if (mic == "garbage")
            journal.mic = garbage(folder + QStringLiteral("/meeting-mic-TEST.wav"));
        QVERIFY(system.isEmpty() || !journal.system.isEmpty());
        QVERIFY(mic.isEmpty() || !journal.mic.isEmpty());
        QCOMPARE(RecordingJournal::begin(folder, journal), std::nullopt);
        const QString halfMix = garbage(folder + QStringLiteral("/.meeting_2026-12-15_04-00_abcdef.Xy12Ab.part.m4a"));

        QStringList added;
        RecordingRecovery recovery({desktopMeetingPlatform(), [&](const QString &path) { return added.contains(path); },
                                    [&](const QString &path, const HistoryAddDone &done) {
                                        added.append(path);
                                        done(std::nullopt);
                                    }});
        QSignalSpy recovered(&recovery, &RecordingRecovery::recovered);
        QSignalSpy finished(&recovery, &RecordingRecovery::finished);
        recovery.start(folder);
        QVERIFY(finished.wait(30000));

        QCOMPARE(recovered.size(), 1);
        QCOMPARE(recovered[0][0].value<RecordingRecovery::Kind>(),
                 kind == "meeting" ? RecordingRecovery::Kind::meeting : RecordingRecovery::Kind::microphone);
        const QString text = recovered[0][1].toString();
        QVERIFY2(text.startsWith(message), qPrintable(text));
        QVERIFY(!QFile::exists(journal.path)); // said once
        QVERIFY(!QFile::exists(halfMix));
        for (const QString &track : {journal.system, journal.mic}) // never removed
            QVERIFY(track.isEmpty() || QFile::exists(track));
        if (seconds == 0) {
            QVERIFY(added.isEmpty());
            QVERIFY2(text.contains(QFileInfo(journal.system).fileName()), qPrintable(text));
            return;
        }
        QCOMPARE(added.size(), 1);
        QVERIFY2(text.endsWith(QFileInfo(added[0]).fileName()) || text.contains(QFileInfo(added[0]).fileName() + ' '),
                 qPrintable(text));
        const test::AudioInfo info = test::probeAudio(added[0]);
        // What was cut off is at most the last fragment, a second.
        QVERIFY2(info.seconds >= seconds - 0.1 && info.seconds <= seconds + 1.0,
                 qPrintable(QString::number(info.seconds)));
        if (kind == "meeting") {
            QCOMPARE(info.codec, QStringLiteral("aac"));
            QCOMPARE(info.channels, 2);
            QVERIFY(QFileInfo(added[0]).fileName().startsWith(QStringLiteral("meeting_")));
        }
    }

    // A disk that fills while the tracks are mixed: the mix says why, and
    // the system audio, which plays as it is, stays the recording.
    void aFullDiskDuringTheMixKeepsTheSystemAudio()
    {
        QTemporaryDir scratch;
        const QString disk = scratch.filePath(QStringLiteral("small-disk"));
        QVERIFY(QDir().mkpath(disk));
        if (!test::runTool(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=1m", "tmpfs", disk}))
            QSKIP("cannot mount a small tmpfs here (needs root)");
        const auto unmount = qScopeGuard([&] { test::runTool(QStringLiteral("umount"), {disk}); });
        const QString system = killedSystemTrack(disk);
        const QString mic = killedMicTrack(disk);
        QVERIFY(!system.isEmpty() && !mic.isEmpty());
        // All but a few kilobytes of the rest taken.
        QFile filler(disk + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, '\0');
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        QFile::resize(filler.fileName(), filler.size() - 8192);

        const MeetingFiles::Result result =
            finishMeetingTracks(system, mic, disk + QStringLiteral("/meeting_final.m4a"), desktopMeetingPlatform());
        QCOMPARE(result.outputPath, system);
        QVERIFY2(result.error && result.error->startsWith(MeetingRecording::mixFailedMessage) &&
                     result.error->contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
                 qPrintable(result.error.value_or(QString())));
        QVERIFY(!QFile::exists(disk + QStringLiteral("/meeting_final.m4a")));
        QVERIFY(test::decodeChannel(system, 0).size() >= 5 * rate);
    }
};

VELNOTE_TEST_CORE_MAIN(RecordingRecoveryTest)
#include "tst_recording_recovery.moc"
