#pragma once

#include <deque>
#include <functional>
#include <vector>

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace kelvane::test {

// Answers the modal dialogs that the code under test opens: a timer, which fires inside the
// dialog's own event loop, finds the active modal widget, records it and hands it to the next
// handler. Without a handler left, a message box gets its default button and any other dialog
// is rejected, so that no test can hang on a dialog.
class ModalAnswerer : public QObject {
public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        Qt::TextFormat textFormat = Qt::AutoText;
        QString detail;  // the text shown below the message, without a further click
        Qt::TextFormat detailFormat = Qt::AutoText;
        bool detailVisible = false;
        Qt::WindowFlags flags;
        Qt::WindowModality modality = Qt::NonModal;
        bool isMessageBox = false;
        bool watchedVisible = false;  // whether the watched window was visible then
    };
    using Handler = std::function<void(QWidget* modal)>;

    // `watched`: the window whose visibility is recorded with each dialog.
    explicit ModalAnswerer(QWidget* watched = nullptr);

    void then(Handler handler) { handlers_.push_back(std::move(handler)); }
    // The next message box is answered with `button`.
    void thenClick(QMessageBox::StandardButton button);
    // The next message box is closed with the Escape key.
    void thenEscape();

    std::vector<Seen> seen;

private:
    void poll();

    QPointer<QWidget> watched_;
    QPointer<QWidget> current_;
    std::deque<Handler> handlers_;
    QTimer timer_;
};

}  // namespace kelvane::test
