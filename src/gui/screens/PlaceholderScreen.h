#pragma once

#include <QWidget>

namespace velnote
{

// A screen that is not available yet: its title and nothing else.
class PlaceholderScreen : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderScreen(const QString &title, QWidget *parent = nullptr);
};

} // namespace velnote
