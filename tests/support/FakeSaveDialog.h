#pragma once

#include "desktop/export/SaveDialog.h"

#include <QByteArray>
#include <QFile>

#include <memory>

// A save dialog that answers with `answer` and remembers what it was asked.
struct FakeDialog : velnote::SaveDialog {
    std::optional<QString> answer;
    int asked = 0;
    QString suggestedName;
    QStringList acceptedTypes;

    std::optional<QString> chooseSavePath(const QString &name, const QStringList &types) override
    {
        ++asked;
        suggestedName = name;
        acceptedTypes = types;
        return answer;
    }
};

// A dialog the test owns, lent to a screen that keeps its dialogs shared.
template <typename Dialog> std::shared_ptr<Dialog> borrowed(Dialog &dialog)
{
    return std::shared_ptr<Dialog>(std::shared_ptr<void>(), &dialog);
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
