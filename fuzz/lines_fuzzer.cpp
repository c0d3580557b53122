// Any input bytes read through any buffer size give exactly the lines of a
// plain reference cut, each ended by CR LF, and nothing after an end mark at
// the start of a line after the first. The first byte picks the buffer sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hexfile/hexfile.h"
#include "tests/fake_file_system.h"

namespace {

// The line rules written as plainly as possible, one byte at a time.
std::string ReferenceCopy(const std::string& data) {
  std::string out;
  std::size_t i = 0;
  for (bool first = true; first || (i < data.size() && data[i] != '\x1A'); first = false) {
    const std::size_t start = i;
    while (i < data.size() && data[i] != '\r' && data[i] != '\n') ++i;
    const std::string line = data.substr(start, i - start);
    if (i < data.size() && data[i++] == '\r' && i < data.size() && data[i] == '\n') ++i;
    out += line.substr(0, line.find('\0'));
    out += "\r\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t input_buffer = 1 + data[0] % 300;
  const std::size_t output_buffer = 1 + (data[0] * 7u) % 300;
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);

  snstamp::FakeFileSystem fs;
  fs.files["in.hex"] = content;
  snstamp::InputTextFile input(fs.OpenForReading("in.hex"), input_buffer);
  snstamp::TextLine first_line;
  input.ReadTextLine(first_line);
  snstamp::CopyToOutput(fs, input, first_line);
  const std::string expected = ReferenceCopy(content);
  if (fs.files.at(snstamp::OutputFileName) != expected) std::abort();

  // The writer at another block size gives the same bytes.
  snstamp::FakeFileSystem other;
  other.files["in.hex"] = content;
  snstamp::InputTextFile again(other.OpenForReading("in.hex"));
  again.ReadTextLine(first_line);
  snstamp::CopyToOutput(other, again, first_line, output_buffer);
  if (other.files.at(snstamp::OutputFileName) != expected) std::abort();
  for (std::size_t i = 0; i + 1 < other.write_sizes.size(); ++i) {
    if (other.write_sizes[i] != output_buffer) std::abort();  // full blocks only, but the last
  }
  return 0;
}
