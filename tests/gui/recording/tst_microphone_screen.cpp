#include "app/DesktopServices.h"
#include "core/RecordingJournal.h"
#include "core/StandardFolders.h"
#include "core/TranscriptionRun.h"
#include "core/viewer/TranscriptWindowModel.h"
#include "gui/recording/RecordAudioView.h"
#include "gui/screens/ModelChoice.h"
#include "gui/viewer/TranscriptWindowHost.h"
#include "media/audio/MicrophoneRecorder.h"
#include "media/audio/WavWriter.h"
#include "support/FakeAudioPlayer.h"
#include "support/FakeSaveDialog.h"
#include "support/FakeTranscriptionBackend.h"
#include "support/FileSizeLimit.h"
#include "support/PulseServers.h"
#include "support/SliderClicks.h"
#include "support/SmallTmpfs.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

using namespace velnote;
using velnote::test::FakeAudioPlayer;
using velnote::test::FakeTranscriptionBackend;

namespace
{

// A screen with fakes around it: the history is a list of the takes it was
// given (a take in `refused` is not kept), the player a FakeAudioPlayer
// unless another is given.
struct Screen {
    std::shared_ptr<FakeTranscriptionBackend> backend = std::make_shared<FakeTranscriptionBackend>();
    std::shared_ptr<FakeDialog> dialog = std::make_shared<FakeDialog>();
    QStringList history;
    bool refuseTakes = false;
    FakeAudioPlayer *player = nullptr;
    int playersMade = 0;
    std::unique_ptr<RecordAudioView> view;

    explicit Screen(MicrophoneRecorder::Options recorder = {}, QList<ModelChoice::Row> models = {},
                    PlaybackController::PlayerFactory makePlayer = {})
    {
        RecordAudioView::Services services = DesktopServices().microphoneScreen();
        services.backend = backend;
        services.models = new ModelChoice([models] { return models; });
        services.saveToHistory = [](const RunSnapshot &, const HistoryRunOutput &) {};
        services.take.addTake = [this](const QString &path, const QString &, const QString &,
                                       const HistoryAddDone &done) {
            if (refuseTakes)
                return done(QStringLiteral("No space left on device"));
            history << path;
            done(std::nullopt);
        };
        services.take.historyHoldsTake = [this](const QString &path) { return history.contains(path); };
        services.audioSaveDialog = dialog;
        services.makePlayer = [this]() -> std::unique_ptr<AudioPlayer> {
            auto fake = std::make_unique<FakeAudioPlayer>();
            player = fake.get();
            ++playersMade;
            return fake;
        };
        if (makePlayer)
            services.makePlayer = std::move(makePlayer);
        services.take.makeRecorder = [recorder] { return std::make_unique<MicrophoneRecorder>(recorder); };
        view = std::make_unique<RecordAudioView>(services);
    }

    QString error() const { return view->run()->state().error.value_or(QString()); }
    QString status() const { return view->run()->state().status; }

    // Record until the take holds `bytes` of audio; the take's path.
    QString record(qint64 bytes = 3200)
    {
        view->toggleRecording();
        if (!QTest::qWaitFor([this] { return view->isRecording() || !view->isStarting(); }, 10000) ||
            !view->isRecording())
            return {};
        const QString take = *view->selectedFileURL();
        (void)QTest::qWaitFor([&] { return QFileInfo(take).size() > 44 + bytes; }, 10000);
        return take;
    }

    // Stops the take and waits until it is whole.
    bool stop()
    {
        view->toggleRecording();
        return QTest::qWaitFor([this] { return !view->isFinishing(); }, 10000);
    }
};

} // namespace

class MicrophoneScreenTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void clockText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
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

    // The app closing mid-take keeps what was said up to then: the rig's
    // microphone hands its audio over in 2 s blocks, so the last of it is
    // still held back when the screen goes, and is waited for.
    void closingMidTakeKeepsWhatTheMicrophoneHeld()
    {
        Screen s;
        QElapsedTimer sinceRecord;
        sinceRecord.start();
        const QString take = s.record();
        QVERIFY2(!take.isEmpty(), qPrintable(s.error()));
        // The next block is in; the window closes 1.3 s later, inside the one after.
        const qint64 firstBlock = QFileInfo(take).size();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(take).size() > firstBlock, 10000);
        const double inFile = (QFileInfo(take).size() - 44) / 32000.0;
        QElapsedTimer sinceBlock;
        sinceBlock.start();
        QTRY_VERIFY_WITH_TIMEOUT(sinceBlock.elapsed() >= 1300, 10000);
        const double atMost = sinceRecord.elapsed() / 1000.0;
        s.view->handleDisappear();
        QVERIFY(!s.view->isRecording() && !s.view->isFinishing());
        QCOMPARE(s.history, QStringList{take});
        const double kept = test::wavSeconds(take);
        QVERIFY2(kept > inFile + 1.1 && kept < atMost + 0.2,
                 qPrintable(QStringLiteral("kept %1 s, %2 s in the file 1.3 s before the close, %3 s since Record")
                                .arg(kept)
                                .arg(inFile)
                                .arg(atMost)));
        QFile::remove(take);
    }

    // Record, pause, resume, stop against the rig's sine source, then
    // Transcribe the take with the microphone's run.
    void recordPauseStopTranscribe()
    {
        const QString output = QStringLiteral("[00:00:00.000 --> 00:00:02.000]   Hello world\n");
        Screen s({}, {{QStringLiteral("tiny"), QStringLiteral("Tiny"), QStringLiteral(VELNOTE_TEST_MODEL)}});
        s.backend->release = true;
        s.backend->outputs = {output};
        s.backend->result = output;
        RecordAudioView &screen = *s.view;
        QDateTime now = QDateTime::currentDateTimeUtc();
        screen.setClock([&now] { return now; });
        screen.resize(900, 800);
        screen.show();
        screen.handleAppear();
        auto *record = screen.findChild<QPushButton *>(QStringLiteral("recordButton"));
        auto *pause = screen.findChild<QPushButton *>(QStringLiteral("pauseButton"));
        auto *caption = screen.findChild<QLabel *>(QStringLiteral("levelCaption"));
        auto *bar = screen.findChild<LevelBar *>(QStringLiteral("levelBar"));
        QCOMPARE(screen.recordingSubtitle(), QStringLiteral("Press Record to capture microphone audio."));
        QCOMPARE(caption->text(), QStringLiteral("Not recording"));
        QCOMPARE(bar->fillWidth(), LevelBar::stubWidth);
        QVERIFY(!bar->isActive());
        QVERIFY(!pause->isVisible());
        // Starting and stopping move neither button: a second click on
        // Record's place stops the take.
        const auto places = [&] {
            QApplication::processEvents();
            return QList<QRect>{QRect(record->mapTo(&screen, QPoint()), record->size()),
                                QRect(pause->mapTo(&screen, QPoint()), pause->size())};
        };
        const QList<QRect> idle = places();

        QTest::mouseClick(record, Qt::LeftButton);
        QVERIFY(screen.isStarting());
        QVERIFY(!record->isEnabled()); // one start at a time
        QTRY_VERIFY2_WITH_TIMEOUT(screen.isRecording(), qPrintable(s.error()), 5000);
        QCOMPARE(record->text(), QStringLiteral("Stop Recording"));
        QVERIFY(pause->isVisible());
        QCOMPARE(places(), idle);
        QCOMPARE(s.status(), QStringLiteral("Recording…"));
        QVERIFY(QFileInfo(*screen.selectedFileURL()).fileName().startsWith(QStringLiteral("microphone_")));
        now = now.addMSecs(1500);
        QTRY_VERIFY_WITH_TIMEOUT(screen.inputLevel() > 0.3f, 5000);
        QCOMPARE(caption->text(), QStringLiteral("Listening…"));
        QVERIFY(bar->isActive());
        QCOMPARE(screen.recordingSubtitle(), QStringLiteral("Recording time: 0:02"));
        // The clock's ticks keep the icons: a new one each tick would be
        // drawn again and fill Qt's pixmap cache along the take.
        const qint64 stopIcon = record->icon().cacheKey();
        screen.recordingTimerTick();
        QCOMPARE(record->icon().cacheKey(), stopIcon);

        QTest::mouseClick(pause, Qt::LeftButton);
        QVERIFY(screen.isPaused());
        QCOMPARE(screen.inputLevel(), 0.0f);
        QCOMPARE(s.status(), QStringLiteral("Recording paused."));
        now = now.addSecs(10); // paused time does not count
        QCOMPARE(screen.recordingSubtitle(), QStringLiteral("Paused at 0:02"));
        QCOMPARE(pause->text(), QStringLiteral("Resume"));
        QCOMPARE(caption->text(), QStringLiteral("No voice detected from your microphone"));
        QTest::mouseClick(pause, Qt::LeftButton);
        QVERIFY(!screen.isPaused());
        now = now.addMSecs(1000);

        QTest::mouseClick(record, Qt::LeftButton);
        QVERIFY(!screen.isRecording());
        QVERIFY(record->icon().cacheKey() != stopIcon);
        QCOMPARE(screen.recordingDuration(), 2.5); // the clock's, until the take is whole
        // The rest of the source's block is on its way: nothing starts on
        // the take or a new one meanwhile.
        QVERIFY(screen.isFinishing());
        auto *play = screen.findChild<QPushButton *>(QStringLiteral("playRecordingButton"));
        QCOMPARE(screen.findChild<QLabel *>(QStringLiteral("recordingHeadline"))->text(),
                 QStringLiteral("Finishing recording…"));
        // No longer recording, and said so: the time it stopped at.
        QCOMPARE(screen.recordingSubtitle(), QStringLiteral("Stopped at 0:03"));
        QCOMPARE(caption->text(), QStringLiteral("Not recording"));
        QVERIFY(!record->isEnabled());
        QVERIFY(!play->isEnabled());
        QVERIFY(s.history.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isFinishing(), 10000);
        QVERIFY(record->isEnabled());
        QVERIFY(play->isEnabled());
        QCOMPARE(places(), idle);
        const QString take = *screen.selectedFileURL();
        const double kept = test::wavSeconds(take);
        QVERIFY(kept > 0);
        // Then it tells what the take kept, when that is more than the clock
        // ran; never a time before the one it stopped at.
        QCOMPARE(screen.recordingDuration(), std::max(kept, 2.5));
        QCOMPARE(s.history, QStringList{take});
        QCOMPARE(s.status(), QStringLiteral("Recording ready. Transcribe when you're ready."));
        QCOMPARE(screen.recordingSubtitle(),
                 QStringLiteral("Ready to transcribe (%1, %2)")
                     .arg(QFileInfo(take).fileName(), formatRecordingTime(std::max(kept, 2.5))));

        // Transcribe runs on the take; the window follows the transcript.
        s.backend->prepared = take;
        screen.startTranscription();
        QTRY_VERIFY(!screen.run()->state().isTranscribing);
        QCOMPARE(screen.run()->state().error, std::nullopt);
        QCOMPARE(screen.run()->state().transcript, QStringLiteral("Hello world"));
        QCOMPARE(screen.transcriptWindowModel()->transcript(), QStringLiteral("Hello world"));
        QCOMPARE(screen.transcriptWindowModel()->segments().size(), 1);

        // The next take removes the previous file (the history has its copy)
        // and clears the output, once it runs.
        QTest::mouseClick(record, Qt::LeftButton);
        QVERIFY(QFile::exists(take));
        QCOMPARE(screen.run()->state().transcript, QStringLiteral("Hello world"));
        QTRY_VERIFY_WITH_TIMEOUT(screen.isRecording(), 5000);
        QVERIFY(!QFile::exists(take));
        QVERIFY(screen.run()->state().transcript.isEmpty());
        screen.stopRecording(true);
        QVERIFY(!screen.selectedFileURL());
    }

    // Transcribe while recording stops the take; the run starts once the
    // take is whole.
    void transcribeWhileRecordingWaitsForTheWholeTake()
    {
        const QString output = QStringLiteral("[00:00:00.000 --> 00:00:02.000]   Hello world\n");
        Screen s({}, {{QStringLiteral("tiny"), QStringLiteral("Tiny"), QStringLiteral(VELNOTE_TEST_MODEL)}});
        s.backend->release = true;
        s.backend->outputs = {output};
        s.backend->result = output;
        s.view->handleAppear();
        const QString take = s.record();
        QVERIFY2(!take.isEmpty(), qPrintable(s.error()));
        s.backend->prepared = take;
        s.view->startTranscription();
        QVERIFY(!s.view->isRecording());
        QVERIFY(s.view->isFinishing());
        QVERIFY(!s.view->run()->state().isTranscribing);
        QTRY_VERIFY_WITH_TIMEOUT(!s.view->isFinishing(), 10000);
        QCOMPARE(s.history, QStringList{take});
        QTRY_VERIFY(!s.view->run()->state().transcript.isEmpty() || !s.error().isEmpty());
        QCOMPARE(s.error(), QString());
        QCOMPARE(s.view->run()->state().transcript, QStringLiteral("Hello world"));
        QCOMPARE(s.backend->runs.load(), 1);
    }

    // A start that fails says why in words a person understands and leaves
    // nothing behind (that it keeps the previous take is shown below).
    void failedStartKeepsThePreviousTake_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("error");
        QTest::newRow("no server") << "unix:/nonexistent/socket"
                                   << ""
                                   << "Could not start recording: the sound server is not running";
        QTest::newRow("server never answers") << "silent"
                                              << ""
                                              << "Could not start recording: the sound server did not answer";
        QTest::newRow("no microphone") << ""
                                       << "no_such_source"
                                       << "Could not start recording: no microphone was found";
        // The server falls back on an output's monitor: the speakers are
        // not taken for the microphone.
        QTest::newRow("default source is a monitor") << "monitor as default"
                                                     << ""
                                                     << "Could not start recording: no microphone was found";
    }
    void failedStartKeepsThePreviousTake()
    {
        QFETCH(QString, server);
        QFETCH(QString, device);
        QFETCH(QString, error);
        test::NamedSoundServers servers;
        const std::optional<QString> address = servers.address(server);
        QVERIFY(address);
        server = *address;
        Screen s(MicrophoneRecorder::Options{server, device});
        const auto takes = [] { return QDir::temp().entryList({QStringLiteral("microphone_*")}, QDir::Files); };
        const QStringList before = takes();
        s.view->toggleRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!s.view->isStarting(), 10000);
        QCOMPARE(s.error(), error);
        QVERIFY(!s.view->isRecording());
        QVERIFY(!s.view->selectedFileURL());
        QVERIFY(s.status().isEmpty());
        QCOMPARE(takes(), before); // the opened file went again
    }

    // The sound server stops mid-take, then a source goes away mid-take:
    // each time the take ends with what was recorded, the history gets it
    // and the screen says what happened. A start against the stopped
    // server then fails without touching that take.
    void takeSurvivesALostServerOrSource()
    {
        test::PrivatePulseServer server;
        QVERIFY(server.start());
        {
            Screen s(MicrophoneRecorder::Options{server.address(), {}});
            const QString take = s.record();
            QVERIFY2(!take.isEmpty(), qPrintable(s.error()));
            server.exit();
            QTRY_VERIFY_WITH_TIMEOUT(!s.view->isRecording(), 5000);
            QCOMPARE(s.error(), QStringLiteral("Recording stopped: the sound server stopped. What was recorded until "
                                               "then is kept."));
            QCOMPARE(s.status(), QStringLiteral("Recording ready. Transcribe when you're ready."));
            QVERIFY(test::wavSeconds(take) >= 0.1);
            QCOMPARE(s.history, QStringList{take});
            QCOMPARE(s.view->selectedFileURL(), take);

            s.view->toggleRecording();
            QTRY_VERIFY_WITH_TIMEOUT(!s.view->isStarting(), 5000);
            QCOMPARE(s.error(), QStringLiteral("Could not start recording: the sound server is not running"));
            QCOMPARE(s.view->selectedFileURL(), take);
            QVERIFY(test::wavSeconds(take) >= 0.1);
        }

        test::PrivatePulseServer another;
        QVERIFY(another.start());
        QString module;
        QVERIFY(another.pactl({"load-module", "module-sine-source", "source_name=usb_mic", "rate=16000"}, &module));
        Screen s(MicrophoneRecorder::Options{another.address(), QStringLiteral("usb_mic")});
        const QString take = s.record();
        QVERIFY2(!take.isEmpty(), qPrintable(s.error()));
        QVERIFY(another.pactl({"unload-module", module.trimmed()}));
        QTRY_VERIFY_WITH_TIMEOUT(!s.view->isRecording(), 5000);
        QCOMPARE(s.error(), QStringLiteral("Recording stopped: the microphone was disconnected. What was recorded "
                                           "until then is kept."));
        QVERIFY(test::wavSeconds(take) >= 0.1);
        QCOMPARE(s.history, QStringList{take});
    }

    // A take the history could not keep is never removed by the next take.
    void takeTheHistoryRefusedStays()
    {
        Screen s;
        s.refuseTakes = true;
        const QString first = s.record();
        QVERIFY2(!first.isEmpty(), qPrintable(s.error()));
        QVERIFY(s.stop());
        QCOMPARE(s.error(), QStringLiteral("The recording could not be added to the history (No space left on device). "
                                           "It stays at %1.")
                                .arg(first));
        s.refuseTakes = false;
        const QString second = s.record();
        QVERIFY(!second.isEmpty());
        QVERIFY(QFile::exists(first));
        QVERIFY(s.stop());
        QCOMPARE(s.history, QStringList{second});
        QFile::remove(first);
    }

    // A take without its recovery note says so while a crash could lose
    // it, and no longer once the history holds it; while the history
    // refuses it, the screen says that instead.
    void theCrashWarningGoesOnceInTheHistory_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("kept") << false;
        QTest::newRow("refused") << true;
    }
    void theCrashWarningGoesOnceInTheHistory()
    {
        QFETCH(bool, refused);
        // Room for the folder and the take, not for the note.
        const QString folder = StandardFolders::temporary();
        test::SmallTmpfs disk;
        VELNOTE_MOUNT_TMPFS(disk, folder, 4 * 1024 * 1024, 2);
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        Screen s;
        s.refuseTakes = refused;
        const QString unprotected = recordingUnprotectedText(QString::fromLocal8Bit(std::strerror(ENOSPC)));
        const QString take = s.record();
        QVERIFY2(!take.isEmpty(), qPrintable(s.error()));
        QCOMPARE(s.error(), unprotected);
        QVERIFY(s.stop());
        if (refused) {
            QVERIFY2(s.error().startsWith(QStringLiteral("The recording could not be added to the history")),
                     qPrintable(s.error()));
        } else {
            QCOMPARE(s.history, QStringList{take});
            QCOMPARE(s.error(), QString());
        }
        QFile::remove(take);
    }

    // The only take a start recovered becomes the current one unless the
    // screen has one; it is not added again.
    void aRecoveredTakeBecomesTheCurrentOne()
    {
        Screen s;
        const QString recovered = QDir::temp().filePath(QStringLiteral("microphone_recovered.wav"));
        QFile file(recovered);
        // Three seconds of 16 kHz mono.
        const QByteArray samples(96000, '\0');
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(wavHeader(16000, 1, 96000) + samples) == 96044);
        file.close();
        s.view->handleRecoveryUnderWay(1);
        QCOMPARE(s.status(), QStringLiteral("Recovering an interrupted recording…"));
        s.view->handleRecoveredRecording(QStringLiteral("Recovered an interrupted recording: x"), recovered);
        s.view->handleRecoveryUnderWay(0);
        QCOMPARE(s.view->selectedFileURL(), recovered);
        QCOMPARE(s.status(), QStringLiteral("Recovered an interrupted recording: x"));
        QCOMPARE(s.view->recordingSubtitle(), QStringLiteral("Ready to transcribe (microphone_recovered.wav, 0:03)"));

        const QString take = s.record();
        QVERIFY(!take.isEmpty());
        QVERIFY(s.stop());
        QCOMPARE(s.history, QStringList{take}); // the recovered one was not offered again
        s.view->handleRecoveredRecording(QStringLiteral("Recovered an interrupted recording: x"), recovered);
        QCOMPARE(s.view->selectedFileURL(), take);
        QFile::remove(recovered);
        QFile::remove(take);
    }

    // Play, pause and resume the take through the player, from the screen
    // and from its transcript window; the window's model follows.
    void playbackFromTheScreenAndTheWindow()
    {
        Screen s;
        RecordAudioView &screen = *s.view;
        TranscriptWindowModel &model = *screen.transcriptWindowModel();
        screen.togglePlayback(); // no take: nothing
        QCOMPARE(s.playersMade, 0);
        QVERIFY(!model.isPlaybackAvailable());
        const QString take = s.record();
        QVERIFY(!take.isEmpty());
        QVERIFY(s.stop());
        QVERIFY(model.isPlaybackAvailable());
        const QString before = s.status();
        QVERIFY(!before.isEmpty());

        screen.togglePlayback();
        QVERIFY(screen.isPlaying());
        QVERIFY(model.isPlaying());
        QCOMPARE(s.player->opened, take);
        QCOMPARE(s.status(), QStringLiteral("Playing recording…"));
        QCOMPARE(model.playbackDuration(), 125.4);
        s.player->time = 3;
        QTRY_COMPARE(model.currentTime(), 3.0); // the 0.2 s position timer
        screen.togglePlayback();
        QVERIFY(!s.player->playing);
        QVERIFY(!model.isPlaying());

        // Seeking from the window: paused stays paused, playing goes on.
        screen.seekPlayback(500);
        QCOMPARE(s.player->time, 125.4);
        QCOMPARE(model.currentTime(), 125.4);
        QVERIFY(!s.player->playing);
        screen.seekPlayback(-4);
        QCOMPARE(s.player->time, 0.0);
        screen.togglePlayback();
        screen.seekPlayback(42);
        QVERIFY(s.player->playing);
        QCOMPARE(model.currentTime(), 42.0);
        QCOMPARE(s.playersMade, 1); // all on the same player

        emit s.player->finished();
        QTRY_VERIFY(!screen.isPlaying());
        QCOMPARE(s.status(), before); // no "Playing recording…" after the end
        QCOMPARE(model.currentTime(), 0.0);
        QCOMPARE(model.playbackDuration(), 125.4); // the take's length, as its player read it
        screen.togglePlayback();
        QCOMPARE(s.playersMade, 2); // after the end, from the start
        QVERIFY(model.isPlaying());

        // A new take stops playback and resets the position everywhere.
        const QString next = s.record();
        QVERIFY(!next.isEmpty());
        QVERIFY(!model.isPlaying());
        QCOMPARE(model.currentTime(), 0.0);
        QVERIFY(s.stop());

        // Open Full View opens one window; a second press raises it.
        screen.openTranscriptWindow();
        QWidget *window = screen.transcriptWindowHost()->transcriptWindow();
        QVERIFY(window);
        screen.openTranscriptWindow();
        QCOMPARE(screen.transcriptWindowHost()->transcriptWindow(), window);
        screen.transcriptWindowHost()->closeTranscriptWindow();
        QTRY_VERIFY(!screen.transcriptWindowHost()->transcriptWindow());
    }

    // The transcript window highlights the segment at the player's position,
    // playing, paused or moved by a seek, and none once the take has ended.
    void windowFollowsThePlayingSegment()
    {
        Screen s;
        RecordAudioView &screen = *s.view;
        TranscriptWindowModel &model = *screen.transcriptWindowModel();
        QVERIFY(!s.record().isEmpty());
        QVERIFY(s.stop());
        screen.run()->applyOutput(QStringLiteral("[00:00:00.000 --> 00:00:02.000]   One\n"
                                                 "[00:00:02.000 --> 00:00:04.000]   Two\n"
                                                 "[00:00:04.000 --> 00:00:06.000]   Three\n"));
        screen.openTranscriptWindow();
        QCOMPARE(model.segments().size(), 3);
        QVERIFY(!model.activeSegmentIndex());

        screen.togglePlayback();
        QCOMPARE(model.activeSegmentIndex(), 0);
        s.player->time = 3;
        QTRY_COMPARE(model.activeSegmentIndex(), 1); // the 0.2 s position timer
        screen.togglePlayback();
        screen.seekPlayback(5);
        QCOMPARE(model.activeSegmentIndex(), 2);
        screen.seekPlayback(10);
        QVERIFY(!model.activeSegmentIndex());
        screen.seekPlayback(1);
        QCOMPARE(model.activeSegmentIndex(), 0);
        emit s.player->finished();
        QTRY_VERIFY(!screen.isPlaying());
        QVERIFY(!model.activeSegmentIndex());
        screen.transcriptWindowHost()->closeTranscriptWindow();
    }

    // A take on the real player, paused partway: a click on the groove of the
    // transcript window's slider moves the player there, and Play goes on
    // from there.
    void windowGrooveClickSeeksTheRealPlayer()
    {
        Screen s({}, {}, &makeAudioPlayer);
        RecordAudioView &screen = *s.view;
        QVERIFY(!s.record(3 * 32000).isEmpty()); // three seconds of the rig's sine
        QVERIFY(s.stop());
        screen.openTranscriptWindow();
        QWidget *window = screen.transcriptWindowHost()->transcriptWindow();
        auto *play = window->findChild<QPushButton *>(QStringLiteral("windowPlayButton"));
        QTest::mouseClick(play, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(screen.playbackCurrentTime() > 0.2, 15000);
        QTest::mouseClick(play, Qt::LeftButton);
        QCOMPARE(play->text(), QStringLiteral("Play"));
        const double length = screen.playbackDuration();
        QVERIFY2(length > 2.5, qPrintable(QString::number(length)));

        auto *slider = window->findChild<QSlider *>(QStringLiteral("windowPositionSlider"));
        const double clicked = test::clickGroove(slider, 0.75);
        QVERIFY2(qAbs(clicked - 0.75 * length) < length / 10, qPrintable(QString::number(clicked)));
        QCOMPARE(screen.playback().player()->currentTime(), clicked);
        QCOMPARE(screen.transcriptWindowModel()->currentTime(), clicked);
        QVERIFY(!screen.isPlaying());

        QTest::mouseClick(play, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(screen.playbackCurrentTime() != clicked, 15000);
        QVERIFY2(screen.playbackCurrentTime() > clicked, qPrintable(QString::number(screen.playbackCurrentTime())));
        screen.transcriptWindowHost()->closeTranscriptWindow();
    }

    // Save Audio writes beside the destination and renames over it: a
    // failure leaves the old file, saving the take onto itself is harmless.
    void saveAudio()
    {
        Screen s;
        RecordAudioView &screen = *s.view;
        const QString take = s.record();
        QVERIFY(!take.isEmpty());
        QVERIFY(s.stop());
        const qint64 size = QFileInfo(take).size();

        const QString copy = m_dir.filePath(QStringLiteral("copy.wav"));
        QFile old(copy);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        s.dialog->answer = copy;
        screen.saveAudio();
        QCOMPARE(s.dialog->suggestedName, QFileInfo(take).fileName());
        QCOMPARE(QFileInfo(copy).size(), size);
        QCOMPARE(s.status(), QStringLiteral("Saved recording to copy.wav"));

        s.dialog->answer = take;
        screen.saveAudio();
        QCOMPARE(QFileInfo(take).size(), size);
        QCOMPARE(test::wavSeconds(take), (size - 44) / 32000.0);

        // A copy that fails half-way (a full disk) leaves the old file.
        s.dialog->answer = copy;
        QFile::remove(copy);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        QVERIFY(test::withFileSizeLimit(2000, [&] { screen.saveAudio(); }));
        QVERIFY2(s.error().startsWith(QStringLiteral("Could not save recording: ")), qPrintable(s.error()));
        QCOMPARE(QFileInfo(copy).size(), 3);
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("copy*")}, QDir::Files), QStringList{"copy.wav"});
    }

    // The error row of this screen: plain text, no Copy Error.
    void errorRowHasNoCopyButton()
    {
        Screen s(MicrophoneRecorder::Options{QStringLiteral("unix:/nonexistent/socket"), {}});
        s.view->toggleRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!s.error().isEmpty(), 5000);
        QVERIFY(!s.view->findChild<QPushButton *>(QStringLiteral("copyErrorButton")));
        auto *text = s.view->findChild<QLabel *>(QStringLiteral("errorText"));
        QCOMPARE(text->text(), s.error());
        QCOMPARE(text->textInteractionFlags() & Qt::TextSelectableByMouse, Qt::TextInteractionFlags{});
    }
};

VELNOTE_TEST_MAIN(MicrophoneScreenTest)
#include "tst_microphone_screen.moc"
