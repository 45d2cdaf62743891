/*
 * Keeps at most one transcript window for a screen: opening builds a top-level TranscriptWindow
 * holding a TranscriptWindowView, or raises the one already open. The window deletes itself on
 * close and, through the host's delegate, clears the host's pointer, so the next open builds it
 * anew. If no onClose callback is given, the view's Escape key and Close button fall back to
 * closeTranscriptWindow.
 */
#include "gui/viewer/TranscriptWindowHost.h"

#include "desktop/WindowPlacement.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace velnote
{

namespace
{

// A top-level window that tells its delegate when it closes.
class TranscriptWindow : public QWidget
{
public:
    explicit TranscriptWindow(TranscriptWindowDelegate &delegate) : m_delegate(delegate)
    {
        setObjectName(QStringLiteral("transcriptWindow"));
        setWindowFlag(Qt::Window);
        // Closing deletes the window, which nulls the host's QPointer to it as well.
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(QStringLiteral("Transcript Viewer"));
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        m_delegate.windowWillClose();
        QWidget::closeEvent(event);
    }

private:
    TranscriptWindowDelegate &m_delegate;
};

} // namespace

TranscriptWindowHost::TranscriptWindowHost(TranscriptWindowModel *model, std::function<void()> sync,
                                           TranscriptWindowCallbacks callbacks, QObject *parent)
    : QObject(parent), m_model(model), m_sync(std::move(sync)), m_callbacks(std::move(callbacks))
{
    if (!m_callbacks.onClose)
        m_callbacks.onClose = [this] { closeTranscriptWindow(); };
}

TranscriptWindowHost::~TranscriptWindowHost()
{
    // The delegate is cleared first, so the window's close handling no longer calls back into this
    // host; the delete does nothing when the window is already gone.
    m_delegate.onClose = nullptr;
    delete m_window.data();
}

void TranscriptWindowHost::openTranscriptWindow()
{
    // The sync runs before either branch, so a window that is only raised also shows an up-to-date
    // model.
    if (m_sync)
        m_sync();
    if (m_window) {
        bringToFront(m_window);
        return;
    }
    auto *window = new TranscriptWindow(m_delegate);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new TranscriptWindowView(m_model, m_callbacks, window);
    view->fitWithin(windowRoom(window));
    layout->addWidget(view);
    // The weak pointer lets the close handler ignore a window that is no longer the current one.
    const QPointer<QWidget> weak(window);
    m_delegate.onClose = [this, weak] { handleTranscriptWindowClosed(weak); };
    showPlaced(window, QSize(980, 720));
    window->raise();
    window->activateWindow();
    m_window = window;
}

void TranscriptWindowHost::closeTranscriptWindow()
{
    if (m_window)
        m_window->close();
    m_window = nullptr;
}

void TranscriptWindowHost::handleTranscriptWindowClosed(const QPointer<QWidget> &window)
{
    if (window && window == m_window)
        m_window = nullptr;
}

} // namespace velnote
