#pragma once

#include <QProcess>

#include <csignal>

namespace velnote::test
{

// Sends `signalNumber` to `process` only while it runs. An ended QProcess
// gives 0 as its id, and kill(0, …) reaches every process of the group:
// under ctest, every other test's processes too (a SIGCONT from one test's
// clean-up thawed another test's frozen app).
inline bool signalProcess(const QProcess &process, int signalNumber)
{
    const qint64 pid = process.processId();
    return process.state() != QProcess::NotRunning && pid > 0 && ::kill(pid_t(pid), signalNumber) == 0;
}

} // namespace velnote::test
