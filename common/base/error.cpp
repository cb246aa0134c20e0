#include "common/base/error.h"

namespace base {

Error Error::New(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), nullptr}));
}

Error Error::Wrap(std::string message, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::move(cause.node_)}));
}

std::string Error::Text() const {
  if (!node_) return "<nil>";
  std::string text;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) text += n->message;
  return text;
}

const std::string& Error::Message() const {
  static const std::string kNil = "<nil>";
  return node_ ? node_->message : kNil;
}

Error Error::Cause() const { return node_ ? Error(node_->cause) : Error(); }

}  // namespace base
