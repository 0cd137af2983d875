#include <QApplication>

#include "frmKelvane.h"

// The import window; the program takes no arguments of its own.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    kelvane::frmKelvane window;
    window.startUp();
    return app.exec();
}
