/*
 * Tests the export actions. ExportButtons reads the output from an ExportSource and reports
 * through an ExportOutcome; here FakeScreen plays both parts. It gets save paths from a save
 * dialog, either FakeDialog or, in the last test, the real FileSaveDialog, and writes the files in
 * the chosen folder or in Downloads. Further tests cover makePDF through the pdfinfo and pdftotext
 * tools, exportBaseName, numbered Downloads names, the Downloads folder named in user-dirs.dirs,
 * atomic saving and HistoryExporter, and BatchExport on full disks. init empties and recreates
 * Downloads before every test, so numbered names start afresh.
 */
#include "core/export/ExportFiles.h"
#include "desktop/export/FileSaveDialog.h"
#include "desktop/export/HistoryExporter.h"
#include "desktop/export/PdfExport.h"
#include "desktop/export/SaveDialog.h"
#include "gui/export/ExportButtons.h"
#include "support/FakeSaveDialog.h"

#include "core/BatchRun.h"
#include "core/StandardFolders.h"
#include "desktop/export/BatchExport.h"
#include "support/FileSizeLimit.h"
#include "support/SmallTmpfs.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

using namespace velnote;

namespace
{

using Segments = QList<TranscriptSegment>;

// Two back-to-back segments (0 to 2.5 s and 2.5 to 5 s). Giving them to the screen enables SRT,
// VTT and CSV in the menus.
const Segments kTwo{{QStringLiteral("00:00:00.000"), QStringLiteral("00:00:02.500"), QStringLiteral("Hello")},
                    {QStringLiteral("00:00:02.500"), QStringLiteral("00:00:05.000"), QStringLiteral("World")}};

// A transcription screen as the export block sees it.
struct FakeScreen : ExportSource, ExportOutcome {
    // Returned as outputText: what TXT, Markdown, PDF and the clipboard get.
    QString text;
    Segments parsed;
    // The media path the suggested file name is derived from; when it is empty, "transcript" is
    // used.
    QString source;
    // The last setStatus value. Tests seed it beforehand so they can tell whether an action
    // changed it.
    QString status;
    // nullopt means the action cleared the error; a seeded value that survives means the action
    // left it alone.
    std::optional<QString> error;

    QString outputText() const override { return text; }
    QList<TranscriptSegment> segments() const override { return parsed; }
    QString defaultNameSource() const override { return source; }
    void setStatus(const QString &s) override { status = s; }
    void setError(const std::optional<QString> &e) override { error = e; }
};

// True only when the file opened and every byte was written. An existing file is truncated.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Returns "<failed>" when the tool cannot start, runs longer than 60 s or exits non-zero, so later
// checks fail on that text rather than on empty output.
QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QByteArray("<failed>");
    return process.readAllStandardOutput();
}

// Separators become "|", so one list comparison checks the whole menu layout.
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts += action->isSeparator() ? QStringLiteral("|") : action->text();
    return texts;
}

} // namespace

class TestExportActions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void pdfHoldsEveryPageAsPlainText();
    void baseNames_data();
    void baseNames();
    void uniqueNamesNeverReuseOrFollow();
    void downloadFolderIsTheDesktops_data();
    void downloadFolderIsTheDesktops();
    void failedWriteKeepsTheOldFile();
    void fullDiskKeepsEveryFile();
    void menusAndEnabling();
    void saveDialogExport_data();
    void saveDialogExport();
    void downloadsExport();
    void copyOutput();
    void realDialogOffersTheFormat();

private:
    // Set by init before every test from StandardFolders::downloads().
    QString m_downloads;
};

void TestExportActions::init()
{
    m_downloads = StandardFolders::downloads();
    // Removed, then made again, so every test starts with an existing, empty Downloads folder.
    QDir(m_downloads).removeRecursively();
    QVERIFY(QDir().mkpath(m_downloads));
}

void TestExportActions::pdfHoldsEveryPageAsPlainText()
{
    // An empty string makes no PDF, but whitespace alone still does.
    QVERIFY(!makePDF(QString()));
    QVERIFY(makePDF(QStringLiteral("  ")));

    QStringList lines;
    for (int i = 1; i <= 400; ++i)
        lines += QStringLiteral("Line %1 <b>not bold</b> &amp; caf\u00e9").arg(i);
    const std::optional<QByteArray> pdf = makePDF(lines.join('\n'));
    QVERIFY(pdf && pdf->startsWith("%PDF"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.pdf"));
    QVERIFY(writeFile(path, *pdf));

    const QString info = QString::fromUtf8(run(QStringLiteral("pdfinfo"), {path}));
    // 612 × 792 pt is US Letter.
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+612 x 792 pts"))), qPrintable(info));
    const int pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1).toInt();
    QVERIFY2(pages > 1, qPrintable(info));

    const QString text = QString::fromUtf8(run(QStringLiteral("pdftotext"), {"-layout", path, "-"}));
    // pdftotext ends each page with a form feed, so the count has to equal the page count.
    QCOMPARE(text.count(QLatin1Char('\f')), pages);
    // The first, a middle, the second-to-last and the last line must all be present, so no page or
    // page break loses text.
    for (int i : {1, 200, 399, 400})
        QVERIFY2(text.contains(QStringLiteral("Line %1 <b>not bold</b> &amp; caf\u00e9\n").arg(i)), qPrintable(text));
}

void TestExportActions::baseNames_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("base");

    QTest::newRow("file") << "/media/Interview.mp4"
                          << "transcript"
                          << "Interview";
    // Only the last suffix is stripped: talk.final.m4a gives talk.final.
    QTest::newRow("two dots") << "/m/talk.final.m4a"
                              << "x"
                              << "talk.final";
    // A name that is only a dot and a word keeps it whole.
    QTest::newRow("hidden file") << "/m/.hidden"
                                 << "x"
                                 << ".hidden";
    QTest::newRow("no source") << ""
                               << "transcript"
                               << "transcript";
    // The fallback is used when there is no source, and its slash is replaced by an underscore.
    QTest::newRow("slash in fallback") << ""
                                       << "a/b"
                                       << "a_b";
    // A source with no file name part gives an empty base, not the fallback.
    QTest::newRow("root") << "/"
                          << "x"
                          << "";
}

void TestExportActions::baseNames()
{
    QFETCH(QString, source);
    QFETCH(QString, fallback);
    QFETCH(QString, base);
    QCOMPARE(exportBaseName(source, fallback), base);
}

void TestExportActions::uniqueNamesNeverReuseOrFollow()
{
    // The plain name is taken by a file, -2 by a directory and -3 by a dangling symlink, so the
    // save must come out as -4.
    const QString name = QDir(m_downloads).filePath(QStringLiteral("Interview_transcription.txt"));
    QVERIFY(writeFile(name, "first"));
    QVERIFY(QDir().mkdir(QDir(m_downloads).filePath(QStringLiteral("Interview_transcription-2.txt"))));
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    // The link points at a path that does not exist. If the save followed it, the victim file
    // would appear.
    QVERIFY(QFile::link(victim, QDir(m_downloads).filePath(QStringLiteral("Interview_transcription-3.txt"))));

    const Expected<QString> written = saveToDownloads(QStringLiteral("Interview_transcription.txt"), "new");
    QVERIFY(written);
    QCOMPARE(written.value(), QDir(m_downloads).filePath(QStringLiteral("Interview_transcription-4.txt")));
    QCOMPARE(readAll(written.value()), QByteArray("new"));
    QCOMPARE(readAll(name), QByteArray("first"));
    QVERIFY(!QFile::exists(victim)); // the dangling link was not followed

    // Nothing is left behind when Downloads cannot be written (a file holds
    // its name).
    QVERIFY(QDir(m_downloads).removeRecursively());
    // A regular file on the Downloads path makes the folder impossible to create. The save must
    // fail with writeFailed and a description, and leave that file's bytes as they were.
    QVERIFY(writeFile(m_downloads, "in the way"));
    const Expected<QString> failed = saveToDownloads(QStringLiteral("a.txt"), "x");
    QVERIFY(!failed);
    QCOMPARE(failed.error().code, int(ExportFileError::writeFailed));
    QVERIFY(!failed.error().description.isEmpty());
    QCOMPARE(readAll(m_downloads), QByteArray("in the way"));
    QVERIFY(QFile::remove(m_downloads));
}

void TestExportActions::downloadFolderIsTheDesktops_data()
{
    QTest::addColumn<QByteArray>("userDirs");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("shown");
    // A folder outside home is shown by its full path, one inside home as ~/…, and the default one
    // as plain Downloads.
    const QString outside = test::isolatedRoot() + QStringLiteral("/elsewhere");
    QTest::newRow("none named") << QByteArray() << QDir::home().filePath("Downloads") << "Downloads";
    QTest::newRow("named") << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME/Fetched files\"\n")
                           << QDir::home().filePath("Fetched files") << "~/Fetched files";
    QTest::newRow("outside home") << "XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(outside) + "\"\n" << outside << outside;
}

void TestExportActions::downloadFolderIsTheDesktops()
{
    // The user's user-dirs.dirs names the folder; one that is missing yet
    // (a fresh account) is made. The messages name the folder the file went
    // to, not a Downloads folder where an older file of that name may lie.
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, folder);
    QFETCH(QString, shown);
    // The config file in the test environment's XDG_CONFIG_HOME; rows without user-dirs text leave
    // it absent.
    const QString config = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("user-dirs.dirs"));
    if (!userDirs.isEmpty())
        QVERIFY(writeFile(config, userDirs));
    // Removes the config when the row ends, even when a check fails early, so the next row reads
    // only its own setting.
    const auto restore = qScopeGuard([config] { QFile::remove(config); });
    QCOMPARE(StandardFolders::downloads(), folder);
    // Removed first, so saveToDownloads has to make the folder itself.
    QDir(folder).removeRecursively();

    const Expected<QString> written = saveToDownloads(QStringLiteral("a.txt"), "x");
    QVERIFY2(written, qPrintable(written ? QString() : written.error().description));
    QCOMPARE(written.value(), QDir(folder).filePath(QStringLiteral("a.txt")));
    QCOMPARE(readAll(written.value()), QByteArray("x"));

    FakeScreen screen;
    screen.text = QStringLiteral("Hello");
    screen.source = QStringLiteral("/media/Interview.mp4");
    FakeDialog dialog;
    ExportButtons buttons(screen, screen, nullptr, &dialog);
    buttons.findChild<QAction *>(QStringLiteral("downloadTXT"))->trigger();
    // The message uses the shown form of the folder, not its full path.
    QCOMPARE(screen.status, QStringLiteral("Saved TXT to %1/Interview_transcription.txt").arg(shown));
    QCOMPARE(readAll(QDir(folder).filePath(QStringLiteral("Interview_transcription.txt"))), QByteArray("Hello"));
    // A failure names that folder as well.
    QVERIFY(QDir(folder).removeRecursively());
    // A file on the folder's path makes the next download fail. The error has to name the same
    // shown folder.
    QVERIFY(writeFile(folder, "in the way"));
    buttons.findChild<QAction *>(QStringLiteral("downloadTXT"))->trigger();
    QVERIFY2(screen.error && screen.error->startsWith(QStringLiteral("Could not save TXT to %1: ").arg(shown)),
             qPrintable(screen.error.value_or(QStringLiteral("<no error>"))));
    QVERIFY(QFile::remove(folder));

    TranscriptionHistoryEntry entry;
    entry.text = QStringLiteral("Hello");
    entry.sourceLabel = QStringLiteral("/media/Interview.mp4");
    // History downloads name the file with _history instead of _transcription, and their message
    // leaves out the format.
    HistoryExporter history(dialog);
    HistoryExportMessages messages;
    history.downloadFormat(entry, ExportFormat::txt, messages);
    QCOMPARE(messages.exportMessage, QStringLiteral("Saved to %1/Interview_history.txt").arg(shown));
    QCOMPARE(readAll(QDir(folder).filePath(QStringLiteral("Interview_history.txt"))), QByteArray("Hello"));
}

void TestExportActions::failedWriteKeepsTheOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chosen.pdf"));
    QVERIFY(writeFile(path, "old content"));
    // saveFileAtomically returns an error only on failure; no error means the old content was
    // replaced.
    QVERIFY(!saveFileAtomically(path, "replaced"));
    QCOMPARE(readAll(path), QByteArray("replaced"));

    // A write cut short by the file size limit fails and leaves the file alone.
    std::optional<Error> failure;
    // 100000 bytes against a 4096-byte limit, so the write is cut short and must report an error.
    QVERIFY(test::withFileSizeLimit(4096, [&] { failure = saveFileAtomically(path, QByteArray(100000, 'x')); }));
    QVERIFY(failure);
    QCOMPARE(readAll(path), QByteArray("replaced"));
    // Hidden files are listed too, so a leftover dot-named temporary file would break the
    // comparison.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"chosen.pdf"});
}

void TestExportActions::fullDiskKeepsEveryFile()
{
    QTemporaryDir dir;
    const QString chosenFolder = dir.filePath(QStringLiteral("disk"));
    test::SmallTmpfs chosenDisk;
    VELNOTE_MOUNT_TMPFS(chosenDisk, chosenFolder, 128 * 1024);
    test::SmallTmpfs downloadsDisk;
    VELNOTE_MOUNT_TMPFS(downloadsDisk, m_downloads, 128 * 1024);
    const QString talk = chosenFolder + QStringLiteral("/talk.txt");
    // talk.txt is written before the disk is filled, so there is an existing file that a failed
    // save must not damage.
    QVERIFY(writeFile(talk, "the earlier talk"));
    QVERIFY(chosenDisk.fill());
    QVERIFY(downloadsDisk.fill());
    const QString noSpace = QStringLiteral("No space left on device");

    FakeScreen screen;
    screen.text = QStringLiteral("Hello\nWorld");
    screen.source = QStringLiteral("/media/talk.mp4");
    FakeDialog dialog;
    // The dialog answers with the existing talk.txt, so the export tries to replace it on a full
    // disk.
    dialog.answer = talk;
    ExportButtons buttons(screen, screen, nullptr, &dialog);
    buttons.findChild<QAction *>(QStringLiteral("exportTXT"))->trigger();
    // The message ends with the system's text for the full disk.
    QCOMPARE(screen.error, QStringLiteral("Could not save TXT: ") + noSpace);
    QCOMPARE(readAll(talk), QByteArray("the earlier talk"));

    // Cleared so that the check below shows that neither download reported success.
    screen.status.clear();
    for (const char *action : {"downloadTXT", "downloadPDF"}) {
        screen.error.reset();
        buttons.findChild<QAction *>(QLatin1String(action))->trigger();
        QVERIFY2(screen.error && screen.error->endsWith(QStringLiteral(" to Downloads: ") + noSpace),
                 qPrintable(screen.error.value_or(QStringLiteral("<no error>"))));
    }
    QCOMPARE(screen.status, QString());
    // No partial files may be left in Downloads.
    QCOMPARE(QDir(m_downloads).entryList(QDir::Files), QStringList());

    FileResult first;
    first.url = QStringLiteral("/m/first.wav");
    first.transcript = QStringLiteral("first words");
    FileResult second = first;
    second.url = QStringLiteral("/m/second.wav");
    const QList<FileResult> results{first, second};
    // Both results would go into the full chosen folder. The batch must report the failure and
    // leave only talk.txt there, with its text unchanged.
    BatchExport(results, false)
        .exportAll(
            ExportFormat::txt, [&] { return std::optional<QString>(chosenFolder); }, screen);
    QCOMPARE(screen.error, QStringLiteral("Failed to export TXT: ") + noSpace);
    QCOMPARE(QDir(chosenFolder).entryList(QDir::Files), QStringList{QStringLiteral("talk.txt")});
    QCOMPARE(readAll(talk), QByteArray("the earlier talk"));
}

void TestExportActions::menusAndEnabling()
{
    FakeScreen screen;
    FakeDialog dialog;
    ExportButtons buttons(screen, screen, nullptr, &dialog);
    auto *exportButton = buttons.findChild<QToolButton *>(QStringLiteral("exportButton"));
    auto *copyButton = buttons.findChild<QPushButton *>(QStringLiteral("copyOutputButton"));
    QVERIFY(exportButton && copyButton);
    QCOMPARE(exportButton->text(), QStringLiteral("Export"));
    QCOMPARE(copyButton->text(), QStringLiteral("Copy Output"));
    // With no text, both buttons start disabled.
    QVERIFY(!exportButton->isEnabled() && !copyButton->isEnabled());

    const QStringList nine{"TXT", "SRT", "VTT", "CSV", "DOCX", "PDF", "Markdown (.md)", "HTML", "JSON"};
    // The export menu lists the nine formats, then a separator and the Download to Downloads
    // entry; the Downloads menu lists only the nine.
    QCOMPARE(actionTexts(buttons.exportMenu()), (nine + QStringList{"|", "Download to Downloads"}));
    QCOMPARE(actionTexts(buttons.downloadsMenu()), nine);

    // Emitting aboutToShow lets a menu recompute which entries are enabled before they are read,
    // as it would when opened.
    auto enabledItems = [](QMenu *menu) {
        emit menu->aboutToShow();
        QStringList enabled;
        for (const QAction *action : menu->actions())
            if (action->isEnabled() && !action->isSeparator())
                enabled += action->text();
        return enabled;
    };
    screen.text = QStringLiteral("Hello\nWorld");
    // refresh updates the buttons; the menus update on their own in enabledItems.
    buttons.refresh();
    QVERIFY(exportButton->isEnabled() && copyButton->isEnabled());
    // Text without segments enables every format except the timed ones: SRT, VTT and CSV.
    const QStringList withoutTimes{"TXT", "DOCX", "PDF", "Markdown (.md)", "HTML", "JSON"};
    QCOMPARE(enabledItems(buttons.exportMenu()), (withoutTimes + QStringList{"Download to Downloads"}));
    QCOMPARE(enabledItems(buttons.downloadsMenu()), withoutTimes);
    // No refresh is needed: enabledItems emits aboutToShow, which picks up the new segments.
    screen.parsed = kTwo;
    QCOMPARE(enabledItems(buttons.exportMenu()), (nine + QStringList{"Download to Downloads"}));
    QCOMPARE(enabledItems(buttons.downloadsMenu()), nine);
}

void TestExportActions::saveDialogExport_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Segments>("segments");
    QTest::addColumn<QString>("chosen"); // relative to a temporary folder; empty cancels
    // The file types the dialog must be offered; when empty, the dialog must not be asked at all.
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("content");

    const QString text = QStringLiteral("Hello\nWorld");
    // Seeded into the screen. Rows that expect these values show that the action changed neither
    // the status nor the error.
    const QString prior = QStringLiteral("earlier status");
    const QString priorError = QStringLiteral("earlier error");
    // Rows ending in .txt get an older file at the chosen path first (see saveDialogExport), so
    // this row checks replacement.
    QTest::newRow("txt replaces a chosen file")
        << "exportTXT" << text << kTwo << "Interview_transcription.txt" << QStringList{"txt"}
        << "Saved TXT to Interview_transcription.txt" << QString() << text.toUtf8();
    // htm is accepted, but the suggested name uses the first type, html.
    QTest::newRow("html accepts htm") << "exportHTML" << text << kTwo << "page.htm" << QStringList{"html", "htm"}
                                      << "Saved HTML to page.htm" << QString() << makeHTML(kTwo, text)->toUtf8();
    QTest::newRow("srt") << "exportSRT" << text << kTwo << "a.srt" << QStringList{"srt"} << "Saved SRT to a.srt"
                         << QString() << makeSRT(kTwo)->toUtf8();
    // Without segments, CSV writes one row with empty times and the text, its line break turned
    // into a space.
    QTest::newRow("csv falls back to the text")
        << "exportCSV" << text << Segments{} << "a.csv" << QStringList{"csv"} << "Saved CSV to a.csv" << QString()
        << QByteArray("start,end,text\n,,\"Hello World\"");
    // Timed formats without segments report the error before any dialog is shown and keep the
    // status.
    QTest::newRow("srt without segments") << "exportSRT" << text << Segments{} << "" << QStringList() << prior
                                          << "No timestamped transcript available for SRT." << QByteArray();
    QTest::newRow("vtt without segments") << "exportVTT" << text << Segments{} << "" << QStringList() << prior
                                          << "No timestamped transcript available for VTT." << QByteArray();
    QTest::newRow("csv without segments, blank") << "exportCSV"
                                                 << " \n " << Segments{} << "" << QStringList() << prior
                                                 << "No timestamped transcript available for CSV." << QByteArray();
    // Blank text is still written as TXT, while Markdown and PDF do nothing for blank or empty
    // text.
    QTest::newRow("blank text: txt is written")
        << "exportTXT"
        << "  " << Segments{} << "b.txt" << QStringList{"txt"} << "Saved TXT to b.txt" << QString() << QByteArray("  ");
    QTest::newRow("blank text: markdown does nothing")
        << "exportMarkdown"
        << "  " << Segments{} << "" << QStringList() << prior << priorError << QByteArray();
    QTest::newRow("empty text: pdf does nothing")
        << "exportPDF"
        << "" << Segments{} << "" << QStringList() << prior << priorError << QByteArray();
    // The dialog is asked and gives no answer: both the status and the error stay as they were.
    QTest::newRow("cancelled") << "exportJSON" << text << kTwo << "" << QStringList{"json"} << prior << priorError
                               << QByteArray();
    // The folder does not exist. The error names the file suffix MD rather than the Markdown
    // label, and the status is kept.
    QTest::newRow("failed write names MD")
        << "exportMarkdown" << text << Segments{} << "missing/x.md" << QStringList{"md"} << prior
        << "Could not save MD: No such file or directory" << QByteArray();
    // Contents of four bytes or fewer are checked as a prefix: PK for the DOCX zip and %PDF.
    QTest::newRow("docx") << "exportDOCX" << text << Segments{} << "d.docx" << QStringList{"docx"}
                          << "Saved DOCX to d.docx" << QString() << QByteArray("PK");
    QTest::newRow("pdf") << "exportPDF" << text << Segments{} << "d.pdf" << QStringList{"pdf"} << "Saved PDF to d.pdf"
                         << QString() << QByteArray("%PDF");
}

void TestExportActions::saveDialogExport()
{
    QFETCH(QString, action);
    QFETCH(QString, text);
    QFETCH(Segments, segments);
    QFETCH(QString, chosen);
    QFETCH(QStringList, types);
    QFETCH(QString, status);
    QFETCH(QString, error);
    QFETCH(QByteArray, content);

    QTemporaryDir dir;
    FakeScreen screen;
    screen.text = text;
    screen.parsed = segments;
    screen.source = QStringLiteral("/media/Interview.mp4");
    screen.status = QStringLiteral("earlier status");
    screen.error = QStringLiteral("earlier error");
    FakeDialog dialog;
    if (!chosen.isEmpty())
        dialog.answer = dir.filePath(chosen);
    if (chosen.endsWith(QLatin1String(".txt")))
        QVERIFY(writeFile(dir.filePath(chosen), "an older file"));
    ExportButtons buttons(screen, screen, nullptr, &dialog);

    buttons.findChild<QAction *>(action)->trigger();

    // Asked exactly once when the row names types, and never otherwise.
    QCOMPARE(dialog.asked, types.isEmpty() ? 0 : 1);
    if (!types.isEmpty()) {
        QCOMPARE(dialog.acceptedTypes, types);
        // The suggestion is the media's base name plus _transcription and the first accepted type.
        QCOMPARE(dialog.suggestedName, "Interview_transcription." + types.first());
    }
    QCOMPARE(screen.status, status);
    // A row that expects no error passes when the error was cleared to nullopt.
    QCOMPARE(screen.error.value_or(QString()), error);
    if (!content.isEmpty()) {
        const QByteArray written = readAll(dir.filePath(chosen));
        // Long contents must match whole. The short ones are only signatures, since the rest of a
        // DOCX or PDF varies.
        QVERIFY2(content.size() <= 4 ? written.startsWith(content) : written == content, written.constData());
    }
}

void TestExportActions::downloadsExport()
{
    FakeScreen screen;
    screen.text = QStringLiteral("Hello\nWorld");
    screen.source = QStringLiteral("/media/Interview.mp4");
    FakeDialog dialog;
    ExportButtons buttons(screen, screen, nullptr, &dialog);
    const QDir downloads(m_downloads);
    // The plain name and -2 are both taken, so the download must go to -3 and leave both files as
    // they were.
    QVERIFY(writeFile(downloads.filePath(QStringLiteral("Interview_transcription.txt")), "one"));
    QVERIFY(writeFile(downloads.filePath(QStringLiteral("Interview_transcription-2.txt")), "two"));

    buttons.findChild<QAction *>(QStringLiteral("downloadTXT"))->trigger();
    QCOMPARE(screen.status, QStringLiteral("Saved TXT to Downloads/Interview_transcription-3.txt"));
    QCOMPARE(readAll(downloads.filePath(QStringLiteral("Interview_transcription-3.txt"))), screen.text.toUtf8());
    QCOMPARE(readAll(downloads.filePath(QStringLiteral("Interview_transcription.txt"))), QByteArray("one"));
    QCOMPARE(readAll(downloads.filePath(QStringLiteral("Interview_transcription-2.txt"))), QByteArray("two"));

    // Without segments the SRT download does nothing at all.
    screen.error = QStringLiteral("kept");
    buttons.findChild<QAction *>(QStringLiteral("downloadSRT"))->trigger();
    QCOMPARE(screen.error, QStringLiteral("kept"));
    QVERIFY(!downloads.exists(QStringLiteral("Interview_transcription.srt")));

    buttons.findChild<QAction *>(QStringLiteral("downloadMarkdown"))->trigger();
    QCOMPARE(screen.status, QStringLiteral("Saved Markdown to Downloads/Interview_transcription.md"));
    // A successful download clears any earlier error.
    QCOMPARE(screen.error, std::nullopt);
    // With no source, the base name falls back to "transcript".
    screen.source.clear();
    buttons.findChild<QAction *>(QStringLiteral("downloadDOCX"))->trigger();
    QCOMPARE(screen.status, QStringLiteral("Saved DOCX to Downloads/transcript_transcription.docx"));
    QVERIFY(readAll(downloads.filePath(QStringLiteral("transcript_transcription.docx"))).startsWith("PK"));

    // A missing Downloads folder is made; one that cannot be is reported.
    QVERIFY(QDir(m_downloads).removeRecursively());
    // Downloads was just removed, so this download has to create it.
    buttons.findChild<QAction *>(QStringLiteral("downloadPDF"))->trigger();
    QCOMPARE(screen.status, QStringLiteral("Saved PDF to Downloads/transcript_transcription.pdf"));
    QVERIFY(readAll(downloads.filePath(QStringLiteral("transcript_transcription.pdf"))).startsWith("%PDF"));
    QVERIFY(QDir(m_downloads).removeRecursively());
    QVERIFY(writeFile(m_downloads, "in the way"));
    buttons.findChild<QAction *>(QStringLiteral("downloadPDF"))->trigger();
    // A file on the Downloads path makes creating the folder fail.
    QVERIFY2(screen.error && screen.error->startsWith(QStringLiteral("Could not save PDF to Downloads: cannot create ")),
             qPrintable(screen.error.value_or(QString())));
    // The failure leaves the status of the earlier success in place.
    QCOMPARE(screen.status, QStringLiteral("Saved PDF to Downloads/transcript_transcription.pdf"));
    QVERIFY(QFile::remove(m_downloads));
    // Downloads never ask for a path.
    QCOMPARE(dialog.asked, 0);
}

void TestExportActions::copyOutput()
{
    FakeScreen screen;
    FakeDialog dialog;
    ExportButtons buttons(screen, screen, nullptr, &dialog);
    // Non-ASCII text, markup and a line break must reach the clipboard unchanged.
    screen.text = QStringLiteral("caf\u00e9 <b>\n- line");
    // Enables the copy button; a disabled button would ignore the click.
    buttons.refresh();
    QTest::mouseClick(buttons.findChild<QPushButton *>(QStringLiteral("copyOutputButton")), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), screen.text);
    screen.text.clear();
    // Empty output still replaces the clipboard, with an empty string.
    buttons.exporter().copyOutput();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
}

void TestExportActions::realDialogOffersTheFormat()
{
    QTemporaryDir dir;
    FileSaveDialog dialog;
    QStringList filters;
    QString suffix;
    QString suggested;
    // The dialog runs modally; answer it from inside its event loop. Its
    // file list loads asynchronously, so a choice made in one tick may only
    // be taken by an accept in a later one: keep accepting until it closes.
    QTimer answer;
    // The filters, suffix and suggestion are recorded only on the first tick, before the folder
    // and name are changed.
    bool chose = false;
    connect(&answer, &QTimer::timeout, this, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *fileDialog = qobject_cast<QFileDialog *>(widget);
            if (!fileDialog || !fileDialog->isVisible())
                continue;
            if (!chose) {
                chose = true;
                filters = fileDialog->nameFilters();
                suffix = fileDialog->defaultSuffix();
                // The first selected file is the full path built from the suggested name.
                suggested = fileDialog->selectedFiles().value(0);
            }
            // The name goes into the name field itself: the folder's list,
            // loading in the background, may put the suggestion back into it
            // at any time, so it is checked again on every tick until the
            // accept has taken it.
            if (QDir(fileDialog->directory()).absolutePath() != QDir(dir.path()).absolutePath()) {
                // After moving to the temporary folder, this tick ends without accepting; the next
                // tick checks again.
                fileDialog->setDirectory(dir.path());
                continue;
            }
            auto *name = fileDialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            // "page" has no suffix; the dialog's default suffix makes it page.html, as the last
            // check expects.
            if (name && name->text() != QLatin1String("page")) {
                name->setText(QStringLiteral("page"));
                continue;
            }
            // Accepting closes the dialog and ends chooseSavePath. The timer keeps firing, but
            // finds no visible dialog after that.
            QMetaObject::invokeMethod(fileDialog, "accept");
        }
    });
    answer.start(20);
    // Blocks in the dialog's modal loop until the timer's accept, then returns the path.
    const std::optional<QString> chosen = dialog.chooseSavePath(QStringLiteral("Interview_transcription.html"),
                                                                {QStringLiteral("html"), QStringLiteral("htm")});
    // One filter: the first type in upper case, with a pattern for each accepted type.
    QCOMPARE(filters, QStringList{"HTML (*.html *.htm)"});
    QCOMPARE(suffix, QStringLiteral("html"));
    QVERIFY2(suggested.endsWith(QLatin1String("/Interview_transcription.html")), qPrintable(suggested));
    QCOMPARE(chosen, dir.filePath(QStringLiteral("page.html")));
}

VELNOTE_TEST_MAIN(TestExportActions)

#include "tst_exportactions.moc"
