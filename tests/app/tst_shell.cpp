#include "app/ContentView.h"
#include "app/DetailView.h"
#include "app/SidebarView.h"
#include "app/SupportView.h"
#include "app/VersionInfo.h"
#include "core/TranscriptionHistoryStore.h"
#include "recording/RecordAudioView.h"
#include "screens/HistoryView.h"
#include "screens/LanguageOptions.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTextBrowser>

using namespace velnote;

class ShellTest : public QObject {
    Q_OBJECT
private slots:
    void windowListsEveryScreenAndOpensOnFileScreen();
    void switchingKeepsScreensAndTheirState();
    void emptySelectionShowsHint();
    void hiddenScreensKeepRecordingAndPlaying();
    void helpShowsItsTexts();
    void versionText_data();
    void versionText();
    void languageTable();
};

void ShellTest::windowListsEveryScreenAndOpensOnFileScreen()
{
    ContentView window;
    window.resize(1200, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(1200, 700));

    auto *list = window.findChild<QListWidget *>(QStringLiteral("sidebarList"));
    QVERIFY(list);
    const QStringList expected{"Transcript Audio From File", "Record Audio to Transcript",
                               "Record Meeting (System Audio)", "Batch Processing", "History", "Models Settings",
                               "Help"};
    QStringList labels;
    for (int i = 0; i < list->count(); ++i) {
        labels << list->item(i)->text();
        QVERIFY2(!list->item(i)->icon().isNull(), qPrintable(list->item(i)->text()));
    }
    QCOMPARE(labels, expected);
    QCOMPARE(list->selectedItems().size(), 1);
    QCOMPARE(list->selectedItems().first()->text(), expected.first());
    QCOMPARE(window.selectedItem(), SidebarItemType::transcriptFromFile);
    QCOMPARE(window.detail()->currentWidget(), window.detail()->screen(SidebarItemType::transcriptFromFile));
    QVERIFY(window.sidebar()->minimumWidth() >= 260);
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("sidebarHeader"))->text(), QStringLiteral("Velnote"));
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("versionFooter"))->text().startsWith("Version "));
}

void ShellTest::switchingKeepsScreensAndTheirState()
{
    ContentView window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget *fileScreen = window.detail()->screen(SidebarItemType::transcriptFromFile);
    // State a user leaves on a screen: something typed into it.
    auto *probe = new QLineEdit(fileScreen);
    probe->setText(QStringLiteral("kept"));

    auto *list = window.findChild<QListWidget *>(QStringLiteral("sidebarList"));
    for (int row = list->count() - 1; row >= 0; --row) {
        list->setCurrentRow(row);
        const auto type = static_cast<SidebarItemType>(row);
        QCOMPARE(window.selectedItem(), type);
        QCOMPARE(window.detail()->currentWidget(), window.detail()->screen(type));
        QVERIFY(window.detail()->currentWidget()->isVisible());
    }
    QCOMPARE(window.detail()->screen(SidebarItemType::transcriptFromFile), fileScreen);
    QCOMPARE(probe->text(), QStringLiteral("kept"));
}

void ShellTest::emptySelectionShowsHint()
{
    ContentView window;
    window.show();
    window.setSelectedItem(std::nullopt);
    auto *hint = window.findChild<QLabel *>(QStringLiteral("nothingSelected"));
    QVERIFY(hint);
    QCOMPARE(window.detail()->currentWidget(), hint);
    QCOMPARE(hint->text(), QStringLiteral("Select a section"));
    QVERIFY(window.findChild<QListWidget *>(QStringLiteral("sidebarList"))->selectedItems().isEmpty());
}

namespace {

std::optional<TranscriptionHistoryEntry> historyEntryOf(const QString &take)
{
    for (const TranscriptionHistoryEntry &entry : TranscriptionHistoryStore::shared().entries()) {
        if (entry.sourceLabel == take)
            return entry;
    }
    return std::nullopt;
}

} // namespace

// The real window with the rig's microphone and sound output: another row,
// an empty selection or a minimised window never stop a take or a player;
// closing the window does.
void ShellTest::hiddenScreensKeepRecordingAndPlaying()
{
    ContentView window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *list = window.findChild<QListWidget *>(QStringLiteral("sidebarList"));
    auto *mic = qobject_cast<RecordAudioView *>(window.detail()->screen(SidebarItemType::recordAudio));
    auto *history = qobject_cast<HistoryView *>(window.detail()->screen(SidebarItemType::history));
    QVERIFY(mic && history);
    const auto select = [&](SidebarItemType type) { list->setCurrentRow(int(type)); };
    const auto sizeOf = [](const QString &path) { return QFileInfo(path).size(); };

    select(SidebarItemType::recordAudio);
    mic->toggleRecording();
    QTRY_VERIFY2(mic->isRecording(), qPrintable(mic->run()->state().error.value_or(QString())));
    const QString take = *mic->selectedFileURL();
    QTRY_VERIFY_WITH_TIMEOUT(sizeOf(take) > 16000, 10000);
    select(SidebarItemType::history);
    QVERIFY(!mic->isVisible());
    qint64 before = sizeOf(take);
    QTRY_VERIFY_WITH_TIMEOUT(sizeOf(take) > before + 16000, 10000); // half a second more while hidden
    window.setSelectedItem(std::nullopt);
    window.showMinimized();
    before = sizeOf(take);
    QTRY_VERIFY_WITH_TIMEOUT(sizeOf(take) > before + 16000, 10000);
    window.showNormal();
    QVERIFY(mic->isRecording());
    select(SidebarItemType::recordAudio);
    mic->toggleRecording();
    QVERIFY(!mic->isRecording());
    const std::optional<TranscriptionHistoryEntry> entry = historyEntryOf(take);
    QVERIFY(entry);

    mic->togglePlayback();
    QVERIFY(mic->isPlaying());
    select(SidebarItemType::history);
    QTRY_VERIFY_WITH_TIMEOUT(mic->playbackCurrentTime() > 0.3, 10000);
    QVERIFY(mic->isPlaying());
    mic->togglePlayback();

    history->setSelectedID(entry->id);
    history->playback().togglePlayback(*entry);
    QVERIFY(history->playback().isPlayingAudio());
    select(SidebarItemType::recordAudio);
    QTRY_VERIFY_WITH_TIMEOUT(history->playback().playbackTime() > 0.3, 10000);
    QVERIFY(history->playback().isPlayingAudio());

    // Quitting stops the player and keeps a running take in the history.
    mic->toggleRecording();
    QTRY_VERIFY(mic->isRecording());
    const QString lastTake = *mic->selectedFileURL();
    QTRY_VERIFY_WITH_TIMEOUT(sizeOf(lastTake) > 8000, 10000);
    window.close();
    QVERIFY(!mic->isRecording());
    QVERIFY(!history->playback().isPlayingAudio());
    QVERIFY(historyEntryOf(lastTake));
}

void ShellTest::helpShowsItsTexts()
{
    SupportView help;
    auto *text = help.findChild<QTextBrowser *>(QStringLiteral("supportText"));
    QVERIFY(text);
    const QString plain = text->toPlainText();
    QVERIFY(plain.startsWith(QStringLiteral("Help")));
    QVERIFY(plain.contains(QStringLiteral("If you run into any issues, please email me at ") + SupportView::supportEmail()
                           + QStringLiteral(" and include as many details as you can (what you did, what happened, "
                                            "screenshots if possible). That helps me fix the problem faster and "
                                            "support you better.")));
    for (const char *line : {"Key links", "Terms of Service", "Privacy Policy",
                             "For model issues, include which model and language you used."})
        QVERIFY2(plain.contains(QLatin1String(line)), line);
    const QString html = text->toHtml();
    QVERIFY(html.contains(SupportView::termsAddress()));
    QVERIFY(html.contains(SupportView::privacyAddress()));
    QVERIFY(QUrl(SupportView::termsAddress()).isValid() && SupportView::termsAddress().endsWith("/terms"));
    QVERIFY(QUrl(SupportView::privacyAddress()).isValid() && SupportView::privacyAddress().endsWith("/privacy"));
    QVERIFY(text->openExternalLinks());
    // The whole screen, the address included, can be selected and copied.
    text->selectAll();
    QVERIFY(text->textCursor().selectedText().contains(SupportView::supportEmail()));
}

void ShellTest::versionText_data()
{
    QTest::addColumn<QVariant>("shortVersion");
    QTest::addColumn<QVariant>("build");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both") << QVariant("1.2") << QVariant("34") << "Version 1.2 (34)";
    QTest::newRow("short only") << QVariant("1.2") << QVariant() << "Version 1.2";
    QTest::newRow("build only") << QVariant() << QVariant("34") << "Version 34";
    QTest::newRow("neither") << QVariant() << QVariant() << "Version";
    QTest::newRow("empty counts as present") << QVariant("") << QVariant("") << "Version  ()";
}

void ShellTest::versionText()
{
    QFETCH(QVariant, shortVersion);
    QFETCH(QVariant, build);
    QFETCH(QString, expected);
    const auto opt = [](const QVariant &v) { return v.isValid() ? std::optional(v.toString()) : std::nullopt; };
    QCOMPARE(versionString(opt(shortVersion), opt(build)), expected);
}

void ShellTest::languageTable()
{
    const auto &rows = languageOptions();
    QCOMPARE(rows.size(), 101);
    QCOMPARE(rows.first().rowText(), QStringLiteral("Auto-detect (auto)"));
    QCOMPARE(rows.at(1).rowText(), QStringLiteral("Afrikaans (af)"));
    QCOMPARE(rows.at(99).rowText(), QStringLiteral("Chinese (zh)"));
    QCOMPARE(rows.at(100).rowText(), QStringLiteral("Cantonese (yue)"));
    QSet<QString> codes;
    for (int i = 0; i < rows.size(); ++i) {
        const QString &code = rows.at(i).code;
        QVERIFY2(!codes.contains(code), qPrintable(code));
        codes.insert(code);
        QCOMPARE(code, code.trimmed().toLower());
        // Rows 2 to 100 are in order of code.
        if (i >= 2 && i <= 99)
            QVERIFY2(rows.at(i - 1).code < code, qPrintable(code));
    }
    for (const char *code : {"haw", "jw", "nn", "no", "yue"})
        QVERIFY(codes.contains(QLatin1String(code)));
}

VELNOTE_TEST_MAIN(ShellTest)
#include "tst_shell.moc"
