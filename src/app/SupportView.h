#pragma once

#include <QWidget>

class QTextBrowser;

namespace velnote {

// The Help screen: how to reach support and the product's legal pages.
class SupportView : public QWidget {
    Q_OBJECT
public:
    explicit SupportView(QWidget *parent = nullptr);

    static QString supportEmail();
    static QString termsAddress();
    static QString privacyAddress();

private:
    QTextBrowser *m_text = nullptr;
};

} // namespace velnote
