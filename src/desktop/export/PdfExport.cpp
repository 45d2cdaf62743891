/*
 * Renders plain text into an in-memory PDF. A QTextDocument is laid out at the QPdfWriter's
 * resolution and page size, then painted one page at a time through a single QPainter into the
 * buffer that backs the returned bytes. An empty text yields no PDF.
 */
#include "desktop/export/PdfExport.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFontDatabase>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

namespace velnote
{

std::optional<QByteArray> makePDF(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setCreator(QStringLiteral("Velnote"));
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(36, 36, 36, 36),
                                     QPageLayout::Point));

    QTextDocument document;
    document.documentLayout()->setPaintDevice(&writer); // measure text at the writer's resolution
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(12);
    document.setDefaultFont(font);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    document.setDocumentMargin(0);
    document.setPlainText(text);

    // A page size makes the layout paginate: no line straddles two pages.
    const QSizeF page = writer.pageLayout().paintRectPixels(writer.resolution()).size();
    document.setPageSize(page);

    QPainter painter(&writer);
    const int pages = document.pageCount();
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            writer.newPage();
        painter.save();
        // Page i shows the document's band from i*height to (i+1)*height. Shifting up by i*height
        // puts that band at the page's top, and the clip, in document coordinates, keeps the next
        // page's lines out. With a page height of 700, page 1 draws document y 700 to 1400.
        painter.translate(0, -i * page.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(QPointF(0, i * page.height()), page);
        painter.setClipRect(context.clip);
        document.documentLayout()->draw(&painter, context);
        painter.restore();
    }
    // Ending the painter finishes the PDF in the buffer, so the bytes are complete only after this
    // call.
    painter.end();
    return bytes;
}

} // namespace velnote
