# SQLCipher as one imported target. It carries SQLITE_HAS_CODEC so that every file that
# includes <sqlite3.h> sees sqlite3_key(); the header comes from SQLCipher's include folder,
# never the system SQLite's.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SQLCIPHER_PC REQUIRED IMPORTED_TARGET sqlcipher)
add_library(SQLCipher::SQLCipher INTERFACE IMPORTED)
target_link_libraries(SQLCipher::SQLCipher INTERFACE PkgConfig::SQLCIPHER_PC)
target_compile_definitions(SQLCipher::SQLCipher INTERFACE SQLITE_HAS_CODEC SQLITE_TEMP_STORE=2)
