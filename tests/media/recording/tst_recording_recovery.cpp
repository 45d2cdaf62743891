#include "core/FileLock.h"
#include "core/HistorySaving.h"
#include "core/RecordingJournal.h"
#include "core/StandardFolders.h"
#include "core/TranscriptionHistoryStore.h"
#include "core/TranscriptionRun.h"
#include "media/audio/AacFileWriter.h"
#include "media/audio/WavWriter.h"
#include "media/recording/LiveMix.h"
#include "media/recording/MeetingRecording.h"
#include "media/recording/RecordingRecovery.h"
#include "media/recording/ScreenAudioRecorder.h"
#include "support/FakeAudioPlayer.h"
#include "support/FakeMeetingPlatform.h"
#include "support/SmallTmpfs.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <unistd.h>

#include <csignal>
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

// A system track as a kill leaves it: 6 s of 1 kHz in fragments, cut inside
// the last.
QString killedSystemTrack(const QString &folder, const QString &id = QStringLiteral("TEST"))
{
    const QString path = folder + QStringLiteral("/meeting-system-") + id + QStringLiteral(".m4a");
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

// A microphone track as a kill leaves it: `seconds` of 440 Hz, its header
// counts 2 s of them.
QString killedMicTrack(const QString &folder, const QString &id = QStringLiteral("TEST"), int seconds = 4)
{
    const QString path = folder + QStringLiteral("/meeting-mic-") + id + QStringLiteral(".wav");
    WavWriter writer(rate, 1, 2.0);
    if (writer.open(path))
        return {};
    const std::vector<qint16> audio = tone(seconds * rate, 1, 440);
    writer.write(reinterpret_cast<const char *>(audio.data()), qsizetype(audio.size() * 2));
    writer.close();
    QFile file(path);
    file.open(QIODevice::ReadWrite);
    file.seek(0);
    file.write(wavHeader(rate, 1, 2 * rate * 2));
    return path;
}

// The temporary folder without anything an earlier case left.
QString emptiedTemporary()
{
    const QString folder = StandardFolders::temporary();
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        QFile::remove(folder + QLatin1Char('/') + name);
    return folder;
}

QString beginJournal(const QString &kind, const QString &system, const QString &mic,
                     const RecordingLabels &labels = {})
{
    RecordingJournal journal;
    journal.kind = kind;
    journal.system = system;
    journal.mic = mic;
    journal.labels = labels;
    return RecordingJournal::begin(StandardFolders::temporary(), journal) ? QString() : journal.path;
}

qsizetype pendingJournals()
{
    return RecordingJournal::pending(StandardFolders::temporary()).size();
}

// The history as the app keeps it, in `folder`, handed to recoveries.
struct History {
    TranscriptionHistoryStore store;
    // Read before a recovery asks what it holds, as the app starts one.
    explicit History(const QString &folder) : store(folder) { store.finishPendingWork(60000); }

    RecordingRecovery::Services services(const MeetingPlatform &platform)
    {
        return {platform, [this](const QString &path) { return historyHoldsRecording(store, path); },
                [this](const QString &path, const RecordingLabels &labels, HistoryAddDone done) {
                    addRecordingToHistory(store, path, labels.modelName, languageArgument(labels.language),
                                          std::move(done));
                },
                [this](const QString &path) { removeBareRecordingEntries(store, path); }};
    }
};

// Runs a recovery of the temporary folder to its end: what it told each
// screen (kind, message, latest), or nothing when it did not end.
std::optional<QList<QList<QVariant>>> recover(RecordingRecovery::Services services)
{
    RecordingRecovery recovery(std::move(services));
    QSignalSpy recovered(&recovery, &RecordingRecovery::recovered);
    QSignalSpy finished(&recovery, &RecordingRecovery::finished);
    recovery.start(StandardFolders::temporary());
    if (!finished.wait(120000))
        return std::nullopt;
    return QList<QList<QVariant>>(recovered);
}

// Whether the meeting at `path` holds both sides: the system's 1 kHz and the
// microphone's 440 Hz, over its second second.
bool holdsBothSides(const QString &path)
{
    const QVector<float> left = test::decodeChannel(path, 0);
    if (left.size() < 2 * rate)
        return false;
    const double system = test::toneAmplitude(left.constData() + rate, rate, 1000);
    const double mic = test::toneAmplitude(left.constData() + rate, rate, 440);
    qInfo("system %.3f, microphone %.3f", system, mic);
    return system > 0.03 && mic > 0.03;
}

QString garbage(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(3000, '\x33'));
    return path;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct RecoveryRun {
    QStringList added;
    QList<QPair<RecordingRecovery::Kind, QString>> told;
    QStringList latest; // what each told screen takes as its latest recording
};

// One recovery of `folder` as a start runs it, to its end.
RecoveryRun recover(const QString &folder)
{
    RecoveryRun run;
    RecordingRecovery recovery({desktopMeetingPlatform(), [&](const QString &path) { return run.added.contains(path); },
                                [&](const QString &path, const RecordingLabels &, const HistoryAddDone &done) {
                                    run.added.append(path);
                                    done(std::nullopt);
                                },
                                [](const QString &) {}});
    QObject::connect(&recovery, &RecordingRecovery::recovered,
                     [&](RecordingRecovery::Kind kind, const QString &message, const QString &latest) {
                         run.told.append({kind, message});
                         run.latest.append(latest);
                     });
    QSignalSpy finished(&recovery, &RecordingRecovery::finished);
    recovery.start(folder);
    if (!finished.wait(60000))
        qWarning("the recovery did not finish");
    return run;
}

} // namespace

// What the next start makes of recordings an earlier run could not finish.
class RecordingRecoveryTest : public QObject
{
    Q_OBJECT

private slots:
    // A crash-cut WAV header is lengthened to the frames in the file; one
    // whose format fields are damaged past what a header can say (its
    // byte rate past 32 bits) is refused and left as it is.
    void repairsOnlyHeadersThatDescribeAFormat_data()
    {
        QTest::addColumn<quint32>("sampleRate");
        QTest::addColumn<quint16>("channels");
        QTest::addColumn<bool>("repaired");
        QTest::newRow("the microphone's own") << quint32(rate) << quint16(1) << true;
        QTest::newRow("byte rate past 32 bits") << quint32(0x7fffffff) << quint16(0xffff) << false;
    }
    void repairsOnlyHeadersThatDescribeAFormat()
    {
        QFETCH(quint32, sampleRate);
        QFETCH(quint16, channels);
        QFETCH(bool, repaired);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cut.wav"));
        QByteArray bytes = wavHeader(rate, 1, 0) + QByteArray(8000, '\x11');
        qToLittleEndian(channels, bytes.data() + 22);
        qToLittleEndian(sampleRate, bytes.data() + 24);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        QCOMPARE(repairWavLength(path), repaired);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        if (!repaired) {
            QCOMPARE(after, bytes);
            return;
        }
        QCOMPARE(qFromLittleEndian<quint32>(after.constData() + 40), quint32(8000));
        QVERIFY(std::abs(test::wavSeconds(path) - 4000.0 / rate) < 0.001);
    }

    void recovers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("system"); // "killed", "garbage" or ""
        // "killed", "garbage", "linked" (killed, with a second name outside),
        // "long" (killed, 7 s) or ""
        QTest::addColumn<QString>("mic");
        QTest::addColumn<double>("seconds"); // the kept recording at least; 0: nothing kept
        QTest::addColumn<QString>("message");

        QTest::newRow("meeting with microphone") << "meeting"
                                                 << "killed"
                                                 << "killed" << 5.0 << "Recovered an interrupted recording: meeting_";
        QTest::newRow("meeting whose microphone outlasts the system audio: each to its end")
            << "meeting"
            << "killed"
            << "long" << 7.0 << "Recovered an interrupted recording: meeting_";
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
        QTest::newRow("hard-linked microphone: the system audio alone")
            << "meeting"
            << "killed"
            << "linked" << 5.0 << "Recovered an interrupted recording: meeting_";
        QTest::newRow("hard-linked take: left as it is")
            << "microphone"
            << ""
            << "linked" << 0.0
            << "meeting-mic-TEST.wav was left as it is: it has another name (a hard link), and recovering it could "
               "change that file too.";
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
        if (mic == "killed" || mic == "linked")
            journal.mic = killedMicTrack(folder);
        if (mic == "long")
            journal.mic = killedMicTrack(folder, QStringLiteral("TEST"), 7);
        // A second name outside the folder: repairing the track would rewrite it.
        const QString outside = test::isolatedRoot() + QStringLiteral("/outside.wav");
        QFile::remove(outside);
        if (mic == "linked")
            QCOMPARE(::link(QFile::encodeName(journal.mic).constData(), QFile::encodeName(outside).constData()), 0);
        const QByteArray linkedBefore = contents(outside);
        if (mic == "garbage")
            journal.mic = garbage(folder + QStringLiteral("/meeting-mic-TEST.wav"));
        QVERIFY(system.isEmpty() || !journal.system.isEmpty());
        QVERIFY(mic.isEmpty() || !journal.mic.isEmpty());
        QCOMPARE(RecordingJournal::begin(folder, journal), std::nullopt);
        const QString halfMix = garbage(folder + QStringLiteral("/.meeting_2026-12-15_04-00_abcdef.Xy12Ab.part.m4a"));
        // A mix under way holds its part file's lock, as the mixer does.
        const QString mixUnderWay = garbage(folder + QStringLiteral("/.meeting_2026-12-15_04-05_fedcba.Zz34Cd.part.m4a"));
        QFile writing(mixUnderWay);
        QVERIFY(writing.open(QIODevice::ReadWrite));
        const FileLock mixLock = FileLock::onNewFile(writing.handle());
        QVERIFY(mixLock.isHeld());

        // While its recording runs (it holds the note), nothing of it is touched.
        const RecoveryRun whileRunning = recover(folder);
        QVERIFY(whileRunning.told.isEmpty());
        QVERIFY(whileRunning.added.isEmpty());
        QVERIFY(QFile::exists(journal.path));

        journal.lock.reset(); // the recording's process is killed: the kernel lets go of its lock
        const RecoveryRun run = recover(folder);
        QCOMPARE(run.told.size(), 1);
        QCOMPARE(run.told[0].first,
                 kind == "meeting" ? RecordingRecovery::Kind::meeting : RecordingRecovery::Kind::microphone);
        const QString text = run.told[0].second;
        const QStringList &added = run.added;
        QVERIFY2(text.startsWith(message), qPrintable(text));
        QVERIFY(!QFile::exists(journal.path)); // said once
        QVERIFY(!QFile::exists(halfMix));
        QVERIFY(QFile::exists(mixUnderWay));
        if (mic == "linked") {
            QVERIFY2(text.contains(QStringLiteral("meeting-mic-TEST.wav was left as it is")), qPrintable(text));
            QCOMPARE(contents(outside), linkedBefore);
        }
        for (const QString &track : {journal.system, journal.mic}) // never removed
            QVERIFY(track.isEmpty() || QFile::exists(track));
        if (seconds == 0) {
            QVERIFY(added.isEmpty());
            QCOMPARE(run.latest[0], QString());
            QVERIFY2(text.contains(QFileInfo(journal.system).fileName()), qPrintable(text));
            return;
        }
        QCOMPARE(added.size(), 1);
        QVERIFY2(text.contains(QFileInfo(added[0]).fileName() + QStringLiteral(". ")) ||
                     text.endsWith(QFileInfo(added[0]).fileName() + QLatin1Char('.')),
                 qPrintable(text));
        QCOMPARE(run.latest[0], added[0]); // the screen's latest now
        const test::AudioInfo info = test::probeAudio(added[0]);
        // What was cut off is at most the last fragment, a second.
        QVERIFY2(info.seconds >= seconds - 0.1 && info.seconds <= seconds + 1.0,
                 qPrintable(QString::number(info.seconds)));
        if (kind == "meeting") {
            QCOMPARE(info.codec, QStringLiteral("aac"));
            QCOMPARE(info.channels, 2);
            QVERIFY(QFileInfo(added[0]).fileName().startsWith(QStringLiteral("meeting_")));
        }
        if (mic == "long") { // the voice to its end, past the system audio's
            const QVector<float> left = test::decodeChannel(added[0], 0);
            const double voice = test::toneAmplitude(left.constData() + qsizetype(6.2 * rate), rate / 2, 440);
            QVERIFY2(left.size() >= 6.9 * rate && voice > 0.1, qPrintable(QString::number(voice)));
        }
    }

    // A meeting stopped while a recovery runs: its mix (in a process of its
    // own here, held still while it writes) keeps its part file and ends
    // whole.
    void aMixUnderWayIsLeftAlone()
    {
        const QString folder = StandardFolders::temporary();
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
            QFile::remove(folder + QLatin1Char('/') + name);
        // Long enough that the mix is still writing when it is held.
        const QString system = folder + QStringLiteral("/meeting-system-LONG.m4a");
        {
            auto writer = AacFileWriter::create(system, rate, 2, 128000, 1.0);
            QVERIFY(writer);
            const std::vector<qint16> second = tone(rate, 2, 1000);
            for (int i = 0; i < 120; ++i)
                writer.value()->write(second.data(), rate);
            writer.value()->finish();
        }
        const QString mic = killedMicTrack(folder);
        const QString final = folder + QStringLiteral("/meeting_2026-12-15_05-00_abcdef.m4a");
        const auto parts = [&] {
            return QDir(folder).entryList({QStringLiteral(".meeting_2026-12-15_05-00_abcdef.*.part.m4a")},
                                          QDir::Files | QDir::Hidden);
        };

        QProcess mixer;
        mixer.start(QStringLiteral(VELNOTE_TEST_BIN_DIR "/mix_files"), {system, mic, final});
        QVERIFY(mixer.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!parts().isEmpty() || mixer.state() == QProcess::NotRunning, 60000);
        const pid_t pid = pid_t(mixer.processId());
        QVERIFY2(pid > 0, mixer.readAll().constData());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        const auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        QVERIFY2(mixer.state() == QProcess::Running && parts().size() == 1, "the mix ended before it was held");

        const RecoveryRun run = recover(folder);
        QVERIFY(run.told.isEmpty());
        QCOMPARE(parts().size(), 1);

        QCOMPARE(::kill(pid, SIGCONT), 0);
        QVERIFY(mixer.waitForFinished(120000));
        QCOMPARE(mixer.readAllStandardOutput().trimmed(), QByteArray("mixed"));
        QVERIFY2(test::probeAudio(final).seconds >= 119, qPrintable(QString::number(test::probeAudio(final).seconds)));
        QVERIFY(parts().isEmpty());
    }


    // A recovery (another instance's, say) that looks at the folder the
    // moment the mix made while recording creates its file finds it locked
    // already: the file stays, and the mix goes on to its end.
    void aLiveMixIsLockedFromItsCreation()
    {
        const QString folder = emptiedTemporary();
        const MeetingPlatform desktop = desktopMeetingPlatform();
        bool raced = false;
        const WriterFactory racing = [&](const QString &path) {
            Expected<std::unique_ptr<SampleWriter>> made = desktop.mixWriter(path);
            recover(folder);
            raced = QFileInfo::exists(path);
            return made;
        };
        std::unique_ptr<LiveMix> mix = LiveMix::start(folder, racing, 0, 0);
        QVERIFY(raced);
        QVERIFY(mix);
        const std::vector<qint16> system = tone(rate, 2, 1000);
        const std::vector<qint16> voice = tone(rate, 1, 440);
        mix->addSystem(system.data(), rate);
        mix->addMic(voice.data(), rate);
        QCOMPARE(mix->finish(), std::nullopt);
        QVERIFY(desktop.isPlayable(mix->path()));
    }

    // Every recording a start finds is recovered, and each screen is told
    // once, naming all of its own.
    void severalJournalsAtOnceAreToldInOneMessage()
    {
        const QString folder = emptiedTemporary();
        for (const QString &id : {QStringLiteral("A"), QStringLiteral("B")})
            QVERIFY(!beginJournal(QStringLiteral("meeting"), killedSystemTrack(folder, id), killedMicTrack(folder, id))
                         .isEmpty());
        const QString take = killedMicTrack(folder, QStringLiteral("TAKE"));
        // The take began with a model chosen; the meetings did not say.
        QVERIFY(!beginJournal(QStringLiteral("microphone"), QString(), take,
                              {QStringLiteral("Base"), QStringLiteral("de")})
                     .isEmpty());
        QTemporaryDir data;
        History history(data.path());

        const auto told = recover(history.services(desktopMeetingPlatform()));
        QVERIFY(told);
        QCOMPARE(told->size(), 2); // one message per screen
        QCOMPARE(history.store.entries().size(), 3);
        QCOMPARE(pendingJournals(), 0);
        for (const TranscriptionHistoryEntry &entry : history.store.entries()) {
            const bool isTake = entry.sourceLabel == take;
            QCOMPARE(entry.model, isTake ? QStringLiteral("Base") : QStringLiteral("Unknown model"));
            QCOMPARE(entry.language, isTake ? QStringLiteral("de") : QStringLiteral("auto"));
        }
        for (const QList<QVariant> &screen : *told) {
            const QString message = screen[1].toString();
            if (screen[0].value<RecordingRecovery::Kind>() == RecordingRecovery::Kind::microphone) {
                QCOMPARE(message, QStringLiteral("Recovered an interrupted recording: meeting-mic-TAKE.wav."));
                QCOMPARE(screen[2].toString(), take); // the only one: the screen's latest
                continue;
            }
            QVERIFY2(message.startsWith(QStringLiteral("Recovered 2 interrupted recordings: meeting_")),
                     qPrintable(message));
            for (const TranscriptionHistoryEntry &entry : history.store.entries())
                if (entry.sourceLabel != take)
                    QVERIFY2(message.contains(QFileInfo(entry.sourceLabel).fileName()), qPrintable(message));
            QCOMPARE(screen[2].toString(), QString()); // two: neither becomes the latest
        }
    }

    // A recording the history refuses keeps its note, is named where it
    // stays, and is added (the same file, not made again) at the next start;
    // the recovery ends only once the history has answered.
    void aRefusedRecordingIsAddedAtTheNextStart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("later"); // the history answers after the add returned
        QTest::newRow("meeting, refused at once") << "meeting" << false;
        QTest::newRow("meeting, refused later") << "meeting" << true;
        QTest::newRow("take, refused later") << "microphone" << true;
    }
    void aRefusedRecordingIsAddedAtTheNextStart()
    {
        QFETCH(QString, kind);
        QFETCH(bool, later);
        const QString folder = emptiedTemporary();
        const bool meeting = kind == "meeting";
        QVERIFY(!beginJournal(kind, meeting ? killedSystemTrack(folder) : QString(), killedMicTrack(folder)).isEmpty());

        QStringList offered;
        QList<HistoryAddDone> answers;
        const QString refusal = QStringLiteral("No space left on device");
        RecordingRecovery refused({desktopMeetingPlatform(), [](const QString &) { return false; },
                                   [&](const QString &path, const RecordingLabels &, const HistoryAddDone &done) {
                                       offered.append(path);
                                       if (later)
                                           answers.append(done);
                                       else
                                           done(refusal);
                                   },
                                   [](const QString &) {}});
        QSignalSpy recovered(&refused, &RecordingRecovery::recovered);
        QSignalSpy finished(&refused, &RecordingRecovery::finished);
        refused.start(folder);
        if (later) {
            QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 60000);
            QCoreApplication::processEvents();
            QVERIFY(finished.isEmpty()); // not before the history's answer
            QVERIFY(recovered.isEmpty());
            answers.takeFirst()(refusal);
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        QCOMPARE(offered.size(), 1);
        QCOMPARE(recovered.size(), 1);
        QCOMPARE(recovered[0][1].toString(), historyAddFailedText(refusal, offered[0]));
        QCOMPARE(recovered[0][2].toString(), offered[0]); // it plays: the screen's latest
        QCOMPARE(pendingJournals(), 1);

        QTemporaryDir data;
        History history(data.path());
        const auto told = recover(history.services(desktopMeetingPlatform()));
        QVERIFY(told);
        QCOMPARE(told->size(), 1);
        // Recovered at the first start: only the add is new.
        QCOMPARE(told->at(0)[1].toString(),
                 QStringLiteral("Added %1 to the history.").arg(QFileInfo(offered[0]).fileName()));
        QCOMPARE(history.store.entries().size(), 1);
        QCOMPARE(history.store.entries()[0].sourceLabel, offered[0]); // the file made at the first start
        QCOMPARE(QDir(folder).entryList({QStringLiteral("meeting_*")}).size(), meeting ? 1 : 0);
        QCOMPARE(pendingJournals(), 0);
    }

    // A kill in the finish of a meeting, after its final file was made:
    // before the history took it, the next start adds that file; after, it
    // only ends the note. One entry either way, and nothing mixed again.
    void aKillInTheFinishLeavesOneEntry_data()
    {
        QTest::addColumn<bool>("historyTookIt");
        QTest::newRow("before the history's save") << false;
        QTest::newRow("between the history's save and the note's end") << true;
    }
    void aKillInTheFinishLeavesOneEntry()
    {
        QFETCH(bool, historyTookIt);
        emptiedTemporary();
        test::FakeMeetingPlatform fake;
        QTemporaryDir data;
        History history(data.path());
        QString output;
        {
            ScreenAudioRecorder recorder(fake.platform(), &test::makeFakeAudioPlayer);
            recorder.startRecording(true);
            QTRY_VERIFY(recorder.isRecording());
            fake.system()->deliver(44100);
            fake.mic()->deliver(44100);
            recorder.stopRecording();
            QTRY_VERIFY(!recorder.isFinishing());
            QVERIFY(recorder.outputURL());
            output = *recorder.outputURL();
            // The kill comes before the recorder hears the history's answer.
            if (historyTookIt) {
                std::optional<std::optional<QString>> answer;
                addRecordingToHistory(history.store, output, QString(), QStringLiteral("auto"),
                                      [&answer](const std::optional<QString> &failure) { answer = failure; });
                QTRY_VERIFY_WITH_TIMEOUT(answer, 60000);
                QCOMPARE(*answer, std::nullopt);
            }
        }
        QCOMPARE(pendingJournals(), 1);

        const auto told = recover(history.services(fake.platform()));
        QVERIFY(told);
        if (historyTookIt) {
            QVERIFY(told->isEmpty()); // it had finished: nothing to tell
        } else {
            // It had finished too: what this start did is the add.
            QCOMPARE(told->size(), 1);
            QCOMPARE(told->at(0)[1].toString(),
                     QStringLiteral("Added %1 to the history.").arg(QFileInfo(output).fileName()));
        }
        QCOMPARE(history.store.entries().size(), 1);
        QCOMPARE(history.store.entries()[0].sourceLabel, output);
        QCOMPARE(fake.mixes.size(), 1);
        QCOMPARE(pendingJournals(), 0);
    }

    // A full disk, for the history's folder or for the temporary one, at Stop
    // or while a start recovers: the screen says what happened, the note
    // stays, and once there is room again the next start leaves one entry
    // for the meeting, with both sides.
    void aFullDiskThenRoomLeavesOneWholeEntry_data()
    {
        QTest::addColumn<QString>("full"); // "history" or "temporary"
        QTest::addColumn<bool>("atStop");  // else during a recovery
        QTest::newRow("history full at Stop") << "history" << true;
        QTest::newRow("temporary folder full at Stop") << "temporary" << true;
        QTest::newRow("history full during a recovery") << "history" << false;
        QTest::newRow("temporary folder full during a recovery") << "temporary" << false;
    }
    void aFullDiskThenRoomLeavesOneWholeEntry()
    {
        QFETCH(QString, full);
        QFETCH(bool, atStop);
        const QString folder = emptiedTemporary();
        test::SmallTmpfs temporaryDisk;
        if (full == "temporary") {
            VELNOTE_MOUNT_TMPFS(temporaryDisk, folder, 4 * 1024 * 1024);
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QCOMPARE(StandardFolders::temporary(), folder);
        }
        QTemporaryDir data;
        test::SmallTmpfs historyDisk;
        if (full == "history")
            VELNOTE_MOUNT_TMPFS(historyDisk, data.path(), 1024 * 1024);
        History history(data.path());
        const test::SmallTmpfs &disk = full == "history" ? historyDisk : temporaryDisk;
        const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));

        // Real writers and mixer; captures that deliver what the test gives.
        test::FakeMeetingPlatform fake;
        MeetingPlatform platform = fake.platform();
        const MeetingPlatform desktop = desktopMeetingPlatform();
        platform.systemWriter = desktop.systemWriter;
        platform.micWriter = desktop.micWriter;
        platform.mix = desktop.mix;
        platform.keep = desktop.keep;
        platform.isPlayable = desktop.isPlayable;

        if (atStop) {
            ScreenAudioRecorder recorder(platform, &test::makeFakeAudioPlayer);
            recorder.startRecording(true);
            QTRY_VERIFY(recorder.isRecording());
            for (int tenth = 0; tenth < 30; ++tenth) { // whole periods of both tones
                fake.system()->deliver(tone(rate / 10, 2, 1000));
                fake.mic()->deliver(tone(rate / 10, 1, 440));
            }
            QVERIFY(disk.fill());
            recorder.stopRecording();
            QTRY_VERIFY_WITH_TIMEOUT(!recorder.isFinishing(), 60000);
            QVERIFY(recorder.outputURL());
            const QString output = *recorder.outputURL();
            // As the screen hands it over.
            std::optional<QString> refused;
            bool answered = false;
            addRecordingToHistory(history.store, output, QString(), QStringLiteral("auto"),
                                  [&](const std::optional<QString> &failure) {
                                      recorder.historyAddDone(output)(failure);
                                      refused = failure;
                                      answered = true;
                                  });
            QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
            const QString said = recorder.errorMessage().value_or(QString());
            if (full == "history") {
                QVERIFY2(refused && refused->contains(noSpace), qPrintable(refused.value_or(QString())));
                QVERIFY(history.store.entries().isEmpty());
            } else {
                // The microphone's track is whole; only its mix waits.
                QVERIFY2(said.contains(QStringLiteral("The microphone was recorded but could not be mixed in (")) &&
                             said.contains(noSpace),
                         qPrintable(said));
                QVERIFY(!refused);
                QCOMPARE(history.store.entries().size(), 1);
            }
        } else {
            QVERIFY(!beginJournal(QStringLiteral("meeting"), killedSystemTrack(folder), killedMicTrack(folder)).isEmpty());
            QVERIFY(disk.fill());
            const auto told = recover(history.services(platform));
            QVERIFY(told);
            QCOMPARE(told->size(), 1);
            const QString said = told->at(0)[1].toString();
            QVERIFY2(said.contains(full == "history" ? QStringLiteral("could not be added to the history")
                                                     : QStringLiteral("could not be mixed in")) &&
                         said.contains(noSpace),
                     qPrintable(said));
            QVERIFY(!said.contains(QStringLiteral("Recovered")) || full == "temporary");
            QCOMPARE(history.store.entries().size(), full == "history" ? 0 : 1);
        }
        QCOMPARE(pendingJournals(), 1);

        disk.drain();
        const auto told = recover(history.services(platform));
        QVERIFY(told);
        QCOMPARE(told->size(), 1);
        // Made whole before, it is only added now; its microphone mixed in
        // now, it is recovered.
        QVERIFY2(told->at(0)[1].toString().startsWith(full == "history"
                                                          ? QStringLiteral("Added meeting_")
                                                          : QStringLiteral("Recovered an interrupted recording: meeting_")),
                 qPrintable(told->at(0)[1].toString()));
        QCOMPARE(history.store.entries().size(), 1);
        const TranscriptionHistoryEntry entry = history.store.entries()[0];
        QVERIFY(entry.recordingPath);
        QVERIFY(holdsBothSides(*entry.recordingPath));
        QCOMPARE(pendingJournals(), 0);
    }

    // A note whose final line names another recording (an earlier meeting
    // in the folder, with its own entries): that recording and its entries
    // are not this note's to hand on or replace. Its own tracks are
    // recovered into an entry of their own.
    void aFinalThatIsAnotherRecordingIsLeftAlone_data()
    {
        QTest::addColumn<QString>("other");  // its entry: "bare", "transcribed" or "transcribed, copy gone"
        QTest::addColumn<bool>("mixPending");
        QTest::addColumn<bool>("namesAFile"); // the line names a file (another one) or none
        QTest::newRow("a bare recording, its mix pending") << "bare" << true << true;
        QTest::newRow("a transcribed recording") << "transcribed" << false << false;
        QTest::newRow("a transcribed recording without its copy") << "transcribed, copy gone" << false << false;
    }
    void aFinalThatIsAnotherRecordingIsLeftAlone()
    {
        QFETCH(QString, other);
        QFETCH(bool, mixPending);
        QFETCH(bool, namesAFile);
        const QString folder = emptiedTemporary();
        QTemporaryDir data;
        History history(data.path());
        const QString earlier = folder + QStringLiteral("/meeting_2026-12-01_10-00_aaaaaa.m4a");
        QVERIFY(QFile::rename(killedSystemTrack(folder, QStringLiteral("EARLIER")), earlier));
        std::optional<QString> failure = QStringLiteral("not answered");
        addRecordingToHistory(history.store, earlier, QString(), QStringLiteral("auto"),
                              [&failure](const std::optional<QString> &answer) { failure = answer; });
        QTRY_VERIFY_WITH_TIMEOUT(!failure, 60000);
        if (other != "bare") {
            saveTranscriptToHistory(history.store, {HistorySource::meeting, earlier, QStringLiteral("Base"), "en"},
                                    {QStringLiteral("Hello world"), QString(), false});
            QVERIFY(history.store.finishPendingWork(60000));
        }
        QCOMPARE(history.store.entries().size(), 1);
        const TranscriptionHistoryEntry earlierEntry = history.store.entries()[0];
        if (other == "transcribed, copy gone")
            QVERIFY(QFile::remove(*earlierEntry.recordingPath));

        const QString system = killedSystemTrack(folder);
        const QString mic = killedMicTrack(folder);
        const QString note = beginJournal(QStringLiteral("meeting"), system, mic);
        QVERIFY(!note.isEmpty());
        QJsonObject line{{QStringLiteral("final"), earlier}, {QStringLiteral("mixPending"), mixPending}};
        if (namesAFile)
            line.insert(QStringLiteral("finalFile"), RecordingJournal::fileIdentity(system));
        QFile file(note);
        QVERIFY(file.open(QIODevice::Append));
        file.write('\n' + QJsonDocument(line).toJson(QJsonDocument::Compact));
        file.close();

        const auto told = recover(history.services(desktopMeetingPlatform()));
        QVERIFY(told);
        QCOMPARE(pendingJournals(), 0);
        QCOMPARE(history.store.entries().size(), 2);
        QVERIFY(history.store.entries().contains(earlierEntry));
        QVERIFY(QFileInfo::exists(earlierEntry.txtPath));
        QCOMPARE(QFileInfo::exists(*earlierEntry.recordingPath), other != "transcribed, copy gone");
        const TranscriptionHistoryEntry recovered = history.store.entries()[0];
        QVERIFY(recovered.sourceLabel != earlier);
        QVERIFY(holdsBothSides(*recovered.recordingPath));
        QCOMPARE(told->size(), 1);
        QCOMPARE(told->at(0)[1].toString(), QStringLiteral("Recovered an interrupted recording: ") +
                                                QFileInfo(recovered.sourceLabel).fileName() + QLatin1Char('.'));
    }

    // A meeting whose microphone waits to be mixed in, kept as a bare entry
    // and transcribed on the file screen meanwhile: the recovered mix takes
    // the bare entry's place, and the transcript stays.
    void aRecoveredMixLeavesTheTranscriptOfItsRecording()
    {
        const QString folder = emptiedTemporary();
        QTemporaryDir data;
        History history(data.path());
        const QString system = killedSystemTrack(folder);
        const QString mic = killedMicTrack(folder);
        const QString note = beginJournal(QStringLiteral("meeting"), system, mic);
        QVERIFY(!note.isEmpty());
        // What Stop made of the system's track alone.
        const QString final = folder + QStringLiteral("/meeting_2026-12-01_10-00_aaaaaa.m4a");
        QVERIFY(QFile::copy(system, final));
        QCOMPARE(RecordingJournal::noteFinal(note, final, true), std::nullopt);
        std::optional<QString> failure = QStringLiteral("not answered");
        addRecordingToHistory(history.store, final, QString(), QStringLiteral("auto"),
                              [&failure](const std::optional<QString> &answer) { failure = answer; });
        QTRY_VERIFY_WITH_TIMEOUT(!failure, 60000);
        saveTranscriptToHistory(history.store, {HistorySource::file, final, QStringLiteral("Base"), "en"},
                                {QStringLiteral("Hello world"), QString(), false});
        QVERIFY(history.store.finishPendingWork(60000));
        QCOMPARE(history.store.entries().size(), 2);
        const TranscriptionHistoryEntry transcribed = history.store.entries()[0];
        QCOMPARE(transcribed.text, QStringLiteral("Hello world"));

        const auto told = recover(history.services(desktopMeetingPlatform()));
        QVERIFY(told);
        QVERIFY(history.store.finishPendingWork(60000));
        QCOMPARE(pendingJournals(), 0);
        QCOMPARE(history.store.entries().size(), 2);
        QVERIFY(history.store.entries().contains(transcribed));
        QVERIFY(QFileInfo::exists(transcribed.txtPath));
        const TranscriptionHistoryEntry recovered = history.store.entries()[0];
        QVERIFY(recovered.sourceLabel != final && recovered.text.isEmpty());
        QVERIFY(holdsBothSides(*recovered.recordingPath));
    }

    // A kill right after the mix made while recording took its final name:
    // the note names it already, so the next start hands that mix on, and
    // makes no other.
    void aKillAfterTheLiveMixIsRenamedHandsThatMixOn()
    {
        const QString folder = emptiedTemporary();
        const MeetingPlatform desktop = desktopMeetingPlatform();
        const QString system = killedSystemTrack(folder);
        const QString mic = killedMicTrack(folder);
        RecordingJournal journal;
        journal.kind = QStringLiteral("meeting");
        journal.system = system;
        journal.mic = mic;
        QCOMPARE(RecordingJournal::begin(folder, journal), std::nullopt);
        std::unique_ptr<LiveMix> mix = LiveMix::start(folder, desktop.mixWriter, 0, 0);
        QVERIFY(mix);
        const std::vector<qint16> sound = tone(3 * rate, 2, 1000);
        const std::vector<qint16> voice = tone(3 * rate, 1, 440);
        mix->addSystem(sound.data(), 3 * rate);
        mix->addMic(voice.data(), 3 * rate);
        QCOMPARE(mix->finish(), std::nullopt);
        const QString final = folder + QStringLiteral("/meeting_2026-12-15_06-00_abcdef.m4a");
        const MeetingFiles::Result result =
            finishMeetingTracks(system, mic, final, desktop, nullptr, mix->path(), journal.path);
        QCOMPARE(result.outputPath, final);
        QCOMPARE(result.error, std::nullopt);
        // Killed here: nothing else of the finish runs, the kernel lets go of the note.
        mix.reset();
        journal.lock.reset();

        QTemporaryDir data;
        History history(data.path());
        const auto told = recover(history.services(desktop));
        QVERIFY(told);
        QCOMPARE(told->size(), 1);
        // The earlier run made the recording whole; this start only adds it.
        QCOMPARE(told->at(0)[1].toString(),
                 QStringLiteral("Added meeting_2026-12-15_06-00_abcdef.m4a to the history."));
        QCOMPARE(QDir(folder).entryList({QStringLiteral("meeting_*")}, QDir::Files),
                 QStringList{QFileInfo(final).fileName()});
        QCOMPARE(history.store.entries().size(), 1);
        QCOMPARE(history.store.entries()[0].sourceLabel, final);
        QVERIFY(holdsBothSides(*history.store.entries()[0].recordingPath));
        QCOMPARE(pendingJournals(), 0);
    }

    // A disk that fills while the tracks are mixed: the mix says why and is
    // left for later, and the system audio, which plays as it is, stays the
    // recording meanwhile.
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

        // The recording's note, which a later start mixes it by.
        QTemporaryDir notes;
        RecordingJournal journal;
        journal.kind = QStringLiteral("meeting");
        journal.system = system;
        journal.mic = mic;
        QCOMPARE(RecordingJournal::begin(notes.path(), journal), std::nullopt);

        const MeetingFiles::Result result = finishMeetingTracks(
            system, mic, disk + QStringLiteral("/meeting_final.m4a"), desktopMeetingPlatform(), nullptr, {}, journal.path);
        QCOMPARE(result.outputPath, system);
        QVERIFY(result.micPending);
        QVERIFY2(result.error && result.error->startsWith(QStringLiteral("The microphone was recorded but could not be mixed in (")) &&
                     result.error->contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
                 qPrintable(result.error.value_or(QString())));
        QVERIFY(!QFile::exists(disk + QStringLiteral("/meeting_final.m4a")));
        QVERIFY(test::decodeChannel(system, 0).size() >= 5 * rate);
    }
};

VELNOTE_TEST_CORE_MAIN(RecordingRecoveryTest)
#include "tst_recording_recovery.moc"
