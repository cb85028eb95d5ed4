// Lines of the text files a sysop writes (PELMORA.CFG, command files): read whole, whatever
// their length.
#pragma once

#include <string>
#include <string_view>

#include "dos/dos.h"

// The byte-order mark an editor may put before the first line of a UTF-8 file.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// One line of the file, however long, without its line end; false at the end of the file.
// *ended, when given, tells whether a line end closed it.
bool read_text_line(dos::File& in, std::string* line, bool* ended = nullptr);
