#include "hexfile/hexfile.h"

#include <algorithm>
#include <cstring>

namespace snstamp {

namespace {

constexpr char CarriageReturn = '\r';
constexpr char LineFeed = '\n';

bool IsLineEnd(char c) { return c == CarriageReturn || c == LineFeed; }

// Runs |call|; a PlatformError it raises names |file| as it passes.
template <typename Call>
decltype(auto) NamingFailures(const std::string& file, const Call& call) {
  try {
    return call();
  } catch (PlatformError& error) {
    error.Concerning(file);
    throw;
  }
}

}  // namespace

InputTextFile::InputTextFile(std::unique_ptr<InputFile> file, std::size_t buffer_size,
                             std::string name)
    : file_(std::move(file)), buffer_(buffer_size), name_(std::move(name)) {}

bool InputTextFile::FillIfEmpty() {
  if (position_ < fill_) return true;
  fill_ = NamingFailures(name_, [&] { return file_->Read(buffer_.data(), buffer_.size()); });
  position_ = 0;
  return fill_ > 0;
}

template <typename TakePart>
void InputTextFile::ReadLineInParts(TakePart take_part) {
  while (FillIfEmpty()) {
    const char* begin = buffer_.data() + position_;
    const char* end = buffer_.data() + fill_;
    const char* line_end = std::find_if(begin, end, IsLineEnd);
    take_part(std::string_view(begin, line_end));  // before a read replaces the block
    position_ += static_cast<std::size_t>(line_end - begin);
    if (line_end == end) continue;  // the line goes on in the next block
    const bool was_cr = buffer_[position_++] == CarriageReturn;
    // CR LF is one line end, even where the LF comes with the next block.
    if (was_cr && FillIfEmpty() && buffer_[position_] == LineFeed) ++position_;
    return;
  }
}

void InputTextFile::ReadTextLine(TextLine& line) {
  line.clear();
  ReadLineInParts([&line](std::string_view part) { line.append(part); });
}

void InputTextFile::CopyTextLine(OutputTextFile& output) {
  ReadLineInParts([&output](std::string_view part) { output.WriteLinePart(part); });
  output.EndLine();
}

bool InputTextFile::AtEndOfInput() { return !FillIfEmpty() || buffer_[position_] == EndOfFileMark; }

OutputTextFile::OutputTextFile(std::unique_ptr<ReplacementFile> file, std::size_t buffer_size,
                               std::string name)
    : file_(std::move(file)), buffer_(buffer_size), name_(std::move(name)) {}

void OutputTextFile::Append(const char* data, std::size_t size) {
  while (size > 0) {
    // A full block is handed over only when a further byte arrives, so the
    // last block always waits for Close().
    if (fill_ == buffer_.size()) {
      NamingFailures(name_, [&] { file_->Write(buffer_.data(), fill_); });
      fill_ = 0;
    }
    const std::size_t chunk = std::min(size, buffer_.size() - fill_);
    std::memcpy(buffer_.data() + fill_, data, chunk);
    fill_ += chunk;
    data += chunk;
    size -= chunk;
  }
}

void OutputTextFile::WriteLinePart(std::string_view part) {
  if (line_cut_) return;
  const std::size_t nul = part.find('\0');
  line_cut_ = nul != std::string_view::npos;
  Append(part.data(), std::min(nul, part.size()));
}

void OutputTextFile::EndLine() {
  Append("\r\n", 2);
  line_cut_ = false;
}

void OutputTextFile::WriteTextLine(const TextLine& line) {
  WriteLinePart(line);
  EndLine();
}

void OutputTextFile::Close() {
  NamingFailures(name_, [&] {
    if (fill_ > 0) file_->Write(buffer_.data(), fill_);
    file_->Commit();
  });
  file_.reset();
}

int InputFileRefusal(FileSystem& files, const std::string& name) {
  return name.empty() ? MissingFileErrorCode() : files.UpdateRefusal(name);
}

bool InputFileExists(FileSystem& files, const std::string& name) {
  return InputFileRefusal(files, name) == 0;
}

InputTextFile OpenInputFile(FileSystem& files, const std::string& name) {
  return InputTextFile(NamingFailures(name, [&] { return files.OpenForReading(name); }),
                       FileBufferSize, name);
}

OutputTextFile CreateOutputFile(FileSystem& files, std::size_t buffer_size) {
  const std::string name = OutputFileName;
  return OutputTextFile(NamingFailures(name, [&] { return files.BeginReplacement(name); }),
                        buffer_size, name);
}

void CopyToOutput(FileSystem& files, InputTextFile& input, const TextLine& first_line,
                  std::size_t buffer_size) {
  OutputTextFile output = CreateOutputFile(files, buffer_size);
  output.WriteTextLine(first_line);
  while (!input.AtEndOfInput()) input.CopyTextLine(output);
  input.Close();
  output.Close();
}

}  // namespace snstamp
