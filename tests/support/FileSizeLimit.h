#pragma once

#include <sys/resource.h>

#include <csignal>

namespace velnote::test
{

// Runs `work` with the process's file size limit lowered to `bytes`: a write
// past it fails with EFBIG, the way a full disk fails with ENOSPC. False when
// the limit could not be set (the work did not run).
template <typename Work> bool withFileSizeLimit(rlim_t bytes, Work work)
{
    rlimit saved{};
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0)
        return false;
    rlimit small = saved;
    small.rlim_cur = bytes;
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
        std::signal(SIGXFSZ, previousHandler);
        return false;
    }
    work();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    return true;
}

} // namespace velnote::test
