/*
 * Paints a push button and a check box with wrapped captions. Each paint handler takes the caption
 * out of the style option, has the style draw the rest, then draws the caption itself with word
 * wrap.
 */
#include "WrappingCaption.h"

#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace kelvane {

namespace {
// TextShowMnemonic draws a doubled "&" as a single one.
constexpr int kCaptionFlags = Qt::TextWordWrap | Qt::TextShowMnemonic;
}

void WrappingButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    // Left in, the caption would be drawn twice, once by the style.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    // The caption has to move with the pressed or checked button, by the style's own shift.
    if (option.state & (QStyle::State_Sunken | QStyle::State_On)) {
        area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    }
    painter.drawItemText(area, Qt::AlignCenter | kCaptionFlags, option.palette, isEnabled(),
                         caption, QPalette::ButtonText);
}

void WrappingCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();

    QStyleOptionButton box = option;
    box.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);

    QRect area = rect();
    // right() is the last pixel inside the box: a box 13 wide at 0 gives 12, so the caption starts
    // at 13 plus the spacing.
    area.setLeft(box.rect.right() + 1 +
                 style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this));
    const int alignment = Qt::AlignLeft | Qt::AlignVCenter | kCaptionFlags;
    painter.drawItemText(area, alignment, option.palette, isEnabled(), caption,
                         QPalette::WindowText);

    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The frame fits the wrapped text, one pixel wider on either side, and is then clipped to
        // the control.
        focus.rect = fontMetrics().boundingRect(area, alignment, caption).adjusted(-1, 0, 1, 0);
        focus.rect &= rect();
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

bool WrappingCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

}  // namespace kelvane
