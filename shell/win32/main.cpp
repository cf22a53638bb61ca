// velmora: the desktop window on Windows.
#include "dialogs/win32/win32_dialogs.h"
#include "frm_main.h"
#include "manifest_resource.h"
#include "start_folder.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "core/win32/text.h"
#include "shell/command_line.h"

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
  window.setQuestionPresenter([asked = window.questionPresenter(), append](const std::string& text, bool offer_all) {
    append(text);
    return asked(text, offer_all);
  });
}

// The words after the program's name, in UTF-8, from the wide command line (the ANSI one loses
// characters outside its code page).
std::vector<std::string> Arguments() {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; words != nullptr && i < count; ++i) out.push_back(velmora::Utf8(words[i]));
  if (words != nullptr) ::LocalFree(words);
  return out;
}

// A windowed program has no console of its own: the text goes to the console or file that the
// caller's standard handle names, else to a message box.
void Print(DWORD handle, const std::string& text) {
  ::AttachConsole(ATTACH_PARENT_PROCESS);
  const HANDLE out = ::GetStdHandle(handle);
  DWORD written = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE ||
      !::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    ::MessageBoxW(nullptr, velmora::Wide(text).c_str(), L"velmora", MB_OK);
  }
}

// The full path of a file named on the command line, from the folder the program started in.
std::string FullPath(const std::string& path) {
  const std::wstring wide = velmora::Wide(path);
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n > full.size()) {
    full.resize(n);
    n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  }
  if (n == 0) return path;  // the operation will say what is wrong with it
  full.resize(n);
  return velmora::Utf8(full);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  using velmora::shell::StartRequest;
  const StartRequest request = velmora::shell::ParseStartArguments(Arguments());
  switch (request.action) {
    case StartRequest::Action::Help: Print(STD_OUTPUT_HANDLE, velmora::shell::UsageText()); return 0;
    case StartRequest::Action::Version: Print(STD_OUTPUT_HANDLE, velmora::shell::VersionText()); return 0;
    case StartRequest::Action::BadUsage:
      Print(STD_ERROR_HANDLE, "velmora: " + request.error + "\nTry 'velmora --help' for more information.\n");
      return 2;
    case StartRequest::Action::OpenWindow: break;
  }

  // The files named on the command line are taken from the folder the program started in,
  // before it leaves its own folder for the user's documents.
  std::vector<std::string> files;
  for (const std::string& file : request.files) files.push_back(FullPath(file));
  velmora::shell::LeaveProgramFolder();

  static velmora::dialogs::Win32Dialogs dialogs;
  auto& window = velmora::shell::modManifestResource::Main(instance, dialogs);
  LogMessagesTo(window);
  if (!files.empty()) {
    window.OpenFiles(files);
  } else if (request.operation) {
    // "--compress" or "--restore" with no file: that button's open-file dialog at once.
    if (*request.operation == velmora::shell::Operation::Compress) {
      window.CmdCompress_Click();
    } else {
      window.CmdSave_Click();
    }
  }

  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageW(window.keyboardWindow(), &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
