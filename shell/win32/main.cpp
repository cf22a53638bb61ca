// velmora: the desktop window on Windows.
#include "dialogs/win32/win32_dialogs.h"
#include "frm_main.h"
#include "manifest_resource.h"

#include <windows.h>

#include <string>

namespace {

// For tests that drive the real window: every message box's and question's text is also
// appended, in UTF-8, to the file VELMORA_MESSAGE_LOG names, so a script can read what the
// user was shown.
void LogMessagesTo(velmora::shell::FrmMain& window) {
  const DWORD n = ::GetEnvironmentVariableW(L"VELMORA_MESSAGE_LOG", nullptr, 0);
  if (n == 0) return;
  std::wstring path(n, L'\0');
  path.resize(::GetEnvironmentVariableW(L"VELMORA_MESSAGE_LOG", path.data(), n));
  auto append = [path](const std::string& text) {
    const HANDLE log = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
      const std::string entry = text + "\n\f\n";
      DWORD written = 0;
      ::WriteFile(log, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
      ::CloseHandle(log);
    }
  };
  window.setMessagePresenter([shown = window.messagePresenter(), append](const std::string& text) {
    append(text);
    shown(text);
  });
  window.setQuestionPresenter([asked = window.questionPresenter(), append](const std::string& text) {
    append(text);
    return asked(text);
  });
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  static velmora::dialogs::Win32Dialogs dialogs;
  auto& window = velmora::shell::modManifestResource::Main(instance, dialogs);
  LogMessagesTo(window);

  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageW(window.keyboardWindow(), &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
