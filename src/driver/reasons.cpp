#include "driver/reasons.h"

#include <new>

#include "platform/console.h"
#include "platform/failure.h"
#include "serial/serial.h"
#include "stamp/stamp.h"

namespace snstamp {

std::string ReasonLine(std::string_view name, std::string_view reason) {
  std::string line = "snstamp: ";
  if (!name.empty()) line += ShownOnConsole(name) + ": ";
  line += reason;
  return line;
}

namespace {

std::string ReasonOfCurrent(const ReasonNames& names) {
  try {
    throw;
  } catch (const PlatformError& error) {
    return ReasonLine(error.file(), PlatformErrorReason(error.code()));
  } catch (const SerialNotANumber& error) {
    return ReasonLine(names.serial, error.what());
  } catch (const FirstRecordUnstampable& error) {
    return ReasonLine(names.input, error.what());
  } catch (const std::bad_alloc&) {
    return ReasonLine("", "out of memory");
  } catch (...) {
    return {};
  }
}

}  // namespace

std::string ReasonOfCurrentFailure(const ReasonNames& names) noexcept {
  try {
    return ReasonOfCurrent(names);
  } catch (...) {
    return {};  // no memory left to say why
  }
}

}  // namespace snstamp
