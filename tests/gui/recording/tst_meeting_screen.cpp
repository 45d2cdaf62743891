/*
 * Drives a MeetingRecorderView under Qt Test and checks its headline and status texts, history
 * entries, errors, playback, saving and layout through start, pause, stop, transcription, recovery
 * and close. Screen builds the view from DesktopServices with a scripted platform, transcription
 * backend, save dialog and player factory. Its history callbacks log each call and answer at once
 * or when the test says. Tests push audio by calling deliver on the platform's system and
 * microphone streams, then wait with QTRY or qWaitFor, because starting and finishing a recording
 * complete later. A recording must be stopped and have an outputURL before transcribe, playback or
 * save can act on it.
 */
#include "app/DesktopServices.h"
#include "core/RecordingJournal.h"
#include "core/StandardFolders.h"
#include "core/TranscriptProgress.h"
#include "core/TranscriptionRun.h"
#include "core/viewer/TranscriptWindowModel.h"
#include "desktop/TextStyles.h"
#include "desktop/export/TranscriptExporter.h"
#include "gui/export/ExportButtons.h"
#include "gui/recording/MeetingRecorderView.h"
#include "gui/screens/ModelChoice.h"
#include "gui/screens/OutputAreaModel.h"
#include "gui/viewer/TranscriptWindowHost.h"
#include "media/recording/MeetingRecording.h"
#include "media/recording/ScreenAudioRecorder.h"
#include "support/FakeAudioPlayer.h"
#include "support/FakeMeetingPlatform.h"
#include "support/FakeSaveDialog.h"
#include "support/FakeTranscriptionBackend.h"
#include "support/SliderClicks.h"
#include "support/SmallTmpfs.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>

using namespace velnote;
using velnote::test::FakeAudioPlayer;
using velnote::test::FakeMeetingPlatform;
using velnote::test::FakeTranscriptionBackend;

namespace
{

// Reads a whole file into memory to compare saved audio byte for byte. If the open fails, Qt's
// readAll on an unopened file yields an empty array, so a comparison then fails instead of
// crashing.
QByteArray contents(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// A meeting screen over fakes (the player too unless given), recording
// what it adds to the history.
struct Screen {
    // Scripted platform: tests feed its system() and mic() streams and set startFailures,
    // keepFailure and holdMix. They also read its mixes and standbyHolds.
    FakeMeetingPlatform fake;
    // Shared with the view through services.backend, so tests can set its outputs, result,
    // prepared path and release flag after the view is built.
    std::shared_ptr<FakeTranscriptionBackend> backend = std::make_shared<FakeTranscriptionBackend>();
    // The save dialog the view asks for a target: answer is the path it returns, and it keeps the
    // suggestedName and acceptedTypes it was shown.
    std::shared_ptr<FakeDialog> audioDialog = std::make_shared<FakeDialog>();
    // One (path, model, language) triple per addRecording call, in call order, so tests can count
    // how often a recording reached the history.
    QList<QStringList> bareEntries;
    // How the history answers a bare entry: at once, or when the test says.
    std::optional<QString> refusal;
    // When true, each history callback is queued in answers for the test to call later. Otherwise
    // it is called at once with refusal, where nullopt means the history accepted the recording.
    bool answerLater = false;
    QList<HistoryAddDone> answers;
    // Every RunSnapshot handed to saveToHistory; tests check its source to see which recording a
    // finished run was filed under.
    QList<RunSnapshot> saved;
    // Held by unique_ptr so historyRefusal can destroy the view while a history answer is still
    // queued.
    std::unique_ptr<MeetingRecorderView> view;

    // The default factory makes a new FakeAudioPlayer on each call; tests pass their own factory
    // to keep pointers to the players, or makeAudioPlayer for real playback.
    explicit Screen(ScreenAudioRecorder::PlayerFactory makePlayer = [] { return std::make_unique<FakeAudioPlayer>(); })
    {
        // Starts from the desktop's own meeting-screen services and replaces only the parts the
        // tests must control or observe.
        MeetingRecorderView::Services services = DesktopServices().meetingScreen();
        services.backend = backend;
        // A single model row, which is why the journal, the history entries and saved runs all
        // name the model "Tiny".
        services.models = new ModelChoice([] {
            return QList<ModelChoice::Row>{
                {QStringLiteral("tiny"), QStringLiteral("Tiny"), QStringLiteral(VELNOTE_TEST_MODEL)}};
        });
        services.platform = fake.platform();
        services.makePlayer = std::move(makePlayer);
        services.audioSaveDialog = audioDialog;
        // Logs the entry first, so bareEntries grows even when the answer is held back or is a
        // refusal.
        services.addRecording = [this](const QString &path, const QString &model, const QString &language,
                                       const HistoryAddDone &done) {
            bareEntries.append({path, model, language});
            if (answerLater)
                answers.append(done);
            else
                done(refusal);
        };
        // Only the snapshot is kept; the run's output argument is ignored because no test inspects
        // it.
        services.saveToHistory = [this](const RunSnapshot &run, const HistoryRunOutput &) { saved.append(run); };
        view = std::make_unique<MeetingRecorderView>(services);
        view->resize(1000, 900);
        view->show();
        // Called after show as the host would when the screen appears; closeWaitsForTheRecording
        // calls the matching handleDisappear.
        view->handleAppear();
    }

    // Looks a child up by objectName; findChild returns null when none matches, which
    // errorRowAndRecordColours relies on to prove a button is absent.
    template <typename T> T *find(const char *name) const { return view->findChild<T *>(QString::fromLatin1(name)); }
    QString headline() const { return find<QLabel>("recordingHeadline")->text(); }
    bool transcribeEnabled() const
    {
        return view->findChild<QPushButton *>(QStringLiteral("transcribeButton"))->isEnabled();
    }

    // Records a second of system audio (and microphone) and stops.
    QString record()
    {
        // Clicks Record, waits for capture to run and delivers 44100 frames per stream, which the
        // clock shows as 0:01. It clicks again and waits for the finished file. A timeout at
        // either wait returns an empty string, which callers check.
        QTest::mouseClick(find<QPushButton>("recordButton"), Qt::LeftButton);
        if (!QTest::qWaitFor([this] { return view->recorder()->isRecording(); }))
            return {};
        fake.system()->deliver(44100);
        // mic() is null when the microphone is off or its stream was closed, so only an open
        // microphone gets frames.
        if (fake.mic())
            fake.mic()->deliver(44100);
        QTest::mouseClick(find<QPushButton>("recordButton"), Qt::LeftButton);
        // outputURL is set only after finishing completes, so this wait covers the whole stop
        // rather than just the click.
        if (!QTest::qWaitFor([this] { return view->recorder()->outputURL().has_value(); }))
            return {};
        return *view->recorder()->outputURL();
    }
};

} // namespace

class MeetingScreenTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row is one set of inputs to MeetingScreenText::headline and the exact text expected
    // back.
    void clockAndHeadline_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("finishing");
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("headline");
        QTest::newRow("idle") << false << false << false << 0.0 << QString()
                              << "Press Record to capture system output audio.";
        // 75.9 seconds gives 1:15: 75 seconds is one minute fifteen, and the .9 is dropped rather
        // than rounded up to 1:16.
        QTest::newRow("recording, fraction dropped")
            << true << false << false << 75.9 << QString() << "Recording system audio… 1:15";
        // 4503 seconds is 75 × 60 + 3, shown as 75:03: minutes keep counting past sixty instead of
        // rolling into hours.
        QTest::newRow("paused past an hour")
            << true << true << false << 4503.0 << QString() << "Recording paused at 75:03";
        // Record is off while the files are completed: nothing invites a press.
        QTest::newRow("finishing") << false << false << true << 0.0 << QString() << QString();
        // The ready headline names only the file, without its folder.
        QTest::newRow("ready") << false << false << false << 0.0 << "/tmp/meeting_2026-01-02_10-00_abc123.m4a"
                               << "Latest recording ready: meeting_2026-01-02_10-00_abc123.m4a";
    }
    void clockAndHeadline()
    {
        QFETCH(bool, recording);
        QFETCH(bool, paused);
        QFETCH(bool, finishing);
        QFETCH(double, elapsed);
        QFETCH(QString, output);
        QFETCH(QString, headline);
        // An empty output column stands for no recording yet, passed as nullopt.
        const std::optional<QString> url = output.isEmpty() ? std::nullopt : std::optional<QString>(output);
        QCOMPARE(MeetingScreenText::headline(recording, paused, finishing, elapsed, url), headline);
    }

    // Walks one recording through its whole life: mic switch labels, start, journal note, clock,
    // pause and resume, stop, history entry and a transcription that outlives a second recording.
    void recordPauseStopTranscribe()
    {
        Screen s;
        auto *record = s.find<QPushButton>("recordButton");
        auto *pause = s.find<QPushButton>("pauseButton");
        // Record's label follows the microphone switch while idle; the switch is set back on so
        // the recording below takes both streams.
        QCOMPARE(record->text(), QStringLiteral("Record System Audio + Microphone"));
        s.find<QCheckBox>("includeMicSwitch")->setChecked(false);
        QCOMPARE(record->text(), QStringLiteral("Record System Audio"));
        s.find<QCheckBox>("includeMicSwitch")->setChecked(true);
        // While idle there is nothing to pause, play or transcribe, so all three controls are
        // unavailable.
        QVERIFY(!pause->isVisible());
        QVERIFY(!s.find<QPushButton>("playLatestButton")->isEnabled());
        QVERIFY(!s.transcribeEnabled());

        QTest::mouseClick(record, Qt::LeftButton);
        // "Starting…" appears at the click itself, before the recorder reports that it is
        // recording.
        QCOMPARE(s.view->recordStatus(), QStringLiteral("Starting…"));
        QTRY_VERIFY(s.view->recorder()->isRecording());
        QCOMPARE(s.view->recordStatus(), QStringLiteral("Recording system audio. Keep this app open."));
        QCOMPARE(record->text(), QStringLiteral("Stop Recording"));
        // The recording's note keeps what the history files it under, should
        // a later start have to finish it.
        const QStringList notes = QDir(StandardFolders::temporary())
                                      .entryList({QStringLiteral("recording-*.journal")}, QDir::Files, QDir::Time);
        // The notes are sorted newest first by QDir::Time, so first() is the note this recording
        // just wrote.
        QVERIFY(!notes.isEmpty());
        QFile note(StandardFolders::temporary() + QLatin1Char('/') + notes.first());
        QVERIFY(note.open(QIODevice::ReadOnly));
        // Only the note's first line is parsed; it must be a JSON object holding the model and
        // language the history will be given.
        const QJsonObject written = QJsonDocument::fromJson(note.readLine()).object();
        QCOMPARE(written[QStringLiteral("model")].toString(), QStringLiteral("Tiny"));
        // "auto" is the language the history gets when none was chosen.
        QCOMPARE(written[QStringLiteral("language")].toString(), QStringLiteral("auto"));
        QVERIFY(pause->isVisible());
        // The Stop icon's cache key, kept so the check after the clock ticks can tell whether the
        // icon was rebuilt.
        const qint64 stopIcon = record->icon().cacheKey();
        s.fake.system()->deliver(44100);
        s.fake.mic()->deliver(44100);
        // One second of frames moves the clock to 0:01; QTRY waits because the headline updates
        // after delivery.
        QTRY_COMPARE(s.headline(), QStringLiteral("Recording system audio… 0:01"));
        // The clock's updates keep the icons (a new one each time fills Qt's pixmap cache).
        QCOMPARE(record->icon().cacheKey(), stopIcon);
        QVERIFY(!s.transcribeEnabled());

        QTest::mouseClick(pause, Qt::LeftButton);
        // Pausing changes the status, freezes the headline's time and turns the pause button into
        // Resume.
        QCOMPARE(s.view->recordStatus(), QStringLiteral("Recording paused."));
        QCOMPARE(s.headline(), QStringLiteral("Recording paused at 0:01"));
        QCOMPARE(pause->text(), QStringLiteral("Resume"));
        s.fake.system()->deliver(88200); // dropped: the clock stays
        // Elapsed is exactly 1.0 because only the first 44100 frames counted; the paused delivery
        // added nothing.
        QCOMPARE(s.view->elapsed(), 1.0);
        QTest::mouseClick(pause, Qt::LeftButton);
        // After Resume the status is the shorter "Recording system audio." and no longer asks to
        // keep the app open.
        QCOMPARE(s.view->recordStatus(), QStringLiteral("Recording system audio."));
        s.fake.system()->deliver(44100);

        // Stopping enters finishing: the headline is empty and Record is disabled until the files
        // are done.
        QTest::mouseClick(record, Qt::LeftButton);
        QCOMPARE(s.view->recordStatus(), QStringLiteral("Finishing recording…"));
        QCOMPARE(s.headline(), QString());
        QVERIFY(!record->isEnabled());
        QTRY_VERIFY(s.view->recorder()->outputURL());
        const QString recording = *s.view->recorder()->outputURL();
        // Once finished, the headline names the new file and Record and Transcribe are usable
        // again.
        QCOMPARE(s.headline(), QStringLiteral("Latest recording ready: ") + QFileInfo(recording).fileName());
        QCOMPARE(s.view->recordStatus(), QStringLiteral("Captured audio. Use Transcribe below."));
        QVERIFY(record->isEnabled());
        QVERIFY(s.transcribeEnabled());
        // The bare recording goes to the history once.
        QCOMPARE(s.bareEntries, (QList<QStringList>{{recording, QStringLiteral("Tiny"), QStringLiteral("auto")}}));

        // Transcribe: the run is saved against this recording even when a
        // new one is made while it runs.
        const QString output = QStringLiteral("[00:00:00.000 --> 00:00:02.000]   Hello meeting\n");
        // The backend's text and expected path are set before the click so the run started by
        // Transcribe uses them.
        s.backend->outputs = {output};
        s.backend->result = output;
        s.backend->prepared = recording;
        QTest::mouseClick(s.view->findChild<QPushButton *>(QStringLiteral("transcribeButton")), Qt::LeftButton);
        // The run's transcript is the text without the timestamp bracket; the run is still going
        // because the backend has not been released.
        QTRY_COMPARE(s.view->run()->state().transcript, QStringLiteral("Hello meeting"));
        // A second recording made while the run waits; it must differ from the first and get its
        // own history entry.
        const QString next = s.record();
        QVERIFY(!next.isEmpty() && next != recording);
        QCOMPARE(s.bareEntries.size(), 2);
        // Releasing the backend lets the run end, and only then is it saved.
        s.backend->release = true;
        QTRY_VERIFY(!s.view->run()->state().isTranscribing);
        // One saved run, filed under the first recording and model, and the backend was asked for
        // the first recording's audio even though a newer one is the latest.
        QCOMPARE(s.saved.size(), 1);
        QCOMPARE(s.saved[0].source, recording);
        QCOMPARE(s.saved[0].modelName, QStringLiteral("Tiny"));
        QCOMPARE(s.backend->lastRequest().audioPath, recording);
    }

    // A meeting recorded while another is transcribed becomes the latest
    // one, and the transcript stays that of the first: the screen says so,
    // the exports are named after it and the window plays it, one recording
    // sounding at a time. Cleared, the screen follows the latest again.
    void aTranscriptStaysWithItsRecording()
    {
        // Every player the factory makes, in order, so last() is the newest and the one before it
        // is the previous player.
        QList<FakeAudioPlayer *> players;
        Screen s([&players] {
            auto fake = std::make_unique<FakeAudioPlayer>();
            players.append(fake.get());
            return fake;
        });
        const QString first = s.record();
        QVERIFY(!first.isEmpty());
        const QString output = QStringLiteral("[00:00:00.000 --> 00:00:02.000]   Hello meeting\n");
        s.backend->outputs = {output};
        s.backend->result = output;
        s.backend->prepared = first;
        QTest::mouseClick(s.view->findChild<QPushButton *>(QStringLiteral("transcribeButton")), Qt::LeftButton);
        QTRY_COMPARE(s.view->run()->state().transcript, QStringLiteral("Hello meeting"));
        auto *source = s.find<QLabel>("transcriptSource");
        QVERIFY(source);
        // While the transcript belongs to the latest recording, the source label is hidden.
        QVERIFY(!source->isVisible());
        // The exporter behind the export buttons; its suggested name shows which recording the
        // transcript is tied to.
        TranscriptExporter &exporter = s.view->findChild<ExportButtons *>()->exporter();
        // Suggested export name: the recording's name without its last suffix plus
        // "_transcription.pdf", for example "meeting_a.m4a" gives "meeting_a_transcription.pdf".
        const auto suggested = [](const QString &recording) {
            return QFileInfo(recording).completeBaseName() + QStringLiteral("_transcription.pdf");
        };
        QCOMPARE(exporter.suggestedFileName(QStringLiteral("pdf")), suggested(first));
        const QString said = QStringLiteral("Transcript of ") + QFileInfo(first).fileName();

        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        QTRY_VERIFY(s.view->recorder()->isRecording());
        // The label appears as soon as a new recording starts, not only once it is finished.
        QVERIFY(source->isVisible());
        QCOMPARE(source->text(), said);
        s.fake.system()->deliver(44100);
        s.fake.mic()->deliver(44100);
        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        QTRY_VERIFY(s.view->recorder()->outputURL());
        const QString second = *s.view->recorder()->outputURL();
        QVERIFY(second != first);
        QCOMPARE(s.headline(), QStringLiteral("Latest recording ready: ") + QFileInfo(second).fileName());
        QVERIFY(source->isVisible());
        QCOMPARE(source->text(), said);
        // The new recording is the latest, but exports are still named after the transcribed one.
        QCOMPARE(exporter.suggestedFileName(QStringLiteral("pdf")), suggested(first));

        TranscriptWindowModel *model = s.view->transcriptWindowModel();
        // The transcript window opens for the first recording, and playback is available there
        // because that file exists.
        s.view->openTranscriptWindow();
        auto *play = s.view->transcriptWindowHost()->transcriptWindow()->findChild<QPushButton *>(
            QStringLiteral("windowPlayButton"));
        QVERIFY(model->isPlaybackAvailable());
        QTest::mouseClick(play, Qt::LeftButton);
        // The window's Play opens the first recording in a new player, and the recorder's own
        // playback stays off.
        QCOMPARE(players.last()->opened, first);
        QVERIFY(model->isPlaying());
        QVERIFY(!s.view->recorder()->isPlaying());
        // Play Latest opens the second recording in yet another player.
        QTest::mouseClick(s.find<QPushButton>("playLatestButton"), Qt::LeftButton);
        QCOMPARE(players.last()->opened, second);
        // The player before the newest is the window's; it stops so only one recording sounds.
        QVERIFY(!players[players.size() - 2]->playing);
        QVERIFY(!model->isPlaying()); // the window shows its own recording's player
        // Playing from the window again pauses the latest recording's player and resumes the
        // window's.
        QTest::mouseClick(play, Qt::LeftButton);
        QVERIFY(!players.last()->playing);
        QVERIFY(model->isPlaying());

        // The run ends: its transcript is still the first recording's.
        s.backend->release = true;
        // The run ends with the first recording's source, label and export name unchanged.
        QTRY_VERIFY(!s.view->run()->state().isTranscribing);
        QCOMPARE(s.saved.size(), 1);
        QCOMPARE(s.saved[0].source, first);
        QCOMPARE(source->text(), said);
        QCOMPARE(exporter.suggestedFileName(QStringLiteral("pdf")), suggested(first));

        // Clearing the output detaches the transcript: the label hides, exports follow the second
        // recording, and the window's playback stops.
        s.view->output()->clearOutput();
        QVERIFY(!source->isVisible());
        QCOMPARE(exporter.suggestedFileName(QStringLiteral("pdf")), suggested(second));
        QVERIFY(!model->isPlaying());
        s.view->transcriptWindowHost()->closeTranscriptWindow();
    }

    // The outputs are kept ready while the screen is the shown page of a
    // shown window, and while a meeting records whatever is shown; on
    // another page, or with the window hidden, nothing holds them.
    void keepsTheOutputsReadyOnlyWhereTheyServe()
    {
        // A stack shows only its current page, so switching pages is how this test hides and shows
        // the screen inside a shown window.
        QStackedWidget window;
        Screen s;
        auto *other = new QWidget(&window);
        window.addWidget(s.view.get());
        window.addWidget(other);
        // The other page is current before the window shows, so the screen is never visible at
        // first and no standby hold is taken.
        window.setCurrentWidget(other);
        window.show();
        QCOMPARE(s.fake.standbyHolds(), 0);
        window.setCurrentWidget(s.view.get());
        // Exactly one hold while the screen is the shown page, released when another page replaces
        // it.
        QCOMPARE(s.fake.standbyHolds(), 1);
        window.setCurrentWidget(other);
        QCOMPARE(s.fake.standbyHolds(), 0);

        window.setCurrentWidget(s.view.get());
        // toggleRecording starts the meeting without a click, the same way Record's button does.
        s.view->toggleRecording();
        QTRY_VERIFY(s.view->recorder()->isRecording());
        window.setCurrentWidget(other);
        // While recording, at least one hold stays even on another page; the test asks only for
        // more than zero.
        QVERIFY(s.fake.standbyHolds() > 0);
        s.fake.system()->deliver(44100);
        s.view->toggleRecording();
        // Stopping on another page releases every hold once finishing ends, hence the wait.
        QTRY_COMPARE(s.fake.standbyHolds(), 0);
        QTRY_VERIFY(s.view->recorder()->outputURL());

        window.setCurrentWidget(s.view.get());
        // Back on the screen one hold returns, and hiding the whole window drops it to zero.
        QCOMPARE(s.fake.standbyHolds(), 1);
        window.hide();
        QCOMPARE(s.fake.standbyHolds(), 0);
    }

    // A recording the history refuses is named where it stays, whenever the
    // history answers; an answer after the screen went changes nothing.
    void historyRefusal_data()
    {
        // later holds the history's answer until the test sends it; screenGone destroys the view
        // before that answer.
        QTest::addColumn<bool>("later");
        QTest::addColumn<bool>("screenGone");
        QTest::newRow("at once") << false << false;
        QTest::newRow("later") << true << false;
        QTest::newRow("after the screen went") << true << true;
    }
    void historyRefusal()
    {
        QFETCH(bool, later);
        QFETCH(bool, screenGone);
        Screen s;
        // The refusal reason is set before recording so an immediate answer, in the first row,
        // already carries it.
        s.refusal = QStringLiteral("No space left on device");
        s.answerLater = later;
        const QString recording = s.record();
        QVERIFY(!recording.isEmpty());
        QCOMPARE(s.bareEntries.size(), 1);
        // Expected text: the reason in parentheses, then the recording's full path where the file
        // stays.
        const QString refused =
            QStringLiteral("The recording could not be added to the history (No space left on device). It stays at %1.")
                .arg(recording);
        if (later) {
            // While the answer is held no error shows, and exactly one callback is waiting.
            QCOMPARE(s.view->error(), std::nullopt);
            QCOMPARE(s.answers.size(), 1);
            if (screenGone)
                s.view.reset();
            s.answers.takeFirst()(s.refusal);
        }
        // With the view still there, the refusal shows whether the answer came at once or later.
        if (!screenGone)
            QCOMPARE(s.view->error(), refused);
    }

    // A recording without its recovery note says so while a crash could
    // lose it, and no longer once the history holds it; a warning beside it
    // stays, and so does the whole while the history refuses it.
    void theCrashWarningGoesOnceInTheHistory_data()
    {
        // micMissing adds the microphone's start warning beside the crash warning; refused has the
        // history turn the recording down.
        QTest::addColumn<bool>("micMissing");
        QTest::addColumn<bool>("refused");
        QTest::newRow("alone") << false << false;
        QTest::newRow("beside the microphone's warning") << true << false;
        QTest::newRow("the history refuses the recording") << false << true;
    }
    void theCrashWarningGoesOnceInTheHistory()
    {
        QFETCH(bool, micMissing);
        QFETCH(bool, refused);
        // Room for its folder and the tracks, not for the note.
        const QString folder = StandardFolders::temporary();
        test::SmallTmpfs disk;
        // A small filesystem is mounted over the temporary folder so the recovery note cannot be
        // written. The size and count passed differ only with micMissing.
        VELNOTE_MOUNT_TMPFS(disk, folder, 4 * 1024 * 1024, micMissing ? 3 : 2);
        // Owner-only read, write and search on the mounted folder, so the tracks can still be
        // created in it.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        Screen s;
        s.answerLater = true;
        s.fake.keepFailure = QStringLiteral("No space left on device"); // the track itself is the recording
        // The microphone is included only in the row where its start is made to fail.
        s.view->setIncludeMic(micMissing);
        if (micMissing)
            s.fake.startFailures.insert(QStringLiteral("fake_mic"), QStringLiteral("No microphone here."));
        // The warning is built from the system's own ENOSPC text, so the expectation matches the
        // wording the platform reports.
        const QString unprotected = recordingUnprotectedText(QString::fromLocal8Bit(std::strerror(ENOSPC)));
        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        QTRY_VERIFY(s.view->recorder()->isRecording());
        // QVERIFY2 prints the actual error when the warning is missing, which helps when the
        // system's wording differs.
        QVERIFY2(s.view->error().value_or(QString()).contains(unprotected), qPrintable(s.view->error().value_or("")));
        s.fake.system()->deliver(44100);
        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        // Waits for the stop to reach the history; with answerLater the callback is queued and not
        // yet answered.
        QTRY_COMPARE(s.answers.size(), 1);
        QVERIFY(s.view->error().value_or(QString()).contains(unprotected)); // not in the history yet
        // Accepting clears the crash warning; refusing keeps it and appends the history's refusal.
        s.answers.takeFirst()(refused ? std::optional<QString>(QStringLiteral("No space left on device"))
                                      : std::nullopt);
        const QString micAfter =
            QStringLiteral("Microphone capture unavailable. The recording has system audio only. No microphone here.");
        if (refused) {
            // On refusal the error starts with the crash warning, followed by the refusal
            // sentence.
            QVERIFY(s.view->error()->startsWith(unprotected + QStringLiteral(" The recording could not be added")));
        } else {
            // On acceptance only the microphone's warning, in the past tense, remains, and the
            // error row shows just in that row.
            QCOMPARE(s.view->error(), micMissing ? std::optional<QString>(micAfter) : std::nullopt);
            QCOMPARE(s.find<QLabel>("recordingError")->isVisible(), micMissing);
        }
    }

    // A recording of which nothing is kept says so, and leaves no word that
    // it is still being finished.
    void nothingKeptEndsTheFinishing()
    {
        Screen s;
        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        QTRY_VERIFY(s.view->recorder()->isRecording());
        // Stopped straight away with no frames delivered, so nothing is kept.
        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        QCOMPARE(s.view->recordStatus(), QStringLiteral("Finishing recording…"));
        QTRY_VERIFY(!s.view->recorder()->isFinishing());
        // The error is the recorder's nothing-recorded message, and the finishing status is
        // cleared and its label hidden.
        QCOMPARE(s.view->error(), MeetingRecording::nothingRecordedMessage);
        QCOMPARE(s.view->recordStatus(), QString());
        QVERIFY(!s.find<QLabel>("recordStatus")->isVisible());
        // A recording with nothing kept never reaches the history.
        QVERIFY(s.bareEntries.isEmpty());
    }

    // The only recording a start recovered becomes the latest one, to play
    // and transcribe, unless the screen has one; it is not added again.
    void aRecoveredRecordingBecomesTheLatest()
    {
        Screen s;
        const QString recovered = QDir::temp().filePath(QStringLiteral("meeting_recovered.m4a"));
        QFile file(recovered);
        // Any existing file will do, as long as the path names a real file; five bytes are written
        // and checked.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("audio") == 5);
        file.close();
        const QString message = QStringLiteral("Recovered an interrupted recording: meeting_recovered.m4a.");
        // The screen says while the recovery works, and then what came of it.
        s.view->handleRecoveryUnderWay(1);
        QCOMPARE(s.view->run()->state().status, QStringLiteral("Recovering an interrupted recording…"));
        // The result arrives before the count drops to zero; the status then shows the recovery
        // message rather than clearing.
        s.view->handleRecoveredRecording(message, recovered);
        s.view->handleRecoveryUnderWay(0);
        QCOMPARE(s.view->recorder()->outputURL(), recovered);
        QCOMPARE(s.headline(), QStringLiteral("Latest recording ready: meeting_recovered.m4a"));
        QVERIFY(s.transcribeEnabled());
        // The recovered file was already in the history, so it is not added again.
        QVERIFY(s.bareEntries.isEmpty());
        QCOMPARE(s.view->run()->state().status, message);

        // Told until the next recording starts, not next to it.
        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        QTRY_VERIFY(s.view->recorder()->isRecording());
        // Starting a recording clears the recovery message.
        QCOMPARE(s.view->run()->state().status, QString());
        s.fake.system()->deliver(44100);
        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        QTRY_VERIFY(s.view->recorder()->outputURL() && *s.view->recorder()->outputURL() != recovered);
        const QString made = *s.view->recorder()->outputURL();
        // The screen now has its own latest recording, so a recovered one is ignored and the
        // latest stays the one it made.
        s.view->handleRecoveredRecording(message, recovered); // the screen has its own
        QCOMPARE(s.view->recorder()->outputURL(), made);
        // Only the screen's own recording reached the history; the recovered file is deleted
        // afterwards.
        QCOMPARE(s.bareEntries.size(), 1);
        QFile::remove(recovered);

        // A recovery that found nothing to finish leaves no word behind.
        s.view->handleRecoveryUnderWay(2);
        // A count of two gives the plural message; with no recovered recording it clears when the
        // count returns to zero.
        QCOMPARE(s.view->run()->state().status, QStringLiteral("Recovering 2 interrupted recordings…"));
        s.view->handleRecoveryUnderWay(0);
        QCOMPARE(s.view->run()->state().status, QString());
    }

    void startFailureAndMicWarning()
    {
        Screen s;
        // The failure is keyed by the microphone's source name, so only the microphone fails to
        // start while system audio records.
        s.fake.startFailures.insert(QStringLiteral("fake_mic"), QStringLiteral("No microphone here."));
        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        QTRY_VERIFY(s.view->recorder()->isRecording());
        // The warning survives the start's own reactions.
        QCOMPARE(s.view->error(),
                 QStringLiteral("Microphone capture unavailable. Recording system audio only. No microphone here."));
        QVERIFY(s.find<QLabel>("recordingError")->isVisible());
        // 4410 frames, a tenth of the second that 44100 frames makes, are enough for the recording
        // to be kept.
        s.fake.system()->deliver(4410);
        // The warning switches to the past tense at the stop click itself, before the file is
        // finished.
        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        // Stopped, the recording is told of in the past.
        QCOMPARE(s.view->error(),
                 QStringLiteral("Microphone capture unavailable. The recording has system audio only. No microphone "
                                "here."));
        QTRY_VERIFY(s.view->recorder()->outputURL());

        // Failing the system source's start makes the whole recording fail to start.
        s.fake.startFailures.insert(QStringLiteral("@DEFAULT_MONITOR@"), QStringLiteral("Access denied."));
        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        // Waits until starting has ended; the recorder then does not record.
        QTRY_VERIFY(!s.view->recorder()->isStarting());
        QVERIFY(!s.view->recorder()->isRecording());
        // The error is the failure text alone, with no status line.
        QCOMPARE(s.view->error(), QStringLiteral("Access denied."));
        QCOMPARE(s.view->recordStatus(), QString());
        // The previous recording is still the latest.
        QVERIFY(s.headline().startsWith(QStringLiteral("Latest recording ready: meeting_")));
    }

    // The microphone switch holds at once during a recording, and the
    // screen says what the recording now takes; a microphone that goes away
    // leaves the meeting running.
    void microphoneSwitchDuringARecording()
    {
        // Records both streams first, so switching the microphone off and on acts on a running
        // recording.
        Screen s;
        auto *micSwitch = s.find<QCheckBox>("includeMicSwitch");
        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        QTRY_VERIFY(s.view->recorder()->isRecording());
        s.fake.system()->deliver(4410);
        s.fake.mic()->deliver(4410);

        micSwitch->setChecked(false);
        // Unchecking takes the microphone out at once, and the status says what the recording now
        // takes.
        QVERIFY(!s.view->recorder()->isMicRecorded());
        QCOMPARE(s.view->recordStatus(), QStringLiteral("Recording system audio without your microphone."));
        // The microphone's stream closes later than the switch, so the test waits for mic() to
        // become null.
        QTRY_VERIFY(!s.fake.mic()); // the microphone's stream is closed
        micSwitch->setChecked(true);
        // Checking it again reopens the microphone; the status follows once the stream is back.
        QTRY_COMPARE(s.view->recordStatus(), QStringLiteral("Recording system audio and your microphone."));
        QVERIFY(s.view->recorder()->isMicRecorded());

        // A microphone failure mid-recording leaves system audio recording, with a warning and the
        // no-microphone status.
        s.fake.mic()->breakDown(QStringLiteral("the microphone was disconnected"));
        QVERIFY(s.view->recorder()->isRecording());
        QCOMPARE(s.view->error(), QStringLiteral("Microphone capture stopped. Recording system audio only. The "
                                                 "microphone was disconnected."));
        QCOMPARE(s.view->recordStatus(), QStringLiteral("Recording system audio without your microphone."));
        s.fake.system()->deliver(4410);
        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        QTRY_VERIFY(s.view->recorder()->outputURL());
        // After the stop the warning says the rest of the recording, from the failure on, has
        // system audio only.
        QCOMPARE(s.view->error(), QStringLiteral("Microphone capture stopped. The rest of the recording has system "
                                                 "audio only. The microphone was disconnected."));

        // Started without it, the recording has no microphone to take in.
        micSwitch->setChecked(false);
        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        QTRY_VERIFY(s.view->recorder()->isRecording());
        // The switch during a recording started without the microphone only changes the next
        // recording: no stream opens.
        micSwitch->setChecked(true);
        QCOMPARE(s.view->recordStatus(), QStringLiteral("The microphone is included from the next recording."));
        QVERIFY(!s.view->recorder()->isMicRecorded());
        QVERIFY(!s.fake.mic());
    }

    void saveAudio()
    {
        Screen s;
        const QString recording = s.record();
        QVERIFY(!recording.isEmpty());
        // A target that already holds the user's content, to prove a failed save leaves it intact.
        QTemporaryDir place;
        const QString target = place.filePath(QStringLiteral("kept.m4a"));
        QFile existing(target);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("the user's older file");
        existing.close();

        // Onto the recording itself: nothing happens.
        s.audioDialog->answer = recording;
        // The dialog returns the recording's own path: nothing is copied, the file stays and no
        // error shows.
        s.view->saveAudio();
        // The dialog suggests the recording's file name and accepts only m4a.
        QCOMPARE(s.audioDialog->suggestedName, QFileInfo(recording).fileName());
        QCOMPARE(s.audioDialog->acceptedTypes, QStringList{QStringLiteral("m4a")});
        QVERIFY(QFile::exists(recording));
        QCOMPARE(s.view->error(), std::nullopt);

        // A failing copy leaves the existing file as it was.
        const QByteArray saved = contents(recording);
        // Renaming the recording away makes the copy fail; it is renamed back before the next
        // save.
        QVERIFY(QFile::rename(recording, recording + QStringLiteral(".away")));
        s.audioDialog->answer = target;
        s.view->saveAudio();
        // The save reports its error later, so the test waits for it.
        QTRY_VERIFY(s.view->error().has_value());
        QVERIFY(s.view->error()->startsWith(QStringLiteral("Could not save recording: ")));
        // The earlier file at the target keeps its content after the failed copy.
        QCOMPARE(contents(target), QByteArray("the user's older file"));
        QVERIFY(QFile::rename(recording + QStringLiteral(".away"), recording));

        // Replaces the file, with no temporary left beside it.
        s.view->saveAudio();
        // With the recording back, the same target is replaced; the status names only the file.
        QTRY_COMPARE(s.view->recordStatus(), QStringLiteral("Saved recording to kept.m4a"));
        QCOMPARE(contents(target), saved);
        // Only kept.m4a is left in the folder, so no temporary file from the copy remains.
        QCOMPARE(QDir(place.path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.m4a")});
    }

    // Closing the window while a meeting is recorded: the close waits for
    // the recording to be finished, and the window says so meanwhile.
    void closeWaitsForTheRecording()
    {
        Screen s;
        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        QTRY_VERIFY(s.view->recorder()->isRecording());
        s.fake.system()->deliver(44100);
        s.fake.mic()->deliver(44100);
        // holdMix keeps finishing from completing until the notice has been seen.
        s.fake.holdMix = true;
        bool noticeShown = false;
        // The timer fires only if handleDisappear runs the event loop while it waits. When it sees
        // the notice during finishing, it lets the mix through so the wait can end.
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto *notice = s.view->findChild<QProgressDialog *>(QStringLiteral("finishingRecordingNotice"));
            if (notice && notice->isVisible() && s.view->recorder()->isFinishing()) {
                noticeShown = true;
                s.fake.holdMix = false;
            }
        });
        watch.start();
        // Returns only once the recording is finished, which the checks below rely on.
        s.view->handleDisappear();
        QVERIFY(noticeShown);
        QVERIFY(!s.view->recorder()->isFinishing());
        QVERIFY(s.view->recorder()->outputURL());
        // One mix, and the recording reached the history before the close returned.
        QCOMPARE(s.fake.mixes.size(), 1);
        QCOMPARE(s.bareEntries.size(), 1); // in the history before the window goes
    }

    // Paused partway, a click on the position slider's groove moves the real
    // player there, and Resume goes on from there.
    void grooveClickSeeksTheRealPlayer()
    {
        // makeAudioPlayer gives a real player, so seeking and positions come from actual decoding.
        Screen s(&makeAudioPlayer);
        const QString recording = s.record();
        QVERIFY(!recording.isEmpty());
        // Ten seconds of sound in place of the fake capture's samples.
        QVERIFY(test::ffmpeg(
            {"-f", "lavfi", "-i", "sine=frequency=440:duration=10", "-c:a", "aac", "-f", "ipod", recording}));
        // The recording's samples were replaced by ten seconds of a 440 Hz tone written over the
        // same path.
        const ScreenAudioRecorder &recorder = *s.view->recorder();
        auto *play = s.find<QPushButton>("playLatestButton");
        QTest::mouseClick(play, Qt::LeftButton);
        // Real playback is slow to start, so the wait allows 15 seconds for the position to pass
        // 0.2.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.playbackTime() > 0.2, 15000);
        // A second click pauses, and the button offers to resume.
        QTest::mouseClick(play, Qt::LeftButton);
        QCOMPARE(play->text(), QStringLiteral("Resume Playback"));

        // A click three quarters along the groove lands near 7.5 of the 10 seconds; a second's
        // tolerance covers pixel rounding.
        const double clicked = test::clickGroove(s.find<QSlider>("playbackSlider"), 0.75);
        QVERIFY2(qAbs(clicked - 7.5) < 1, qPrintable(QString::number(clicked)));
        // The player's own time, the recorder's time and the time label all take the clicked
        // position exactly.
        QCOMPARE(recorder.playback().player()->currentTime(), clicked);
        QCOMPARE(recorder.playbackTime(), clicked);
        QCOMPARE(s.find<QLabel>("playbackTime")->text(), formatDuration(clicked));
        // The seek leaves playback paused.
        QVERIFY(!recorder.playback().player()->isPlaying());

        QTest::mouseClick(play, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.playbackTime() != clicked, 15000);
        // Resuming moves on from the clicked point rather than from where playback was paused.
        QVERIFY2(recorder.playbackTime() > clicked, qPrintable(QString::number(recorder.playbackTime())));
    }

    // The microphone screen's plain error row (red, not selectable, no
    // button), in one place: the status block, where the transcription
    // section's own row stays hidden, for the run's errors too; and Record
    // prominent in the accent colour, red while recording.
    void errorRowAndRecordColours()
    {
        Screen s;
        auto *record = s.find<QPushButton>("recordButton");
        // Record's tint is read from its prominentTint property as an ARGB hex name.
        const auto tint = [record] { return record->property("prominentTint").toString(); };
        QCOMPARE(tint(), TextStyles::accent().name(QColor::HexArgb));
        QTest::mouseClick(record, Qt::LeftButton);
        QTRY_VERIFY(s.view->recorder()->isRecording());
        // Red while recording, and back to the accent colour once the recording is finished.
        QCOMPARE(tint(), TextStyles::red().name(QColor::HexArgb));
        s.fake.system()->deliver(44100);
        s.fake.mic()->deliver(44100);
        QTest::mouseClick(record, Qt::LeftButton);
        QTRY_VERIFY(s.view->recorder()->outputURL());
        QCOMPARE(tint(), TextStyles::accent().name(QColor::HexArgb));

        // A failing system source gives an error to check the error row with.
        s.fake.startFailures.insert(QStringLiteral("@DEFAULT_MONITOR@"), QStringLiteral("Access denied."));
        QTest::mouseClick(record, Qt::LeftButton);
        QTRY_COMPARE(s.view->error(), QStringLiteral("Access denied."));
        auto *error = s.find<QLabel>("recordingError");
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("Access denied."));
        // The error row is plain red text that cannot be selected.
        QCOMPARE(error->textInteractionFlags(), Qt::NoTextInteraction);
        QCOMPARE(error->palette().color(QPalette::WindowText), TextStyles::red());
        // The transcription section's own error label stays hidden; errors show only in the status
        // block.
        QVERIFY(!s.find<QLabel>("errorText")->isVisible());
        // A run error goes to the same row.
        s.view->run()->setError(QStringLiteral("The recogniser failed."));
        QCOMPARE(error->text(), QStringLiteral("The recogniser failed."));
        QVERIFY(error->isVisible());
        QVERIFY(!s.find<QLabel>("errorText")->isVisible());
        // No copy button exists; find returns null.
        QVERIFY(!s.find<QPushButton>("copyErrorButton"));
    }

    // Starting, finishing and a finished recording move neither the buttons
    // nor the transcription section, whether the button row fits on one line
    // or wraps.
    void controlsStayPutAtStartAndStop_data()
    {
        // At 1000 wide the button row fits on one line; at 520 it wraps.
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1000;
        QTest::newRow("narrow") << 520;
    }
    void controlsStayPutAtStartAndStop()
    {
        QFETCH(int, width);
        Screen s;
        // The tall height leaves room for every section, so only width changes the layout.
        s.view->resize(width, 1400);
        // Runs pending events so the layout is applied, then records each control's top-left in
        // the view's coordinates and its width.
        const auto places = [&s] {
            QApplication::processEvents();
            QList<QPoint> points;
            for (const char *name :
                 {"recordButton", "pauseButton", "playLatestButton", "saveAudioButton", "transcribeButton"}) {
                auto *widget = s.find<QWidget>(name);
                points << widget->mapTo(s.view.get(), QPoint(0, 0)) << QPoint(widget->width(), 0);
            }
            return points;
        };
        const QList<QPoint> idle = places();
        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        // Right after the click, while starting, nothing has moved.
        QCOMPARE(places(), idle); // starting
        QTRY_VERIFY(s.view->recorder()->isRecording());
        s.fake.system()->deliver(44100);
        QTRY_COMPARE(s.headline(), QStringLiteral("Recording system audio… 0:01"));
        QCOMPARE(places(), idle);
        // Holding the mix keeps the recorder finishing, so the layout can be checked in that
        // state.
        s.fake.holdMix = true;
        QTest::mouseClick(s.find<QPushButton>("recordButton"), Qt::LeftButton);
        QVERIFY(s.view->recorder()->isFinishing());
        QCOMPARE(places(), idle);
        s.fake.holdMix = false;
        QTRY_VERIFY(s.view->recorder()->outputURL());
        // Playback shows the playback block, and even then the controls stay put.
        s.view->recorder()->togglePlayback();
        QVERIFY(s.find<QWidget>("playbackBlock")->isVisible());
        QCOMPARE(places(), idle);
    }

    // The transcript window plays the latest recording through the recorder
    // and highlights the segment at its position.
    void transcriptWindowFollowsPlayback()
    {
        Screen s;
        TranscriptWindowModel *model = s.view->transcriptWindowModel();
        // No recording means nothing to play in the transcript window.
        QVERIFY(!model->isPlaybackAvailable());
        s.record();
        QVERIFY(model->isPlaybackAvailable());
        // Two segments, 0–2 s and 2–4 s, give the window rows to highlight.
        s.view->run()->applyOutput(QStringLiteral("[00:00:00.000 --> 00:00:02.000]   One\n"
                                                  "[00:00:02.000 --> 00:00:04.000]   Two\n"));
        s.view->openTranscriptWindow();
        // The recorder's playback drives the window's model, which reports playing and the first
        // segment at time 0.
        s.view->recorder()->togglePlayback();
        QVERIFY(model->isPlaying());
        QCOMPARE(model->activeSegmentIndex(), 0);
        QCOMPARE(model->playbackDuration(), 125.4);
        // 30 seconds lies past the last segment's end at 4, so no segment is active.
        s.view->recorder()->seek(30);
        QCOMPARE(model->currentTime(), 30.0);
        QVERIFY(!model->activeSegmentIndex());
        // 3 seconds falls inside the second segment, 2–4, giving index 1.
        s.view->recorder()->seek(3);
        QCOMPARE(model->activeSegmentIndex(), 1);
        s.view->recorder()->togglePlayback();
        QVERIFY(!model->isPlaying());
        QCOMPARE(model->activeSegmentIndex(), 1); // paused: the row stays
        QCOMPARE(s.find<QPushButton>("playLatestButton")->text(), QStringLiteral("Resume Playback"));
    }

    // "Playing latest recording…" and "Playback paused." last as long as the
    // playback: at its end the line says again what it said before Play.
    void playbackStatusEndsWithThePlayback()
    {
        FakeAudioPlayer *player = nullptr;
        // player points at the newest player the factory made, so the test can emit its finished
        // signal.
        Screen s([&player] {
            auto fake = std::make_unique<FakeAudioPlayer>();
            player = fake.get();
            return fake;
        });
        s.record();
        // The line before Play, which playback must give back when it ends.
        QCOMPARE(s.view->recordStatus(), QStringLiteral("Captured audio. Use Transcribe below."));
        auto *play = s.find<QPushButton>("playLatestButton");
        auto *line = s.find<QLabel>("recordStatus");
        QTest::mouseClick(play, Qt::LeftButton);
        QCOMPARE(line->text(), QStringLiteral("Playing latest recording…"));
        // Emitting finished stands for playback reaching its end; the status returns to the line
        // shown before Play.
        emit player->finished();
        QTRY_COMPARE(line->text(), QStringLiteral("Captured audio. Use Transcribe below."));

        // Paused and resumed on the way: the line before Play still comes back.
        QTest::mouseClick(play, Qt::LeftButton);
        // This click pauses the playback the previous click started.
        QTest::mouseClick(play, Qt::LeftButton);
        QCOMPARE(line->text(), QStringLiteral("Playback paused."));
        QTest::mouseClick(play, Qt::LeftButton);
        QCOMPARE(line->text(), QStringLiteral("Playing latest recording…"));
        emit player->finished();
        QTRY_COMPARE(line->text(), QStringLiteral("Captured audio. Use Transcribe below."));
    }
};

// The moc file included after this line carries the meta-object code for MeetingScreenTest, which
// declares Q_OBJECT in this source file, so its slots can be found.
VELNOTE_TEST_MAIN(MeetingScreenTest)
#include "tst_meeting_screen.moc"
