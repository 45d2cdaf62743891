/*
 * Holds the one list of sidebar entries, in the enum's order, which SidebarView relies on when it
 * turns a type into a row number.
 */
#include "app/SidebarItemType.h"

namespace velnote
{

const QList<SidebarItemInfo> &sidebarItems()
{
    // A function-local static, built on first call; every caller gets the same list.
    static const QList<SidebarItemInfo> items{
        {SidebarItemType::transcriptFromFile, QStringLiteral("arrow.up.doc"), QStringLiteral("Transcript Audio From File")},
        {SidebarItemType::recordAudio, QStringLiteral("mic"), QStringLiteral("Record Audio to Transcript")},
        {SidebarItemType::meetingRecorder, QStringLiteral("waveform.badge.mic"), QStringLiteral("Record Meeting (System Audio)")},
        {SidebarItemType::batchProcessing, QStringLiteral("tray.full"), QStringLiteral("Batch Processing")},
        {SidebarItemType::history, QStringLiteral("clock"), QStringLiteral("History")},
        {SidebarItemType::models, QStringLiteral("network"), QStringLiteral("Models Settings")},
        {SidebarItemType::support, QStringLiteral("questionmark.circle"), QStringLiteral("Help")},
    };
    return items;
}

} // namespace velnote
