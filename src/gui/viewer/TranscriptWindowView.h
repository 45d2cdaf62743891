#pragma once

#include "core/viewer/TranscriptWindowViewState.h"

#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QSpinBox;
class QToolButton;
class QVBoxLayout;

namespace velnote
{

class PlaybackSlider;

// What the window may ask of its screen, and the screen's Strip switch.
struct TranscriptWindowCallbacks {
    std::function<void()> onCopy;
    std::function<void()> onClose;
    std::function<void()> onTogglePlay;
    std::function<void(double)> onSeek;
    std::function<bool()> isStripDashes;
    std::function<void(bool)> setStripDashes;
};

// The window's transcript: one read-only text document whose rows are
// "wline-n" (a timestamp block and a text block each, or the text alone), so
// a long transcript costs one layout, not thousands of widgets.
class TranscriptWindowText : public QTextEdit
{
    Q_OBJECT
public:
    explicit TranscriptWindowText(TranscriptWindowViewState *state, QWidget *parent = nullptr);

    static QString rowIdentifier(int row) { return QStringLiteral("wline-") + QString::number(row); }
    int rowCount() const;
    QString rowText(int row) const;
    // The times shown above a row, empty when none.
    QString rowTimestamp(int row) const;
    // The row painted as playing, if any.
    std::optional<int> highlightedRow() const { return m_paintedActive; }
    void scrollToRow(const QString &identifier);
    // The row at the vertical middle of the visible part.
    int centredRow() const;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void relayout();
    void showRows(int firstChanged);
    void appendRow(QTextCursor &cursor, int row, bool first);
    void paintSelections();
    QTextBlock textBlock(int row) const;
    // The row's area in document coordinates, from its times to its text.
    QRectF rowRect(int row) const;
    QFont transcriptFont() const;
    // The scroll position that puts `block` in the middle of the view.
    int centringPosition(const QTextBlock &block) const;

    TranscriptWindowViewState *m_state;
    // The row last scrolled to the middle: it stays there when the view
    // changes size (a window maximised just after it opened) until the user
    // scrolls.
    std::optional<int> m_centred;
    QPointer<QPropertyAnimation> m_scrolling;
    int m_blocksPerRow = 1;
    int m_rows = 0;
    std::optional<int> m_paintedActive;
    bool m_shownOnce = false;
};

// The content of the transcript window: toolbar, transcript, view options.
class TranscriptWindowView : public QWidget
{
    Q_OBJECT
public:
    TranscriptWindowView(TranscriptWindowModel *model, TranscriptWindowCallbacks callbacks, QWidget *parent = nullptr);

    TranscriptWindowViewState *state() const { return m_state; }
    TranscriptWindowText *transcriptArea() const { return m_text; }

    // For a screen with less room than the window's least size: the least
    // size becomes `room`, and where the toolbar's row (its search field
    // with room for a query) is wider than `room`, the playback controls
    // take a row of their own under it.
    void fitWithin(QSize room);

private:
    QWidget *buildToolbar();
    QWidget *buildOptions();
    void refresh();
    void refreshStrip();

    TranscriptWindowModel *m_model;
    TranscriptWindowCallbacks m_callbacks;
    TranscriptWindowViewState *m_state;
    QVBoxLayout *m_toolbarRows = nullptr;
    QHBoxLayout *m_toolbarRow = nullptr;
    QHBoxLayout *m_playback = nullptr;
    TranscriptWindowText *m_text = nullptr;
    QLabel *m_counts = nullptr;
    QLineEdit *m_search = nullptr;
    QLabel *m_counter = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QPushButton *m_play = nullptr;
    PlaybackSlider *m_position = nullptr;
    QPushButton *m_copy = nullptr;
    QCheckBox *m_strip = nullptr;
    QLabel *m_total = nullptr;
};

} // namespace velnote
