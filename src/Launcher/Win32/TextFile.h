#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Launcher/Base/TextDecoder.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {

// Reads a text file line by line, holding no more than one line and one block of the file: a
// byte-order mark selects UTF-8, UTF-16 or UTF-32 (UTF-8 without one), bytes that do not decode
// become U+FFFD, lines end at CR, LF or CR LF, and line ends are not part of a line. A file that
// cannot be opened or read raises IoError (the Windows error inside).
class TextLineReader {
public:
    TextLineReader(std::wstring path, std::size_t maxLineLength);

    // The next line; false at the end of the file. A line longer than the maximum raises
    // InvalidOperationError before more of it is read.
    bool ReadLine(std::wstring& line);

private:
    bool FillCharacters();
    bool ReadBlock();
    void AppendToLine(std::wstring& line, std::size_t end) const;

    std::wstring path_;
    std::size_t maxLineLength_;
    UniqueHandle file_;
    std::optional<Base::Text::TextDecoder> decoder_;
    std::string block_;
    std::wstring characters_;
    std::size_t position_ = 0;
    bool endOfFile_ = false;
    bool skipLineFeed_ = false;
    std::uint64_t lineNumber_ = 0;
};

// The whole text of a file, decoded as TextLineReader decodes it, line ends unchanged.
[[nodiscard]] std::wstring ReadAllText(const std::wstring& path);

}  // namespace Fenwix::Launcher::Win32
