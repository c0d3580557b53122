// The shipped tool: the process's own services around one run.
#include "driver/failure_report.h"
#include "driver/run.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  using namespace snstamp;
  PrepareProcess();
  const ProcessServices services{
      AcquireConsole,
      [argc, argv] { return CommandLineArguments(argc, argv); },
      SystemFileSystem(),
      StandardError(),
      {StandardOutput(),
       StandardOutputIsCharacterDevice() ? ConsoleReportCallers : FileReportCallers},
      ScriptSetting,
      TextLineEnd(),
  };
  EndProcess(RunProcess(services));
}
