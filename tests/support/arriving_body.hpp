#pragma once
// An answer's body as a transport brings it to a watcher: in pieces, into room reserved ahead
// (an announced length) or grown as it fills, the watcher told before the body moves.

#include "wexlib/http.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

namespace test_support {

/// Gives text to watcher piece by piece, each of the size piece_size(at) gives (at least 1) for
/// the offset it starts at, and returns the whole body as the transport would hold it.
template <class PieceSize>
std::string arrive(wexlib::http::BodyWatcher& watcher, const std::string& text, bool reserve, PieceSize piece_size) {
    std::string body;
    if (reserve) body.reserve(text.size() + 64);
    watcher.begin();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t piece = std::min<std::size_t>(text.size() - at, std::max<std::size_t>(piece_size(at), 1));
        if (body.size() + piece > body.capacity()) {
            watcher.moving();
            body.reserve(std::max(body.capacity() * 2, body.size() + piece));
        }
        body.append(text, at, piece);
        at += piece;
        watcher.grown(body, piece);
    }
    watcher.end();
    return body;
}

} // namespace test_support
