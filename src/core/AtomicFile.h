#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

namespace velnote
{

// The one way user data reaches the disk. New content goes to a hidden file
// beside the target; every write, the sync to disk and the close are checked,
// and only then does the new file take the target's name. A failure (a full
// disk, a removed folder) leaves the previous file exactly as it was and gives
// the system's reason, such as "No space left on device".
//
// Like QSaveFile, a target that is a link to an existing file is written
// through (the link stays), and a replaced file keeps its permissions.
class AtomicFile
{
public:
    // `partialPath`: where the content grows until commit(), beside `path`
    // (which is then replaced as it is, even when it is a link); a fresh
    // hidden name beside the target when not given. A file already at
    // `partialPath` is replaced.
    explicit AtomicFile(QString path, std::optional<QString> partialPath = std::nullopt);
    ~AtomicFile(); // discards what was not committed
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Each gives the system's reason for a failure (domain "File", the errno
    // value as its code); after one, only discard() is of use.
    std::optional<Error> open();
    std::optional<Error> write(QByteArrayView bytes);
    std::optional<Error> commit();
    // Closes and removes the partial file.
    void discard();

    bool isOpen() const { return m_fd >= 0; }
    // The partial file while it is open (to lock it before it takes the name).
    int descriptor() const { return m_fd; }
    QString partialPath() const { return m_partialPath; }

private:
    QString m_path;
    QString m_target;
    QString m_partialPath;
    bool m_namedPartial;
    int m_fd = -1;
    qint64 m_written = 0;
    qint64 m_handedToDisk = 0; // the bytes already passed on for writing back
};

// `bytes` as the whole content of `path`, through AtomicFile.
std::optional<Error> writeFileAtomically(const QString &path, QByteArrayView bytes);

// A copy of the regular file `source` as `destination`, through AtomicFile.
std::optional<Error> copyRegularFileAtomically(const QString &source, const QString &destination);

// The system's text for an errno value.
QString systemErrorText(int code);
// That text as a failure of the file layer: domain "File", `code` as its code.
Error fileError(int code);

// How much of a file a sync makes durable: its data (and its size), or its
// other metadata too.
enum class SyncScope { data, everything };

// Waits until what was written to `fd` is on the disk. Every sync of the
// app's data goes through here. A file system that cannot sync (EINVAL) has
// nothing more to make durable and counts as synced.
std::optional<Error> syncToDisk(int fd, SyncScope scope);

// While one lives, syncToDisk() calls `sync` instead of the system, on
// whichever thread syncs: a test sees which files were synced, holding what,
// and can fail a sync. `sync` returns 0 or an errno value; systemSync() is
// the real one, for it to pass on to.
class FileSyncOverride
{
public:
    using Sync = std::function<int(int fd, SyncScope scope)>;
    explicit FileSyncOverride(Sync sync);
    ~FileSyncOverride();
    FileSyncOverride(const FileSyncOverride &) = delete;
    FileSyncOverride &operator=(const FileSyncOverride &) = delete;

    static int systemSync(int fd, SyncScope scope);
};

} // namespace velnote
