/*
 * Drives the microphone screen through a whole take. It records, pauses and resumes against the
 * rig's source, using a clock the test controls; it then hands the take to the history callback
 * and transcribes it with a fake backend, and a new take removes the old file. A second test
 * replaces the player and save dialog with fakes to check playback toggling, player reuse, and
 * copying the take. A third runs the screen with no sound server and checks the error it shows.
 * The table-driven test covers how recording times are formatted as minutes and seconds.
 */
#include "core/TranscriptionRun.h"
#include "export/SaveDialog.h"
#include "recording/RecordAudioView.h"
#include "screens/ModelChoice.h"
#include "support/FakeAudioPlayer.h"
#include "support/FakeTranscriptionBackend.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace velnote;
using velnote::test::FakeAudioPlayer;
using velnote::test::FakeTranscriptionBackend;

namespace
{

// Records the file name the screen suggests and returns whatever answer the test has set, so no
// real dialog is opened.
struct FakeSaveDialog : SaveDialog {
    std::optional<QString> answer;
    QString suggested;
    std::optional<QString> savePanelURL(const QString &name, const QStringList &) override
    {
        suggested = name;
        return answer;
    }
};

} // namespace

class MicrophoneScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void clockText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // The rows show rounding to the nearest second (0.4 → 0:00, 59.5 → 1:00), minutes carrying
        // on past 59 rather than becoming hours (3725 s → 62:05), and negative times shown as
        // 0:00.
        QTest::newRow("zero") << 0.0 << "0:00";
        QTest::newRow("short take") << 0.4 << "0:00";
        QTest::newRow("half rounds up") << 59.5 << "1:00";
        QTest::newRow("minutes") << 754.0 << "12:34";
        QTest::newRow("over an hour") << 3725.0 << "62:05";
        QTest::newRow("negative") << -3.0 << "0:00";
    }
    void clockText()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatRecordingTime(seconds), text);
    }

    // Record, pause, resume, stop against the rig's sine source, then
    // Transcribe the take with the microphone's run.
    void recordPauseStopTranscribe()
    {
        auto backend = std::make_shared<FakeTranscriptionBackend>();
        // release lets the fake backend finish a transcription instead of holding it.
        backend->release = true;
        const QString output = QStringLiteral("[00:00:00.000 --> 00:00:02.000]   Hello world\n");
        backend->outputs = {output};
        backend->result = output;
        QList<ModelChoice::Row> models{
            {QStringLiteral("tiny"), QStringLiteral("Tiny"), QStringLiteral(VELNOTE_TEST_MODEL)}};
        QStringList takes;
        RecordAudioView::Services services;
        services.backend = backend;
        services.models = new ModelChoice([&models] { return models; });
        services.saveToHistory = [](const RunSnapshot &, const HistoryRunOutput &) {};
        // Collects the arguments of each addTake call, so the test can see which path, model name
        // and language the screen passed for the take.
        services.addTake = [&takes](const QString &path, const QString &model, const QString &language) {
            takes << path << model << language;
        };
        RecordAudioView screen(services);
        QDateTime now = QDateTime::currentDateTimeUtc();
        // The screen reads the time only from this clock, so moving now changes the recording time
        // exactly and the results do not depend on timing.
        screen.setClock([&now] { return now; });
        screen.resize(900, 800);
        screen.show();
        screen.handleAppear();
        auto *record = screen.findChild<QPushButton *>(QStringLiteral("recordButton"));
        auto *pause = screen.findChild<QPushButton *>(QStringLiteral("pauseButton"));
        auto *caption = screen.findChild<QLabel *>(QStringLiteral("levelCaption"));
        QCOMPARE(screen.recordingSubtitle(), QStringLiteral("Press Record to capture microphone audio."));
        QCOMPARE(caption->text(), QStringLiteral("Not recording"));
        QVERIFY(!pause->isVisible());

        QTest::mouseClick(record, Qt::LeftButton);
        QVERIFY2(screen.isRecording(), qPrintable(screen.run()->state().error.value_or(QString())));
        QCOMPARE(record->text(), QStringLiteral("Stop Recording"));
        QVERIFY(pause->isVisible());
        QCOMPARE(screen.run()->state().status, QStringLiteral("Recording…"));
        QVERIFY(QFileInfo(*screen.selectedFileURL()).fileName().startsWith(QStringLiteral("microphone_")));
        now = now.addMSecs(1500);
        // Polls until audio from the rig's sine source has reached the level meter.
        QTRY_VERIFY(screen.inputLevel() > 0.3f);
        QCOMPARE(caption->text(), QStringLiteral("Listening…"));
        // 1.5 s of recording is shown rounded to 0:02.
        QCOMPARE(screen.recordingSubtitle(), QStringLiteral("Recording time: 0:02"));

        QTest::mouseClick(pause, Qt::LeftButton);
        QVERIFY(screen.isPaused());
        QCOMPARE(screen.inputLevel(), 0.0f);
        QCOMPARE(screen.run()->state().status, QStringLiteral("Recording paused."));
        now = now.addSecs(10); // paused time does not count
        // The paused display keeps the time reached before the pause (1.5 s, rounded to 0:02).
        QCOMPARE(screen.recordingSubtitle(), QStringLiteral("Paused at 0:02"));
        QCOMPARE(pause->text(), QStringLiteral("Resume"));
        QTest::mouseClick(pause, Qt::LeftButton);
        QVERIFY(!screen.isPaused());
        // One second after resuming, the total is 1.5 + 1.0 = 2.5 s, which the duration check
        // below expects exactly.
        now = now.addMSecs(1000);
        QTest::qWait(200);

        QTest::mouseClick(record, Qt::LeftButton);
        QVERIFY(!screen.isRecording());
        QCOMPARE(screen.recordingDuration(), 2.5);
        const QString take = *screen.selectedFileURL();
        QVERIFY(QFileInfo(take).size() > 44);
        // The history gets the model's display name, not its id, and "auto" as the language.
        QCOMPARE(takes, (QStringList{take, QStringLiteral("Tiny"), QStringLiteral("auto")}));
        QCOMPARE(screen.run()->state().status, QStringLiteral("Recording ready. Transcribe when you're ready."));
        QCOMPARE(screen.recordingSubtitle(),
                 QStringLiteral("Ready to transcribe (%1, 0:03)").arg(QFileInfo(take).fileName()));

        // Transcribe runs on the take.
        backend->prepared = take;
        screen.startTranscription();
        QTRY_VERIFY(!screen.run()->state().isTranscribing);
        QCOMPARE(screen.run()->state().error, std::nullopt);
        // The output line's timestamp prefix is removed, leaving only the spoken text in the
        // transcript.
        QCOMPARE(screen.run()->state().transcript, QStringLiteral("Hello world"));

        // The next take removes the previous file and clears the output.
        QTest::mouseClick(record, Qt::LeftButton);
        QVERIFY(screen.isRecording());
        QVERIFY(!QFile::exists(take));
        QVERIFY(screen.run()->state().transcript.isEmpty());
        // Stopping with true throws the take away, so no file is selected afterwards.
        screen.stopRecording(true);
        QVERIFY(!screen.selectedFileURL());
    }

    // Play, pause and resume the take through the player; Save Audio copies it.
    void playAndSaveTheTake()
    {
        QTemporaryDir dir;
        auto dialog = std::make_shared<FakeSaveDialog>();
        FakeAudioPlayer *player = nullptr;
        int made = 0;
        RecordAudioView::Services services;
        services.backend = std::make_shared<FakeTranscriptionBackend>();
        services.models = new ModelChoice([] { return QList<ModelChoice::Row>{}; });
        services.addTake = [](const QString &, const QString &, const QString &) {};
        services.audioSaveDialog = dialog;
        // Counts the players made and keeps the latest one, so the test can tell a resumed player
        // from a new one.
        services.makePlayer = [&player, &made]() -> std::unique_ptr<AudioPlayer> {
            auto fake = std::make_unique<FakeAudioPlayer>();
            player = fake.get();
            ++made;
            return fake;
        };
        RecordAudioView screen(services);
        // With no take, playback does nothing and no player is made.
        screen.togglePlayback(); // no take: nothing
        QCOMPARE(made, 0);
        screen.toggleRecording();
        QTest::qWait(200);
        screen.toggleRecording();
        const QString take = *screen.selectedFileURL();

        screen.togglePlayback();
        QVERIFY(screen.isPlaying());
        QCOMPARE(player->opened, take);
        QCOMPARE(screen.run()->state().status, QStringLiteral("Playing recording…"));
        // Moving the fake's position to 3 s lets the test check that resuming keeps it.
        player->time = 3;
        screen.togglePlayback();
        QVERIFY(!player->playing);
        screen.togglePlayback();
        QCOMPARE(made, 1); // resumed on the same player
        QCOMPARE(player->time, 3.0);
        // The end of playback is simulated by emitting the fake's finished signal.
        emit player->finished();
        QTRY_VERIFY(!screen.isPlaying());
        screen.togglePlayback();
        // After the end, playback starts again from the beginning on a newly made player.
        QCOMPARE(made, 2); // after the end, from the start
        screen.stopPlayback(true);

        dialog->answer = dir.filePath(QStringLiteral("copy.wav"));
        // Creates an empty file at the target path, so the size check below shows that the copy
        // replaced it.
        QFile(*dialog->answer).open(QIODevice::WriteOnly); // an old file is replaced
        screen.saveAudio();
        QCOMPARE(dialog->suggested, QFileInfo(take).fileName());
        QCOMPARE(QFileInfo(*dialog->answer).size(), QFileInfo(take).size());
        QCOMPARE(screen.run()->state().status, QStringLiteral("Saved recording to copy.wav"));
        // The parent folder does not exist, so the copy cannot be made and the screen reports an
        // error.
        dialog->answer = dir.filePath(QStringLiteral("missing/copy.wav"));
        screen.saveAudio();
        QVERIFY(
            screen.run()->state().error.value_or(QString()).startsWith(QStringLiteral("Could not save recording: ")));
    }

    void noServerShowsTheError()
    {
        const QByteArray saved = qgetenv("PULSE_SERVER");
        // A server address that does not exist; the real value is put back right after the start
        // attempt, and the checks that follow rely on the failure having already happened.
        qputenv("PULSE_SERVER", "unix:/nonexistent");
        RecordAudioView::Services services;
        services.backend = std::make_shared<FakeTranscriptionBackend>();
        services.models = new ModelChoice([] { return QList<ModelChoice::Row>{}; });
        services.addTake = [](const QString &, const QString &, const QString &) {};
        RecordAudioView screen(services);
        screen.toggleRecording();
        qputenv("PULSE_SERVER", saved);
        QVERIFY(!screen.isRecording());
        QVERIFY(!screen.selectedFileURL());
        QCOMPARE(screen.run()->state().error, QStringLiteral("Could not start recording: Connection refused"));
        // On failure only the error is set; the status stays empty.
        QVERIFY(screen.run()->state().status.isEmpty());
    }
};

VELNOTE_TEST_MAIN(MicrophoneScreenTest)
#include "tst_microphone_screen.moc"
