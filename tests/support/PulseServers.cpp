/*
 * Provides sound servers for recording tests. `PrivatePulseServer` runs its own `pulseaudio` in a
 * temporary folder, with a null sink and a sine-wave microphone on a socket there, and stops it
 * with `pactl exit`. It can also read timestamps from the server's log. `ServerTone` plays a tone
 * into a sink and reads that sink's monitor with `parec`, returning only once the server lists
 * that stream. `NamedSoundServers` turns a name into a server address, starting the matching
 * server first when needed.
 */
#include "support/PulseServers.h"

#include "support/TestMedia.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

namespace velnote::test
{

PrivatePulseServer::~PrivatePulseServer()
{
    exit();
}

QString PrivatePulseServer::address() const
{
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native"));
}

bool PrivatePulseServer::start()
{
    if (!m_dir.isValid())
        return false;
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString config = m_dir.filePath(QStringLiteral("server.pa"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Anonymous auth lets any local client connect without a cookie; the null sink and sine source
    // become the defaults for clients of this server.
    file.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                              "load-module module-null-sink sink_name=test_out\n"
                              "load-module module-sine-source source_name=test_mic rate=16000 frequency=440\n"
                              "set-default-sink test_out\n"
                              "set-default-source test_mic\n")
                   .arg(m_dir.filePath(QStringLiteral("native")))
                   .toUtf8());
    file.close();
    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // HOME and the runtime folder point into the temporary folder, so the server's own state is
    // written there.
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.remove(QStringLiteral("PULSE_SERVER"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Its log, timed, goes to a file (a pipe no one reads could fill up).
    const QString log = m_dir.filePath(QStringLiteral("server.log"));
    QFile::remove(log);
    // `-n` skips the default script and `-F` loads this one; no daemonizing keeps the server as
    // this `QProcess`'s child; an idle time of -1 keeps it running without clients; timed logging
    // feeds `loggedAt`.
    m_process.start(QStringLiteral("pulseaudio"),
                    {QStringLiteral("-n"), QStringLiteral("-F"), config, QStringLiteral("--daemonize=no"),
                     QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                     QStringLiteral("--log-level=info"), QStringLiteral("--log-time=1"),
                     QStringLiteral("--log-target=file:") + log});
    if (!m_process.waitForStarted(10000))
        return false;
    // The server counts as up once `pactl info` answers; the wait ends early if the process has
    // exited.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (pactl({QStringLiteral("info")}))
            return true;
        if (m_process.state() == QProcess::NotRunning)
            break;
        QThread::msleep(50); // polling a child process that is starting, not a test wait
    }
    // On failure the merged console output and the log file are both printed.
    QFile written(log);
    written.open(QIODevice::ReadOnly);
    qWarning("private PulseAudio server did not start: %s%s", m_process.readAll().constData(),
             written.readAll().constData());
    return false;
}

bool PrivatePulseServer::pactl(const QStringList &arguments, QString *output) const
{
    return runTool(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), address()} + arguments, output, 20);
}

void PrivatePulseServer::exit()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks the server to exit, and kills it only if it has not finished within 10 seconds.
    pactl({QStringLiteral("exit")});
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

std::optional<double> PrivatePulseServer::loggedAt(const QString &text) const
{
    QFile log(m_dir.filePath(QStringLiteral("server.log")));
    if (!log.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "(   1.234|   0.005) I: [pulseaudio] main.c: Daemon startup complete."
    static const QRegularExpression stamp(QStringLiteral("^\\(\\s*([0-9]+\\.[0-9]+)\\|"));
    // The first line containing `text` with a leading stamp wins, e.g. "(   1.234|   0.005) …"
    // gives 1.234; a matching line without a stamp is skipped.
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QString read = QString::fromUtf8(line);
        if (!read.contains(text))
            continue;
        if (const QRegularExpressionMatch match = stamp.match(read); match.hasMatch())
            return match.captured(1).toDouble();
    }
    return std::nullopt;
}

ServerTone::~ServerTone()
{
    // The reader stops before the module is unloaded.
    if (m_reader.state() != QProcess::NotRunning) {
        m_reader.kill();
        m_reader.waitForFinished(10000);
    }
    if (!m_module.isEmpty())
        pactl({QStringLiteral("unload-module"), m_module});
}

bool ServerTone::pactl(const QStringList &arguments, QString *output) const
{
    // With no server set, `pactl` uses its usual default server.
    const QStringList server = m_server.isEmpty() ? QStringList() : QStringList{QStringLiteral("-s"), m_server};
    return runTool(QStringLiteral("pactl"), server + arguments, output, 20);
}

bool ServerTone::start(const QString &sink)
{
    QString module;
    // `load-module` prints the new module's index, which is kept trimmed for unloading; on failure
    // the output goes into the warning.
    if (!pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"), QStringLiteral("sink=") + sink,
                QStringLiteral("frequency=440")},
               &module)) {
        qWarning("the server did not play a tone into %s: %s", qPrintable(sink), qPrintable(module));
        return false;
    }
    m_module = module.trimmed();
    const QString monitor = sink + QStringLiteral(".monitor");
    QStringList arguments{QStringLiteral("--latency-msec=20"), QStringLiteral("--device=") + monitor};
    if (!m_server.isEmpty())
        arguments.prepend(QStringLiteral("--server=") + m_server);
    // The samples are thrown away; only the reader's stream on the monitor matters.
    m_reader.setStandardOutputFile(QProcess::nullDevice());
    m_reader.start(QStringLiteral("parec"), arguments);
    if (!m_reader.waitForStarted(10000))
        return false;
    // A client's stream on the monitor, however long a loaded machine takes to start it.
    const auto reading = [&] {
        QString sources;
        QString outputs;
        if (!pactl({"list", "short", "sources"}, &sources) || !pactl({"list", "short", "source-outputs"}, &outputs))
            return false;
        QString index;
        for (const QString &line : sources.split(QLatin1Char('\n'))) {
            if (line.section(QLatin1Char('\t'), 1, 1) == monitor)
                index = line.section(QLatin1Char('\t'), 0, 0);
        }
        for (const QString &line : outputs.split(QLatin1Char('\n'))) {
            if (!index.isEmpty() && line.section(QLatin1Char('\t'), 1, 1) == index &&
                line.section(QLatin1Char('\t'), 3, 3) == QLatin1String("protocol-native.c"))
                return true;
        }
        return false;
    };
    const QDeadlineTimer deadline(20000);
    while (!reading()) {
        // Gives up after 20 seconds, or at once if `parec` has exited.
        if (deadline.hasExpired() || m_reader.state() == QProcess::NotRunning) {
            qWarning("nothing read %s: %s", qPrintable(monitor), m_reader.readAllStandardError().constData());
            return false;
        }
        QThread::msleep(50); // polling a child process that is starting, not a test wait
    }
    return true;
}

bool SilentSoundServer::listen()
{
    // False when the temporary folder could not be made or the socket could not listen.
    return m_dir.isValid() && m_server.listen(m_dir.filePath(QStringLiteral("silent")));
}

QString SilentSoundServer::address() const
{
    return QStringLiteral("unix:") + m_server.fullServerName();
}

std::optional<QString> NamedSoundServers::address(const QString &name)
{
    // "silent" and "monitor as default" start a server first and give its address; any other name
    // is returned as it stands.
    if (name == QLatin1String("silent")) {
        if (!m_silent.listen())
            return std::nullopt;
        return m_silent.address();
    }
    if (name == QLatin1String("monitor as default")) {
        if (!m_own.start() || !m_own.pactl({QStringLiteral("set-default-source"), QStringLiteral("test_out.monitor")}))
            return std::nullopt;
        return m_own.address();
    }
    return name;
}

} // namespace velnote::test
