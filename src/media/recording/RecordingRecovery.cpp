#include "media/recording/RecordingRecovery.h"

#include "core/FileLock.h"
#include "core/RecordingJournal.h"
#include "core/Threading.h"
#include "media/audio/WavWriter.h"
#include "media/recording/MeetingRecording.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <map>
#include <cerrno>
#include <limits>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velnote
{

namespace
{

struct Found {
    RecordingRecovery::Kind kind = RecordingRecovery::Kind::meeting;
    RecordingJournal journal; // held until it ends
    QStringList tracks;       // as they were left
    QString kept;       // what now plays; empty when nothing
    // Made by an earlier run (the take itself, or a final file its note
    // names): the history may hold it already.
    bool madeBefore = false;
    // The microphone plays but is not in `kept` yet: the note stays.
    bool mixPending = false;
    // An earlier file of this recording (without the microphone) whose bare
    // history entry gives way to `kept`.
    QString replaces;
    std::optional<QString> note; // told after the file's name
    QString lost;                // told when nothing plays
    QString refused;             // tracks left as they are, told in any case
};

// What one start tells a screen: every recording of it, in one message.
struct Told {
    struct Recovered {
        QString name;
        std::optional<QString> note;
    };
    QList<Recovered> recovered;
    // Recordings that had been finished, of which only the history's add
    // was left (it failed, or the app ended before it answered).
    QList<Recovered> added;
    QStringList other;   // whole sentences
    QStringList playing; // every file told of that plays

    QString message() const
    {
        QStringList sentences;
        tell(sentences, recovered, QStringLiteral("Recovered an interrupted recording: %1."),
             QStringLiteral("Recovered %1 interrupted recordings: %2."));
        tell(sentences, added, QStringLiteral("Added %1 to the history."),
             QStringLiteral("Added %1 recordings to the history: %2."));
        return (sentences + other).join(QLatin1Char(' '));
    }

private:
    static void tell(QStringList &sentences, const QList<Recovered> &recordings, const QString &one,
                     const QString &many)
    {
        if (recordings.size() == 1) {
            sentences.append(one.arg(recordings.first().name));
            if (recordings.first().note)
                sentences.append(*recordings.first().note);
        } else if (recordings.size() > 1) {
            QStringList names;
            for (const Recovered &recording : recordings)
                names.append(recording.name);
            sentences.append(many.arg(recordings.size()).arg(names.join(QStringLiteral(", "))));
            for (const Recovered &recording : recordings)
                if (recording.note)
                    sentences.append(recording.name + QStringLiteral(": ") + *recording.note);
        }
    }
};

// A regular file of this user: nothing else in the folder is ours to touch.
bool isOwnFile(const QString &path)
{
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// A track with another name elsewhere (a hard link): repairing it would
// change that file too.
bool hasOtherNames(const QString &path)
{
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_nlink > 1;
}

// The final name of a recovered meeting, stamped with the time it started.
QString recoveredMeetingPath(const QString &folder, const QDateTime &started)
{
    const QString base = folder + QStringLiteral("/meeting_") + started.toString(QStringLiteral("yyyy-MM-dd_HH-mm")) +
                         QLatin1Char('_') + QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toLower();
    QString path = base + QStringLiteral(".m4a");
    for (int counter = 2; QFileInfo::exists(path); ++counter)
        path = base + QLatin1Char('-') + QString::number(counter) + QStringLiteral(".m4a");
    return path;
}

QString lostText(const QString &folder, const QStringList &tracks)
{
    QStringList names;
    for (const QString &track : tracks)
        names.append(QFileInfo(track).fileName());
    return QStringLiteral("An interrupted recording could not be recovered: none of its audio can be played. "
                          "Its files stay in %1: %2.")
        .arg(QDir::toNativeSeparators(folder), names.join(QStringLiteral(", ")));
}

void noteFinal(const RecordingJournal &journal, const QString &finalPath)
{
    if (const std::optional<Error> failure = RecordingJournal::noteFinal(journal.path, finalPath, false))
        qWarning("Cannot note the recovered recording: %s", qPrintable(failure->description));
}

// A final file that an earlier run made and noted: handed on as it is, with
// the microphone mixed into a new file when that failed before.
void finishMadeMeeting(Found &found, const RecordingJournal &journal, const QString &system, const QString &mic,
                       const QString &folder, const MeetingPlatform &platform)
{
    found.kept = journal.finalPath;
    found.madeBefore = true;
    if (!journal.mixPending || system.isEmpty() || mic.isEmpty() || !platform.isPlayable(system) ||
        !platform.isPlayable(mic))
        return;
    const QString final = recoveredMeetingPath(folder, QFileInfo(journal.path).lastModified());
    if (const std::optional<Error> failure = platform.mix(system, mic, final, nullptr)) {
        found.mixPending = true;
        found.note = MeetingRecording::micNotMixedMessage(failure->description);
        return;
    }
    noteFinal(journal, final);
    // The note's own final file, proven by the file it named: its entry
    // gives way to the mix.
    found.replaces = found.kept;
    found.kept = final;
    found.madeBefore = false;
}

QString refusedText(const QString &folder, const QStringList &tracks)
{
    QStringList names;
    for (const QString &track : tracks)
        names.append(QFileInfo(track).fileName());
    return (tracks.size() == 1 ? QStringLiteral("%2 was left as it is: it has another name (a hard link), and "
                                                 "recovering it could change that file too. It stays in %1.")
                               : QStringLiteral("%2 were left as they are: they have other names (hard links), and "
                                                 "recovering them could change those files too. They stay in %1."))
        .arg(QDir::toNativeSeparators(folder), names.join(QStringLiteral(", ")));
}

// The note's tracks that recovery may read and repair: this user's regular
// files with no other name, the very files the note named (a note of an
// older version names none). The rest is left as it is; `refused` gets the
// ones left for their other names, which the user is told of.
QString usableTrack(const QString &path, const QString &noted, QStringList &refused)
{
    if (path.isEmpty() || !isOwnFile(path) || !RecordingJournal::isNotedFile(path, noted, true))
        return {};
    if (hasOtherNames(path)) {
        refused.append(path);
        return {};
    }
    return path;
}

void finishMeeting(Found &found, const RecordingJournal &journal, const QString &folder,
                   const MeetingPlatform &platform, QStringList &refused)
{
    const QString system = usableTrack(journal.system, journal.systemFile, refused);
    const QString mic = usableTrack(journal.mic, journal.micFile, refused);
    if (!mic.isEmpty())
        repairWavLength(mic);
    for (const QString &track : {system, mic})
        if (!track.isEmpty())
            found.tracks.append(track);
    // Only the file the note named is its final one: any other file of that
    // name (an earlier recording's, say) is not this recording's to hand on.
    if (journal.hasOwnFinal() && isOwnFile(journal.finalPath) && platform.isPlayable(journal.finalPath)) {
        finishMadeMeeting(found, journal, system, mic, folder, platform);
        return;
    }
    if (found.tracks.isEmpty())
        return; // nothing was ever written: only the note goes
    const QString final = recoveredMeetingPath(folder, QFileInfo(journal.path).lastModified());
    // Noted as it is made, so the next start hands it on.
    const MeetingFiles::Result result = finishMeetingTracks(system, mic, final, platform, nullptr, {}, journal.path);
    found.kept = result.outputPath;
    if (found.kept.isEmpty()) {
        found.lost = lostText(folder, found.tracks);
        return;
    }
    found.note = result.error;
    found.mixPending = result.micPending;
}

void finishTake(Found &found, const RecordingJournal &journal, const QString &folder, const MeetingPlatform &platform,
                QStringList &refused)
{
    const QString mic = usableTrack(journal.mic, journal.micFile, refused);
    if (mic.isEmpty())
        return;
    found.tracks = {mic};
    repairWavLength(mic);
    found.kept = platform.isPlayable(mic) ? mic : QString();
    found.madeBefore = true;
    if (found.kept.isEmpty())
        found.lost = lostText(folder, found.tracks);
    else if (journal.finalPath.isEmpty())
        noteFinal(journal, found.kept); // whole now: a later start only adds it
}

// What a crash left of a mix: the hidden file a mix writes before its rename.
// A mix under way holds its file's lock (another instance's, or one this
// app started meanwhile): only those whose writer is gone are removed.
void removeHalfWrittenMixes(const QString &folder)
{
    static const QRegularExpression partName(QStringLiteral("^\\.meeting_.+\\.part\\.m4a$"));
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!partName.match(name).hasMatch())
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        // Removed while locked: a writer starting on it meanwhile sees it gone.
        if (FileLock claimed = FileLock::claim(path); claimed.isHeld())
            QFile::remove(path);
    }
}

// The note stays for the next start: its lock goes now, not whenever the
// last copy of a history answer holding it goes.
void leaveForNextStart(const RecordingJournal &journal)
{
    if (journal.lock)
        journal.lock->release();
}

// Hands every recording found to the history, ending each note once the
// history holds its recording and nothing is left to make of it, and tells
// each screen once, when every answer is in (which may come later).
void handOver(QPointer<RecordingRecovery> self, const RecordingRecovery::Services &services,
              const QList<Found> &results)
{
    using Kind = RecordingRecovery::Kind;
    auto told = std::make_shared<std::map<Kind, Told>>();
    auto pending = std::make_shared<qsizetype>(results.size() + 1);
    const auto answered = [self, pending, told] {
        if (--*pending != 0 || !self)
            return;
        for (const auto &[kind, screen] : *told) {
            const QString message = screen.message();
            // The only recording of its screen becomes the screen's latest.
            if (!message.isEmpty())
                emit self->recovered(kind, message, screen.playing.size() == 1 ? screen.playing.first() : QString());
        }
        emit self->finished();
    };
    for (const Found &found : results) {
        if (!found.refused.isEmpty())
            (*told)[found.kind].other.append(found.refused);
        if (found.kept.isEmpty()) {
            // Told once: a track that cannot be played stays, named in the message.
            RecordingJournal::end(found.journal);
            if (!found.lost.isEmpty())
                (*told)[found.kind].other.append(found.lost);
            answered();
            continue;
        }
        const QString name = QFileInfo(found.kept).fileName();
        if (found.madeBefore && services.isInHistory(found.kept)) {
            // The history took it before its note could end: not added twice.
            if (found.mixPending) {
                Told &screen = (*told)[found.kind];
                screen.other.append(name + QStringLiteral(": ") + found.note.value_or(QString()));
                screen.playing.append(found.kept);
                leaveForNextStart(found.journal);
            } else {
                RecordingJournal::end(found.journal);
            }
            answered();
            continue;
        }
        services.addToHistory(found.kept, found.journal.labels,
                              [found, name, told, answered, removeBareEntry = services.removeBareEntry](
                                              const std::optional<QString> &failure) {
            Told &screen = (*told)[found.kind];
            screen.playing.append(found.kept);
            if (failure) {
                // The note stays: the next start tries again.
                screen.other.append(historyAddFailedText(*failure, found.kept));
                if (found.note)
                    screen.other.append(*found.note);
                leaveForNextStart(found.journal);
            } else {
                if (found.mixPending)
                    leaveForNextStart(found.journal);
                else
                    RecordingJournal::end(found.journal);
                if (!found.replaces.isEmpty())
                    removeBareEntry(found.replaces);
                // A note that names its final file was left by a recording
                // that was finished: only its add is new.
                const bool finishedBefore = found.madeBefore && !found.journal.finalPath.isEmpty();
                (finishedBefore ? screen.added : screen.recovered).append({name, found.note});
            }
            answered();
        });
    }
    answered();
}

// Lowers this thread's priority (and that of the threads it starts) for as
// long as it lives.
class BackgroundPriority
{
public:
    BackgroundPriority()
    {
        errno = 0;
        m_previous = ::getpriority(PRIO_PROCESS, 0);
        m_changed = errno == 0 && ::setpriority(PRIO_PROCESS, 0, std::max(m_previous, 10)) == 0;
    }
    ~BackgroundPriority()
    {
        if (m_changed)
            ::setpriority(PRIO_PROCESS, 0, m_previous);
    }
    BackgroundPriority(const BackgroundPriority &) = delete;
    BackgroundPriority &operator=(const BackgroundPriority &) = delete;

private:
    int m_previous = 0;
    bool m_changed = false;
};

} // namespace

RecordingRecovery::RecordingRecovery(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
}

void RecordingRecovery::start(const QString &folder)
{
    start(QStringList{folder});
}

void RecordingRecovery::start(const QStringList &folders)
{
    QList<RecordingJournal> journals;
    for (const QString &folder : folders)
        journals += RecordingJournal::pending(folder);
    std::map<Kind, int> counts;
    for (const RecordingJournal &journal : journals)
        ++counts[journal.kind == QLatin1String("microphone") ? Kind::microphone : Kind::meeting];
    for (const auto &[kind, count] : counts)
        emit recovering(kind, count);
    QPointer<RecordingRecovery> self(this);
    runInBackground([self, folders, journals, platform = m_services.platform] {
        // The user works in the window meanwhile: the mixing threads made
        // from here yield to it.
        const BackgroundPriority lowered;
        QList<Found> results;
        for (const RecordingJournal &journal : journals) {
            const QString folder = QFileInfo(journal.path).absolutePath();
            Found found;
            found.journal = journal;
            QStringList refused;
            if (journal.kind == QLatin1String("microphone")) {
                found.kind = Kind::microphone;
                finishTake(found, journal, folder, platform, refused);
            } else {
                finishMeeting(found, journal, folder, platform, refused);
            }
            if (!refused.isEmpty())
                found.refused = refusedText(folder, refused);
            results.append(found);
        }
        for (const QString &folder : folders)
            removeHalfWrittenMixes(folder);
        postToMainThread([self, results] {
            if (self)
                handOver(self, self->m_services, results);
        });
    });
}

bool repairWavLength(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray header = file.read(44);
    if (header.size() != 44 || !header.startsWith("RIFF") || header.mid(8, 8) != "WAVEfmt " ||
        header.mid(36, 4) != "data" || qFromLittleEndian<quint16>(header.constData() + 20) != 1 ||
        qFromLittleEndian<quint16>(header.constData() + 34) != 16)
        return false;
    const qint64 channels = qFromLittleEndian<quint16>(header.constData() + 22);
    const qint64 rate = qFromLittleEndian<quint32>(header.constData() + 24);
    const qint64 frame = channels * 2;
    // A damaged header: nothing this file could be rewritten as.
    if (rate > std::numeric_limits<int>::max() || !fitsWavHeader(rate, channels))
        return false;
    qint64 data = file.size() - 44;
    data -= data % frame;
    data = std::min<qint64>(data, 0xFFFFFFFFLL - 36);
    if (qFromLittleEndian<quint32>(header.constData() + 40) == quint32(data))
        return true;
    return file.seek(0) && file.write(wavHeader(int(rate), int(channels), quint32(data))) == 44 && file.flush();
}

} // namespace velnote
