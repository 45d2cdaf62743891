#include "core/RecordingJournal.h"
#include "core/StandardFolders.h"
#include "media/audio/MicrophoneRecorder.h"
#include "media/recording/MicrophoneTake.h"
#include "support/FileSizeLimit.h"
#include "support/SmallTmpfs.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <cstring>

using namespace velnote;

namespace
{

// A take on the rig's default source, its history a list of what it was
// given: "<path> <model> <language>".
struct Takes {
    QStringList history;
    // When set, the history answers only when the test says so.
    bool answerLater = false;
    QList<HistoryAddDone> answers;
    QString status;
    QString error;
    MicrophoneTake::Labels labels{std::nullopt, QStringLiteral("de")};
    MicrophoneTake take{services()};

    Takes()
    {
        QObject::connect(&take, &MicrophoneTake::statusChanged, [this](const QString &text) { status = text; });
        QObject::connect(&take, &MicrophoneTake::errorOccurred, [this](const QString &text) { error = text; });
    }

    MicrophoneTake::Services services()
    {
        MicrophoneTake::Services services;
        services.addTake = [this](const QString &path, const QString &model, const QString &language,
                                  const HistoryAddDone &done) {
            history << QStringList{path, model, language}.join(QLatin1Char(' '));
            if (answerLater)
                answers.append(done);
            else
                done(std::nullopt);
        };
        services.historyHoldsTake = [](const QString &) { return true; };
        services.labels = [this] { return labels; };
        services.makeRecorder = [] { return std::make_unique<MicrophoneRecorder>(); };
        return services;
    }

    bool record()
    {
        take.start();
        return QTest::qWaitFor([this] { return take.isRecording() || !take.isStarting(); }, 10000) &&
               take.isRecording();
    }

    // Stops the take and waits until it is whole.
    bool stop()
    {
        take.stop(false);
        return QTest::qWaitFor([this] { return !take.isFinishing(); }, 10000);
    }
};

QStringList takeFiles()
{
    return QDir::temp().entryList({QStringLiteral("microphone_*")}, QDir::Files);
}

// The notes of takes in the temporary folder, held or not.
QStringList notes()
{
    return QDir(StandardFolders::temporary()).entryList({QStringLiteral("recording-*.journal")}, QDir::Files);
}

void removeNotes()
{
    for (const QString &name : notes())
        QFile::remove(StandardFolders::temporary() + QLatin1Char('/') + name);
}

} // namespace

class MicrophoneTakeTest : public QObject
{
    Q_OBJECT

private slots:
    // Stopped, the take says so while its last audio arrives, at the time it
    // stopped at; whole, it tells what it kept, and never a time before that
    // one: what it kept may start before its clock did, or after it.
    void stoppedTakeTimeGoesOnlyForward_data()
    {
        QTest::addColumn<int>("clockSeconds");
        QTest::newRow("kept more than the clock ran") << 0;
        QTest::newRow("clock ran past what was kept") << 30;
    }
    void stoppedTakeTimeGoesOnlyForward()
    {
        QFETCH(int, clockSeconds);
        Takes t;
        QDateTime now = QDateTime::currentDateTimeUtc();
        t.take.setClock([&now] { return now; });
        QVERIFY2(t.record(), qPrintable(t.error));
        const QString path = *t.take.selectedFileURL();
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(path).size() > 44 + 3200; }, 10000));
        now = now.addSecs(clockSeconds);
        t.take.tick();
        t.take.stop(false);
        QVERIFY(t.take.isFinishing());
        const QString stoppedAt = formatRecordingTime(clockSeconds);
        QCOMPARE(t.take.recordingSubtitle(), QStringLiteral("Stopped at ") + stoppedAt);
        QCOMPARE(t.take.levelCaption(), QStringLiteral("Not recording"));
        QTRY_VERIFY_WITH_TIMEOUT(!t.take.isFinishing(), 10000);
        const double kept = (QFileInfo(path).size() - 44) / 32000.0;
        QVERIFY(kept > 0.1);
        QCOMPARE(t.take.recordingDuration(), std::max(kept, double(clockSeconds)));
        QCOMPARE(t.take.recordingSubtitle(), QStringLiteral("Ready to transcribe (%1, %2)")
                                                 .arg(QFileInfo(path).fileName(),
                                                      formatRecordingTime(std::max(kept, double(clockSeconds)))));
    }

    // Each stopped take reaches the history once, under the screen's model
    // ("Unknown model" without one) and language; a take whose file went
    // before Stop is not offered, yet reads as ready.
    void handsEachTakeToTheHistoryOnce()
    {
        Takes t;
        QVERIFY2(t.record(), qPrintable(t.error));
        const QString first = *t.take.selectedFileURL();
        // While it runs a note names the take for the next start, until the
        // history has it; the take holds it, so no recovery takes it meanwhile.
        QCOMPARE(notes().size(), 1);
        QFile note(StandardFolders::temporary() + QLatin1Char('/') + notes()[0]);
        QVERIFY(note.open(QIODevice::ReadOnly));
        const QJsonDocument written = QJsonDocument::fromJson(note.readAll());
        QCOMPARE(written[QStringLiteral("mic")].toString(), first);
        // What the history is to file it under, should a later start add it.
        QCOMPARE(written[QStringLiteral("language")].toString(), QStringLiteral("de"));
        QVERIFY(!written.object().contains(QStringLiteral("model")));
        QVERIFY(RecordingJournal::pending(StandardFolders::temporary()).isEmpty());
        QVERIFY(t.stop());
        QVERIFY(notes().isEmpty());
        t.take.stop(false);
        QCOMPARE(t.history, QStringList{first + QStringLiteral(" Unknown model de")});
        QCOMPARE(t.status, QStringLiteral("Recording ready. Transcribe when you're ready."));

        t.labels.modelName = QStringLiteral("Base");
        QVERIFY2(t.record(), qPrintable(t.error));
        QVERIFY(!QFile::exists(first)); // the history holds its copy
        const QString second = *t.take.selectedFileURL();
        QVERIFY(t.stop());
        QCOMPARE(t.history.last(), second + QStringLiteral(" Base de"));

        QVERIFY2(t.record(), qPrintable(t.error));
        const QString vanished = *t.take.selectedFileURL();
        QFile::remove(vanished);
        QVERIFY(t.stop());
        QCOMPARE(t.history.size(), 2);
        QCOMPARE(t.status, QStringLiteral("Recording ready. Transcribe when you're ready."));
        QVERIFY(t.error.isEmpty());
    }

    // A take that a full disk stopped is as long as what its file kept,
    // however long the clock ran.
    void anInterruptedTakeIsAsLongAsWhatWasKept()
    {
        Takes t;
        QDateTime now = QDateTime::currentDateTimeUtc();
        t.take.setClock([&now] { return now; });
        QVERIFY2(t.record(), qPrintable(t.error));
        const QString path = *t.take.selectedFileURL();
        now = now.addSecs(10);
        bool stopped = false;
        // About a second more of 16 kHz mono 16-bit samples, then the disk is full.
        QVERIFY(test::withFileSizeLimit(QFileInfo(path).size() + 32000, [&] {
            stopped = QTest::qWaitFor([&] { return !t.take.isRecording(); }, 20000);
        }));
        QVERIFY(stopped);
        QVERIFY2(t.error.startsWith(QStringLiteral("Recording stopped: ")), qPrintable(t.error));
        const double kept = (QFileInfo(path).size() - 44) / 32000.0;
        QVERIFY2(kept < 8, qPrintable(QString::number(kept)));
        QCOMPARE(t.take.recordingSubtitle(), QStringLiteral("Ready to transcribe (%1, %2)")
                                                 .arg(QFileInfo(path).fileName(), formatRecordingTime(kept)));
        QVERIFY(t.stop());
        QFile::remove(path);
    }

    // A take whose note cannot be written (the temporary folder holds no
    // file more than the take) records all the same, and the screen says a
    // crash would lose it.
    void aTakeWithoutItsNoteSaysSo()
    {
        const QString folder = StandardFolders::temporary();
        test::SmallTmpfs disk;
        VELNOTE_MOUNT_TMPFS(disk, folder, 4 * 1024 * 1024, 2); // its own folder and the take
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(StandardFolders::temporary(), folder);
        Takes t;
        QVERIFY2(t.record(), qPrintable(t.error));
        QCOMPARE(t.error, recordingUnprotectedText(QString::fromLocal8Bit(std::strerror(ENOSPC))));
        QVERIFY(notes().isEmpty());
        QVERIFY(t.stop());
        QCOMPARE(t.history, QStringList{*t.take.selectedFileURL() + QStringLiteral(" Unknown model de")});
    }

    // The history may answer after the take (or the whole screen) is gone:
    // the take's note ends only when the history took it, and a refusal is
    // told while someone is there to read it.
    void theHistoryAnswersLater_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("takeGone");
        QTest::newRow("taken") << true << false;
        QTest::newRow("refused") << false << false;
        QTest::newRow("taken after the take went") << true << true;
        QTest::newRow("refused after the take went") << false << true;
    }
    void theHistoryAnswersLater()
    {
        QFETCH(bool, taken);
        QFETCH(bool, takeGone);
        removeNotes();
        auto t = std::make_unique<Takes>();
        t->answerLater = true;
        QVERIFY2(t->record(), qPrintable(t->error));
        const QString take = *t->take.selectedFileURL();
        QVERIFY(t->stop());
        QCOMPARE(t->answers.size(), 1);
        QCOMPARE(notes().size(), 1); // not yet answered
        QVERIFY(t->error.isEmpty());
        const HistoryAddDone answer = t->answers.takeFirst();
        QString error;
        QObject::connect(&t->take, &MicrophoneTake::errorOccurred, [&error](const QString &text) { error = text; });
        if (takeGone)
            t.reset();
        answer(taken ? std::nullopt : std::optional<QString>(QStringLiteral("No space left on device")));
        QCOMPARE(notes().size(), taken ? 0 : 1);
        if (!taken) {
            // The note names the finished take: the next start only adds it.
            QFile note(StandardFolders::temporary() + QLatin1Char('/') + notes()[0]);
            QVERIFY(note.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = note.readAll().split('\n');
            QCOMPARE(QJsonDocument::fromJson(lines.last())[QStringLiteral("final")].toString(), take);
        }
        QCOMPARE(error, taken || takeGone ? QString()
                                          : QStringLiteral("The recording could not be added to the history (No space "
                                                           "left on device). It stays at %1.")
                                                .arg(take));
        removeNotes();
        QFile::remove(take);
    }

    // The screen going away gives a start under way up, leaving no file,
    // and keeps an open take, complete and in the history.
    void endGivesUpAStartAndKeepsAnOpenTake()
    {
        Takes t;
        const QStringList before = takeFiles();
        QSignalSpy started(&t.take, &MicrophoneTake::started);
        t.take.start();
        QVERIFY(t.take.isStarting());
        t.take.end();
        QVERIFY(!t.take.isStarting());
        QCOMPARE(takeFiles(), before);

        QVERIFY2(t.record(), qPrintable(t.error));
        QCOMPARE(started.size(), 1); // the take given up never ran
        const QString take = *t.take.selectedFileURL();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(take).size() > 44 + 3200, 10000);
        t.take.end();
        QVERIFY(!t.take.isRecording());
        QVERIFY(test::wavSeconds(take) >= 0.1);
        QCOMPARE(t.history.size(), 1);
        QFile::remove(take);
    }
};

VELNOTE_TEST_CORE_MAIN(MicrophoneTakeTest)
#include "tst_microphone_take.moc"
