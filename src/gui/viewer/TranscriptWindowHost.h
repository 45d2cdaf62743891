#pragma once

#include "core/viewer/TranscriptWindowModel.h"
#include "gui/viewer/TranscriptWindowView.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace velnote
{

// A screen's one transcript window: opens it or brings it forward, closes
// it, and forgets it once it has closed so the next open builds a fresh one.
// The model and the playback belong to the screen and outlive the window.
class TranscriptWindowHost : public QObject
{
    Q_OBJECT
public:
    // `sync` brings the model up to date before the window shows it.
    TranscriptWindowHost(TranscriptWindowModel *model, std::function<void()> sync, TranscriptWindowCallbacks callbacks,
                         QObject *parent = nullptr);
    ~TranscriptWindowHost() override;

    void openTranscriptWindow();
    void closeTranscriptWindow();
    QWidget *transcriptWindow() const { return m_window; }

private:
    void handleTranscriptWindowClosed(const QPointer<QWidget> &window);

    TranscriptWindowModel *m_model;
    std::function<void()> m_sync;
    TranscriptWindowCallbacks m_callbacks;
    TranscriptWindowDelegate m_delegate;
    QPointer<QWidget> m_window;
};

} // namespace velnote
