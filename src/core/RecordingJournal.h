#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velnote
{

// A note beside the files of a recording under way, in the private temporary
// folder, that names them: a recording whose app was killed, lost power or
// was logged out before it could finish leaves its note behind, and the next
// start finds the files to finish through it. "recording-<UUID>.journal".
struct RecordingJournal {
    QString path;   // of the note itself
    QString kind;   // "meeting" or "microphone"
    QString system; // the system-audio track; empty when none
    QString mic;    // the microphone track (a take); empty when none

    // Writes the note (synced) into `folder`; the reason on failure.
    static std::optional<QString> begin(const QString &folder, RecordingJournal &journal);
    // The recording is finished, or there is nothing to finish: the note goes.
    static void end(const QString &journalPath);
    // The notes left in `folder`, oldest first; unreadable ones are skipped.
    static QList<RecordingJournal> pending(const QString &folder);
};

} // namespace velnote
