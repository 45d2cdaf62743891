#pragma once

#include <QLocalServer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <utility>

namespace velnote::test
{

// A PulseAudio server of the test's own, beside the rig's, that a test may
// stop or change without disturbing other tests. It starts with a null
// sink "test_out" and a 440 Hz sine source "test_mic" (the default).
class PrivatePulseServer
{
public:
    PrivatePulseServer() = default;
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer &) = delete;
    PrivatePulseServer &operator=(const PrivatePulseServer &) = delete;

    // Starts the server and waits until it answers; false (with the log in
    // the test output) when it does not come up.
    bool start();
    // "unix:<socket>", for PULSE_SERVER or a capture's server option.
    QString address() const;
    // pactl against this server; true when it exited 0. `output` gets what it printed.
    bool pactl(const QStringList &arguments, QString *output = nullptr) const;
    // `pactl exit`, then waits for the process to end.
    void exit();
    // When the server, since its last start, first logged a line holding
    // `text`: seconds on its own clock, from that start; none before it has.
    // Events timed this way take nothing of the test's load into account.
    std::optional<double> loggedAt(const QString &text) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// A 440 Hz sine of amplitude 0.5 that the sound server itself plays into an
// output, for a capture of its monitor to hear all along: a player process
// runs dry on a busy machine, and the silence the output then renders would
// read as audio the recording lost. The monitor is read in 20 ms blocks
// beside it, as such a player would ask: an output nobody asks so renders
// seconds ahead once resumed, and its monitor sends nothing until then.
class ServerTone
{
public:
    // `server` is an address, or empty for the default server.
    explicit ServerTone(QString server = {}) : m_server(std::move(server)) {}
    ~ServerTone();
    ServerTone(const ServerTone &) = delete;
    ServerTone &operator=(const ServerTone &) = delete;

    // Plays into `sink` and waits until its monitor is read; false (with
    // why in the test output) when either did not come about.
    bool start(const QString &sink);

private:
    bool pactl(const QStringList &arguments, QString *output = nullptr) const;

    QString m_server;
    QString m_module;
    QProcess m_reader;
};

// A sound server that takes the connection and never says a word.
class SilentSoundServer
{
public:
    bool listen();
    QString address() const;

private:
    QTemporaryDir m_dir;
    QLocalServer m_server;
};

// The servers a table of failing starts names in words: "silent" (one that
// never answers) and "monitor as default" (a private server whose default
// source is an output's monitor); any other text is an address already. The
// servers live as long as this object.
class NamedSoundServers
{
public:
    // The address to connect to; none when the named server did not come up.
    std::optional<QString> address(const QString &name);

private:
    SilentSoundServer m_silent;
    PrivatePulseServer m_own;
};

} // namespace velnote::test
