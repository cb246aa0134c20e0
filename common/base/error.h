// The one error type of the codebase: a message and an optional cause.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace base {

// An absent error (default-constructed) means success and prints as "<nil>".
// A present error reads as its message followed by its cause's text, so
// wrapping adds context in front of what went wrong underneath.
class [[nodiscard]] Error {
 public:
  Error() = default;

  static Error New(std::string message);
  static Error Wrap(std::string message, Error cause);

  explicit operator bool() const { return node_ != nullptr; }

  // The full text: message, then the cause's full text.
  std::string Text() const;
  // The message alone, without the cause.
  const std::string& Message() const;
  // The wrapped error; absent when there is none.
  Error Cause() const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;
};

}  // namespace base
