#pragma once

class QWidget;

namespace velnote
{

// Makes Tab visit the controls under `root` in the order their layouts show
// them (rows left to right, columns top to bottom), whatever order they were
// made in. Separate windows keep their own order.
void orderTabsAsLaidOut(QWidget *root);

} // namespace velnote
