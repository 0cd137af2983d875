#pragma once

#include <QCheckBox>
#include <QPushButton>

namespace kelvane {

// A push button whose caption wraps onto further lines when it is wider than the button, so
// that a caption laid out for two lines ("Go Ahead and Import") shows whole.
class WrappingButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A two-state check box whose caption wraps beside its box in the same way; a click anywhere on
// the control toggles it.
class WrappingCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

}  // namespace kelvane
