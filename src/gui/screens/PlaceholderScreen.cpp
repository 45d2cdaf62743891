/*
 * Shows a screen that is only a heading in the large title style, with all spare height left below
 * it.
 */
#include "gui/screens/PlaceholderScreen.h"

#include "desktop/TextStyles.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velnote
{

PlaceholderScreen::PlaceholderScreen(const QString &title, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("title"));
    heading->setFont(TextStyles::largeTitle());
    layout->addWidget(heading);
    // The stretch takes the spare height so the heading stays at the top.
    layout->addStretch(1);
}

} // namespace velnote
