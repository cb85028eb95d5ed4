// Paths of the mail move.
#pragma once

#include <string>
#include <string_view>

namespace mail {

// The directory part of a DOS path, with its drive and without a trailing separator: where the
// copy of a file is made and what is flushed after the rename. "" for the current one.
std::string directory_of(std::string_view path);

}  // namespace mail
