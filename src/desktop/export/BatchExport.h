#pragma once

#include "core/BatchRun.h"
#include "core/export/ExportFormats.h"
#include "desktop/export/TranscriptExporter.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace velnote
{

// One file of an Export All: its name before the folder's free-name rule,
// and its whole content.
struct BatchExportItem {
    QString fileName;
    QByteArray data;
};

// Every result of a batch in one format, one file each, into a folder the
// user picks. Main thread (PDF needs the GUI).
class BatchExport
{
public:
    BatchExport(const QList<FileResult> &results, bool stripDashes) : m_results(results), m_stripDashes(stripDashes) {}

    // The display text of a result: its transcript, dashes stripped when on.
    QString displayText(const FileResult &result) const;

    bool anyResultHasText() const;
    bool anyResultHasSegments() const;
    bool isEnabled(ExportFormat format) const;

    // The item of one result, none when it has nothing in that format, or the
    // DOCX document's error.
    Expected<std::optional<BatchExportItem>> makeExportItem(const FileResult &result, ExportFormat format) const;
    Expected<QList<BatchExportItem>> buildExportItems(ExportFormat format) const;

    // Builds every item, asks for the folder, writes them; reports through
    // `outcome`: "Exported 3 TXT file(s) to Transcripts", "No SRT exports
    // available." or "Failed to export DOCX: <why>".
    void exportAll(ExportFormat format, const std::function<std::optional<QString>()> &chooseExportFolder,
                   ExportOutcome &outcome) const;

private:
    const QList<FileResult> &m_results;
    bool m_stripDashes;
};

// Claims `name` in `folder`, or while that is taken "<base> (1).<ext>",
// "<base> (2).<ext>", … (anything at a name counts as taken), by creating
// it empty; see claimFreeName.
Expected<QString> uniqueFolderURL(const QString &folder, const QString &name);

// The folder dialog of Export All ("Choose Folder"); none when cancelled.
std::optional<QString> chooseExportFolder(QWidget *parent);

} // namespace velnote
