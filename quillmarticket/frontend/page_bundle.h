// The bundled page's bytes, generated at build time from the script and the
// style sheet that the page's build produces.
#pragma once

#include <cstddef>

namespace frontend::bundle {

extern const unsigned char kScript[];
extern const std::size_t kScriptSize;
extern const unsigned char kStyle[];
extern const std::size_t kStyleSize;

}  // namespace frontend::bundle
