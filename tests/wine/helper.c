/* What the Wine suite needs of Windows that cmd cannot do. Built with the
 * same mingw-w64 as the tool.
 *
 *   helper launch [detached] FILE  starts the command line in FILE (UTF-8),
 *                                  with CreateProcessW, waits, and ends with
 *                                  its status; "detached": no console, its
 *                                  stdout and stderr in out.txt and err.txt
 *   helper scan PATTERN MS         for MS milliseconds opens every file that
 *                                  matches PATTERN as a scanner does (read,
 *                                  sharing read and write), then closes it;
 *                                  writes how many opens succeeded, then
 *                                  the name of each file opened, once
 *   helper hold FILE MS MARKER [SHARE]
 *                                  opens FILE as a scanner does (or for
 *                                  reading, sharing the letters of SHARE:
 *                                  r, w, d, or "-" for nothing), creates
 *                                  MARKER, and closes FILE after MS ms
 *   helper wait MARKER             waits until MARKER exists (60 s at most)
 *   helper attributes              writes the attributes of the console's
 *                                  cells, a row per line in hex, to stdout
 *   helper cells ROW               writes the characters of the console's
 *                                  cells in row ROW, the UTF-16 unit of each
 *                                  cell in hex and a blank after it, the
 *                                  blank cells at the row's end left out
 *   helper shrink MS ROWS          after MS milliseconds makes the console's
 *                                  window and screen buffer ROWS high
 *   helper version FILE            writes FILE's version resource as Windows
 *                                  reads it: the fixed versions, then each
 *                                  string of its U.S. English block
 *   helper manifest FILE           writes FILE's application manifest
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static int Launch(int detached, const char* file) {
  char utf8[32768] = {0};
  FILE* in = fopen(file, "rb");
  if (in == NULL) return 120;
  const size_t size = fread(utf8, 1, sizeof utf8 - 1, in);
  (void)fclose(in);
  wchar_t line[32768];
  if (MultiByteToWideChar(CP_UTF8, 0, utf8, (int)size + 1, line, 32768) == 0) return 121;
  STARTUPINFOW startup = {0};
  startup.cb = sizeof startup;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  DWORD flags = 0;
  if (detached) {
    flags = DETACHED_PROCESS;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = CreateFileA("out.txt", GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                     CREATE_ALWAYS, 0, NULL);
    startup.hStdError = CreateFileA("err.txt", GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, 0, NULL);
  }
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, line, NULL, NULL, detached, flags, NULL, NULL, &startup, &process)) {
    return 122;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 123;
  GetExitCodeProcess(process.hProcess, &status);
  return (int)status;
}

static int Scan(const char* pattern, DWORD milliseconds) {
  const DWORD start = GetTickCount();
  int opened = 0;
  static char names[16][MAX_PATH];  /* the first files opened */
  int named = 0;
  char directory[MAX_PATH];
  strcpy(directory, pattern);
  char* slash = strrchr(directory, '\\');
  if (slash != NULL) slash[1] = '\0'; else directory[0] = '\0';
  while (GetTickCount() - start < milliseconds) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      char path[MAX_PATH];
      (void)snprintf(path, sizeof path, "%s%s", directory, found.cFileName);
      HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                OPEN_EXISTING, 0, NULL);
      if (file != INVALID_HANDLE_VALUE) {
        ++opened;
        int known = 0;
        while (known < named && strcmp(names[known], path) != 0) ++known;
        if (known == named && named < 16) strcpy(names[named++], path);
        Sleep(1);
        CloseHandle(file);
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  printf("%d\n", opened);
  for (int i = 0; i < named; ++i) printf("%s\n", names[i]);
  return 0;
}

static DWORD ShareMode(const char* letters) {
  DWORD share = 0;
  if (strchr(letters, 'r') != NULL) share |= FILE_SHARE_READ;
  if (strchr(letters, 'w') != NULL) share |= FILE_SHARE_WRITE;
  if (strchr(letters, 'd') != NULL) share |= FILE_SHARE_DELETE;
  return share;
}

static int Hold(const char* file, DWORD milliseconds, const char* marker, DWORD share) {
  HANDLE held = CreateFileA(file, GENERIC_READ, share, NULL, OPEN_EXISTING, 0, NULL);
  if (held == INVALID_HANDLE_VALUE) return 127;
  CloseHandle(CreateFileA(marker, GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL));
  Sleep(milliseconds);
  CloseHandle(held);
  return 0;
}

static int Wait(const char* marker) {
  for (int i = 0; i < 6000; ++i) {
    if (GetFileAttributesA(marker) != INVALID_FILE_ATTRIBUTES) return 0;
    Sleep(10);
  }
  return 128;
}

static int Attributes(void) {
  HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return 124;
  for (SHORT row = 0; row < info.dwSize.Y; ++row) {
    WORD attributes[512];
    DWORD read = 0;
    const COORD at = {0, row};
    ReadConsoleOutputAttribute(console, attributes, (DWORD)info.dwSize.X, at, &read);
    for (DWORD i = 0; i < read; ++i) printf("%02X", attributes[i]);
    printf("\n");
  }
  return 0;
}

static int Cells(SHORT row) {
  HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return 124;
  CHAR_INFO cells[512];
  const COORD size = {info.dwSize.X, 1};
  const COORD origin = {0, 0};
  SMALL_RECT region = {0, row, (SHORT)(info.dwSize.X - 1), row};
  if (info.dwSize.X > 512 || !ReadConsoleOutputW(console, cells, size, origin, &region)) return 123;
  int used = region.Right - region.Left + 1;
  while (used > 0 && cells[used - 1].Char.UnicodeChar == L' ') --used;
  for (int i = 0; i < used; ++i) printf("%04X ", (unsigned)cells[i].Char.UnicodeChar);
  printf("\n");
  return 0;
}

static int Shrink(DWORD milliseconds, SHORT rows) {
  Sleep(milliseconds);
  HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return 125;
  SMALL_RECT window = {0, 0, (SHORT)(info.dwSize.X - 1), (SHORT)(rows - 1)};
  SetConsoleWindowInfo(console, TRUE, &window);
  const COORD size = {info.dwSize.X, rows};
  return SetConsoleScreenBufferSize(console, size) ? 0 : 126;
}

static int Version(const char* file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(file, &ignored);
  static char data[65536];
  if (size == 0 || size > sizeof data || !GetFileVersionInfoA(file, 0, size, data)) return 127;
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT length = 0;
  if (!VerQueryValueA(data, "\\", (void**)&fixed, &length)) return 128;
  printf("FileVersion %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
         LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
         LOWORD(fixed->dwFileVersionLS));
  printf("ProductVersion %u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
         LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
         LOWORD(fixed->dwProductVersionLS));
  static const char* const names[] = {"FileDescription", "FileVersion", "LegalCopyright",
                                      "ProductName", "ProductVersion"};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    char path[128];
    (void)snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", names[i]);
    const char* value = NULL;
    if (!VerQueryValueA(data, path, (void**)&value, &length)) value = "(none)";
    printf("%s: %s\n", names[i], value);
  }
  return 0;
}

static int Manifest(const char* file) {
  HMODULE module = LoadLibraryExA(file, NULL, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC found = module == NULL ? NULL
                               : FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  HGLOBAL loaded = found == NULL ? NULL : LoadResource(module, found);
  if (loaded == NULL) return 129;
  (void)fwrite(LockResource(loaded), 1, SizeofResource(module, found), stdout);
  return 0;
}

/* A count the suite gives (milliseconds, rows); one it mistyped ends the
 * helper, so that no case runs with a count of 0 by mistake. */
static DWORD Number(const char* text) {
  char* end = NULL;
  const unsigned long value = strtoul(text, &end, 10);
  if (end == text || *end != '\0') {
    (void)fprintf(stderr, "helper: not a number: %s\n", text);
    exit(2);
  }
  return (DWORD)value;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "launch") == 0) return Launch(0, argv[2]);
  if (argc == 4 && strcmp(argv[1], "launch") == 0) return Launch(1, argv[3]);
  if (argc == 4 && strcmp(argv[1], "scan") == 0) return Scan(argv[2], Number(argv[3]));
  if ((argc == 5 || argc == 6) && strcmp(argv[1], "hold") == 0) {
    return Hold(argv[2], Number(argv[3]), argv[4], ShareMode(argc == 6 ? argv[5] : "rw"));
  }
  if (argc == 3 && strcmp(argv[1], "wait") == 0) return Wait(argv[2]);
  if (argc == 2 && strcmp(argv[1], "attributes") == 0) return Attributes();
  if (argc == 3 && strcmp(argv[1], "cells") == 0) return Cells((SHORT)Number(argv[2]));
  if (argc == 4 && strcmp(argv[1], "shrink") == 0) {
    return Shrink(Number(argv[2]), (SHORT)Number(argv[3]));
  }
  if (argc == 3 && strcmp(argv[1], "version") == 0) return Version(argv[2]);
  if (argc == 3 && strcmp(argv[1], "manifest") == 0) return Manifest(argv[2]);
  return 2;
}
