// modManifestResource: the program's start-up procedure on Windows.
#pragma once

#include <windows.h>

namespace velmora::dialogs {
class DialogPlatform;
}

namespace velmora::shell {

class FrmMain;

namespace modManifestResource {

// Holds the shell library while it prepares the common controls (InitCommonControlsEx with the
// standard classes, InitCommonControls when that is missing), creates the main window, loads
// it (Form_Load sets the application directory) and shows it modeless, releases the shell
// library and returns; the caller runs the message loop.  The window lives until the program
// ends.
FrmMain& Main(HINSTANCE instance, dialogs::DialogPlatform& dialogs);

}  // namespace modManifestResource
}  // namespace velmora::shell
