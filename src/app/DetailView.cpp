/*
 * Builds one screen per sidebar item at construction, wraps each in a scrolling page, and stacks
 * the pages with a "Select a section" label in a QStackedWidget. Selection only changes the
 * current widget, so screens are never rebuilt while the window lives. Screens that implement
 * ScreenLifecycle hear of the first show and of the window's end through tellScreens, and the
 * recovery news is passed to the one screen of a type.
 */
#include "app/DetailView.h"

#include "app/DesktopServices.h"
#include "app/SupportView.h"
#include "desktop/TabOrder.h"
#include "gui/ScreenLifecycle.h"
#include "gui/models/ModelsSettingsView.h"
#include "gui/recording/MeetingRecorderView.h"
#include "gui/recording/RecordAudioView.h"
#include "gui/screens/BatchProcessingView.h"
#include "gui/screens/HistoryView.h"
#include "gui/screens/PlaceholderScreen.h"
#include "gui/screens/TranscriptFromFileView.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

namespace velnote
{

namespace
{

// A screen's page: it scrolls up and down in a window too small for the
// screen, and its content keeps the width it has beside the scroll bar also
// while there is none, so nothing on the screen moves sideways when the bar
// comes or goes.
class ScreenPage : public QScrollArea
{
public:
    explicit ScreenPage(QWidget *parent) : QScrollArea(parent)
    {
        setObjectName(QStringLiteral("screenScrollArea"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        // The bar's own show and hide events are how the page learns that the bar came or went.
        verticalScrollBar()->installEventFilter(this);
        // Sets the margin for the starting state, before any event from the bar has arrived.
        keepRoomForScrollBar();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == verticalScrollBar() && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
            keepRoomForScrollBar();
        // Returns the base result so the bar still gets its events.
        return QScrollArea::eventFilter(watched, event);
    }

private:
    void keepRoomForScrollBar()
    {
        QScrollBar *bar = verticalScrollBar();
        // isVisibleTo(this) rather than isVisible(), so the answer holds while the page is hidden.
        // With the bar hidden, a right margin of its hinted width stands in for it: a bar hinting
        // 14 px leaves a 14 px margin, and once it shows the margin drops to 0 and the bar fills
        // that room.
        setViewportMargins(0, 0, bar->isVisibleTo(this) ? 0 : bar->sizeHint().width(), 0);
    }
};

// Each screen gets only the Services of its type; a type without a case gets a placeholder showing
// its label.
QWidget *makeScreen(const SidebarItemInfo &info, const DesktopServices &services, QWidget *parent)
{
    switch (info.type) {
    case SidebarItemType::transcriptFromFile:
        return new TranscriptFromFileView(services.fileScreen(), parent);
    case SidebarItemType::batchProcessing:
        return new BatchProcessingView(services.batchScreen(), parent);
    case SidebarItemType::recordAudio:
        return new RecordAudioView(services.microphoneScreen(), parent);
    case SidebarItemType::meetingRecorder:
        return new MeetingRecorderView(services.meetingScreen(), parent);
    case SidebarItemType::history:
        return new HistoryView(services.historyScreen(), parent);
    case SidebarItemType::support:
        return new SupportView(parent);
    case SidebarItemType::models:
        return new ModelsSettingsView(&services.models(), QStringLiteral("large-v3-turbo"), parent);
    default:
        return new PlaceholderScreen(info.label, parent);
    }
}

} // namespace

DetailView::DetailView(QWidget *parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("detail"));
    // Lives only through the constructor; the screens keep the Services bundles it handed out,
    // whose dialogs open over this widget's window.
    const DesktopServices services(this);
    for (const SidebarItemInfo &info : sidebarItems()) {
        auto *page = new ScreenPage(this);
        QWidget *screen = makeScreen(info, services, page);
        orderTabsAsLaidOut(screen);
        page->setWidget(screen);
        // Pages are what the stack switches between; screens are what lifecycle calls and screen()
        // reach.
        m_screens.insert(info.type, screen);
        m_pages.insert(info.type, page);
        addWidget(page);
    }
    auto *none = new QLabel(QStringLiteral("Select a section"), this);
    none->setObjectName(QStringLiteral("nothingSelected"));
    none->setAlignment(Qt::AlignCenter);
    m_nothingSelected = none;
    addWidget(none);
    // Starts on the same item ContentView's selection starts on.
    setSelected(SidebarItemType::transcriptFromFile);
}

void DetailView::setSelected(std::optional<SidebarItemType> item)
{
    m_selected = item;
    // nullopt shows the label.
    setCurrentWidget(item ? m_pages.value(*item) : m_nothingSelected);
}

QWidget *DetailView::currentScreen() const
{
    // Pages are QScrollAreas holding their screen; the label is not one, so it is returned itself.
    if (auto *page = qobject_cast<QScrollArea *>(currentWidget()))
        return page->widget();
    return currentWidget();
}

void DetailView::tellScreens(void (ScreenLifecycle::*handler)())
{
    for (const SidebarItemInfo &info : sidebarItems()) {
        // Widgets that are not ScreenLifecycle make the cast yield null and are skipped.
        if (auto *screen = dynamic_cast<ScreenLifecycle *>(m_screens.value(info.type)))
            (screen->*handler)();
    }
}

void DetailView::disappear()
{
    // Both the window's close and its destruction call this; the flag lets the screens' disappear
    // steps run once.
    if (m_disappeared)
        return;
    m_disappeared = true;
    tellScreens(&ScreenLifecycle::handleDisappear);
}

void DetailView::tellRecovered(SidebarItemType type, const QString &message, const QString &latest)
{
    if (auto *screen = dynamic_cast<ScreenLifecycle *>(m_screens.value(type)))
        screen->handleRecoveredRecording(message, latest);
}

void DetailView::tellRecoveryUnderWay(SidebarItemType type, int count)
{
    if (auto *screen = dynamic_cast<ScreenLifecycle *>(m_screens.value(type)))
        screen->handleRecoveryUnderWay(count);
}

void DetailView::showEvent(QShowEvent *event)
{
    QStackedWidget::showEvent(event);
    // showEvent comes on each show of this widget; the screens' appear steps run on the first
    // only.
    if (m_appeared)
        return;
    m_appeared = true;
    tellScreens(&ScreenLifecycle::handleAppear);
}

} // namespace velnote
