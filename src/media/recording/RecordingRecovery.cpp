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
    QString message;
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

QString recoveredText(const QString &kept, const std::optional<QString> &note)
{
    QString text = QStringLiteral("Recovered an interrupted recording: ") + QFileInfo(kept).fileName();
    if (note)
        text += QLatin1Char(' ') + *note;
    return text;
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
// files with no other name. The rest is left as it is; `refused` gets the
// ones left for their other names, which the user is told of.
QString usableTrack(const QString &path, QStringList &refused)
{
    if (path.isEmpty() || !isOwnFile(path))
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
    const QString system = usableTrack(journal.system, refused);
    const QString mic = usableTrack(journal.mic, refused);
    if (!mic.isEmpty())
        repairWavLength(mic);
    for (const QString &track : {system, mic})
        if (!track.isEmpty())
            found.tracks.append(track);
    if (found.tracks.isEmpty())
        return; // nothing was ever written: only the note goes
    const QString final = recoveredMeetingPath(folder, QFileInfo(journal.path).lastModified());
    const MeetingFiles::Result result = finishMeetingTracks(system, mic, final, platform);
    found.kept = result.outputPath;
    found.message = found.kept.isEmpty() ? lostText(folder, found.tracks) : recoveredText(found.kept, result.error);
}

void finishTake(Found &found, const RecordingJournal &journal, const QString &folder, const MeetingPlatform &platform,
                QStringList &refused)
{
    const QString mic = usableTrack(journal.mic, refused);
    if (mic.isEmpty())
        return;
    found.tracks = {mic};
    repairWavLength(mic);
    found.kept = platform.isPlayable(mic) ? mic : QString();
    found.message = found.kept.isEmpty() ? lostText(folder, found.tracks) : recoveredText(found.kept, std::nullopt);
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
                found.message += (found.message.isEmpty() ? QString() : QStringLiteral(" ")) +
                                 refusedText(folder, refused);
            results.append(found);
        }
        for (const QString &folder : folders)
            removeHalfWrittenMixes(folder);
        postToMainThread([self, results] {
            if (!self)
                return;
            // The history may answer later: finished() waits for every answer.
            auto pending = std::make_shared<qsizetype>(results.size() + 1);
            const auto answered = [self, pending] {
                if (--*pending == 0 && self)
                    emit self->finished();
            };
            for (const Found &found : results) {
                // A take the history already has (its note outlived the
                // hand-over) is not added twice. Nothing that plays: told
                // once, the note goes; the tracks stay, named in the message.
                if (found.kept.isEmpty() || self->m_services.isInHistory(found.kept)) {
                    RecordingJournal::end(found.journal);
                    if (!found.message.isEmpty())
                        emit self->recovered(found.kind, found.message);
                    answered();
                    continue;
                }
                self->m_services.addToHistory(found.kept, [self, found, answered](const std::optional<QString> &failure) {
                    // Kept until the history holds it: the next start tries again.
                    if (!failure)
                        RecordingJournal::end(found.journal);
                    if (self)
                        emit self->recovered(found.kind,
                                             failure ? historyAddFailedText(*failure, found.kept) : found.message);
                    answered();
                });
            }
            answered();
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
