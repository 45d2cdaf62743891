/*
 * Shows the downloadable models as a scrolling list with one row per model from the view model,
 * each row holding the controls of that model's download state. A row builds every label, button
 * and progress bar once; redraw() only shows, hides and fills them from the view model's status
 * for its model. The view keeps its rows by model id and redraws only the row that
 * statusMapChanged names. Row buttons call back into the view model to download, retry, delete or
 * reveal the file, and statuses are refreshed when the screen first appears.
 */
#include "gui/models/ModelsSettingsView.h"

#include "core/StandardFolders.h"
#include "core/models/ModelsScreenText.h"
#include "desktop/SymbolIcons.h"
#include "desktop/TextStyles.h"
#include "gui/screens/FileBox.h"

#include <QFileInfo>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace velnote
{

namespace
{

QLabel *makeLabel(const QString &text, const QFont &font, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(font);
    return label;
}

QPushButton *makeButton(const QString &text, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Maximum horizontally lets a button stay at its size hint instead of stretching across the
    // row.
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

void makeDestructive(QPushButton *button)
{
    TextStyles::setTextColor(button, TextStyles::red());
    QPalette palette = button->palette();
    // The palette's ButtonText role is set as well as the TextStyles colour, so the text is also
    // red where the style draws button text from the palette.
    palette.setColor(QPalette::ButtonText, TextStyles::red());
    button->setPalette(palette);
}

// A capsule with white bold caption text on a leading-to-trailing gradient.
QLabel *makeBadge(const QString &text, const QColor &from, const QColor &to, const QString &name, QWidget *parent)
{
    QFont font = TextStyles::caption();
    font.setBold(true);
    auto *badge = makeLabel(text, font, name, parent);
    // The radius is half the height, so both ends are full semicircles: a 16-pixel font line gives
    // a 28-pixel badge with a 14-pixel radius.
    const int height = QFontMetrics(font).height() + 12;
    badge->setFixedHeight(height);
    // HexArgb keeps the alpha, so a translucent end colour stays translucent in the gradient.
    badge->setStyleSheet(QStringLiteral("QLabel { color: white; padding: 0px 12px; border-radius: %1px;"
                                        " background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
                                        " stop:0 %2, stop:1 %3); }")
                             .arg(height / 2)
                             .arg(from.name(QColor::HexArgb), to.name(QColor::HexArgb)));
    auto *shadow = new QGraphicsDropShadowEffect(badge);
    // An alpha of 51 out of 255 makes a 20 percent black shadow, drawn 2 pixels below the badge.
    shadow->setColor(QColor(0, 0, 0, 51));
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 2);
    badge->setGraphicsEffect(shadow);
    return badge;
}

// A text that wraps and asks for the height its lines take at the width it
// was given: the row's nested layouts share its height out by what the
// texts needed at their former widths, and a narrower state label rewraps
// the description, so it was cut at top and bottom.
class WrappedText : public QLabel
{
public:
    WrappedText(const QString &text, const QFont &font, const QString &name, QWidget *parent) : QLabel(text, parent)
    {
        setObjectName(name);
        setFont(font);
        setWordWrap(true);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Measured without the floor set before, which Qt counts in.
        const int floor = minimumHeight();
        setMinimumHeight(0);
        const int needed = heightForWidth(width());
        // A zero or negative answer, meaning no height-for-width, keeps the old floor. At a width
        // of 300, a text that needs three 18-pixel lines gets a floor of 54, so the layout cannot
        // squeeze the label below its lines.
        setMinimumHeight(needed > 0 ? needed : floor);
    }
};

} // namespace

// One model's row: name, badges, description and state label, then the
// actions of its state. Every part exists once and is shown or hidden.
class ModelRowView : public QFrame {
public:
    ModelRowView(ModelsSettingsViewModel *viewModel, ModelInfo model, bool recommended, QWidget *parent)
        : QFrame(parent), m_viewModel(viewModel), m_model(std::move(model))
    {
        // The object name carries the model id, so each row can be found by it.
        setObjectName(QStringLiteral("modelRow_") + m_model.id);
        auto *column = new QVBoxLayout(this);
        column->setSpacing(8);
        column->setContentsMargins(12, 4, 12, 4);

        auto *top = new QHBoxLayout;
        auto *info = new QVBoxLayout;
        info->setSpacing(4);
        auto *nameLine = new QHBoxLayout;
        nameLine->setSpacing(10);
        nameLine->addWidget(makeLabel(m_model.name, TextStyles::headline(), QStringLiteral("modelName"), this));
        if (recommended) {
            const QColor accent = palette().color(QPalette::Highlight);
            QColor faded = accent;
            // The badge fades from the highlight colour to the same colour at 80 percent opacity.
            faded.setAlphaF(0.8);
            nameLine->addWidget(
                makeBadge(QStringLiteral("Recommended"), accent, faded, QStringLiteral("recommendedBadge"), this));
        }
        // Only the model with this id gets the second badge.
        if (m_model.id == QLatin1String("large-v3"))
            nameLine->addWidget(makeBadge(QStringLiteral("Best for non-English"), QColor(0x58, 0x56, 0xD6),
                                          TextStyles::blue(), QStringLiteral("nonEnglishBadge"), this));
        nameLine->addStretch();
        info->addLayout(nameLine);
        auto *description =
            new WrappedText(m_model.description, TextStyles::subheadline(), QStringLiteral("modelDescription"), this);
        TextStyles::setSecondary(description);
        info->addWidget(description);
        // A stretch factor of 1 gives the spare width to the name and description, leaving the
        // status label at its own size.
        top->addLayout(info, 1);

        auto *statusRow = new QHBoxLayout;
        statusRow->setSpacing(6);
        m_statusIcon = new QLabel(this);
        m_statusIcon->setObjectName(QStringLiteral("statusIcon"));
        m_statusText = makeLabel({}, TextStyles::body(), QStringLiteral("statusLabel"), this);
        statusRow->addWidget(m_statusIcon);
        statusRow->addWidget(m_statusText);
        top->addLayout(statusRow);
        // Top alignment keeps the status level with the name line when the description wraps onto
        // several lines.
        top->setAlignment(statusRow, Qt::AlignTop);
        column->addLayout(top);

        auto *actions = new QVBoxLayout;
        actions->setSpacing(6);
        m_downloadButton = makeButton(QStringLiteral("Download Model"), QStringLiteral("downloadButton"), this);
        actions->addWidget(m_downloadButton);

        m_progressBar = new QProgressBar(this);
        m_progressBar->setObjectName(QStringLiteral("progressBar"));
        m_progressBar->setTextVisible(false);
        m_detail = makeLabel({}, TextStyles::footnote(), QStringLiteral("downloadDetail"), this);
        TextStyles::setSecondary(m_detail);
        actions->addWidget(m_progressBar);
        actions->addWidget(m_detail);

        // Why Show in Folder failed stands beside the buttons, in room kept
        // for it, so nothing below moves under the pointer when it shows.
        m_downloadedActions = new QWidget(this);
        auto *downloadedButtons = new QHBoxLayout(m_downloadedActions);
        downloadedButtons->setContentsMargins(0, 0, 0, 0);
        m_showInFolderButton =
            makeButton(QStringLiteral("Show in Folder"), QStringLiteral("showInFolderButton"), m_downloadedActions);
        m_removeButton = makeButton(QStringLiteral("Remove"), QStringLiteral("removeButton"), m_downloadedActions);
        makeDestructive(m_removeButton);
        m_revealError = new FittedLabel(2, m_downloadedActions);
        m_revealError->setObjectName(QStringLiteral("revealError"));
        m_revealError->setFont(TextStyles::footnote());
        TextStyles::setTextColor(m_revealError, TextStyles::red());
        // Two lines of footnote text at least, and never shorter than the Show in Folder button,
        // so a message fits without changing the row's height.
        m_revealError->setFixedHeight(
            std::max(2 * m_revealError->fontMetrics().lineSpacing(), m_showInFolderButton->sizeHint().height()));
        QSizePolicy keepRoom = m_revealError->sizePolicy();
        keepRoom.setRetainSizeWhenHidden(true);
        m_revealError->setSizePolicy(keepRoom);
        m_revealError->hide();
        downloadedButtons->addWidget(m_showInFolderButton);
        downloadedButtons->addWidget(m_removeButton);
        downloadedButtons->addWidget(m_revealError, 1);
        actions->addWidget(m_downloadedActions);
        // A long models folder must not widen the screen.
        m_savedInfo = new WrappedText({}, TextStyles::footnote(), QStringLiteral("downloadedInfo"), this);
        TextStyles::setSecondary(m_savedInfo);
        actions->addWidget(m_savedInfo);

        m_failedMessage = new WrappedText({}, TextStyles::subheadline(), QStringLiteral("failedMessage"), this);
        // Selectable, so the failure message can be copied.
        m_failedMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
        TextStyles::setTextColor(m_failedMessage, TextStyles::red());
        actions->addWidget(m_failedMessage);
        m_deleteLocalCopyButton =
            makeButton(QStringLiteral("Delete Local Copy"), QStringLiteral("deleteLocalCopyButton"), this);
        makeDestructive(m_deleteLocalCopyButton);
        m_retryButton = makeButton(QStringLiteral("Retry Download"), QStringLiteral("retryButton"), this);
        actions->addWidget(m_deleteLocalCopyButton);
        actions->addWidget(m_retryButton);
        column->addLayout(actions);

        // Download and Retry both start the same download for this row's model.
        connect(m_downloadButton, &QPushButton::clicked, this, [this] { m_viewModel->startDownload(m_model); });
        connect(m_retryButton, &QPushButton::clicked, this, [this] { m_viewModel->startDownload(m_model); });
        connect(m_showInFolderButton, &QPushButton::clicked, this, [this] {
            // A message left by an earlier attempt is hidden before asking again.
            m_revealError->hide();
            // The callback may run after the row is gone; the QPointer is null then, and the
            // message is dropped.
            m_viewModel->showInFolder(m_model, [row = QPointer(this)](const QString &message) {
                if (!row)
                    return;
                row->m_revealError->setFullText(message);
                // Shown only while the downloaded actions are still visible, because the state may
                // have moved on by the time the answer comes. A hidden label still keeps its room.
                row->m_revealError->setVisible(row->m_downloadedActions->isVisibleTo(row));
            });
        });
        connect(m_removeButton, &QPushButton::clicked, this, [this] { m_viewModel->deleteModel(m_model); });
        connect(m_deleteLocalCopyButton, &QPushButton::clicked, this, [this] { m_viewModel->deleteModel(m_model); });
        // The first redraw sets every part's visibility, so no part shows in a state it does not
        // belong to.
        redraw();
    }

    void redraw()
    {
        const ModelStatus status = m_viewModel->status(m_model);
        using Kind = ModelStatus::Kind;
        const Kind kind = status.kind();
        const DownloadState &progress = status.progress();

        switch (kind) {
        // Downloading passes an empty symbol, which hides the icon.
        case Kind::downloading:
            setStatusLabel({}, downloadingLabel(progress.bytesReceived, progress.totalBytesExpected),
                           palette().color(QPalette::WindowText));
            break;
        case Kind::downloaded:
            setStatusLabel(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Ready"), TextStyles::green());
            break;
        case Kind::failed:
            setStatusLabel(QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Failed"),
                           TextStyles::red());
            break;
        case Kind::notDownloaded:
            setStatusLabel(QStringLiteral("icloud.and.arrow.down"), QStringLiteral("Not downloaded"),
                           TextStyles::secondaryColor());
            break;
        }

        m_downloadButton->setVisible(kind == Kind::notDownloaded);

        m_progressBar->setVisible(kind == Kind::downloading);
        m_detail->setVisible(kind == Kind::downloading);
        if (kind == Kind::downloading) {
            // With a known size, the bar runs from 0 to 1000 in thousandths of the bytes: 250 of
            // 1000 bytes gives 250. A total below 1 sets the range to 0 to 0, which QProgressBar
            // shows as a busy bar.
            if (progress.totalBytesExpected >= 1) {
                m_progressBar->setRange(0, 1000);
                m_progressBar->setValue(int(1000.0 * progress.bytesReceived / progress.totalBytesExpected));
            } else {
                m_progressBar->setRange(0, 0); // indeterminate
            }
            m_detail->setText(downloadDetailText(progress.bytesReceived, progress.totalBytesExpected,
                                                 progress.estimatedSecondsRemaining));
        }

        m_downloadedActions->setVisible(kind == Kind::downloaded);
        m_savedInfo->setVisible(kind == Kind::downloaded);
        // Leaving the downloaded state drops any Show in Folder message, so it does not reappear
        // when the model is downloaded again.
        if (kind != Kind::downloaded)
            m_revealError->hide();
        // The sentence is built from the file's name and its folder as StandardFolders::shownPath
        // gives it. status.file() is read only in this state.
        if (kind == Kind::downloaded)
            m_savedInfo->setText(
                QStringLiteral("Saved as ") + QFileInfo(status.file()).fileName() + QStringLiteral(" in ") +
                StandardFolders::shownPath(QFileInfo(status.file()).absolutePath()) + QStringLiteral("."));

        m_failedMessage->setVisible(kind == Kind::failed);
        // The message is set in every state, so a hidden label never keeps a stale failure.
        m_failedMessage->setText(status.message());
        // Delete Local Copy appears only for a failure that left a local file, as localURL()
        // reports it.
        m_deleteLocalCopyButton->setVisible(kind == Kind::failed && m_viewModel->localURL(m_model).has_value());
        m_retryButton->setVisible(kind == Kind::failed);
    }

private:
    void setStatusLabel(const QString &symbol, const QString &text, const QColor &color)
    {
        m_statusIcon->setVisible(!symbol.isEmpty());
        if (!symbol.isEmpty()) {
            // The icon is sized to one line of the status text's font, so the icon and the text
            // line up.
            const int size = QFontMetrics(m_statusText->font()).height();
            m_statusIcon->setPixmap(symbolIcon(symbol).pixmap(size, size));
        }
        m_statusText->setText(text);
        TextStyles::setTextColor(m_statusText, color);
    }

    // Not owned by the row: the same view model is shared by every row and by the view.
    ModelsSettingsViewModel *m_viewModel;
    // A copy taken at construction; redraw() asks the view model for this model's status every
    // time.
    const ModelInfo m_model;
    QLabel *m_statusIcon;
    QLabel *m_statusText;
    QPushButton *m_downloadButton;
    QProgressBar *m_progressBar;
    QLabel *m_detail;
    QWidget *m_downloadedActions;
    QPushButton *m_showInFolderButton;
    QPushButton *m_removeButton;
    FittedLabel *m_revealError;
    QLabel *m_savedInfo;
    QLabel *m_failedMessage;
    QPushButton *m_deleteLocalCopyButton;
    QPushButton *m_retryButton;
};

ModelsSettingsView::ModelsSettingsView(ModelsSettingsViewModel *viewModel, QString recommendedModelID, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_recommendedModelID(std::move(recommendedModelID))
{
    setObjectName(QStringLiteral("modelsSettingsView"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->addWidget(makeLabel(QStringLiteral("Models"), TextStyles::largeTitle(), QStringLiteral("title"), this));
    QLabel *intro = makeLabel(QStringLiteral("Download and manage bundled Whisper models. Files are stored in ") +
                                  StandardFolders::shownPath(m_viewModel->modelsFolder()) +
                                  QStringLiteral(" so they persist between app runs."),
                              TextStyles::body(), QStringLiteral("intro"), this);
    intro->setWordWrap(true);
    TextStyles::setSecondary(intro);
    layout->addWidget(intro);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("modelsList"));
    scroll->setWidgetResizable(true);
    auto *list = new QWidget(scroll);
    auto *rows = new QVBoxLayout(list);
    rows->setSpacing(0);
    // A separator goes only between rows, never before the first row or after the last.
    bool first = true;
    for (const ModelInfo &model : m_viewModel->availableModels()) {
        if (!first) {
            auto *line = new QFrame(list);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            rows->addWidget(line);
        }
        first = false;
        // The row whose id equals the recommended id gets the Recommended badge.
        auto *row = new ModelRowView(m_viewModel, model, model.id == m_recommendedModelID, list);
        // Rows are keyed by id for statusMapChanged; with a duplicate id, the map keeps only the
        // later row.
        m_rows.insert(model.id, row);
        rows->addWidget(row);
    }
    // The stretch keeps the rows at the top when they are shorter than the scroll area.
    rows->addStretch();
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);

    connect(m_viewModel, &ModelsSettingsViewModel::statusMapChanged, this, [this](const QString &id) {
        // An id with no row gives null from value() and is ignored.
        if (ModelRowView *row = m_rows.value(id))
            row->redraw();
    });
}

// The view model is the timer's context, so the refresh is dropped if the view model is destroyed
// first. The lambda captures the view model, not this view.
void ModelsSettingsView::handleAppear()
{
    // Queued, so the window appears first.
    QTimer::singleShot(0, m_viewModel, [viewModel = m_viewModel] { viewModel->refreshStatuses(); });
}

} // namespace velnote
