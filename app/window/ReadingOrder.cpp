/*
 * Collects the controls of a page that take the focus by Tab and sorts them twice: by column, top
 * and left, so that one sweep can number the rows, and then by row and left.
 */
#include "window/ReadingOrder.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QWidget>
#include <algorithm>
#include <tuple>
#include <vector>

namespace tessaly::app {

QList<QWidget*> ReadingOrder(QWidget* page, int columnRight) {
  struct Place {
    QWidget* Control;
    int Column, Top, Left, Row;
  };
  std::vector<Place> places;
  for (QWidget* control : page->findChildren<QWidget*>()) {
    if ((control->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) continue;
    // Names with this prefix are Qt's own inner widgets, such as a scroll area's viewport.
    if (control->objectName().startsWith(QLatin1String("qt_"))) continue;
    bool part = false;
    for (QWidget* up = control->parentWidget(); up && up != page; up = up->parentWidget())
      part = part || qobject_cast<QComboBox*>(up) || qobject_cast<QAbstractSpinBox*>(up);
    if (part) continue;
    const QRect place(control->mapTo(page, QPoint(0, 0)), control->size());
    // The centre decides. With a limit of 320, a control at x 59 and 239 wide has its centre at
    // 178 and falls into column 0; with a limit of 0 all land in column 1.
    const int column = columnRight > 0 && place.center().x() < columnRight ? 0 : 1;
    places.push_back({control, column, place.top(), place.left(), 0});
  }
  std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    return std::tie(a.Column, a.Top, a.Left) < std::tie(b.Column, b.Top, b.Left);
  });
  // Tops within a few pixels of a row's first control belong to that row.
  constexpr int kRowTolerance = 8;
  int row = 0;
  int rowTop = 0;
  for (size_t i = 0; i < places.size(); ++i) {
    // Tops are compared with the row's first control, not with the neighbour, so small steps
    // cannot add up: 100 and 106 share a row, 112 opens a new one. A change of column also opens a
    // row, which keeps the columns apart in the second sort.
    if (i == 0 || places[i].Column != places[i - 1].Column ||
        places[i].Top - rowTop > kRowTolerance) {
      ++row;
      rowTop = places[i].Top;
    }
    places[i].Row = row;
  }
  std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    return std::tie(a.Row, a.Left) < std::tie(b.Row, b.Left);
  });
  QList<QWidget*> order;
  for (const Place& place : places) order.append(place.Control);
  return order;
}

}  // namespace tessaly::app
