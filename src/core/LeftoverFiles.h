#pragma once

#include "core/Error.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velnote
{

// The converted WAVs that preparations write into the private temporary
// folder are removed when their run ends or the app quits; a crash leaves
// them behind (a two-hour video's is some 230 MB). These find them by their
// own name pattern only, so recordings (microphone takes, meeting files) and
// anything else in the folder are never touched.

// "<UUID>.wav" (file and batch screens) or "meeting-transcribe-<UUID>.wav"
// (meeting screen), the UUID in upper case.
bool isConvertedWavName(const QString &name);

// A running app's share of its temporary folder: a shared kernel lock
// (flock) on the folder itself, held for as long as this lives. Apps on
// other histories may use the same folder at the same time; while any of
// them holds its share, none of the converted WAVs there is a leftover.
class TemporaryFolderShare
{
public:
    // Takes this process's share of `folder`; do it before the app converts
    // anything. When no other process holds one, the converted WAVs in it
    // (regular files of this user; links and folders stay) are listed
    // first, under the lock taken exclusively: they belong to runs that
    // ended. That takes as long as reading the folder's names, and a start
    // meanwhile waits for it.
    explicit TemporaryFolderShare(const QString &folder);
    ~TemporaryFolderShare();
    TemporaryFolderShare(const TemporaryFolderShare &) = delete;
    TemporaryFolderShare &operator=(const TemporaryFolderShare &) = delete;

    // What the start listed; empty when another app used the folder.
    const QStringList &leftovers() const { return m_leftovers; }

private:
    int m_descriptor = -1;
    QStringList m_leftovers;
};

// Removes the leftovers a share listed that are still this user's regular
// files. Returns how many went. Call it off the GUI thread.
int removeLeftoverConvertedWavs(const QStringList &leftovers);

// The history store's own unfinished files, as a kill or a full disk leave
// them. The hidden files its writes grow in before they take their names
// (the index's ".transcription-history.json.<random>" beside it, an entry's
// ".whisper-output-<stamp>.<ext>.<random>" in its folders) are unfinished by
// their names alone. An entry's own files ("whisper-output-<stamp>.<ext>")
// are unfinished only while an add record names them: the store writes and
// syncs ".unsaved-add-whisper-output-<stamp>" beside the index before it
// writes an entry's files, and removes it once an index that holds the entry
// is saved. No time stamp counts: a restored or synced index keeps whatever
// time it was given, and files of the store's naming that no record names
// stay where they are, indexed or not.
class HistoryAddRecords
{
public:
    HistoryAddRecords(QString storeFolder, QString transcriptsFolder, QString recordingsFolder);

    // Writes and syncs the record of an add whose files take `baseName`;
    // the add must not write them when this fails.
    std::optional<Error> begin(const QString &baseName);
    // The records a kill left: their base names, for settle().
    void adoptLeftRecords();
    // For every record: when `isNamed` tells that an entry of a saved index
    // names one of its base name's files, the record alone goes; otherwise
    // its files go too (only this user's regular files directly inside the
    // store's folders). Call it after each save of the index, with what
    // that save holds.
    void settle(const std::function<bool(const QString &baseName)> &isNamed);
    // Removes the records and keeps their files: for when no index could be
    // read to tell which adds were saved.
    void forget();
    bool isEmpty() const { return m_pending.isEmpty(); }

private:
    QString recordPath(const QString &baseName) const;

    QString m_storeFolder;
    QString m_transcriptsFolder;
    QString m_recordingsFolder;
    QStringList m_pending;
};

// The hidden files the store's writes grew in (see above). Only this user's
// regular files with exactly these names go, only directly inside the
// store's folders. Call it at the store's start, before it writes anything,
// with one process per history (the app's start makes sure of it): no write
// of the store's is under way then. Returns how many went.
int removeUnfinishedHistoryParts(const QString &indexPath, const QString &transcriptsFolder,
                                 const QString &recordingsFolder);

} // namespace velnote
