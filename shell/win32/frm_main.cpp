// The dialog wrapper's header (through frm_main.h) must come before the system's headers,
// whose macros share its constants' names.
#include "frm_main.h"

#include <commctrl.h>
#include <shellapi.h>

#include <iterator>
#include <memory>
#include <thread>
#include <utility>

#include "core/win32/text.h"
#include "shell/frm_main_layout.h"

namespace velmora::shell {
namespace {

constexpr wchar_t kWindowClass[] = L"VelmoraFrmMain";
constexpr wchar_t kProgressClass[] = L"VelmoraProgress";
constexpr int kIconResource = 1;

// Control ids; 1 and 2 are IDOK and IDCANCEL, which the dialog keys send.
constexpr int kCmdCompressId = 101;
constexpr int kCmdSaveId = 102;
constexpr int kProgressBarId = 201;

// Messages posted to the window.
constexpr UINT kRunCall = WM_APP + 1;        // lParam: a std::function<void()>* to run and delete
constexpr UINT kOperationDone = WM_APP + 2;  // the worker has ended; lParam: its Outcome*, to delete

constexpr UINT_PTR kShowProgressTimer = 1;  // once, about half a second into an operation

constexpr int kProgressWidth = 360;
constexpr int kProgressHeight = 126;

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
  HWND control =
      ::CreateWindowExW(0, kind, Wide(layout.caption).c_str(), WS_CHILD | WS_VISIBLE | style, Scale(layout.left, dpi),
                        Scale(layout.top, dpi), Scale(layout.width, dpi), Scale(layout.height, dpi), parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

// The request's thread; it posts kOperationDone to the window when it ends, carrying the
// outcome.
class ThreadWorker : public FlowWindow::Worker {
 public:
  ThreadWorker(HWND window, std::function<Outcome()> work)
      : thread_([window, work = std::move(work)] {
          auto* outcome = new Outcome(work());
          if (!::PostMessageW(window, kOperationDone, 0, reinterpret_cast<LPARAM>(outcome))) delete outcome;
        }) {}
  ~ThreadWorker() override { thread_.join(); }

 private:
  std::thread thread_;
};

// A Yes/No message box; No the default.
ReplaceAnswer AskYesNo(HWND owner, const std::string& text) {
  return ::MessageBoxW(owner, Wide(text).c_str(), Wide(kAppTitle).c_str(), MB_YESNO | MB_DEFBUTTON2) == IDYES
             ? ReplaceAnswer::Yes
             : ReplaceAnswer::No;
}

}  // namespace

ReplaceAnswer AskForAll(HWND owner, const std::string& text) {
  // Looked up, not imported: only comctl32's version 6, which the manifest asks for, has it.
  using TaskDialogIndirectFunction = decltype(&::TaskDialogIndirect);
  const HMODULE comctl32 = ::GetModuleHandleW(L"comctl32.dll");
  const auto task_dialog = comctl32 == nullptr ? nullptr
                                               : reinterpret_cast<TaskDialogIndirectFunction>(reinterpret_cast<void*>(
                                                     ::GetProcAddress(comctl32, "TaskDialogIndirect")));
  if (task_dialog == nullptr) return AskYesNo(owner, text);
  constexpr int kYesToAll = 101;
  constexpr int kNoToAll = 102;
  const TASKDIALOG_BUTTON buttons[] = {
      {IDYES, L"&Yes"}, {IDNO, L"&No"}, {kYesToAll, L"Yes to &all"}, {kNoToAll, L"No to a&ll"}};
  const std::wstring title = Wide(kAppTitle);
  const std::wstring content = Wide(text);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = title.c_str();
  config.pszContent = content.c_str();
  config.cButtons = static_cast<UINT>(std::size(buttons));
  config.pButtons = buttons;
  config.nDefaultButton = IDNO;
  int chosen = IDNO;
  if (FAILED(task_dialog(&config, &chosen, nullptr, nullptr))) return AskYesNo(owner, text);
  switch (chosen) {
    case IDYES: return ReplaceAnswer::Yes;
    case kYesToAll: return ReplaceAnswer::YesToAll;
    case kNoToAll: return ReplaceAnswer::NoToAll;
    default: return ReplaceAnswer::No;
  }
}

FrmMain::FrmMain(HINSTANCE instance, dialogs::DialogPlatform& dialogs) : instance_(instance), flow_(*this, dialogs) {
  const int dpi = ScreenDpi();
  const HICON icon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                     ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
  const HICON small_icon =
      static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                      ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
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
  hwnd_ = ::CreateWindowExW(
      0, kWindowClass, Wide(kAppTitle).c_str(), kStyle, work.left + (work.right - work.left - width) / 2,
      work.top + (work.bottom - work.top - height) / 2, width, height, nullptr, nullptr, instance, this);
  if (hwnd_ == nullptr) throw std::runtime_error("the main window could not be created");

  window_font_ = LayoutFont(kWindowFontFamily, dpi);
  control_font_ = LayoutFont(kControlFontFamily, dpi);
  ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(window_font_), FALSE);
  // Created in tab order; neither button is the default button.
  cmd_compress_ =
      Place(hwnd_, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, kCmdCompress, kCmdCompressId, control_font_, instance, dpi);
  cmd_save_ = Place(hwnd_, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, kCmdSave, kCmdSaveId, control_font_, instance, dpi);
  label2_ = Place(hwnd_, L"STATIC", SS_CENTER | SS_NOPREFIX, kLabel2, -1, control_font_, instance, dpi);
  ::DragAcceptFiles(hwnd_, TRUE);

  presenter_ = [this](const std::string& text) {
    ::MessageBoxW(hwnd_, Wide(text).c_str(), Wide(kAppTitle).c_str(), MB_OK);
  };
  question_presenter_ = [this](const std::string& text, bool offer_all) {
    return offer_all ? AskForAll(hwnd_, text) : AskYesNo(hwnd_, text);
  };
}

FrmMain::~FrmMain() {
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
  if (window_font_ != nullptr) ::DeleteObject(window_font_);
  if (control_font_ != nullptr) ::DeleteObject(control_font_);
}

void FrmMain::Form_Load() { flow_.Load(); }

void FrmMain::Show() {
  ::ShowWindow(hwnd_, SW_SHOW);
  ::UpdateWindow(hwnd_);
  ::SetFocus(cmd_compress_);
}

void FrmMain::CmdCompress_Click() { flow_.Click(Operation::Compress); }

void FrmMain::CmdSave_Click() { flow_.Click(Operation::Decompress); }

void FrmMain::OpenFiles(const std::vector<std::string>& paths) { flow_.OpenFiles(paths); }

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
  if (!flow_.idle() || !::IsWindowEnabled(hwnd_)) return;
  OpenFiles(files);
}

std::unique_ptr<FlowWindow::Worker> FrmMain::StartWorker(std::function<Outcome()> work,
                                                         std::function<void(Outcome)> done) {
  worker_done_ = std::move(done);
  return std::make_unique<ThreadWorker>(hwnd_, std::move(work));
}

void FrmMain::Post(std::function<void()> call) {
  auto* posted = new std::function<void()>(std::move(call));
  if (hwnd_ == nullptr || !::PostMessageW(hwnd_, kRunCall, 0, reinterpret_cast<LPARAM>(posted))) {
    delete posted;  // the window is gone
  }
}

void FrmMain::SetInputEnabled(bool enabled) {
  // The window takes no input while the operation runs; its boxes and the progress window do.
  ::EnableWindow(hwnd_, enabled);
  if (enabled) ::SetForegroundWindow(hwnd_);
}

void FrmMain::OpenProgress(const std::string& text) {
  progress_text_ = Wide(text);
  progress_permille_ = 0;
  ::SetTimer(hwnd_, kShowProgressTimer, kShowProgressAfterMs, nullptr);
}

void FrmMain::SetProgress(int permille) {
  progress_permille_ = permille;
  if (progress_bar_ != nullptr) ::SendMessageW(progress_bar_, PBM_SETPOS, static_cast<WPARAM>(permille), 0);
}

void FrmMain::SetProgressText(const std::string& text) {
  progress_text_ = Wide(text);
  if (progress_label_ != nullptr) ::SetWindowTextW(progress_label_, progress_text_.c_str());
}

void FrmMain::CloseProgress() {
  ::KillTimer(hwnd_, kShowProgressTimer);
  if (progress_ != nullptr) {
    ::DestroyWindow(progress_);
    progress_ = nullptr;
    progress_bar_ = nullptr;
    progress_label_ = nullptr;
  }
}

void FrmMain::Quit() { ::DestroyWindow(hwnd_); }

std::int32_t FrmMain::DialogOwner() { return HandleToLong(hwnd_); }

void FrmMain::ShowProgress() {
  if (progress_ != nullptr || flow_.boxOpen()) return;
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
  // Two lines: a batch's file at hand, then how far it and the batch are.
  progress_label_ = add(L"STATIC", progress_text_.c_str(), SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, 12, 12,
                        kProgressWidth - 24, 32, -1);
  progress_bar_ = add(PROGRESS_CLASSW, L"", 0, 12, 52, kProgressWidth - 24, 18, kProgressBarId);
  ::SendMessageW(progress_bar_, PBM_SETRANGE32, 0, 1000);
  ::SendMessageW(progress_bar_, PBM_SETPOS, static_cast<WPARAM>(progress_permille_), 0);
  const HWND cancel =
      add(L"BUTTON", L"Cancel", WS_TABSTOP | BS_DEFPUSHBUTTON, kProgressWidth - 87, 86, 75, 25, IDCANCEL);
  ::ShowWindow(progress_, SW_SHOW);
  ::SetFocus(cancel);
}

void FrmMain::ShowBox(const std::string& text) { PresentBox(text, /*question=*/false, /*offer_all=*/false); }

ReplaceAnswer FrmMain::AskBox(const std::string& text, bool offer_all) {
  return PresentBox(text, /*question=*/true, offer_all);
}

ReplaceAnswer FrmMain::PresentBox(const std::string& text, bool question, bool offer_all) {
  // The bar must not cover the box; it comes back if the operation goes on.
  if (progress_ != nullptr) ::ShowWindow(progress_, SW_HIDE);
  ReplaceAnswer answer = ReplaceAnswer::No;
  if (question) {
    answer = question_presenter_(text, offer_all);
  } else {
    presenter_(text);
  }
  // A message box re-enables its owner when it closes; the window stays closed to input while
  // an operation runs.
  if (flow_.busy()) ::EnableWindow(hwnd_, FALSE);
  if (progress_ != nullptr) ::ShowWindow(progress_, SW_SHOW);
  return answer;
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
    self->flow_.Cancel();
    ::EnableWindow(::GetDlgItem(hwnd, IDCANCEL), FALSE);
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT FrmMain::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED && !flow_.busy()) {
        // Enter comes from the dialog keys as IDOK: it presses the focused button, as in a
        // dialog box (neither button is a default button).
        const int id = LOWORD(wparam) == IDOK ? ::GetDlgCtrlID(::GetFocus()) : LOWORD(wparam);
        if (id == kCmdCompressId) CmdCompress_Click();
        if (id == kCmdSaveId) CmdSave_Click();
      }
      return 0;
    case WM_DROPFILES: DropFiles(reinterpret_cast<HDROP>(wparam)); return 0;
    case kRunCall: {
      const std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(lparam));
      (*call)();
      return 0;
    }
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
      if (wparam == kShowProgressTimer) {
        ::KillTimer(hwnd_, kShowProgressTimer);
        if (flow_.busy()) ShowProgress();
      }
      return 0;
    case kOperationDone: {
      const std::unique_ptr<Outcome> outcome(reinterpret_cast<Outcome*>(lparam));
      if (auto done = std::exchange(worker_done_, nullptr)) done(std::move(*outcome));
      return 0;
    }
    case WM_CLOSE:
      // Files from outside that have not started yet are dropped with the window.  An
      // operation that is writing must finish or be cancelled before the program may end.
      if (!flow_.Close()) return 0;
      ::DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      hwnd_ = nullptr;
      ::PostQuitMessage(0);
      return 0;
    default: break;
  }
  return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace velmora::shell
