#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class QMimeData;

namespace velnote
{

// What a drop on the file box offers: a local audio or video file, or audio
// or video data to be written to a file first.
struct FileDropItem {
    QString file;
    QByteArray data;
    bool isData() const { return file.isEmpty(); }
};

// True when a file name's type, by its extension, is audio or video.
bool isAudioOrVideoFile(const QString &path);

// The first fitting item of a drop; none when nothing fits.
std::optional<FileDropItem> fileDropItem(const QMimeData &mime);
// Every fitting item of a drop, files first, in the drop's order.
QList<FileDropItem> fileDropItems(const QMimeData &mime);

// Writes dropped data to a new file named by a fresh UUID, without extension,
// in the temporary folder. None when it cannot be written.
std::optional<QString> writeDroppedData(const QByteArray &data);

} // namespace velnote
