#pragma once

#include "core/HistorySaving.h"
#include "core/RecordingJournal.h"
#include "media/recording/MeetingPlatform.h"

#include <QObject>
#include <QString>

#include <functional>

namespace velnote
{

// At start, finishes what an earlier run recorded but could not finish (it
// was killed, lost power or was logged out): the recordings whose note
// (RecordingJournal) is still in the temporary folder. A meeting is made into
// its final recording (mixed, or from whichever track plays), a microphone
// take is kept as it is; each goes to the history, and its note ends only once
// the history holds it and its microphone is mixed in. Only the files the
// note named are its own: a final file is handed on (and its entry replaced)
// only when it is the very file noted. Half-written mixes of dead writers are
// removed; a track is never removed, and one with another name (a hard link)
// is left as it is. Only notes no one holds are taken: a
// recording running meanwhile, here or in another instance, is untouched.
// Call once. GUI thread; the work runs in the background.
class RecordingRecovery : public QObject
{
    Q_OBJECT
public:
    enum class Kind { meeting, microphone };
    Q_ENUM(Kind)
    struct Services {
        MeetingPlatform platform;
        // Whether the history already keeps the recording made at this path.
        std::function<bool(const QString &path)> isInHistory;
        // Adds a recording to the history as a bare recording entry, under
        // the labels its note gives, and tells how that ended, at once or later.
        std::function<void(const QString &path, const RecordingLabels &labels, HistoryAddDone done)> addToHistory;
        // Removes the bare entry (a recording without text) of the recording
        // made at `path`: a recovered mix takes the place of the file without
        // the microphone that an earlier run kept.
        std::function<void(const QString &path)> removeBareEntry;
    };

    RecordingRecovery(Services services, QObject *parent = nullptr);

    void start(const QString &folder);
    void start(const QStringList &folders);

signals:
    // Once per screen whose recordings are being finished, with how many,
    // as start() finds them.
    void recovering(Kind kind, int count);
    // Once per screen with recordings found, after every answer of the
    // history: one text naming all of them, and the recording that becomes
    // the screen's latest when it is the only one (else empty).
    void recovered(Kind kind, const QString &message, const QString &latest);
    void finished();

private:
    Services m_services;
};

// Lengthens the header of a 16-bit PCM WAV that a crash left behind to cover
// every whole frame in the file. False when it is not such a file or cannot be
// written; true when the header is right (changed or not).
bool repairWavLength(const QString &path);

} // namespace velnote
