/*
 * Tests HistoryExporter, which writes a saved history entry either to a path picked in a save
 * dialog or straight into the Downloads folder. It reports the outcome in HistoryExportMessages as
 * an optional success message and an optional error. FakeDialog stands in for the dialog: it
 * returns a preset answer and records the suggested name, the accepted types and how often it was
 * asked. Stored files are written to a temporary directory, and init empties Downloads before each
 * test. The tests fix the order of sources: a stored transcript file comes before the entry text
 * for TXT, and a stored SRT file comes before timed text for SRT.
 */
#include "core/StandardFolders.h"
#include "desktop/export/HistoryExporter.h"
#include "desktop/export/SaveDialog.h"
#include "support/FakeSaveDialog.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace velnote;

namespace
{

// QVERIFY inside a void helper records the failure and returns from the helper only, so the
// calling test keeps running.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The entry text takes this bracketed "start --> end" form when it carries timing. The SRT export
// turns it into "00:00:00,000 --> 00:00:02,000", with a comma before the milliseconds.
const QString timedText = QStringLiteral("[00:00:00.000 --> 00:00:02.000]   Hello world");

} // namespace

class TestHistoryExport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // One dialog is shared by every exporter in a test, and init resets it.
    FakeDialog m_dialog;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // An entry saved for a bare recording: empty text, an empty stored
    // transcript, no SRT file, a stored recording.
    TranscriptionHistoryEntry bareRecording()
    {
        writeFile(path(QStringLiteral("bare.txt")), {});
        // The recording bytes are checked later to prove that the file is copied unchanged.
        writeFile(path(QStringLiteral("take")), "RIFF-take");
        TranscriptionHistoryEntry entry;
        entry.sourceLabel = QStringLiteral("meeting-recording");
        entry.txtPath = path(QStringLiteral("bare.txt"));
        entry.recordingPath = path(QStringLiteral("take"));
        return entry;
    }

private slots:
    // Runs before each test. It empties Downloads so that the only name collisions are the ones a
    // test creates.
    void init()
    {
        m_dialog = FakeDialog{};
        QDir(StandardFolders::downloads()).removeRecursively();
        QDir().mkpath(StandardFolders::downloads());
    }

    // The name is the base name of sourceLabel without its extension, followed by "_history." and
    // the format's extension. An empty label falls back to "transcript".
    void fileName_data()
    {
        QTest::addColumn<QString>("sourceLabel");
        QTest::addColumn<QString>("expected");
        QTest::newRow("path") << "/Volumes/Media/Interview.mp4"
                              << "Interview_history.txt";
        QTest::newRow("bare label") << "meeting-recording"
                                    << "meeting-recording_history.txt";
        QTest::newRow("empty") << ""
                               << "transcript_history.txt";
    }
    void fileName()
    {
        QFETCH(QString, sourceLabel);
        QFETCH(QString, expected);
        TranscriptionHistoryEntry entry;
        entry.sourceLabel = sourceLabel;
        QCOMPARE(HistoryExporter::historyExportFileName(entry, QStringLiteral("txt")), expected);
    }

    // The stored file is copied byte for byte over the existing chosen.txt, CRLF included, even
    // though entry.text differs. The success message names only the file, and the earlier error is
    // cleared.
    void storedTranscriptIsCopiedThenTextWhenGone()
    {
        writeFile(path(QStringLiteral("stored.txt")), "stored bytes\r\n");
        TranscriptionHistoryEntry entry;
        entry.text = QStringLiteral("newer text");
        entry.sourceLabel = QStringLiteral("/m/Interview.mp4");
        entry.txtPath = path(QStringLiteral("stored.txt"));
        writeFile(path(QStringLiteral("chosen.txt")), "old content");
        m_dialog.answer = path(QStringLiteral("chosen.txt"));
        HistoryExporter exporter(m_dialog);
        HistoryExportMessages messages;
        messages.exportError = QStringLiteral("earlier");

        exporter.exportFormat(entry, ExportFormat::txt, messages);
        QCOMPARE(readAll(path(QStringLiteral("chosen.txt"))), QByteArray("stored bytes\r\n"));
        QCOMPARE(messages.exportMessage, QStringLiteral("Exported to chosen.txt"));
        QVERIFY(!messages.exportError);
        QCOMPARE(m_dialog.suggestedName, QStringLiteral("Interview_history.txt"));

        // Once the stored file is gone, the export falls back to entry.text.
        QFile::remove(entry.txtPath);
        exporter.exportFormat(entry, ExportFormat::txt, messages);
        QCOMPARE(readAll(path(QStringLiteral("chosen.txt"))), QByteArray("newer text"));
    }

    // The existing Interview_history.txt in Downloads is left alone. The new file takes the "-2"
    // suffix before the extension, and the message names it relative to Downloads.
    void downloadTakesTheNextFreeName()
    {
        TranscriptionHistoryEntry entry;
        entry.text = QStringLiteral("hello");
        entry.sourceLabel = QStringLiteral("/Volumes/Media/Interview.mp4");
        writeFile(StandardFolders::downloads() + QStringLiteral("/Interview_history.txt"), "keep");
        HistoryExporter exporter(m_dialog);
        HistoryExportMessages messages;
        exporter.downloadFormat(entry, ExportFormat::txt, messages);
        QCOMPARE(messages.exportMessage, QStringLiteral("Saved to Downloads/Interview_history-2.txt"));
        QCOMPARE(readAll(StandardFolders::downloads() + QStringLiteral("/Interview_history.txt")), QByteArray("keep"));
        QCOMPARE(readAll(StandardFolders::downloads() + QStringLiteral("/Interview_history-2.txt")),
                 QByteArray("hello"));
    }

    // A stored SRT path enables SRT even though the file is empty and the text has no timing. VTT
    // stays disabled, because the stored SRT alone does not enable it.
    void storedSrtIsUsedEvenWhenEmpty()
    {
        writeFile(path(QStringLiteral("empty.srt")), {});
        TranscriptionHistoryEntry entry;
        entry.text = QStringLiteral("plain words");
        entry.srtPath = path(QStringLiteral("empty.srt"));
        QVERIFY(HistoryExporter::isEnabled(entry, ExportFormat::srt));
        QVERIFY(!HistoryExporter::isEnabled(entry, ExportFormat::vtt));
        m_dialog.answer = path(QStringLiteral("out.srt"));
        HistoryExporter exporter(m_dialog);
        HistoryExportMessages messages;
        exporter.exportFormat(entry, ExportFormat::srt, messages);
        QCOMPARE(readAll(path(QStringLiteral("out.srt"))), QByteArray());
        QCOMPARE(messages.exportMessage, QStringLiteral("Exported to out.srt"));

        // Without the stored file, timed text enables both subtitle formats, and SRT is built from
        // that text.
        entry.srtPath.reset();
        entry.text = timedText;
        QVERIFY(HistoryExporter::isEnabled(entry, ExportFormat::vtt));
        exporter.exportFormat(entry, ExportFormat::srt, messages);
        QCOMPARE(readAll(path(QStringLiteral("out.srt"))),
                 QByteArray("1\n00:00:00,000 --> 00:00:02,000\nHello world\n"));
    }

    // Text without timing disables both subtitle formats. CSV still works: it writes a header,
    // empty start and end fields, and the quoted text, with no trailing line feed.
    void untimedTextOffersNoSubtitles()
    {
        TranscriptionHistoryEntry entry;
        entry.text = QStringLiteral("just words");
        QVERIFY(!HistoryExporter::isEnabled(entry, ExportFormat::srt));
        QVERIFY(!HistoryExporter::isEnabled(entry, ExportFormat::vtt));
        QVERIFY(HistoryExporter::isEnabled(entry, ExportFormat::csv));
        m_dialog.answer = path(QStringLiteral("out.csv"));
        HistoryExportMessages messages;
        HistoryExporter(m_dialog).exportFormat(entry, ExportFormat::csv, messages);
        QCOMPARE(readAll(path(QStringLiteral("out.csv"))), QByteArray("start,end,text\n,,\"just words\""));
    }

    // An entry with only a recording and an empty stored transcript enables every format except
    // SRT and VTT.
    void bareRecordingCopiesItsEmptyTranscriptAndSaysWhyTheRestIsEmpty()
    {
        const TranscriptionHistoryEntry entry = bareRecording();
        QVERIFY(HistoryExporter::isExportMenuEnabled(entry));
        for (const ExportFormatInfo &info : exportFormats()) {
            const bool subtitles = info.format == ExportFormat::srt || info.format == ExportFormat::vtt;
            QVERIFY2(HistoryExporter::isEnabled(entry, info.format) == !subtitles, qPrintable(info.name));
        }

        // TXT copies the stored file as it lies: empty.
        HistoryExporter exporter(m_dialog);
        HistoryExportMessages messages;
        writeFile(path(QStringLiteral("chosen.txt")), "old content");
        m_dialog.answer = path(QStringLiteral("chosen.txt"));
        exporter.exportFormat(entry, ExportFormat::txt, messages);
        QCOMPARE(messages.exportMessage, QStringLiteral("Exported to chosen.txt"));
        QCOMPARE(readAll(path(QStringLiteral("chosen.txt"))), QByteArray());
        // Downloading TXT also copies the empty stored file, under the label-based name.
        exporter.downloadFormat(entry, ExportFormat::txt, messages);
        QCOMPARE(messages.exportMessage, QStringLiteral("Saved to Downloads/meeting-recording_history.txt"));
        QVERIFY(QFileInfo(StandardFolders::downloads() + QStringLiteral("/meeting-recording_history.txt")).isFile());

        // The other enabled items have no text to build from: they say so
        // instead of doing nothing, and write nothing.
        const int asked = m_dialog.asked;
        for (ExportFormat format : {ExportFormat::csv, ExportFormat::docx, ExportFormat::pdf, ExportFormat::markdown,
                                    ExportFormat::html, ExportFormat::json}) {
            const QByteArray name = exportFormatInfo(format).name.toUtf8();
            // Each call starts from an earlier message and no error. This shows that the error
            // replaces the message rather than adding to it.
            messages = {QStringLiteral("earlier"), std::nullopt};
            exporter.exportFormat(entry, format, messages);
            QVERIFY2(!messages.exportMessage, name.constData());
            QVERIFY2(messages.exportError == QStringLiteral("No transcript text to export."), name.constData());
            messages = {QStringLiteral("earlier"), std::nullopt};
            exporter.downloadFormat(entry, format, messages);
            QVERIFY2(!messages.exportMessage, name.constData());
            QVERIFY2(messages.exportError == QStringLiteral("No transcript text to export."), name.constData());
        }
        // None of these formats opened the dialog, and Downloads still holds only the one TXT
        // file.
        QCOMPARE(m_dialog.asked, asked);
        QCOMPARE(QDir(StandardFolders::downloads()).entryList(QDir::Files).size(), 1);

        // Without the stored file nothing is left to export.
        QFile::remove(entry.txtPath);
        // Removing the stored transcript disables the whole export menu, even though the recording
        // remains.
        QVERIFY(!HistoryExporter::isExportMenuEnabled(entry));
    }

    // exportAudio clears both messages at once and delivers the result to the callback later.
    // QTRY_VERIFY spins the event loop until the callback has run.
    void recordingIsCopiedInTheBackground()
    {
        const TranscriptionHistoryEntry entry = bareRecording();
        HistoryExporter exporter(m_dialog);
        HistoryExportMessages messages;
        messages.exportError = QStringLiteral("earlier");
        std::optional<HistoryExportMessages> outcome;
        const auto finished = [&outcome](const HistoryExportMessages &result) { outcome = result; };

        m_dialog.answer = path(QStringLiteral("copy.wav"));
        exporter.exportAudio(entry, messages, this, finished);
        QVERIFY(!messages.exportError && !messages.exportMessage); // cleared at once
        // The suggested name uses the .wav extension, and no file types are given to the dialog.
        QCOMPARE(m_dialog.suggestedName, QStringLiteral("meeting-recording_history.wav"));
        QVERIFY(m_dialog.acceptedTypes.isEmpty());
        QTRY_VERIFY(outcome);
        QCOMPARE(outcome->exportMessage, QStringLiteral("Exported to copy.wav"));
        QCOMPARE(readAll(path(QStringLiteral("copy.wav"))), QByteArray("RIFF-take"));

        outcome.reset();
        // Copying into a folder that does not exist reports "Export failed: " and does not create
        // the folder.
        m_dialog.answer = path(QStringLiteral("missing-folder/copy.wav"));
        exporter.exportAudio(entry, messages, this, finished);
        QTRY_VERIFY(outcome);
        QVERIFY(!outcome->exportMessage);
        QVERIFY(outcome->exportError && outcome->exportError->startsWith(QStringLiteral("Export failed: ")));
        QVERIFY(!QDir(path(QStringLiteral("missing-folder"))).exists());
    }

    // After init the dialog has no answer, so the first export acts as cancelled and clears both
    // messages.
    void cancelClearsAndFailuresAreReported()
    {
        TranscriptionHistoryEntry entry;
        entry.text = QStringLiteral("words");
        HistoryExporter exporter(m_dialog);
        HistoryExportMessages messages;
        messages.exportMessage = QStringLiteral("earlier");
        exporter.exportFormat(entry, ExportFormat::markdown, messages);
        QVERIFY(!messages.exportMessage && !messages.exportError);

        m_dialog.answer = path(QStringLiteral("missing-folder/out.md"));
        exporter.exportFormat(entry, ExportFormat::markdown, messages);
        QVERIFY(!messages.exportMessage);
        QVERIFY(messages.exportError && messages.exportError->startsWith(QStringLiteral("Export failed: ")));
    }

    // The entry text reaches the clipboard unchanged: its leading and trailing spaces and its line
    // feed are kept.
    void copyPutsTheTextOnTheClipboard()
    {
        TranscriptionHistoryEntry entry;
        entry.text = QStringLiteral("  spaced\ntext ");
        HistoryExporter::copyEntryText(entry);
        QCOMPARE(QGuiApplication::clipboard()->text(), entry.text);
    }
};

VELNOTE_TEST_MAIN(TestHistoryExport)
#include "tst_history_export.moc"
