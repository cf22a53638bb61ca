// The dialog wrapper's header (through frm_main.h) must come before the system's headers,
// whose macros share its constants' names.
#include "frm_main.h"

#include <commctrl.h>
#include <shellapi.h>

#include <atomic>
#include <exception>
#include <thread>

#include "core/text_win32.h"
#include "messages/messages.h"
#include "shell/command_line.h"
#include "shell/frm_main_layout.h"
#include "shell/window_bridge.h"

namespace velmora::shell {
namespace {

constexpr wchar_t kWindowClass[] = L"VelmoraFrmMain";
constexpr wchar_t kProgressClass[] = L"VelmoraProgress";
constexpr int kIconResource = 1;

// Control ids; 1 and 2 are IDOK and IDCANCEL, which the dialog keys send.
constexpr int kCmdCompressId = 101;
constexpr int kCmdSaveId = 102;
constexpr int kProgressBarId = 201;

// Messages the worker sends to the window.
constexpr UINT kShowMessage = WM_APP + 1;   // lParam: the box text (std::string*); wParam: 1 for a
                                            // Yes/No question; sent, waits, answers 1 for Yes
constexpr UINT kOperationDone = WM_APP + 2;  // posted
constexpr UINT kRunPending = WM_APP + 3;     // posted: start the files from outside

constexpr UINT_PTR kShowProgressTimer = 1;  // once, about half a second into an operation
constexpr UINT_PTR kProgressTimer = 2;      // every 50 ms while the progress window is up
constexpr UINT_PTR kRunPendingTimer = 3;    // once, to try the files from outside again
constexpr UINT kShowProgressAfterMs = 500;

constexpr int kProgressWidth = 320;
constexpr int kProgressHeight = 110;

int ScreenDpi() {
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// Layout pixels are at 96 dpi.
int Scale(int pixels, int dpi) { return ::MulDiv(pixels, dpi, 96); }

HFONT LayoutFont(const char* family, int dpi) {
  // 8.25 points: the height in pixels is -(8.25 * dpi / 72), in whole numbers as 33/4 points.
  const int height = -::MulDiv(static_cast<int>(kFontPointSize * 4), dpi, 4 * 72);
  return ::CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, Wide(family).c_str());
}

HWND Place(HWND parent, const wchar_t* kind, DWORD style, const ControlLayout& layout, int id, HFONT font,
           HINSTANCE instance, int dpi) {
  HWND control = ::CreateWindowExW(0, kind, Wide(layout.caption).c_str(), WS_CHILD | WS_VISIBLE | style,
                                   Scale(layout.left, dpi), Scale(layout.top, dpi), Scale(layout.width, dpi),
                                   Scale(layout.height, dpi), parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   instance, nullptr);
  ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

std::wstring FileNameOf(const std::string& path) {
  const std::wstring wide = Wide(path);
  const auto sep = wide.find_last_of(L"\\/");
  return sep == std::wstring::npos ? wide : wide.substr(sep + 1);
}

}  // namespace

// The core's UserInterface for the window.  The core calls it on the worker thread: a message
// is sent to the window's thread, which shows the box and answers once the user closed it;
// progress is stored for the window's thread to show, and Cancel is read back.
class FrmMain::Bridge : public WindowBridge {
 public:
  explicit Bridge(FrmMain& window) : window_(window) {}

  void Show(const Outcome& outcome) override {
    const auto text = messages::BoxText(outcome);
    if (!text) return;
    std::string box = *text;
    if (::GetWindowThreadProcessId(window_.hwnd_, nullptr) == ::GetCurrentThreadId()) {
      window_.ShowBox(box);
    } else {
      ::SendMessageW(window_.hwnd_, kShowMessage, 0, reinterpret_cast<LPARAM>(&box));
    }
  }

  bool ConfirmReplace(const ReplaceQuestion& question) override {
    std::string box = messages::ReplaceQuestionText(question);
    if (::GetWindowThreadProcessId(window_.hwnd_, nullptr) == ::GetCurrentThreadId()) return window_.AskBox(box);
    return ::SendMessageW(window_.hwnd_, kShowMessage, 1, reinterpret_cast<LPARAM>(&box)) == 1;
  }

 private:
  FrmMain& window_;
};

FrmMain::FrmMain(HINSTANCE instance, dialogs::DialogPlatform& dialogs)
    : instance_(instance), dialogs_(dialogs), bridge_(std::make_unique<Bridge>(*this)), core_(*bridge_) {
  const int dpi = ScreenDpi();
  const HICON icon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                     ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
  const HICON small_icon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                           ::GetSystemMetrics(SM_CXSMICON),
                                                           ::GetSystemMetrics(SM_CYSMICON), 0));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hIcon = icon;
  window_class.hIconSm = small_icon;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kWindowClass;
  ::RegisterClassExW(&window_class);

  WNDCLASSEXW progress_class = window_class;
  progress_class.lpfnWndProc = ProgressProc;
  progress_class.hIcon = nullptr;
  progress_class.hIconSm = nullptr;
  progress_class.lpszClassName = kProgressClass;
  ::RegisterClassExW(&progress_class);

  // A fixed border with system menu and minimise box; no maximise box, no resizing.
  constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame{0, 0, Scale(kClientWidth, dpi), Scale(kClientHeight, dpi)};
  ::AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  hwnd_ = ::CreateWindowExW(0, kWindowClass, Wide(kAppTitle).c_str(), kStyle,
                            work.left + (work.right - work.left - width) / 2,
                            work.top + (work.bottom - work.top - height) / 2, width, height, nullptr, nullptr, instance,
                            this);
  if (hwnd_ == nullptr) throw std::runtime_error("the main window could not be created");

  window_font_ = LayoutFont(kWindowFontFamily, dpi);
  control_font_ = LayoutFont(kControlFontFamily, dpi);
  ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(window_font_), FALSE);
  // Created in tab order; neither button is the default button.
  cmd_compress_ = Place(hwnd_, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, kCmdCompress, kCmdCompressId, control_font_,
                        instance, dpi);
  cmd_save_ = Place(hwnd_, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, kCmdSave, kCmdSaveId, control_font_, instance, dpi);
  label2_ = Place(hwnd_, L"STATIC", SS_CENTER | SS_NOPREFIX, kLabel2, -1, control_font_, instance, dpi);
  ::DragAcceptFiles(hwnd_, TRUE);

  presenter_ = [this](const std::string& text) {
    ::MessageBoxW(hwnd_, Wide(text).c_str(), Wide(kAppTitle).c_str(), MB_OK);
  };
  question_presenter_ = [this](const std::string& text) {
    return ::MessageBoxW(hwnd_, Wide(text).c_str(), Wide(kAppTitle).c_str(), MB_YESNO | MB_DEFBUTTON2) == IDYES;
  };
}

FrmMain::~FrmMain() {
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
  if (window_font_ != nullptr) ::DeleteObject(window_font_);
  if (control_font_ != nullptr) ::DeleteObject(control_font_);
}

void FrmMain::Form_Load() { core_.InitAppPath(); }

void FrmMain::Show() {
  ::ShowWindow(hwnd_, SW_SHOW);
  ::UpdateWindow(hwnd_);
  ::SetFocus(cmd_compress_);
}

void FrmMain::CmdCompress_Click() { RunClick(Operation::Compress); }

void FrmMain::CmdSave_Click() { RunClick(Operation::Decompress); }

void FrmMain::OpenFiles(const std::vector<std::string>& paths) {
  pending_.insert(pending_.end(), paths.begin(), paths.end());
  if (!running_pending_) ::PostMessageW(hwnd_, kRunPending, 0, 0);
}

void FrmMain::RunPending() {
  if (running_pending_) return;  // the running list takes the new files too
  if (busy_ || !::IsWindowEnabled(hwnd_)) {
    // A click's dialog, operation or box is up: the files wait until it is done.
    ::SetTimer(hwnd_, kRunPendingTimer, 200, nullptr);
    return;
  }
  running_pending_ = true;
  while (!pending_.empty() && hwnd_ != nullptr) {
    const std::string path = pending_.front();
    pending_.pop_front();
    RunWithProgress(OperationForFile(path), path);
  }
  running_pending_ = false;
}

void FrmMain::DropFiles(HDROP drop) {
  std::vector<std::string> files;
  const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::wstring name(::DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    name.resize(::DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size())));
    files.push_back(Utf8(name));
  }
  ::DragFinish(drop);
  // Not while an operation, its dialog or a box is up: the window takes no input then.
  if (busy_ || running_pending_ || !::IsWindowEnabled(hwnd_)) return;
  OpenFiles(files);
}

void FrmMain::RunClick(Operation operation) {
  if (busy_) return;
  const FileChoice choice = AskForFile(dialogs_, operation, HandleToLong(hwnd_));
  if (choice.error) {
    ShowBox(*choice.error);
    return;
  }
  if (!choice.path) return;  // cancelled: nothing more
  RunWithProgress(operation, *choice.path);
}

void FrmMain::RunWithProgress(Operation operation, const std::string& path) {
  busy_ = true;
  done_ = false;
  bridge_->Reset();
  progress_text_ = (operation == Operation::Compress ? L"Compressing " : L"Decompressing ") + FileNameOf(path) + L"\u2026";
  // The window takes no input while the operation runs; its boxes and the progress window do.
  ::EnableWindow(hwnd_, FALSE);
  ::SetTimer(hwnd_, kShowProgressTimer, kShowProgressAfterMs, nullptr);

  std::exception_ptr error;
  std::thread worker([&] {
    error = RunOperation(core_, operation, path);
    ::PostMessageW(hwnd_, kOperationDone, 0, 0);
  });

  MSG msg;
  while (!done_) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // The program is ending: let the operation stop, then pass the quit on.
      bridge_->Cancel();
      worker.join();
      ::PostQuitMessage(got == 0 ? static_cast<int>(msg.wParam) : 1);
      busy_ = false;
      return;
    }
    if (progress_ != nullptr && ::IsDialogMessageW(progress_, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  worker.join();

  ::KillTimer(hwnd_, kShowProgressTimer);
  ::KillTimer(hwnd_, kProgressTimer);
  if (progress_ != nullptr) {
    ::DestroyWindow(progress_);
    progress_ = nullptr;
    progress_bar_ = nullptr;
  }
  ::EnableWindow(hwnd_, TRUE);
  ::SetForegroundWindow(hwnd_);
  busy_ = false;
  if (error) {
    if (const auto text = ErrorText(operation, path, error)) ShowBox(*text);
  }
}

void FrmMain::ShowProgress() {
  if (progress_ != nullptr || box_open_) return;
  const int dpi = ScreenDpi();
  RECT owner{};
  ::GetWindowRect(hwnd_, &owner);
  RECT frame{0, 0, Scale(kProgressWidth, dpi), Scale(kProgressHeight, dpi)};
  constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  ::AdjustWindowRectEx(&frame, kStyle, FALSE, WS_EX_DLGMODALFRAME);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  progress_ = ::CreateWindowExW(WS_EX_DLGMODALFRAME, kProgressClass, Wide(kAppTitle).c_str(), kStyle,
                                (owner.left + owner.right - width) / 2, (owner.top + owner.bottom - height) / 2, width,
                                height, hwnd_, nullptr, instance_, this);
  const auto add = [&](const wchar_t* kind, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
    HWND control = ::CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, Scale(x, dpi), Scale(y, dpi),
                                     Scale(w, dpi), Scale(h, dpi), progress_,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(control_font_), FALSE);
    return control;
  };
  add(L"STATIC", progress_text_.c_str(), SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 12, 12, kProgressWidth - 24, 16, -1);
  progress_bar_ = add(PROGRESS_CLASSW, L"", 0, 12, 36, kProgressWidth - 24, 18, kProgressBarId);
  ::SendMessageW(progress_bar_, PBM_SETRANGE32, 0, 1000);
  const HWND cancel = add(L"BUTTON", L"Cancel", WS_TABSTOP | BS_DEFPUSHBUTTON, kProgressWidth - 87, 70, 75, 25, IDCANCEL);
  ::ShowWindow(progress_, SW_SHOW);
  ::SetFocus(cancel);
  ::SetTimer(hwnd_, kProgressTimer, 50, nullptr);
}

void FrmMain::ShowBox(const std::string& text) { PresentBox(text, /*question=*/false); }

bool FrmMain::AskBox(const std::string& text) { return PresentBox(text, /*question=*/true); }

bool FrmMain::PresentBox(const std::string& text, bool question) {
  box_open_ = true;
  // The bar must not cover the box; it comes back if the operation goes on.
  if (progress_ != nullptr) ::ShowWindow(progress_, SW_HIDE);
  bool yes = false;
  if (question) {
    yes = question_presenter_(text);
  } else {
    presenter_(text);
  }
  // A message box re-enables its owner when it closes; the window stays closed to input while
  // an operation runs.
  if (busy_) ::EnableWindow(hwnd_, FALSE);
  if (progress_ != nullptr) ::ShowWindow(progress_, SW_SHOW);
  box_open_ = false;
  return yes;
}

LRESULT CALLBACK FrmMain::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<FrmMain*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<FrmMain*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self != nullptr ? self->Handle(message, wparam, lparam) : ::DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK FrmMain::ProgressProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
  }
  auto* self = reinterpret_cast<FrmMain*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Cancel, Esc and the close box all ask the operation to stop; the window goes when it has.
  if (self != nullptr && ((message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) || message == WM_CLOSE)) {
    self->bridge_->Cancel();
    ::EnableWindow(::GetDlgItem(hwnd, IDCANCEL), FALSE);
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT FrmMain::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED && !busy_) {
        // Enter comes from the dialog keys as IDOK: it presses the focused button, as in a
        // dialog box (neither button is a default button).
        const int id = LOWORD(wparam) == IDOK ? ::GetDlgCtrlID(::GetFocus()) : LOWORD(wparam);
        if (id == kCmdCompressId) CmdCompress_Click();
        if (id == kCmdSaveId) CmdSave_Click();
      }
      return 0;
    case WM_DROPFILES:
      DropFiles(reinterpret_cast<HDROP>(wparam));
      return 0;
    case kRunPending:
      RunPending();
      return 0;
    case WM_CTLCOLORSTATIC:
      // The label is transparent on the window face and writes in the window-text colour.
      if (reinterpret_cast<HWND>(lparam) == label2_) {
        const auto dc = reinterpret_cast<HDC>(wparam);
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_TIMER:
      if (wparam == kRunPendingTimer) {
        ::KillTimer(hwnd_, kRunPendingTimer);
        RunPending();
      } else if (wparam == kShowProgressTimer) {
        ::KillTimer(hwnd_, kShowProgressTimer);
        if (busy_) ShowProgress();
      } else if (wparam == kProgressTimer && progress_bar_ != nullptr) {
        ::SendMessageW(progress_bar_, PBM_SETPOS, static_cast<WPARAM>(bridge_->permille()), 0);
      }
      return 0;
    case kShowMessage:
      return PresentBox(*reinterpret_cast<const std::string*>(lparam), wparam == 1) ? 1 : 0;
    case kOperationDone:
      done_ = true;
      return 0;
    case WM_CLOSE:
      // Files from outside that have not started yet are dropped with the window.  An
      // operation that is writing must finish or be cancelled before the program may end.
      pending_.clear();
      if (busy_) {
        bridge_->Cancel();
        return 0;
      }
      ::DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      hwnd_ = nullptr;
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace velmora::shell
