#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

#include "frmKelvane.h"

// The import window. Besides Qt's own options it takes only --help and --version, so that a
// packaged program can be checked without opening its window.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("kelvane");
    QApplication::setApplicationVersion(KELVANE_VERSION);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Complaint Account Data Import Utility: copies the master-file records of one account "
        "from a source database file into an account of a target database file.\n"
        "kelvane-import runs the same import from the command line.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);  // prints and exits for --help, --version and unknown options
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "kelvane: takes no file arguments; choose the files in the window\n");
        return 1;
    }

    kelvane::frmKelvane window;
    window.startUp();
    return app.exec();
}
