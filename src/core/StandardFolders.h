#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velnote
{

// The folders the app uses, mapped from their desktop counterparts:
// application support -> the XDG data folder, Downloads -> the XDG download
// folder, temporary -> a private per-user folder, resources -> where the
// recogniser and other shipped files live.
namespace StandardFolders
{

// $XDG_DATA_HOME (~/.local/share); the temporary folder when there is none.
QString applicationSupport();

// The history's folder: applicationSupport() + "/velnote".
QString history();

// `path` as the user knows it: "~/.local/share/velnote" for a folder under
// the home folder, else the path itself.
QString shownPath(const QString &path);

// The desktop's download folder: XDG_DOWNLOAD_DIR in the user's
// user-dirs.dirs, else ~/Downloads. It may not exist yet.
QString downloads();

// A folder only this user can enter (mode 0700), created on first use:
// <system temp>/velnote-<uid>. An existing one that is a link, belongs to
// someone else or is open to others is not used; temporaryFallback() is used
// instead, and when that cannot be made either, a fresh private folder.
// Empty only if no private folder can be made at all.
QString temporary();

// Where temporary files go when <system temp>/velnote-<uid> is refused:
// <cache>/velnote/temporary ($XDG_CACHE_HOME, ~/.cache), the same at every
// start, so what a killed run left there is found again. Under the user's
// home no one else can take the name first; it outlives a logout and is on
// disk, unlike $XDG_RUNTIME_DIR.
QString temporaryFallback();

// The private folders a killed run may have left recordings in: temporary()
// and, when it exists as a private folder of ours, temporaryFallback().
QStringList recordingFolders();

// Once, when temporary() first had to make the fallback folder: what to
// tell the user (the refused folder, why, and where files go instead).
std::optional<QString> takeTemporaryNotice();


// Where shipped files live: $VELNOTE_RESOURCES_DIR when set, else
// <executable folder>/../share/velnote (the build tree and an installed tree
// share this layout).
QString resources();

// resources() + the recogniser's folder + "whisper-cli".
QString whisperCliPath();

} // namespace StandardFolders
} // namespace velnote
