#include "app/DetailView.h"

#include "app/SupportView.h"
#include "models/ModelsSettingsView.h"
#include "platform/FileReveal.h"
#include "recording/MeetingRecorderView.h"
#include "recording/RecordAudioView.h"
#include "screens/BatchProcessingView.h"
#include "screens/HistoryView.h"
#include "screens/PlaceholderScreen.h"
#include "screens/ScreenLifecycle.h"
#include "screens/TranscriptFromFileView.h"

#include <QLabel>

namespace velnote
{

namespace
{

QWidget *makeScreen(const SidebarItemInfo &info, QWidget *parent)
{
    switch (info.type) {
    case SidebarItemType::transcriptFromFile:
        return new TranscriptFromFileView(parent);
    case SidebarItemType::batchProcessing:
        return new BatchProcessingView(parent);
    case SidebarItemType::recordAudio:
        return new RecordAudioView(parent);
    case SidebarItemType::meetingRecorder:
        return new MeetingRecorderView(parent);
    case SidebarItemType::history:
        return new HistoryView(parent);
    case SidebarItemType::support:
        return new SupportView(parent);
    case SidebarItemType::models: {
        ModelsSettingsViewModel &models = ModelsSettingsViewModel::shared();
        models.setRevealer(&revealInFileManager);
        return new ModelsSettingsView(&models, QStringLiteral("large-v3-turbo"), parent);
    }
    default:
        return new PlaceholderScreen(info.label, parent);
    }
}

} // namespace

DetailView::DetailView(QWidget *parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("detail"));
    for (const SidebarItemInfo &info : sidebarItems()) {
        QWidget *screen = makeScreen(info, this);
        m_screens.insert(info.type, screen);
        addWidget(screen);
    }
    auto *none = new QLabel(QStringLiteral("Select a section"), this);
    none->setObjectName(QStringLiteral("nothingSelected"));
    none->setAlignment(Qt::AlignCenter);
    m_nothingSelected = none;
    addWidget(none);
    setSelected(SidebarItemType::transcriptFromFile);
}

void DetailView::setSelected(std::optional<SidebarItemType> item)
{
    m_selected = item;
    setCurrentWidget(item ? m_screens.value(*item) : m_nothingSelected);
}

void DetailView::tellScreens(void (ScreenLifecycle::*handler)())
{
    for (const SidebarItemInfo &info : sidebarItems()) {
        if (auto *screen = dynamic_cast<ScreenLifecycle *>(m_screens.value(info.type)))
            (screen->*handler)();
    }
}

void DetailView::disappear()
{
    if (m_disappeared)
        return;
    m_disappeared = true;
    tellScreens(&ScreenLifecycle::handleDisappear);
}

void DetailView::showEvent(QShowEvent *event)
{
    QStackedWidget::showEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    tellScreens(&ScreenLifecycle::handleAppear);
}

} // namespace velnote
