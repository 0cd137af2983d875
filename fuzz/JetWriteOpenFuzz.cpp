// Fuzz target for opening an Access (Jet) file to write into it: the bytes become a file, its
// pages are opened for writing, and the first text column of each table gets its
// AllowZeroLength turned over, the change the import makes in a target. Whatever refuses
// the change (a damaged page, catalog, definition or property blob) must refuse it before
// anything is written: a refusal that leaves the file changed aborts, as does a crash, a
// sanitizer report, a leak or a hang. A change that is made is fine.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jet/Catalog.h"
#include "jet/FilePages.h"
#include "jet/JetHeader.h"
#include "jet/ReadError.h"
#include "jet/SetColumnProperty.h"
#include "jet/TableDef.h"
#include "jet/WriteError.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file the target writes into, removed when it ends.
struct ScratchFile {
    std::string path;
    ScratchFile() {
        std::string name =
            (std::filesystem::temp_directory_path() / "kelvane-fuzz-XXXXXX").string();
        const int fd = mkstemp(name.data());
        if (fd < 0) std::abort();
        close(fd);
        path = name;
    }
    ~ScratchFile() { unlink(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace jet = kelvane::jet;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto header = jet::ParseJetHeader(bytes);
    if (!header || header->format == jet::JetFormat::Ace) return 0;
    ScratchFile file;
    {
        std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    // The tables and columns to change, read first through the writer's own pages.
    std::vector<std::pair<std::string, std::pair<std::string, bool>>> changes;
    try {
        jet::FilePages store(file.path);
        const jet::Catalog catalog(store);
        int tables = 0;
        for (const jet::CatalogEntry* e : catalog.userTables()) {
            if (++tables > 8) break;
            try {
                const jet::TableDef t = catalog.tableDef(*e);
                for (const jet::ColumnDef& c : t.columns)
                    if (c.type == jet::JetType::Text || c.type == jet::JetType::Memo) {
                        changes.push_back(
                            {e->name, {c.name, !c.properties.allowZeroLength.value_or(false)}});
                        break;
                    }
            } catch (const jet::ReadError&) {
            }
        }
    } catch (const jet::ReadError&) {
        return 0;
    } catch (const jet::WriteError&) {
        return 0;
    }

    for (const auto& [table, change] : changes) {
        const std::string before = ReadAll(file.path);
        bool refused = false;
        {
            std::optional<jet::FilePages> store;
            try {
                store.emplace(file.path);
                jet::SetColumnProperty(*store, table, change.first, "AllowZeroLength",
                                       change.second);
                store->sync();
            } catch (const jet::ReadError&) {
                refused = true;
            } catch (const jet::WriteError&) {
                refused = true;
            }
        }  // what the store still holds reaches the file here
        if (refused && ReadAll(file.path) != before) std::abort();
    }
    return 0;
}
