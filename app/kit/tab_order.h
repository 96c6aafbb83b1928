// Tab in the order the screen shows. Qt's Tab order is the order the
// widgets were made in, and a screen that makes parts later (a section that
// comes with the camera's properties, a tile per camera found) puts them
// after everything else, whatever their place. Here the order is read from
// the screen instead: the widgets of a container row by row from the top,
// each row from the left, and a container's widgets where the container
// stands.
#pragma once

#include <vector>

class QButtonGroup;
class QWidget;

// The widgets inside `root` (root too, when it takes the focus) that Tab
// reaches now, shown, enabled and taking the focus by Tab, in the order
// the screen shows them. `also`, when it lies inside root, is put at its
// place even if Tab does not reach it (a widget focused by a click).
std::vector<QWidget*> screenTabOrder(QWidget* root, const QWidget* also = nullptr);

// Moves the keyboard focus from the focused widget to the next (or, for
// Backtab, the previous) of root's widgets in that order, round the ends,
// and scrolls the scroll areas that hold it to show it. Gives whether the
// focus moved.
bool focusInScreenOrder(QWidget* root, bool next);

// Scrolls every scroll area that holds `w` (below `stop`, when given) to
// show it.
void showInScrollAreas(QWidget* w, const QWidget* stop = nullptr);

// Qt lets Tab reach one checkable button of a button group, the one focused
// last, and leaves the others to the arrow keys. On the home page the arrows
// browse the photos, so there every button of a group must take Tab as it
// was made to: the policies Qt changes when a button of `group` takes the
// focus are put back right after. For the buttons the group holds now.
void keepEveryButtonOnTab(QButtonGroup* group);
