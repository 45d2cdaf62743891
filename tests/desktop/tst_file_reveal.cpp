// Show in Folder and links go to the desktop; when nothing there opens them,
// the caller hears why instead of nothing happening.
#include "desktop/FileReveal.h"
#include "support/FakeOpener.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QTest>
#include <QUrl>

#include <optional>

using namespace velnote;
using namespace velnote::test;

class TestFileReveal : public QObject
{
    Q_OBJECT

private slots:
    void openerAnswers_data()
    {
        QTest::addColumn<std::optional<int>>("exitCode");
        QTest::addColumn<bool>("reveal"); // Show in Folder rather than a link
        QTest::addColumn<QString>("why");
        const QString noApplication = QStringLiteral("no application to open it was found");
        QTest::newRow("link, no opener") << std::optional<int>() << false << noApplication;
        QTest::newRow("link, opener finds nothing") << std::optional<int>(3) << false << noApplication;
        QTest::newRow("link, application fails")
            << std::optional<int>(4) << false << "the application that opens it failed";
        QTest::newRow("link opened") << std::optional<int>(0) << false << QString();
        QTest::newRow("folder, no opener") << std::optional<int>() << true << noApplication;
        QTest::newRow("folder, opener finds nothing") << std::optional<int>(3) << true << noApplication;
        QTest::newRow("folder opened") << std::optional<int>(0) << true << QString();
    }

    void openerAnswers()
    {
        QFETCH(std::optional<int>, exitCode);
        QFETCH(bool, reveal);
        QFETCH(QString, why);
        const FakeOpener opener(exitCode);
        std::optional<QString> failure;
        const auto failed = [&failure](const QString &reason) { failure = reason; };
        // The session bus is out of reach here, so the folder goes to the opener.
        const QString file = QStringLiteral("/tmp/a folder/it's \"here\".bin");
        const QUrl url = reveal ? QUrl::fromLocalFile(QStringLiteral("/tmp/a folder"))
                                : QUrl(QStringLiteral("https://example.org/terms?a=1&b=2"));
        if (reveal)
            showInFileManager(file, failed);
        else
            openWithDesktop(url, failed);

        if (!why.isEmpty()) {
            QTRY_COMPARE(failure, why);
            return;
        }
        // Handed over whole, as one argument.
        QTRY_COMPARE(opener.calls(), url.toString(QUrl::FullyEncoded).toUtf8() + '\n');
        QVERIFY(!failure);
    }
};

int main(int argc, char **argv)
{
    velnote::test::isolateEnvironment();
    // No file manager answers on the bus: Show in Folder falls back to the opener.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    QApplication app(argc, argv);
    TestFileReveal tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_file_reveal.moc"
