#include "JetDatabase.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "JetRows.h"
#include "MdbHandle.h"
#include "ReadError.h"

namespace kelvane::jet {

namespace {

// Jet allows 255 columns and 32 indexes a table; more in a definition means damage, and
// libmdb would walk that many entries through whatever pages follow.
constexpr unsigned kMaxColumns = 256;
constexpr unsigned kMaxIndexes = 256;
// The page of the catalog table's definition, in every format.
constexpr unsigned long kCatalogPage = 2;

void checkHeader(const std::optional<JetHeader>& header) {
    if (!header) throw ReadError("it does not start like an Access database");
    if (IsOfficeEncrypted(*header))
        throw ReadError("it is encrypted with Office encryption, which Kelvane cannot read");
}

bool isUserTable(MdbCatalogEntry* e) { return e && mdb_is_user_table(e); }

}  // namespace

TableDefPtr ReadTableDef(MdbHandle* mdb, const std::string& name) {
    MdbCatalogEntry* entry = nullptr;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (isUserTable(e) && name == e->object_name) entry = e;
    }
    if (!entry) throw ReadError("it has no table '" + name + "'");
    return ReadTableDef(entry, name);
}

TableDefPtr ReadTableDef(MdbCatalogEntry* entry, const std::string& name) {
    TableDefPtr t(mdb_read_table(entry));
    if (!t) throw ReadError("the definition of table '" + name + "' cannot be read");
    if (t->num_cols == 0 || t->num_cols > kMaxColumns || t->num_real_idxs > kMaxIndexes ||
        t->num_idxs > kMaxIndexes || t->num_real_idxs > t->num_idxs)
        throw ReadError("the definition of table '" + name + "' is damaged");
    if (!mdb_read_columns(t.get()) || t->columns->len != t->num_cols)
        throw ReadError("the columns of table '" + name + "' cannot be read");
    // mdb_read_indices returns nothing useful; the list it fills tells.
    mdb_read_indices(t.get());
    if (!t->indices || t->indices->len != t->num_idxs)
        throw ReadError("the indexes of table '" + name + "' cannot be read");
    return t;
}

JetDatabase::JetDatabase(const std::string& path) : handle_(std::make_unique<Handle>()) {
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(path, ec).string();
    struct stat st;
    if (ec || ::stat(absolute.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw ReadError("there is no such file");
    std::ifstream in(absolute, std::ios::binary);
    std::vector<std::uint8_t> first(4096);
    in.read(reinterpret_cast<char*>(first.data()), first.size());
    first.resize(static_cast<std::size_t>(in.gcount()));
    auto header = ParseJetHeader(first);
    checkHeader(header);
    header_ = *header;
    handle_->mdb = mdb_open(absolute.c_str(), MDB_NOFLAGS);
    if (!handle_->mdb) throw ReadError("its first page cannot be read");
    openCatalog();
}

JetDatabase::JetDatabase(std::span<const std::uint8_t> bytes)
    : handle_(std::make_unique<Handle>()) {
    auto header = ParseJetHeader(bytes);
    checkHeader(header);
    header_ = *header;
    handle_->mdb =
        mdb_open_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), MDB_NOFLAGS);
    if (!handle_->mdb) throw ReadError("its first page cannot be read");
    openCatalog();
}

JetDatabase::~JetDatabase() = default;

void JetDatabase::openCatalog() {
    MdbHandle* mdb = handle_->mdb;
    if (!mdb_read_catalog(mdb, MDB_TABLE)) throw ReadError("its catalog cannot be read");
    // libmdb lists what it could read of the catalog table and drops the rest without a
    // word: its rows are read again here, checked like any table's, count included.
    MdbCatalogEntry catalog{};
    catalog.mdb = mdb;
    std::snprintf(catalog.object_name, sizeof catalog.object_name, "%s", "MSysObjects");
    catalog.object_type = MDB_TABLE;
    catalog.table_pg = kCatalogPage;
    TableDefPtr t = ReadTableDef(&catalog, "MSysObjects");
    const JetTable info = DescribeTable(t.get(), "MSysObjects");
    WalkRows(mdb, std::move(t), info, header_);
}

std::vector<std::string> JetDatabase::tableNames() const {
    std::vector<std::string> names;
    MdbHandle* mdb = handle_->mdb;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (isUserTable(e)) names.emplace_back(e->object_name);
    }
    return names;
}

JetTable DescribeTable(MdbTableDef* t, const std::string& name) {
    JetTable out;
    out.name = name;
    out.storedRows = t->num_rows;
    for (unsigned i = 0; i < t->num_cols; ++i) {
        auto* c = static_cast<MdbColumn*>(g_ptr_array_index(t->columns, i));
        JetColumn col;
        col.name = c->name;
        col.type = c->col_type;
        col.size = c->col_size;
        col.precision = c->col_prec;
        col.scale = c->col_scale;
        const char* required = mdb_col_get_prop(c, "Required");
        // Access keeps a Yes/No value in the null bit: it is never null.
        col.required = c->col_type == JetType::Boolean || (required && required[0] == 'y');
        const char* zeroLength = mdb_col_get_prop(c, "AllowZeroLength");
        col.allowZeroLength = !zeroLength || zeroLength[0] != 'n';
        out.columns.push_back(std::move(col));
    }
    for (unsigned i = 0; i < t->num_idxs; ++i) {
        auto* x = static_cast<MdbIndex*>(g_ptr_array_index(t->indices, i));
        // Type 2 entries stand for the other side of a relationship, not for an index.
        if (x->index_type == 2) continue;
        if (x->num_keys == 0 || x->num_keys > MDB_MAX_IDX_COLS)
            throw ReadError("index '" + std::string(x->name) + "' of table '" + name +
                            "' is damaged");
        JetIndex idx;
        idx.name = x->name;
        idx.primaryKey = x->index_type == 1;
        idx.unique = idx.primaryKey || (x->flags & MDB_IDX_UNIQUE);
        for (unsigned k = 0; k < x->num_keys; ++k) {
            const int col = x->key_col_num[k] - 1;
            if (col < 0 || col >= static_cast<int>(t->num_cols))
                throw ReadError("index '" + idx.name + "' of table '" + name + "' is damaged");
            idx.columns.push_back(col);
            idx.descending.push_back(x->key_col_order[k] == MDB_DESC);
        }
        out.indexes.push_back(std::move(idx));
    }
    return out;
}

JetTable JetDatabase::table(const std::string& name) const {
    return DescribeTable(ReadTableDef(handle_->mdb, name).get(), name);
}

}  // namespace kelvane::jet
