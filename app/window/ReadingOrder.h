// The order in which a reader takes in a page's controls, for the Tab key: the columns
// left of `columnRight` first (0: no such column), then rows top to bottom (tops within
// a few pixels make one row), each row left to right. Only controls that take the focus
// by Tab count; the parts of composite controls (a spin box's editor) are left to them.
#pragma once

#include <QList>

class QWidget;

namespace tessaly::app {

QList<QWidget*> ReadingOrder(QWidget* page, int columnRight);

}  // namespace tessaly::app
