// The folder the window starts in on Windows.
#pragma once

namespace velmora::shell {

// When the current folder is the program's own (velmora.exe started from its folder by a
// double-click, or by a shortcut without a working folder), makes the user's Documents folder
// the current one: the first open dialog starts in the current folder, and there it would list
// velmora.exe and its neighbours, any of which, picked by mistake, would be replaced by its
// container.  Any other current folder is kept.  Returns true when the current folder changed.
// Names taken from the command line must be made full before: they are relative to the
// folder it leaves.
bool LeaveProgramFolder();

}  // namespace velmora::shell
