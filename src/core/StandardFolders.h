#pragma once

#include <QString>

namespace velnote {

// The folders the app uses, mapped from their desktop counterparts:
// application support -> the XDG data folder, Downloads -> the XDG download
// folder, temporary -> a private per-user folder, resources -> where the
// recogniser and other shipped files live.
namespace StandardFolders {

// $XDG_DATA_HOME (~/.local/share); the temporary folder when there is none.
QString applicationSupport();

// `path` as the user knows it: "~/.local/share/velnote" for a folder under
// the home folder, else the path itself.
QString shownPath(const QString &path);

// The desktop's download folder: XDG_DOWNLOAD_DIR in the user's
// user-dirs.dirs, else ~/Downloads. It may not exist yet.
QString downloads();

// A folder only this user can enter (mode 0700), created on first use:
// <system temp>/velnote-<uid>. An existing one that is a link, belongs to
// someone else or is open to others is not used; a fresh private folder is
// made instead. Empty only if no private folder can be made at all.
QString temporary();

// $XDG_RUNTIME_DIR when it is a folder only this user can enter, else
// temporary(): the place for sockets nobody else may create or replace.
QString runtime();

// Where shipped files live: $VELNOTE_RESOURCES_DIR when set, else
// <executable folder>/../share/velnote (the build tree and an installed tree
// share this layout).
QString resources();

// resources() + the recogniser's folder + "whisper-cli".
QString whisperCliPath();

} // namespace StandardFolders
} // namespace velnote
