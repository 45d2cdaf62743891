/*
 * Builds an Export menu button and a Copy Output button over one TranscriptExporter. Each format
 * gets one action in the Export menu and one in the Downloads submenu, and both call the exporter
 * with the format captured in their lambda. Enabling is split in two: refresh() sets the buttons
 * from the shown text, and each menu re-enables its items from the segments every time it opens.
 */
#include "gui/export/ExportButtons.h"

#include "gui/ScreenServices.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace velnote
{

namespace
{

// "exportTXT", "downloadMarkdown", … by the format's success name.
QString actionName(const QString &prefix, const ExportFormatInfo &info)
{
    return prefix + info.name;
}

} // namespace

ExportButtons::ExportButtons(const ExportSource &source, ExportOutcome &outcome, QWidget *parent, SaveDialog *dialog)
    : QWidget(parent)
{
    // Checked before the dereference below, so a missing dialog stops with a message rather than
    // forming a null reference.
    requireServices(dialog, "ExportButtons");
    m_exporter = std::make_unique<TranscriptExporter>(source, outcome, *dialog);

    m_exportMenu = new QMenu(this);
    m_exportMenu->setObjectName(QStringLiteral("exportMenu"));
    m_downloadsMenu = new QMenu(QStringLiteral("Download to Downloads"), m_exportMenu);
    m_downloadsMenu->setObjectName(QStringLiteral("downloadsMenu"));
    for (const ExportFormatInfo &info : exportFormats()) {
        const ExportFormat format = info.format;
        QAction *save =
            m_exportMenu->addAction(info.menuLabel, this, [this, format] { m_exporter->exportFormat(format); });
        save->setObjectName(actionName(QStringLiteral("export"), info));
        // The format is stored as an int in the action's data, so updateMenu() can map the action
        // back to its format without a table of its own.
        save->setData(QVariant::fromValue(int(format)));
        QAction *download =
            m_downloadsMenu->addAction(info.menuLabel, this, [this, format] { m_exporter->downloadFormat(format); });
        download->setObjectName(actionName(QStringLiteral("download"), info));
        download->setData(QVariant::fromValue(int(format)));
    }
    m_exportMenu->addSeparator();
    m_exportMenu->addMenu(m_downloadsMenu);
    connect(m_exportMenu, &QMenu::aboutToShow, this, [this] { updateMenu(m_exportMenu); });
    connect(m_downloadsMenu, &QMenu::aboutToShow, this, [this] { updateMenu(m_downloadsMenu); });

    m_exportButton = new QToolButton(this);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_exportButton->setText(QStringLiteral("Export"));
    m_exportButton->setMenu(m_exportMenu);
    m_exportButton->setPopupMode(QToolButton::InstantPopup);

    m_copyButton = new QPushButton(QStringLiteral("Copy Output"), this);
    m_copyButton->setObjectName(QStringLiteral("copyOutputButton"));
    connect(m_copyButton, &QPushButton::clicked, this, [this] { m_exporter->copyOutput(); });

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_exportButton);
    layout->addWidget(m_copyButton);

    refresh();
}

ExportButtons::~ExportButtons() = default;

void ExportButtons::refresh()
{
    const bool hasOutput = m_exporter->hasOutput();
    m_exportButton->setEnabled(hasOutput);
    // Copy Output follows canCopy(), which a source may define differently from "the shown text is
    // not empty".
    m_copyButton->setEnabled(m_exporter->canCopy());
}

void ExportButtons::updateMenu(QMenu *menu)
{
    // Segments are parsed once per opening, not once per item.
    const bool hasSegments = m_exporter->hasSegments();
    for (QAction *action : menu->actions()) {
        // The submenu's entry is skipped: it carries no format data and stays enabled, so the
        // Downloads menu can always open.
        if (action->isSeparator() || action->menu())
            continue;
        const auto format = ExportFormat(action->data().toInt());
        action->setEnabled(!exportFormatInfo(format).needsSegments || hasSegments);
    }
}

} // namespace velnote
