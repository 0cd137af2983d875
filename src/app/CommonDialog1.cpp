#include "CommonDialog1.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace kelvane {

namespace {

// Flag bit: only the name of an existing file is accepted. (Bit 0x4, the hidden read-only
// box, needs nothing: Qt's dialog has no such box.)
constexpr unsigned kFileMustExist = 0x1000;

// "Text|patterns|Text|patterns" as Qt name filters. Qt reads the patterns from the
// parentheses of the text, so a text that does not end with its patterns gets them appended.
QStringList NameFilters(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& text = parts[i];
        const QString patterns = QString(parts[i + 1]).replace(u';', u' ');
        const QString suffix = QLatin1String(" (") + patterns + QLatin1Char(')');
        out << (text.endsWith(suffix.mid(1)) ? text : text + suffix);
    }
    return out;
}

}  // namespace

std::unique_ptr<QFileDialog> MakeOpenDialog(const FileDialogSettings& settings, QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    // Qt's own dialog: a desktop's native one may match the patterns by letter case.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);

    const QStringList filters = NameFilters(settings.filter);
    if (!filters.isEmpty()) {
        dialog->setNameFilters(filters);
        dialog->selectNameFilter(filters.first());
    }
    // Patterns match acc.mdb as well as ACC.MDB.
    dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);

    const QString initDir = QString::fromStdString(settings.initDir);
    if (!initDir.isEmpty() && QFileInfo(initDir).isDir()) dialog->setDirectory(initDir);

    dialog->setFileMode((settings.flags & kFileMustExist) ? QFileDialog::ExistingFile
                                                          : QFileDialog::AnyFile);
    dialog->setWindowTitle(QString::fromStdString(settings.dialogTitle));
    // The initial name goes into the name box, relative to the folder set above.
    if (!settings.fileName.empty()) dialog->selectFile(QString::fromStdString(settings.fileName));
    return dialog;
}

std::optional<FileChoice> ShowOpenDialog(const FileDialogSettings& settings, QWidget* parent) {
    const auto dialog = MakeOpenDialog(settings, parent);
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    const QString path = QDir::toNativeSeparators(files.first());
    return FileChoice{path.toStdString(), QFileInfo(path).fileName().toStdString()};
}

}  // namespace kelvane
