// Programs started with CreateProcessW, their output read through pipes.
#include "platform/process.h"

#include <windows.h>

#include <mutex>
#include <thread>

#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

namespace tessarine::platform {
namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// A pipe whose write end the child inherits and whose read end stays ours.
bool make_output_pipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!CreatePipe(read_end.out(), write_end.out(), &sa, 0)) return false;
  return SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
}

bool read_to_end(HANDLE h, std::string& out) {
  char chunk[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, chunk, sizeof chunk, &got, nullptr)) {
      // The child closing its end is the normal end of the output.
      return GetLastError() == ERROR_BROKEN_PIPE;
    }
    if (got == 0) return true;
    out.append(chunk, got);
  }
}

bool has_separator(const std::wstring& s) {
  return s.find_first_of(L"\\/:") != std::wstring::npos;
}

bool is_file(const std::wstring& p) {
  const DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring system_directory() {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(buffer, n);
}

// A bare program name is looked up in the system folder, then along PATH; the current folder is
// never searched, so a file planted there cannot stand in for a system tool.
std::wstring find_program(const std::wstring& program) {
  if (has_separator(program)) return program;
  std::wstring name = program;
  if (name.find(L'.') == std::wstring::npos) name += L".exe";
  std::vector<std::wstring> folders;
  if (auto sys = system_directory(); !sys.empty()) folders.push_back(sys);
  if (const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0); n > 0) {
    std::wstring path(n, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), n));
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find(L';', start);
      if (end == std::wstring::npos) end = path.size();
      std::wstring folder = path.substr(start, end - start);
      if (!folder.empty() && folder != L".") folders.push_back(folder);
      start = end + 1;
    }
  }
  for (const auto& folder : folders) {
    std::wstring candidate = folder;
    if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
    candidate += name;
    if (is_file(candidate)) return candidate;
  }
  return {};
}

std::optional<CommandOutput> run_program(const std::wstring& program,
                                         const std::vector<std::string>& args) {
  const std::wstring path = find_program(program);
  if (path.empty()) return std::nullopt;
  std::wstring command_line = win::command_line(path, args);

  // A child inherits every inheritable handle of the moment: while one start is between making
  // its pipes and closing its copies of the child's ends, no other may start a child, or that
  // child would hold these pipes open too.
  static std::mutex start_lock;
  std::unique_lock<std::mutex> starting(start_lock);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr));
  Handle out_read, out_write, err_read, err_write;
  if (!input.valid() || !make_output_pipe(out_read, out_write) ||
      !make_output_pipe(err_read, err_write)) {
    return std::nullopt;
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = input.get();
  si.hStdOutput = out_write.get();
  si.hStdError = err_write.get();
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &si, &pi)) {
    return std::nullopt;
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  // Our copies of the child's ends go, so that reading ends when the child's do.
  input.reset();
  out_write.reset();
  err_write.reset();
  starting.unlock();

  CommandOutput result;
  // Both pipes are drained at once: a child that fills one while we wait on the other would
  // otherwise never finish.
  bool err_ok = false;
  std::thread err_reader([&] { err_ok = read_to_end(err_read.get(), result.stderr_bytes); });
  const bool out_ok = read_to_end(out_read.get(), result.stdout_bytes);
  err_reader.join();

  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return std::nullopt;
  if (!out_ok || !err_ok) return std::nullopt;
  result.status = static_cast<int>(code);
  return result;
}

}  // namespace

std::optional<CommandOutput> command_output(const std::string& program,
                                            const std::vector<std::string>& args) {
  return run_program(win::wide_from_utf8(program), args);
}

std::optional<std::string> tasklist_image_filter(const std::string& image_name) {
  const std::wstring sys = system_directory();
  if (sys.empty()) return std::nullopt;
  auto output = run_program(sys + L"\\tasklist.exe", {"/FI", "IMAGENAME eq " + image_name, "/NH"});
  if (!output) return std::nullopt;
  return std::move(output->stdout_bytes);
}

}  // namespace tessarine::platform
