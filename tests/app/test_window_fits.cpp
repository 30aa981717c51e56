// Every text of the window fits its control, in German and in English; ctest runs this
// program at scale factor 1 and again at 2 (QT_SCALE_FACTOR). And one column of a page
// uses one font size.
#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QtTest>

#include "WindowTestSupport.h"
#include "window/ClickableLabel.h"
#include "window/FunctionPage.h"
#include "window/MetroTile.h"

using namespace tessaly::app;

namespace {

// The room a control's text needs and the room it has, or none for controls without a
// measured text.
struct Need {
  QSize Needed;
  QSize Available;
};

QString Shown(QString text) {
  // "&&" shows one ampersand, a single "&" only underlines.
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return text;
}

std::optional<Need> Measure(QWidget* control) {
  const QFontMetrics metrics(control->font());
  QStyle* style = control->style();
  if (auto* tile = qobject_cast<MetroTile*>(control)) {
    if (tile->text().isEmpty()) return std::nullopt;
    // The caption beside the picture (MetroTile::paintEvent): 100 px picture + margins.
    QTextDocument caption;
    caption.setDefaultFont(tile->font());
    caption.setHtml(tile->text());
    caption.setTextWidth(tile->width() - 18 - 100 - 10 - 12);
    return Need{caption.size().toSize(), QSize(int(caption.textWidth()), tile->height())};
  }
  if (auto* link = qobject_cast<ClickableLabel*>(control)) {
    if (link->text().isEmpty()) return std::nullopt;
    return Need{metrics.size(Qt::TextShowMnemonic, link->text()), link->size()};
  }
  if (auto* box = qobject_cast<QCheckBox*>(control)) {
    const int mark = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                     style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
    return Need{QSize(mark + metrics.horizontalAdvance(Shown(box->text())), metrics.height()),
                box->size()};
  }
  if (auto* button = qobject_cast<QPushButton*>(control)) {
    // The text inside the button's frame (2 pixels each side).
    return Need{QSize(4 + metrics.horizontalAdvance(Shown(button->text())), metrics.height()),
                button->size()};
  }
  if (auto* label = qobject_cast<QLabel*>(control)) {
    if (label->text().isEmpty() || label->textFormat() == Qt::RichText) return std::nullopt;
    const QRect room = label->contentsRect();
    if (label->wordWrap()) {
      const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 100000),
                                                Qt::TextWordWrap | Qt::AlignLeft, label->text());
      return Need{QSize(std::min(needed.width(), room.width()), needed.height()), room.size()};
    }
    return Need{metrics.size(0, label->text()), room.size()};
  }
  if (auto* field = qobject_cast<QLineEdit*>(control)) {
    if (field->placeholderText().isEmpty()) return std::nullopt;
    // The frame and the text margins of a line edit: 2 x (2 + 2) pixels at least.
    return Need{QSize(metrics.horizontalAdvance(field->placeholderText()) + 8, metrics.height()),
                field->size()};
  }
  if (auto* combo = qobject_cast<QComboBox*>(control)) {
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
      widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
    // The arrow and the frame take about 28 pixels.
    return Need{QSize(widest + 28, metrics.height()), combo->size()};
  }
  return std::nullopt;
}

}  // namespace

class TestWindowFits : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    qInfo("scale factor %g", qApp->devicePixelRatio());
  }
  void init() { ClearSettings(); }

  void everyTextFits_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("de") << "de";
    QTest::newRow("en") << "en";
  }
  void everyTextFits() {
    QFETCH(QString, code);
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    QVERIFY(window->SetLanguage(code));
    window->show();
    // Every page at once (they lie on top of each other), laid out as when shown.
    for (QWidget* page : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (page->objectName().startsWith(QStringLiteral("RzPanel"))) page->show();
    }
    QApplication::processEvents();
    QStringList misfits;
    int measured = 0;
    for (QWidget* control : window->findChildren<QWidget*>()) {
      if (control->objectName().isEmpty() ||
          control->objectName().startsWith(QStringLiteral("qt_")))
        continue;
      const std::optional<Need> need = Measure(control);
      if (!need) continue;
      ++measured;
      if (need->Needed.width() > need->Available.width() ||
          need->Needed.height() > need->Available.height())
        misfits << QStringLiteral("%1: needs %2 x %3, has %4 x %5")
                       .arg(control->objectName())
                       .arg(need->Needed.width())
                       .arg(need->Needed.height())
                       .arg(need->Available.width())
                       .arg(need->Available.height());
    }
    // A label's text does not run under the control beside it.
    for (QLabel* label : window->findChildren<QLabel*>()) {
      const std::optional<Need> need = Measure(label);
      if (!need || label->wordWrap() || !label->parentWidget()) continue;
      const QRect used(label->geometry().topLeft() + label->contentsRect().topLeft(), need->Needed);
      for (QWidget* sibling :
           label->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (sibling == label || !sibling->isVisible() ||
            (sibling->focusPolicy() & Qt::TabFocus) != Qt::TabFocus)
          continue;
        if (used.intersects(sibling->geometry()))
          misfits
              << QStringLiteral("%1 runs under %2").arg(label->objectName(), sibling->objectName());
      }
    }
    // No two controls a user can reach lie on top of each other on a page.
    for (QWidget* page : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (!page->objectName().startsWith(QStringLiteral("RzPanel"))) continue;
      QList<QWidget*> reachable;
      for (QWidget* control : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (control->isVisible() && (control->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
          reachable << control;
      for (qsizetype i = 0; i < reachable.size(); ++i)
        for (qsizetype j = i + 1; j < reachable.size(); ++j)
          if (reachable[i]->geometry().intersects(reachable[j]->geometry()))
            misfits << QStringLiteral("%1 lies over %2")
                           .arg(reachable[i]->objectName(), reachable[j]->objectName());
    }
    QVERIFY(measured > 80);
    QVERIFY2(misfits.isEmpty(), qPrintable(misfits.join(QLatin1Char('\n'))));
  }

  void oneFontSizePerColumn_data() { everyTextFits_data(); }
  void oneFontSizePerColumn() {
    QFETCH(QString, code);
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    QVERIFY(window->SetLanguage(code));
    for (FunctionPageKind kind : {FunctionPageKind::Encrypt, FunctionPageKind::Sign,
                                  FunctionPageKind::Watermark, FunctionPageKind::Info}) {
      FunctionPage* page = window->Page(kind);
      // A column: the controls that start at one left edge.
      QMap<int, QMap<int, QStringList>> columns;
      for (QWidget* control : page->findChildren<QWidget*>()) {
        const bool text = qobject_cast<QLabel*>(control) ||
                          qobject_cast<QAbstractButton*>(control) ||
                          qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control);
        // The title of the top bar and the completion gauge are headings.
        if (!text || control == page->TopLabel() || control->objectName().startsWith("Gauge") ||
            control->objectName().isEmpty() || control->objectName().startsWith("qt_"))
          continue;
        columns[control->mapTo(page, QPoint()).x()][QFontInfo(control->font()).pixelSize()]
            << control->objectName();
      }
      QVERIFY(columns.size() >= 2);
      for (auto column = columns.cbegin(); column != columns.cend(); ++column) {
        QStringList sizes;
        for (auto size = column->cbegin(); size != column->cend(); ++size)
          sizes << QStringLiteral("%1 px: %2").arg(size.key()).arg(size->join(QLatin1Char(' ')));
        QVERIFY2(column->size() == 1, qPrintable(sizes.join(QStringLiteral("; "))));
      }
    }
  }
};

QTEST_MAIN(TestWindowFits)
#include "test_window_fits.moc"
