#pragma once
// Text as the console draws it on a terminal: the progress bars, columns cut or padded to a width,
// and text from the LAN made harmless (a controller's name or log line may hold an escape that
// would move the cursor or change the terminal's state). Widths count characters, not bytes.
#include <cstddef>
#include <string>

// "[#####-----]" for `percent` of a bar `width` characters long.
std::string BarText(int percent, int width);
// The two bars as the console draws them: "total [###---]  40%   file [#####-]  80%".
std::string BarsText(int totalPercent, int itemPercent);

// Characters of UTF-8 `text` (bytes that do not continue a character).
size_t TextWidth(const std::string& text);
// Cut to `width` characters, the cut marked with "~".
std::string Cut(const std::string& text, size_t width);
// Cut or padded with spaces to exactly `width` characters: a column.
std::string Fit(const std::string& text, size_t width);

// `text` with every control character (C0, DEL and the C1 range) shown as "?", so that what the
// LAN sent cannot drive the terminal.
std::string Printable(const std::string& text);

// "1:07" for 67000 ms.
std::string ClockText(uint32_t ms);
