#pragma once

#include <string>

namespace kelvane::convert {

// The program that converts into server databases, kelvane-convert-server: kept apart so that a
// conversion into a Kelvane file never loads libpq and what it brings (Kerberos, LDAP, TLS).
// Found beside the running program, else in Kelvane's folder of helper programs as installed
// (KELVANE_SERVER_CONVERTER_DIR, relative to the programs' folder). Empty when there is none.
std::string ServerConverterProgram();

// Becomes the server converter with the same arguments, standard input and environment (the
// same process, not a child: a password to come on standard input is still there to read).
// Returns only when it cannot: reports why and gives the exit status.
int RunServerConverter(char** argv);

}  // namespace kelvane::convert
