#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <optional>

namespace velnote::test
{

// The desktop's opener for one test: while it lives, PATH holds only a
// folder with an xdg-open that records each argument it is handed (one a
// line) and exits with `exitCode`, or no xdg-open at all (nullopt).
class FakeOpener
{
public:
    explicit FakeOpener(std::optional<int> exitCode) : m_path(qgetenv("PATH"))
    {
        if (exitCode) {
            QFile script(m_dir.filePath(QStringLiteral("xdg-open")));
            if (script.open(QIODevice::WriteOnly)) {
                script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.calls\"; done\nexit " +
                             QByteArray::number(*exitCode) + "\n");
                script.close();
                script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
        }
        qputenv("PATH", QFile::encodeName(m_dir.path()));
    }
    ~FakeOpener() { qputenv("PATH", m_path); }
    FakeOpener(const FakeOpener &) = delete;
    FakeOpener &operator=(const FakeOpener &) = delete;

    // What the opener was handed so far.
    QByteArray calls() const
    {
        QFile file(m_dir.filePath(QStringLiteral("xdg-open.calls")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    const QByteArray m_path;
};

} // namespace velnote::test
