#pragma once

#include <filesystem>

#include "import/KelvaneState.h"
#include "import/WindowControls.h"

namespace kelvane {

// Start-up, before the window is shown: ReadINI, the warning, gDBOpen false.
void Form_Load(KelvaneState& state, WindowControls& controls);
// Shut-down: closes the source, then the target database when gDBOpen is true.
void Form_Unload(KelvaneState& state);

// Reads complain.INI in the program's folder line by line; a missing or unreadable file is
// passed over.
void ReadINI();
// The same for complain.INI in `folder`: true when the file was read to its end. Only a
// regular file is opened, so a folder or a pipe of that name cannot stop start-up.
bool ReadINI(const std::filesystem::path& folder);

}  // namespace kelvane
