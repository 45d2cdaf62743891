#pragma once

#include <QtGlobal>

namespace velnote
{

// A screen takes every implementation it works with through its Services
// (app/DesktopServices gives the desktop's). One not given is a wiring
// mistake: said at once, in every build, rather than a crash at first use.
inline void requireServices(bool allGiven, const char *screen)
{
    if (!allGiven)
        qFatal("%s: a service was not given (app/DesktopServices gives them all)", screen);
}

} // namespace velnote
