#include "ImpFilePath.h"
namespace kelvane {
std::string ImpFilePath(const std::string&, const std::string&) { return {}; }
}  // namespace kelvane
