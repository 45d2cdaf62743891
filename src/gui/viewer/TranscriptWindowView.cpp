/*
 * TranscriptWindowText shows the rows of a TranscriptWindowViewState in a read-only text view,
 * with one block per row, or two when timestamps are shown (a times block, then a text block). Row
 * r's text is therefore block r*m_blocksPerRow + m_blocksPerRow - 1. The view paints search hits
 * as extra selections on the rows in sight and a rounded band under the playing segment. It
 * animates scrolls that keep a row centred until the user scrolls or types. TranscriptWindowView
 * puts it beside an options panel, below a toolbar with search, playback and Copy. Controls write
 * to the view state or call the host's callbacks, and model and state signals drive refresh.
 */
#include "gui/viewer/TranscriptWindowView.h"

#include "core/TranscriptText.h"
#include "desktop/PlaybackSlider.h"
#include "desktop/SearchHighlight.h"
#include "desktop/SymbolIcons.h"
#include "desktop/TabOrder.h"
#include "desktop/TextStyles.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <algorithm>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextFrame>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace velnote
{

namespace
{

// The top margin of a row's first block and part of its text block's bottom margin; rowRect also
// pads the row's bounds by this amount above and below.
constexpr int kRowPadding = 6;
// The search field's least width with room for a query.
constexpr int kLeastSearchWidth = 160;

QLabel *secondaryLabel(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(TextStyles::footnote());
    TextStyles::setSecondary(label);
    return label;
}

QLabel *groupTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = TextStyles::subheadline();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// The page step equals the single step, so clicking the groove moves by one step; for example,
// padding goes 8, 10, 12.
QSlider *optionSlider(const QString &name, int minimum, int maximum, int step, QWidget *parent)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(name);
    slider->setRange(minimum, maximum);
    slider->setSingleStep(step);
    slider->setPageStep(step);
    return slider;
}

} // namespace

TranscriptWindowText::TranscriptWindowText(TranscriptWindowViewState *state, QWidget *parent)
    : QTextEdit(parent), m_state(state)
{
    setObjectName(QStringLiteral("windowTranscript"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false);
    setPlaceholderText(QStringLiteral("No transcript yet."));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
    connect(state, &TranscriptWindowViewState::linesChanged, this, &TranscriptWindowText::showRows);
    connect(state, &TranscriptWindowViewState::optionsChanged, this, &TranscriptWindowText::relayout);
    connect(state, &TranscriptWindowViewState::searchChanged, this, &TranscriptWindowText::paintSelections);
    // The row from the state is turned into the "wline-" identifier that scrollToRow parses back.
    connect(state, &TranscriptWindowViewState::scrollRequested, this,
            [this](int row) { scrollToRow(rowIdentifier(row)); });
    connect(state->model(), &TranscriptWindowModel::activeSegmentIndexChanged, this,
            &TranscriptWindowText::paintSelections);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TranscriptWindowText::paintSelections);
    // Scrolling by hand lets go of the row kept in the middle.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { m_centred.reset(); });
    // This call sets the font and margins and builds the rows for the first time.
    relayout();
}

void TranscriptWindowText::showEvent(QShowEvent *event)
{
    // A text view shows its cursor when it first appears, and the rows
    // inserted before that have moved the cursor to their end: put it back
    // at the start, so the window opens at the top.
    if (!m_shownOnce)
        setTextCursor(QTextCursor(document()));
    // Only the first show resets the cursor; later shows keep whatever the user selected.
    QTextEdit::showEvent(event);
    if (m_shownOnce)
        return;
    // The scroll to the playing row is deferred to the event loop so it runs after this show has
    // completed; the index is checked against m_rows because the model can name a segment that has
    // no row yet.
    m_shownOnce = true;
    // A window opened during playback shows the playing row.
    if (const std::optional<int> active = m_state->model()->activeSegmentIndex(); active && *active < m_rows)
        QTimer::singleShot(0, this, [this, row = *active] { scrollToRow(rowIdentifier(row)); });
}

void TranscriptWindowText::paintEvent(QPaintEvent *event)
{
    // The band is painted before the base class, so the row's text is drawn over it.
    if (m_paintedActive) {
        // The playing row: one rounded band under its times and its text.
        QRectF band = rowRect(*m_paintedActive);
        // rowRect is in document coordinates; subtracting the scroll values moves it into viewport
        // coordinates.
        band.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        // The band spans the full viewport width, covering the side padding too.
        band.setLeft(0);
        band.setRight(viewport()->width());
        QColor accent = palette().color(QPalette::Highlight);
        accent.setAlphaF(0.18);
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawRoundedRect(band, 8, 8);
    }
    QTextEdit::paintEvent(event);
}

// Starts from the application font. Monospaced swaps in the system fixed font, and sans keeps the
// application font. Rounded lists rounded families, with the application family last as the
// fallback. Every choice then takes the state's size and normal weight.
QFont TranscriptWindowText::transcriptFont() const
{
    QFont font = QApplication::font();
    switch (m_state->fontChoice) {
    case TranscriptFontChoice::monospaced:
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        break;
    case TranscriptFontChoice::sans:
        break;
    case TranscriptFontChoice::rounded:
        // No rounded system design here: a rounded family when installed.
        font.setFamilies(
            {QStringLiteral("Nunito"), QStringLiteral("Comfortaa"), QStringLiteral("Varela Round"), font.family()});
        break;
    case TranscriptFontChoice::serif:
        font.setFamilies({QStringLiteral("serif")});
        font.setStyleHint(QFont::Serif);
        break;
    }
    font.setPointSizeF(m_state->fontSize);
    font.setWeight(QFont::Normal);
    return font;
}

// The top row is measured before showRows changes m_blocksPerRow. With timestamps on, block 7 at
// the top means row 3, and row 3 is then scrolled to the top of its text block in the new layout.
void TranscriptWindowText::relayout()
{
    document()->setDefaultFont(transcriptFont());
    QTextFrameFormat frame = document()->rootFrame()->frameFormat();
    frame.setMargin(0);
    frame.setTopMargin(8);
    frame.setBottomMargin(24);
    document()->rootFrame()->setFrameFormat(frame);
    // New fonts and margins lay every row out again; the row at the top
    // stays at the top.
    const int top = m_rows > 0 ? cursorForPosition(QPoint(0, 0)).blockNumber() / m_blocksPerRow : 0;
    showRows(0);
    // Row 0 needs no scroll: the rebuilt document already starts at its top.
    if (const QTextBlock block = textBlock(top); block.isValid() && top > 0)
        verticalScrollBar()->setValue(int(document()->documentLayout()->blockBoundingRect(block).top()));
}

// Takes the first row whose content changed and rebuilds from there. A change in blocks per row,
// or a value of 0 or less, or one past the current row count, rebuilds every row.
void TranscriptWindowText::showRows(int firstChanged)
{
    QTextCursor cursor(document());
    // One edit block groups the removal and every insertion into a single document change.
    cursor.beginEditBlock();
    const int blocksPerRow = m_state->showsTimestamps() ? 2 : 1;
    if (blocksPerRow != m_blocksPerRow || firstChanged <= 0 || firstChanged > m_rows) {
        firstChanged = 0;
        document()->clear();
        cursor = QTextCursor(document());
    } else {
        // Rows before the first changed one stay as they are: a growing
        // transcript only appends.
        const QTextBlock keep = document()->findBlockByNumber(firstChanged * m_blocksPerRow - 1);
        // With two blocks per row and a firstChanged of 3, the kept block is 5. The cursor goes
        // just before that block's separator, so the removal takes the separator too, and the next
        // appendRow starts a new block.
        cursor.setPosition(keep.position() + keep.length() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    // Set before the loop, because appendRow reads it to decide whether a row without times still
    // needs an empty times block.
    m_blocksPerRow = blocksPerRow;
    const int rows = int(m_state->lineCount());
    // Only row 0 fills the document's existing empty block; every later row inserts new blocks.
    for (int row = firstChanged; row < rows; ++row)
        appendRow(cursor, row, row == 0);
    cursor.endEditBlock();
    m_rows = rows;
    paintSelections();
}

// Builds one row at the cursor: an optional times block, then the text block. With first set, the
// current block is formatted in place instead of inserting one, so the document has no empty block
// at its start.
void TranscriptWindowText::appendRow(QTextCursor &cursor, int row, bool first)
{
    const double padding = m_state->horizontalPadding;
    QTextBlockFormat block;
    block.setLeftMargin(padding);
    block.setRightMargin(padding);
    block.setTopMargin(kRowPadding);
    QTextCharFormat text;
    text.setFont(transcriptFont());
    // The times block carries the row's top padding, so the text block below it gets a top margin
    // of 0 and sits 4 under the times.
    if (const std::optional<QString> times = m_state->timestampText(row)) {
        QTextBlockFormat timesBlock = block;
        timesBlock.setBottomMargin(4);
        QTextCharFormat timesFormat;
        timesFormat.setFont(TextStyles::caption2());
        timesFormat.setForeground(TextStyles::secondaryColor());
        if (first)
            cursor.setBlockFormat(timesBlock);
        else
            cursor.insertBlock(timesBlock);
        cursor.setCharFormat(timesFormat);
        cursor.insertText(*times);
        block.setTopMargin(0);
        first = false;
    } else if (m_blocksPerRow == 2) {
        // Keeps two blocks per row also where a row has no times.
        if (first)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        block.setTopMargin(0);
        first = false;
    }
    // The bottom margin of the text block makes the gap between rows: padding plus the chosen line
    // spacing. For example, a spacing of 4 gives 10.
    block.setBottomMargin(kRowPadding + m_state->lineSpacing);
    if (first)
        cursor.setBlockFormat(block);
    else
        cursor.insertBlock(block);
    cursor.setCharFormat(text);
    cursor.insertText(shownRow(m_state->line(row)));
}

int TranscriptWindowText::rowCount() const
{
    return m_rows;
}

// Out-of-range rows return an invalid block. Otherwise, with two blocks per row, row 4 maps to
// block 9; with one block per row, it maps to block 4.
QTextBlock TranscriptWindowText::textBlock(int row) const
{
    if (row < 0 || row >= m_rows)
        return {};
    return document()->findBlockByNumber(row * m_blocksPerRow + m_blocksPerRow - 1);
}

QRectF TranscriptWindowText::rowRect(int row) const
{
    const QTextBlock text = textBlock(row);
    if (!text.isValid())
        return {};
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    QRectF rect = layout->blockBoundingRect(text);
    // The first block of the row is added, so the times belong to the row; with one block per row,
    // both are the same block.
    rect = rect.united(layout->blockBoundingRect(document()->findBlockByNumber(row * m_blocksPerRow)));
    // The lines' extent, padded as the row is; the gap to the next row is not part of it.
    return rect.adjusted(0, -kRowPadding, 0, kRowPadding);
}

QString TranscriptWindowText::rowText(int row) const
{
    return textBlock(row).text();
}

// This is empty when timestamps are off. With timestamps on, a row with no times returns the empty
// text of its placeholder block.
QString TranscriptWindowText::rowTimestamp(int row) const
{
    if (m_blocksPerRow == 1 || row < 0 || row >= m_rows)
        return {};
    return document()->findBlockByNumber(row * 2).text();
}

void TranscriptWindowText::scrollToRow(const QString &identifier)
{
    bool ok = false;
    // The number is read after the six-character "wline-" prefix; a wrong prefix, a non-number or
    // a row with no block leaves the view as it was.
    const int row = identifier.mid(6).toInt(&ok);
    const QTextBlock block = textBlock(row);
    if (!identifier.startsWith(QLatin1String("wline-")) || !ok || !block.isValid())
        return;
    // Recording the row lets resizeEvent keep it centred until the user scrolls or types.
    m_centred = row;
    // A running scroll is stopped before the new one starts; because of DeleteWhenStopped,
    // stopping it also deletes it.
    if (m_scrolling)
        m_scrolling->stop();
    m_scrolling = new QPropertyAnimation(verticalScrollBar(), "value", this);
    m_scrolling->setDuration(200);
    m_scrolling->setEndValue(centringPosition(block));
    m_scrolling->start(QAbstractAnimation::DeleteWhenStopped);
}

// For a block centred at y 1000 in a viewport 400 high, this returns 800. Rows near the top clamp
// to 0, and the scroll bar bounds values past its maximum.
int TranscriptWindowText::centringPosition(const QTextBlock &block) const
{
    const QRectF rect = document()->documentLayout()->blockBoundingRect(block);
    return std::max(int(rect.center().y() - viewport()->height() / 2.0), 0);
}

void TranscriptWindowText::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    // This runs only while a row is held centred: a resize moves the centre, so the same row is
    // centred again.
    const QTextBlock block = m_centred ? textBlock(*m_centred) : QTextBlock();
    if (!block.isValid())
        return;
    // A scroll in progress has its end retargeted rather than being cut short.
    if (m_scrolling)
        m_scrolling->setEndValue(centringPosition(block));
    else
        verticalScrollBar()->setValue(centringPosition(block));
}

// Any key, including cursor movement, releases the row held in the middle.
void TranscriptWindowText::keyPressEvent(QKeyEvent *event)
{
    m_centred.reset();
    QTextEdit::keyPressEvent(event);
}

void TranscriptWindowText::wheelEvent(QWheelEvent *event)
{
    m_centred.reset();
    QTextEdit::wheelEvent(event);
}

int TranscriptWindowText::centredRow() const
{
    // The point is 4 pixels in from the left, at half the viewport height; dividing the block
    // number by the blocks per row turns it into a row.
    const QTextCursor cursor = cursorForPosition(QPoint(4, viewport()->height() / 2));
    return cursor.blockNumber() / m_blocksPerRow;
}

void TranscriptWindowText::paintSelections()
{
    QList<QTextEdit::ExtraSelection> selections;
    const std::optional<int> active = m_state->model()->activeSegmentIndex();
    // An active index outside the rows is treated as none, so no band is drawn for a segment that
    // is not shown.
    const std::optional<int> painted = active && *active >= 0 && *active < m_rows ? active : std::nullopt;
    // The band is drawn in paintEvent, not as a selection, so the viewport is repainted only when
    // the active row changes.
    if (painted != m_paintedActive) {
        m_paintedActive = painted;
        viewport()->update();
    }
    // Hits are painted only in the rows in view, so many hits cost no more
    // than a few; scrolling paints again. The rows are measured one by one:
    // the document may not be laid out to the bottom of the view yet.
    if (!m_state->matches().isEmpty() && m_rows > 0) {
        const int firstRow = cursorForPosition(QPoint(0, 0)).blockNumber() / m_blocksPerRow;
        // The view's bottom edge in document coordinates: the scroll value plus the viewport
        // height, the same coordinates rowRect uses.
        const double bottom = verticalScrollBar()->value() + viewport()->height();
        for (int row = firstRow; row < m_rows && rowRect(row).top() <= bottom; ++row)
            selections += searchHitSelections(textBlock(row), m_state->highlightedLine(row));
    }
    // This is set even when the list is empty, which clears hits from an earlier search or scroll
    // position.
    setExtraSelections(selections);
}

// The view state is created with this view as its parent and is shared by the text view, the
// toolbar and the options panel.
TranscriptWindowView::TranscriptWindowView(TranscriptWindowModel *model, TranscriptWindowCallbacks callbacks,
                                           QWidget *parent)
    : QWidget(parent), m_model(model), m_callbacks(std::move(callbacks)),
      m_state(new TranscriptWindowViewState(model, this))
{
    setObjectName(QStringLiteral("transcriptWindowView"));
    setMinimumSize(820, 580);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildToolbar());
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    auto *content = new QHBoxLayout;
    content->setSpacing(0);
    m_text = new TranscriptWindowText(m_state, this);
    content->addWidget(m_text, 1);
    auto *side = new QFrame(this);
    side->setFrameShape(QFrame::VLine);
    content->addWidget(side);
    content->addWidget(buildOptions());
    layout->addLayout(content, 1);

    // Ctrl+Shift+C acts only while Copy is enabled, so the shortcut obeys the same rule as the
    // button.
    auto *copy = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), this);
    connect(copy, &QShortcut::activated, m_copy, [this] {
        if (m_copy->isEnabled())
            m_copy->click();
    });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (m_callbacks.onClose)
            m_callbacks.onClose();
    });

    // Each of these model signals rewrites the whole toolbar and options footer through refresh.
    for (auto signal : {&TranscriptWindowModel::transcriptChanged, &TranscriptWindowModel::countsChanged,
                        &TranscriptWindowModel::isPlayingChanged, &TranscriptWindowModel::isPlaybackAvailableChanged,
                        &TranscriptWindowModel::currentTimeChanged, &TranscriptWindowModel::playbackDurationChanged})
        connect(model, signal, this, &TranscriptWindowView::refresh);
    connect(model, &TranscriptWindowModel::transcriptChanged, this, &TranscriptWindowView::refreshStrip);
    connect(m_state, &TranscriptWindowViewState::searchChanged, this, &TranscriptWindowView::refresh);
    refreshStrip();
    refresh();
    // Tab order follows the layout only once every widget exists; fitWithin orders it again after
    // moving the playback controls.
    orderTabsAsLaidOut(this);
}

// Lowers the minimum size to fit the room. If the toolbar needs more width than the room allows,
// the playback controls move to a second toolbar row.
void TranscriptWindowView::fitWithin(QSize room)
{
    setMinimumSize(minimumSize().boundedTo(room));
    const QMargins margins = m_toolbarRows->contentsMargins();
    // This is the width the toolbar row needs with the search field at its least width. For
    // example, a row hint of 900 and a field hint of 200, with 16 margins on each side, give 900 −
    // 200 + 160 + 32 = 892; in a room 800 wide, the playback controls move.
    const int oneRow = m_toolbarRow->sizeHint().width() - m_search->sizeHint().width() + kLeastSearchWidth +
                       margins.left() + margins.right();
    // After the move, the playback layout's parent is no longer the first row, so a second call
    // returns here.
    if (oneRow <= room.width() || m_playback->parent() != m_toolbarRow)
        return;
    m_toolbarRow->removeItem(m_playback);
    // addLayout accepts only a layout with no parent, so the old parent link is dropped before the
    // move.
    m_playback->setParent(nullptr);
    // The stretch keeps the moved controls at the left of their new row.
    m_playback->addStretch();
    m_toolbarRows->addLayout(m_playback);
    orderTabsAsLaidOut(this);
}

QWidget *TranscriptWindowView::buildToolbar()
{
    auto *bar = new QWidget(this);
    // The title and counts stand above the controls: beside them they would
    // leave the search field too narrow for a query.
    auto *rows = m_toolbarRows = new QVBoxLayout(bar);
    rows->setContentsMargins(16, 12, 16, 12);
    rows->setSpacing(8);
    auto *row = m_toolbarRow = new QHBoxLayout;
    row->setSpacing(12);

    auto *titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(4);
    auto *title = new QLabel(QStringLiteral("Transcript"), bar);
    QFont titleFont = TextStyles::title2();
    titleFont.setBold(true);
    title->setFont(titleFont);
    m_counts = new QLabel(bar);
    m_counts->setObjectName(QStringLiteral("windowCounts"));
    TextStyles::setSecondary(m_counts);
    titleBlock->addWidget(title);
    titleBlock->addWidget(m_counts);
    // The title and counts go in first, so they sit above the row of controls.
    rows->addLayout(titleBlock);
    rows->addLayout(row);

    auto *search = new QHBoxLayout;
    search->setSpacing(8);
    m_search = new QLineEdit(bar);
    m_search->setObjectName(QStringLiteral("windowSearchField"));
    m_search->setPlaceholderText(QStringLiteral("Search"));
    m_search->setMaximumWidth(240);
    m_counter = secondaryLabel(QStringLiteral("windowMatchCounter"), bar);
    // The counter keeps one width, shown or not, so the field beside it
    // does not shrink and grow with the count.
    m_counter->setMinimumWidth(m_counter->fontMetrics().horizontalAdvance(QStringLiteral("00000 / 00000")));
    QSizePolicy counterPolicy = m_counter->sizePolicy();
    counterPolicy.setRetainSizeWhenHidden(true);
    m_counter->setSizePolicy(counterPolicy);
    m_previous = new QToolButton(bar);
    m_previous->setObjectName(QStringLiteral("windowPreviousMatch"));
    m_previous->setIcon(symbolIcon(QStringLiteral("chevron.up")));
    m_next = new QToolButton(bar);
    m_next->setObjectName(QStringLiteral("windowNextMatch"));
    m_next->setIcon(symbolIcon(QStringLiteral("chevron.down")));
    search->addWidget(m_search);
    search->addWidget(m_counter);
    search->addWidget(m_previous);
    search->addWidget(m_next);
    // The field takes the room to spare before the flexible space does.
    row->addLayout(search, 1);
    // With the search layout's stretch factor of 1 set first, this stretch only takes room left
    // over once the field has reached its maximum width of 240.
    row->addStretch();

    auto *playback = m_playback = new QHBoxLayout;
    playback->setSpacing(8);
    m_play = new QPushButton(bar);
    m_play->setObjectName(QStringLiteral("windowPlayButton"));
    m_play->setMinimumWidth(70);
    m_position = new PlaybackSlider({.arrangement = PlaybackSlider::Arrangement::labelsBeside,
                                     .sliderName = QStringLiteral("windowPositionSlider"),
                                     .timeName = QStringLiteral("windowPosition"),
                                     .durationName = QStringLiteral("windowDuration"),
                                     .formatTime = &formatWindowTime,
                                     .font = TextStyles::footnote(),
                                     .sliderWidth = 180,
                                     .labelMinimumWidth = 64},
                                    bar);
    playback->addWidget(m_play);
    playback->addWidget(m_position);
    row->addLayout(playback);

    m_copy = new QPushButton(symbolIcon(QStringLiteral("doc.on.doc")), QStringLiteral("Copy"), bar);
    m_copy->setObjectName(QStringLiteral("windowCopyButton"));
    auto *close = new QPushButton(symbolIcon(QStringLiteral("xmark")), QStringLiteral("Close"), bar);
    close->setObjectName(QStringLiteral("windowCloseButton"));
    row->addWidget(m_copy);
    row->addWidget(close);

    connect(m_search, &QLineEdit::textChanged, m_state, &TranscriptWindowViewState::setSearchText);
    connect(m_previous, &QToolButton::clicked, m_state, &TranscriptWindowViewState::previousMatch);
    connect(m_next, &QToolButton::clicked, m_state, &TranscriptWindowViewState::nextMatch);
    connect(m_play, &QPushButton::clicked, this, [this] {
        if (m_callbacks.onTogglePlay)
            m_callbacks.onTogglePlay();
    });
    connect(m_position, &PlaybackSlider::seekRequested, this, [this](double seconds) {
        // The model's time is set before the callback, so the slider and labels show the new
        // position even if the callback plays nothing.
        m_model->setCurrentTime(seconds);
        if (m_callbacks.onSeek)
            m_callbacks.onSeek(seconds);
    });
    connect(m_copy, &QPushButton::clicked, this, [this] {
        if (m_callbacks.onCopy)
            m_callbacks.onCopy();
    });
    connect(close, &QPushButton::clicked, this, [this] {
        if (m_callbacks.onClose)
            m_callbacks.onClose();
    });
    return bar;
}

QWidget *TranscriptWindowView::buildOptions()
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("windowOptions"));
    panel->setFixedWidth(260);
    panel->setAutoFillBackground(true);
    panel->setBackgroundRole(QPalette::Window);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    auto *heading = new QLabel(QStringLiteral("View Options"), panel);
    heading->setFont(TextStyles::headline());
    column->addWidget(heading);

    // Its checked state comes from refreshStrip, which the view's constructor calls after this
    // panel is built.
    m_strip = new QCheckBox(QStringLiteral("Strip “- ”"), panel);
    m_strip->setObjectName(QStringLiteral("windowStripToggle"));
    auto *timestamps = new QCheckBox(QStringLiteral("Show Timestamps"), panel);
    timestamps->setObjectName(QStringLiteral("showTimestampsToggle"));
    timestamps->setChecked(m_state->showTimestamps);
    auto *follow = new QCheckBox(QStringLiteral("Auto-scroll to Playback"), panel);
    follow->setObjectName(QStringLiteral("autoScrollToggle"));
    follow->setChecked(m_state->autoScrollToPlayback);
    column->addWidget(m_strip);
    column->addWidget(timestamps);
    column->addWidget(follow);

    auto group = [&](const QString &title) {
        auto *box = new QVBoxLayout;
        box->setSpacing(6);
        box->addWidget(groupTitle(title, panel));
        column->addLayout(box);
        return box;
    };

    QVBoxLayout *fontGroup = group(QStringLiteral("Font"));
    auto *font = new QComboBox(panel);
    font->setObjectName(QStringLiteral("fontPicker"));
    font->setAccessibleName(QStringLiteral("Font"));
    for (TranscriptFontChoice choice : allTranscriptFontChoices())
        font->addItem(displayName(choice), rawValue(choice));
    fontGroup->addWidget(font);

    QVBoxLayout *sizeGroup = group(QStringLiteral("Text Size"));
    auto *sizeRow = new QHBoxLayout;
    auto *size = optionSlider(QStringLiteral("fontSizeSlider"), 12, 96, 1, panel);
    size->setAccessibleName(QStringLiteral("Size"));
    size->setValue(int(m_state->fontSize));
    sizeRow->addWidget(new QLabel(QStringLiteral("12"), panel));
    sizeRow->addWidget(size, 1);
    sizeRow->addWidget(new QLabel(QStringLiteral("96"), panel));
    sizeGroup->addLayout(sizeRow);
    auto *stepperRow = new QHBoxLayout;
    auto *sizeLabel = new QLabel(panel);
    sizeLabel->setObjectName(QStringLiteral("fontSizeLabel"));
    auto *stepper = new QSpinBox(panel);
    stepper->setObjectName(QStringLiteral("fontSizeStepper"));
    stepper->setRange(12, 96);
    stepper->setValue(int(m_state->fontSize));
    stepperRow->addWidget(sizeLabel);
    stepperRow->addStretch();
    stepperRow->addWidget(stepper);
    sizeGroup->addLayout(stepperRow);

    QVBoxLayout *spacingGroup = group(QStringLiteral("Line Spacing"));
    auto *spacing = optionSlider(QStringLiteral("lineSpacingSlider"), 0, 16, 1, panel);
    spacing->setAccessibleName(QStringLiteral("Line Spacing"));
    spacing->setValue(int(m_state->lineSpacing));
    auto *spacingLabel = new QLabel(panel);
    TextStyles::setSecondary(spacingLabel);
    spacingGroup->addWidget(spacing);
    spacingGroup->addWidget(spacingLabel);

    QVBoxLayout *paddingGroup = group(QStringLiteral("Side Padding"));
    auto *padding = optionSlider(QStringLiteral("paddingSlider"), 8, 48, 2, panel);
    padding->setAccessibleName(QStringLiteral("Padding"));
    padding->setValue(int(m_state->horizontalPadding));
    auto *paddingLabel = new QLabel(panel);
    TextStyles::setSecondary(paddingLabel);
    paddingGroup->addWidget(padding);
    paddingGroup->addWidget(paddingLabel);

    column->addStretch();
    m_total = secondaryLabel(QStringLiteral("windowTotal"), panel);
    column->addWidget(m_total);

    // The labels are captured as pointers, and this lambda runs again on each optionsChanged
    // signal.
    auto showNumbers = [=, this] {
        sizeLabel->setText(QStringLiteral("%1 pt").arg(int(m_state->fontSize)));
        spacingLabel->setText(QStringLiteral("%1 pt").arg(int(m_state->lineSpacing)));
        paddingLabel->setText(QStringLiteral("%1 px").arg(int(m_state->horizontalPadding)));
    };
    showNumbers();
    connect(m_state, &TranscriptWindowViewState::optionsChanged, this, showNumbers);

    connect(m_strip, &QCheckBox::toggled, this, [this](bool on) {
        if (m_callbacks.setStripDashes)
            m_callbacks.setStripDashes(on);
        // The box is re-read from the callbacks after toggling. Without an isStripDashes callback
        // it springs back to unchecked.
        refreshStrip();
    });
    connect(timestamps, &QCheckBox::toggled, this,
            [this](bool on) { m_state->setOption([on](auto &s) { s.showTimestamps = on; }); });
    // Following the playback changes nothing on screen until the next segment.
    connect(follow, &QCheckBox::toggled, this, [this](bool on) { m_state->autoScrollToPlayback = on; });
    // Item data that names no font choice is ignored, and the option stays as it was.
    connect(font, &QComboBox::currentIndexChanged, this, [this, font](int) {
        if (const std::optional<TranscriptFontChoice> choice = transcriptFontChoice(font->currentData().toString()))
            m_state->setOption([choice](auto &s) { s.fontChoice = *choice; });
    });
    // The slider and stepper each mirror the other. Setting one re-enters this lambda with the
    // same value, and the check against the stored size lets only one of the two calls set the
    // option.
    auto setSize = [this, size, stepper](int value) {
        size->setValue(value);
        stepper->setValue(value);
        if (value != int(m_state->fontSize))
            m_state->setOption([value](auto &s) { s.fontSize = value; });
    };
    connect(size, &QSlider::valueChanged, this, setSize);
    connect(stepper, &QSpinBox::valueChanged, this, setSize);
    connect(spacing, &QSlider::valueChanged, this,
            [this](int value) { m_state->setOption([value](auto &s) { s.lineSpacing = value; }); });
    connect(padding, &QSlider::valueChanged, this,
            [this](int value) { m_state->setOption([value](auto &s) { s.horizontalPadding = value; }); });
    return panel;
}

void TranscriptWindowView::refreshStrip()
{
    const bool on = m_callbacks.isStripDashes && m_callbacks.isStripDashes();
    if (m_strip->isChecked() != on) {
        // The blocker keeps this programmatic change from firing the toggled handler, which would
        // call setStripDashes.
        const QSignalBlocker block(m_strip);
        m_strip->setChecked(on);
    }
}

void TranscriptWindowView::refresh()
{
    m_counts->setText(m_model->counts());
    // The field is set only when its text differs, so the user's own typing does not echo back
    // through textChanged into setSearchText.
    if (m_search->text() != m_state->searchText())
        m_search->setText(m_state->searchText());
    m_counter->setText(m_state->matchCounterText());
    m_counter->setVisible(m_state->matchCounterVisible());
    m_previous->setEnabled(m_state->stepButtonsEnabled());
    m_next->setEnabled(m_state->stepButtonsEnabled());
    m_play->setText(m_state->playButtonTitle());
    m_play->setEnabled(m_state->playEnabled());
    m_position->setPlayback(m_model->currentTime(), m_model->playbackDuration());
    m_position->slider()->setEnabled(m_state->sliderEnabled());
    m_copy->setEnabled(m_state->copyEnabled());
    // The total label shows only when the state has a total to give.
    const std::optional<QString> total = m_state->totalText();
    m_total->setText(total.value_or(QString()));
    m_total->setVisible(total.has_value());
}

} // namespace velnote
