/*
 * Tests the history screen. Some tests call its free helper functions directly: filtering, preview
 * lines, display names, dates and playback-time text. The rest drive a live HistoryView built from
 * the desktop services, with a fresh TranscriptionHistoryStore in a temporary folder for each
 * test, a save dialog that cancels, and a fake or real audio player. Entries are added through the
 * store, then `settle` waits for its pending work, so the view has caught up before anything is
 * checked. `cleanup` destroys the view before the store because the view holds a raw pointer to
 * it.
 */
#include "app/DesktopServices.h"
#include "core/HistoryEntryInfo.h"
#include "core/HistoryListModel.h"
#include "core/StandardFolders.h"
#include "core/TranscriptionHistoryStore.h"
#include "core/viewer/TranscriptWindowModel.h"
#include "desktop/FocusRingStyle.h"
#include "gui/screens/HistoryView.h"
#include "gui/viewer/TranscriptWindowHost.h"
#include "gui/viewer/TranscriptWindowView.h"
#include "support/FakeAudioPlayer.h"
#include "support/FakeSaveDialog.h"
#include "support/SliderClicks.h"
#include "support/TestEnvironment.h"
#include "support/TestMedia.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <limits>

#include <sys/stat.h>

using namespace velnote;

namespace
{

using FakePlayer = test::FakeAudioPlayer;

// Builds an entry in memory only, for the pure-function tests. The language is always "de", so a
// query of "de" can match only through a field the filter must ignore.
TranscriptionHistoryEntry entry(const QString &id, const QString &text, const QString &source = {},
                                const QString &model = QStringLiteral("Base"))
{
    TranscriptionHistoryEntry e;
    e.id = id;
    e.text = text;
    e.sourceLabel = source;
    e.model = model;
    e.language = QStringLiteral("de");
    e.createdAt = QStringLiteral("2025-03-04T09:15:27.042Z");
    return e;
}

// Logs the missing object name before returning null, so a failed lookup shows in the test log by
// name.
template <typename T> T *find(QWidget *root, const QString &name)
{
    T *widget = root->findChild<T *>(name);
    if (!widget)
        qWarning("no widget %s", qPrintable(name));
    return widget;
}

} // namespace

class TestHistoryScreen : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Replaced in `init` and in tests that reopen a folder; the view only borrows it through
    // `services.store`.
    std::unique_ptr<TranscriptionHistoryStore> m_store;
    std::unique_ptr<HistoryView> m_view;
    FakeDialog m_dialog; // cancels
    // Every fake player the view's factory made, in order of creation. These are non-owning
    // pointers, so `init` clears them along with the previous test's view.
    QList<FakePlayer *> m_players;

    // Only the file's existence matters to the fake player, so four header bytes are enough. The
    // path is returned even if the write failed.
    QString recording(const QString &name)
    {
        const QString path = m_dir->filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("RIFF");
        return path;
    }

    // Ten seconds of a tone the real player can play; empty when ffmpeg fails.
    QString toneRecording(const QString &name)
    {
        const QString path = m_dir->filePath(name);
        // Ten seconds of 16 kHz mono 16-bit PCM, so groove clicks and drags have whole seconds to
        // land on.
        const bool made = test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=10", "-ar", "16000", "-ac",
                                        "1", "-c:a", "pcm_s16le", path});
        return made ? path : QString();
    }

    // Oldest first: the store puts each new entry first.
    void add(const QString &text, const QString &source, const std::optional<QString> &recordingPath = {})
    {
        // Passes no SRT, the fixed model "Base" and the language "en"; only the text, source and
        // recording vary between callers.
        m_store->add(text, std::nullopt, source, QStringLiteral("Base"), QStringLiteral("en"), false, recordingPath,
                     false);
        settle();
        // A store error from the write would otherwise surface only later, as a confusing row
        // mismatch.
        QVERIFY2(!m_store->errorMessage(), qPrintable(m_store->errorMessage().value_or(QString())));
    }

    // Waits for the store's files to be written and its entries to show it.
    void settle() { QVERIFY(m_store->finishPendingWork(60000)); }

    // With the fake player, or the real one on the test rig's sound server.
    void makeView(bool realPlayer = false)
    {
        HistoryView::Services services = DesktopServices().historyScreen();
        services.store = m_store.get();
        services.saveDialog = borrowed(m_dialog);
        // Records each fake player the view asks for, so tests can drive its time and state and
        // count how many were made.
        services.makePlayer = [this] {
            auto player = std::make_unique<FakePlayer>();
            m_players.append(player.get());
            return player;
        };
        if (realPlayer)
            services.makePlayer = &makeAudioPlayer;
        m_view = std::make_unique<HistoryView>(services);
        m_view->resize(900, 600);
        m_view->show();
        // Called after `show`, as the main window does when this screen comes up; the view's
        // loading and selection start from here.
        m_view->handleAppear();
    }

    QListView *list() { return find<QListView>(m_view.get(), QStringLiteral("historyList")); }
    int rowCount() { return list()->model()->rowCount(); }
    QModelIndex row(int row) { return list()->model()->index(row, 0); }
    // The display names of the list's rows, top down.
    QStringList shownNames()
    {
        QStringList names;
        for (int i = 0; i < rowCount(); ++i)
            names << row(i).data(HistoryListModel::nameRole).toString();
        return names;
    }
    QString currentName() { return list()->currentIndex().data(HistoryListModel::nameRole).toString(); }
    // Reads the tooltip rather than the label text, so the comparison uses the entry's whole name
    // as the title shows it.
    QString shownTitle() { return find<QLabel>(m_view.get(), QStringLiteral("detailTitle"))->toolTip(); }
    void search(const QString &text) { find<QLineEdit>(m_view.get(), QStringLiteral("searchField"))->setText(text); }
    QPushButton *playButton() { return find<QPushButton>(m_view.get(), QStringLiteral("playPauseButton")); }

    // Untimed text with a stored SRT file, shown.
    void showUntimedWithSrt()
    {
        // Stores untimed text together with an SRT document, so subtitle exports can come only
        // from the stored .srt file.
        m_store->add(QStringLiteral("plain words"), QStringLiteral("1\n00:00:00,000 --> 00:00:01,000\nHi\n"),
                     QStringLiteral("/m/a.wav"), QStringLiteral("Base"), QStringLiteral("en"), false, std::nullopt,
                     false);
        settle();
        makeView();
    }
    QMenu *exportMenu() { return find<QMenu>(m_view.get(), QStringLiteral("historyExportMenu")); }
    QMenu *downloadsMenu() { return find<QMenu>(m_view.get(), QStringLiteral("historyDownloadsMenu")); }
    // Whether the item is enabled once its menu opens.
    static bool enabled(QMenu *items, const QString &name)
    {
        // Menus refresh their items' enabled state on `aboutToShow`, so emitting it reproduces
        // opening the menu and sees the state of the files right now.
        emit items->aboutToShow();
        return items->findChild<QAction *>(name)->isEnabled();
    }

private slots:
    void init()
    {
        // A new folder for each test, so the stores and exported history of different tests never
        // meet.
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = std::make_unique<TranscriptionHistoryStore>(m_dir->filePath(QStringLiteral("store")));
        // Waits for the new store's first read of its empty folder before any entry is added.
        settle();
        m_players.clear();
    }
    void cleanup()
    {
        // The view goes first because it points into the store; the reverse order would leave it
        // holding a dangling pointer.
        m_view.reset();
        m_store.reset();
    }

    void filtering_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // Whitespace, including newlines, counts as no query, so all four come back in input
        // order.
        QTest::newRow("blank lists all") << "  \n " << QStringList{"a", "b", "c", "d"};
        QTest::newRow("capitals find small letters") << "HELLO" << QStringList{"a"};
        QTest::newRow("source label") << "interview" << QStringList{"b"};
        QTest::newRow("model") << "large" << QStringList{"c"};
        // "de" occurs only in the fixed language field; the ids, the date, texts, sources and
        // models don't contain it, so an empty result shows those fields are not searched.
        QTest::newRow("language, id or date find nothing") << "de" << QStringList{};
        QTest::newRow("trimmed") << "  world " << QStringList{"a"};
        // The stored word ends in final sigma ς, while lowercasing capital Σ gives σ, so this
        // match needs case folding that treats the two as one letter.
        QTest::newRow("capitals find a final sigma") << QString::fromUtf8("ΛΌΓΟΣ") << QStringList{"d"};
    }
    void filtering()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        const QList<TranscriptionHistoryEntry> entries{entry("a", "hello world"), entry("b", "x", "/m/Interview.mp4"),
                                                       entry("c", "y", {}, "Large v3"),
                                                       entry("d", QString::fromUtf8("λόγος"))};
        QStringList ids;
        // `filteredEntries` keeps the input order, so the expected lists read in the order the
        // entries were built.
        for (const TranscriptionHistoryEntry &e : filteredEntries(entries, query))
            ids << e.id;
        QCOMPARE(ids, expected);
    }

    void display_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("name");
        // The preview is the first line, trimmed, and "\r\n" ends a line. The name is the
        // file-name part of the source path.
        QTest::newRow("first line") << "  one\r\ntwo"
                                    << "/m/a.wav"
                                    << "one"
                                    << "a.wav";
        // U+2028 also breaks the preview line, and a source that isn't a path is shown as it is.
        QTest::newRow("line separator") << QString::fromUtf8("one\u2028two") << "label"
                                        << "one"
                                        << "label";
        // A blank text gets the placeholder preview, and an empty source becomes "Unknown source".
        QTest::newRow("blank") << " \n "
                               << ""
                               << "No transcript text saved."
                               << "Unknown source";
        // A source ending in a slash has an empty file-name part, so the whole label is shown
        // instead.
        QTest::newRow("folder label") << "x"
                                      << "/m/dir/"
                                      << "x"
                                      << "/m/dir/";
    }
    void display()
    {
        QFETCH(QString, text);
        QFETCH(QString, source);
        const TranscriptionHistoryEntry e = entry("a", text, source);
        QTEST(entryPreviewLine(e), "preview");
        QTEST(entryDisplayName(e), "name");
    }

    void unreadableDateIsShownAsStored()
    {
        TranscriptionHistoryEntry e = entry("a", "x");
        e.createdAt = QStringLiteral("yesterday");
        // A createdAt that doesn't parse is shown verbatim rather than dropped.
        QCOMPARE(entryDisplayDate(e, HistoryDateStyle::row), QStringLiteral("yesterday"));
        e.createdAt = QStringLiteral("2025-03-04T09:15:27.042Z");
        QVERIFY(entryDisplayDate(e, HistoryDateStyle::detail).contains(QStringLiteral("2025")));
    }

    void playbackTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        // Seconds round to the nearest whole second, so 59.4 gives 59 and 59.5 gives 60, which is
        // "1:00".
        QTest::newRow("rounds down") << 59.4 << "0:59";
        QTest::newRow("half rounds up") << 59.5 << "1:00";
        // 3725 s is 62 × 60 + 5, shown as minutes and seconds only, with no hours field.
        QTest::newRow("no hours") << 3725.0 << "62:05";
        QTest::newRow("duration") << 125.4 << "2:05";
        // Negative, NaN and infinite values all clamp to "0:00".
        QTest::newRow("negative") << -3.0 << "0:00";
        QTest::newRow("nan") << std::nan("") << "0:00";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "0:00";
    }
    void playbackTime()
    {
        QFETCH(double, seconds);
        QTEST(formatPlaybackTime(seconds), "expected");
    }

    void showsLoadingUntilTheIndexIsRead_data()
    {
        QTest::addColumn<QStringList>("saved"); // oldest first
        QTest::addColumn<QString>("shownAfter");
        // Saved oldest first, so the list is expected in reverse: "new.wav" above "old.wav".
        QTest::newRow("entries") << QStringList{"old", "new"} << "historyList";
        QTest::newRow("empty history") << QStringList{} << "emptyHistoryMessage";
    }
    void showsLoadingUntilTheIndexIsRead()
    {
        QFETCH(QStringList, saved);
        QFETCH(QString, shownAfter);
        for (const QString &name : saved)
            add(name + QStringLiteral(" words"), QStringLiteral("/m/%1.wav").arg(name));
        // As at launch: the store is made and the screen built at once; the
        // index is read meanwhile.
        m_store = std::make_unique<TranscriptionHistoryStore>(m_dir->filePath(QStringLiteral("store")));
        makeView();
        auto *loading = find<QWidget>(m_view.get(), QStringLiteral("historyLoadingMessage"));
        QVERIFY(loading->isVisible());
        QCOMPARE(find<QLabel>(loading, QStringLiteral("loadingTitle"))->text(),
                 QStringLiteral("Loading transcriptions…"));
        QVERIFY(find<QLabel>(loading, QStringLiteral("loadingText"))
                    ->text()
                    .startsWith(QStringLiteral("Reading transcription-history.json inside ")));
        QVERIFY(!find<QWidget>(m_view.get(), QStringLiteral("emptyHistoryMessage"))->isVisible());
        QVERIFY(!list()->isVisible());

        // The loading message must give way to the list or to the empty state, whichever the read
        // index calls for.
        QTRY_VERIFY(find<QWidget>(m_view.get(), shownAfter)->isVisible());
        QVERIFY(!loading->isVisible());
        QStringList names;
        // Reverses `saved`, because the store puts each new entry first.
        for (auto it = saved.crbegin(); it != saved.crend(); ++it)
            names << *it + QStringLiteral(".wav");
        QCOMPARE(shownNames(), names);
        // The newest is selected, as at any launch.
        QCOMPARE(m_view->selectedID().has_value(), !saved.isEmpty());
        if (!saved.isEmpty())
            QCOMPARE(shownTitle(), QStringLiteral("new.wav"));
    }

    void emptyHistoryShowsTheEmptyState()
    {
        makeView();
        QVERIFY(find<QWidget>(m_view.get(), QStringLiteral("emptyHistoryMessage"))->isVisible());
        QCOMPARE(find<QLabel>(m_view.get(), QStringLiteral("emptyTitle"))->text(),
                 QStringLiteral("No transcriptions saved yet."));
        QVERIFY(!list()->isVisible());
        QVERIFY(!m_view->selectedID());
    }

    // Tab into the list rings its selected row, drawn by the row itself
    // round the whole row.
    void focusRingsTheSelectedRow()
    {
        add(QStringLiteral("first words"), QStringLiteral("/m/old.wav"));
        makeView();
        FocusRingStyle style;
        // FocusRingStyle draws the ring. `style` is a local, so the list is reset to the
        // application style before it goes out of scope.
        list()->setStyle(&style);
        // Focus rings are drawn only in an active window, so activation is awaited before the
        // grabs.
        QApplication::setActiveWindow(m_view.get());
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        const QRect rect = list()->visualRect(list()->currentIndex());
        const QImage plain = list()->viewport()->grab(rect).toImage();
        list()->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QImage focused = list()->viewport()->grab(rect).toImage();
        // The unfocused row's fill at the top middle serves as the reference colour for both edge
        // samples.
        const QColor fill = plain.pixelColor(rect.width() / 2, 1);
        // Samples one pixel inside the top and the left edge. A summed RGB distance over 150 from
        // the fill means a visible ring is drawn round the whole row, not just at one side.
        for (const QPoint &edge : {QPoint(rect.width() / 2, 1), QPoint(1, rect.height() / 2)}) {
            const QColor ring = focused.pixelColor(edge);
            const int distance = std::abs(ring.red() - fill.red()) + std::abs(ring.green() - fill.green()) +
                                 std::abs(ring.blue() - fill.blue());
            QVERIFY2(distance > 150, qPrintable(ring.name() + " on " + fill.name()));
        }
        list()->setStyle(nullptr);
    }

    void searchAndSelectionFollowTheList()
    {
        add(QStringLiteral("first words"), QStringLiteral("/m/old.wav"));
        add(QStringLiteral("second words"), QStringLiteral("/m/new.wav"));
        makeView();
        QCOMPARE(rowCount(), 2);
        QCOMPARE(shownTitle(), QStringLiteral("new.wav"));

        QListView *rows = list();
        // Row 1 is the older entry, because the list shows the newest first.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(row(1)).center());
        QCOMPARE(shownTitle(), QStringLiteral("old.wav"));
        QCOMPARE(rows->currentIndex().row(), 1);
        search(QStringLiteral("WORDS"));
        // The search is case-insensitive and both rows contain "words", so the selection is kept.
        QCOMPARE(shownTitle(), QStringLiteral("old.wav")); // still matches: stays selected
        QCOMPARE(currentName(), QStringLiteral("old.wav"));
        search(QStringLiteral("second"));
        QCOMPARE(rowCount(), 1);
        // The selected row is filtered out, so the selection moves to the only row left.
        QCOMPARE(shownTitle(), QStringLiteral("new.wav"));
        QCOMPARE(currentName(), QStringLiteral("new.wav"));
        search(QStringLiteral("<b>nothing like it"));
        QVERIFY(find<QWidget>(m_view.get(), QStringLiteral("emptyHistoryMessage"))->isVisible());
        // Entries are there; the search hides them all.
        QCOMPARE(find<QLabel>(m_view.get(), QStringLiteral("emptyTitle"))->text(),
                 QStringLiteral("No transcriptions match the search."));
        // The query is quoted in curly quotes, and its "<b>" must appear literally in the label
        // text.
        QVERIFY(find<QLabel>(m_view.get(), QStringLiteral("emptyText"))->text().contains(u"\u201c<b>nothing like it\u201d"));
        // No row shows, so nothing is selected and the detail has no entry.
        QVERIFY(!m_view->selectedID());
        search(QString());
        // With the search cleared, the selection returns to the entry selected last.
        QCOMPARE(shownTitle(), QStringLiteral("new.wav"));

        // A new entry from elsewhere does not take the selection.
        list()->setCurrentIndex(row(1));
        add(QStringLiteral("third"), QStringLiteral("/m/newest.wav"));
        QCOMPARE(rowCount(), 3);
        QCOMPARE(shownTitle(), QStringLiteral("old.wav"));
        QVERIFY(find<QLabel>(m_view.get(), QStringLiteral("detailTitle"))->isVisible());
    }

    void savedAndDeletedEntriesUnderASearch()
    {
        add(QStringLiteral("alpha one"), QStringLiteral("/m/a.wav"));
        add(QStringLiteral("beta two"), QStringLiteral("/m/b.wav"));
        add(QStringLiteral("alpha three"), QStringLiteral("/m/c.wav"));
        makeView();
        search(QStringLiteral("alpha"));
        // The store order is newest first, so the two alpha entries read c then a.
        QCOMPARE(shownNames(), (QStringList{"c.wav", "a.wav"}));
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_Down);
        QCOMPARE(shownTitle(), QStringLiteral("a.wav"));

        // Saves from another screen join the list only when they match, in
        // the store's order; the selection and its row stay.
        add(QStringLiteral("beta four"), QStringLiteral("/m/d.wav"));
        // A non-matching save changes nothing on screen.
        QCOMPARE(shownNames(), (QStringList{"c.wav", "a.wav"}));
        add(QStringLiteral("alpha five"), QStringLiteral("/m/e.wav"));
        // A matching save goes in by the store's order, so "e.wav", the newest, lands on top.
        QCOMPARE(shownNames(), (QStringList{"e.wav", "c.wav", "a.wav"}));
        QCOMPARE(shownTitle(), QStringLiteral("a.wav"));
        QCOMPARE(currentName(), QStringLiteral("a.wav"));
        QTest::keyClick(list(), Qt::Key_Up);
        QCOMPARE(shownTitle(), QStringLiteral("c.wav"));

        // The store now holds e, d, c, b, a, newest first, so index 4 is a.wav.
        m_store->deleteEntry(m_store->entries().at(4)); // a.wav, not selected
        QCOMPARE(shownNames(), (QStringList{"e.wav", "c.wav"}));
        QCOMPARE(currentName(), QStringLiteral("c.wav"));
        search(QString());
        QCOMPARE(shownNames(), (QStringList{"e.wav", "d.wav", "c.wav", "b.wav"}));
        QCOMPARE(currentName(), QStringLiteral("c.wav"));
        QCOMPARE(shownTitle(), QStringLiteral("c.wav"));

        // The selected entry deleted: the first row takes over.
        m_store->deleteEntry(m_store->entries().at(2));
        QCOMPARE(shownNames(), (QStringList{"e.wav", "d.wav", "b.wav"}));
        QCOMPARE(currentName(), QStringLiteral("e.wav"));
        QCOMPARE(shownTitle(), QStringLiteral("e.wav"));
    }

    // The name of the row at the list's top edge, and where that row's top is.
    std::pair<QString, int> topRow()
    {
        // The row under the top-left viewport pixel. Its rect's top is negative when the row is
        // partly scrolled off.
        const QModelIndex top = list()->indexAt(QPoint(0, 0));
        return {top.data(HistoryListModel::nameRole).toString(), list()->visualRect(top).top()};
    }

    void rowsInViewStayWhileEntriesComeAndGo()
    {
        for (int i = 0; i < 30; ++i)
            add(QStringLiteral("words %1").arg(i), QStringLiteral("/m/%1.wav").arg(i));
        makeView();
        QScrollBar *scroll = list()->verticalScrollBar();
        // Thirty rows must overflow the 600-pixel view, or the scroll checks below mean nothing.
        QVERIFY(scroll->maximum() > 0);

        // At the very top a new entry shows there.
        add(QStringLiteral("newest"), QStringLiteral("/m/newest.wav"));
        QCOMPARE(topRow(), std::make_pair(QStringLiteral("newest.wav"), 0));

        // Scrolled, with the top row cut: entries saved and deleted above it
        // leave it where it is, shown or not.
        scroll->setValue(scroll->maximum() / 2 + 7);
        const std::pair<QString, int> before = topRow();
        QVERIFY(before.second < 0);
        add(QStringLiteral("saved meanwhile"), QStringLiteral("/m/saved.wav"));
        QCOMPARE(topRow(), before);
        // The store's index 1 is "newest.wav", above the rows in view.
        m_store->deleteEntry(m_store->entries().at(1));
        QCOMPARE(topRow(), before);
        m_view->hide(); // another screen shows
        add(QStringLiteral("saved elsewhere"), QStringLiteral("/m/elsewhere.wav"));
        m_view->show();
        QCOMPARE(topRow(), before);
        // 30 entries, plus newest, saved meanwhile and saved elsewhere, minus the deleted one,
        // gives 32.
        QCOMPARE(rowCount(), 32);
    }

    void clearedSearchShowsTheSelection()
    {
        for (int i = 0; i < 30; ++i)
            add(QStringLiteral("words %1").arg(i), QStringLiteral("/m/%1.wav").arg(i));
        makeView();
        // "words 1" matches 1 and 10 to 19, which is 11 rows. Newest first, row 10 holds 1.wav.
        search(QStringLiteral("words 1")); // 19 down to 10, then 1
        QCOMPARE(rowCount(), 11);
        list()->setCurrentIndex(row(10));
        QCOMPARE(shownTitle(), QStringLiteral("1.wav"));
        search(QString());
        QCOMPARE(rowCount(), 30);
        QCOMPARE(currentName(), QStringLiteral("1.wav"));
        // Back among 30 rows, the kept selection must be scrolled into the viewport.
        QVERIFY(list()->viewport()->rect().contains(list()->visualRect(list()->currentIndex())));
    }

    void deleteAsksFirst()
    {
        add(QStringLiteral("keep me"), QStringLiteral("/m/keep.wav"));
        add(QStringLiteral("delete me"), QStringLiteral("/m/gone.wav"));
        makeView();
        // The newest entry, which is the one selected and the one to be deleted.
        const QString txt = m_store->entries().first().txtPath;

        auto answer = [this](const QString &button) {
            QTest::mouseClick(find<QPushButton>(m_view.get(), QStringLiteral("deleteButton")), Qt::LeftButton);
            QMessageBox *box = nullptr;
            // The confirmation appears asynchronously, so it is polled for by object name.
            QTRY_VERIFY((box = m_view->findChild<QMessageBox *>(QStringLiteral("deleteConfirmation"))));
            QCOMPARE(box->text(), QStringLiteral("Delete this history entry?"));
            box->findChild<QPushButton *>(button)->click();
            QTRY_VERIFY(!m_view->findChild<QMessageBox *>(QStringLiteral("deleteConfirmation")));
        };
        answer(QStringLiteral("cancelDeleteButton"));
        QCOMPARE(m_store->entries().size(), 2);
        answer(QStringLiteral("confirmDeleteButton"));
        QCOMPARE(m_store->entries().size(), 1);
        // The entry's transcript file is removed after the delete, so its absence is polled.
        QTRY_VERIFY(!QFile::exists(txt));
        QCOMPARE(shownTitle(), QStringLiteral("keep.wav"));
    }

    void theRowChosenOfTwoWithOneIdIsTheOneShownExportedAndDeleted()
    {
        // An index merged by hand: two entries of one id.
        const QString folder = m_dir->filePath(QStringLiteral("merged"));
        QJsonArray index;
        QList<TranscriptionHistoryEntry> written;
        for (const QString &name : {QStringLiteral("upper"), QStringLiteral("lower")}) {
            TranscriptionHistoryEntry merged = entry(QStringLiteral("same"), name + QStringLiteral(" words"),
                                                     QStringLiteral("/m/") + name + QStringLiteral(".wav"));
            merged.txtPath = folder + QStringLiteral("/transcripts/") + name + QStringLiteral(".txt");
            QVERIFY(QDir().mkpath(QFileInfo(merged.txtPath).absolutePath()));
            QFile txt(merged.txtPath);
            QVERIFY(txt.open(QIODevice::WriteOnly) && txt.write(merged.text.toUtf8()) > 0);
            index.append(merged.toJson());
            written.append(merged);
        }
        QFile file(folder + QStringLiteral("/transcription-history.json"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(index).toJson()) > 0);
        file.close();
        m_store = std::make_unique<TranscriptionHistoryStore>(folder);
        settle();
        makeView();
        QCOMPARE(shownNames(), (QStringList{"upper.wav", "lower.wav"}));

        // Row 1 is "lower", the second written and the second shown, since the index order is
        // kept.
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(row(1)).center());
        QCOMPARE(shownTitle(), QStringLiteral("lower.wav"));
        QCOMPARE(find<QPlainTextEdit>(m_view.get(), QStringLiteral("transcriptText"))->toPlainText(),
                 QStringLiteral("lower words"));
        // Emptied first, so the download must create exactly "lower_history.txt", named after the
        // chosen row's source.
        QDir(StandardFolders::downloads()).removeRecursively();
        downloadsMenu()->findChild<QAction *>(QStringLiteral("downloadTXT"))->trigger();
        QCOMPARE(find<QLabel>(m_view.get(), QStringLiteral("exportLine"))->text(),
                 QStringLiteral("Saved to Downloads/lower_history.txt"));

        QTest::mouseClick(find<QPushButton>(m_view.get(), QStringLiteral("deleteButton")), Qt::LeftButton);
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = m_view->findChild<QMessageBox *>(QStringLiteral("deleteConfirmation"))));
        box->findChild<QPushButton *>(QStringLiteral("confirmDeleteButton"))->click();
        settle();
        // Only the chosen row is gone; the other entry with the same id survives, in memory and
        // after reopening the folder.
        QCOMPARE(m_store->entries(), QList<TranscriptionHistoryEntry>{written.first()});
        m_view.reset();
        m_store = std::make_unique<TranscriptionHistoryStore>(folder);
        settle();
        QCOMPARE(m_store->entries(), QList<TranscriptionHistoryEntry>{written.first()});
        QVERIFY(QFile::exists(written.first().txtPath));
        QVERIFY(!QFile::exists(written.last().txtPath));
    }

    void detailShowsTheEntry()
    {
        add(QString(), QStringLiteral("/m/take.wav"), recording(QStringLiteral("take.wav")));
        makeView();
        QCOMPARE(find<QPlainTextEdit>(m_view.get(), QStringLiteral("transcriptText"))->toPlainText(),
                 QStringLiteral("No transcript text stored."));
        // A bare recording: its stored transcript file is empty, yet there;
        // what has no text to build from says so when asked.
        QVERIFY(find<QToolButton>(m_view.get(), QStringLiteral("exportButton"))->isEnabled());
        QMenu *downloads = downloadsMenu();
        QVERIFY(!enabled(downloads, QStringLiteral("downloadSRT")) && enabled(downloads, QStringLiteral("downloadPDF")));
        downloads->findChild<QAction *>(QStringLiteral("downloadPDF"))->trigger();
        QCOMPARE(find<QLabel>(m_view.get(), QStringLiteral("exportLine"))->text(),
                 QStringLiteral("No transcript text to export."));
        QVERIFY(find<QPushButton>(m_view.get(), QStringLiteral("exportAudioButton"))->isVisible());
        QVERIFY(!find<QPushButton>(m_view.get(), QStringLiteral("openFullViewButton"))->isEnabled());
        QVERIFY(playButton()->isVisible());
        // Removed after the view is built, so Play meets a recording path that no longer exists.
        QFile::remove(*m_store->entries().first().recordingPath);
        QTest::mouseClick(playButton(), Qt::LeftButton);
        QVERIFY(m_players.isEmpty()); // the file is gone: Play does nothing
    }

    void fullViewShowsTheSelectedEntry()
    {
        add(QStringLiteral("[00:00:00.000 --> 00:00:02.000]   Hello\n[00:00:02.000 --> 00:00:04.000]   - world"),
            QStringLiteral("/m/a.wav"));
        // Shown first, because it is the newest. Its blank line gives three rows.
        add(QStringLiteral("plain\n\nlast"), QStringLiteral("/m/b.wav"));
        makeView();
        const QString textA = m_store->entries().at(1).text;
        const QString textB = m_store->entries().at(0).text;
        TranscriptWindowHost *host = m_view->transcriptWindowHost();
        QTest::mouseClick(find<QPushButton>(m_view.get(), QStringLiteral("openFullViewButton")), Qt::LeftButton);
        QPointer<QWidget> window = host->transcriptWindow();
        QVERIFY(window);
        auto *view = window->findChild<TranscriptWindowView *>();
        TranscriptWindowText *rows = view->transcriptArea();
        QCOMPARE(rows->rowCount(), 3);
        QCOMPARE(rows->rowText(2), QStringLiteral("last"));
        // "plain\n\nlast" has 2 words and 5 + 2 + 4 = 11 characters.
        QCOMPARE(m_view->transcriptWindowModel()->counts(), QStringLiteral("2 words · 11 chars"));
        QTest::mouseClick(find<QPushButton>(m_view.get(), QStringLiteral("openFullViewButton")), Qt::LeftButton);
        // A second click brings up the same window rather than opening another.
        QCOMPARE(host->transcriptWindow(), window.data());

        auto *copy = view->findChild<QPushButton *>(QStringLiteral("windowCopyButton"));
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), textB);

        // Another entry replaces the content, and Copy copies what is shown.
        m_view->setSelectedID(m_store->entries().at(1).id);
        QCOMPARE(rows->rowCount(), 2);
        QCOMPARE(rows->rowText(1), QStringLiteral("- world"));
        // The leading "- " is kept in the row text, while the timestamp is reformatted with an
        // arrow.
        QCOMPARE(rows->rowTimestamp(1), QStringLiteral("00:00:02.000 → 00:00:04.000"));
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), textA);

        search(QStringLiteral("nothing like it"));
        // No entry matches, so the open window's model is emptied rather than left on the old
        // entry.
        QVERIFY(m_view->transcriptWindowModel()->transcript().isEmpty());
        QVERIFY(m_view->transcriptWindowModel()->segments().isEmpty());
        host->closeTranscriptWindow();

        // A closed window is brought up to the entry shown when it opens.
        search(QString());
        m_view->setSelectedID(m_store->entries().at(0).id);
        QTest::mouseClick(find<QPushButton>(m_view.get(), QStringLiteral("openFullViewButton")), Qt::LeftButton);
        QCOMPARE(m_view->transcriptWindowModel()->transcript(), textB);
        QCOMPARE(host->transcriptWindow()->findChild<TranscriptWindowView *>()->transcriptArea()->rowCount(), 3);
        host->closeTranscriptWindow();
    }

    void fullViewTakesTheSrtCuesWhileTheFileIsThere()
    {
        // The text has timed lines, and the SRT has a different cue starting at 1 s.
        m_store->add(QStringLiteral("[00:00:00.000 --> 00:00:02.000]   From text"),
                     QStringLiteral("1\n00:00:01,000 --> 00:00:02,500\nFrom srt\n"), QStringLiteral("/m/a.wav"),
                     QStringLiteral("Base"), QStringLiteral("en"), false, std::nullopt, false);
        settle();
        makeView();
        QTest::mouseClick(find<QPushButton>(m_view.get(), QStringLiteral("openFullViewButton")), Qt::LeftButton);
        const QList<TranscriptWindowSegment> &segments = m_view->transcriptWindowModel()->segments();
        QCOMPARE(segments.size(), 1);
        QCOMPARE(segments.first().text, QStringLiteral("From srt"));
        // 00:00:01,000 in the SRT becomes 1.0 s, which shows the cue came from the file and not
        // from the text.
        QCOMPARE(segments.first().startSeconds, 1.0);
        m_view->transcriptWindowHost()->closeTranscriptWindow();
        QVERIFY(QFile::remove(*m_store->entries().first().srtPath));
        QTest::mouseClick(find<QPushButton>(m_view.get(), QStringLiteral("openFullViewButton")), Qt::LeftButton);
        // Once the .srt is gone, the segments come from the timed lines in the text.
        QCOMPARE(m_view->transcriptWindowModel()->segments().first().text, QStringLiteral("From text"));
        m_view->transcriptWindowHost()->closeTranscriptWindow();
    }

    void noRecordingNoPlayer()
    {
        add(QStringLiteral("words"), QStringLiteral("/m/a.wav"));
        makeView();
        QVERIFY(!playButton()->isVisible());
        QVERIFY(!find<QSlider>(m_view.get(), QStringLiteral("playbackScrubber"))->isVisible());
        QVERIFY(!find<QPushButton>(m_view.get(), QStringLiteral("exportAudioButton"))->isVisible());
        QVERIFY(find<QPushButton>(m_view.get(), QStringLiteral("deleteButton"))->isVisible());
    }

    void playPauseResumeAndEnd()
    {
        add(QStringLiteral("a"), QStringLiteral("/m/a.wav"), recording(QStringLiteral("a.wav")));
        makeView();
        auto *time = find<QLabel>(m_view.get(), QStringLiteral("playbackTime"));
        auto *duration = find<QLabel>(m_view.get(), QStringLiteral("playbackDuration"));
        auto *scrubber = find<QSlider>(m_view.get(), QStringLiteral("playbackScrubber"));
        QCOMPARE(time->text(), QStringLiteral("0:00"));
        // The scrubber counts milliseconds, so 10 is the 0.01 s it shows before any duration is
        // known.
        QCOMPARE(scrubber->maximum(), 10); // 0.01 s before any playback

        const int scrubberAt = scrubber->mapTo(m_view.get(), QPoint()).x();
        QTest::mouseClick(playButton(), Qt::LeftButton);
        QCOMPARE(playButton()->text(), QStringLiteral("Pause Audio"));
        QCOMPARE(m_players.size(), 1);
        QCoreApplication::processEvents();                                 // the layout's turn
        // The button's longer "Pause Audio" text must not shift the scrubber once the layout has
        // run.
        QCOMPARE(scrubber->mapTo(m_view.get(), QPoint()).x(), scrubberAt); // the longer label moves nothing
        FakePlayer *player = m_players.first();
        player->time = 61;
        // The time label follows the player through polling, so the new text is waited for.
        QTRY_COMPARE(time->text(), QStringLiteral("1:01"));
        QCOMPARE(duration->text(), QStringLiteral("2:05"));

        QTest::mouseClick(playButton(), Qt::LeftButton);
        QCOMPARE(playButton()->text(), QStringLiteral("Play Audio"));
        QVERIFY(!player->playing);
        // Resuming reuses the paused player: no new one is made and its time stays 61 s.
        QTest::mouseClick(playButton(), Qt::LeftButton); // resumes the same file
        QCOMPARE(m_players.size(), 1);
        QVERIFY(player->playing);
        QCOMPARE(player->time, 61.0);

        // The end of a file resets the labels and the scrubber to their state before playback.
        emit player->finished();
        QCOMPARE(playButton()->text(), QStringLiteral("Play Audio"));
        QCOMPARE(time->text(), QStringLiteral("0:00"));
        QCOMPARE(duration->text(), QStringLiteral("0:00"));
        QCOMPARE(scrubber->maximum(), 10);
    }

    void scrubbing()
    {
        // Drives HistoryPlayback without a view, with the same recording factory.
        HistoryPlayback playback([this] {
            auto player = std::make_unique<FakePlayer>();
            m_players.append(player.get());
            return player;
        });
        playback.startPlayback(recording(QStringLiteral("s.wav")));
        FakePlayer *player = m_players.first();
        // A drag pauses the player but keeps `isPlayingAudio`, so the button still reads Pause.
        playback.handleScrubEditing(true);
        QVERIFY(!player->playing);
        QVERIFY(playback.isPlayingAudio()); // the label still reads Pause during the drag
        playback.seekPlayback(30);
        QCOMPARE(player->time, 0.0); // not while dragging
        // Ending the drag applies the last seek, 30 s, and resumes playback.
        playback.handleScrubEditing(false);
        QCOMPARE(player->time, 30.0);
        QVERIFY(player->playing);

        // An entry without a recording makes the toggle do nothing, so the current player keeps
        // playing.
        playback.togglePlayback(entry("x", "x")); // no recording: nothing
        QVERIFY(player->playing);
        playback.seekPlayback(12); // outside a drag: seeks at once
        QCOMPARE(player->time, 12.0);
    }

    // Paused partway, a click on the scrubber's groove moves the real player
    // there, and Play goes on from there.
    void grooveClickSeeksTheRealPlayer()
    {
        const QString take = toneRecording(QStringLiteral("tone.wav"));
        QVERIFY(!take.isEmpty());
        add(QStringLiteral("tone"), QStringLiteral("/m/tone.wav"), take);
        makeView(true);
        HistoryPlayback &playback = m_view->playback();
        QTest::mouseClick(playButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(playback.playbackTime() > 0.2, 15000);
        QTest::mouseClick(playButton(), Qt::LeftButton);
        QVERIFY(!playback.audioPlayer()->isPlaying());

        // Three quarters of the ten-second tone is about 7.5 s; the exact value depends on the
        // groove's pixels, hence the 1 s tolerance.
        const double clicked = test::clickGroove(find<QSlider>(m_view.get(), QStringLiteral("playbackScrubber")), 0.75);
        QVERIFY2(qAbs(clicked - 7.5) < 1, qPrintable(QString::number(clicked)));
        QCOMPARE(playback.audioPlayer()->currentTime(), clicked);
        QCOMPARE(playback.playbackTime(), clicked);
        QCOMPARE(find<QLabel>(m_view.get(), QStringLiteral("playbackTime"))->text(), formatPlaybackTime(clicked));
        QVERIFY(!playback.audioPlayer()->isPlaying()); // paused stays paused

        QTest::mouseClick(playButton(), Qt::LeftButton);
        // Once playing, the time must move on from the clicked point, not restart.
        QTRY_VERIFY_WITH_TIMEOUT(playback.playbackTime() != clicked, 15000);
        QVERIFY2(playback.playbackTime() > clicked, qPrintable(QString::number(playback.playbackTime())));
    }

    void selectingAnotherStopsAndBadFilesReport()
    {
        // Added first, so it is row 1 under "b", and "b" is the one selected at first.
        add(QStringLiteral("a"), QStringLiteral("/m/a.wav"), recording(QStringLiteral("a.bad")));
        add(QStringLiteral("b"), QStringLiteral("/m/b.wav"), recording(QStringLiteral("b.wav")));
        makeView();
        QTest::mouseClick(playButton(), Qt::LeftButton);
        QVERIFY(m_view->playback().isPlayingAudio());
        list()->setCurrentIndex(row(1));
        QVERIFY(!m_view->playback().isPlayingAudio());
        // Selecting another entry stops playback and releases the player.
        QVERIFY(!m_view->playback().audioPlayer());

        QTest::mouseClick(playButton(), Qt::LeftButton);
        auto *line = find<QLabel>(m_view.get(), QStringLiteral("exportLine"));
        // The ".bad" recording is refused with this message, and the button stays on Play.
        QCOMPARE(line->text(), QStringLiteral("Unable to play audio: unsupported format"));
        QCOMPARE(playButton()->text(), QStringLiteral("Play Audio"));
    }

    void exportReportsAndDisappearanceStopsPlayback()
    {
        add(QStringLiteral("untimed words"), QStringLiteral("/m/Talk.mp4"), recording(QStringLiteral("t.wav")));
        makeView();
        auto *menu = find<QMenu>(m_view.get(), QStringLiteral("historyExportMenu"));
        auto *downloads = find<QMenu>(m_view.get(), QStringLiteral("historyDownloadsMenu"));
        emit menu->aboutToShow();
        emit downloads->aboutToShow();
        // The text has no timed lines and there is no .srt, so SRT can't be offered, while CSV
        // still can.
        QVERIFY(!menu->findChild<QAction *>(QStringLiteral("exportSRT"))->isEnabled());
        QVERIFY(menu->findChild<QAction *>(QStringLiteral("exportCSV"))->isEnabled());
        QVERIFY(downloads->findChild<QAction *>(QStringLiteral("downloadCSV"))->isEnabled());

        downloads->findChild<QAction *>(QStringLiteral("downloadTXT"))->trigger();
        // The file name comes from the source's base name "Talk" with "_history.txt".
        QCOMPARE(find<QLabel>(m_view.get(), QStringLiteral("exportLine"))->text(),
                 QStringLiteral("Saved to Downloads/Talk_history.txt"));

        QTest::mouseClick(playButton(), Qt::LeftButton);
        QVERIFY(m_view->playback().isPlayingAudio());
        // Hiding means another screen is up, which doesn't stop playback; only `handleDisappear`
        // does.
        m_view->hide(); // another screen shown: playback goes on
        QVERIFY(m_view->playback().isPlayingAudio());
        m_view->handleDisappear(); // the main window closes
        QVERIFY(!m_view->playback().isPlayingAudio());
    }

    void exportItemsFollowTheFiles()
    {
        // Untimed text with a stored SRT file: the subtitle formats come from
        // the file, and go with it.
        showUntimedWithSrt();
        QMenu *menu = exportMenu();
        QMenu *downloads = downloadsMenu();
        QVERIFY(enabled(menu, QStringLiteral("exportSRT")) && enabled(menu, QStringLiteral("exportVTT")));
        QVERIFY(enabled(downloads, QStringLiteral("downloadSRT")));
        // Removing the .srt alone turns off SRT and VTT at the next opening, while TXT stays on.
        QVERIFY(QFile::remove(*m_store->entries().first().srtPath));
        QVERIFY(!enabled(menu, QStringLiteral("exportSRT")) && !enabled(menu, QStringLiteral("exportVTT")));
        QVERIFY(!enabled(downloads, QStringLiteral("downloadSRT")));
        QVERIFY(enabled(menu, QStringLiteral("exportTXT")));
    }

    void exportItemsNeedFilesThatRead_data()
    {
        QTest::addColumn<bool>("pipe");
        QTest::newRow("a folder") << false;
        QTest::newRow("a named pipe") << true;
    }

    void exportItemsNeedFilesThatRead()
    {
        QFETCH(bool, pipe);
        // An empty Downloads folder, so the .srt check and the saved name below see only this
        // test's files.
        QDir(StandardFolders::downloads()).removeRecursively();
        QVERIFY(QDir().mkpath(StandardFolders::downloads()));
        // Something that is not a file under a stored file's name.
        const auto replace = [pipe](const QString &path) {
            QVERIFY(QFile::remove(path));
            // Either way, the stored path exists but isn't a regular file. A FIFO opened for
            // reading would block, so it must be refused, not opened.
            QVERIFY(pipe ? ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 : QDir().mkdir(path));
        };
        showUntimedWithSrt();
        const TranscriptionHistoryEntry entry = m_store->entries().first();
        QMenu *menu = exportMenu();
        QMenu *downloads = downloadsMenu();
        const auto exportLine = [this] { return find<QLabel>(m_view.get(), QStringLiteral("exportLine"))->text(); };
        // Both menus are opened while the file is still there, so the triggers below run from
        // stale menus.
        QVERIFY(enabled(menu, QStringLiteral("exportSRT")) && enabled(downloads, QStringLiteral("downloadSRT")));

        // Gone from under the open menus: the clicks say why nothing is written.
        replace(*entry.srtPath);
        const QString why = QStringLiteral("cannot read %1: Not a regular file").arg(*entry.srtPath);
        menu->findChild<QAction *>(QStringLiteral("exportSRT"))->trigger();
        QCOMPARE(exportLine(), QStringLiteral("Export failed: ") + why);
        downloads->findChild<QAction *>(QStringLiteral("downloadSRT"))->trigger();
        QCOMPARE(exportLine(), QStringLiteral("Download failed: ") + why);
        // A failed read must leave nothing in Downloads.
        QVERIFY(QDir(StandardFolders::downloads()).entryList({QStringLiteral("*.srt")}, QDir::Files).isEmpty());

        // Opened again, the menus no longer offer it.
        QVERIFY(!enabled(menu, QStringLiteral("exportSRT")) && !enabled(menu, QStringLiteral("exportVTT")));
        QVERIFY(!enabled(downloads, QStringLiteral("downloadSRT")));

        // The transcript's text stands in for a stored .txt that does not read.
        replace(entry.txtPath);
        // TXT stays offered because the entry's own text can be written instead of the unreadable
        // file.
        QVERIFY(enabled(downloads, QStringLiteral("downloadTXT")));
        downloads->findChild<QAction *>(QStringLiteral("downloadTXT"))->trigger();
        QCOMPARE(exportLine(), QStringLiteral("Saved to Downloads/a_history.txt"));
        QFile saved(StandardFolders::downloads() + QStringLiteral("/a_history.txt"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The saved bytes are the entry's text, with no trailing newline.
        QCOMPARE(saved.readAll(), QByteArray("plain words"));
    }

    void detailStaysPutWhileAnotherScreenSaves()
    {
        // A ten-second recording on the real player, and a transcript long
        // enough to scroll.
        const QString take = toneRecording(QStringLiteral("take.wav"));
        QVERIFY(!take.isEmpty());
        QStringList lines;
        for (int i = 0; i < 300; ++i)
            lines << QStringLiteral("Line %1 of a long transcript.").arg(i);
        add(lines.join('\n'), QStringLiteral("/m/take.wav"), take);
        makeView(true);
        auto *transcript = find<QPlainTextEdit>(m_view.get(), QStringLiteral("transcriptText"));
        QScrollBar *scroll = transcript->verticalScrollBar();
        QVERIFY(scroll->maximum() > 0);
        // Half-way down, so a rebuilt detail would show up as a changed value.
        scroll->setValue(scroll->maximum() / 2);
        const int scrolled = scroll->value();
        // A QPointer becomes null if a refresh replaces the scrubber widget, which the checks
        // below rule out.
        QPointer<QSlider> scrubber = find<QSlider>(m_view.get(), QStringLiteral("playbackScrubber"));

        QTest::mouseClick(playButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_view->playback().playbackTime() > 0.2, 15000);

        // A drag begins; meanwhile another screen saves an entry.
        scrubber->setSliderDown(true);
        QVERIFY(!m_view->playback().audioPlayer()->isPlaying());
        add(QStringLiteral("saved elsewhere"), QStringLiteral("/m/other.wav"));
        QCOMPARE(rowCount(), 2);
        QCOMPARE(shownTitle(), QStringLiteral("take.wav"));
        QVERIFY(scrubber && scrubber->isSliderDown());
        // A save elsewhere leaves the selected entry's scroll, drag and button label untouched.
        QCOMPARE(scroll->value(), scrolled);
        QCOMPARE(playButton()->text(), QStringLiteral("Pause Audio"));

        // The drag ends at 7.5 s: playback goes on from there.
        scrubber->setValue(7500);
        scrubber->setSliderDown(false);
        QTRY_VERIFY_WITH_TIMEOUT(m_view->playback().audioPlayer()->isPlaying(), 15000);
        QVERIFY(m_view->playback().isPlayingAudio());
        QTRY_VERIFY_WITH_TIMEOUT(m_view->playback().playbackTime() >= 7.5, 15000);

        // Saves that change the shown entry's files update it in place too.
        add(QStringLiteral("and another"), QStringLiteral("/m/third.wav"));
        QCOMPARE(scroll->value(), scrolled);
        QVERIFY(scrubber);
        QVERIFY(m_view->playback().isPlayingAudio());
    }

    void storeErrorIsShown()
    {
        add(QStringLiteral("a"), QStringLiteral("/m/a.wav"));
        makeView();
        QFile index(m_store->historyURL());
        QVERIFY(index.open(QIODevice::WriteOnly));
        // Corrupts the index on disk; only a reload reads it again.
        index.write("not json");
        index.close();
        QTest::mouseClick(find<QPushButton>(m_view.get(), QStringLiteral("reloadButton")), Qt::LeftButton);
        auto *error = find<QLabel>(m_view.get(), QStringLiteral("storeError"));
        QTRY_VERIFY(error->isVisible());
        QVERIFY(error->text().startsWith(QStringLiteral("Unable to read history: ")));
        // After the failed read, the list still shows the single entry loaded before.
        QCOMPARE(rowCount(), 1);
    }
};

VELNOTE_TEST_MAIN(TestHistoryScreen)
#include "tst_history_screen.moc"
