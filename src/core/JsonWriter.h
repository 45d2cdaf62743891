#pragma once

#include <QByteArray>
#include <QJsonValue>

namespace velnote
{

// The one JSON writer of the app: pretty-printed with two-space indentation,
// `"key" : value` members, keys in ascending order (QJsonObject keeps them
// sorted), UTF-8, no final line feed. The history index keeps slashes as they
// are; the JSON export escapes them as "\/".
struct JsonWriteOptions {
    bool escapeSlashes = false;
    // How many arrays or objects the value is written inside: its inner
    // lines are indented that many levels deeper (its first line is not).
    int depth = 0;
};

QByteArray writeJson(const QJsonValue &value, JsonWriteOptions options = {});

} // namespace velnote
