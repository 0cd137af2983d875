#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "frmKelvane.h"

namespace {

constexpr const char* kNoDesktop =
    "Kelvane needs a desktop (no display found); see kelvane-import for the command line\n";

void Describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        "Complaint Account Data Import Utility: copies the master-file records of one\n"
        "account from a source database file into an account of a target database file.\n"
        "kelvane-import runs the same import from the command line.");
    parser.addHelpOption();
    parser.addVersionOption();
}

// --help and --version are answered without a display, so that a packaged program can be
// checked anywhere; the program then ends.
void AnswerHelpOrVersion(int argc, char* argv[]) {
    bool asked = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "-h" || arg == "--help" || arg == "-help" || arg == "-?" || arg == "-v" ||
            arg == "--version" || arg == "--help-all")
            asked = true;
    }
    if (!asked) return;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kelvane");
    QCoreApplication::setApplicationVersion(KELVANE_VERSION);
    QCommandLineParser parser;
    Describe(parser);
    // Qt's window options are unknown here: such a command line is left to the window's own
    // parsing, which knows them.
    if (!parser.parse(app.arguments())) return;
    if (parser.isSet("version")) parser.showVersion();
    if (parser.isSet("help-all")) parser.showHelp(0);
    if (parser.isSet("help")) parser.showHelp(0);
}

// The value of one of Qt's own options (-platform, -display), given as -opt VALUE, --opt VALUE
// or -opt=VALUE; null when absent.
const char* QtOption(int argc, char* argv[], const char* name) {
    const std::size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') continue;
        const char* bare = arg[1] == '-' ? arg + 2 : arg + 1;
        if (std::strncmp(bare, name, length) != 0) continue;
        if (bare[length] == '=') return bare + length + 1;
        if (bare[length] == '\0' && i + 1 < argc) return argv[i + 1];
    }
    return nullptr;
}

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

// Whether the platform Qt will use has a display to open the window on. A platform that needs
// none (offscreen, vnc, a framebuffer) always has one.
bool DisplayNamed(int argc, char* argv[]) {
    const char* platform = QtOption(argc, argv, "platform");
    if (!IsSet(platform)) platform = std::getenv("QT_QPA_PLATFORM");
    const bool x = IsSet(std::getenv("DISPLAY")) || IsSet(QtOption(argc, argv, "display"));
    const bool wayland = IsSet(std::getenv("WAYLAND_DISPLAY"));
    if (!IsSet(platform)) return x || wayland;
    const std::string_view name(platform);
    if (name.starts_with("xcb")) return x;
    if (name.starts_with("wayland")) return wayland;
    return true;
}

// A display named but not reached: Qt ends the program with a fatal message, which gives way
// to the program's own here, without the warnings that led to it. Warnings of a start that
// succeeds are shown once it has.
QtMessageHandler gQtHandler = nullptr;
std::vector<std::string> gHeldMessages;

void NoDesktopOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg &&
        (text.contains("platform plugin") || text.contains("could not connect to display"))) {
        std::fputs(kNoDesktop, stderr);
        std::fflush(stderr);
        ::_exit(1);
    }
    if (type == QtFatalMsg) {
        if (gQtHandler) gQtHandler(type, context, text);
        return;
    }
    gHeldMessages.push_back(qFormatLogMessage(type, context, text).toLocal8Bit().toStdString());
}

void ShowHeldMessages() {
    for (const std::string& message : gHeldMessages) std::fprintf(stderr, "%s\n", message.c_str());
    gHeldMessages.clear();
}

}  // namespace

// The import window. Besides Qt's own options it takes only --help and --version, so that a
// packaged program can be checked without opening its window.
int main(int argc, char* argv[]) {
    AnswerHelpOrVersion(argc, argv);
    if (!DisplayNamed(argc, argv)) {
        std::fputs(kNoDesktop, stderr);
        return 1;
    }
    gQtHandler = qInstallMessageHandler(NoDesktopOnFatal);
    QApplication app(argc, argv);
    qInstallMessageHandler(gQtHandler);
    ShowHeldMessages();
    QApplication::setApplicationName("kelvane");
    QApplication::setApplicationVersion(KELVANE_VERSION);
    // The desktop entry's name, so that a task bar finds the entry's icon too; the icon for
    // every window of the program, its message boxes and file dialog included.
    QGuiApplication::setDesktopFileName("kelvane");
    QApplication::setWindowIcon(kelvane::KelvaneIcon());

    QCommandLineParser parser;
    Describe(parser);
    // A usage error is one line and where to look.
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "kelvane: %s\nTry 'kelvane --help'.\n",
                     parser.errorText().toLocal8Bit().constData());
        return 1;
    }
    if (parser.isSet("version")) parser.showVersion();
    if (parser.isSet("help") || parser.isSet("help-all")) parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr,
                     "kelvane: takes no file arguments; choose the files in the window\n"
                     "Try 'kelvane --help'.\n");
        return 1;
    }

    kelvane::frmKelvane window;
    window.startUp();
    return app.exec();
}
