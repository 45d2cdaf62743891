#pragma once

#include <QString>
#include <QStringList>

#include <functional>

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
// them: the hidden files its writes grow in before they take their names
// (the index's ".transcription-history.json.<random>" beside it, an entry's
// ".whisper-output-<stamp>.<ext>.<random>" in its folders), and the files of
// an entry whose index was never saved ("whisper-output-<ms>-<id>.<ext>"
// stamped after the index was last written, and named by none of its
// entries). Only this user's regular files with exactly these names go,
// only directly inside the store's folders. Call it at the store's start,
// before it writes anything, with one process per history (the app's start
// makes sure of it): no write of the store's is under way then.
// `indexRead`: the index at `indexPath` was read, and `isNamed` tells
// whether one of its entries names a path; without it, only the hidden
// files go. Returns how many went.
int removeUnfinishedHistoryFiles(const QString &indexPath, const QString &transcriptsFolder,
                                 const QString &recordingsFolder, bool indexRead,
                                 const std::function<bool(const QString &path)> &isNamed);

} // namespace velnote
