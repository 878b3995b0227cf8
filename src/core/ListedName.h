// Names that folder listings hand to scripts and the log, which work in
// Shift-JIS while the names on disk are UTF-8.
#pragma once

#include <optional>
#include <string>

// The Shift-JIS name of an entry of `folder` (a script path, for the log
// line). A name Shift-JIS cannot hold is logged and gives nothing: the
// listing skips it.
std::optional<std::string> ListedName(const std::string& folder, const std::string& diskName);
