/*
 * Builds the user-visible "Version …" label, either from two optional texts or from the values
 * fixed at build time.
 */
#include "app/VersionInfo.h"

#include "BuildConfig.h"

namespace velnote
{

QString versionString(const std::optional<QString> &shortVersion, const std::optional<QString> &buildNumber)
{
    if (shortVersion && buildNumber)
        return QStringLiteral("Version %1 (%2)").arg(*shortVersion, *buildNumber);
    if (shortVersion)
        return QStringLiteral("Version ") + *shortVersion;
    if (buildNumber)
        return QStringLiteral("Version ") + *buildNumber;
    return QStringLiteral("Version");
}

QString versionString()
{
    // Both values are always passed as present, so this overload always takes the first branch
    // above.
    return versionString(QString::fromUtf8(build::version), QString::fromUtf8(build::buildNumber));
}

} // namespace velnote
