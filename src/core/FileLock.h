#pragma once

#include <QString>

namespace velnote
{

// An exclusive kernel lock (flock) on a file, held through a descriptor of
// this object's own for as long as it lives or until release(). The kernel
// lets it go when the holding process ends, however it ends, so a file whose
// lock can be taken belongs to no running process: nothing is judged by a
// process number written down or by a file's age.
//
// The lock belongs to the open file, not to the process: a second claim in
// the same process is refused as one from another process is. On a file
// system that keeps no locks every claim succeeds, as if no one held any.
class FileLock
{
public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock &&other) noexcept;
    FileLock &operator=(FileLock &&other) noexcept;
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Locks the file open at `descriptor`, which the caller has just made and
    // keeps or closes as it likes (the lock keeps a duplicate). Held only
    // while the file still has a name: one that a claimant removed first is
    // not held.
    static FileLock onNewFile(int descriptor);
    // Takes the lock of the file at `path` without waiting, for a caller that
    // then removes or finishes the file: held only when no one holds it and
    // the file is still there once locked (a holder that ended it removed it
    // first), a regular file of this user with no other name.
    static FileLock claim(const QString &path);

    bool isHeld() const { return m_descriptor >= 0; }
    // The locked file, for reading what was claimed; -1 when not held.
    int descriptor() const { return m_descriptor; }
    void release();

private:
    explicit FileLock(int descriptor) : m_descriptor(descriptor) {}

    int m_descriptor = -1;
};

} // namespace velnote
