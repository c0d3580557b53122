// The library's hot paths over memory: reading lines, writing lines, the
// whole copy, of an image and of one long line, and stamping the first
// record.
#include <benchmark/benchmark.h>

#include "hexfile/hexfile.h"
#include "stamp/stamp.h"
#include "tests/fake_file_system.h"
#include "tests/golden.h"

namespace snstamp {
namespace {

const std::string& TenMegabytes() {
  static const std::string image = golden::Image(10 << 20);
  return image;
}

void ReadLines(benchmark::State& state) {
  FakeFileSystem fs;
  fs.files["in.hex"] = TenMegabytes();
  TextLine line;
  for (auto _ : state) {
    InputTextFile input(fs.OpenForReading("in.hex"));
    while (!input.AtEndOfInput()) {
      input.ReadTextLine(line);
      benchmark::DoNotOptimize(line.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(TenMegabytes().size()));
}
BENCHMARK(ReadLines);

void WriteLines(benchmark::State& state) {
  const TextLine line = golden::FillerRecord;
  const std::size_t lines = TenMegabytes().size() / (line.size() + 2);
  for (auto _ : state) {
    FakeFileSystem fs;
    OutputTextFile output = CreateOutputFile(fs);
    for (std::size_t i = 0; i < lines; ++i) output.WriteTextLine(line);
    output.Close();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(lines * (line.size() + 2)));
}
BENCHMARK(WriteLines);

void CopyImage(benchmark::State& state) {
  FakeFileSystem fs;
  fs.files["in.hex"] = TenMegabytes();
  for (auto _ : state) {
    InputTextFile input = OpenInputFile(fs, "in.hex");
    TextLine first_line;
    input.ReadTextLine(first_line);
    CopyToOutput(fs, input, first_line);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(TenMegabytes().size()));
}
BENCHMARK(CopyImage);

// The first record, then a single line of ten megabytes.
void CopyLongLine(benchmark::State& state) {
  const std::string image = std::string(golden::Record) + "\r\n" + std::string(10 << 20, 'x');
  FakeFileSystem fs;
  fs.files["in.hex"] = image;
  for (auto _ : state) {
    InputTextFile input = OpenInputFile(fs, "in.hex");
    TextLine first_line;
    input.ReadTextLine(first_line);
    CopyToOutput(fs, input, first_line);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}
BENCHMARK(CopyLongLine);

void StampRecord(benchmark::State& state) {
  const std::array<char, 8> serial{'0', '0', '1', '2', 'D', '6', '8', '7'};
  std::string line = golden::Record;
  for (auto _ : state) {
    StampFirstLine(line, serial);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(StampRecord);

}  // namespace
}  // namespace snstamp

BENCHMARK_MAIN();
