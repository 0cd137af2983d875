// kelvane-convert: writes a Kelvane database file holding every table of an Access file, or
// moves every table of an Access or Kelvane file into an empty database on a PostgreSQL server.
// This program writes files; for a server database it becomes kelvane-convert-server, so
// that the conversion into a file, which Kelvane runs each time it opens an Access file,
// starts without loading libpq.

#include <variant>

#include "ConvertCommand.h"
#include "ServerConverter.h"
#include "db/DatabaseName.h"

int main(int argc, char** argv) {
    using namespace kelvane::convert;
    const auto parsed = ParseConvertCommand(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const ConvertRequest& request = std::get<ConvertRequest>(parsed);
    if (kelvane::db::DatabaseName::NamesServer(request.target)) return RunServerConverter(argv);
    return RunConvertCommand(request, nullptr);
}
