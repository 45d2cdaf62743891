#pragma once

#include <QList>
#include <QString>

namespace velnote
{

// The screens, in sidebar order.
enum class SidebarItemType {
    transcriptFromFile,
    recordAudio,
    meetingRecorder,
    batchProcessing,
    history,
    models,
    support,
};

struct SidebarItemInfo {
    SidebarItemType type;
    QString icon;  // symbol name, see symbolIcon()
    QString label; // shown verbatim
};

const QList<SidebarItemInfo> &sidebarItems();

} // namespace velnote
