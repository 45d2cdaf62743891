#pragma once

#include <QWidget>

class QLabel;
class QTextBrowser;
class QUrl;

namespace velnote
{

// The Help screen: how to reach support and the product's legal pages.
class SupportView : public QWidget {
    Q_OBJECT
public:
    explicit SupportView(QWidget *parent = nullptr);

    static QString supportEmail();
    static QString termsAddress();
    static QString privacyAddress();

private:
    // Hands the link to the desktop; says so below the text when nothing opened it.
    void openLink(const QUrl &url);

    QTextBrowser *m_text = nullptr;
    QLabel *m_linkError = nullptr;
};

} // namespace velnote
