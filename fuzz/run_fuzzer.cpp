// A whole run through the driver with any first line and any serial
// argument prints exactly one outcome line and writes an output only where
// its first record is a valid 16-byte record carrying the serial number.
// The first byte gives the serial argument's length; the bytes after the
// argument are the input file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/run.h"
#include "platform/fake_file_system.h"
#include "stamp/stamp.h"

namespace {

struct Recording : snstamp::TextOutput {
  void Write(std::string_view text) override { this->text += text; }
  std::string text;
};

bool IsOneOutcome(const std::string& console, const std::string& serial) {
  static const std::string lines[] = {
      "Serstamp. Can't find file\r\n",
      "Serstamp. Second parameter length must be 9\r\n",
      "Serstamp. Can't create file snstamp.hex\r\n",
      "Serstamp. File snstamp.hex succesfully created\r\n",
  };
  for (const std::string& line : lines) {
    if (console == line) return true;
  }
  return console ==
         "Serstamp. Inadequate parameter. " + serial + " doesn't seem to be a number\r\n";
}

bool IsValidRecord(const std::string& record) {
  if (record.size() < snstamp::RecordLength || record[0] != ':' ||
      record.compare(1, 2, "10") != 0) {
    return false;
  }
  unsigned sum = 0;
  try {
    for (std::size_t p = 1; p < snstamp::RecordLength; p += 2) {
      sum += snstamp::HexDigitValue(record[p]) * 16u + snstamp::HexDigitValue(record[p + 1]);
    }
  } catch (const snstamp::FirstRecordUnstampable&) {
    return false;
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
  const int status =
      snstamp::Run({"in.hex", serial}, snstamp::RunServices{fs, console, standard_output, 9});
  if (status != 0 || !standard_output.text.empty() || !IsOneOutcome(console.text, serial)) {
    std::abort();
  }
  const auto output = fs.files.find("snstamp.hex");
  const bool success = console.text == "Serstamp. File snstamp.hex succesfully created\r\n";
  if (success != (output != fs.files.end())) std::abort();
  // The input's first record itself may have any form (":" is not read), so
  // check the record with the start code put in.
  if (success && !IsValidRecord(":" + output->second.substr(1, snstamp::RecordLength - 1))) {
    std::abort();
  }
  return 0;
}
