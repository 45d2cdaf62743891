#pragma once

#include "desktop/export/TranscriptExporter.h"

#include <QWidget>

#include <memory>

class QMenu;
class QPushButton;
class QToolButton;

namespace velnote
{

class SaveDialog;

// The export controls of a transcription screen's output toolbar, placed
// side by side: an "Export" menu button (object name "exportButton") and a
// "Copy Output" button ("copyOutputButton").
//
// The Export menu ("exportMenu") holds the nine formats in the order TXT,
// SRT, VTT, CSV, DOCX, PDF, "Markdown (.md)", HTML, JSON (actions
// "exportTXT" … "exportJSON"), a divider, and the submenu "Download to
// Downloads" ("downloadsMenu") with the same nine ("downloadTXT" …). SRT, VTT
// and CSV are enabled only while the source has timed segments; each menu
// checks that when it is about to show. Both buttons are enabled only while
// the shown text is not empty: call refresh() whenever the screen's output
// changes (it is cheap: it parses no segments).
//
// The screen implements ExportSource (what to export) and ExportOutcome
// (its status and error lines); both, and the save dialog, must outlive this
// widget. exporter() gives the actions themselves, e.g. copyOutput() for the
// transcript window's Copy.
class ExportButtons : public QWidget
{
    Q_OBJECT

public:
    ExportButtons(const ExportSource &source, ExportOutcome &outcome, QWidget *parent, SaveDialog *dialog);
    ~ExportButtons() override;

    TranscriptExporter &exporter() { return *m_exporter; }
    QMenu *exportMenu() const { return m_exportMenu; }
    QMenu *downloadsMenu() const { return m_downloadsMenu; }

    void refresh();

private:
    void updateMenu(QMenu *menu);

    std::unique_ptr<TranscriptExporter> m_exporter;
    QToolButton *m_exportButton = nullptr;
    QPushButton *m_copyButton = nullptr;
    QMenu *m_exportMenu = nullptr;
    QMenu *m_downloadsMenu = nullptr;
};

} // namespace velnote
