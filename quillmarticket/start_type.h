// The start data the page reads through the bridge: the mode, the
// notification message and the heading. Built once at start and only read
// afterwards, so concurrent calls need no lock.
#pragma once

#include <string>

#include "quillmarticket/console.h"

namespace quillmarticket {

class startType {
 public:
  startType(std::string sType, std::string data, std::string title, Println out)
      : sType_(std::move(sType)), data_(std::move(data)), title_(std::move(title)), out_(std::move(out)) {}

  // Only logs: the page closes nothing through it, the user closes the window.
  void CloseWindow() const;
  std::string GetLabel() const;
  std::string StartType() const;
  std::string GetMessage() const;

 private:
  std::string sType_;
  std::string data_;
  std::string title_;
  Println out_;
};

}  // namespace quillmarticket
