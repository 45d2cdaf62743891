/*
 * Renders the Help screen as one HTML document whose address and link targets come from the build
 * configuration, each HTML-escaped before insertion. The browser widget follows no link itself:
 * openLink hands each click to the desktop, first hiding any earlier message, and shows the reason
 * in a red label below the text when opening fails.
 */
#include "app/SupportView.h"

#include "BuildConfig.h"
#include "desktop/FileReveal.h"
#include "desktop/TextStyles.h"

#include <QLabel>
#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace velnote
{

QString SupportView::supportEmail() { return QString::fromUtf8(build::supportEmail); }
// The legal pages are the website's address with a fixed path appended.
QString SupportView::termsAddress() { return QString::fromUtf8(build::website) + QStringLiteral("/terms"); }
QString SupportView::privacyAddress() { return QString::fromUtf8(build::website) + QStringLiteral("/privacy"); }

SupportView::SupportView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("supportView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // One read-only document, so the whole screen (the address included) can
    // be selected and copied at once; it scrolls when the window is small.
    m_text = new QTextBrowser(this);
    m_text->setObjectName(QStringLiteral("supportText"));
    m_text->setFrameShape(QFrame::NoFrame);
    // Links go to the desktop here, so that one nothing opens is told.
    m_text->setOpenLinks(false);
    connect(m_text, &QTextBrowser::anchorClicked, this, &SupportView::openLink);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_text->setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);

    // HexArgb keeps the colour's alpha, which name() without a format would drop.
    const QString secondary = TextStyles::secondaryColor().name(QColor::HexArgb);
    // The title is 1.9 times the body size: a 10 pt body gives a 19 pt title.
    const double base = TextStyles::body().pointSizeF();
    // The multi-argument arg() fills the six placeholders in order: title size, address colour,
    // address, both link targets and the note's colour.
    const QString html = QStringLiteral(
        "<div style='margin:16px'>"
        "<p style='font-size:%1pt; font-weight:bold; margin-bottom:16px'>Help</p>"
        "<p style='margin-bottom:16px'>If you run into any issues, please email me at "
        "<b style='color:%2'>%3</b>"
        " and include as many details as you can (what you did, what happened, screenshots if possible). "
        "That helps me fix the problem faster and support you better.</p>"
        "<p style='font-weight:600; margin-bottom:8px'>Key links</p>"
        "<p style='margin-bottom:8px'><a href='%4'>Terms of Service</a></p>"
        "<p style='margin-bottom:16px'><a href='%5'>Privacy Policy</a></p>"
        "<hr/>"
        "<p style='color:%6; margin-top:16px'>For model issues, include which model and language you used.</p>"
        "</div>")
        .arg(QString::number(base * 1.9), TextStyles::blue().name(), supportEmail().toHtmlEscaped(),
             termsAddress().toHtmlEscaped(), privacyAddress().toHtmlEscaped(), secondary);
    m_text->setHtml(html);
    layout->addWidget(m_text);

    m_linkError = new QLabel(this);
    m_linkError->setObjectName(QStringLiteral("linkError"));
    // Plain text, so a reason that contains markup is shown as written.
    m_linkError->setTextFormat(Qt::PlainText);
    m_linkError->setWordWrap(true);
    m_linkError->setTextInteractionFlags(Qt::TextSelectableByMouse); // the address can be copied from it
    m_linkError->setContentsMargins(16, 0, 16, 16);
    TextStyles::setTextColor(m_linkError, TextStyles::red());
    m_linkError->hide();
    layout->addWidget(m_linkError);
}

void SupportView::openLink(const QUrl &url)
{
    // Clears the last failure, so a message under the text always belongs to the latest click.
    m_linkError->hide();
    // The reason may arrive after the screen is destroyed; the QPointer turns that case into a
    // return.
    openWithDesktop(url, [view = QPointer(this), url](const QString &why) {
        if (!view)
            return;
        view->m_linkError->setText(
            QStringLiteral("Could not open %1 in a web browser: %2.").arg(url.toDisplayString(), why));
        view->m_linkError->show();
    });
}

} // namespace velnote
