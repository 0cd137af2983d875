#pragma once

namespace kelvane {

// Twips (1/1440 inch) to pixels at `dpi` logical dots per inch, rounded to the nearest pixel:
// 15 twips are one pixel at 96 dpi.
constexpr int TwipsToPixels(int twips, int dpi) { return (twips * dpi + 720) / 1440; }

}  // namespace kelvane
