#pragma once

#include <QString>

#include <memory>

namespace velnote
{

// Keeps every output of the sound server ready to be recorded at once. An
// output whose players buffer long (two seconds is the usual default)
// renders that far ahead, and a capture of its monitor opened later hears
// nothing until the output renders again: the sound of up to two seconds
// after Record is never handed over. While this lives, a corked stream on
// each output's monitor, which records nothing and keeps no output awake,
// asks the outputs to render in short blocks, so a capture opened later,
// or moved to another output, hears it from the moment it starts. Its
// streams wake the server for every short block while anything plays, so
// it is kept only where a recording may start.
// Works on a thread of its own; never waits on the server.
class PulseOutputStandby
{
public:
    struct Options {
        QString server; // the library's default server when empty
        int latencyMilliseconds = 50;
        // How often a server that is not there is tried again.
        int retryMilliseconds = 100;
    };

    explicit PulseOutputStandby(Options options);
    ~PulseOutputStandby();
    PulseOutputStandby(const PulseOutputStandby &) = delete;
    PulseOutputStandby &operator=(const PulseOutputStandby &) = delete;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace velnote
