/*
 * Turns the arguments into a ParseResult that holds either options, an error or a text to print.
 * They pass through QCommandLineParser as QStrings made by ArgumentText, and the values come back
 * through ArgumentBytes, so bytes that are not UTF-8 survive the trip. ParseCommandLine settles
 * the general cases first (syntax, repeats, help, version), then --restore, then --list, and
 * treats what is left as an import. No database is opened here.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QStringList>

#include <filesystem>

#include "db/DatabaseName.h"
#include "text/Utf8.h"

namespace kelvane::cli {

// The list is built on the first call and lives until the program ends, so pointers into it stay
// valid. Its order is the order in which --all ticks the boxes.
const std::vector<CategoryWord>& CategoryWords() {
    static const std::vector<CategoryWord> words = {
        {"products", Control::chkProducts}, {"groups", Control::chkCompGroup},
        {"types", Control::chkCOmpType},    {"manufacturers", Control::chkManu},
        {"sources", Control::chkSource},    {"purchased", Control::chkPurchase},
        {"actions", Control::chkActions},
    };
    return words;
}

namespace {

const char* const kDescription =
    "Copies the master-file records of one account from a source database file into\n"
    "an account of a target database file, as the Kelvane window does: the target\n"
    "file is backed up first (FILE.001, FILE.002, ...), every copied record is\n"
    "stamped, and the audit log Import.Aud is written in the source file's folder.\n"
    "\n"
    "Categories (for --categories, comma-separated, or the one word none):\n"
    "  products       Products & Products Groups (cProdgrp, cProduct)\n"
    "  groups         Complaint Groups (csubgrp, ccGroup)\n"
    "  types          Complaint Types (csubsafe, ccSafety)\n"
    "  manufacturers  Manufacture's (cManufac)\n"
    "  sources        Complaint Sources (ccSource)\n"
    "  purchased      Purchased From (cFrom)\n"
    "  actions        Internal & External Actions (cExtact, cIntact)\n"
    "\n"
    "The database password is the window's setting: KELVANE_DB_PASSWORD, or\n"
    "Database/Password in kelvane.conf in the user's configuration folder.\n"
    "\n"
    "To go back to a backup, use --restore FILE.NNN: it checks the backup whole,\n"
    "backs up FILE as it is now under its next free number, removes the logs left\n"
    "beside FILE (FILE-wal, FILE-shm, FILE-journal), which belong to the file as it\n"
    "was, and puts the backup in FILE's place at once. Never copy a backup over the\n"
    "file by hand while such a log lies beside it. --restore BACKUP --target FILE\n"
    "puts it in FILE's place; a backup of another file or database than the one it\n"
    "goes into is refused unless --force is given.\n"
    "\n"
    "A database on a PostgreSQL server is named instead of a file by a connection\n"
    "URI, postgresql://[USER@]HOST[:PORT]/DATABASE (also postgres://, or\n"
    "host=/SOCKET/DIR dbname=DATABASE), with no password in it: the password setting\n"
    "above, else PGPASSWORD or ~/.pgpass, is the login password. Such a target is\n"
    "backed up by pg_dump into $XDG_DATA_HOME/kelvane/backups (normally\n"
    "~/.local/share/kelvane/backups) as HOST-PORT-DATABASE.001, .002, ...; --restore\n"
    "BACKUP --target postgresql://... dumps the database as it is now the same way\n"
    "and then restores BACKUP into it in one transaction, so that it holds exactly\n"
    "what BACKUP holds. A restore is refused while a run has the database open, and a\n"
    "run while a restore is under way. For a server source, Import.Aud is written in\n"
    "the current folder. Two runs into one account of one target are never at the\n"
    "same time: the second is refused.\n"
    "\n"
    "Exit status: 0 import completed (or backup restored; with --dry-run: the run\n"
    "could go ahead); 1 the run was cancelled by a failure (or the restore failed),\n"
    "or the output could not be written; 2 bad usage, a file that cannot be opened\n"
    "or used, accounts or a user that cannot make a run, or another run importing\n"
    "into the account; 3 the operator answered No; 128 + the signal's number (130\n"
    "for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP) when a signal stopped the run,\n"
    "which then says how many records of the table under way are in the target.";

// A server database's name is no path and is kept as given.
std::string absolute(const std::string& path) {
    if (db::DatabaseName::NamesServer(path)) return path;
    std::error_code ec;
    auto p = std::filesystem::absolute(path, ec);
    // The file need not exist. When the current folder cannot be determined, the path goes on as
    // it was given.
    return ec ? path : p.string();
}

}  // namespace

// Decodes as much valid UTF-8 as there is and hides each remaining byte in a lone low surrogate.
// After such a byte decoding starts again at the next one, so one bad byte does not spoil the text
// behind it.
QString ArgumentText(const std::string& bytes) {
    QString text;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        const std::size_t len = DecodeUtf8(bytes, i, cp);
        if (len == 0) {
            // Byte 0xFF becomes 0xDC00 + 0xFF = 0xDCFF. The cast to unsigned char matters where
            // char is signed: 0xFF would count as -1 and give 0xDBFF, a high surrogate that
            // ArgumentBytes does not turn back.
            text += QChar(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i])));
            ++i;
        } else {
            text += QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(len));
            // len counts bytes, not characters: a four-byte sequence moves i by 4 and adds two
            // UTF-16 units to the text.
            i += len;
        }
    }
    return text;
}

// Reverses ArgumentText unit by unit: surrogate pairs and ordinary characters become UTF-8, a
// hidden byte becomes itself.
std::string ArgumentBytes(const QString& text) {
    std::string bytes;
    for (qsizetype i = 0; i < text.size();) {
        const char16_t unit = text[i].unicode();
        // Pairs have to be tested first, because the second half of a real pair may lie in the
        // range used for hidden bytes: U+1F480 is D83D DC80, and its DC80 taken alone would come
        // out as byte 0x80.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += text.mid(i, 2).toUtf8().toStdString();
            i += 2;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            // 0xDCFF - 0xDC00 = 0xFF, the byte that ArgumentText hid.
            bytes += static_cast<char>(unit - 0xDC00);
            ++i;
        } else {
            bytes += QString(text[i]).toUtf8().toStdString();
            ++i;
        }
    }
    return bytes;
}

// The first rule broken ends the parsing with its message; later ones are not looked at.
// stdinIsTerminal matters only to an import, which may have to ask its questions.
ParseResult ParseCommandLine(const std::vector<std::string>& args, bool stdinIsTerminal) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    // With this mode -source is read as --source instead of as the one-letter options s, o, u and
    // so on.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    const QCommandLineOption version({"v", "version"}, "Show the version.");
    const QCommandLineOption source(
        "source", "The database file (or server database) to import from.", "FILE");
    const QCommandLineOption target(
        "target",
        "The database file (or server database) to import to; with --restore, the file or "
        "server database to restore.",
        "FILE");
    const QCommandLineOption from("from", "The account to import from.", "ACCOUNT");
    const QCommandLineOption to("to", "The account to import to (set up when absent).", "ACCOUNT");
    const QCommandLineOption user("user",
                                  "The user the copied records are stamped with (default: the "
                                  "first user of the target's user list).",
                                  "USER");
    const QCommandLineOption update(
        "update", "Check For Updates: write over records whose key the target account has.");
    const QCommandLineOption categories("categories", "The categories to copy.", "LIST");
    const QCommandLineOption all("all", "Copy every category.");
    const QCommandLineOption yes("yes", "Answer Yes to both questions.");
    const QCommandLineOption dryRun(
        "dry-run",
        "Print what the run would do (the target account, the records each table would add "
        "and write over) and change nothing: no backup, no audit log, no question.");
    const QCommandLineOption quiet("quiet", "Print only failures: no progress, no summary.");
    const QCommandLineOption list(
        "list", "Print the live accounts and the users of FILE and change nothing.", "FILE");
    const QCommandLineOption restore(
        "restore",
        "Put the backup BACKUP (FILE.NNN) back in the place of FILE, keeping FILE as it is now "
        "as its next backup, and change nothing else. A server database's backup goes back "
        "into the database --target names.",
        "BACKUP");
    const QCommandLineOption force(
        "force",
        "With --restore: put BACKUP in place even when it is a backup of another file or "
        "database than the one it goes into.");
    // Every option once here: it is added to the parser and checked for repeats from this list.
    const std::vector<const QCommandLineOption*> options = {
        &help,       &version, &source, &target, &from,  &to,   &user,    &update,
        &categories, &all,     &yes,    &dryRun, &quiet, &list, &restore, &force};
    for (const auto* opt : options) parser.addOption(*opt);

    QStringList qargs;
    for (const auto& a : args) qargs << ArgumentText(a);
    ParseResult result;
    // Called only while options and info are still unset, so a failed result holds the error
    // alone.
    auto fail = [&](std::string message) {
        result.error = UsageError{std::move(message)};
        return result;
    };
    // parse() returns false on a bad option, where process() would print the message and end the
    // program itself.
    if (!parser.parse(qargs)) return fail(ArgumentBytes(parser.errorText()));
    // An option given twice would leave one of the two values unused: refuse it rather than
    // let the last one win.
    const QStringList given = parser.optionNames();
    for (const auto* opt : options) {
        // optionNames() holds the names as they were typed, so an option with two names is counted
        // over both: -h --help gives 2 and is refused, as --all --all is.
        qsizetype times = 0;
        for (const QString& name : opt->names()) times += given.count(name);
        // The last name is the long one for help and version, whose first is a single letter.
        if (times > 1)
            return fail("--" + opt->names().last().toStdString() + " is given more than once");
    }
    // Help and version come before the rules on combinations, so --help --force shows the help. An
    // unknown or repeated option has been refused by then.
    if (parser.isSet(help)) {
        result.info = parser.helpText().toStdString() +
                      "\nExamples:\n"
                      "  kelvane-import --list source.mdb\n"
                      "  kelvane-import --source source.mdb --target target.mdb \\\n"
                      "      --from ACME --to ACME2 --all --dry-run\n"
                      "  kelvane-import --source source.mdb --target target.mdb \\\n"
                      "      --from ACME --to ACME2 --categories products,actions\n"
                      "  kelvane-import --restore target.mdb.001\n"
                      "  kelvane-import --source source.mdb \\\n"
                      "      --target postgresql://desk@dbhost/complaints \\\n"
                      "      --from ACME --to ACME --all\n"
                      "  kelvane-import \\\n"
                      "      --restore ~/.local/share/kelvane/backups/dbhost-5432-complaints.001 "
                      "\\\n"
                      "      --target postgresql://desk@dbhost/complaints\n";
        return result;
    }
    if (parser.isSet(version)) {
        result.info = "kelvane-import " KELVANE_VERSION "\n";
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail("unexpected argument: " + ArgumentBytes(parser.positionalArguments().first()));

    Options o;
    if (parser.isSet(restore)) {
        // Import options are refused rather than ignored, so that --restore x.001 --dry-run does
        // not go ahead as a real restore.
        for (const auto* opt : {&source, &from, &to, &user, &update, &categories, &all, &yes, &list,
                                &dryRun, &quiet}) {
            if (parser.isSet(*opt))
                return fail("--restore takes no other option than --target and --force (--" +
                            opt->names().first().toStdString() + " given)");
        }
        if (parser.value(restore).isEmpty()) return fail("--restore needs a backup file name");
        if (parser.isSet(target)) {
            // Where the backup goes: needed for a server database's backup, which names no
            // file; a file's backup goes without it to the file its name gives.
            if (parser.value(target).isEmpty())
                return fail("--target needs a file name or a server database");
            // An empty value was refused above because an empty restoreTarget stands for no
            // --target at all.
            o.restoreTarget = absolute(ArgumentBytes(parser.value(target)));
        }
        o.force = parser.isSet(force);
        o.mode = Options::Mode::Restore;
        o.backup = absolute(ArgumentBytes(parser.value(restore)));
        result.options = std::move(o);
        return result;
    }
    // The restore branch has returned by now, so a --force found here has nothing to act on.
    // Testing it before --list covers that mode too, whose own loop leaves it out.
    if (parser.isSet(force)) return fail("--force goes only with --restore");
    if (parser.isSet(list)) {
        // restore is not in this list because --restore together with --list was refused above.
        for (const auto* opt : {&source, &target, &from, &to, &user, &update, &categories, &all,
                                &yes, &dryRun, &quiet}) {
            if (parser.isSet(*opt))
                return fail("--list takes no other option (--" +
                            opt->names().first().toStdString() + " given)");
        }
        o.mode = Options::Mode::List;
        o.listFile = absolute(ArgumentBytes(parser.value(list)));
        result.options = std::move(o);
        return result;
    }

    // isSet asks whether the option was given, not whether its value holds anything; the loop
    // further down does that for the two databases. An empty account passes both.
    for (const auto* opt : {&source, &target, &from, &to}) {
        if (!parser.isSet(*opt))
            return fail("--" + opt->names().first().toStdString() + " is required");
    }
    // The two are equal when both options are given and when neither is; either way the choice is
    // unclear.
    if (parser.isSet(categories) == parser.isSet(all))
        return fail("give exactly one of --categories LIST and --all");
    for (const auto* opt : {&source, &target}) {
        if (parser.value(*opt).isEmpty())
            return fail("--" + opt->names().first().toStdString() + " needs a file name");
    }
    // Paths and texts go on byte for byte, also where they are not UTF-8.
    o.source = absolute(ArgumentBytes(parser.value(source)));
    o.target = absolute(ArgumentBytes(parser.value(target)));
    o.fromAccount = ArgumentBytes(parser.value(from));
    o.toAccount = ArgumentBytes(parser.value(to));
    // Left unset without --user, which is not the same as a user given as an empty text.
    if (parser.isSet(user)) o.user = ArgumentBytes(parser.value(user));
    o.update = parser.isSet(update);
    o.yes = parser.isSet(yes);
    o.dryRun = parser.isSet(dryRun);
    o.quiet = parser.isSet(quiet);

    if (parser.isSet(all)) {
        for (const auto& w : CategoryWords()) o.categories.push_back(w.box);
    } else {
        const QStringList words = parser.value(categories).split(',');
        // none counts only as the whole value, with no spaces around it: none,products goes to the
        // loop below, where none is an unknown category.
        if (words == QStringList{"none"}) {
            // No category: the account is still set up.
        } else {
            for (const QString& word : words) {
                // Spaces around a word are dropped, so "products, actions" works. An empty entry,
                // such as the one after the comma in "products,", matches no word and is refused.
                const std::string w = ArgumentBytes(word.trimmed());
                const CategoryWord* found = nullptr;
                for (const auto& cw : CategoryWords())
                    if (w == cw.word) found = &cw;
                if (!found) {
                    return fail("unknown category '" + w +
                                "' (products, groups, types, manufacturers, sources, purchased, "
                                "actions, or none)");
                }
                // Boxes are kept in the order typed, and a word given twice adds its box twice.
                o.categories.push_back(found->box);
            }
        }
    }
    // A dry run asks nothing.
    if (!o.yes && !o.dryRun && !stdinIsTerminal)
        return fail("no terminal to ask the two questions on: give --yes to answer Yes");
    result.options = std::move(o);
    return result;
}

}  // namespace kelvane::cli
