// The dialog wrapper's header (through frm_main.h) must come before the system's.
#include "frm_main.h"
#include "manifest_resource.h"

#include <commctrl.h>

namespace velmora::shell::modManifestResource {
namespace {

// ICC_STANDARD_CLASSES: button, edit, list box, combo box and scroll bar.
constexpr DWORD kStandardClasses = 0x4000;

// Binds the common controls by name, so that a library without InitCommonControlsEx falls
// back to InitCommonControls instead of failing to start.
void InitCommonControlsWithFallback(const INITCOMMONCONTROLSEX& classes) {
  HMODULE comctl = ::LoadLibraryW(L"comctl32.dll");  // stays loaded: the progress bar needs it
  if (comctl == nullptr) return;
  using InitEx = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  using Init = void(WINAPI*)();
  const auto init_ex =
      reinterpret_cast<InitEx>(reinterpret_cast<void*>(::GetProcAddress(comctl, "InitCommonControlsEx")));
  if (init_ex != nullptr) {
    init_ex(&classes);  // its result is not looked at
    return;
  }
  if (const auto init =
          reinterpret_cast<Init>(reinterpret_cast<void*>(::GetProcAddress(comctl, "InitCommonControls")))) {
    init();
  }
}

}  // namespace

FrmMain& Main(HINSTANCE instance, dialogs::DialogPlatform& dialogs) {
  INITCOMMONCONTROLSEX classes;
  classes.dwSize = 8;
  classes.dwICC = kStandardClasses;

  // The shell library is held from before the common controls are prepared until the window
  // is on the screen.
  HMODULE shell = ::LoadLibraryA("shell32.dll");
  InitCommonControlsWithFallback(classes);

  auto* window = new FrmMain(instance, dialogs);
  window->Form_Load();
  window->Show();

  if (shell != nullptr) ::FreeLibrary(shell);
  return *window;
}

}  // namespace velmora::shell::modManifestResource
