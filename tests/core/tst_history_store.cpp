/*
 * Tests TranscriptionHistoryStore, which keeps a JSON index plus each entry's .txt, .srt and
 * recording copy in transcripts and recordings folders. It works on its own thread and reports
 * through signals, errorMessage and completion callbacks. The tests also cover the saving helpers,
 * HistoryListModel, HistorySearchFilter, and the direct index and date readers, checked against
 * Qt's. Each test uses temporary folders and calls settle after requests, since add, deleteEntry
 * and load return before their files are touched. Failures come from a small tmpfs, things in the
 * way, a named pipe, and a killed child run of this binary.
 */
#include "core/HistoryEntryInfo.h"
#include "core/HistoryEntryReader.h"
#include "core/HistoryListModel.h"
#include "core/HistorySaving.h"
#include "core/JsonWriter.h"
#include "core/StandardFolders.h"
#include "core/TranscriptionHistoryStore.h"
#include "core/AtomicFile.h"
#include "support/ProcessSignal.h"
#include "support/SmallTmpfs.h"
#include "support/TestEnvironment.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velnote;

namespace
{

// Creates any missing folders first; cleanPath makes a path holding ".." write where it resolves.
// QVERIFY2 here leaves only this helper, so a failed open is recorded and the calling test goes
// on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(QDir::cleanPath(path)).absolutePath());
    QFile file(QDir::cleanPath(path));
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

// A file that cannot be opened reads as "<missing>", so comparisons fail with a readable value
// rather than an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// An index entry as JSON text, with `extra` spliced in (e.g. a recordingPath).
QByteArray entryJson(const QString &id, const QString &createdAt, const QString &txtPath, const QByteArray &extra = {})
{
    // The other fields are fixed: text "t <id>", source "/media/<id>.wav", model Base, language
    // en, no diarization. `extra` goes just before the closing brace, so it must begin with a
    // comma; nothing is escaped, so ids and paths go in verbatim.
    return QStringLiteral(R"({"id":"%1","text":"t %1","sourceLabel":"/media/%1.wav","model":"Base","language":"en",)"
                          R"("diarization":false,"txtPath":"%2","createdAt":"%3"%4})")
        .arg(id, txtPath, createdAt, QString::fromUtf8(extra))
        .toUtf8();
}

// Waits for what the store's thread was asked to do, and shows its outcome.
void settle(TranscriptionHistoryStore &store)
{
    // A minute is the bound for every queued write; QVERIFY2 ends only this helper, so a timeout
    // is reported and the caller's checks still run.
    QVERIFY2(store.finishPendingWork(60000), "the history's files were still being written after a minute");
}

// The entries a store made now reads from `folder`.
QList<TranscriptionHistoryEntry> entriesIn(const QString &folder)
{
    // A second store on the same folder reads only what reached the disk, so comparing its entries
    // with the first store's shows the index was saved.
    TranscriptionHistoryStore store(folder);
    settle(store);
    return store.entries();
}

QStringList idsOf(const QList<TranscriptionHistoryEntry> &entries)
{
    QStringList out;
    for (const TranscriptionHistoryEntry &entry : entries)
        out << entry.id;
    return out;
}

QStringList ids(const TranscriptionHistoryStore &store)
{
    return idsOf(store.entries());
}

// The store's entry with `id`, else one with that id alone.
TranscriptionHistoryEntry entryWithId(const TranscriptionHistoryStore &store, const QString &id)
{
    for (const TranscriptionHistoryEntry &entry : store.entries())
        if (entry.id == id)
            return entry;
    // An id no entry has gives an entry holding just that id, so deleteEntry can be asked for
    // something not in the store.
    return {.id = id};
}

// The ids the filter shows, top to bottom, for comparing against filteredEntries.
QStringList shownIds(const HistorySearchFilter &filter)
{
    QStringList out;
    for (int row = 0; row < filter.rowCount(); ++row)
        out << filter.entry(row).id;
    return out;
}

// Fills only the fields the search reads; the entry names no files and is used only with the
// models.
TranscriptionHistoryEntry searchable(const QString &id, const QString &text, const QString &source,
                                     const QString &model)
{
    TranscriptionHistoryEntry entry;
    entry.id = id;
    entry.text = text;
    entry.sourceLabel = source;
    entry.model = model;
    return entry;
}

} // namespace

class TestHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void sharedStoreLivesInTheDataFolder();
    void addSurvivesRestart();
    void indexTextIsExact();
    void indexBytesStayAsWritten();
    void loadSortsNewestFirst();
    void unreadableIndexFailsWhole_data();
    void unreadableIndexFailsWhole();
    void unreadableIndexIsKeptAside();
    void indexLayouts_data();
    void indexLayouts();
    void addEdgeCases_data();
    void addEdgeCases();
    void blankTextWithoutRecordingStoresNothing();
    void transcriptionReplacesBareRecording();
    void deleteRemovesExactlyTheEntryFiles();
    void deleteTakesTheChosenOfTwoWithOneId_data();
    void deleteTakesTheChosenOfTwoWithOneId();
    void pathsOutsideTheStoreAreLeftAlone_data();
    void pathsOutsideTheStoreAreLeftAlone();
    void failedWriteLosesNothing();
    void failedIndexSaveKeepsTheNewEntry();
    void fullDiskLosesNothing_data();
    void fullDiskLosesNothing();
    void unfinishedFilesGoAtTheNextStart_data();
    void unfinishedFilesGoAtTheNextStart();
    void aCopyWhoseIndexFailedGoesAtTheNextStart();
    void restoredIndexLeavesLaterFilesAlone();
    void killedFirstAddLeavesNothing();
    void pipeAsIndexDoesNotHang();
    void savesLandInTheOrderMade();
    void saveDuringTheLoadKeepsBoth();
    void aStoreThatWaitsKeepsWhatWasAsked();
    void observersHearBeforeAndAfter();
    void saveStepPerScreen_data();
    void saveStepPerScreen();
    void saveStepFallbacksAndBlankRuns();
    void searchFilterFollowsTheWholeScan();
    void foldedQueryFindsWhatFoldingFinds_data();
    void foldedQueryFindsWhatFoldingFinds();
    void savedEntriesKeepTheOtherRows();
    void rowsOfIdsFollowEveryChange();
    void scatteredHitsKeepTheSelectedRow();
    void modelFollowsTheSavesAsTold();
    void directReadingReadsAsQtDoes_data();
    void directReadingReadsAsQtDoes();
    void writtenDatesSortAsQtReadsThem_data();
    void writtenDatesSortAsQtReadsThem();
    void aReadListComesWithItsRows();
};

// shared() hands back the same store on every call, rooted at the application support folder plus
// "/velnote". Its transcripts and recordings folders exist once it has loaded.
void TestHistoryStore::sharedStoreLivesInTheDataFolder()
{
    TranscriptionHistoryStore &store = TranscriptionHistoryStore::shared();
    QCOMPARE(&store, &TranscriptionHistoryStore::shared());
    settle(store);
    const QString folder = StandardFolders::applicationSupport() + QStringLiteral("/velnote");
    QCOMPARE(store.historyURL(), folder + QStringLiteral("/transcription-history.json"));
    QVERIFY(QFileInfo(store.transcriptsDirectory()).isDir());
    QVERIFY(QFileInfo(store.recordingsDirectory()).isDir());
    QCOMPARE(store.recordingsDirectory(), folder + QStringLiteral("/recordings"));
}

// Makes two adds, then a second store on the same folder must read back both. The first keeps its
// trimmed text, source, model, language and exact .srt bytes; the second has its recording copied
// into recordings under the base name, and no .srt. The shapes of the id, the file base name and
// createdAt are checked too.
void TestHistoryStore::addSurvivesRestart()
{
    QTemporaryDir root;
    QTemporaryDir media;
    const QString take = media.filePath(QStringLiteral("take.m4a"));
    writeFile(take, "audio bytes");
    const QString srt = QStringLiteral("1\n00:00:00,000 --> 00:00:02,000\nHello world\n\n");
    {
        TranscriptionHistoryStore store(root.path());
        settle(store);
        // Spaces and line breaks around the text are trimmed, giving "Hello world" in the entry
        // and in its .txt.
        store.add(QStringLiteral("  \n Hello world \n"), srt, QStringLiteral("/media/a b/clip.mp4"),
                  QStringLiteral("Base"), QStringLiteral("en"), false, std::nullopt, false);
        settle(store);
        // The take is passed both as source and as recording; its copy keeps the .m4a suffix.
        store.add(QStringLiteral("Second"), std::nullopt, take, QStringLiteral("Tiny"), QStringLiteral("auto"), false,
                  take, true);
        settle(store);
        QCOMPARE(store.entries().size(), 2);
        QVERIFY(!store.errorMessage());
    }
    TranscriptionHistoryStore reopened(root.path());
    settle(reopened);
    QVERIFY(!reopened.errorMessage());
    QCOMPARE(reopened.entries().size(), 2);
    // Entries come newest first, so the second add is row 0.
    const TranscriptionHistoryEntry second = reopened.entries().at(0);
    const TranscriptionHistoryEntry first = reopened.entries().at(1);

    QCOMPARE(first.text, QStringLiteral("Hello world"));
    QCOMPARE(first.sourceLabel, QStringLiteral("/media/a b/clip.mp4"));
    QCOMPARE(first.model, QStringLiteral("Base"));
    QCOMPARE(first.language, QStringLiteral("en"));
    QCOMPARE(readFile(first.txtPath), QByteArray("Hello world"));
    QVERIFY(first.srtPath);
    QCOMPARE(readFile(*first.srtPath), srt.toUtf8());
    QVERIFY(!first.recordingPath);

    QVERIFY(second.recordingPath);
    QCOMPARE(QFileInfo(*second.recordingPath).absolutePath(), reopened.recordingsDirectory());
    QCOMPARE(readFile(*second.recordingPath), QByteArray("audio bytes"));
    QVERIFY(!second.srtPath);

    // Id, base name and date as the index format has them; the base name has
    // its own UUID, not the id's.
    const QRegularExpression idShape(QStringLiteral(R"(^\d{13}-[0-9a-f]{6}$)"));
    const QRegularExpression baseShape(QStringLiteral(R"(^whisper-output-(\d{13}-[0-9a-f]{6})$)"));
    QVERIFY2(idShape.match(second.id).hasMatch(), qPrintable(second.id));
    const QString base = QFileInfo(second.txtPath).completeBaseName();
    const QRegularExpressionMatch baseMatch = baseShape.match(base);
    QVERIFY2(baseMatch.hasMatch(), qPrintable(base));
    // The base name's last six characters differ from the id's, so neither is derived from the
    // other.
    QVERIFY(baseMatch.captured(1).right(6) != second.id.right(6));
    QCOMPARE(QFileInfo(*second.recordingPath).fileName(), base + QStringLiteral(".m4a"));
    QCOMPARE(QFileInfo(second.txtPath).absolutePath(), reopened.transcriptsDirectory());
    QVERIFY(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                .match(second.createdAt)
                .hasMatch());
    QVERIFY(isoFormatter::date(second.createdAt));
}

// The index starts compact, with a null srtPath, an unknown "extra" key and a recording path.
// Deleting "gone" makes the store write it back, and the bytes must match `expected`: two-space
// indent, keys sorted, the null and the unknown key dropped, and the other entries in their order.
void TestHistoryStore::indexTextIsExact()
{
    QTemporaryDir root;
    const QString index = root.filePath(QStringLiteral("transcription-history.json"));
    // Compact input with a null, an unknown key and a bare recording.
    writeFile(index,
              "[" +
                  entryJson(QStringLiteral("2"), QStringLiteral("2025-03-04T09:15:27.042Z"), QStringLiteral("/s/2.txt"),
                            R"(,"srtPath":null,"recordingPath":"/s/recordings/2.wav","extra":1)") +
                  "," +
                  entryJson(QStringLiteral("1"), QStringLiteral("2025-03-04T09:15:26.000Z"), QStringLiteral("/s/1.txt"),
                            R"(,"srtPath":"/s/1.srt")") +
                  "," +
                  entryJson(QStringLiteral("gone"), QStringLiteral("2025-03-04T09:15:25.000Z"),
                            QStringLiteral("/s/gone.txt")) +
                  "]");
    TranscriptionHistoryStore store(root.path());
    settle(store);
    QVERIFY(!store.errorMessage());
    // The delete is what makes the store save; the deleted entry's .txt names a path outside the
    // store, which is left alone.
    store.deleteEntry(entryWithId(store, QStringLiteral("gone")));
    settle(store);
    QVERIFY(!store.errorMessage());

    const QByteArray expected = R"([
  {
    "createdAt" : "2025-03-04T09:15:27.042Z",
    "diarization" : false,
    "id" : "2",
    "language" : "en",
    "model" : "Base",
    "recordingPath" : "/s/recordings/2.wav",
    "sourceLabel" : "/media/2.wav",
    "text" : "t 2",
    "txtPath" : "/s/2.txt"
  },
  {
    "createdAt" : "2025-03-04T09:15:26.000Z",
    "diarization" : false,
    "id" : "1",
    "language" : "en",
    "model" : "Base",
    "sourceLabel" : "/media/1.wav",
    "srtPath" : "/s/1.srt",
    "text" : "t 1",
    "txtPath" : "/s/1.txt"
  }
])";
    QCOMPARE(readFile(index), expected);
}

void TestHistoryStore::indexBytesStayAsWritten()
{
    // An index in an older layout (compact, keys in any order, escaped
    // slashes, nulls, unknown keys holding brackets and quotes, ties and
    // unreadable dates), and the bytes this store writes for it: kept in
    // tests/data so a change of the writer or the reader shows here.
    QTemporaryDir root;
    const QString index = root.filePath(QStringLiteral("transcription-history.json"));
    QVERIFY(QFile::copy(QFINDTESTDATA("../data/history/older-layout.json"), index));
    // QFile::copy keeps the source's permissions; the owner is given write access so the store can
    // replace the index.
    QVERIFY(QFile::setPermissions(index, QFile::ReadOwner | QFile::WriteOwner));
    const QByteArray expected = readFile(QFINDTESTDATA("../data/history/older-layout.saved.json"));
    {
        TranscriptionHistoryStore store(root.path());
        settle(store);
        QVERIFY(!store.errorMessage());
        // The delete rewrites the index, and the result must equal the saved reference file byte
        // for byte.
        QCOMPARE(ids(store), (QStringList{"new", "a", "drop", "tie1", "tie2", "junk", "nofrac"}));
        store.deleteEntry(entryWithId(store, QStringLiteral("drop")));
        settle(store);
        QVERIFY(!store.errorMessage());
        QCOMPARE(readFile(index), expected);
    }
    // Read back as written, and kept byte for byte under a new entry.
    TranscriptionHistoryStore store(root.path());
    settle(store);
    // A new store reads back what was written: the same entries less "drop".
    QCOMPARE(ids(store), (QStringList{"new", "a", "tie1", "tie2", "junk", "nofrac"}));
    store.add(QStringLiteral("added"), std::nullopt, QStringLiteral("/m/added.wav"), QStringLiteral("Base"),
              QStringLiteral("en"), false, std::nullopt, false);
    settle(store);
    const QByteArray after = readFile(index);
    QVERIFY(after.startsWith("[\n  {\n    \"createdAt\""));
    // `expected` opens with "[\n", so mid(2) is the old entries untouched; they must follow the
    // new entry's closing "  },\n" exactly as written before.
    QVERIFY(after.endsWith("\n  },\n" + expected.mid(2)));
}

// Dates in several forms are sorted newest first. "new", with one fractional digit, leads; tieA
// and tieB name the same instant (01:00+01:00 is 00:00Z) and keep file order. "noFraction", though
// in 2030, lands after "old" along with "junk", both at the end in file order.
void TestHistoryStore::loadSortsNewestFirst()
{
    QTemporaryDir root;
    writeFile(
        root.filePath(QStringLiteral("transcription-history.json")),
        "[" + entryJson(QStringLiteral("noFraction"), QStringLiteral("2030-01-01T00:00:00Z"), QStringLiteral("/x")) +
            "," + entryJson(QStringLiteral("old"), QStringLiteral("2024-01-01T00:00:00.000Z"), QStringLiteral("/x")) +
            "," + entryJson(QStringLiteral("tieA"), QStringLiteral("2025-01-01T00:00:00.000Z"), QStringLiteral("/x")) +
            "," + entryJson(QStringLiteral("junk"), QStringLiteral("yesterday"), QStringLiteral("/x")) + "," +
            entryJson(QStringLiteral("tieB"), QStringLiteral("2025-01-01T01:00:00.000+01:00"), QStringLiteral("/x")) +
            "," + entryJson(QStringLiteral("new"), QStringLiteral("2026-01-01T00:00:00.5Z"), QStringLiteral("/x")) +
            "]");
    TranscriptionHistoryStore store(root.path());
    settle(store);
    QVERIFY(!store.errorMessage());
    QCOMPARE(ids(store), (QStringList{QStringLiteral("new"), QStringLiteral("tieA"), QStringLiteral("tieB"),
                                      QStringLiteral("old"), QStringLiteral("noFraction"), QStringLiteral("junk")}));
}

// Each row's index must be refused whole: a stray brace, an object instead of a list, a second
// entry without txtPath, diarization as a string, srtPath as a number.
void TestHistoryStore::unreadableIndexFailsWhole_data()
{
    QTest::addColumn<QByteArray>("index");
    const QByteArray good = entryJson(QStringLiteral("a"), QStringLiteral("2025-01-01T00:00:00.000Z"), "/x");
    QTest::newRow("bad byte") << QByteArray("[" + good + "}");
    QTest::newRow("not a list") << QByteArray(good);
    // Only the second entry is bad, so a reader that kept the good first one would fail this row.
    QTest::newRow("missing txtPath") << QByteArray("[" + good + "," + QByteArray(good).replace("\"txtPath\"", "\"t\"") +
                                                   "]");
    QTest::newRow("wrong type") << QByteArray("[" + QByteArray(good).replace("false", "\"no\"") + "]");
    QTest::newRow("srtPath a number") << QByteArray("[" + good.chopped(1) + ",\"srtPath\":3}]");
}

// A reload of a bad index keeps the entries of the last good load and leaves the file untouched.
// The message must carry something after its 24-character prefix "Unable to read history: ".
void TestHistoryStore::unreadableIndexFailsWhole()
{
    QFETCH(QByteArray, index);
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("transcription-history.json"));
    writeFile(path, "[" + entryJson(QStringLiteral("kept"), QStringLiteral("2025-01-01T00:00:00.000Z"), "/x") + "]");
    TranscriptionHistoryStore store(root.path());
    settle(store);
    QCOMPARE(ids(store), QStringList{QStringLiteral("kept")});

    writeFile(path, index);
    store.load();
    settle(store);
    QVERIFY(store.errorMessage());
    QVERIFY2(store.errorMessage()->startsWith(QStringLiteral("Unable to read history: ")) &&
                 store.errorMessage()->size() > 24,
             qPrintable(*store.errorMessage()));
    QCOMPARE(ids(store), QStringList{QStringLiteral("kept")});
    // A read does not move the bad file aside; that happens only at the next save, as
    // unreadableIndexIsKeptAside shows.
    QCOMPARE(readFile(path), index);
}

void TestHistoryStore::indexLayouts_data()
{
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<QStringList>("loaded");
    // After "Unable to read history: "; "parse" for what Qt's reader says of
    // the whole document.
    QTest::addColumn<QString>("error");
    // Every entry shares its date and txtPath; only the id and any extra keys differ.
    const auto entry = [](const char *id, const QByteArray &extra = {}) {
        return entryJson(QString::fromLatin1(id), QStringLiteral("2025-01-01T00:00:00.000Z"), "/x", extra);
    };
    const QString parse = QStringLiteral("parse");
    // Brackets, braces, commas and escaped quotes inside strings must not end an entry or the
    // list.
    QTest::newRow("brackets and commas in strings")
        << QByteArray("[" + entry("a]", R"(,"note":"},{\"],[\\")") + "," + entry("b,") + "]") << QStringList{"a]", "b,"}
        << QString();
    QTest::newRow("tabs and CRLF") << QByteArray("\t[\r\n" + entry("a") + "\r\n,\t" + entry("b") + " ]\r\n ")
                                   << QStringList{"a", "b"} << QString();
    // An empty list is a good index with no entries and no error.
    QTest::newRow("empty") << QByteArray(" [ ] ") << QStringList() << QString();
    QTest::newRow("trailing comma") << QByteArray("[" + entry("a") + ",]") << QStringList() << parse;
    QTest::newRow("leading comma") << QByteArray("[," + entry("a") + "]") << QStringList() << parse;
    QTest::newRow("after the end") << QByteArray("[" + entry("a") + "] x") << QStringList() << parse;
    QTest::newRow("unclosed") << QByteArray("[" + entry("a")) << QStringList() << parse;
    // Entry numbers count from 1, so the bad second entry is reported as "entry 2".
    QTest::newRow("a list in the list") << QByteArray("[[" + entry("a") + "]]") << QStringList()
                                        << QStringLiteral("entry 1: an entry is not a JSON object.");
    QTest::newRow("a bad entry after a good one")
        << QByteArray("[" + entry("a") + "," + entry("b").replace("false", "0") + "]") << QStringList()
        << QStringLiteral("entry 2: the value of \"diarization\" is not true or false.");
}

// Loads each index into a fresh store and compares its entries and error text. For "parse" rows
// the expected text is built from what QJsonDocument reports: its error string and byte offset,
// then " of transcription-history.json.".
void TestHistoryStore::indexLayouts()
{
    QFETCH(QByteArray, index);
    QFETCH(QStringList, loaded);
    QFETCH(QString, error);
    QTemporaryDir root;
    writeFile(root.filePath(QStringLiteral("transcription-history.json")), index);
    TranscriptionHistoryStore store(root.path());
    settle(store);
    if (error == QStringLiteral("parse")) {
        QJsonParseError parseError;
        // Run only for its parse error, so the store's message can be compared with Qt's own
        // words.
        QJsonDocument::fromJson(index, &parseError);
        QVERIFY(parseError.error != QJsonParseError::NoError);
        error = QStringLiteral("%1 at byte %2 of transcription-history.json.")
                    .arg(parseError.errorString())
                    .arg(parseError.offset);
    }
    QCOMPARE(store.errorMessage(),
             error.isEmpty() ? std::nullopt : std::optional(QStringLiteral("Unable to read history: ") + error));
    // A failed read loads nothing, as the store starts empty.
    QCOMPARE(ids(store), loaded);
}

// A control byte makes the index unreadable. The first add after that moves the file aside, bytes
// intact, as transcription-history.unreadable-*.json, and writes a new index holding the new entry
// alone. errorMessage names the moved file. A later store reads the new index cleanly, and the
// next successful add clears the message without making a second copy.
void TestHistoryStore::unreadableIndexIsKeptAside()
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("transcription-history.json"));
    const QByteArray broken =
        "[" + entryJson(QStringLiteral("a"), QStringLiteral("2025-01-01T00:00:00.000Z"), "/x") + ",\x01]";
    writeFile(path, broken);
    TranscriptionHistoryStore store(root.path());
    settle(store);
    QVERIFY(store.errorMessage()->startsWith(QStringLiteral("Unable to read history: ")));
    QVERIFY(store.entries().isEmpty());

    store.add(QStringLiteral("new text"), std::nullopt, QStringLiteral("src"), QStringLiteral("m"),
              QStringLiteral("auto"), false, std::nullopt, false);
    settle(store);
    QCOMPARE(store.entries().size(), 1);
    const QStringList aside =
        QDir(root.path()).entryList({QStringLiteral("transcription-history.unreadable-*.json")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(root.filePath(aside.first())), broken);
    QVERIFY(store.errorMessage());
    QVERIFY2(store.errorMessage()->contains(aside.first()), qPrintable(*store.errorMessage()));

    // The new index is good, and the next success clears the note.
    TranscriptionHistoryStore reopened(root.path());
    settle(reopened);
    QVERIFY(!reopened.errorMessage());
    QCOMPARE(reopened.entries(), store.entries());
    store.add(QStringLiteral("more"), std::nullopt, QStringLiteral("src2"), QStringLiteral("m"), QStringLiteral("auto"),
              false, std::nullopt, false);
    settle(store);
    QVERIFY(!store.errorMessage());
    QCOMPARE(QDir(root.path()).entryList({QStringLiteral("*.unreadable-*")}).size(), 1);
}

// Columns: the text and .srt given, the recording's name in a media folder and whether it exists,
// then the text stored, whether an .srt is kept, and the suffix of the recording copy.
void TestHistoryStore::addEdgeCases_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("srt");
    QTest::addColumn<QString>("recordingName"); // made in a media folder; "" = no recording path
    QTest::addColumn<bool>("recordingExists");
    QTest::addColumn<QString>("storedText");
    QTest::addColumn<bool>("hasSrt");
    QTest::addColumn<QString>("recordingSuffix"); // "" = no recordingPath

    const std::optional<QString> none;
    // Empty text is kept when a recording comes with it.
    QTest::newRow("bare recording, wav") << QString() << none << QStringLiteral("take.wav") << true << QString()
                                         << false << QStringLiteral("wav");
    // A recording without a suffix is copied with ".wav".
    QTest::newRow("recording without extension") << QStringLiteral("hi") << none << QStringLiteral("take") << true
                                                 << QStringLiteral("hi") << false << QStringLiteral("wav");
    QTest::newRow("m4a keeps m4a") << QStringLiteral("hi") << none << QStringLiteral("meeting.m4a") << true
                                   << QStringLiteral("hi") << false << QStringLiteral("m4a");
    // A recording path with no file behind it is dropped without an error.
    QTest::newRow("recording that is gone") << QStringLiteral("hi") << none << QStringLiteral("gone.wav") << false
                                            << QStringLiteral("hi") << false << QString();
    // An .srt of only whitespace is not kept, and the text loses its tab and newline.
    QTest::newRow("blank srt") << QStringLiteral("\thi\n") << std::optional<QString>(QStringLiteral(" \n\n "))
                               << QString() << false << QStringLiteral("hi") << false << QString();
    QTest::newRow("srt") << QStringLiteral("hi") << std::optional<QString>(QStringLiteral("1\n")) << QString() << false
                         << QStringLiteral("hi") << true << QString();
}

// Makes one add from the row's inputs and checks the stored text and .txt bytes. It also checks
// whether srtPath and recordingPath are set and written to JSON, and that the copy holds the
// source's bytes while the source stays in place.
void TestHistoryStore::addEdgeCases()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, srt);
    QFETCH(QString, recordingName);
    QFETCH(bool, recordingExists);
    QFETCH(QString, storedText);
    QFETCH(bool, hasSrt);
    QFETCH(QString, recordingSuffix);

    QTemporaryDir root;
    QTemporaryDir media;
    std::optional<QString> recording;
    if (!recordingName.isEmpty()) {
        recording = media.filePath(recordingName);
        if (recordingExists)
            writeFile(*recording, "RIFF");
    }
    TranscriptionHistoryStore store(root.path());
    settle(store);
    store.add(text, srt, QStringLiteral("label"), QStringLiteral("m"), QStringLiteral("en"), false, recording, false);
    settle(store);
    QVERIFY(!store.errorMessage());
    QCOMPARE(store.entries().size(), 1);
    const TranscriptionHistoryEntry entry = store.entries().first();
    QCOMPARE(entry.text, storedText);
    QCOMPARE(readFile(entry.txtPath), storedText.toUtf8());
    QCOMPARE(bool(entry.srtPath), hasSrt);
    QCOMPARE(entry.toJson().contains(QStringLiteral("srtPath")), hasSrt);
    if (recordingSuffix.isEmpty()) {
        QVERIFY(!entry.recordingPath);
        QVERIFY(!entry.toJson().contains(QStringLiteral("recordingPath")));
    } else {
        QVERIFY(entry.recordingPath);
        QCOMPARE(QFileInfo(*entry.recordingPath).suffix(), recordingSuffix);
        QCOMPARE(readFile(*entry.recordingPath), QByteArray("RIFF"));
        QVERIFY(QFileInfo::exists(*recording)); // the source stays where it was
    }
}

// The index "oops" leaves a read error. An add with blank text and no recording, even with an
// .srt, must do nothing: no aboutToChange, the same error, no transcript file, and the unreadable
// index neither moved aside nor replaced.
void TestHistoryStore::blankTextWithoutRecordingStoresNothing()
{
    QTemporaryDir root;
    writeFile(root.filePath(QStringLiteral("transcription-history.json")), "oops");
    TranscriptionHistoryStore store(root.path());
    settle(store);
    const std::optional<QString> error = store.errorMessage();
    QVERIFY(error);
    QSignalSpy changes(&store, &TranscriptionHistoryStore::aboutToChange);
    store.add(QStringLiteral(" \n\t "), QStringLiteral("1\n00:00:00,000 --> 00:00:01,000\nx\n"),
              QStringLiteral("label"), QStringLiteral("m"), QStringLiteral("en"), false, std::nullopt, true);
    settle(store);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(store.errorMessage(), error);
    QVERIFY(QDir(store.transcriptsDirectory()).isEmpty());
    QCOMPARE(readFile(store.historyURL()), QByteArray("oops"));
}

// A bare recording entry (empty text, "Unknown model") is added for a take, then a transcription
// of the same take with the last argument true. That leaves two entries: the transcription on top
// and the earlier unrelated one. The bare entry's .txt and copy are deleted, and the transcription
// gets a copy under a new name. The take and the other entry's file stay, and a reopened store
// agrees.
void TestHistoryStore::transcriptionReplacesBareRecording()
{
    QTemporaryDir root;
    QTemporaryDir media;
    const QString take = media.filePath(QStringLiteral("microphone_2026-01-01_10-00_abcdef.wav"));
    writeFile(take, "take");
    TranscriptionHistoryStore store(root.path());
    settle(store);
    store.add(QStringLiteral("other"), std::nullopt, QStringLiteral("/elsewhere.mp3"), QStringLiteral("m"),
              QStringLiteral("en"), false, std::nullopt, false);
    settle(store);
    const TranscriptionHistoryEntry other = store.entries().first();
    store.add(QString(), std::nullopt, take, QStringLiteral("Unknown model"), QStringLiteral("auto"), false, take,
              true);
    settle(store);
    const TranscriptionHistoryEntry bare = store.entries().first();
    QVERIFY(bare.recordingPath);
    QVERIFY(QFileInfo::exists(*bare.recordingPath));

    store.add(QStringLiteral("Hello world"), QStringLiteral("1\n00:00:00,000 --> 00:00:02,000\nHello world\n"), take,
              QStringLiteral("Base"), QStringLiteral("auto"), false, take, true);
    settle(store);
    QVERIFY(!store.errorMessage());
    QCOMPARE(store.entries().size(), 2);
    const TranscriptionHistoryEntry done = store.entries().first();
    QCOMPARE(done.text, QStringLiteral("Hello world"));
    QCOMPARE(store.entries().at(1), other);
    QVERIFY(!QFileInfo::exists(bare.txtPath));
    QVERIFY(!QFileInfo::exists(*bare.recordingPath));
    QVERIFY(done.recordingPath && *done.recordingPath != *bare.recordingPath);
    QCOMPARE(readFile(*done.recordingPath), QByteArray("take"));
    QVERIFY(QFileInfo::exists(other.txtPath));
    QVERIFY(QFileInfo::exists(take));

    TranscriptionHistoryStore reopened(root.path());
    settle(reopened);
    QCOMPARE(reopened.entries(), store.entries());
}

// Two adds sharing one take each get their own .txt, .srt and recording copy. Deleting an unknown
// id must signal nothing. Deleting b removes exactly its three files and leaves a's three and the
// take, so transcripts holds 2 files and recordings 1.
void TestHistoryStore::deleteRemovesExactlyTheEntryFiles()
{
    QTemporaryDir root;
    QTemporaryDir media;
    const QString take = media.filePath(QStringLiteral("take.wav"));
    writeFile(take, "take");
    TranscriptionHistoryStore store(root.path());
    settle(store);
    // Both adds pass the same take; each entry's copy gets a name of its own.
    for (const QString &label : {QStringLiteral("a"), QStringLiteral("b")})
        store.add(label, QStringLiteral("1\n"), label, QStringLiteral("m"), QStringLiteral("en"), false, take, false);
    settle(store);
    const TranscriptionHistoryEntry b = store.entries().at(0);
    const TranscriptionHistoryEntry a = store.entries().at(1);

    QSignalSpy changes(&store, &TranscriptionHistoryStore::aboutToChange);
    store.deleteEntry(entryWithId(store, QStringLiteral("no such id")));
    settle(store);
    QCOMPARE(changes.size(), 0);

    store.deleteEntry(b);
    settle(store);
    QVERIFY(!store.errorMessage());
    QCOMPARE(store.entries(), QList<TranscriptionHistoryEntry>{a});
    for (const QString &path : {b.txtPath, *b.srtPath, *b.recordingPath})
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    for (const QString &path : {a.txtPath, *a.srtPath, *a.recordingPath, take})
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    QCOMPARE(QDir(store.transcriptsDirectory()).entryList(QDir::Files).size(), 2);
    QCOMPARE(QDir(store.recordingsDirectory()).entryList(QDir::Files).size(), 1);
    QCOMPARE(entriesIn(root.path()), store.entries());
}

// Which of the two rows to delete, whether both name the same .txt, and whether an add is queued
// before the delete.
void TestHistoryStore::deleteTakesTheChosenOfTwoWithOneId_data()
{
    QTest::addColumn<int>("chosen");
    QTest::addColumn<bool>("sharedFiles"); // an entry copied within the index
    QTest::addColumn<bool>("whileSaving"); // a save's list comes back meanwhile
    QTest::newRow("the upper") << 0 << false << false;
    QTest::newRow("the lower") << 1 << false << false;
    QTest::newRow("the lower, sharing its files") << 1 << true << false;
    QTest::newRow("the lower, during a save") << 1 << false << true;
}

// Two entries share one id, a day apart, the upper one newer. deleteEntry must remove the entry
// passed, not the first match on its id, and every list the store publishes meanwhile must still
// show the kept one. A .txt both entries name stays, since the kept entry still uses it.
void TestHistoryStore::deleteTakesTheChosenOfTwoWithOneId()
{
    QFETCH(int, chosen);
    QFETCH(bool, sharedFiles);
    QFETCH(bool, whileSaving);
    // An index merged by hand: two entries of one id.
    QTemporaryDir root;
    const QString transcripts = root.filePath(QStringLiteral("transcripts/"));
    const QStringList txt{transcripts + QStringLiteral("upper.txt"),
                          transcripts + (sharedFiles ? QStringLiteral("upper.txt") : QStringLiteral("lower.txt"))};
    for (const QString &path : txt)
        writeFile(path, "words");
    writeFile(root.filePath(QStringLiteral("transcription-history.json")),
              "[" + entryJson(QStringLiteral("same"), QStringLiteral("2025-03-04T09:15:27.042Z"), txt[0]) + "," +
                  entryJson(QStringLiteral("same"), QStringLiteral("2025-03-03T09:15:27.042Z"), txt[1]) + "]");
    TranscriptionHistoryStore store(root.path());
    settle(store);
    QCOMPARE(store.entries().size(), 2);
    // Newest first, so row 0 is the entry dated 4 March, naming upper.txt.
    const TranscriptionHistoryEntry deleted = store.entries().at(chosen);
    const TranscriptionHistoryEntry kept = store.entries().at(1 - chosen);

    QList<bool> keptShown;
    // Records, on each change, whether the kept entry is listed, so a moment where it went missing
    // shows up.
    connect(&store, &TranscriptionHistoryStore::entriesChanged, &store,
            [&] { keptShown << store.entries().contains(kept); });
    if (whileSaving)
        store.add(QStringLiteral("new"), std::nullopt, QStringLiteral("/media/new.wav"), QStringLiteral("m"),
                  QStringLiteral("en"), false, std::nullopt, false);
    store.deleteEntry(deleted);
    settle(store);
    QVERIFY(!store.errorMessage());
    QVERIFY(!keptShown.contains(false));
    QVERIFY(store.entries().contains(kept) && !store.entries().contains(deleted));
    QCOMPARE(entriesIn(root.path()), store.entries());
    QVERIFY(QFileInfo::exists(kept.txtPath));
    QCOMPARE(QFileInfo::exists(deleted.txtPath), sharedFiles);
}

void TestHistoryStore::pathsOutsideTheStoreAreLeftAlone_data()
{
    QTest::addColumn<bool>("byReplace");
    QTest::newRow("delete") << false;
    QTest::newRow("replace") << true;
}

// These entries name files outside the store, a path reaching in through "..", files in the wrong
// folder for their kind, and a relative path. Deleting or replacing every entry must leave each of
// those files still holding "keep".
void TestHistoryStore::pathsOutsideTheStoreAreLeftAlone()
{
    QFETCH(bool, byReplace);
    QTemporaryDir root;
    QTemporaryDir outside;
    const QString store = QDir::cleanPath(root.path());
    const QString precious = outside.filePath(QStringLiteral("precious.txt"));
    // Once cleaned, this path lies in the store folder itself beside the index, not in
    // transcripts.
    const QString escaped = store + QStringLiteral("/transcripts/../escaped.txt"); // in the store folder itself
    const QString recordingInTranscripts = store + QStringLiteral("/transcripts/rec.wav");
    const QString srtInRecordings = store + QStringLiteral("/recordings/x.srt");
    for (const QString &path : {precious, escaped, recordingInTranscripts, srtInRecordings})
        writeFile(path, "keep");
    const QByteArray extra =
        QStringLiteral(R"(,"srtPath":"%1","recordingPath":"%2")").arg(srtInRecordings, recordingInTranscripts).toUtf8();
    writeFile(root.filePath(QStringLiteral("transcription-history.json")),
              "[" + entryJson(QStringLiteral("e1"), QStringLiteral("2025-01-01T00:00:00.000Z"), precious, extra) + "," +
                  entryJson(QStringLiteral("e2"), QStringLiteral("2024-01-01T00:00:00.000Z"), escaped) + "," +
                  entryJson(QStringLiteral("e3"), QStringLiteral("2023-01-01T00:00:00.000Z"),
                            QStringLiteral("relative.txt")) +
                  "]");
    TranscriptionHistoryStore history(root.path());
    settle(history);
    QCOMPARE(history.entries().size(), 3);
    if (byReplace) {
        // Walks a copy of the list; each add passes an entry's source with the last argument true,
        // so it replaces that entry.
        for (const TranscriptionHistoryEntry &entry : QList<TranscriptionHistoryEntry>(history.entries()))
            history.add(QStringLiteral("new"), std::nullopt, entry.sourceLabel, QStringLiteral("m"),
                        QStringLiteral("en"), false, std::nullopt, true);
    } else {
        for (const QString &id : {QStringLiteral("e1"), QStringLiteral("e2"), QStringLiteral("e3")})
            history.deleteEntry(entryWithId(history, id));
    }
    settle(history);
    QVERIFY(!history.errorMessage());
    QCOMPARE(history.entries().size(), byReplace ? 3 : 0);
    for (const QString &path : {precious, escaped, recordingInTranscripts, srtInRecordings})
        QCOMPARE(readFile(path), QByteArray("keep"));
}

// A file named "transcripts" stands where the folder goes, so writing the new .txt fails. The
// replacing add must report "Unable to save history: " with a reason, to errorMessage and to its
// completion alike. The list, the index bytes and the old recording must stay as they were. With
// the file gone, the next add succeeds and clears the message.
void TestHistoryStore::failedWriteLosesNothing()
{
    QTemporaryDir root;
    const QString index = root.filePath(QStringLiteral("transcription-history.json"));
    const QString recording = root.filePath(QStringLiteral("recordings/old.wav"));
    writeFile(recording, "old take");
    writeFile(root.filePath(QStringLiteral("transcripts")), "a file where the folder should be");
    const QByteArray before = "[" +
                              entryJson(QStringLiteral("old"), QStringLiteral("2025-01-01T00:00:00.000Z"),
                                        root.filePath("recordings/old.txt"),
                                        QStringLiteral(R"(,"recordingPath":"%1")").arg(recording).toUtf8()) +
                              "]";
    writeFile(index, before);
    TranscriptionHistoryStore store(root.path());
    settle(store);
    const QList<TranscriptionHistoryEntry> entries = store.entries();
    QCOMPARE(entries.size(), 1);

    // A replacing add: the old entry and its recording must survive the failure.
    std::optional<QString> failure;
    store.add(QStringLiteral("new"), std::nullopt, entries.first().sourceLabel, QStringLiteral("m"),
              QStringLiteral("en"), false, std::nullopt, true,
              [&failure](const std::optional<QString> &reason) { failure = reason; });
    settle(store);
    QVERIFY(store.errorMessage());
    QCOMPARE(failure, store.errorMessage());
    QVERIFY2(store.errorMessage()->startsWith(QStringLiteral("Unable to save history: ")) &&
                 store.errorMessage()->size() > 24,
             qPrintable(*store.errorMessage()));
    QCOMPARE(store.entries(), entries);
    QCOMPARE(readFile(index), before);
    QCOMPARE(readFile(recording), QByteArray("old take"));

    // Once the folder is back, the next add clears the message.
    QVERIFY(QFile::remove(root.filePath(QStringLiteral("transcripts"))));
    // Not a replacing add, so the old entry stays beside the new one: two entries.
    store.add(QStringLiteral("new"), std::nullopt, QStringLiteral("x"), QStringLiteral("m"), QStringLiteral("en"),
              false, std::nullopt, false);
    settle(store);
    QVERIFY(!store.errorMessage());
    QCOMPARE(store.entries().size(), 2);
}

// With a folder where the index goes, the entry's files are written but the index save fails. The
// add reports "Unable to save history: " yet keeps the entry listed, and a later delete reports
// "Unable to update history: " while its change still shows in the list. Once the folder is gone,
// the next add saves everything listed.
void TestHistoryStore::failedIndexSaveKeepsTheNewEntry()
{
    QTemporaryDir root;
    TranscriptionHistoryStore store(root.path());
    settle(store);
    // What the add's completion heard.
    const auto add = [&store](const QString &text) {
        // "not told" separates a completion that never ran from one that ran with no failure.
        std::optional<QString> failure = QStringLiteral("not told");
        store.add(text, std::nullopt, text, QStringLiteral("m"), QStringLiteral("en"), false, std::nullopt, false,
                  [&failure](const std::optional<QString> &reason) { failure = reason; });
        settle(store);
        return failure;
    };
    add(QStringLiteral("a"));
    const QString index = store.historyURL();
    // The index is removed and a folder made in its place by writing a file inside it.
    QVERIFY(QFile::remove(index));
    writeFile(index + QStringLiteral("/blocker"), "x"); // a folder where the index should be

    QCOMPARE(add(QStringLiteral("b")), store.errorMessage());
    QVERIFY2(store.errorMessage() && store.errorMessage()->startsWith(QStringLiteral("Unable to save history: ")),
             qPrintable(store.errorMessage().value_or(QString())));
    QCOMPARE(store.entries().size(), 2);
    const TranscriptionHistoryEntry b = store.entries().first();
    QCOMPARE(b.text, QStringLiteral("b"));

    store.deleteEntry(store.entries().at(1));
    settle(store);
    QVERIFY2(store.errorMessage() && store.errorMessage()->startsWith(QStringLiteral("Unable to update history: ")),
             qPrintable(store.errorMessage().value_or(QString())));
    QCOMPARE(store.entries(), QList<TranscriptionHistoryEntry>{b});

    // The next successful save stores what the failed one could not.
    QVERIFY(QDir(index).removeRecursively());
    add(QStringLiteral("c"));
    QVERIFY(!store.errorMessage());
    TranscriptionHistoryStore reopened(root.path());
    settle(reopened);
    QCOMPARE(reopened.entries(), store.entries());
    // a was deleted, leaving b and c.
    QCOMPARE(reopened.entries().size(), 2);
}

// The new add's .srt, whether it copies a recording, and the bytes left free on the disk.
void TestHistoryStore::fullDiskLosesNothing_data()
{
    QTest::addColumn<QString>("srt");
    QTest::addColumn<bool>("withRecording");
    QTest::addColumn<int>("room");
    QTest::newRow("text") << QString() << false << 0;
    QTest::newRow("text and subtitles") << QStringLiteral("1\n00:00:00,000 --> 00:00:02,000\nHi\n") << false << 0;
    // Room for the new .txt but not for the copy of the recording.
    QTest::newRow("recording copy") << QString() << true << 8192;
}

// The store lives on a 256 KiB tmpfs. A first add with text, .srt and a 40000-byte copy succeeds,
// then the disk is filled to `room` free bytes. A replacing add must fail with the system's "No
// space left on device" text and leave every earlier file byte for byte, with no file of its own
// left, hidden ones included. With room again, an add goes through.
void TestHistoryStore::fullDiskLosesNothing()
{
    QFETCH(QString, srt);
    QFETCH(bool, withRecording);
    QFETCH(int, room);
    QTemporaryDir root;
    const QString storeFolder = root.filePath(QStringLiteral("store"));
    test::SmallTmpfs disk;
    VELNOTE_MOUNT_TMPFS(disk, storeFolder, 256 * 1024);
    const QString take = root.filePath(QStringLiteral("take.wav"));
    writeFile(take, QByteArray(40000, 'w'));

    TranscriptionHistoryStore store(storeFolder);
    settle(store);
    store.add(QStringLiteral("first words"), QStringLiteral("1\n00:00:00,000 --> 00:00:01,000\nfirst\n"),
              QStringLiteral("/media/a.wav"), QStringLiteral("Base"), QStringLiteral("en"), false, take, false);
    settle(store);
    QVERIFY(!store.errorMessage());
    const QList<TranscriptionHistoryEntry> before = store.entries();
    // Maps each path to its bytes, for the first entry's three files and for the index.
    QHash<QString, QByteArray> files;
    for (const QString &path :
         {before.first().txtPath, *before.first().srtPath, *before.first().recordingPath, store.historyURL()})
        files.insert(path, readFile(path));
    QVERIFY(disk.fill(room));

    store.add(QStringLiteral("second words"), srt.isEmpty() ? std::nullopt : std::optional<QString>(srt),
              QStringLiteral("/media/a.wav"), QStringLiteral("Base"), QStringLiteral("en"), false,
              withRecording ? std::optional<QString>(take) : std::nullopt, true);
    settle(store);
    QVERIFY(store.errorMessage());
    QVERIFY2(store.errorMessage()->startsWith(QStringLiteral("Unable to save history: ")) &&
                 store.errorMessage()->contains(QStringLiteral("No space left on device")),
             qPrintable(*store.errorMessage()));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY2(readFile(it.key()) == it.value(), qPrintable(it.key()));
    // Nothing the failed add wrote is left beside them (its .txt, written
    // before the copy failed, went with it), nor its record.
    QCOMPARE(QDir(store.transcriptsDirectory()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    QCOMPARE(QDir(store.recordingsDirectory()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // Only ".filler" and the index remain in the store folder: no hidden temporary and no record
    // of the failed add.
    QCOMPARE(QDir(storeFolder).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral(".filler"), QStringLiteral("transcription-history.json")}));
    TranscriptionHistoryStore reopened(storeFolder);
    settle(reopened);
    // A fresh store sees exactly the first entry, so the index on disk was never touched.
    QCOMPARE(reopened.entries(), before);

    // With room again the same add goes through.
    disk.drain();
    store.add(QStringLiteral("second words"), std::nullopt, QStringLiteral("/media/b.wav"), QStringLiteral("Base"),
              QStringLiteral("en"), false, std::nullopt, false);
    settle(store);
    QVERIFY(!store.errorMessage());
    // A different source and no replacing, so two entries.
    QCOMPARE(entriesIn(storeFolder).size(), 2);
}

// The state of the index at the next start: read, unreadable, or removed.
void TestHistoryStore::unfinishedFilesGoAtTheNextStart_data()
{
    QTest::addColumn<QString>("index"); // "read", "unreadable" or "missing"
    QTest::newRow("index read") << "read";
    QTest::newRow("unreadable index: only the hidden files") << "unreadable";
    QTest::newRow("no index") << "missing";
}

// What a kill or a full disk leaves in the store's folders goes at the next
// start: the hidden files writes grow in, and the files of an add whose
// record says it never reached a saved index. Anything else stays: the
// entries' own files, files of the store's naming that no record names,
// whatever their time, foreign names, links.
void TestHistoryStore::unfinishedFilesGoAtTheNextStart()
{
    QFETCH(QString, index);
    QTemporaryDir root;
    QTemporaryDir media;
    const QString take = media.filePath(QStringLiteral("take.m4a"));
    writeFile(take, QByteArray(3000, 't'));
    QList<TranscriptionHistoryEntry> saved;
    QString indexPath;
    QString transcripts;
    QString recordings;
    {
        TranscriptionHistoryStore store(root.path());
        store.add(QStringLiteral("kept words"), QStringLiteral("1\n00:00:00,000 --> 00:00:01,000\nkept\n"), take,
                  QStringLiteral("Base"), QStringLiteral("en"), false, take, true);
        settle(store);
        QVERIFY(!store.errorMessage());
        saved = store.entries();
        indexPath = store.historyURL();
        transcripts = store.transcriptsDirectory();
        recordings = store.recordingsDirectory();
    }
    // After a clean add the store folder holds only the index; nothing of the add itself is left
    // to clear.
    QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("transcription-history.json")});
    // The index stamped an hour ago, as a restored or synced copy may be:
    // files of the store's naming stamped since, which no record names,
    // stay.
    const qint64 savedAt = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
    const struct timespec times[2] = {{savedAt / 1000, 0}, {savedAt / 1000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(indexPath).constData(), times, 0), 0);
    // `later` and `earlier` fall a minute after and before the index's time, in the same
    // millisecond form as the base names.
    const QString later = QString::number(savedAt + 60 * 1000);
    const QString earlier = QString::number(savedAt - 60 * 1000);
    const QString unsavedBase = QStringLiteral("whisper-output-") + later + QStringLiteral("-abc123");
    const QString savedBase = QFileInfo(saved.first().txtPath).completeBaseName();
    // Hidden files named as the store's temporaries are: a dot, the real name, a dot and a suffix,
    // including one for a record.
    const QStringList hidden = {
        root.path() + QStringLiteral("/.transcription-history.json.k3j2h1"),
        root.path() + QStringLiteral("/..unsaved-add-") + unsavedBase + QStringLiteral(".x7"),
        recordings + QStringLiteral("/.whisper-output-") + later + QStringLiteral("-abcdef.m4a.9zq1"),
        transcripts + QStringLiteral("/.whisper-output-") + later + QStringLiteral("-abcdef.txt.1a"),
    };
    // Records of adds in progress are ".unsaved-add-" plus a base name; the first names files that
    // were never saved. The record for the saved entry is left out when the index is removed, as
    // that entry's files, checked at the end, must stay in every case.
    QStringList records = {root.path() + QStringLiteral("/.unsaved-add-") + unsavedBase};
    // Killed after its index was saved: the record alone goes.
    if (index != "missing")
        records.append(root.path() + QStringLiteral("/.unsaved-add-") + savedBase);
    // The unsaved add's files, named by its record's base.
    const QStringList unsaved = {
        recordings + QLatin1Char('/') + unsavedBase + QStringLiteral(".m4a"),
        transcripts + QLatin1Char('/') + unsavedBase + QStringLiteral(".txt"),
        transcripts + QLatin1Char('/') + unsavedBase + QStringLiteral(".srt"),
    };
    // Files that must survive: store names no record claims, whatever their time; a .bak; foreign
    // names; a hidden name outside the store's pattern; a record name of the wrong form; a copy
    // set aside.
    const QStringList others = {
        recordings + QStringLiteral("/whisper-output-") + later + QStringLiteral("-abc124.m4a"),
        transcripts + QStringLiteral("/whisper-output-") + later + QStringLiteral("-abc124.txt"),
        recordings + QStringLiteral("/whisper-output-") + earlier + QStringLiteral("-abc126.m4a"),
        recordings + QStringLiteral("/") + unsavedBase + QStringLiteral(".m4a.bak"),
        recordings + QStringLiteral("/notes.m4a"),
        recordings + QStringLiteral("/.other.m4a.abc"),
        root.path() + QStringLiteral("/.transcription-history.json"),
        root.path() + QStringLiteral("/.unsaved-add-notes"),
        root.path() + QStringLiteral("/transcription-history.unreadable-20261215-040000.json"),
    };
    for (const QString &path : hidden + records + unsaved + others)
        writeFile(path, "x");
    // A link of the store's naming that points at the take: it must stay a link, and its target
    // must be untouched.
    const QString linked = recordings + QLatin1Char('/') + unsavedBase + QStringLiteral(".wav");
    QVERIFY(QFile::link(take, linked));
    // The index is spoiled or removed only after the folders are set up.
    if (index == "unreadable")
        writeFile(indexPath, "[{");
    if (index == "missing")
        QVERIFY(QFile::remove(indexPath));

    TranscriptionHistoryStore reopened(root.path());
    settle(reopened);
    // Hidden files and records go whatever the index's state.
    for (const QString &path : hidden + records)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    // The unsaved add's files go unless the index is unreadable, in which case they stay.
    for (const QString &path : unsaved)
        QVERIFY2(QFileInfo::exists(path) == (index == "unreadable"), qPrintable(path));
    for (const QString &path : others)
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    QVERIFY(QFileInfo(linked).isSymLink());
    QCOMPARE(readFile(take), QByteArray(3000, 't'));
    const TranscriptionHistoryEntry &entry = saved.first();
    for (const QString &path : {entry.txtPath, *entry.srtPath, *entry.recordingPath})
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    // Only a readable index gives back the saved entry.
    if (index == "read")
        QCOMPARE(reopened.entries(), saved);
}

// Last week's index brought back with its old time (cp -p, a backup, a
// sync): the entries added since are no longer listed, but their
// transcripts and recordings are the user's and stay.
void TestHistoryStore::restoredIndexLeavesLaterFilesAlone()
{
    QTemporaryDir root;
    QTemporaryDir media;
    const QString take = media.filePath(QStringLiteral("take.wav"));
    writeFile(take, QByteArray(3000, 't'));
    const QString backup = media.filePath(QStringLiteral("backup.json"));
    QList<TranscriptionHistoryEntry> later;
    {
        TranscriptionHistoryStore store(root.path());
        store.add(QStringLiteral("old words"), std::nullopt, QStringLiteral("/media/old.wav"), QStringLiteral("Base"),
                  QStringLiteral("en"), false, std::nullopt, false);
        settle(store);
        QVERIFY(QFile::copy(store.historyURL(), backup));
        for (const char *text : {"first take", "second take"}) {
            store.add(QString::fromLatin1(text), QStringLiteral("1\n00:00:00,000 --> 00:00:01,000\nx\n"), take,
                      QStringLiteral("Base"), QStringLiteral("en"), false, take, false);
            settle(store);
            QVERIFY(!store.errorMessage());
        }
        // The two newest entries, the ones the backup does not know.
        later = store.entries().mid(0, 2);
        QVERIFY(QFile::remove(store.historyURL()));
        QVERIFY(QFile::copy(backup, store.historyURL()));
        const qint64 weekAgo = QDateTime::currentSecsSinceEpoch() - 7 * 24 * 3600;
        const struct timespec restored[2] = {{weekAgo, 0}, {weekAgo, 0}};
        // The restored index is stamped a week back, older than every file the later adds wrote.
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(store.historyURL()).constData(), restored, 0), 0);
    }
    TranscriptionHistoryStore reopened(root.path());
    settle(reopened);
    QCOMPARE(reopened.entries().size(), 1);
    for (const TranscriptionHistoryEntry &entry : std::as_const(later))
        for (const QString &path : {entry.txtPath, *entry.srtPath, *entry.recordingPath})
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
}

// The app killed while it adds the first recording of a new history, its
// files written and the index not yet: the next start removes exactly
// those files, the recording's own file stays.
void TestHistoryStore::killedFirstAddLeavesNothing()
{
    QTemporaryDir root;
    QTemporaryDir media;
    const QString take = media.filePath(QStringLiteral("take.wav"));
    writeFile(take, QByteArray(30000, 't'));
    // Runs this binary with "--add-until-the-index-saves" and reads its standard output until it
    // prints "saving the index", exits, or a minute passes. The child is then killed with SIGKILL,
    // leaving its .txt, .srt and copy on disk without an index. A new store must remove those
    // files and the record, leaving no file in the store folder, and keep the take unchanged.
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QStringLiteral("--add-until-the-index-saves"), root.path(), take});
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    QVERIFY(child.waitForStarted());
    QByteArray said;
    QDeadlineTimer deadline(60000);
    // Reads whatever arrives, each wait bounded by the time left.
    while (!said.contains("saving the index") && child.state() == QProcess::Running && !deadline.hasExpired())
        if (child.waitForReadyRead(int(deadline.remainingTime())))
            said += child.readAllStandardOutput();
    QVERIFY2(said.contains("saving the index"), said.constData());
    // SIGKILL cannot be caught, so no code in the child runs after it.
    QVERIFY(test::signalProcess(child, SIGKILL));
    QVERIFY(child.waitForFinished(30000));

    const QString transcripts = root.filePath(QStringLiteral("transcripts"));
    const QString recordings = root.filePath(QStringLiteral("recordings"));
    const auto names = [](const QString &folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); };
    QCOMPARE(names(transcripts).size(), 2); // the .txt and .srt
    QCOMPARE(names(recordings).size(), 1);  // the copy
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("transcription-history.json"))));

    TranscriptionHistoryStore reopened(root.path());
    settle(reopened);
    QVERIFY(reopened.entries().isEmpty());
    QCOMPARE(names(transcripts), QStringList());
    QCOMPARE(names(recordings), QStringList());
    QCOMPARE(names(root.path()), QStringList());
    QCOMPARE(readFile(take), QByteArray(30000, 't'));
}

// A full disk that takes the index's save after the copy of the recording
// was written: the copy is in no saved entry, and the next start removes it;
// the recording's own file stays where it was.
void TestHistoryStore::aCopyWhoseIndexFailedGoesAtTheNextStart()
{
    QTemporaryDir root;
    const QString storeFolder = root.filePath(QStringLiteral("store"));
    test::SmallTmpfs disk;
    // A 1 MiB tmpfs holds the store folder.
    VELNOTE_MOUNT_TMPFS(disk, storeFolder, 1024 * 1024);
    const QString take = root.filePath(QStringLiteral("take.wav"));
    writeFile(take, QByteArray(40000, 'w'));
    QList<TranscriptionHistoryEntry> before;
    {
        TranscriptionHistoryStore store(storeFolder);
        // An index larger than the copy: its save needs more room than is left.
        store.add(QString(200 * 1024, QLatin1Char('w')), std::nullopt, QStringLiteral("/media/a.wav"),
                  QStringLiteral("Base"), QStringLiteral("en"), false, std::nullopt, false);
        settle(store);
        QVERIFY(!store.errorMessage());
        before = store.entries();
        // After the first entry, 200 KiB of text held in both its .txt and the index, 64 KiB are
        // left free. That is room for the 40000-byte copy but not for a new index repeating that
        // text.
        QVERIFY(disk.fill(64 * 1024));
        // A bare recording of the take, replacing any entry for it.
        store.add(QString(), std::nullopt, take, QStringLiteral("Base"), QStringLiteral("en"), false, take, true);
        settle(store);
        QVERIFY2(store.errorMessage() && store.errorMessage()->contains(QStringLiteral("No space left on device")),
                 qPrintable(store.errorMessage().value_or(QString())));
        QCOMPARE(store.entries().size(), 2); // listed, for a later save to store
        QCOMPARE(QDir(store.recordingsDirectory()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
    disk.drain();
    TranscriptionHistoryStore reopened(storeFolder);
    settle(reopened);
    QCOMPARE(reopened.entries(), before);
    // The copy, in no saved entry, is gone after a restart; so is the bare entry's .txt, leaving
    // the first entry's alone.
    QCOMPARE(QDir(reopened.recordingsDirectory()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(QDir(reopened.transcriptsDirectory()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(before.first().txtPath).fileName()});
    // No record or temporary is left in the store folder.
    QCOMPARE(QDir(storeFolder).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("transcription-history.json")});
    QCOMPARE(readFile(take), QByteArray(40000, 'w'));
}

// Five requests in a row must complete in the order made, though the first copies a 16 MiB file: a
// bare take, a, a delete, the take transcribed replacing the bare one, then b.
void TestHistoryStore::savesLandInTheOrderMade()
{
    QTemporaryDir root;
    QTemporaryDir media;
    // Its copy takes a while: what is asked after it must still come after.
    const QString take = media.filePath(QStringLiteral("take.wav"));
    writeFile(take, QByteArray(16 * 1024 * 1024, 'w'));
    TranscriptionHistoryStore store(root.path());
    store.add(QStringLiteral("deleted later"), std::nullopt, QStringLiteral("/media/old.wav"), QStringLiteral("m"),
              QStringLiteral("en"), false, std::nullopt, false);
    settle(store);
    const TranscriptionHistoryEntry old = store.entries().first();

    QStringList heard;
    // Makes a completion that appends its name, plus ": " and the failure if there was one.
    const auto note = [&heard](const QString &name) {
        return [&heard, name](const std::optional<QString> &failure) {
            heard << name + (failure ? QStringLiteral(": ") + *failure : QString());
        };
    };
    store.add(QString(), std::nullopt, take, QStringLiteral("Unknown model"), QStringLiteral("auto"), false, take, true,
              note(QStringLiteral("bare take")));
    store.add(QStringLiteral("a"), std::nullopt, QStringLiteral("/media/a.wav"), QStringLiteral("m"),
              QStringLiteral("en"), false, std::nullopt, false, note(QStringLiteral("a")));
    store.deleteEntry(old);
    store.add(QStringLiteral("Hello"), QStringLiteral("1\n00:00:00,000 --> 00:00:01,000\nHello\n"), take,
              QStringLiteral("Base"), QStringLiteral("en"), false, take, true, note(QStringLiteral("transcribed take")));
    store.add(QStringLiteral("b"), std::nullopt, QStringLiteral("/media/b.wav"), QStringLiteral("m"),
              QStringLiteral("en"), false, std::nullopt, false, note(QStringLiteral("b")));
    // Nothing waited for the files: only the delete shows yet.
    QVERIFY(store.entries().isEmpty());
    QVERIFY(heard.isEmpty());

    settle(store);
    // Completions come in request order, none of them with a failure.
    QCOMPARE(heard, (QStringList{QStringLiteral("bare take"), QStringLiteral("a"), QStringLiteral("transcribed take"),
                                 QStringLiteral("b")}));
    QStringList texts;
    for (const TranscriptionHistoryEntry &entry : store.entries())
        texts << entry.text;
    // Newest first: b, then the transcription that replaced the bare take, then a; the deleted
    // entry and the bare take are gone.
    QCOMPARE(texts, (QStringList{QStringLiteral("b"), QStringLiteral("Hello"), QStringLiteral("a")}));
    QVERIFY(!store.errorMessage());
    QCOMPARE(entriesIn(root.path()), store.entries());
    // The bare take's files went with it; the deleted entry's too.
    QCOMPARE(QDir(store.recordingsDirectory()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // The one copy left is the transcription's, with all 16 MiB.
    QCOMPARE(readFile(*store.entries().at(1).recordingPath).size(), 16 * 1024 * 1024);
    QVERIFY(!QFileInfo::exists(old.txtPath));
}

// 5000 entries are written, and an add is queued before the store has finished reading them. The
// add must succeed and land on top of all 5000, loaded must be emitted once, and a fresh store
// must read the same 5001.
void TestHistoryStore::saveDuringTheLoadKeepsBoth()
{
    QTemporaryDir root;
    QByteArray index = "[";
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    // Each entry is one second older than the one before, starting a day ago, so the file is
    // already newest first and e4999 is the oldest.
    for (int i = 0; i < 5000; ++i) {
        index += entryJson(QStringLiteral("e%1").arg(i), isoFormatter::string(start.addSecs(-i)),
                           QStringLiteral("/x/%1.txt").arg(i)) +
                 (i + 1 < 5000 ? "," : "]");
    }
    writeFile(root.filePath(QStringLiteral("transcription-history.json")), index);

    TranscriptionHistoryStore store(root.path());
    QSignalSpy loaded(&store, &TranscriptionHistoryStore::loaded);
    // Checked right after construction: the read has not finished yet.
    QVERIFY(!store.isLoaded());
    std::optional<QString> failure = QStringLiteral("not told");
    store.add(QStringLiteral("new words"), std::nullopt, QStringLiteral("/media/new.wav"), QStringLiteral("m"),
              QStringLiteral("en"), false, std::nullopt, false,
              [&failure](const std::optional<QString> &reason) { failure = reason; });
    settle(store);
    QCOMPARE(failure, std::nullopt);
    QVERIFY(store.isLoaded());
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(store.entries().size(), 5001);
    QCOMPARE(store.entries().first().text, QStringLiteral("new words"));
    QCOMPARE(store.entries().last().id, QStringLiteral("e4999"));
    QCOMPARE(entriesIn(root.path()), store.entries());
}

// With Start::whenAsked the store does no work until startWork. A store destroyed without that
// call must still save the add made meanwhile. Another store, started twice, must load, put its
// add on top and save both.
void TestHistoryStore::aStoreThatWaitsKeepsWhatWasAsked()
{
    QTemporaryDir root;
    writeFile(root.filePath(QStringLiteral("transcription-history.json")),
              "[" + entryJson(QStringLiteral("old"), QStringLiteral("2025-03-04T09:15:27.042Z"), QStringLiteral("/s/o.txt")) +
                  "]");
    const auto addTo = [](TranscriptionHistoryStore &store, const QString &text) {
        store.add(text, std::nullopt, QStringLiteral("/media/%1.wav").arg(text), QStringLiteral("m"),
                  QStringLiteral("en"), false, std::nullopt, false);
    };
    {
        // Asked to wait, and ended before it was told to start: the save
        // asked meanwhile is still made.
        TranscriptionHistoryStore store(root.path(), nullptr, TranscriptionHistoryStore::Start::whenAsked);
        addTo(store, QStringLiteral("first"));
        QVERIFY(!store.isLoaded());
    }
    // "old" plus "first".
    QCOMPARE(idsOf(entriesIn(root.path())).size(), 2);

    TranscriptionHistoryStore store(root.path(), nullptr, TranscriptionHistoryStore::Start::whenAsked);
    addTo(store, QStringLiteral("second"));
    store.startWork();
    store.startWork(); // once is enough
    // "old", "first" and "second": three entries.
    QTRY_VERIFY_WITH_TIMEOUT(store.entries().size() == 3, 60000);
    QVERIFY(store.isLoaded());
    QCOMPARE(store.entries().first().text, QStringLiteral("second"));
    QCOMPARE(store.entries().last().id, QStringLiteral("old"));
    settle(store);
    QCOMPARE(entriesIn(root.path()), store.entries());
}

// With a FIFO at the index's path, the store must give up with a read error; settle would fail
// after a minute if the open blocked.
void TestHistoryStore::pipeAsIndexDoesNotHang()
{
    // A named pipe would block a plain open until some writer appears.
    QTemporaryDir root;
    const QString index = root.filePath(QStringLiteral("transcription-history.json"));
    QCOMPARE(::mkfifo(QFile::encodeName(index).constData(), 0600), 0);
    TranscriptionHistoryStore store(root.path());
    settle(store);
    QVERIFY(store.entries().isEmpty());
    QVERIFY2(store.errorMessage() && store.errorMessage()->startsWith(QStringLiteral("Unable to read history: ")),
             qPrintable(store.errorMessage().value_or(QString())));
}

// Observers get aboutToChange while the old list is still in place and entriesChanged once the new
// one is, one of each per change. A reload that finds the same entries signals nothing. A reload
// of a broken index signals aboutToChange and errorMessageChanged, but no entriesChanged, since
// the entries are kept.
void TestHistoryStore::observersHearBeforeAndAfter()
{
    QTemporaryDir root;
    TranscriptionHistoryStore store(root.path());
    settle(store);
    QStringList heard;
    connect(&store, &TranscriptionHistoryStore::aboutToChange, this,
            [&] { heard << QStringLiteral("about:%1").arg(store.entries().size()); });
    connect(&store, &TranscriptionHistoryStore::entriesChanged, this,
            [&] { heard << QStringLiteral("entries:%1").arg(store.entries().size()); });
    connect(&store, &TranscriptionHistoryStore::errorMessageChanged, this,
            [&] { heard << QStringLiteral("error:%1").arg(bool(store.errorMessage())); });
    store.add(QStringLiteral("x"), std::nullopt, QStringLiteral("l"), QStringLiteral("m"), QStringLiteral("en"), false,
              std::nullopt, false);
    settle(store);
    QCOMPARE(heard, (QStringList{QStringLiteral("about:0"), QStringLiteral("entries:1")}));
    heard.clear();
    store.load(); // the same entries: nobody is told
    // Checked before the read finishes; the expectation after the broken load shows nothing came
    // later either.
    QCOMPARE(heard, QStringList{});
    settle(store);
    writeFile(store.historyURL(), "[");
    store.load();
    settle(store);
    QCOMPARE(heard, (QStringList{QStringLiteral("about:1"), QStringLiteral("error:1")}));
}

// Per source: whether a source path exists, the label used without one, and whether the save keeps
// a recording copy and replaces the earlier entry.
void TestHistoryStore::saveStepPerScreen_data()
{
    QTest::addColumn<HistorySource>("source");
    QTest::addColumn<bool>("hasSource");
    QTest::addColumn<QString>("labelWithoutSource");
    QTest::addColumn<bool>("keepsRecording"); // stores a copy and replaces the earlier entry

    QTest::newRow("file") << HistorySource::file << true << QString() << false;
    QTest::newRow("file, nothing selected")
        << HistorySource::file << false << QStringLiteral("Unknown source") << false;
    QTest::newRow("batch") << HistorySource::batch << true << QString() << false;
    QTest::newRow("microphone") << HistorySource::microphone << true << QString() << true;
    QTest::newRow("microphone, no take") << HistorySource::microphone << false << QStringLiteral("recording") << true;
    QTest::newRow("meeting") << HistorySource::meeting << true << QString() << true;
    QTest::newRow("meeting, no recording")
        << HistorySource::meeting << false << QStringLiteral("meeting-recording") << true;
}

// Puts in an earlier entry under the same label, then runs saveTranscriptToHistory for the source.
// Microphone and meeting saves replace that entry and copy the take when there is one; file and
// batch saves add a second entry. In every case the raw output becomes the .srt, without the
// loading line or the leading "- ", and the text is trimmed.
void TestHistoryStore::saveStepPerScreen()
{
    QFETCH(HistorySource, source);
    QFETCH(bool, hasSource);
    QFETCH(QString, labelWithoutSource);
    QFETCH(bool, keepsRecording);

    QTemporaryDir root;
    QTemporaryDir media;
    const QString take = media.filePath(QStringLiteral("take.wav"));
    writeFile(take, "take");
    const QString label = hasSource ? take : labelWithoutSource;
    TranscriptionHistoryStore store(root.path());
    settle(store);
    // What came before: the bare recording entry, or an earlier transcription.
    if (keepsRecording && hasSource)
        addRecordingToHistory(store, take, QString(), QStringLiteral("auto"),
                              [](const std::optional<QString> &failure) { QCOMPARE(failure, std::nullopt); });
    else
        store.add(QStringLiteral("earlier"), std::nullopt, label, QStringLiteral("m"), QStringLiteral("en"), false,
                  std::nullopt, false);
    settle(store);
    QCOMPARE(store.entries().size(), 1);
    const TranscriptionHistoryEntry earlier = store.entries().first();
    QCOMPARE(earlier.sourceLabel, label);

    // Source, the take's path or none, model name, language.
    const HistoryRunSnapshot run{source, hasSource ? take : QString(), QStringLiteral("Base"), QStringLiteral("en")};
    const HistoryRunOutput output{
        QStringLiteral("Hello world\n"),
        QStringLiteral("whisper_init_from_file: loading\n\n[00:00:00.000 --> 00:00:02.000]   - Hello world\n"), true};
    saveTranscriptToHistory(store, run, output);
    settle(store);

    QVERIFY(!store.errorMessage());
    // Only the recording screens replace: one entry for them, two for file and batch.
    QCOMPARE(store.entries().size(), keepsRecording ? 1 : 2);
    const TranscriptionHistoryEntry saved = store.entries().first();
    QCOMPARE(saved.text, QStringLiteral("Hello world"));
    QCOMPARE(saved.sourceLabel, label);
    QCOMPARE(saved.model, QStringLiteral("Base"));
    QCOMPARE(saved.language, QStringLiteral("en"));
    QVERIFY(!saved.diarization);
    QVERIFY(saved.srtPath);
    QCOMPARE(readFile(*saved.srtPath), QByteArray("1\n00:00:00,000 --> 00:00:02,000\nHello world\n"));
    QCOMPARE(bool(saved.recordingPath), keepsRecording && hasSource);
    if (saved.recordingPath)
        QCOMPARE(readFile(*saved.recordingPath), QByteArray("take"));
    // The earlier .txt goes only when its entry was replaced.
    QCOMPARE(QFileInfo::exists(earlier.txtPath), !keepsRecording);
    if (earlier.recordingPath)
        QVERIFY(!QFileInfo::exists(*earlier.recordingPath));
}

// Blank text saves nothing for any source, even with timed lines in the output. Output without
// timed lines saves no .srt, and an empty model name is stored as "Unknown model". A bare
// recording whose file does not exist is refused through its completion, with a message naming the
// path.
void TestHistoryStore::saveStepFallbacksAndBlankRuns()
{
    QTemporaryDir root;
    TranscriptionHistoryStore store(root.path());
    settle(store);
    for (const HistorySource source :
         {HistorySource::file, HistorySource::batch, HistorySource::microphone, HistorySource::meeting}) {
        saveTranscriptToHistory(
            store, {source, QStringLiteral("/media/a.wav"), QStringLiteral("Base"), {}},
            {QStringLiteral(" \n "), QStringLiteral("[00:00:00.000 --> 00:00:02.000]   x\n"), false});
    }
    // Checked before any settle; the count of one after the next save shows none of the four was
    // stored later.
    QVERIFY(store.entries().isEmpty());
    QVERIFY(QDir(store.transcriptsDirectory()).isEmpty());

    // Output without timed lines: no .srt; no model chosen: "Unknown model".
    saveTranscriptToHistory(store,
                            {HistorySource::file, QStringLiteral("/media/a.wav"), QString(), QStringLiteral("auto")},
                            {QStringLiteral("plain words"), QStringLiteral("plain words\n"), false});
    settle(store);
    QCOMPARE(store.entries().size(), 1);
    QCOMPARE(store.entries().first().model, QStringLiteral("Unknown model"));
    QVERIFY(!store.entries().first().srtPath);

    // A bare recording needs its file.
    std::optional<QString> failure;
    addRecordingToHistory(store, QStringLiteral("/no/such/take.wav"), QStringLiteral("Base"), QStringLiteral("en"),
                          [&](const std::optional<QString> &reason) { failure = reason; });
    settle(store);
    QCOMPARE(store.entries().size(), 1);
    // The count stays at one: nothing was added.
    QVERIFY(failure && failure->contains(QStringLiteral("/no/such/take.wav")));
}

// After every query, typed in sequence, the filter must show exactly what filteredEntries finds by
// scanning the whole list, whatever it kept from the query before. QAbstractItemModelTester checks
// both models' signals along the way. The typing is repeated after edits under a search, after a
// new order with a repeated id, and after the list empties.
void TestHistoryStore::searchFilterFollowsTheWholeScan()
{
    QList<TranscriptionHistoryEntry> entries{
        searchable("a", "Hello World", "/m/one.wav", "Base"),
        searchable("b", "quarterly figures", "/m/Interview.m4a", "Tiny"),
        searchable("c", "nothing", "/m/c.wav", "Large v3"),
        searchable("d", "\u00C9t\u00E9 QUARTER", "/m/d.wav", "Base"),
        searchable("g", "\u03BB\u03CC\u03B3\u03BF\u03C2", "/m/g.wav", "Base"), // a final sigma
    };
    HistoryListModel model;
    HistorySearchFilter filter(&model);
    QAbstractItemModelTester modelTester(&model);
    QAbstractItemModelTester filterTester(&filter);
    model.setEntries(entries);
    // Typing, taking back, jumping to unrelated queries: each step as the scan says.
    const QStringList typed{
        "q",  "qu",   "quarter", "quarterly",     "quart", "", "  WORLD ",  "wor",
        "ld", "base", "large",   "\u00E9t\u00E9", "x",     "", "interview", "\u039B\u038C\u0393\u039F\u03A3"};
    const auto checkTyping = [&] {
        for (const QString &query : typed) {
            filter.setSearchText(query);
            QCOMPARE(shownIds(filter), idsOf(filteredEntries(entries, query)));
        }
    };
    checkTyping();
    // A Greek query in capitals must find the text that ends in a final sigma.
    filter.setSearchText(QStringLiteral("\u039B\u038C\u0393\u039F\u03A3"));
    QCOMPARE(shownIds(filter), QStringList{"g"});

    // Saved, changed and deleted entries under a search join it or leave it.
    filter.setSearchText(QStringLiteral("quarter"));
    entries.prepend(searchable("e", "a quarter past", "/m/e.wav", "Base"));
    entries.insert(3, searchable("f", "unrelated", "/m/f.wav", "Base"));
    entries[4].text = QStringLiteral("now quarterly too");
    entries.removeAt(1);
    model.setEntries(entries);
    // Worked through: after the edits the list is e, b, f, c, d, g. "quarter" matches e, b, c (its
    // text now "now quarterly too") and d ("Été QUARTER"), but not f or g.
    QCOMPARE(shownIds(filter), (QStringList{"e", "b", "c", "d"}));
    checkTyping();

    // A new order, and an index with an id twice.
    std::reverse(entries.begin(), entries.end());
    // A second entry with id "b" joins the list.
    entries.append(searchable("b", "quarter again", "/m/b2.wav", "Base"));
    model.setEntries(entries);
    checkTyping();
    entries.clear();
    // An empty list must leave every query with no rows.
    model.setEntries(entries);
    checkTyping();
}

// Each row's text and query, and whether case folding finds the query in the text.
void TestHistoryStore::foldedQueryFindsWhatFoldingFinds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("found");
    // UTF-16 as it is, a surrogate cut off from its pair too.
    const auto s = [](const char16_t *text) { return QString::fromUtf16(text); };
    QTest::newRow("capitals") << s(u"Hello World") << s(u"WORLD") << true;
    QTest::newRow("at the very end") << s(u"abc") << s(u"bc") << true;
    QTest::newRow("longer than the text") << s(u"ab") << s(u"abc") << false;
    QTest::newRow("Kelvin sign first") << s(u"at 5\u212A") << s(u"k") << true;
    QTest::newRow("long s") << s(u"\u017Ftar") << s(u"STAR") << true;
    // Case folding keeps ß a single letter, so "strasse" is not found.
    QTest::newRow("sharp s is not ss") << s(u"Stra\u00DFe") << s(u"strasse") << false;
    QTest::newRow("final sigma") << s(u"\u03BB\u03CC\u03B3\u03BF\u03C2") << s(u"\u039B\u038C\u0393\u039F\u03A3")
                                 << true;
    QTest::newRow("pair within") << s(u"x\U00010400y") << s(u"X\U00010428Y") << true;
    QTest::newRow("pair first") << s(u"\U00010400bc") << s(u"\U00010428B") << true;
    // A high surrogate with no pair after it must not match a full pair.
    QTest::newRow("pair cut off") << s(u"x\xD801") << s(u"x\U00010428") << false;
}

// The first comparison checks the row against Qt's folding; the second checks FoldedQuery, built
// from the query already folded, against the same answer.
void TestHistoryStore::foldedQueryFindsWhatFoldingFinds()
{
    QFETCH(QString, text);
    QFETCH(QString, query);
    QFETCH(bool, found);
    const QString folded = query.toCaseFolded();
    QCOMPARE(text.toCaseFolded().contains(folded), found);
    QCOMPARE(FoldedQuery(folded).isFoundIn(text), found);
}

// Under the search "t" the filter shows b ("two") and c ("three"). A save on top and a delete of c
// must move the rows without a model reset, so a persistent index on b follows it from row 0 to
// row 1. selectionRow gives a shown entry its own row, otherwise row 0, and -1 when nothing is
// shown.
void TestHistoryStore::savedEntriesKeepTheOtherRows()
{
    QList<TranscriptionHistoryEntry> entries{searchable("a", "one", "/m/a.wav", "Base"),
                                             searchable("b", "two", "/m/b.wav", "Base"),
                                             searchable("c", "three", "/m/c.wav", "Base")};
    HistoryListModel model;
    HistorySearchFilter filter(&model);
    model.setEntries(entries);
    filter.setSearchText(QStringLiteral("t"));
    const QPersistentModelIndex selected = filter.index(0, 0);
    QCOMPARE(selected.data(HistoryListModel::idRole).toString(), QStringLiteral("b"));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // One save elsewhere, one delete: the row a view has selected stays.
    entries.prepend(searchable("n", "ten", "/m/n.wav", "Base"));
    entries.removeLast();
    model.setEntries(entries);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(shownIds(filter), (QStringList{"n", "b"}));
    QVERIFY(selected.isValid());
    QCOMPARE(selected.row(), 1);
    QCOMPARE(selected.data(HistoryListModel::nameRole).toString(), QStringLiteral("b.wav"));

    // The selection's row: its own while shown, else the first shown row.
    const TranscriptionHistoryEntry b = entries.at(2);
    QCOMPARE(filter.selectionRow(b), 1);
    QCOMPARE(filter.selectionRow(entries.at(1)), 0); // a, hidden by the search
    QCOMPARE(filter.selectionRow(searchable("gone", "ten", "/m/gone.wav", "Base")), 0);
    QCOMPARE(filter.selectionRow(std::nullopt), 0);
    filter.setSearchText(QStringLiteral("nothing like it"));
    QCOMPARE(filter.selectionRow(b), -1);
}

// After each step, rowOf must give every id seen so far the row step.indexOf gives: the first of
// two equal ids, and -1 for an id no longer listed. In {"b", "j", "b", …}, for instance,
// rowOf("b") is 0.
void TestHistoryStore::rowsOfIdsFollowEveryChange()
{
    // Each step a list of ids, the rows the model takes in turn: saves on
    // top, deletes above, within and at the end, a replacement, a new order,
    // and ids that come twice.
    const QList<QStringList> steps{
        {"c", "b", "a"},
        {"d", "c", "b", "a"},
        {"e", "d", "c", "b", "a"},
        {"e", "d", "b", "a"},
        {"f", "e", "b", "a"},
        {"g", "f", "e", "b"},
        {"e", "b"},
        {"h", "x", "e", "b", "i"},
        {"b", "e", "x", "h", "i"},
        {"j", "b", "e", "x", "h", "i"},
        {"b", "j", "b", "e", "x", "h", "i"}, // a new entry with an id below it
        {"k", "b", "j", "b", "e", "x", "h", "i"},
        {"k", "j", "b", "e", "x", "h", "i"},
        {"l", "k", "j", "b", "e", "x", "h", "i"},
        {},
        {"m"},
    };
    HistoryListModel model;
    QAbstractItemModelTester tester(&model);
    QStringList everyId;
    for (const QStringList &step : steps) {
        QList<TranscriptionHistoryEntry> entries;
        for (const QString &id : step)
            entries.append(searchable(id, id, QStringLiteral("/m/%1.wav").arg(id), QStringLiteral("Base")));
        model.setEntries(entries);
        everyId << step;
        for (const QString &id : std::as_const(everyId))
            QVERIFY2(model.rowOf(id) == step.indexOf(id),
                     qPrintable(QStringLiteral("%1 in %2").arg(id, step.join(QLatin1Char(' ')))));
    }
}

// Starts from 300 entries alternating even and odd text, with a persistent index on row 100 (id
// "100", even). Under "even" only the 150 even rows show, and id 100 is the 51st, at row 50. "EVEN
// LINE" finds the same rows, so no new layout. An empty query gives row 100 back, and "odd" hides
// it, leaving the index invalid: three layout changes in four steps.
void TestHistoryStore::scatteredHitsKeepTheSelectedRow()
{
    QList<TranscriptionHistoryEntry> entries;
    for (int i = 0; i < 300; ++i) {
        entries << searchable(QString::number(i), i % 2 ? "odd line" : "even line", QStringLiteral("/m/%1.wav").arg(i),
                              "Base");
    }
    HistoryListModel model;
    HistorySearchFilter filter(&model);
    QAbstractItemModelTester tester(&filter);
    model.setEntries(entries);
    const QPersistentModelIndex selected = filter.index(100, 0);
    QSignalSpy layouts(&filter, &QAbstractItemModel::layoutChanged);

    // Every other row goes and comes back, in one new layout each time.
    const QList<std::pair<QString, int>> steps{{"even", 50}, {"EVEN LINE", 50}, {"", 100}, {"odd", -1}};
    for (const auto &[query, selectedRow] : steps) {
        filter.setSearchText(query);
        QCOMPARE(shownIds(filter), idsOf(filteredEntries(entries, query)));
        QCOMPARE(selected.row(), selectedRow);
        if (selected.isValid())
            QCOMPARE(selected.data(HistoryListModel::idRole).toString(), QStringLiteral("100"));
    }
    QCOMPARE(layouts.size(), 3);
}

void TestHistoryStore::modelFollowsTheSavesAsTold()
{
    QTemporaryDir root;
    TranscriptionHistoryStore store(root.path());
    for (const char *name : {"a", "b", "c"})
        store.add(QString::fromLatin1(name), std::nullopt, QStringLiteral("/m/%1.wav").arg(QLatin1String(name)),
                  QStringLiteral("Base"), QStringLiteral("en"), false, std::nullopt, false);
    settle(store);
    HistoryListModel model;
    QAbstractItemModelTester tester(&model);
    model.setEntries(store.entries());
    const QPersistentModelIndex a = model.index(2, 0);
    QList<std::optional<std::array<qsizetype, 3>>> told;
    connect(&store, &TranscriptionHistoryStore::entriesChanged, &model, [&] {
        const std::optional<HistoryEntriesChange> &change = store.lastChange();
        told << (change ? std::optional(std::array{change->first, change->oldEnd, change->newEnd}) : std::nullopt);
        model.setEntries(store.entries(), change);
    });
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // A save on top, one that replaces the oldest entry, a delete.
    store.add(QStringLiteral("d"), std::nullopt, QStringLiteral("/m/d.wav"), QStringLiteral("Base"),
              QStringLiteral("en"), false, std::nullopt, false);
    settle(store);
    QVERIFY(a.isValid());
    store.add(QStringLiteral("a again"), std::nullopt, QStringLiteral("/m/a.wav"), QStringLiteral("Base"),
              QStringLiteral("en"), false, std::nullopt, true);
    settle(store);
    QVERIFY(!a.isValid());
    store.deleteEntry(store.entries().at(2));
    settle(store);
    using Span = std::array<qsizetype, 3>;
    QCOMPARE(told, (QList<std::optional<Span>>{Span{0, 0, 1}, Span{0, 4, 4}, std::nullopt}));
    QCOMPARE(resets.size(), 0);
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows << model.index(row, 0).data(HistoryListModel::idRole).toString();
    QCOMPARE(rows, ids(store));
    QCOMPARE(idsOf(entriesIn(root.path())), ids(store));

    // Told of a change from a list that is only equal to the one shown, the
    // model looks for itself: the last row here changed, not none.
    QList<TranscriptionHistoryEntry> entries = store.entries();
    const QPersistentModelIndex last = model.index(int(entries.size()) - 1, 0);
    // A change whose list equals the shown one and claims an empty span at row 0.
    const HistoryEntriesChange stale{QList<TranscriptionHistoryEntry>(entries.cbegin(), entries.cend()), 0, 0, 0};
    entries.last() = searchable("z", "z", "/m/z.wav", "Base");
    // The list passed differs from the change's, so the model compares for itself: the replaced
    // last row loses its index and z takes that row.
    model.setEntries(entries, stale);
    QVERIFY(!last.isValid());
    QCOMPARE(model.rowOf(QStringLiteral("z")), entries.size() - 1);
}

// `direct` says whether readIndexDirectly reads the index itself rather than returning nothing. It
// must accept what the store writes, and decline anything it cannot read exactly as Qt does.
void TestHistoryStore::directReadingReadsAsQtDoes_data()
{
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<bool>("direct"); // read without Qt's reader
    const QByteArray a = entryJson(QStringLiteral("a"), QStringLiteral("2025-01-01T00:00:00.000Z"), "/x");
    // The "b" entry with its text replaced by the given raw JSON string contents.
    const auto withText = [](const QByteArray &text) {
        return "[" +
               entryJson(QStringLiteral("b"), QStringLiteral("2025-01-01T00:00:00.000Z"), "/x")
                   .replace("\"text\":\"t b\"", "\"text\":\"" + text + "\"") +
               "]";
    };
    // As the store writes them: every kind of text, and sizes that take
    // several threads, one entry's text holding what starts an entry.
    const auto written = [](int count) {
        // Entries as the store saves them, through toJson and writeJson, with texts of every kind
        // and the optional keys present or absent by index.
        QJsonArray array;
        for (int i = 0; i < count; ++i) {
            TranscriptionHistoryEntry entry;
            entry.id = QStringLiteral("e%1").arg(i);
            entry.text =
                QStringLiteral("caf\u00e9 \u6f22\u5b57 \U0001F600 \"q\" \\ / \t\u0001\n},\n  {\n").repeated(1 + i % 40);
            entry.sourceLabel = QStringLiteral("/m/%1.wav").arg(i);
            entry.model = QStringLiteral("Base");
            entry.language = i % 2 ? QString() : QStringLiteral("en");
            entry.diarization = i % 3 == 0;
            entry.txtPath = QStringLiteral("/t/%1.txt").arg(i);
            if (i % 2)
                entry.srtPath = QStringLiteral("/t/%1.srt").arg(i);
            if (i % 5 == 0)
                entry.recordingPath = QStringLiteral("/r/%1.wav").arg(i);
            entry.createdAt = QStringLiteral("2025-01-01T00:00:%1.000Z").arg(i % 60, 2, 10, QLatin1Char('0'));
            array.append(entry.toJson());
        }
        return writeJson(array);
    };
    QTest::newRow("as written") << written(3) << true;
    QTest::newRow("in pieces") << written(6000) << true;
    QTest::newRow("empty") << QByteArray(" [ ]\n") << true;
    QTest::newRow("compact, any order, nulls, escaped slashes")
        << QByteArray("[" + a +
                      R"(,{"txtPath":"\/t\/c","srtPath":null,"recordingPath":null,"createdAt":"x","id":"c",)"
                      R"("text":"","sourceLabel":"","model":"","language":"","diarization":true}])")
        << true;
    QTest::newRow("every escape") << withText(R"(\"\\\/\b\f\n\r\t\u00e9\u0001\u00E9)") << true;
    // Qt's reader drops one byte order mark that starts a text without
    // escapes, and keeps every other.
    const QByteArray bom = "\xef\xbb\xbf";
    QTest::newRow("a byte order mark first") << withText(bom + "hello") << true;
    QTest::newRow("a byte order mark alone") << withText(bom) << true;
    QTest::newRow("two byte order marks first") << withText(bom + bom + "hello") << true;
    QTest::newRow("a byte order mark first, then an escape") << withText(bom + R"(h\nello)") << true;
    QTest::newRow("a byte order mark after an escape") << withText(R"(\n)" + bom + "hello") << true;
    QTest::newRow("a byte order mark within and last") << withText("caf\xc3\xa9" + bom + "s" + bom) << true;
    QTest::newRow("a byte order mark first in the id")
        << QByteArray("[" + QByteArray(a).replace("\"id\":\"a\"", "\"id\":\"" + bom + "a\"") + "]") << true;
    // From here on the direct reader declines: an unexpected or repeated key, a number, escaped
    // surrogates, an unknown escape, a raw line break, bad or noncharacter UTF-8, a missing key,
    // nesting, and text after the list.
    QTest::newRow("a byte order mark first in a key")
        << QByteArray("[" + QByteArray(a).replace("\"text\"", "\"" + bom + "text\"") + "]") << false;
    QTest::newRow("a key it does not know") << QByteArray("[" + a.chopped(1) + R"(,"note":"x"}])") << false;
    QTest::newRow("a key twice") << QByteArray("[" + a.chopped(1) + R"(,"id":"again"}])") << false;
    QTest::newRow("a number") << QByteArray("[" + a.chopped(1) + R"(,"srtPath":3}])") << false;
    QTest::newRow("a surrogate pair escaped") << withText(R"(\ud83d\ude00)") << false;
    QTest::newRow("a lone surrogate escaped") << withText(R"(\ud800)") << false;
    QTest::newRow("an unknown escape") << withText(R"(\x41)") << false;
    QTest::newRow("a raw line break") << withText("a\nb") << false;
    QTest::newRow("bytes not UTF-8") << withText("\xff") << false;
    QTest::newRow("an overlong form") << withText("\xc0\xaf") << false;
    QTest::newRow("a cut sequence") << withText("\xe6\xbc") << false;
    QTest::newRow("a noncharacter") << withText("\xef\xbf\xbf") << false;
    QTest::newRow("txtPath missing") << QByteArray("[" + QByteArray(a).replace("\"txtPath\"", "\"t\"") + "]") << false;
    QTest::newRow("a list in the list") << QByteArray("[[" + a + "]]") << false;
    QTest::newRow("text after the end") << QByteArray("[" + a + "] x") << false;
    QTest::newRow("a trailing comma") << QByteArray("[" + a + ",]") << false;
}

// When the direct reader accepts an index, each entry must equal, in order, the one QJsonDocument
// and TranscriptionHistoryEntry::fromJson make of it; when it declines, only the decline is
// checked.
void TestHistoryStore::directReadingReadsAsQtDoes()
{
    QFETCH(QByteArray, index);
    QFETCH(bool, direct);
    const std::optional<QList<TranscriptionHistoryEntry>> read = readIndexDirectly(index);
    QCOMPARE(read.has_value(), direct);
    if (!read)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(index);
    QVERIFY(document.isArray());
    const QJsonArray array = document.array();
    QCOMPARE(read->size(), array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const Expected<TranscriptionHistoryEntry> expected = TranscriptionHistoryEntry::fromJson(array.at(i));
        QVERIFY(expected);
        QVERIFY2(read->at(i) == expected.value(), qPrintable(QStringLiteral("entry %1").arg(i)));
    }
}

// Dates in the written form yyyy-MM-ddTHH:mm:ss.zzzZ that name a real calendar time are read
// directly. Any other form, any impossible day or time, and any letter are declined.
void TestHistoryStore::writtenDatesSortAsQtReadsThem_data()
{
    QTest::addColumn<QString>("createdAt");
    QTest::addColumn<bool>("direct");
    QTest::newRow("as written") << QStringLiteral("2025-03-04T09:15:27.042Z") << true;
    QTest::newRow("1970") << QStringLiteral("1970-01-01T00:00:00.000Z") << true;
    QTest::newRow("before 1970") << QStringLiteral("1969-12-31T23:59:59.999Z") << true;
    QTest::newRow("a leap day") << QStringLiteral("2024-02-29T12:00:00.500Z") << true;
    QTest::newRow("no such day") << QStringLiteral("2025-02-29T12:00:00.500Z") << false;
    QTest::newRow("the day's end") << QStringLiteral("2025-01-01T24:00:00.000Z") << false;
    QTest::newRow("a leap second") << QStringLiteral("2016-12-31T23:59:60.000Z") << false;
    QTest::newRow("one fractional digit") << QStringLiteral("2026-01-01T00:00:00.5Z") << false;
    QTest::newRow("an offset") << QStringLiteral("2025-01-01T01:00:00.000+01:00") << false;
    QTest::newRow("no fraction") << QStringLiteral("2030-01-01T00:00:00Z") << false;
    QTest::newRow("a letter") << QStringLiteral("2025-0a-01T00:00:00.000Z") << false;
}

// A date read directly must give the same milliseconds as isoFormatter::date, including before
// 1970.
void TestHistoryStore::writtenDatesSortAsQtReadsThem()
{
    QFETCH(QString, createdAt);
    QFETCH(bool, direct);
    const std::optional<qint64> read = writtenDateMSecs(createdAt);
    QCOMPARE(read.has_value(), direct);
    if (read)
        QCOMPARE(*read, isoFormatter::date(createdAt).value().toMSecsSinceEpoch());
}

// The first load hands the model a row index with the entries, and the rows must follow. Then a
// reordered index is written, a reload queued and b deleted before it ends. The list comes back c,
// a, and the model's rows must match that list rather than the rows counted during the read, with
// b gone.
void TestHistoryStore::aReadListComesWithItsRows()
{
    QTemporaryDir root;
    const QString index = root.filePath(QStringLiteral("transcription-history.json"));
    QByteArray entries;
    for (const char *id : {"a", "b", "c"})
        entries += (entries.isEmpty() ? "" : ",") +
                   entryJson(QString::fromLatin1(id), QStringLiteral("2025-01-01T00:00:00.000Z"), "/x");
    writeFile(index, "[" + entries + "]");
    TranscriptionHistoryStore store(root.path());
    HistoryListModel model;
    QList<bool> offered;
    connect(&store, &TranscriptionHistoryStore::entriesChanged, &model, [&] {
        // Records whether each change came with a row index.
        offered << store.readRowIndex().has_value();
        model.setEntries(store.entries(), store.lastChange(), &store.readRowIndex());
    });
    const auto rowsFollow = [&] {
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(model.rowOf(model.entry(row).id), row);
    };
    settle(store);
    // One change during the first load, and it came with a row index.
    QCOMPARE(offered, QList<bool>{true});
    rowsFollow();

    // Deleted while a read of the index that still holds it was under way,
    // in a new order: the rows the store's thread counted are not the rows
    // listed.
    QByteArray reordered;
    for (const char *id : {"c", "b", "a"})
        reordered += (reordered.isEmpty() ? "" : ",") +
                     entryJson(QString::fromLatin1(id), QStringLiteral("2025-01-01T00:00:00.000Z"), "/x");
    writeFile(index, "[" + reordered + "]");
    store.load();
    store.deleteEntry(entryWithId(store, QStringLiteral("b")));
    settle(store);
    QCOMPARE(ids(store), (QStringList{"c", "a"}));
    rowsFollow();
    QCOMPARE(model.rowOf(QStringLiteral("b")), -1);
}

namespace
{

// The child of killedFirstAddLeavesNothing: adds a transcribed recording to
// the store in argv[2] and, once its files are written, stops for good as
// the index is about to be synced, saying so, until it is killed.
int addUntilTheIndexSaves(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Installed for the child's whole life. A sync of any file whose path contains the index's
    // name, its hidden temporary included, prints the line the parent waits for and never returns.
    // Every other file syncs normally, so the add's own files are synced before it.
    const FileSyncOverride stall([](int fd, SyncScope scope) {
        const QString target = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + QString::number(fd));
        if (target.contains(QStringLiteral("transcription-history.json"))) {
            std::puts("saving the index");
            std::fflush(stdout);
            // pause only waits for a signal; the loop keeps the child here after any signal that
            // does not end it, until SIGKILL.
            for (;;)
                ::pause();
        }
        return FileSyncOverride::systemSync(fd, scope);
    });
    TranscriptionHistoryStore store(QString::fromLocal8Bit(argv[2]));
    const QString take = QString::fromLocal8Bit(argv[3]);
    store.add(QStringLiteral("words"), QStringLiteral("1\n00:00:00,000 --> 00:00:01,000\nwords\n"), take,
              QStringLiteral("Base"), QStringLiteral("en"), false, take, true);
    // The event loop lets the store's work go ahead; it never returns, as the parent kills the
    // process.
    return app.exec();
}

} // namespace

// The child's argument is checked before anything else, so that mode never reaches the environment
// setup or the test run. QTEST_SET_MAIN_SOURCE_PATH lets QFINDTESTDATA find the data files from
// the source folder.
int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--add-until-the-index-saves") == 0)
        return addUntilTheIndexSaves(argc, argv);
    velnote::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    TestHistoryStore tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_history_store.moc"
