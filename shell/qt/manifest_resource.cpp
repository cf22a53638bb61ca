/*
 * Starts the Qt window on the heap, loading it before it first shows.
 */
#include "manifest_resource.h"

#include "frm_main.h"

namespace velmora::shell::modManifestResource {

FrmMain& Main(dialogs::DialogPlatform& dialogs) {
  auto* window = new FrmMain(dialogs);
  // Qt frees the window once it accepts a close; the returned reference dangles after that.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->Form_Load();
  window->show();
  return *window;
}

}  // namespace velmora::shell::modManifestResource
