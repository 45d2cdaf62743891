#include "media/audio/PulseOutputStandby.h"
#include "support/PulseServers.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace velnote;

namespace
{

// How soon after the sound server is back a user may press Record.
constexpr double reactionSeconds = 0.5;

// How many standby streams the server holds on its outputs' monitors.
int standbyStreams(const test::PrivatePulseServer &server)
{
    QString listing;
    if (!server.pactl({QStringLiteral("list"), QStringLiteral("source-outputs")}, &listing))
        return -1;
    return int(listing.count(QStringLiteral("\"Meeting output standby\"")));
}

} // namespace

class TestOutputStandby : public QObject
{
    Q_OBJECT

private slots:
    // A sound server that restarts while the app runs gets its outputs held
    // again; otherwise a meeting recorded after it loses its first seconds
    // of sound already playing. Held again before a user can press Record
    // once the server is back: the players coming back with it would
    // otherwise render seconds ahead first.
    void holdsTheOutputsOfARestartedServer()
    {
        test::PrivatePulseServer server;
        QVERIFY(server.start());
        PulseOutputStandby standby(PulseOutputStandby::Options{server.address()});
        QTRY_COMPARE_WITH_TIMEOUT(standbyStreams(server), 1, 20000);

        server.exit();
        QVERIFY(server.start());
        QTRY_COMPARE_WITH_TIMEOUT(standbyStreams(server), 1, 20000);
        // Timed by the server: when it began to answer, when the stream came.
        std::optional<double> answering;
        std::optional<double> held;
        QTRY_VERIFY_WITH_TIMEOUT((answering = server.loggedAt(QStringLiteral("Daemon startup complete."))) &&
                                     (held = server.loggedAt(QStringLiteral("\"Meeting output standby\""))),
                                 20000);
        QVERIFY2(*held - *answering < reactionSeconds,
                 qPrintable(QStringLiteral("held again %1 s after the server answered").arg(*held - *answering)));

        // An output added later is held too.
        QVERIFY(server.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                              QStringLiteral("sink_name=second_out")}));
        QTRY_COMPARE_WITH_TIMEOUT(standbyStreams(server), 2, 20000);
    }
};

VELNOTE_TEST_CORE_MAIN(TestOutputStandby)
#include "tst_output_standby.moc"
