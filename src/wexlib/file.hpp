#pragma once

#include "wexlib/error.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace wexlib {

/// One file by name; every operation opens, reads or writes the whole content, and closes.
class File : public Error {
public:
    explicit File(std::string filename) : filename_(std::move(filename)) {}

    /// The whole content, or nullopt with a text on the error list ("File not found: %s" for
    /// a missing file). An empty file gives an empty text.
    std::optional<std::string> read();
    /// Replaces the whole content with contents; false with a text on the error list
    /// ("Write prite error for %s" when permission is refused, "Could not write file error
    /// for %s" when a directory on the path is missing). The old content survives a failure.
    bool write(const std::string& contents);
    /// As write, for bytes (a PDF document).
    bool write_bytes(const std::string& contents);
    /// Makes read accept only a regular file of at most max_size bytes (0: any file), opened
    /// without blocking ("Could not read file %s: it is not a regular file", "...: it is
    /// larger than 1 MiB"). With regular_only false any file but a directory is read, up to
    /// max_size bytes (a FIFO or a device too: the caller named it).
    void set_read_limit(std::size_t max_size, bool regular_only = true) {
        read_limit_ = max_size;
        regular_only_ = regular_only;
    }
    /// True when the last read failed because the file was larger than the read limit.
    bool was_too_large() const { return too_large_; }
    /// Makes later writes create the file readable and writable by its owner only.
    void set_owner_only(bool owner_only) { owner_only_ = owner_only; }

    const std::string& filename() const { return filename_; }

private:
    std::string filename_;
    bool owner_only_ = false;
    std::size_t read_limit_ = 0;
    bool regular_only_ = true;
    bool too_large_ = false;
};

/// The largest JSON text a record is made from (new, edit: a text, a file or standard
/// input): far beyond any QuickBooks entity, and a stream that never ends is refused.
inline constexpr std::size_t RECORD_JSON_LIMIT = std::size_t(16) << 20;

/// A size as the messages say it: "1 GiB", "1 MiB", "64 KiB", "100 bytes".
std::string size_text(std::size_t bytes);

} // namespace wexlib
