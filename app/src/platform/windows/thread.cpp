#include "platform/thread.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace tessarine::platform {
namespace {

DWORD WINAPI run_job(LPVOID job) {
  (*static_cast<const std::function<void()>*>(job))();
  return 0;
}

// Thread names came with Windows 10; on older systems the thread stays unnamed.
void set_name(HANDLE thread, const char* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set != nullptr) set(thread, win::wide_from_utf8(name).c_str());
}

}  // namespace

Result<Unit, SystemError> run_on_thread_and_wait(size_t stack_bytes, const char* name,
                                                 const std::function<void()>& job) {
  // The size is the stack's reservation, as a thread's own stack size is everywhere else. Started
  // suspended so that it is named before the job runs.
  HANDLE thread =
      CreateThread(nullptr, stack_bytes, run_job, const_cast<std::function<void()>*>(&job),
                   STACK_SIZE_PARAM_IS_A_RESERVATION | CREATE_SUSPENDED, nullptr);
  if (thread == nullptr) return Err(SystemError::last());
  set_name(thread, name);
  ResumeThread(thread);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return Unit{};
}

}  // namespace tessarine::platform
