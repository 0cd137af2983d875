/*
 * A 10 ms repeating timer drives poll(), which notes the dialog's state in seen and then takes one
 * handler off the front of the queue. thenClick and thenEscape only queue handlers through then,
 * so answers are given in the order they were requested, one for each new dialog. They have to be
 * queued before the call that opens the dialog, as that call blocks.
 */
#include "ModalAnswerer.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace kelvane::test {

ModalAnswerer::ModalAnswerer(QWidget* watched) : watched_(watched) {
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start(10);
}

void ModalAnswerer::thenClick(QMessageBox::StandardButton button) {
    then([button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        QAbstractButton* target = box->button(button);
        ASSERT_NE(target, nullptr);
        target->click();
    });
}

void ModalAnswerer::thenEscape() {
    then([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
}

void ModalAnswerer::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // The dialog being answered may still be on screen until its loop ends.
    if (modal == nullptr || modal == current_) return;
    // Marked before answering, so later ticks skip this dialog. The QPointer clears itself when
    // the dialog is destroyed, so a new one at the same address still counts as new.
    current_ = modal;

    Seen s;
    s.title = modal->windowTitle();
    s.flags = modal->windowFlags();
    s.modality = modal->windowModality();
    s.watchedVisible = watched_ && watched_->isVisible();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        s.isMessageBox = true;
        s.text = box->text();
        s.icon = box->icon();
        s.buttons = box->standardButtons();
        s.textFormat = box->textFormat();
        s.detail = box->informativeText();
        // Found by Qt's internal object name; without such a label detailFormat and detailVisible
        // keep their defaults.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            s.detailFormat = label->textFormat();
            s.detailVisible = label->isVisible() && label->text() == s.detail;
        }
        if (box->defaultButton() != nullptr) {
            s.defaultButton = box->standardButton(box->defaultButton());
        }
    }
    // Recorded first, because the answer below may close and destroy the dialog.
    seen.push_back(s);

    if (!handlers_.empty()) {
        Handler handler = std::move(handlers_.front());
        handlers_.pop_front();
        handler(modal);
    } else if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->defaultButton()) {
        box->defaultButton()->click();
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
    }
}

}  // namespace kelvane::test
