/*
 * Decides which items of a drag and drop are audio or video and writes dropped raw data to a file.
 * fileDropItems collects matching local file URLs and then matching data formats; fileDropItem
 * takes the first of those, so a matching file wins over data.
 */
#include "gui/screens/FileDrop.h"

#include "core/AtomicFile.h"
#include "core/StandardFolders.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>
#include <QUuid>

namespace velnote
{

namespace
{

bool isAudioOrVideoType(const QString &mimeName)
{
    return mimeName.startsWith(QLatin1String("audio/")) || mimeName.startsWith(QLatin1String("video/"));
}

} // namespace

bool isAudioOrVideoFile(const QString &path)
{
    // The type is chosen from the file name's extension only; the file itself is not read.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (isAudioOrVideoType(type.name()))
        return true;
    // A type that is neither audio nor video itself still counts when one of its parent types is.
    for (const QString &parent : type.allAncestors()) {
        if (isAudioOrVideoType(parent))
            return true;
    }
    return false;
}

QList<FileDropItem> fileDropItems(const QMimeData &mime)
{
    QList<FileDropItem> items;
    for (const QUrl &url : mime.urls()) {
        if (url.isLocalFile() && isAudioOrVideoFile(url.toLocalFile()))
            items.append(FileDropItem{url.toLocalFile(), {}});
    }
    for (const QString &format : mime.formats()) {
        // Every audio or video format of the drop adds its own item, so one drop can give several
        // data items besides its files.
        if (isAudioOrVideoType(format))
            items.append(FileDropItem{{}, mime.data(format)});
    }
    return items;
}

std::optional<FileDropItem> fileDropItem(const QMimeData &mime)
{
    const QList<FileDropItem> items = fileDropItems(mime);
    if (items.isEmpty())
        return std::nullopt;
    return items.first();
}

std::optional<QString> writeDroppedData(const QByteArray &data)
{
    const QString folder = StandardFolders::temporary();
    if (folder.isEmpty())
        return std::nullopt;
    // The file is named by an upper-case UUID without braces and has no extension.
    const QString path = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (writeFileAtomically(path, data))
        return std::nullopt;
    return path;
}

} // namespace velnote
