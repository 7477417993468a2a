/*
 * Keeps each line's two colours in its list item under private data roles and paints the line from
 * them with a delegate. AppendString writes both roles; the delegate and the colour getters read
 * them back, so an item added by another route has no colours to show. Indexes are row numbers, so
 * those after a deleted line move down by one.
 */
#include "foundation/ui/ColorListBox.h"

#include <QFontDatabase>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

constexpr int kTextColourRole = Qt::UserRole + 1;
constexpr int kBackColourRole = Qt::UserRole + 2;

// Fills the line with its background (swapped with the text colour when selected), then
// the text 5 pixels in.
class ColourLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override {
        QColor fg = index.data(kTextColourRole).value<QColor>();
        QColor bg = index.data(kBackColourRole).value<QColor>();
        // Only the local copies are swapped; the stored colours stay, so the line looks as before
        // once deselected.
        if (opt.state & QStyle::State_Selected) std::swap(fg, bg);
        p->save();
        p->fillRect(opt.rect, bg);
        p->setPen(fg);
        p->setFont(opt.font);
        // One line a row: a long line scrolls sideways instead of spilling into the next.
        p->drawText(opt.rect.adjusted(5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    index.data(Qt::DisplayRole).toString());
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex& index) const override {
        const QFontMetrics fm(opt.font);
        // The 10 pixels cover the 5-pixel inset used by paint and as much again on the right.
        return QSize(fm.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 10, fm.height() + 2);
    }
};

}  // namespace

CColorListBox::CColorListBox(QWidget* parent) : QListWidget(parent) {
    // Fixed-pitch, 10 points (the face the system names falls back to the installed one).
    QFont f(QStringLiteral("Courier New"), 10);
    f.setStyleHint(QFont::TypeWriter);
    // QFontInfo describes the font really matched, not the one asked for, so this catches a
    // proportional substitute. The system font brings its own size, hence the second setting of
    // 10.
    if (!QFontInfo(f).fixedPitch()) f = QFontDatabase::systemFont(QFontDatabase::FixedFont), f.setPointSize(10);
    setFont(f);
    setItemDelegate(new ColourLineDelegate(this));
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

int CColorListBox::AppendString(const QString& text, const QColor& colour) {
    auto* item = new QListWidgetItem(text);
    item->setData(kTextColourRole, colour);
    item->setData(kBackColourRole, QColor(Qt::white));
    addItem(item);
    return count() - 1;
}

bool CColorListBox::DeleteString(int index) {
    if (index < 0 || index >= count()) return false;
    // takeItem hands the item over to the caller, so it must be deleted here.
    delete takeItem(index);
    return true;
}

QColor CColorListBox::LineColour(int index) const {
    const QListWidgetItem* i = item(index);
    return i ? i->data(kTextColourRole).value<QColor>() : QColor();
}

QColor CColorListBox::LineBackground(int index) const {
    const QListWidgetItem* i = item(index);
    return i ? i->data(kBackColourRole).value<QColor>() : QColor();
}

QString CColorListBox::LineText(int index) const {
    const QListWidgetItem* i = item(index);
    return i ? i->text() : QString();
}
