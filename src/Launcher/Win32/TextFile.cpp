#include "Launcher/Win32/TextFile.h"

#include <windows.h>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Environment.h"

namespace Fenwix::Launcher::Win32 {
namespace {

constexpr DWORD kBlockSize = 64 * 1024;
// Enough bytes to tell every byte-order mark apart.
constexpr std::size_t kMarkBytes = 4;

[[noreturn]] void ThrowReadError(const std::wstring& path, const std::wstring& action) {
    // Thrown and caught on the spot, since throw_with_nested can only enclose an exception that is
    // being handled.
    try {
        Base::ThrowLastError(action + L" '" + path + L"'");
    } catch (const Base::Win32ContextException&) {
        std::throw_with_nested(Base::IoError(L"Could not read the file '" + path + L"'"));
    }
}

UniqueHandle OpenForReading(const std::wstring& path) {
    UniqueHandle file(::CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        ThrowReadError(path, L"Failed to open file");
    }
    return file;
}

// Appends up to one block; false at the end of the file.
bool AppendBlock(HANDLE file, const std::wstring& path, std::string& bytes) {
    const std::size_t start = bytes.size();
    bytes.resize(start + kBlockSize);
    DWORD read = 0;
    if (!::ReadFile(file, bytes.data() + start, kBlockSize, &read, nullptr)) {
        ThrowReadError(path, L"Failed to read file");
    }
    // Cuts the block back to the bytes that arrived; at the end of the file this restores the old
    // size.
    bytes.resize(start + read);
    return read > 0;
}

}  // namespace

TextLineReader::TextLineReader(std::wstring path, std::size_t maxLineLength)
    : path_(std::move(path)), maxLineLength_(maxLineLength), file_(OpenForReading(path_)) {}

bool TextLineReader::ReadBlock() {
    block_.clear();
    if (decoder_) {
        return AppendBlock(file_.get(), path_, block_);
    }
    bool any = false;
    // A read may return fewer bytes than a mark needs, so reading goes on until four are there or
    // the file ends.
    while (block_.size() < kMarkBytes && AppendBlock(file_.get(), path_, block_)) {
        any = true;
    }
    const auto detected = Base::Text::DetectEncoding(block_);
    // Set even for an empty file, because FillCharacters calls Finish on the decoder at the end.
    decoder_.emplace(detected.encoding);
    block_.erase(0, detected.markLength);
    return any;
}

bool TextLineReader::FillCharacters() {
    characters_.clear();
    position_ = 0;
    // A block can decode to nothing, for instance when it held only a byte-order mark, so an empty
    // result does not yet mean the end.
    while (characters_.empty()) {
        if (endOfFile_) {
            return false;
        }
        if (!ReadBlock()) {
            // Set before Finish: characters it adds are still handed out, and the following call
            // then returns false.
            endOfFile_ = true;
            decoder_->Finish(characters_);
            continue;
        }
        decoder_->Decode(block_, characters_);
    }
    return true;
}

void TextLineReader::AppendToLine(std::wstring& line, std::size_t end) const {
    // Checked before appending: with a maximum of 10, 8 characters held and 3 more found, 11
    // exceeds it. lineNumber_ counts finished lines, hence the + 1 in the message.
    if (line.size() + (end - position_) > maxLineLength_) {
        throw Base::InvalidOperationError(L"Line " + std::to_wstring(lineNumber_ + 1) + L" of '" + path_ +
                                          L"' is longer than " + std::to_wstring(maxLineLength_) + L" characters");
    }
    line.append(characters_, position_, end - position_);
}

bool TextLineReader::ReadLine(std::wstring& line) {
    line.clear();
    bool started = false;
    for (;;) {
        if (position_ == characters_.size() && !FillCharacters()) {
            // Text after the last line end still counts as a line, while a file ending in a line
            // end gives no extra empty one.
            if (started) {
                ++lineNumber_;
            }
            return started;
        }
        // The CR has already ended its line, perhaps in an earlier block. For "a\r\nb" the first
        // call returns "a", and the second drops the LF and returns "b".
        if (skipLineFeed_) {
            skipLineFeed_ = false;
            if (characters_[position_] == L'\n') {
                ++position_;
                continue;
            }
        }
        const std::size_t end = characters_.find_first_of(L"\r\n", position_);
        const std::size_t stop = end == std::wstring::npos ? characters_.size() : end;
        AppendToLine(line, stop);
        started = true;
        position_ = stop;
        if (end != std::wstring::npos) {
            skipLineFeed_ = characters_[end] == L'\r';
            position_ = end + 1;
            ++lineNumber_;
            return true;
        }
    }
}

std::wstring ReadAllText(const std::wstring& path) {
    const UniqueHandle file = OpenForReading(path);
    std::string bytes;
    while (AppendBlock(file.get(), path, bytes)) {
    }
    const auto detected = Base::Text::DetectEncoding(bytes);
    Base::Text::TextDecoder decoder(detected.encoding);
    std::wstring text;
    text.reserve(bytes.size());
    decoder.Decode(std::string_view(bytes).substr(detected.markLength), text);
    decoder.Finish(text);
    return text;
}

}  // namespace Fenwix::Launcher::Win32
