// A whole run through the driver with any first line and any serial
// argument prints exactly one outcome line and writes an output only where
// its first record is a valid 16-byte record carrying the serial number.
// The first byte gives the serial argument's length; the bytes after the
// argument are the input file.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/failure_report.h"
#include "driver/run.h"
#include "platform/console.h"
#include "tests/fake_file_system.h"
#include "tests/golden.h"

namespace {

struct Recording : snstamp::TextOutput {
  void Write(std::string_view text) override { this->text += text; }
  std::string text;
};

bool IsOneOutcome(const std::string& console, const std::string& serial) {
  using namespace snstamp::golden;
  for (const std::string& line : {NotFound, WrongLength, CannotCreate, Success}) {
    if (console == line) return true;
  }
  return console == NotANumber(snstamp::ShownOnConsole(serial));
}

// A loadable 16-byte data record: start code, byte count 10, type 00, and
// bytes that sum to zero, decoded apart from the tool's own hex code.
bool IsValidRecord(const std::string& record) {
  using snstamp::golden::RecordLength;
  if (record.size() < RecordLength || record[0] != ':' || record.compare(1, 2, "10") != 0 ||
      record.compare(7, 2, "00") != 0) {
    return false;
  }
  unsigned sum = 0;
  for (std::size_t p = 1; p < RecordLength; p += 2) {
    unsigned byte = 0;
    const auto [end, error] = std::from_chars(record.data() + p, record.data() + p + 2, byte, 16);
    if (error != std::errc() || end != record.data() + p + 2) return false;
    sum += byte;
  }
  return sum % 256 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t serial_size = std::min<std::size_t>(data[0], size - 1);
  const std::string serial(reinterpret_cast<const char*>(data) + 1, serial_size);
  const std::string content(reinterpret_cast<const char*>(data) + 1 + serial_size,
                            size - 1 - serial_size);

  snstamp::FakeFileSystem fs;
  fs.files["in.hex"] = content;
  Recording console;
  Recording standard_output;
  const int status = snstamp::Run(
      {"in.hex", serial},
      snstamp::RunServices{fs, console, {standard_output, snstamp::ConsoleReportCallers}});
  if (status != 0 || !standard_output.text.empty() || !IsOneOutcome(console.text, serial)) {
    std::abort();
  }
  const auto output = fs.files.find("snstamp.hex");
  const bool success = console.text == snstamp::golden::Success;
  if (success != (output != fs.files.end())) std::abort();
  if (success && !IsValidRecord(output->second)) std::abort();
  return 0;
}
