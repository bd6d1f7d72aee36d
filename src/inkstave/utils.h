// Reading sources and writing files for the toolkit's readers and writers.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace inkstave {

// The whole file as bytes (a byte-order mark stays): the one whole-file
// reader of the toolkit and the program. std::filesystem::filesystem_error
// naming the file when it cannot be read.
std::string readFileBytes(const std::filesystem::path& path);

// The whole file as text (readFileBytes, then decodeText).
std::string readTextFile(const std::filesystem::path& path);

// Whether bytes without a byte-order mark are UTF-16, and in which order
// (true: big-endian): the first four units are ASCII characters, a zero
// byte on the same side of each (every book, USX and USJ file begins so),
// and the zero bytes stand on that side throughout (at least one pair in
// sixteen has one, and the other side few: a character such as U+4E00
// has its zero there). A UTF-8 text with a stray zero byte is none.
std::optional<bool> bomlessUtf16(std::string_view bytes);

// Text read from a file as UTF-8: UTF-32 and UTF-16 with a byte-order mark,
// and UTF-16 without one (bomlessUtf16), are converted, the mark
// dropped (a unit that does not decode becomes U+FFFD); anything else is
// returned as it is (a UTF-8 byte-order mark stays).
std::string decodeText(std::string bytes);

// A source given as text: when shorter than 128 bytes, without a line break,
// it names a file whose contents are returned (a filesystem_error "file not
// found" when there is none); otherwise the text itself is the content.
std::string readsrc(std::string_view src);

// Whether an atomic write waits for its data to reach the disk before the
// rename (Now), or leaves the write-back to the system (Later: for files made
// again from their sources, such as a conversion's outputs, where waiting on
// the disk for each of many files would be most of the run).
enum class Flush { Now, Later };

// Writes data to path atomically: a temporary file in the same folder,
// flushed to the disk (unless flush says Later), then renamed over the
// target, so a reader sees the old or the new content and never a part, and
// a failed write leaves the old file. An existing file keeps its
// permissions. The one atomic writer of the toolkit and the program;
// std::filesystem::filesystem_error on failure.
void writeFileAtomic(const std::filesystem::path& path, std::string_view data, Flush flush = Flush::Now);

// The same, for a file written piece by piece: the pieces go to the
// temporary file, commit() puts it in place; destroyed without a commit (a
// failure on the way) the temporary file is removed and the old file stays.
// close() ends the writing first, and can look at what was written before
// anything is replaced: a check that throws removes the temporary file.
class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    void write(std::string_view data);
    // Flushes (unless Later) and closes the temporary file, then calls check
    // with its path. Throws std::filesystem::filesystem_error when the flush
    // or the close fails, and what check throws.
    void close(Flush flush = Flush::Now, const std::function<void(const std::filesystem::path&)>& check = {});
    // Closes the file (when close() was not called) and puts it in place.
    void commit(Flush flush = Flush::Now);
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string tmp_;
    int fd_ = -1;
    bool closed_ = false, committed_ = false;
    Flush flush_ = Flush::Now;
};

// The reader of line-based data files with "#" comments: calls fn with each
// line (numbered from 1) cut before its first "#" and trimmed of white space
// at both ends; lines left empty are skipped.
void forEachDataLine(std::string_view text, const std::function<void(std::string_view line, int number)>& fn);

// For a process that works on one book after another: large blocks (a
// book's text and its copies) stay in the heap once freed, so the next
// book's do not cost fresh pages from the system, each a page fault, every
// time. Process-wide; called again it changes nothing.
void keepMemoryBetweenBooks();

} // namespace inkstave
