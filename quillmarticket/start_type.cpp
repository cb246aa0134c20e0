/*
 * Each startType getter logs kCalled joined with one of its fields through the out_ printer, then
 * returns a stored field; CloseWindow only logs a fixed line.
 */
#include "quillmarticket/start_type.h"

#include "common/base/text.h"

namespace quillmarticket {
namespace {
constexpr std::string_view kCalled = "Basic is called stype.startType()";
}  // namespace

void startType::CloseWindow() const { out_("Window Close is called"); }

std::string startType::GetLabel() const {
  out_(text::Join(kCalled, sType_));
  return title_;
}

std::string startType::StartType() const {
  out_(text::Join(kCalled, sType_));
  return sType_;
}

std::string startType::GetMessage() const {
  out_(text::Join(kCalled, data_));
  return data_;
}

}  // namespace quillmarticket
