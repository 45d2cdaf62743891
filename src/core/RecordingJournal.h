#pragma once

#include "core/Error.h"
#include "core/FileLock.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velnote
{

// What the history files a recording under: the model and language chosen
// on its screen when it began; empty when none was chosen or not known.
struct RecordingLabels {
    QString modelName;
    QString language;
};

// A note beside the files of a recording under way, in the private temporary
// folder, that names them: a recording whose app was killed, lost power or
// was logged out before it could finish leaves its note behind, and the next
// start finds the files to finish through it. "recording-<UUID>.journal".
//
// The note is locked (FileLock) from begin() until end() by whoever holds it:
// the running recording, or the recovery finishing it. An app that cannot
// see another running (a second instance) still finds its notes locked, and
// the kernel frees the lock of a killed one. Copies share the lock.
struct RecordingJournal {
    QString path;   // of the note itself
    QString kind;   // "meeting" or "microphone"
    QString system; // the system-audio track; empty when none
    QString mic;    // the microphone track (a take); empty when none
    std::shared_ptr<FileLock> lock;
    RecordingLabels labels;
    // The recording made of the tracks, once made; empty before.
    QString finalPath;
    // `finalPath` lacks the microphone, which plays: its mix is still to make.
    bool mixPending = false;
    // Which file each path named when it was noted (fileIdentity()); empty
    // when not noted (a note of an older version names no file for its
    // tracks).
    QString systemFile;
    QString micFile;
    QString finalFile;

    // The file at `path` now is the one the note named as `noted`: the
    // same file, not another one that took its name. Without a noted file,
    // `acceptUnnoted` decides.
    static bool isNotedFile(const QString &path, const QString &noted, bool acceptUnnoted);
    // `finalPath` is this recording's own final file, as noted.
    bool hasOwnFinal() const { return isNotedFile(finalPath, finalFile, false); }

    // Writes the note (synced) into `folder`, locked before it takes its
    // name; the reason on failure.
    static std::optional<QString> begin(const QString &folder, RecordingJournal &journal);
    // The tracks were made into `finalPath`: added to the note (appended and
    // synced, so a note cut short by a crash still reads as before), so a
    // later start hands that file on instead of making another. The file
    // itself is named too, so only this file is ever taken for the final
    // one: `madeAs` when it is still to be renamed into `finalPath` (noted
    // first, so a crash right after the rename finds it), else the file at
    // `finalPath`. Done only once the line is on the disk; the reason on
    // failure.
    static std::optional<Error> noteFinal(const QString &journalPath, const QString &finalPath, bool mixPending,
                                            const QString &madeAs = QString());
    // The recording is finished, or there is nothing to finish: the note
    // goes, and only then its lock.
    static void end(const RecordingJournal &journal);
    // The notes in `folder` that no one holds, oldest first, each now held
    // by the caller; unreadable ones are skipped.
    static QList<RecordingJournal> pending(const QString &folder);
    // The device and inode of the file at `path` ("<device>:<inode>"), which
    // stay with it through a rename; empty when there is none.
    static QString fileIdentity(const QString &path);
};

// What the user reads when a recording runs without its note: a crash
// would leave it for no start to find.
QString recordingUnprotectedText(const QString &reason);

} // namespace velnote
