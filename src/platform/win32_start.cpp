/*
 * Converts text between WTF-8 and UTF-16 for Win32 calls, describes error codes, reads the
 * process's environment and starts child processes. start_process duplicates the standard handles,
 * names the copies in an attribute list, converts the command line and environment with widen,
 * then calls CreateProcessW. A Win32 failure there comes back as its code in Started::error, while
 * local owners release the copies and the list on each return.
 */
#include "platform/win32_start.h"

#include <cwchar>

#include "text/path.h"
#include "text/utf16.h"

namespace zell::platform::win32 {

std::wstring widen(std::string_view wtf8) {
  const std::u16string wide = text::utf16_from_utf8(
      wtf8, text::InvalidSpan::lead_and_continuations, text::Surrogates::accepted);
  return std::wstring(wide.begin(), wide.end());
}

std::string narrow(std::wstring_view wide) {
  return text::utf8_from_utf16(std::u16string(wide.begin(), wide.end()));
}

std::string error_message(DWORD error) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through this argument, hence the cast of &buffer and the LocalFree below.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, n));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  // A code without a system text still gives a message, such as "Windows error 12345".
  if (text.empty()) text = "Windows error " + std::to_string(error);
  return text;
}

windows::EnvEntries inherited_environment() {
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return {};
  // Steps from string to string until the empty one: for "A=1", NUL, "B=2", NUL, NUL, end moves
  // from 0 to 4 to 8, and end + 1 takes the final NUL into the copy.
  const wchar_t* end = block;
  while (*end != L'\0') end += std::wcslen(end) + 1;
  const std::u16string copy(static_cast<const wchar_t*>(block), end + 1);
  FreeEnvironmentStringsW(block);
  return windows::parse_environment_block(copy);
}

Started start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const windows::EnvEntries& env, const std::array<HANDLE, 3>& standard,
                      DWORD flags, const std::filesystem::path& working_directory) {
  Started started;
  const HANDLE self = GetCurrentProcess();
  std::array<Handle, 3> inheritable;
  std::vector<HANDLE> list;
  for (std::size_t i = 0; i < standard.size(); ++i) {
    const HANDLE h = standard[i];
    // A skipped entry leaves its slot in inheritable empty, and the original value goes into the
    // startup info below.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(self, h, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      started.error = GetLastError();
      return started;
    }
    inheritable[i] = Handle(copy);
    list.push_back(copy);
  }

  SIZE_T size = 0;
  // This first call is expected to fail: it only reports in size how many bytes the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    started.error = GetLastError();
    return started;
  }
  // Declared after storage and so destroyed before it: the list is deleted while its memory still
  // exists.
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } guard{attributes};
  // The attribute keeps a pointer to list's elements, so list must stay unchanged until
  // CreateProcessW has run. With no handles the attribute is left out and inheritance is turned
  // off in that call.
  if (!list.empty() &&
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.data(),
                                 list.size() * sizeof(HANDLE), nullptr, nullptr)) {
    started.error = GetLastError();
    return started;
  }

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof(info);
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = inheritable[0] ? inheritable[0].get() : standard[0];
  info.StartupInfo.hStdOutput = inheritable[1] ? inheritable[1].get() : standard[1];
  info.StartupInfo.hStdError = inheritable[2] ? inheritable[2].get() : standard[2];
  info.lpAttributeList = attributes;

  const std::wstring application = program.native();
  // Not const, because CreateProcessW may write into the command line buffer.
  std::wstring line = widen(windows::command_line(text::path_bytes(program), args));
  const std::wstring block = widen(windows::environment_block(env));
  const wchar_t* directory = working_directory.empty() ? nullptr : working_directory.c_str();

  PROCESS_INFORMATION pi{};
  // A start that fails with ERROR_INTERNAL_ERROR created nothing and says nothing about the
  // program: wine reports it now and then when its new process dies while starting up under
  // load. It is tried again a few times; every other failure is the answer at once.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, !list.empty(),
                       CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | flags,
                       const_cast<wchar_t*>(block.c_str()), directory, &info.StartupInfo, &pi)) {
      break;
    }
    started.error = GetLastError();
    if (started.error != ERROR_INTERNAL_ERROR || attempt == 4) return started;
    // Waits 50, 100 and 150 ms after the first three failures; the fourth is returned.
    Sleep(50 * attempt);
  }
  // Clears the code that a failed earlier attempt may have left.
  started.error = 0;
  started.process = Handle(pi.hProcess);
  started.thread = Handle(pi.hThread);
  return started;
}

}  // namespace zell::platform::win32
