// The tool's two text files: the input HEX image, read line by line, and
// "snstamp.hex", written line by line, and the copy from one to the other.
#ifndef SNSTAMP_HEXFILE_HEXFILE_H_
#define SNSTAMP_HEXFILE_HEXFILE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace snstamp {

/// One line of text: any bytes but CR and LF, NUL and 0x1A included.
using TextLine = std::string;

inline constexpr std::size_t FileBufferSize = 256;
/// Ends the input where it is the first byte of a line after the first.
inline constexpr char EndOfFileMark = 0x1A;
inline constexpr const char* OutputFileName = "snstamp.hex";

/// The output, handed to the file a full block of |buffer_size| bytes at a
/// time and at closing, never after each line. Its failures name the file
/// as |name|.
class OutputTextFile {
 public:
  explicit OutputTextFile(std::unique_ptr<ReplacementFile> file,
                          std::size_t buffer_size = FileBufferSize, std::string name = {});

  /// Writes |line| up to its first NUL, then CR LF. Throws PlatformError.
  void WriteTextLine(const TextLine& line);

  /// Writes a line that comes in parts, as WriteTextLine writes it whole:
  /// each part up to the line's first NUL, none after it, and EndLine()
  /// writes CR LF and starts the next line. Throws PlatformError.
  void WriteLinePart(std::string_view part);
  void EndLine();

  /// Hands over the waiting bytes and puts the complete file in place.
  /// Throws PlatformError; the previous file is then unchanged.
  void Close();

 private:
  void Append(const char* data, std::size_t size);

  std::unique_ptr<ReplacementFile> file_;
  std::vector<char> buffer_;
  std::size_t fill_ = 0;
  /// The line being written held a NUL: the rest of it is left out.
  bool line_cut_ = false;
  std::string name_;
};

/// The input, read through a buffer of |buffer_size| bytes. A line ends at
/// LF, CR LF or a lone CR, also where the two bytes of CR LF fall into two
/// reads; the last line may have no line end. Its failures name the file
/// as |name|.
class InputTextFile {
 public:
  explicit InputTextFile(std::unique_ptr<InputFile> file, std::size_t buffer_size = FileBufferSize,
                         std::string name = {});

  /// Replaces |line| with the next line, without its line end; at the end
  /// of the file |line| becomes empty, which is no failure. Throws PlatformError.
  void ReadTextLine(TextLine& line);

  /// Writes the next line to |output| as ReadTextLine would give it and
  /// WriteTextLine write it, a block at a time as it is read: however long
  /// the line, no more of it is held than the buffer. Throws PlatformError.
  void CopyTextLine(OutputTextFile& output);

  /// True at the end of the file or where the next line starts with
  /// EndOfFileMark; reads the next block where none is waiting, consumes
  /// nothing. Throws PlatformError.
  bool AtEndOfInput();

  /// Releases the file; nothing can fail.
  void Close() { file_.reset(); }

 private:
  /// Reads the next block where every byte of the last one is consumed;
  /// true when a byte is then waiting, false at the end of the file.
  bool FillIfEmpty();
  /// Reads the next line, handing |take_part| each piece of it that a block
  /// holds before the next block is read, and consumes its line end.
  template <typename TakePart>
  void ReadLineInParts(TakePart take_part);

  std::unique_ptr<InputFile> file_;
  std::vector<char> buffer_;
  std::size_t fill_ = 0;
  std::size_t position_ = 0;
  std::string name_;
};

/// What it tests: that |name| is not empty and names an existing file that
/// |files| can open now for update with exclusive use
/// (FileSystem::CanOpenForUpdate, which also says what each platform makes
/// of FIFOs and devices). The file is left as it was. Never throws: every
/// failure gives false.
bool InputFileExists(FileSystem& files, const std::string& name);

/// Why InputFileExists is false: the platform's error code
/// (FileSystem::UpdateRefusal; MissingFileErrorCode() for an empty name),
/// 0 where it is true. Never throws.
int InputFileRefusal(FileSystem& files, const std::string& name);

/// Opens the input |name| for reading. Throws PlatformError, which names
/// the file, as do the failures of its reading.
InputTextFile OpenInputFile(FileSystem& files, const std::string& name);

/// Starts the new "snstamp.hex". Throws PlatformError, naming the file,
/// where the existing one may not be replaced; it is then left as it was.
/// The failures of its writing name it too.
OutputTextFile CreateOutputFile(FileSystem& files, std::size_t buffer_size = FileBufferSize);

/// Writes |first_line| and then every further line of |input| up to its end,
/// each copied a block at a time and none held whole (CopyTextLine), to a
/// new "snstamp.hex" through a buffer of |buffer_size| bytes, then
/// closes the input and puts the output in place. Throws PlatformError; no
/// "snstamp.hex" is then changed or left half written.
///
/// The caller reads and stamps the first line itself and hands the half-read
/// input over: a failure to read the first line is the caller's (the serial
/// stage's guard), a failure of the copy is the output's.
void CopyToOutput(FileSystem& files, InputTextFile& input, const TextLine& first_line,
                  std::size_t buffer_size = FileBufferSize);

}  // namespace snstamp

#endif  // SNSTAMP_HEXFILE_HEXFILE_H_
