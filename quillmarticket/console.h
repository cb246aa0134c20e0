// Where the window program's log lines go: standard output, one line per
// message. Calls from the page are served concurrently, so each line is
// written whole under a lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillmarticket {

// Receives one message without its line break.
using Println = std::function<void(std::string_view line)>;

// Standard output, flushed after every line.
Println StdoutPrintln();

}  // namespace quillmarticket
