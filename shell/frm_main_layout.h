// The main window's fixed layout, shared by every platform's FrmMain.  Sizes and places are
// pixels at 96 dpi (15 twips to the pixel).
#pragma once

#include "messages/messages.h"

namespace velmora::shell {

inline constexpr const char* kAppTitle = messages::kProductName;

inline constexpr int kClientWidth = 378;   // 5670 twips
inline constexpr int kClientHeight = 102;  // 1530 twips

struct ControlLayout {
  const char* name;
  const char* caption;
  int left, top, width, height;
};

// In tab order.
inline constexpr ControlLayout kCmdCompress{"CmdCompress", "Compress a File", 16, 16, 145, 33};
inline constexpr ControlLayout kCmdSave{"CmdSave", "Decompress a File", 216, 16, 145, 33};
// The notice names what the program needs where it runs: on Windows zlib's WINAPI build, the
// DLL beside it; elsewhere the system's zlib library.
#ifdef _WIN32
inline constexpr const char* kNotice = "This utility requires the zLib WAPI-variant DLL.";
#else
inline constexpr const char* kNotice = "This utility requires the zlib library.";
#endif
inline constexpr ControlLayout kLabel2{"Label2", kNotice, 16, 72, 345, 33};

// Fonts: the window's own (it draws no text with it) and the controls'.
inline constexpr const char* kWindowFontFamily = "Verdana";
inline constexpr const char* kControlFontFamily = "Tahoma";
inline constexpr double kFontPointSize = 8.25;

}  // namespace velmora::shell
