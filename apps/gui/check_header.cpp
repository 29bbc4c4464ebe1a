/*
 * Draws a check box inside the first section of a horizontal header and splits header clicks in
 * two. A click whose press point falls on the box, widened sideways by a margin, emits
 * checkClicked; any other click emits sortClicked with the section. The press point is stored in
 * mousePressEvent, because sectionClicked carries only the section index. The first section is
 * widened by the box and its margins, so its text is drawn right of the box.
 */
#include "check_header.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

namespace vdrec::gui {

namespace {

// Pixels between the section's left edge and the box, on each side of the box, and the extra
// sideways tolerance for hitting it.
constexpr int kBoxMargin = 4;

}  // namespace

CheckHeader::CheckHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    connect(this, &QHeaderView::sectionClicked, this, [this](int section) {
        // The section's rectangle is rebuilt in viewport coordinates, which match the stored press
        // point even when the header is scrolled.
        const QRect sectionRect(sectionViewportPosition(section), 0, sectionSize(section), height());
        // The hit area is widened by kBoxMargin on both sides only: a 13-pixel box at x=4 accepts
        // presses from x=0 to x=21 in the box's rows.
        if (section == 0 && boxRect(sectionRect).adjusted(-kBoxMargin, 0, kBoxMargin, 0).contains(pressedAt_))
            emit checkClicked();
        else
            emit sortClicked(section);
    });
}

void CheckHeader::mousePressEvent(QMouseEvent* event) {
    // Stored before the base handler runs, since that handler is what later leads to
    // sectionClicked.
    pressedAt_ = event->position().toPoint();
    QHeaderView::mousePressEvent(event);
}

void CheckHeader::setChecked(bool checked) {
    // An unchanged state causes no repaint.
    if (checked_ == checked) return;
    checked_ = checked;
    viewport()->update();
}

// The box takes the style's indicator size, kBoxMargin in from the left and centred vertically.
// With a section 30 high and a box 13 high, the top is section.top() + 8 (17 / 2 rounded down).
QRect CheckHeader::boxRect(const QRect& section) const {
    QStyleOptionButton option;
    const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    return QRect(section.left() + kBoxMargin, section.top() + (section.height() - box.height()) / 2, box.width(),
                 box.height());
}

void CheckHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (logicalIndex != 0) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    // The section is drawn with its text moved right of the box.
    const QRect box = boxRect(rect);
    QStyleOptionHeader header;
    initStyleOption(&header);
    header.rect = rect;
    header.section = logicalIndex;
    header.text = model()->headerData(logicalIndex, orientation()).toString();
    header.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    painter->save();
    style()->drawControl(QStyle::CE_HeaderSection, &header, painter, this);
    // The label area starts past the box and both margins: with a 13-pixel box, 13 + 2 * 4 = 21
    // pixels in.
    header.rect = rect.adjusted(box.width() + 2 * kBoxMargin, 0, 0, 0);
    style()->drawControl(QStyle::CE_HeaderLabel, &header, painter, this);
    QStyleOptionButton option;
    option.rect = box;
    option.state = QStyle::State_Enabled | (checked_ ? QStyle::State_On : QStyle::State_Off);
    // A disabled header draws the box disabled too, whatever its checked state.
    if (!isEnabled()) option.state &= ~QStyle::State_Enabled;
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, this);
    painter->restore();
}

QSize CheckHeader::sectionSizeFromContents(int logicalIndex) const {
    QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
    if (logicalIndex == 0) {
        QStyleOptionButton option;
        // The first section's natural size grows by the same box width plus two margins that
        // paintSection shifts the label by, so the text is not clipped.
        size.rwidth() += style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this).width() + 2 * kBoxMargin;
    }
    return size;
}

}  // namespace vdrec::gui
