/*
 * Tests the models settings screen against a ModelsFixture, whose scripted local server feeds each
 * download. RowView wraps one model row and reads its state label and its named child widgets. The
 * first test drives the tiny row through its states: not downloaded, downloading, stalled, ready,
 * revealed in a folder, removed, failed on a 404, and failed on removal. It checks the label and
 * the set of visible actions at each step. Other tests check that wrapped labels in a failed row
 * get their full height, that badges land on the right rows, and that DetailView's models screen
 * uses the environment's server and data folder.
 */
#include "app/DetailView.h"
#include "core/StandardFolders.h"
#include "core/models/ModelsScreenText.h"
#include "gui/models/ModelsSettingsView.h"
#include "support/ModelsFixture.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace velnote;
using namespace velnote::test;

namespace
{

// What one row shows: its state label and the names of its visible actions.
struct RowView {
    // Each accessor looks its child up by object name under this row widget.
    QWidget *row;
    QString label() const { return row->findChild<QLabel *>("statusLabel")->text(); }
    QString text(const char *name) const { return row->findChild<QLabel *>(name)->text(); }
    // Names are checked in this fixed list's order, not in layout order, so the expected lists in
    // the tests must follow it.
    QStringList visibleActions() const
    {
        QStringList names;
        for (const char *name :
             {"downloadButton", "progressBar", "downloadDetail", "showInFolderButton", "removeButton", "revealError",
              "downloadedInfo", "failedMessage", "deleteLocalCopyButton", "retryButton"})
            if (row->findChild<QWidget *>(name)->isVisible())
                names << QString::fromLatin1(name);
        return names;
    }
    void click(const char *name) const { QTest::mouseClick(row->findChild<QPushButton *>(name), Qt::LeftButton); }
};

} // namespace

class ModelsScreenTest : public QObject {
    Q_OBJECT
private slots:
    void rowFollowsTheModelState();
    void failedRowShowsItsWholeText();
    void badges_data();
    void badges();
    void detailAreaShowsTheModelsScreen();
};

void ModelsScreenTest::rowFollowsTheModelState()
{
    ModelsFixture f;
    QStringList shown;
    // The first Show in Folder finds no file manager, the second one does.
    f.viewModel->setFolderShower([&](const QString &path, const std::function<void(const QString &)> &failed) {
        shown << path;
        if (shown.size() == 1)
            failed(QStringLiteral("no application to open it was found"));
    });
    // The second argument names the recommended model, as the badges test shows.
    ModelsSettingsView view(f.viewModel.get(), QStringLiteral("large-v3-turbo"));
    // As narrow as at 800×600, where a message takes more than a line.
    view.resize(520, 1400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const RowView tiny{view.findChild<QWidget *>("modelRow_tiny")};
    QVERIFY(tiny.row);

    QCOMPARE(tiny.label(), QStringLiteral("Not downloaded"));
    QCOMPARE(tiny.visibleActions(), QStringList{"downloadButton"});

    ScriptedReply held = modelReply();
    // The server stops after half the file, so the row stays in its downloading state until
    // releaseStalled is called.
    held.stallAfter = testModel().size() / 2;
    f.server.enqueue(held);
    tiny.click("downloadButton");
    // Progress is read only once some bytes have arrived, so the label compared next reflects a
    // real transfer.
    QTRY_VERIFY_WITH_TIMEOUT(f.viewModel->status(f.model("tiny")).progress().bytesReceived > 0, 10000);
    const DownloadState progress = f.viewModel->status(f.model("tiny")).progress();
    // The expected label comes from the same progress snapshot the view model reports, so the byte
    // counts match.
    QCOMPARE(tiny.label(), downloadingLabel(progress.bytesReceived, progress.totalBytesExpected));
    QCOMPARE(tiny.visibleActions(), QStringList({"progressBar", "downloadDetail"}));
    QVERIFY(tiny.text("downloadDetail").contains(" / "));
    QCOMPARE(tiny.row->findChild<QProgressBar *>("progressBar")->maximum(), 1000);
    // Stalled: no time left is claimed.
    QTRY_VERIFY_WITH_TIMEOUT(!tiny.text("downloadDetail").contains("left"), 10000);
    // Once stalled, the label shows exactly stallAfter bytes out of the whole test model's size.
    QCOMPARE(tiny.label(), downloadingLabel(held.stallAfter, testModel().size()));

    f.server.releaseStalled();
    QTRY_COMPARE_WITH_TIMEOUT(tiny.label(), QStringLiteral("Ready"), 10000);
    QCOMPARE(tiny.visibleActions(), QStringList({"showInFolderButton", "removeButton", "downloadedInfo"}));
    QCOMPARE(tiny.text("downloadedInfo"), "Saved as ggml-tiny.bin in " + StandardFolders::shownPath(f.folder) + ".");
    // Its message moves nothing: what follows it in the row and the rows
    // below (the row keeps its height) stay under the pointer.
    const auto placeOf = [&view](QWidget *widget) {
        QApplication::processEvents();
        return QRect(widget->mapTo(&view, QPoint(0, 0)), widget->size());
    };
    QWidget *info = tiny.row->findChild<QWidget *>("downloadedInfo");
    const QRect rowPlace = placeOf(tiny.row);
    const QRect infoPlace = placeOf(info);
    // The first click gets the reported failure, so revealError joins the visible widgets while
    // the row keeps its place.
    tiny.click("showInFolderButton");
    QCOMPARE(shown, QStringList{f.file("tiny")});
    QCOMPARE(tiny.visibleActions(), QStringList({"showInFolderButton", "removeButton", "revealError", "downloadedInfo"}));
    QCOMPARE(placeOf(info), infoPlace);
    QCOMPARE(placeOf(tiny.row), rowPlace);
    QCOMPARE(tiny.row->findChild<QLabel *>("revealError")->toolTip(),
             QStringLiteral("Could not show ggml-tiny.bin in a file manager: no application to open it was found."));
    // The second call succeeds, which hides the earlier error again.
    tiny.click("showInFolderButton");
    QCOMPARE(shown.size(), 2);
    QCOMPARE(tiny.visibleActions(), QStringList({"showInFolderButton", "removeButton", "downloadedInfo"}));

    tiny.click("removeButton");
    QCOMPARE(tiny.label(), QStringLiteral("Not downloaded"));
    QVERIFY(!QFileInfo::exists(f.file("tiny")));

    // A 404 reply whose body is "gone" makes the download fail with the status code in its
    // message.
    f.server.enqueue(ScriptedReply{404, "gone", {}, true, -1, -1, {}});
    tiny.click("downloadButton");
    QTRY_COMPARE_WITH_TIMEOUT(tiny.label(), QStringLiteral("Failed"), 10000);
    QCOMPARE(tiny.text("failedMessage"), QStringLiteral("Server responded with 404"));
    QCOMPARE(tiny.visibleActions(), QStringList({"failedMessage", "retryButton"}));

    // A model file that resists removal: failed, with the way to try again.
    QVERIFY(QDir().mkpath(f.file("tiny") + "/inside"));
    f.viewModel->refreshStatuses();
    QCOMPARE(tiny.label(), QStringLiteral("Ready"));
    tiny.click("removeButton");
    QCOMPARE(tiny.label(), QStringLiteral("Failed"));
    QVERIFY(tiny.text("failedMessage").startsWith("Could not remove file: "));
    QCOMPARE(tiny.visibleActions(), QStringList({"failedMessage", "deleteLocalCopyButton", "retryButton"}));
}

// A failed download's row, as wide as at 800×600 where its state label is
// narrower than before and the description wraps anew: every text in it is
// shown whole, none cut at its top and bottom.
void ModelsScreenTest::failedRowShowsItsWholeText()
{
    ModelsFixture f;
    ModelsSettingsView view(f.viewModel.get(), QStringLiteral("large-v3-turbo"));
    view.resize(540, 580);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const RowView large{view.findChild<QWidget *>("modelRow_large-v3")};
    QVERIFY(large.row);
    f.server.enqueue(ScriptedReply{404, "gone", {}, true, -1, -1, {}});
    large.click("downloadButton");
    QTRY_COMPARE_WITH_TIMEOUT(large.label(), QStringLiteral("Failed"), 10000);
    QApplication::processEvents();
    // For each visible word-wrapped label, heightForWidth at its current width gives the height
    // its text needs; a shorter label is cut.
    for (QLabel *text : large.row->findChildren<QLabel *>()) {
        if (!text->isVisible() || !text->wordWrap())
            continue;
        const int needed = text->heightForWidth(text->width());
        QVERIFY2(text->height() >= needed, qPrintable(QStringLiteral("%1: %2 px of %3, %4 px wide")
                                                          .arg(text->objectName())
                                                          .arg(text->height())
                                                          .arg(needed)
                                                          .arg(text->width())));
    }
}

void ModelsScreenTest::badges_data()
{
    QTest::addColumn<QString>("recommended");
    QTest::addColumn<QStringList>("recommendedRows");
    // The recommended model is in the catalogue, so exactly its row gets the badge.
    QTest::newRow("turbo") << "large-v3-turbo" << QStringList{"modelRow_large-v3-turbo"};
    // A name outside the catalogue matches no row, so no badge is shown.
    QTest::newRow("not in the catalogue") << "huge" << QStringList{};
}

void ModelsScreenTest::badges()
{
    QFETCH(QString, recommended);
    QFETCH(QStringList, recommendedRows);
    ModelsFixture f;
    ModelsSettingsView view(f.viewModel.get(), recommended);
    QStringList rows;
    // Each badge's parent is taken as its row, identified by the row's object name.
    for (QLabel *badge : view.findChildren<QLabel *>("recommendedBadge")) {
        QCOMPARE(badge->text(), QStringLiteral("Recommended"));
        rows << badge->parentWidget()->objectName();
    }
    QCOMPARE(rows, recommendedRows);
    const QList<QLabel *> nonEnglish = view.findChildren<QLabel *>("nonEnglishBadge");
    // The non-English badge does not depend on the recommended name: there is one in both data
    // rows, always on large-v3.
    QCOMPARE(nonEnglish.size(), 1);
    QCOMPARE(nonEnglish.first()->text(), QStringLiteral("Best for non-English"));
    QCOMPARE(nonEnglish.first()->parentWidget()->objectName(), QStringLiteral("modelRow_large-v3"));
}

void ModelsScreenTest::detailAreaShowsTheModelsScreen()
{
    // The shared view model takes its server from the environment when it is first used.
    LocalHttpServer server;
    QVERIFY(server.listen());
    // The variable is set before DetailView is built, since the shared view model reads it on
    // first use.
    qputenv("VELNOTE_MODEL_SERVER", server.base().toEncoded());
    DetailView detail;
    auto *screen = qobject_cast<ModelsSettingsView *>(detail.screen(SidebarItemType::models));
    QVERIFY(screen);
    // Its files live in the user's data folder.
    const QString folder = QDir::cleanPath(qEnvironmentVariable("XDG_DATA_HOME") + "/Velnote/Models");
    QVERIFY(QFileInfo(folder).isDir());
    // The file is written before the window is shown, so only the refresh that follows showing can
    // find it.
    writeFile(folder + "/ggml-tiny.bin", testModel());
    detail.show();
    QVERIFY(QTest::qWaitForWindowExposed(&detail));
    // The screen refreshes once the window is up: a file put there by hand counts.
    const RowView tiny{screen->findChild<QWidget *>("modelRow_tiny")};
    QTRY_COMPARE(tiny.label(), QStringLiteral("Ready"));

    // A download shows in the file screen's model picker, in catalogue order.
    server.enqueue(modelReply());
    const RowView base{screen->findChild<QWidget *>("modelRow_base")};
    base.click("downloadButton");
    QTRY_COMPARE_WITH_TIMEOUT(base.label(), QStringLiteral("Ready"), 10000);
    QCOMPARE(readAll(folder + "/ggml-base.bin"), testModel());
    // The picker lives on a different screen from the one that downloaded, so the list must be
    // shared between screens.
    auto *picker = detail.screen(SidebarItemType::transcriptFromFile)->findChild<QComboBox *>("modelPicker");
    QVERIFY(picker);
    QStringList names;
    for (int i = 0; i < picker->count(); ++i)
        names << picker->itemText(i);
    // Both models now on disk are listed, with Base ahead of Tiny.
    QCOMPARE(names, QStringList({"Base", "Tiny"}));
}

VELNOTE_TEST_MAIN(ModelsScreenTest)
#include "tst_models_screen.moc"
