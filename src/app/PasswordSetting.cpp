#include "PasswordSetting.h"

#include <sys/stat.h>

#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QVariant>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace kelvane {

std::string PasswordSettingsFile() {
    return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            "/kelvane.conf")
        .toStdString();
}

std::string DatabasePassword() {
    if (const char* env = std::getenv("KELVANE_DB_PASSWORD")) return env;

    const std::string file = PasswordSettingsFile();
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        throw SettingError("The settings file " + file +
                           " cannot be read: " + std::generic_category().message(errno));
    }
    if (!S_ISREG(st.st_mode)) throw SettingError("The settings file " + file + " is not a file");
    // It holds the database password, so like a password file it must be the owner's alone.
    if ((st.st_mode & 077) != 0) {
        throw SettingError("The settings file " + file +
                           " may be read by other users than its owner; it holds the database "
                           "password, so it is not used. Make it private with: chmod 600 " +
                           file);
    }

    QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
    const QVariant value = settings.value("Database/Password");
    switch (settings.status()) {
        case QSettings::NoError:
            break;
        case QSettings::AccessError:
            throw SettingError("The settings file " + file + " cannot be read");
        case QSettings::FormatError:
            throw SettingError("The settings file " + file + " is not in INI format");
    }
    if (!value.isValid()) return {};
    // An unquoted comma makes the INI reader split the text into a list, and joining it again
    // would not give back the spaces it dropped.
    if (value.typeId() == QMetaType::QStringList) {
        throw SettingError("The database password in " + file +
                           " holds a comma: write it in double quotes, as Password=\"...\"");
    }
    return value.toString().toStdString();
}

}  // namespace kelvane
