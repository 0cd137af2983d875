#pragma once

namespace kelvane::convert {

// Exit statuses of kelvane-convert, which Kelvane reads when it runs the converter itself.
inline constexpr int kExitDone = 0;
inline constexpr int kExitUnreadable = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitPassword = 3;
inline constexpr int kExitEncrypted = 4;

}  // namespace kelvane::convert
