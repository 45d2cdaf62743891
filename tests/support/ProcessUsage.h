#pragma once

#include <QByteArray>
#include <QFile>

#include <cstdlib>

#include <sys/resource.h>

namespace velnote::test
{

// What the benchmarks report of a process (or thread, or its children):
// CPU seconds (user + system), the peak resident size, the resident size now,
// and the machine's load beside it.
inline double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Pages faulted in without reading the disk.
inline long minorFaults(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_minflt;
}

inline long peakKilobytes(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// Of this process, or of the process `pid`; -1 when /proc cannot be read.
inline double residentMegabytes(qint64 pid = 0)
{
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}

// The one-minute load average, -1 when unknown.
inline double loadAverage()
{
    double load[1] = {-1};
    getloadavg(load, 1);
    return load[0];
}

} // namespace velnote::test
