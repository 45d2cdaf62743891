#include "core/RecordingJournal.h"
#include "core/StandardFolders.h"
#include "media/audio/PulseCapture.h"
#include "media/recording/MeetingRecording.h"
#include "media/recording/ScreenAudioRecorder.h"
#include "support/FakeAudioPlayer.h"
#include "support/FakeMeetingPlatform.h"
#include "support/SmallTmpfs.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <vector>

using namespace velnote;
using velnote::test::FakeAudioPlayer;
using velnote::test::FakeMeetingPlatform;

namespace
{

QByteArray contents(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The boxes at the top of an MP4 file, in order ("ftyp", "mdat", ...).
QStringList topLevelBoxes(const QString &path)
{
    QStringList boxes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    for (qint64 at = 0; at + 8 <= file.size();) {
        file.seek(at);
        const QByteArray head = file.read(16);
        qint64 size = qFromBigEndian<quint32>(head.constData());
        if (size == 1 && head.size() == 16)
            size = qint64(qFromBigEndian<quint64>(head.constData() + 8));
        boxes.append(QString::fromLatin1(head.mid(4, 4)));
        if (size < 8)
            break;
        at += size;
    }
    return boxes;
}

ino_t inode(const QString &path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// `frames` of a sine of `frequency` Hz at a quarter of full scale, from frame
// `from` on, in every channel.
std::vector<qint16> tone(qint64 from, qint64 frames, int channels, double frequency)
{
    std::vector<qint16> samples(size_t(frames * channels));
    for (qint64 i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[size_t(i * channels + c)] =
                qint16(std::lround(8000 * std::sin(2 * M_PI * frequency * double(from + i) / 44100)));
    return samples;
}

// The fake's captures with the app's own writers, mixer and checks; the
// fake still notes the paths of the files made. Without `liveMix`, the
// tracks are mixed at Stop.
MeetingPlatform withDesktopFiles(FakeMeetingPlatform &fake, bool liveMix = true)
{
    MeetingPlatform platform = fake.platform();
    const MeetingPlatform desktop = desktopMeetingPlatform();
    const auto noted = [](const WriterFactory &writer, QStringList &paths) {
        return [writer, &paths](const QString &path) {
            paths.append(path);
            return writer(path);
        };
    };
    platform.systemWriter = noted(desktop.systemWriter, fake.systemPaths);
    platform.micWriter = noted(desktop.micWriter, fake.micPaths);
    if (liveMix)
        platform.mixWriter = noted(desktop.mixWriter, fake.mixPaths);
    platform.mix = desktop.mix;
    platform.keep = desktop.keep;
    platform.isPlayable = desktop.isPlayable;
    return platform;
}

} // namespace

// The meeting recorder's states, files and failures over a fake platform.
class MeetingRecorderTest : public QObject
{
    Q_OBJECT

private slots:
    void recordPauseStopMixes()
    {
        FakeMeetingPlatform fake;
        ScreenAudioRecorder recorder(fake.platform(), &test::makeFakeAudioPlayer);
        QSignalSpy recordingChanges(&recorder, &ScreenAudioRecorder::isRecordingChanged);
        recorder.startRecording(true);
        QVERIFY(recorder.isStarting());
        recorder.startRecording(true); // a second press while starting changes nothing
        QTRY_VERIFY(recorder.isRecording());
        QVERIFY(!recorder.isStarting());
        QCOMPARE(fake.captures.size(), 2);
        QCOMPARE(fake.system()->request.device, QStringLiteral("@DEFAULT_MONITOR@"));
        QCOMPARE(fake.system()->request.sampleRate, 44100);
        QCOMPARE(fake.system()->request.channels, 2);
        QCOMPARE(fake.mic()->request.channels, 1);
        QCOMPARE(recorder.outputURL(), std::nullopt);
        QCOMPARE(recorder.errorMessage(), std::nullopt);

        fake.system()->deliver(44100);
        fake.mic()->deliver(44100);
        QCOMPARE(recorder.recordedSeconds(), 1.0);
        recorder.setPaused(true);
        fake.system()->deliver(44100, 7); // neither file holds the pause
        fake.mic()->deliver(44100, 7);
        QCOMPARE(recorder.recordedSeconds(), 1.0);
        recorder.setPaused(false);
        fake.system()->deliver(22050);
        fake.mic()->deliver(22050);

        recorder.stopRecording();
        QVERIFY(!recorder.isRecording());
        QVERIFY(recorder.isFinishing());
        QCOMPARE(recordingChanges.size(), 2);
        recorder.startRecording(false); // refused until this one is finished
        QVERIFY(!recorder.isStarting());
        QTRY_VERIFY(!recorder.isFinishing());

        QVERIFY(recorder.outputURL());
        const QString output = *recorder.outputURL();
        QVERIFY2(QFileInfo(output).fileName().contains(QRegularExpression(
                     QStringLiteral("^meeting_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d_[0-9a-f]{6}\\.m4a$"))),
                 qPrintable(output));
        QCOMPARE(fake.mixes.size(), 1);
        QCOMPARE(fake.mixes[0], (QStringList{fake.systemPaths[0], fake.micPaths[0], output}));
        QVERIFY(QFileInfo(fake.systemPaths[0]).fileName().startsWith(QStringLiteral("meeting-system-")));
        QVERIFY(QFileInfo(fake.micPaths[0]).fileName().startsWith(QStringLiteral("meeting-mic-")));
        QCOMPARE(contents(fake.systemPaths[0]).size(), 66150 * 2 * 2);
        QCOMPARE(contents(fake.micPaths[0]).size(), 66150 * 2);
        QVERIFY(!contents(fake.micPaths[0]).contains(QByteArray("\x07\x00", 2)));

        // The next recording has files of its own.
        recorder.startRecording(false);
        QTRY_VERIFY(recorder.isRecording());
        QCOMPARE(recorder.outputURL(), std::nullopt);
        QCOMPARE(fake.systemPaths.size(), 2);
        QVERIFY(fake.systemPaths[1] != fake.systemPaths[0]);
        fake.system()->deliver(100);
        recorder.stopRecording();
        QTRY_VERIFY(recorder.outputURL());
        QVERIFY(*recorder.outputURL() != output);
        QCOMPARE(contents(*recorder.outputURL()), contents(fake.systemPaths[1])); // a copy, without microphone
        QCOMPARE(fake.mixes.size(), 1);
    }

    // The mix made while recording: Stop only copies it, and it is the
    // tracks' mix exactly (system + microphone whole on both channels, as
    // the mixer has it, clipped), however the microphone ended; when it cannot
    // stand for the tracks, they are mixed at Stop as before.
    void liveMixIsCopiedAtStop_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("live");
        QTest::newRow("both sides throughout") << "both" << true;
        QTest::newRow("microphone gone after 1 s, 13 s of system audio") << "mic gone" << true;
        QTest::newRow("system track's disk full as Stop completes it: the voice to its end")
            << "system full" << true;
        QTest::newRow("mix writer fails after 1 s: mixed at Stop") << "writer fails" << false;
        QTest::newRow("microphone's audio later than the mix waited: mixed at Stop") << "mic late" << false;
    }
    void liveMixIsCopiedAtStop()
    {
        QFETCH(QString, how);
        QFETCH(bool, live);
        FakeMeetingPlatform fake;
        fake.liveMix = true;
        if (how == "writer fails")
            fake.mixFailAfterFrames = 44100;
        if (how == "system full") // its last second of system audio is late, and then does not fit
            fake.systemFailAfterFrames = 12 * 44100;
        ScreenAudioRecorder recorder(fake.platform(), &test::makeFakeAudioPlayer);
        recorder.startRecording(true);
        QTRY_VERIFY(recorder.isRecording());
        QCOMPARE(fake.mixPaths.size(), 1);
        const auto ramp = [](qint64 frames, int channels, int period, int step, int offset) {
            std::vector<qint16> samples(size_t(frames * channels));
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = qint16(int(i / size_t(channels)) % period * step + offset);
            return samples;
        };
        const qint64 second = 44100;
        if (how == "mic late") {
            // Ten seconds is all it waits for the microphone.
            fake.system()->deliver(ramp(13 * second, 2, 1000, 60, -20000));
            QTRY_VERIFY_WITH_TIMEOUT(fake.mixFramesWritten.load() >= 3 * second, 30000);
            fake.mic()->deliver(ramp(13 * second, 1, 777, 40, -15000));
        } else {
            for (int s = 0; s < 13; ++s) {
                if (how != "system full" || s < 12)
                    fake.system()->deliver(ramp(second, 2, 1000, 60, -20000));
                if (how != "mic gone" || s == 0)
                    fake.mic()->deliver(ramp(second, 1, 777, 40, -15000));
                if (how == "mic gone" && s == 0)
                    fake.mic()->breakDown(QStringLiteral("the microphone was disconnected"));
            }
        }
        // Given up, its file goes at once: a full disk keeps its room for the tracks.
        if (how == "writer fails")
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(fake.mixPaths[0]), 30000);
        recorder.stopRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.isFinishing(), 30000);
        QVERIFY(recorder.outputURL());
        const QByteArray final = contents(*recorder.outputURL());
        if (!live) {
            QCOMPARE(fake.mixes.size(), 1);
            QCOMPARE(final, QByteArray("mixed"));
        } else {
            QCOMPARE(fake.mixes.size(), 0);
            const QByteArray system = contents(fake.systemPaths[0]);
            const QByteArray mic = contents(fake.micPaths[0]);
            const qint64 systemFrames = system.size() / 4;
            const qint64 micFrames = mic.size() / 2;
            QCOMPARE(systemFrames, (how == "system full" ? 12 : 13) * second);
            if (how == "system full") {
                QCOMPARE(micFrames, 13 * second);
                QCOMPARE(recorder.errorMessage(),
                         recordingStoppedText(recordingWriteFailureText(QStringLiteral("No space left on device"))));
            }
            // Each track to its own end.
            QCOMPARE(final.size(), std::max(systemFrames, micFrames) * 4);
            const auto *s = reinterpret_cast<const qint16 *>(system.constData());
            const auto *m = reinterpret_cast<const qint16 *>(mic.constData());
            const auto *f = reinterpret_cast<const qint16 *>(final.constData());
            qint64 wrong = 0;
            for (qint64 i = 0; i < final.size() / 4; ++i) {
                const float voice = i < micFrames ? float(m[i]) : 0.0f;
                for (int c = 0; c < 2; ++c) {
                    const float sound = i < systemFrames ? float(s[2 * i + c]) : 0.0f;
                    const float sum = std::clamp(sound + voice, -32768.0f, 32767.0f);
                    wrong += f[2 * i + c] != qint16(std::lround(sum));
                }
            }
            QCOMPARE(wrong, 0);
        }
        // Its file goes with the recording's.
        QTRY_VERIFY(!QFileInfo::exists(fake.mixPaths[0]));
    }

    // With the real writers: the mix made while recording becomes the final
    // file itself (no copy of it is made at Stop, so Stop takes no room
    // beyond it), a plain AAC M4A on the system track's time line, holding
    // what a mix of the tracks holds.
    void theLiveMixIsTheFinalFile()
    {
        FakeMeetingPlatform fake;
        const MeetingPlatform desktop = desktopMeetingPlatform();
        ScreenAudioRecorder recorder(withDesktopFiles(fake), &test::makeFakeAudioPlayer);
        recorder.startRecording(true);
        QTRY_VERIFY(recorder.isRecording());
        QCOMPARE(fake.mixPaths.size(), 1);
        const ino_t live = inode(fake.mixPaths[0]);
        QVERIFY(live != 0);
        for (qint64 at = 0; at < 5 * 44100; at += 4410) {
            fake.system()->deliver(tone(at, 4410, 2, 1000));
            fake.mic()->deliver(tone(at, 4410, 1, 440));
        }
        recorder.stopRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.isFinishing(), 60000);
        QVERIFY(!recorder.errorMessage());
        QVERIFY(recorder.outputURL());
        const QString final = *recorder.outputURL();
        QCOMPARE(inode(final), live);
        QVERIFY(!QFileInfo::exists(fake.mixPaths[0]));

        const QStringList boxes = topLevelBoxes(final);
        QVERIFY2(boxes.contains(QStringLiteral("moov")) && !boxes.contains(QStringLiteral("moof")),
                 qPrintable(boxes.join(QLatin1Char(' '))));
        const test::AudioInfo info = test::probeAudio(final);
        QCOMPARE(info.codec, QStringLiteral("aac"));
        QCOMPARE(info.channels, 2);
        QCOMPARE(info.sampleRate, 44100);

        // Sample for sample where the tracks mixed at Stop have it, up to the
        // coding's own noise.
        const QString whole = QFileInfo(final).absolutePath() + QStringLiteral("/whole.m4a");
        QCOMPARE(desktop.mix(fake.systemPaths[0], fake.micPaths[0], whole, nullptr), std::nullopt);
        const QVector<float> expected = test::decodeChannel(whole, 0);
        const QVector<float> got = test::decodeChannel(final, 0);
        QFile::remove(whole);
        QVERIFY2(std::abs(got.size() - expected.size()) <= 1024,
                 qPrintable(QStringLiteral("%1 against %2").arg(got.size()).arg(expected.size())));
        QVERIFY(expected.size() > 4 * 44100);
        double difference = 0, signal = 0;
        for (qsizetype i = 44100; i < 4 * 44100; ++i) {
            difference += double(got[i] - expected[i]) * (got[i] - expected[i]);
            signal += double(expected[i]) * expected[i];
        }
        QVERIFY2(difference < 0.01 * signal, qPrintable(QString::number(difference / signal)));
    }

    // Audio reaches the recording late: what sounded before the pause is
    // kept, what sounded during it is not, though both arrive after it.
    void pauseLeavesOutWhatSoundedDuringIt()
    {
        FakeMeetingPlatform fake;
        ScreenAudioRecorder recorder(fake.platform(), &test::makeFakeAudioPlayer);
        recorder.startRecording(false);
        QTRY_VERIFY(recorder.isRecording());
        fake.system()->deliver(44100);
        fake.clockFrames += 13230; // 0.3 s more sounds, still on its way
        recorder.setPaused(true);
        fake.system()->deliver(13230);
        fake.clockFrames += 44100;
        recorder.setPaused(false);
        fake.system()->deliver(44100, 7); // what sounded during the pause
        fake.system()->deliver(22050);
        recorder.stopRecording();
        QTRY_VERIFY(!recorder.isFinishing());

        const QByteArray system = contents(fake.systemPaths[0]);
        QCOMPARE(system.size(), (44100 + 13230 + 22050) * 2 * 2);
        QVERIFY(!system.contains(QByteArray("\x07\x00", 2)));
    }

    // A source that hands its audio over in blocks still holds what sounded
    // before Stop: it is waited for and kept, what sounded after Stop is not.
    void audioOnItsWayAtStopIsKept()
    {
        FakeMeetingPlatform fake;
        ScreenAudioRecorder recorder(fake.platform(), &test::makeFakeAudioPlayer);
        recorder.startRecording(true);
        QTRY_VERIFY(recorder.isRecording());
        fake.system()->deliver(44100);
        fake.mic()->deliver(22050);
        recorder.stopRecording();
        fake.mic()->deliver(44100); // half of it sounded before the stop
        fake.mic()->deliver(22050, 7);
        QTRY_VERIFY(!recorder.isFinishing());

        const QByteArray mic = contents(fake.micPaths[0]);
        QCOMPARE(mic.size(), 44100 * 2);
        QVERIFY(!mic.contains(QByteArray("\x07\x00", 2)));
        QVERIFY(!mic.contains(QByteArray(4, '\0'))); // no silence where the block belongs
    }

    // What the user reads when something breaks, and what is kept.
    void failures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("recording"); // the start succeeds
        QTest::addColumn<bool>("hasOutput"); // a recording is kept
        QTest::addColumn<bool>("mixed");

        QTest::newRow("system capture refused") << "system start"
                                                << "The sound server denied access." << false << false << false;
        QTest::newRow("microphone missing: system audio only")
            << "mic start"
            << "Microphone capture unavailable. Recording system audio only. No microphone was found." << true << true
            << false;
        QTest::newRow("disk full while recording")
            << "write"
            << "Recording stopped: the recording could not be written (No space left on device). What was recorded "
               "until then is kept."
            << true << true << true;
        QTest::newRow("sound server gone while recording")
            << "server lost"
            << "Recording stopped: the sound server stopped. What was recorded until then is kept." << true << true
            << true;
        QTest::newRow("mix fails, with its reason: left for later")
            << "mix" << MeetingRecording::micNotMixedMessage(QStringLiteral("corrupt")) << true << true << true;
    }
    void failures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        QFETCH(bool, recording);
        QFETCH(bool, hasOutput);
        QFETCH(bool, mixed);

        FakeMeetingPlatform fake;
        if (failure == "system start")
            fake.startFailures.insert(QStringLiteral("@DEFAULT_MONITOR@"),
                                      QStringLiteral("the sound server denied access"));
        if (failure == "mic start")
            fake.startFailures.insert(QStringLiteral("fake_mic"), QStringLiteral("no microphone was found"));
        if (failure == "write")
            fake.systemFailAfterFrames = 1000;
        if (failure == "mix")
            fake.mixFailure = QStringLiteral("corrupt");
        ScreenAudioRecorder recorder(fake.platform(), &test::makeFakeAudioPlayer);
        QSignalSpy errors(&recorder, &ScreenAudioRecorder::errorMessageChanged);
        recorder.startRecording(true);
        QTRY_VERIFY(!recorder.isStarting());
        QCOMPARE(recorder.isRecording(), recording);
        if (!recording) {
            QCOMPARE(recorder.errorMessage(), message);
            // Nothing was recorded: no file stays behind.
            QVERIFY(!QFile::exists(fake.systemPaths[0]));
            QVERIFY(!QFile::exists(fake.micPaths[0]));
            return;
        }
        fake.system()->deliver(800);
        if (fake.mic())
            fake.mic()->deliver(800);
        if (failure == "write")
            fake.system()->deliver(800); // over the limit: fails once
        if (failure == "server lost") {
            // Both captures notice; the user is told once.
            QPointer<FakeMeetingPlatform::Capture> mic = fake.mic();
            fake.system()->breakDown(QStringLiteral("the sound server stopped"));
            if (mic)
                mic->breakDown(QStringLiteral("the sound server stopped"));
        }
        if (failure == "write" || failure == "server lost") {
            QTRY_VERIFY(!recorder.isRecording()); // the failure stops the recording
            QTRY_VERIFY(!fake.system());          // its captures are gone
        } else {
            recorder.stopRecording();
        }
        QTRY_VERIFY(!recorder.isFinishing());
        QCOMPARE(recorder.errorMessage(), message);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(recorder.outputURL().has_value(), hasOutput);
        QCOMPARE(fake.mixes.size(), mixed ? 1 : 0);
        if (failure == "mix") // the system audio alone
            QCOMPARE(contents(*recorder.outputURL()), contents(fake.systemPaths[0]));
        QCOMPARE(contents(fake.systemPaths[0]).size(), 800 * 2 * 2); // what was written is kept
    }

    // A recording without a note for a later start (none could be written
    // at the start, or it went before Stop): the screen says at the start
    // that a crash would lose it, and a mix that fails promises nothing for
    // later but says where the microphone's track stays.
    void withoutItsNoteNothingIsPromised_data()
    {
        QTest::addColumn<bool>("noRoomAtStart");
        QTest::newRow("no room for the note at the start") << true;
        QTest::newRow("the note gone before Stop") << false;
    }
    void withoutItsNoteNothingIsPromised()
    {
        QFETCH(bool, noRoomAtStart);
        const QString folder = StandardFolders::temporary();
        test::SmallTmpfs disk;
        if (noRoomAtStart) {
            // Room for its own folder and the two tracks, not one file more.
            VELNOTE_MOUNT_TMPFS(disk, folder, 4 * 1024 * 1024, 3);
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QCOMPARE(StandardFolders::temporary(), folder);
        }
        const auto notes = [&] { return QDir(folder).entryList({QStringLiteral("recording-*.journal")}, QDir::Files); };
        const QStringList before = notes();
        FakeMeetingPlatform fake;
        fake.mixFailure = QStringLiteral("corrupt");
        ScreenAudioRecorder recorder(fake.platform(), &test::makeFakeAudioPlayer);
        recorder.startRecording(true);
        QTRY_VERIFY(recorder.isRecording());
        QStringList added = notes();
        for (const QString &name : before)
            added.removeOne(name);
        QCOMPARE(added.size(), noRoomAtStart ? 0 : 1);
        QCOMPARE(recorder.errorMessage(),
                 noRoomAtStart ? std::optional<QString>(
                                     recordingUnprotectedText(QString::fromLocal8Bit(std::strerror(ENOSPC))))
                               : std::nullopt);
        if (!noRoomAtStart)
            QVERIFY(QFile::remove(folder + QLatin1Char('/') + added[0]));
        fake.system()->deliver(800);
        fake.mic()->deliver(800);
        recorder.stopRecording();
        QTRY_VERIFY(!recorder.isFinishing());
        QCOMPARE(recorder.errorMessage(),
                 MeetingRecording::micNotMixedStaysMessage(QStringLiteral("corrupt"), fake.micPaths[0]));
        QCOMPARE(contents(fake.micPaths[0]).size(), 800 * 2);
        QVERIFY(notes() == before);
    }

    // The temporary folder fills up, with the app's own writers: a write
    // that fails is told as such whenever it fails (while recording, or as
    // Stop completes the files), what is kept decodes to its end, and the
    // microphone's track keeps all it holds for the mix a later start makes.
    // A recording of which nothing plays is not offered, and its files go.
    void aFullTemporaryFolder_data()
    {
        QTest::addColumn<qint64>("freeAtStart"); // bytes; 0: room enough
        QTest::newRow("filled just before Stop") << qint64(0);
        QTest::newRow("16 KiB free at the start") << qint64(16 * 1024);
    }
    void aFullTemporaryFolder()
    {
        QFETCH(qint64, freeAtStart);
        const QString folder = StandardFolders::temporary();
        test::SmallTmpfs disk;
        VELNOTE_MOUNT_TMPFS(disk, folder, 4 * 1024 * 1024);
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (freeAtStart > 0)
            QVERIFY(disk.fill(freeAtStart));
        FakeMeetingPlatform fake;
        // No mix while recording: its file, given up once the folder is
        // full, would give room back at a moment of its own.
        ScreenAudioRecorder recorder(withDesktopFiles(fake, false), &test::makeFakeAudioPlayer);
        recorder.startRecording(true);
        QTRY_VERIFY(recorder.isRecording());
        const qint64 step = 4410;
        const QString failure = recordingWriteFailureText(QStringLiteral("Cannot write the recording: ") +
                                                          QString::fromLocal8Bit(std::strerror(ENOSPC)));
        if (freeAtStart > 0) {
            // The microphone sends nothing yet; the system audio's first
            // fragment does not fit, and the recording stops by itself.
            for (qint64 at = 0; at < 15 * step; at += step)
                fake.system()->deliver(tone(at, step, 2, 1000));
            QTRY_VERIFY_WITH_TIMEOUT(!recorder.isRecording(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(!recorder.isFinishing(), 60000);
            QCOMPARE(recorder.errorMessage(), MeetingRecording::stoppedMessage(failure, false));
            QCOMPARE(recorder.outputURL(), std::nullopt);
            QVERIFY(!QFileInfo::exists(fake.systemPaths[0]));
            QVERIFY(!QFileInfo::exists(fake.micPaths[0]));
            QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList()); // its note went too
            return;
        }
        // 6.5 s of both; the system writer still holds its last half second
        // when the folder fills.
        for (qint64 at = 0; at < 65 * step; at += step) {
            fake.system()->deliver(tone(at, step, 2, 1000));
            fake.mic()->deliver(tone(at, step, 1, 440));
        }
        QVERIFY(disk.fill());
        recorder.stopRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.isFinishing(), 60000);
        const QString message = recorder.errorMessage().value_or(QString());
        QVERIFY2(message.startsWith(recordingStoppedText(failure)), qPrintable(message));
        QVERIFY(recorder.outputURL());
        const QString output = *recorder.outputURL();
        QCOMPARE(test::decodingFaults(output), QString());
        const double decoded = test::decodeChannel(output, 0).size() / 44100.0;
        QVERIFY2(decoded >= 5.9 && std::abs(test::probeAudio(output).seconds - decoded) < 0.05,
                 qPrintable(QStringLiteral("%1 s decoded of %2 s").arg(decoded).arg(test::probeAudio(output).seconds)));
        QCOMPARE(test::wavSeconds(fake.micPaths[0]), 6.5);

        // Mixed once there is room again: the voice to the track's own end.
        disk.drain();
        const QString mixed = folder + QStringLiteral("/mixed.m4a");
        QCOMPARE(desktopMeetingPlatform().mix(fake.systemPaths[0], fake.micPaths[0], mixed, nullptr), std::nullopt);
        const QVector<float> left = test::decodeChannel(mixed, 0);
        const double voice = test::toneAmplitude(left.constData() + qsizetype(6.05 * 44100), 44100 * 2 / 5, 440);
        QVERIFY2(left.size() >= 6.5 * 44100 - 1024 && voice > 0.1,
                 qPrintable(QStringLiteral("%1 frames, voice %2").arg(left.size()).arg(voice)));
    }

    // The microphone leaves a running meeting, unplugged or switched off:
    // the other side of the call goes on being recorded, the microphone's
    // track is silence from that moment, and the mix has both. Switched on
    // again, it is heard again from then on.
    void microphoneLeavesMidRecording_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("message");
        QTest::newRow("unplugged") << "unplugged"
                                   << "Microphone capture stopped. Recording system audio only. The microphone was "
                                      "disconnected.";
        QTest::newRow("switched off") << "off" << QString();
        QTest::newRow("switched off, then on again") << "off and on" << QString();
        QTest::newRow("switched off, then on again, no microphone left")
            << "off and on, none left"
            << "Microphone capture unavailable. Recording system audio only. No microphone was found.";
    }
    void microphoneLeavesMidRecording()
    {
        QFETCH(QString, how);
        QFETCH(QString, message);
        FakeMeetingPlatform fake;
        ScreenAudioRecorder recorder(fake.platform(), &test::makeFakeAudioPlayer);
        QSignalSpy errors(&recorder, &ScreenAudioRecorder::errorMessageChanged);
        QSignalSpy micChanges(&recorder, &ScreenAudioRecorder::micChanged);
        recorder.startRecording(true);
        QTRY_VERIFY(recorder.isRecording());
        QVERIFY(recorder.isMicRecorded());
        QPointer<FakeMeetingPlatform::Capture> mic = fake.mic();
        fake.system()->deliver(4410);
        mic->deliver(4410, 1000);

        if (how == "unplugged")
            mic->breakDown(QStringLiteral("the microphone was disconnected"));
        else
            recorder.setMicIncluded(false);
        QVERIFY(recorder.isRecording());
        QVERIFY(!recorder.isMicRecorded());
        QCOMPARE(micChanges.size(), 1);
        QTRY_VERIFY(!mic); // its stream is closed
        fake.system()->deliver(4410);
        qint64 frames = 8820;
        if (how.startsWith("off and on")) {
            if (how.endsWith("none left"))
                fake.startFailures.insert(QStringLiteral("fake_mic"), QStringLiteral("no microphone was found"));
            recorder.setMicIncluded(true);
            QTRY_COMPARE(micChanges.size(), 2);
            QCOMPARE(recorder.isMicRecorded(), !how.endsWith("none left"));
            if (recorder.isMicRecorded()) {
                fake.mic()->deliver(4410, 2000);
                fake.system()->deliver(4410);
                frames += 4410;
            }
        }
        QCOMPARE(recorder.errorMessage().value_or(QString()), message);
        QCOMPARE(errors.size(), message.isEmpty() ? 0 : 1);
        recorder.stopRecording();
        QTRY_VERIFY(!recorder.isFinishing());
        QCOMPARE(recorder.errorMessage().value_or(QString()), message);
        QCOMPARE(fake.mixes.size(), 1);
        QCOMPARE(contents(fake.systemPaths[0]).size(), frames * 2 * 2);

        // The microphone's track: its tone, silence from the moment it left,
        // and its second tone once it was back.
        const QByteArray bytes = contents(fake.micPaths[0]);
        QCOMPARE(bytes.size(), frames * 2);
        const auto *samples = reinterpret_cast<const qint16 *>(bytes.constData());
        const auto all = [&](qint64 from, qint64 to, qint16 value) {
            return std::all_of(samples + from, samples + to, [value](qint16 v) { return v == value; });
        };
        QVERIFY(all(0, 4410, 1000));
        QVERIFY(all(4410, 8820, 0));
        if (frames > 8820)
            QVERIFY(all(8820, frames, 2000));
    }

    // What the recording ends as when a track is empty, broken or cannot be
    // completed: only what plays is kept, and the message says what it is.
    void endings_data()
    {
        QTest::addColumn<bool>("includeMic");
        QTest::addColumn<qint64>("systemFrames"); // below 0: that many, which the disk refuses
        QTest::addColumn<qint64>("micFrames");
        QTest::addColumn<bool>("keepFails");
        QTest::addColumn<QString>("kept"); // "final", "system", "mic" or ""
        QTest::addColumn<QString>("message");

        QTest::newRow("stopped at once, no microphone")
            << false << qint64(0) << qint64(0) << false << "" << MeetingRecording::nothingRecordedMessage;
        QTest::newRow("stopped at once, with microphone")
            << true << qint64(0) << qint64(0) << false << "" << MeetingRecording::nothingRecordedMessage;
        QTest::newRow("system audio not written (disk full at once): the microphone alone")
            << true << qint64(-1) << qint64(4410) << false << "final"
            << recordingStoppedText(recordingWriteFailureText(QStringLiteral("No space left on device"))) + ' ' +
                   MeetingRecording::micOnlyMessage;
        QTest::newRow("microphone empty: the system audio alone")
            << true << qint64(4410) << qint64(0) << false << "final" << QString();
        QTest::newRow("final file not written: the track that plays")
            << false << qint64(4410) << qint64(0) << true << "system" << QString();
    }
    void endings()
    {
        QFETCH(bool, includeMic);
        QFETCH(qint64, systemFrames);
        QFETCH(qint64, micFrames);
        QFETCH(bool, keepFails);
        QFETCH(QString, kept);
        QFETCH(QString, message);

        FakeMeetingPlatform fake;
        if (keepFails)
            fake.keepFailure = QStringLiteral("No space left on device");
        if (systemFrames < 0) // its first write fails
            fake.systemFailAfterFrames = 0;
        ScreenAudioRecorder recorder(fake.platform(), &test::makeFakeAudioPlayer);
        recorder.startRecording(includeMic);
        QTRY_VERIFY(recorder.isRecording());
        if (micFrames)
            fake.mic()->deliver(micFrames);
        if (systemFrames)
            fake.system()->deliver(std::abs(systemFrames));
        recorder.stopRecording();
        QTRY_VERIFY(!recorder.isFinishing());
        QCOMPARE(recorder.errorMessage().value_or(QString()), message);
        QCOMPARE(recorder.outputURL().has_value(), !kept.isEmpty());
        if (kept == "system")
            QCOMPARE(*recorder.outputURL(), fake.systemPaths[0]);
        if (kept == "final")
            QVERIFY(QFileInfo(*recorder.outputURL()).fileName().startsWith(QStringLiteral("meeting_")));
        if (kept == "final" && systemFrames < 0) // the microphone, mixed on its own
            QCOMPARE(fake.mixes.value(0), (QStringList{QString(), fake.micPaths[0], *recorder.outputURL()}));
    }

    void playback()
    {
        FakeMeetingPlatform fake;
        FakeAudioPlayer *player = nullptr;
        ScreenAudioRecorder recorder(fake.platform(), [&player] {
            auto made = std::make_unique<FakeAudioPlayer>();
            made->length = 3.0;
            player = made.get();
            return made;
        });
        recorder.togglePlayback(); // nothing to play yet
        QVERIFY(!recorder.isPlaying());
        QCOMPARE(recorder.errorMessage(), std::nullopt);
        recorder.startRecording(false);
        QTRY_VERIFY(recorder.isRecording());
        fake.system()->deliver(100);
        recorder.stopRecording();
        QTRY_VERIFY(recorder.outputURL());

        recorder.togglePlayback();
        QVERIFY(recorder.isPlaying());
        QCOMPARE(player->opened, *recorder.outputURL());
        QVERIFY(player->playing);
        QCOMPARE(recorder.playbackDuration(), 3.0);
        player->time = 1.2;
        QTRY_COMPARE(recorder.playbackTime(), 1.2); // the 0.2 s timer follows the player
        recorder.togglePlayback();
        QVERIFY(recorder.isPlaybackPaused());
        QVERIFY(!player->playing);
        recorder.seek(10); // beyond the end: the end; a paused playback stays paused
        QCOMPARE(recorder.playbackTime(), 3.0);
        QVERIFY(!player->playing);
        recorder.seek(-1);
        QCOMPARE(recorder.playbackTime(), 0.0);
        recorder.togglePlayback();
        QVERIFY(player->playing);
        emit player->finished();
        QTRY_VERIFY(!recorder.isPlaying());
        QCOMPARE(recorder.playbackTime(), 0.0);
        QCOMPARE(recorder.playbackDuration(), 0.0);
    }
};

VELNOTE_TEST_CORE_MAIN(MeetingRecorderTest)
#include "tst_meeting_recorder.moc"
