#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace utm_prune {

// User names that are never deleted; compared byte for byte.
using KeepSet = std::unordered_set<std::string>;

// Turns the raw file bytes into UTF-8 text: drops a UTF-8 byte-order mark, decodes UTF-16 that
// starts with its byte-order mark, and refuses text that is not UTF-8 or holds a NUL byte with
// "keep list <path> is not UTF-8 text (line N)", N the first bad line.
std::expected<std::string, std::string> DecodeKeepList(std::string_view bytes,
                                                       std::string_view path);

// Cuts text into entries at every line feed; a CR just before the LF belongs to the line end.
// Text after the last line end is an entry too, so "a\r\n" gives "a" and "".
std::vector<std::string> SplitEntries(std::string_view text);

// "Administrateur" plus every entry, unchanged.
KeepSet MakeKeepSet(const std::vector<std::string>& entries);

// The keep set from the bytes of the keep-list file read from `path`: decoded, split and made
// into the set; or the one-line failure text.
std::expected<KeepSet, std::string> ReadKeepList(std::string bytes, std::string_view path);

}  // namespace utm_prune
