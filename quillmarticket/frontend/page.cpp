/*
 * Exposes the bundle's generated script and style bytes as text views over those bytes, without
 * copying them.
 */
#include "quillmarticket/frontend/page.h"

#include "quillmarticket/frontend/page_bundle.h"

namespace frontend {

std::string_view Script() { return {reinterpret_cast<const char*>(bundle::kScript), bundle::kScriptSize}; }

std::string_view Style() { return {reinterpret_cast<const char*>(bundle::kStyle), bundle::kStyleSize}; }

}  // namespace frontend
