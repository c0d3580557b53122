#include "platform/console.h"

namespace snstamp {

bool AppendInCaretNotation(std::string& shown, char c) {
  const auto byte = static_cast<unsigned char>(c);
  if ((byte >= 0x20 || byte == '\t') && byte != 0x7F) return false;
  shown += '^';
  shown += static_cast<char>(byte ^ 0x40);
  return true;
}

}  // namespace snstamp
