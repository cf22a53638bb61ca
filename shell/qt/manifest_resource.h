// modManifestResource: the program's start-up procedure.
#pragma once

namespace velmora::dialogs {
class DialogPlatform;
}

namespace velmora::shell {

class FrmMain;

namespace modManifestResource {

// Creates the main window, loads it (Form_Load sets the application directory) and shows it
// modeless, then returns; the caller runs the event loop.  The Windows-only steps before it
// (holding the shell library, initialising the common controls) have no counterpart here.
// The window lives until the program ends.  Call on the GUI thread of a QApplication.
FrmMain& Main(dialogs::DialogPlatform& dialogs);

}  // namespace modManifestResource
}  // namespace velmora::shell
