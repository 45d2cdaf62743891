#include "core/RecordingJournal.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>

namespace velnote
{

namespace
{

const QString suffix = QStringLiteral(".journal");
const QString prefix = QStringLiteral("recording-");

} // namespace

std::optional<QString> RecordingJournal::begin(const QString &folder, RecordingJournal &journal)
{
    journal.path =
        folder + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + suffix;
    QJsonObject object;
    object.insert(QStringLiteral("kind"), journal.kind);
    object.insert(QStringLiteral("system"), journal.system);
    object.insert(QStringLiteral("mic"), journal.mic);
    const std::optional<QString> failure =
        writeFileAtomically(journal.path, QJsonDocument(object).toJson(QJsonDocument::Compact));
    if (failure)
        journal.path.clear();
    return failure;
}

void RecordingJournal::end(const QString &journalPath)
{
    if (!journalPath.isEmpty())
        QFile::remove(journalPath);
}

QList<RecordingJournal> RecordingJournal::pending(const QString &folder)
{
    QList<RecordingJournal> found;
    if (folder.isEmpty())
        return found;
    QFileInfoList files =
        QDir(folder).entryInfoList({prefix + QLatin1Char('*') + suffix}, QDir::Files | QDir::NoSymLinks);
    std::sort(files.begin(), files.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() < b.lastModified(); });
    for (const QFileInfo &info : files) {
        QFile file(info.filePath());
        if (info.size() > 64 * 1024 || !file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        RecordingJournal journal;
        journal.path = info.filePath();
        journal.kind = object.value(QStringLiteral("kind")).toString();
        journal.system = object.value(QStringLiteral("system")).toString();
        journal.mic = object.value(QStringLiteral("mic")).toString();
        // Only files of this folder are ever named: a note cannot point elsewhere.
        const auto inFolder = [&](const QString &path) {
            return path.isEmpty() || QFileInfo(path).absolutePath() == QFileInfo(folder).absoluteFilePath();
        };
        if (journal.kind.isEmpty() || !inFolder(journal.system) || !inFolder(journal.mic))
            continue;
        found.append(journal);
    }
    return found;
}

} // namespace velnote
