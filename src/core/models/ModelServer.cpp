/*
 * Decides where models are fetched from and which addresses may be fetched: the base comes from
 * the environment or the build, allowed addresses are https or loopback http, and a redirect may
 * not drop from https to http.
 */
#include "core/models/ModelServer.h"

#include "BuildConfig.h"

#include <QHostAddress>
#include <QUrlQuery>

namespace velnote::ModelServer
{

namespace
{

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    // A host other than localhost that does not parse as an address, such as a DNS name, gives a
    // null address and so is not loopback.
    return !address.isNull() && address.isLoopback();
}

} // namespace

QUrl configuredBase()
{
    const QByteArray env = qgetenv("VELNOTE_MODEL_SERVER");
    const QString text = env.isEmpty() ? QString::fromUtf8(build::modelServer) : QString::fromUtf8(env).trimmed();
    return QUrl(text, QUrl::StrictMode);
}

bool isAllowed(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

bool isRedirectAllowed(const QUrl &from, const QUrl &to)
{
    if (from.scheme().toLower() == QLatin1String("https") && to.scheme().toLower() != QLatin1String("https"))
        return false;
    return isAllowed(to);
}

QUrl modelURL(const QUrl &base, const QString &fileName)
{
    // Only the scheme, host and port are taken from the base; any path or query it has is dropped.
    QUrl url;
    url.setScheme(base.scheme());
    url.setHost(base.host());
    url.setPort(base.port());
    url.setPath(QStringLiteral("/Orlisk/whisper/resolve/main/") + fileName);
    url.setQuery(QStringLiteral("download=true"));
    return url;
}

} // namespace velnote::ModelServer
