// The page the window shows: a style sheet and a script, embedded in the
// program at build time so the executable needs no files beside it.
//
// This folder holds the page's sources (TypeScript in src/, bundled with
// esbuild together with the rich-text editor) and their embedding. The page
// talks to the program only through window.backend (see window/bridge.h);
// it is tested in Chromium against a mocked backend and, on Linux, in the
// real window.
#pragma once

#include <string_view>

namespace frontend {

// The page's script (UTF-8). It builds the whole page into the document's
// body and talks to the program only through window.backend.
std::string_view Script();
// The page's style sheet (UTF-8).
std::string_view Style();

}  // namespace frontend
