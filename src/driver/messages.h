// Every line the tool prints, word for word.
#ifndef SNSTAMP_DRIVER_MESSAGES_H_
#define SNSTAMP_DRIVER_MESSAGES_H_

namespace snstamp::messages {

inline constexpr const char* UsageWrongCount = "Serstamp. Wrong number of parameters.";
inline constexpr const char* UsageSynopsis = "Usage:   snstamp <filename> <serial number>";
inline constexpr const char* UsageExample = "Example: snstamp image01.hex 001.234.567";
inline constexpr const char* NotFound = "Serstamp. Can't find file";
inline constexpr const char* WrongLength = "Serstamp. Second parameter length must be 9";
inline constexpr const char* NotANumberBefore = "Serstamp. Inadequate parameter. ";
inline constexpr const char* NotANumberAfter = " doesn't seem to be a number";
inline constexpr const char* CannotCreate = "Serstamp. Can't create file snstamp.hex";
inline constexpr const char* Success = "Serstamp. File snstamp.hex succesfully created";
/// The answer to --version: the version the build is of.
inline constexpr const char* Version = "snstamp " SNSTAMP_VERSION;
/// On standard error where SNSTAMP_SCRIPT holds a value the tool does not take.
inline constexpr const char* SettingRefused = "snstamp: SNSTAMP_SCRIPT: must be empty, 0 or 1";

}  // namespace snstamp::messages

#endif  // SNSTAMP_DRIVER_MESSAGES_H_
