#pragma once
// Printable PDF documents of transactions, made with libharu. Text streams are left
// uncompressed so that tests can find the texts in the bytes.

#include "entities.hpp"
#include "store.hpp"

#include <string>

namespace sandbox {

/// The PDF bytes of a transaction: its kind, number, date, customer or vendor, lines and
/// total as text. Throws ApiError (500 SystemFault) when libharu fails.
std::string render_pdf(const Store& store, const EntityInfo& entity, const Json& record);

/// UTF-8 text in the WinAnsi encoding of the standard PDF fonts; other characters become "?".
std::string to_win_ansi(const std::string& utf8);

} // namespace sandbox
