#pragma once
// A controller's MAC as text, in every form the program meets it: as the device list shows it, as
// a person types it, and as two of them are compared.
#include <cstdint>
#include <string>

// The MAC column of a device line for a controller whose MAC text is `macText`: its first 12
// characters in pairs joined by ':'. A shorter text ends the column where it ends, with the ':'
// that follows its last whole pair.
std::string ShownMac(const std::string& macText);

// A MAC as the comparison sees it: ':' and '-' dropped, letters in upper case.
std::string NormalizeMac(const std::string& mac);

// Whether `text` is a MAC a person may type: 12 hex digits once ':' and '-' are dropped.
bool IsMacText(const std::string& text);

// Whether the controller whose MAC text is `macText` (as its answer holds it) is the one `mac`
// (as typed or shown) names: the test a device list line passes when a command looks for a MAC.
bool MacNames(const std::string& macText, const std::string& mac);

// The MAC text of a 180-byte discovery answer, as a device record keeps it.
std::string AnswerMacText(const uint8_t* answer);
