#pragma once

#include <QString>
#include <QUrl>

namespace velnote::ModelServer
{

// The download server's base (scheme://host[:port]): $VELNOTE_MODEL_SERVER
// when set, else the one chosen when the product was built.
QUrl configuredBase();

// Whether the app may fetch from this address: https, or plain http to this
// machine only (the tests' local server).
bool isAllowed(const QUrl &url);

// Whether following a redirect from `from` to `to` is allowed: never from
// https down to http, and the target must itself be allowed.
bool isRedirectAllowed(const QUrl &from, const QUrl &to);

// The file's address on the server.
QUrl modelURL(const QUrl &base, const QString &fileName);

} // namespace velnote::ModelServer
