#pragma once

#include <QPlainTextEdit>

namespace velnote
{

class OutputAreaModel;

// The transcript list: one read-only text view whose block n is row "line-n".
// A delivery that only adds text appends to it; nothing is rebuilt.
class TranscriptLineView : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TranscriptLineView(OutputAreaModel *model, QWidget *parent = nullptr);

    static QString rowIdentifier(int line) { return QStringLiteral("line-") + QString::number(line); }
    int rowCount() const;
    QString rowText(int line) const;
    // The row whose identifier is given, centred in the view.
    void scrollToRow(const QString &identifier);
    // The row at the vertical middle of the visible part, as scrollToRow
    // leaves it.
    int centredRow() const;

private:
    void showOutput(bool appended);
    void appendQuietly(QTextCursor &cursor, const QString &added);
    void paintMatches();
    void scrollToCurrentMatch(int index);

    OutputAreaModel *m_model;
    int m_shownRows = 0;
};

} // namespace velnote
